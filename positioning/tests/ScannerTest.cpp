/*
 * Drives the beacon scanning service from startup through permission, ranging, batching, expiry
 * and shutdown, along with its motion and compass sensors and the branch table. Simulated platform
 * devices supply the input, while fakes for the engine, batch filter and listener record what
 * comes out. Batches reach the filter on the service's operation queue, so a test drains that
 * queue before reading them; listener calls arrive only after the main queue is pumped. The
 * fixture's clock ages entries, and advancing through the fixture also runs timers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cmath>
#include <random>

#include "platform/bluetooth/Bluetooth.h"
#include "platform/foundation/Log.h"
#include "platform/motion/Motion.h"
#include "platform/notifications/UserNotifications.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "positioning/Scanner/BranchManager.h"
#include "positioning/Scanner/TavroBleService.h"
#include "positioning/tests/PositioningTestFixture.h"

namespace tavro {
namespace {

using platform::CLBeacon;
using platform::CLProximity;

constexpr const char kSite[] = "E2C56DB5-DFFB-48D2-B060-D0F5A71096E0";
constexpr const char kScanOtherSite[] = "5A4BCFCE-174E-4BAC-A814-092E77F6B7E5";

// Its UUID decides which region counts as the current site. withoutMagnetic selects which of the
// two orientations is passed on to listeners.
class FakeEngine : public PresenceEngine {
public:
    std::optional<std::string> uuid = std::string(kSite);
    int clears = 0;
    std::vector<std::string> directions;
    bool withoutMagnetic = true;
    std::optional<std::string> getPresenceUUID() const override { return uuid; }
    void ClearAllFloor() override { ++clears; }
    void checkDirection(const std::string& d, double, const std::string& dw, double) override {
        // Both directions go into one string, so a single entry shows which pair arrived together.
        directions.push_back(d + "/" + dw);
    }
    bool getUseOrientationSensorWithoutMagnetic() const override { return withoutMagnetic; }
};

// filterBatch runs on the service's queue while the test thread reads, hence the lock around
// batches. Code that reads batches directly without the lock has to call drainFilter first.
class FakeFilter : public ScanBatchFilter {
public:
    std::mutex mutex;
    std::vector<std::vector<CLBeacon>> batches;
    std::vector<std::string> inserted;
    void filterBatch(const std::vector<CLBeacon>& batch) override {
        std::lock_guard lock(mutex);
        batches.push_back(batch);
    }
    void insertBeacon(const std::string& id) override { inserted.push_back(id); }
    size_t count() {
        std::lock_guard lock(mutex);
        return batches.size();
    }
};

// Holds what listeners were told. Only the sizes of the beacon lists are kept, as the tests check
// how many arrive and when.
class ScanListener : public LocationListenerDelegate {
public:
    std::vector<size_t> lists;
    std::vector<std::string> orientations;
    std::vector<int64_t> accuracies;
    void onBeaconListReceived(const std::vector<CLBeacon>& beacons) override { lists.push_back(beacons.size()); }
    void onOrientationChanged(const std::string& d, double degree) override {
        // Rounding to whole degrees lets the tests compare exact strings.
        orientations.push_back(d + ":" + std::to_string(static_cast<int>(std::lround(degree))));
    }
    void onOrientationAccuracyChanged(int64_t level) override { accuracies.push_back(level); }
};

// The major is fixed at 60001, so the minor alone tells beacons apart; a test that needs another
// major sets it afterwards.
CLBeacon beacon(int minor, int rssi, CLProximity proximity = CLProximity::Near, const char* uuid = kSite) {
    CLBeacon b;
    b.proximityUUID = uuid;
    b.major = 60001;
    b.minor = static_cast<uint16_t>(minor);
    b.rssi = rssi;
    b.proximity = proximity;
    return b;
}

class ScannerTest : public testing::PositioningTest {
protected:
    // The shared platform state and the branch table are reset before the service is built, so
    // nothing left by an earlier test is seen by it.
    void SetUp() override {
        PositioningTest::SetUp();
        platform::AlertView::resetForTesting();
        platform::UserNotificationCenter::resetForTesting();
        BranchManager::resetForTesting();
        service = TavroBleService::make(&engine);
        filter = std::make_shared<FakeFilter>();
        service->setBatchFilter(filter);
        listener = std::make_shared<ScanListener>();
        service->setLocationListener(listener);
    }
    // Sensors stop while the service still exists. The branch table is reset as well, because a
    // test may have registered the service with it.
    void TearDown() override {
        service->stopSensor();
        service.reset();
        BranchManager::resetForTesting();
        platform::AlertView::resetForTesting();
        PositioningTest::TearDown();
    }
    // Waits for the filtering queue to run what was queued.
    void drainFilter() { service->queue().waitUntilAllOperationsAreFinished(); }
    // Reads batches without the lock, so it is meant for use after drainFilter. at() throws when
    // the batch never arrived.
    std::vector<int> batchRssi(size_t i) {
        std::vector<int> out;
        for (const auto& b : filter->batches.at(i)) out.push_back(b.rssi);
        return out;
    }
    // Permission is granted before the checks begin, so the startup steps can run through in one
    // pump without asking the user.
    void startRanging() {
        platform::LocationDevice::shared().setAuthorizationStatus(platform::CLAuthorizationStatus::AuthorizedAlways);
        service->beginStartupChecks();
        pump();
    }

    FakeEngine engine;
    std::shared_ptr<FakeFilter> filter;
    std::shared_ptr<ScanListener> listener;
    std::shared_ptr<TavroBleService> service;
};

TEST_F(ScannerTest, StartupStepsRangeTheSiteRegionWhetherBluetoothIsOnOrOff) {
    for (auto state : {platform::CBManagerState::PoweredOn, platform::CBManagerState::PoweredOff}) {
        // Clears the request counter too; without this the second pass would see two permission
        // requests instead of one.
        platform::LocationDevice::resetForTesting();
        platform::BluetoothDevice::shared().setState(state);
        // A separate service per pass, so the second state goes through startup from the
        // beginning.
        auto svc = TavroBleService::make(&engine);
        svc->beginStartupChecks();
        pump();
        ASSERT_TRUE(svc->centralManager());
        EXPECT_EQ(platform::LocationDevice::shared().alwaysRequests(), 1);
        EXPECT_EQ(svc->approvalStatus(), TavroBleService::ApprovalStatus::AuthorizationRequested);
        auto ranged = svc->locationManager()->rangedRegions();
        ASSERT_EQ(ranged.size(), 1u);
        EXPECT_EQ(ranged[0]->identifier(), std::string("P-BEACON_") + kSite);
        EXPECT_FALSE(ranged[0]->notifyEntryStateOnDisplay);
        EXPECT_EQ(svc->scanList().count(kSite), 1u);
        EXPECT_TRUE(svc->hasExpiryTimer());
        // Bluetooth affects only this status and the advertisement scan. The region above is
        // ranged in both states.
        EXPECT_EQ(svc->bluetoothStatus(), state == platform::CBManagerState::PoweredOn ? 2 : 1);
        EXPECT_EQ(svc->centralManager()->isScanning(), state == platform::CBManagerState::PoweredOn);
        // Ends this pass's ranging and expiry timer before its service goes away.
        svc->removeScanAll();
    }
}

TEST_F(ScannerTest, RefusedPermissionShowsTheSettingsAlertAndStartsNoRegion) {
    platform::LocationDevice::shared().setAuthorizationStatus(platform::CLAuthorizationStatus::Denied);
    service->beginStartupChecks();
    pump();
    auto alerts = platform::AlertView::visibleAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->title(), "");
    EXPECT_EQ(alerts[0]->message(),
              "서비스를 위해 어플리케이션의 '위치 서비스'를 켜고 '사용하는 동안'or'항상 허용'으로 설정해 주세요.");
    EXPECT_EQ(alerts[0]->buttonTitles(), (std::vector<std::string>{"취소", "설정"}));
    // Button 0 cancels and button 1 opens the settings; the tap further down relies on that order.
    EXPECT_EQ(alerts[0]->cancelButtonIndex(), 0);
    EXPECT_TRUE(service->locationManager()->rangedRegions().empty());
    EXPECT_TRUE(service->scanList().empty());

    // The count is taken before the tap and compared as a difference, so URLs opened earlier don't
    // matter.
    size_t opened = platform::Application::shared().openedUrls().size();
    EXPECT_TRUE(alerts[0]->tapButton(1));
    pump();
    auto urls = platform::Application::shared().openedUrls();
    ASSERT_EQ(urls.size(), opened + 1);
    EXPECT_EQ(urls.back().url, platform::Application::kOpenSettingsUrl);

    // Granted in the settings: nothing ranges until the next step runs.
    platform::LocationDevice::shared().setAuthorizationStatus(platform::CLAuthorizationStatus::AuthorizedWhenInUse);
    pump();
    EXPECT_TRUE(service->locationManager()->rangedRegions().empty());
    // A granted permission is picked up by the approval step, not by the status change itself.
    // Whoever returns from the settings has to run this step.
    service->runNextApprovalStep();
    pump();
    EXPECT_EQ(service->locationManager()->rangedRegions().size(), 1u);
}

TEST_F(ScannerTest, ScanMapAdmissionAndBatchSelection) {
    startRanging();
    std::vector<CLBeacon> seven;
    int minor = 1;
    for (int rssi : {-60, -70, -55, -80, -65, -90, -75}) seven.push_back(beacon(minor++, rssi));
    service->onLeScanCallback(seven);
    drainFilter();
    ASSERT_EQ(filter->count(), 1u);
    // With six or more admitted, the batch is sorted from strongest to weakest and cut to five, so
    // -80 and -90 are left out. The map asserted next still holds all seven.
    EXPECT_EQ(batchRssi(0), (std::vector<int>{-55, -60, -65, -70, -75}));
    EXPECT_EQ(service->getBeaconScanMap().size(), 7u);

    // Fewer than six admitted: the whole list as ranged, RSSI-0 beacons included.
    std::vector<CLBeacon> withZeros;
    for (int i = 0; i < 7; ++i) withZeros.push_back(beacon(100 + i, i < 2 ? 0 : -70 - i));
    // Two beacons with RSSI 0 still produce a batch, which is why the next one has index 2.
    service->onLeScanCallback({withZeros.begin(), withZeros.begin() + 2});
    drainFilter();
    std::vector<CLBeacon> fewer = {withZeros[0], withZeros[2], withZeros[1], withZeros[3], withZeros[4],
                                   withZeros[5], withZeros[6]};
    // The swap puts a new service with an empty map in place, and the old one is released at the
    // end of the statement. The queue was drained just before. The new service needs the filter
    // set again.
    TavroBleService::make(&engine).swap(service);
    service->setBatchFilter(filter);
    service->onLeScanCallback(fewer);
    drainFilter();
    ASSERT_EQ(filter->count(), 3u);
    EXPECT_EQ(filter->batches[2].size(), 7u);
    // Seven beacons are ranged but only five have a usable RSSI. The list stays unsorted and
    // uncut: 0, -72, 0, -73 and so on.
    EXPECT_EQ(filter->batches[2][1].rssi, -72);
    EXPECT_EQ(filter->batches[2][2].rssi, 0);
}

TEST_F(ScannerTest, AFullMapReplacesOnlyItsWeakestEntry) {
    startRanging();
    std::vector<CLBeacon> ten;
    // Minor 5 gets -85, and the others run from -50 to -59, so there is exactly one weakest entry.
    for (int i = 0; i < 10; ++i) ten.push_back(beacon(i + 1, i == 4 ? -85 : -50 - i));
    service->onLeScanCallback(ten);
    ASSERT_EQ(service->getBeaconScanMap().size(), 10u);
    auto key = [](int minor) { return std::string(kSite) + "_60001_" + std::to_string(minor); };

    // A tie at -85 isn't enough to enter the full map; a newcomer has to be strictly stronger than
    // the weakest entry.
    for (int rssi : {-85, -90}) {
        service->onLeScanCallback({beacon(50, rssi)});
        EXPECT_EQ(service->getBeaconScanMap().count(key(50)), 0u) << rssi;
        EXPECT_EQ(service->getBeaconScanMap().size(), 10u);
    }
    service->onLeScanCallback({beacon(51, -80)});
    EXPECT_EQ(service->getBeaconScanMap().count(key(51)), 1u);
    EXPECT_EQ(service->getBeaconScanMap().count(key(5)), 0u);
    EXPECT_EQ(service->getBeaconScanMap().size(), 10u);

    Config::setBLE_COUNT(3);
    TavroBleService::make(&engine).swap(service);
    // The first three fill the map. The fourth, at -66, beats the weakest, -70, so minor 2 has to
    // leave.
    service->onLeScanCallback({beacon(1, -60), beacon(2, -70), beacon(3, -65), beacon(4, -66)});
    EXPECT_EQ(service->getBeaconScanMap().size(), 3u);
    EXPECT_EQ(service->getBeaconScanMap().count(key(2)), 0u);
}

TEST_F(ScannerTest, EntriesExpireAfterTenSecondsOfSilence) {
    startRanging();
    service->onLeScanCallback({beacon(1, -60)});
    clock->advance(0.001);
    service->onLeScanCallback({beacon(2, -60)});
    // The clock alone moves (no timer fires); the sweep is run by hand at chosen ages.
    clock->advance(9.999);
    service->TimerTaskToCheckExpireOfBeaconScanMap();
    EXPECT_EQ(service->getBeaconScanMap().size(), 2u) << "10000 ms old stays";
    clock->advance(0.001);
    service->TimerTaskToCheckExpireOfBeaconScanMap();
    EXPECT_EQ(service->getBeaconScanMap().size(), 1u) << "10001 ms old goes";
    clock->advance(0.001);
    service->TimerTaskToCheckExpireOfBeaconScanMap();
    EXPECT_TRUE(service->getBeaconScanMap().empty());
    // The repeating sweep itself runs every 10 s.
    service->onLeScanCallback({beacon(3, -60)});
    // At this point the entry is already 10.5 s old but still present: entries leave only when a
    // sweep runs, so one can outlive the limit until the next sweep.
    advance(10.5);
    EXPECT_EQ(service->getBeaconScanMap().size(), 1u);
    advance(10.0);
    EXPECT_TRUE(service->getBeaconScanMap().empty());
}

TEST_F(ScannerTest, RangingResultsProximityAndClearing) {
    startRanging();
    auto& manager = *service->locationManager();
    auto site = TavroBleService::getBeaconRegion(std::string(kSite));
    auto other = TavroBleService::getBeaconRegion(std::string(kScanOtherSite));
    service->didRangeBeacons(manager, {beacon(1, -60, CLProximity::Far)}, *site);
    // An unknown proximity doesn't overwrite the last known one, so the value stays at 3 from the
    // Far reading.
    service->didRangeBeacons(manager, {beacon(1, -60, CLProximity::Unknown)}, *site);
    EXPECT_EQ(service->lastProximity(), 3);
    service->didRangeBeacons(manager, {}, *site);
    // Only the first empty result after beacons were seen clears the floor. The repeat must not
    // clear it again, so the count stays at one.
    service->didRangeBeacons(manager, {}, *site);
    EXPECT_EQ(engine.clears, 1);
    EXPECT_EQ(service->lastProximity(), 0);
    // This region isn't the engine's UUID. Its results are still filtered and reported, yet they
    // neither clear the floor nor leave a proximity behind.
    service->didRangeBeacons(manager, {beacon(1, -60, CLProximity::Immediate)}, *other);
    service->didRangeBeacons(manager, {}, *other);
    EXPECT_EQ(engine.clears, 1);
    EXPECT_EQ(service->lastProximity(), 0);
    drainFilter();
    // Five results came in, two for each region with beacons or without plus one more; the empty
    // ones produce no batch, leaving three.
    EXPECT_EQ(filter->count(), 3u);
    EXPECT_TRUE(listener->lists.empty()) << "listeners hear later, on the main queue";
    pump();
    EXPECT_EQ(listener->lists, (std::vector<size_t>{1, 1, 1}));
}

TEST_F(ScannerTest, RemoveScanAllStopsEverything) {
    startRanging();
    service->addScan(std::string(kScanOtherSite));
    ASSERT_EQ(service->scanList().size(), 2u);
    ASSERT_EQ(service->locationManager()->rangedRegions().size(), 2u);
    service->onLeScanCallback({beacon(1, -60)});
    // The first batch is filtered before the slow operation: a batch that arrives while the
    // filter still drains is taken by that drain, ahead of whatever was queued meanwhile.
    drainFilter();
    // A batch waiting behind a slow one is cancelled.
    std::atomic<bool> release{false};
    // Occupies the queue until released, so the next batch is certain to be still waiting when
    // everything is stopped. The flag is captured by reference, so the queue must be drained
    // before this scope ends.
    service->queue().addOperation([&] {
        while (!release.load()) std::this_thread::yield();
    });
    service->onLeScanCallback({beacon(2, -61)});
    // Runs while the slow operation is still spinning, so it mustn't wait for the queue; the flag
    // is released only afterwards, and waiting here would hang the test.
    service->removeScanAll();
    release.store(true);
    drainFilter();
    pump();
    EXPECT_TRUE(service->scanList().empty());
    EXPECT_TRUE(service->locationManager()->rangedRegions().empty());
    EXPECT_FALSE(service->locationManager()->isUpdatingLocation());
    EXPECT_TRUE(service->getBeaconScanMap().empty());
    EXPECT_FALSE(service->hasExpiryTimer());
    // The one batch is the one drained earlier; the second never reached the filter.
    EXPECT_EQ(filter->count(), 1u);
    // Monitored regions are checked by identifier prefix, so regions that this service didn't name
    // would not fail the test.
    for (const auto& region : service->locationManager()->monitoredRegions())
        EXPECT_NE(region->identifier().rfind("P-BEACON_", 0), 0u);
}

TEST_F(ScannerTest, ABacklogOfBatchesKeepsTheNewestAndCountsTheDropped) {
    std::vector<std::string> warnings;
    std::mutex logMutex;
    // The sink may be called from the queue's thread as well as from the test's, so the list has
    // its own lock.
    platform::Log::setSink([&](platform::LogLevel level, const std::string&, const std::string& m) {
        std::lock_guard lock(logMutex);
        if (level == platform::LogLevel::Warning) warnings.push_back(m);
    });
    std::atomic<bool> release{false};
    service->queue().addOperation([&] {
        while (!release.load()) std::this_thread::yield();
    });
    constexpr int kArrived = 100;
    // The queue is blocked for the whole loop, so nothing is consumed and the backlog depends only
    // on the number of arrivals, not on timing.
    for (int minor = 1; minor <= kArrived; ++minor) service->onLeScanCallback({beacon(minor, -60)});
    release.store(true);
    drainFilter();
    // Removes the sink once the queue is idle, because it refers to local variables of this test.
    platform::Log::setSink(nullptr);

    const size_t kept = TavroBleService::kMaxWaitingBatches;
    ASSERT_EQ(filter->count(), kept);
    // The oldest batches are dropped and the rest keep their order. Were the limit 10, for
    // example, minors 91 to 100 would remain and 90 would be counted as dropped.
    for (size_t i = 0; i < kept; ++i) EXPECT_EQ(filter->batches[i].at(0).minor, kArrived - kept + 1 + i);
    EXPECT_EQ(service->droppedBatches(), kArrived - kept);
    ASSERT_FALSE(warnings.empty());
    EXPECT_NE(warnings.back().find("(" + std::to_string(kArrived - kept) + " dropped so far)"), std::string::npos);

    // The queue takes batches again once it has caught up.
    service->onLeScanCallback({beacon(kArrived + 1, -60)});
    drainFilter();
    EXPECT_EQ(filter->count(), kept + 1);
}

// Records movement and attitude reports; the plain compass direction is ignored because these
// tests don't check it.
class SensorRecorder : public SensorsCBDelegate {
public:
    std::vector<std::vector<double>> movements;
    std::vector<std::tuple<int, std::string, double>> attitudes;
    void onSensorChanged(double dx, double dy, double dz) override { movements.push_back({dx, dy, dz}); }
    void onSensorChangedForDirection(const std::string&, double) override {}
    void onSensorChangedForDirectionByAttitude(int32_t a, const std::string& d, double deg) override {
        attitudes.emplace_back(a, d, deg);
    }
};

TEST_F(ScannerTest, MovementReportsAndSums) {
    SensorRecorder recorder;
    auto sensors = Sensors::make(&recorder);
    // The first reading is compared with zero, so (0, 0, -1) is reported as (0, 0, 1): a report is
    // the previous reading minus the new one.
    sensors->updateMovement(0, 0, -1);
    ASSERT_EQ(recorder.movements.size(), 1u);
    EXPECT_EQ(recorder.movements[0], (std::vector<double>{0, 0, 1}));
    // Each axis changes by only 0.005, which counts as still and is reported as zeros.
    sensors->updateMovement(0.005, 0.005, -0.995);
    EXPECT_EQ(recorder.movements[1], (std::vector<double>{0, 0, 0}));
    sensors->updateMovement(0.025, 0.006, -0.996);
    // The difference is taken from the second reading, 0.005 - 0.025, which shows that a reading
    // judged still also becomes the new reference. Once one axis moves enough, the small changes
    // on the others are reported too.
    EXPECT_NEAR(recorder.movements[2][0], -0.02, 1e-12);
    EXPECT_NEAR(recorder.movements[2][1], -0.001, 1e-12);
    EXPECT_NEAR(recorder.movements[2][2], 0.001, 1e-12);

    auto& manager = service->sensorMgr();
    manager.onSensorChanged(0, 0, 1);
    manager.onSensorChanged(0, 0, 0);
    // getMovement leaves the sum in place, while takeMovement returns it and starts again from
    // zero.
    EXPECT_EQ(manager.getMovement(), (std::vector<double>{0, 0, 1}));
    EXPECT_EQ(manager.takeMovement(), (std::vector<double>{0, 0, 1}));
    EXPECT_EQ(manager.getMovement(), (std::vector<double>{0, 0, 0}));

    // Driven by the device at 0.1 s: the first sample (lying flat) is the negated reading.
    platform::LocationDevice::shared().setAuthorizationStatus(platform::CLAuthorizationStatus::AuthorizedAlways);
    service->startSensor();
    advance(0.1);
    EXPECT_EQ(manager.takeMovement(), (std::vector<double>{0, 0, 1}));
    advance(0.3);
    // Three more samples repeat the same reading, so their differences add up to nothing.
    EXPECT_EQ(manager.takeMovement(), (std::vector<double>{0, 0, 0}));
}

// A report is sent for still samples as well, with three zeros, so a case tells movement from rest
// by content and not by the number of reports.
TEST_F(ScannerTest, AccSensorMovementRule) {
    std::vector<std::vector<double>> reports;
    auto watcher = AccSensor::make([&](const std::vector<double>& r) { reports.push_back(r); });
    struct Case {
        double x, y, z;
        bool moved;
    };
    // The cases sit on both sides of the rule: 0.02 and 0.03 on the horizontal axes count as
    // movement, 0.02 and 0.02 don't, and on the z axis 0.02 counts where 0.01 doesn't.
    const std::vector<Case> cases = {
        {0.02, 0.03, 0, true}, {0, 0, 0.02, true}, {0, 0, 0, false}, {0.02, 0.02, 0.01, false}};
    for (const auto& c : cases) {
        reports.clear();
        auto w = AccSensor::make([&](const std::vector<double>& r) { reports.push_back(r); });
        // The first sample is only a reference and reports nothing. A new sensor per case keeps
        // the previous case's reference out of it.
        w->onSample(0, 0, 0);
        EXPECT_TRUE(reports.empty());
        w->onSample(c.x, c.y, c.z);
        ASSERT_EQ(reports.size(), 1u);
        bool moved = reports[0] != std::vector<double>{0, 0, 0};
        EXPECT_EQ(moved, c.moved) << c.x << "," << c.y << "," << c.z;
        if (moved) {
            EXPECT_EQ(reports[0], (std::vector<double>{-c.x, -c.y, -c.z}));
        }
    }
    // Registered on the device at 0.5 s.
    reports.clear();
    watcher->registerSensor();
    advance(0.5);
    // The first half second supplied the reference sample, so the change made here leads to
    // exactly one report, 0 - 0.1 on the x axis.
    platform::MotionDevice::shared().setAcceleration(platform::CMAcceleration{0.1, 0, -1});
    advance(0.5);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NEAR(reports[0][0], -0.1, 1e-12);
    watcher->unregisterSensor();
}

TEST_F(ScannerTest, CompassAccuracyLevelsAndOffset) {
    SensorRecorder recorder;
    auto sensors = Sensors::make(&recorder);
    platform::LocationDevice::shared().setAuthorizationStatus(platform::CLAuthorizationStatus::AuthorizedAlways);
    sensors->registerSensors();
    platform::MotionDevice::shared().setDeviceMotionAvailable(true);
    platform::LocationDevice::shared().deliverHeading(platform::CLHeading{350, 345, 5, 0});
    pump();
    ASSERT_TRUE(sensors->locationManager().heading());
    // Yaw is given in radians and grows counterclockwise, while compass degrees grow clockwise,
    // hence the minus sign.
    auto yawFor = [](double pureDegrees) { return -pureDegrees * 3.141592653589793 / 180; };
    platform::CMDeviceMotion motion;
    motion.attitude.yaw = yawFor(20);
    sensors->updateDeviceMotionData(motion);
    EXPECT_EQ(sensors->accuracyLevel(), 0);
    // The offset is the heading minus the device's own angle, 350 - 20 = 330. It uses 350, not
    // 345, which would have given 325.
    EXPECT_NEAR(sensors->adjustedOffset(), 330, 1e-9);
    motion.attitude.yaw = yawFor(40);
    for (int i = 2; i <= 101; ++i) {
        sensors->updateDeviceMotionData(motion);
        // Good readings are counted from the single one above: the 11th brings level 1 and the
        // 101st brings level 2.
        int expected = i < 11 ? 0 : (i < 101 ? 1 : 2);
        ASSERT_EQ(sensors->accuracyLevel(), expected) << "sample " << i;
    }
    auto [level, direction, degree] = recorder.attitudes[1];
    // The second sample adds the held offset to the new angle: 330 + 40 = 370, which wraps to 10.
    // Taking a new offset there would have given 350 instead.
    EXPECT_NEAR(degree, 10, 1e-9);
    EXPECT_EQ(direction, "N");
    sensors->unregisterSensors();

    // Accuracy 0 counts as bad: nine bad readings after good ones bring level 1 back to 0.
    auto second = Sensors::make(&recorder);
    second->registerSensors();
    platform::LocationDevice::shared().deliverHeading(platform::CLHeading{10, 10, 5, 0});
    pump();
    // Twelve good readings are one more than level 1 needs.
    for (int i = 0; i < 12; ++i) second->updateDeviceMotionData(motion);
    EXPECT_EQ(second->accuracyLevel(), 1);
    platform::LocationDevice::shared().deliverHeading(platform::CLHeading{20, 20, 0, 0});
    pump();
    // Eight bad readings are tolerated; the ninth, sent after the check, drops the level.
    for (int i = 0; i < 8; ++i) second->updateDeviceMotionData(motion);
    EXPECT_EQ(second->accuracyLevel(), 1);
    second->updateDeviceMotionData(motion);
    EXPECT_EQ(second->accuracyLevel(), 0);
    second->unregisterSensors();
}

TEST_F(ScannerTest, OrientationRelayWaitsForBothOrientationsAndAnnouncesLevelChanges) {
    auto& manager = service->sensorMgr();
    platform::LocationDevice::shared().setAuthorizationStatus(platform::CLAuthorizationStatus::AuthorizedAlways);
    // Without device motion the simulated device can't supply attitudes of its own, so only the
    // values passed in by hand reach the relay.
    platform::MotionDevice::shared().setDeviceMotionAvailable(false);
    service->startSensor();
    advance(0.2);  // half a period: no step below lands on a fire time
    // Three periods of 0.4 s pass with no orientation known, and nothing is sent.
    advance(1.2);
    EXPECT_TRUE(engine.directions.empty());
    manager.onSensorChangedForDirection("E", 90);
    advance(0.4);
    // One orientation alone isn't enough; the relay holds back until the attitude has arrived too.
    EXPECT_TRUE(engine.directions.empty());
    manager.onSensorChangedForDirectionByAttitude(0, "NE", 45);
    advance(0.4);
    manager.onSensorChangedForDirectionByAttitude(0, "NE", 46);
    advance(0.4);
    manager.onSensorChangedForDirectionByAttitude(1, "NE", 47);
    advance(0.4);
    pump();
    EXPECT_EQ(engine.directions.size(), 3u);
    // Listeners get the attitude values here because the engine asks for orientation without the
    // magnetic sensor.
    EXPECT_EQ(listener->orientations, (std::vector<std::string>{"NE:45", "NE:46", "NE:47"}));
    // The level is announced the first time and then only when it changes, so the second report at
    // level 0 adds nothing.
    EXPECT_EQ(listener->accuracies, (std::vector<int64_t>{0, 1}));
    service->stopSensor();
    advance(1.0);
    EXPECT_EQ(engine.directions.size(), 3u);

    engine.withoutMagnetic = false;
    // With the switch off, the first pair is passed on instead. Level 2 is new, yet no accuracy is
    // announced in this mode.
    service->broadcastOrientation("E", 90, "NE", 45, 2);
    pump();
    EXPECT_EQ(listener->orientations.back(), "E:90");
    EXPECT_EQ(listener->accuracies.size(), 2u);
}

TEST_F(ScannerTest, AttendanceDeviceInformation) {
    startRanging();
    const std::vector<uint8_t> record = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x00, 0x63, 0xEA, 0x0C, 0x00};
    service->parseDeviceInfo(record);
    // The record is well formed but its major hasn't been registered for attendance yet, so it is
    // dropped.
    EXPECT_TRUE(service->getDeviceInfoList().empty());
    service->addAttendanceMajor(60003);
    // Heard over the air: the scan reports the advertisement to the service.
    platform::CBAdvertisementData ad;
    ad.serviceData["180A"] = record;
    platform::BluetoothDevice::shared().advertise({"A", std::nullopt}, ad, -60);
    pump();
    ASSERT_EQ(service->getDeviceInfoList().count("60003_12"), 1u);
    // The address comes out with its six leading bytes in reverse order.
    EXPECT_EQ(service->getDeviceInfoList().at("60003_12"), "66:55:44:33:22:11");
    CLBeacon heard = beacon(12, -61);
    heard.major = 60003;
    service->onLeScanCallback({heard});
    auto entry = service->getBeaconScanMap().at(std::string(kSite) + "_60003_12");
    // The device list is consulted when the beacon is ranged: an entry with the same major and
    // minor passes its address on to the scan map.
    EXPECT_EQ(entry.macAddress, "66:55:44:33:22:11");

    std::vector<std::string> logged;
    // The message is logged at a low level, so the minimum is lowered to capture it and put back
    // to Info afterwards.
    platform::Log::setMinimumLevel(platform::LogLevel::Debug);
    platform::Log::setSink([&](platform::LogLevel, const std::string&, const std::string& m) { logged.push_back(m); });
    // Ten bytes are one short of a full record.
    service->parseDeviceInfo({record.begin(), record.begin() + 10});
    platform::Log::setSink(nullptr);
    platform::Log::setMinimumLevel(platform::LogLevel::Info);
    EXPECT_NE(std::find(logged.begin(), logged.end(), "Inavlid Device Info"), logged.end());

    auto zeroMinor = record;
    zeroMinor[9] = 0;
    // Changes the address as well, so the record isn't a mere repeat. Since its minor is 0 it must
    // add nothing, and the list stays at one entry.
    zeroMinor[1] = 0x99;
    service->parseDeviceInfo(zeroMinor);
    EXPECT_EQ(service->getDeviceInfoList().size(), 1u);
}

TEST_F(ScannerTest, DeviceInformationReaderSurvivesRandomInput) {
    service->addAttendanceMajor(60003);
    // A fixed seed makes the sequence of inputs repeatable. Only the number of rounds varies, as
    // the loop runs for one second of real time.
    std::mt19937 random(11);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    size_t rounds = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        size_t length = random() % 24;
        std::vector<uint8_t> data(length);
        for (auto& b : data) b = static_cast<uint8_t>(random());
        // Purely random bytes would almost never carry the registered major, so about half of the
        // inputs long enough get it written in. The length check keeps both indexes within the
        // data.
        if (length > 8 && random() % 2) {
            data[7] = 0x63;
            data[8] = 0xEA;
        }
        service->parseDeviceInfo(data);
        ++rounds;
    }
    EXPECT_GT(rounds, 1000u);
    for (const auto& [key, mac] : service->getDeviceInfoList()) {
        EXPECT_EQ(key.rfind("60003_", 0), 0u);
        // Six two-digit bytes and five colons make 17 characters, whatever the random bytes were.
        EXPECT_EQ(mac.size(), 17u);
    }
}

TEST_F(ScannerTest, PerBeaconRegions) {
    startRanging();
    auto region = TavroBleService::getBeaconRegion(std::string(kSite), 70000, 5);
    ASSERT_TRUE(region);
    // The major is cut to 16 bits, 70000 - 65536 = 4464, but the identifier keeps the number as it
    // was passed in.
    EXPECT_EQ(region->major(), 4464);
    EXPECT_EQ(region->identifier(), std::string("P-BEACON_") + kSite + "_70000_5");
    EXPECT_FALSE(TavroBleService::getBeaconRegion(std::string("not-a-uuid"), 1, 1));

    service->registerRegionBeacon({{kSite, 1, 1}, {kSite, 1, 2}, {kSite, 1, 3}});
    // A second call replaces the earlier set, so none of the 1_x regions remain. The entry with an
    // invalid UUID is skipped without stopping the ones after it.
    service->registerRegionBeacon({{kSite, 2, 1}, {"bad", 2, 2}, {kSite, 2, 3}});
    std::vector<std::string> ids;
    for (const auto& r : service->locationManager()->monitoredRegions()) ids.push_back(r->identifier());
    // Sorted because the test makes no assumption about the order in which the manager lists its
    // regions.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{std::string("P-BEACON_") + kSite, std::string("P-BEACON_") + kSite + "_2_1",
                                             std::string("P-BEACON_") + kSite + "_2_3"}));
    // The per-beacon regions are only monitored; the site region from startup is still the only
    // one ranged.
    EXPECT_EQ(service->locationManager()->rangedRegions().size(), 1u);
}

TEST_F(ScannerTest, BranchTable) {
    auto& branches = BranchManager::sharedInstance();
    auto info = std::make_shared<TavroBranchInfo>("b1", "본점", std::string(kSite), 37.5, 127.0);
    branches.addBranchUUIDInfoFor(info);
    // A null entry is ignored, so callers needn't check before adding.
    branches.addBranchUUIDInfoFor(nullptr);
    EXPECT_TRUE(branches.contains(kSite));
    std::string lower = kSite;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // The lookup compares case as well, so callers have to use the same spelling as the stored
    // UUID.
    EXPECT_FALSE(branches.contains(lower));
    branches.setCurrentBranchInfoWithNewUUID(kSite);
    // An unknown UUID leaves no current branch, and the one that was current becomes the previous
    // one.
    branches.setCurrentBranchInfoWithNewUUID("unknown");
    EXPECT_EQ(branches.currentBranchInfo(), nullptr);
    EXPECT_EQ(branches.prevBranchInfo(), info);

    branches.addScanListToBleService();  // no service: nothing
    BranchManager::resetForTesting();
    // The reference obtained at the top is still used after the reset, so a reset has to clear the
    // shared object in place and not replace it.
    branches.setTavroBleServiceInstance(service);
    branches.addScanListToBleService();  // empty table: nothing
    // No location manager exists yet, which shows that the empty table didn't start any scan.
    EXPECT_FALSE(service->locationManager());
    branches.addBranchUUIDInfoFor(info);
    branches.addScanListToBleService();
    EXPECT_EQ(service->scanList().count(kSite), 1u);
    // Drops the service registered above before the test ends.
    BranchManager::resetForTesting();

    FacilityCategoryInfo category("01", "약국");
    EXPECT_EQ(category.categoryLabel, "약국");
}

}  // namespace
}  // namespace tavro
