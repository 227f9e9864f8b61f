/*
 * Drives simulated location, Bluetooth, motion and map devices and checks what their delegates and
 * handlers receive. Sensor readings enter through shared device objects, set directly or scheduled
 * as lines of feed text. Advancing the test clock makes timed readings fall due, and pump() lets
 * queued main-thread callbacks run, so checks on callbacks follow one of these. Recorder delegates
 * copy what arrives into plain vectors, which the tests then compare by count, order and value.
 * The geodesy and map tests need no feed.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/bluetooth/Bluetooth.h"
#include "platform/location/Location.h"
#include "platform/maps/MapView.h"
#include "platform/motion/Motion.h"
#include "platform/replay/FeedReplay.h"
#include "platform/replay/FeedWriter.h"
#include "platform/testing/PlatformTest.h"

namespace platform {
namespace {

constexpr const char kSite[] = "e2c56db5-dffb-48d2-b060-d0f5a71096e0";
constexpr const char kSiteUpper[] = "E2C56DB5-DFFB-48D2-B060-D0F5A71096E0";

// One ranging callback as it arrived: clock time, thread and a copy of the beacons, since the
// delegate is only lent a reference.
struct Ranged {
    double at;
    bool onMain;
    std::vector<CLBeacon> beacons;
};

// Serves the ranging, authorisation and heading tests. Its vectors have no lock because the
// callbacks are expected on the main thread. The authorisation callback checks that itself, while
// ranging stores the answer so the test can check it batch by batch.
class RangingRecorder : public CLLocationManagerDelegate {
public:
    std::vector<Ranged> ranged;
    std::vector<CLAuthorizationStatus> authorizations;
    std::vector<double> headings;
    void didRangeBeacons(CLLocationManager&, const std::vector<CLBeacon>& beacons, const CLBeaconRegion&) override {
        ranged.push_back({Clock::current().monotonicSeconds(), isMainThread(), beacons});
    }
    void didChangeAuthorizationStatus(CLLocationManager&, CLAuthorizationStatus s) override {
        EXPECT_TRUE(isMainThread());
        authorizations.push_back(s);
    }
    void didUpdateHeading(CLLocationManager&, const CLHeading& h) override { headings.push_back(h.trueHeading); }
};

class SensorFeedsTest : public testing::PlatformTest {
protected:
    // The location device is shared state, so it is reset on both sides of a test: after the base
    // fixture is up, and before the base fixture goes down. Permissions, scripted answers and
    // schedules then do not leak into the next test.
    void SetUp() override {
        PlatformTest::SetUp();
        LocationDevice::resetForTesting();
    }
    void TearDown() override {
        LocationDevice::resetForTesting();
        PlatformTest::TearDown();
    }
};

TEST_F(SensorFeedsTest, RegionsAreEqualByIdentifierAndAnyEqualRegionStopsRanging) {
    std::string id = std::string("P-BEACON_") + kSite;
    auto first = CLBeaconRegion::make(kSite, id);
    auto second = CLBeaconRegion::make(kSite, id);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);
    // The region was made from the lower-case text, so the identifier is normalised to upper case,
    // not kept as typed.
    EXPECT_EQ(first->proximityUUID(), kSiteUpper);
    EXPECT_EQ(CLBeaconRegion::make("not-a-uuid", id), nullptr);

    LocationDevice::shared().setAuthorizationStatus(CLAuthorizationStatus::AuthorizedAlways);
    auto manager = CLLocationManager::make();
    manager->startRangingBeaconsInRegion(first);
    EXPECT_EQ(manager->rangedRegions().size(), 1u);
    // Stops with the other object, not the one that started ranging. The list empties only if
    // regions are matched by value instead of by pointer.
    manager->stopRangingBeaconsInRegion(second);
    EXPECT_TRUE(manager->rangedRegions().empty());
}

TEST_F(SensorFeedsTest, RecordedRangingBatchesArriveAtTheirClockTimesWhileRanged) {
    LocationDevice::shared().setAuthorizationStatus(CLAuthorizationStatus::AuthorizedAlways);
    auto recorder = std::make_shared<RangingRecorder>();
    auto manager = CLLocationManager::make();
    manager->setDelegate(recorder);
    auto region = CLBeaconRegion::make(kSite, std::string("P-BEACON_") + kSite);
    manager->startRangingBeaconsInRegion(region);
    pump();

    replay::FeedWriter feed;
    // Batches at t = 0, 1 and 2. Each holds a beacon in range of no signal (rssi 0, proximity
    // Unknown) followed by one that is heard, at -60, -61 and -62. The silent beacon must be
    // passed on too, and the order within the batch kept.
    for (int i = 0; i < 3; ++i) {
        CLBeacon zero;
        zero.proximityUUID = kSite;
        zero.major = 60001;
        zero.minor = static_cast<uint16_t>(i);
        zero.rssi = 0;
        zero.proximity = CLProximity::Unknown;
        CLBeacon heard = zero;
        heard.minor = 100;
        heard.rssi = -60 - i;
        heard.proximity = CLProximity::Near;
        feed.beacons(i, {zero, heard});
    }
    // An empty batch at t = 5, after ranging has been stopped at t = 2. It shows that a stopped
    // region gets no callback at all, not even one without beacons.
    feed.beacons(5, {});
    std::string problem;
    // Read before scheduling, because feed times count from the moment of the scheduleReplay call:
    // the batch at t = 1 is due at start + 1.
    double start = clock->monotonicSeconds();
    ASSERT_TRUE(LocationDevice::shared().scheduleReplay(feed.text(), &problem)) << problem;
    pump();
    // The end of the step is included, so the batch due at exactly t = 2 has arrived when this
    // returns.
    advance(2);
    ASSERT_EQ(recorder->ranged.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(recorder->ranged[i].at - start, i);
        EXPECT_TRUE(recorder->ranged[i].onMain);
        ASSERT_EQ(recorder->ranged[i].beacons.size(), 2u);
        EXPECT_EQ(recorder->ranged[i].beacons[0].rssi, 0);
        EXPECT_EQ(recorder->ranged[i].beacons[0].proximity, CLProximity::Unknown);
        EXPECT_EQ(recorder->ranged[i].beacons[1].rssi, -60 - i);
        EXPECT_EQ(recorder->ranged[i].beacons[1].proximityUUID, kSiteUpper);
    }
    manager->stopRangingBeaconsInRegion(region);
    // Moves from t = 2 to t = 7, past the empty batch at t = 5. The count must stay at 3.
    advance(5);
    EXPECT_EQ(recorder->ranged.size(), 3u);
}

TEST_F(SensorFeedsTest, AlwaysRequestGivesOneAuthorisationChangeWithTheScriptedAnswer) {
    auto recorder = std::make_shared<RangingRecorder>();
    auto manager = CLLocationManager::make();
    manager->setDelegate(recorder);
    // The two answers differ so that a mix-up shows: the always request must receive the second.
    // Comparing the whole vector below also rules out an extra callback, such as one for setting
    // the delegate.
    LocationDevice::shared().setAuthorizationAnswers(CLAuthorizationStatus::AuthorizedWhenInUse,
                                                     CLAuthorizationStatus::AuthorizedAlways);
    manager->requestAlwaysAuthorization();
    pump();
    EXPECT_EQ(recorder->authorizations, std::vector<CLAuthorizationStatus>{CLAuthorizationStatus::AuthorizedAlways});
}

TEST_F(SensorFeedsTest, HeadingFilterAndNoHeadingBeforeTheFirst) {
    LocationDevice::shared().setAuthorizationStatus(CLAuthorizationStatus::AuthorizedAlways);
    auto recorder = std::make_shared<RangingRecorder>();
    auto manager = CLLocationManager::make();
    manager->setDelegate(recorder);
    // The filter compares with the last heading delivered, not the last one measured. 10.0 is
    // delivered first; 10.5 is 0.5 away and dropped; 11.2 is 1.2 from 10.0 and delivered. Measured
    // against the dropped 10.5 it would be only 0.7 away and be lost.
    manager->setHeadingFilter(1.0);
    manager->startUpdatingHeading();
    EXPECT_FALSE(manager->heading().has_value());
    for (double h : {10.0, 10.5, 11.2}) LocationDevice::shared().deliverHeading(CLHeading{h, h, 5, 0});
    pump();
    EXPECT_EQ(recorder->headings, (std::vector<double>{10.0, 11.2}));
}

TEST(GeodesyTest, DistanceAndBearing) {
    // Coordinates are latitude, then longitude. At latitude 37.5 a degree of longitude is about
    // 88.3 km, so 0.00003 degrees is about 2.65 m. The one per cent margin leaves room for either
    // a spherical or an ellipsoidal earth model.
    double d = geodesicDistance({37.5, 127.0}, {37.5, 127.00003});
    EXPECT_NEAR(d, 2.65, 2.65 * 0.01);
    // Bearings run clockwise from north, so east is 90 and west is 270, not -90.
    EXPECT_DOUBLE_EQ(geodesicBearing({0, 0}, {0, 1}), 90.0);
    EXPECT_DOUBLE_EQ(geodesicBearing({0, 1}, {0, 0}), 270.0);
    EXPECT_NEAR(geodesicBearing({0, 0}, {1, 0}), 0.0, 1e-12);
    EXPECT_NEAR(geodesicBearing({1, 0}, {0, 0}), 180.0, 1e-12);
    // The result must lie in [0, 360). A longitude of -1e-9 points a hair west of north, which has
    // to come out just below 360 and not as a small negative angle.
    for (double lon : {-179.9, -90.0, -1e-9, 1e-9, 45.0}) {
        double b = geodesicBearing({10, 0}, {10.0001, lon});
        EXPECT_GE(b, 0.0);
        EXPECT_LT(b, 360.0);
    }
}

// found and rssi grow together, so the same index in both describes one discovery. The peripheral
// and its advertisement are copied because the callback only lends them.
class CentralRecorder : public CBCentralManagerDelegate {
public:
    std::vector<CBManagerState> states;
    std::vector<std::pair<CBPeripheral, CBAdvertisementData>> found;
    std::vector<int> rssi;
    void centralManagerDidUpdateState(CBCentralManager& m) override {
        EXPECT_TRUE(isMainThread());
        states.push_back(m.state());
    }
    void didDiscoverPeripheral(CBCentralManager&, const CBPeripheral& p, const CBAdvertisementData& a,
                               int r) override {
        found.emplace_back(p, a);
        rssi.push_back(r);
    }
};

TEST_F(SensorFeedsTest, CentralManagerReportsStateAndEachPeripheralOncePerScan) {
    auto recorder = std::make_shared<CentralRecorder>();
    // The manager is made with the same options as the one at the end of the test. With Bluetooth
    // on, no power alert is shown; with it off, one is.
    auto central = CBCentralManager::make(recorder, CallbackQueue::main(), {true});
    pump();
    EXPECT_EQ(recorder->states, std::vector<CBManagerState>{CBManagerState::PoweredOn});
    EXPECT_EQ(BluetoothDevice::shared().powerAlertsShown(), 0);
    central->scanForPeripherals();

    CBPeripheral tag{"7A1C2E5F-0000-4000-8000-00000000000A", std::string("TAG-1")};
    CBAdvertisementData ad;
    ad.localName = "TAG-1";
    ad.txPowerLevel = -59;
    // The payload contains zero bytes, so a trip through the feed text that cut data at a zero
    // would fail the comparison below.
    ad.serviceData["180A"] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x00, 0x63, 0xEA, 0x0C, 0x00};
    replay::FeedWriter feed;
    // The same tag at t = 0, 0.5 and 1.0, all within the two seconds advanced. Only the first is
    // reported, since one scan reports a peripheral once.
    for (int i = 0; i < 3; ++i) feed.advertisement(i * 0.5, tag, ad, -61);
    ASSERT_TRUE(replay::schedule(feed.text()));
    advance(2);
    ASSERT_EQ(recorder->found.size(), 1u);
    EXPECT_EQ(recorder->found[0].first.identifier, tag.identifier);
    EXPECT_EQ(recorder->found[0].first.name, tag.name);
    EXPECT_EQ(recorder->found[0].second.localName, ad.localName);
    EXPECT_EQ(recorder->found[0].second.txPowerLevel, -59);
    EXPECT_EQ(recorder->found[0].second.serviceData, ad.serviceData);
    EXPECT_EQ(recorder->rssi[0], -61);

    // A new scan hears it again; powering off ends the scan and is reported.
    central->scanForPeripherals();
    // Goes straight to the device while the new scan is running, ahead of the feed line that
    // switches Bluetooth off. Reversed, there would be no scan left to hear it.
    BluetoothDevice::shared().advertise(tag, ad, -70);
    ASSERT_TRUE(replay::schedule("{\"t\":0,\"bluetooth\":4}\n"));
    pump();
    EXPECT_EQ(recorder->found.size(), 2u);
    EXPECT_EQ(recorder->states.back(), CBManagerState::PoweredOff);
    EXPECT_FALSE(central->isScanning());
    EXPECT_EQ(BluetoothDevice::shared().advertise(tag, ad, -70), 0);

    // The alert count is checked without a pump, so the alert belongs to making the manager and
    // not to its queued state callback.
    auto another = CBCentralManager::make(recorder, CallbackQueue::main(), {true});
    EXPECT_EQ(BluetoothDevice::shared().powerAlertsShown(), 1);
}

TEST_F(SensorFeedsTest, MotionManagersSampleAtTheirOwnIntervalsOnTheGivenQueue) {
    int accelFast = 0, motionFast = 0, accelSlow = 0, offMain = 0;
    std::optional<CMAccelerometerData> lastSlow;
    double lastYaw = 0;
    auto sensors = CMMotionManager::make();
    // A second manager on the same sensors, to show that intervals and stopping belong to a
    // manager and not to the device.
    auto watcher = CMMotionManager::make();
    ASSERT_TRUE(sensors->isAccelerometerAvailable() && sensors->isDeviceMotionAvailable());
    sensors->setAccelerometerUpdateInterval(0.1);
    sensors->setDeviceMotionUpdateInterval(0.1);
    watcher->setAccelerometerUpdateInterval(0.5);
    sensors->startAccelerometerUpdates(CallbackQueue::main(), [&](const std::optional<CMAccelerometerData>&) {
        offMain += !isMainThread();
        ++accelFast;
    });
    sensors->startDeviceMotionUpdates(CallbackQueue::main(), [&](const std::optional<CMDeviceMotion>& m) {
        offMain += !isMainThread();
        if (m) lastYaw = m->attitude.yaw;
        ++motionFast;
    });
    watcher->startAccelerometerUpdates(CallbackQueue::main(), [&](const std::optional<CMAccelerometerData>& d) {
        offMain += !isMainThread();
        lastSlow = d;
        ++accelSlow;
    });
    // The lines are deliberately not in time order; scheduling accepts that. The acceleration
    // changes at 0.7, so the slow manager's sample at 0.5 precedes it and the one at 1.0 carries x
    // = 0.5.
    ASSERT_TRUE(replay::schedule("{\"t\":0.7,\"accel\":[0.5,0.25,-1]}\n{\"t\":0.3,\"yaw\":1.25}\n"));
    advance(1.0);
    pump();
    // The first sample comes one interval after the start, not at once: 0.1 to 1.0 gives 10
    // samples, and 0.5 and 1.0 give 2. A sample at the start would make these 11 and 3.
    EXPECT_EQ(accelFast, 10);
    EXPECT_EQ(motionFast, 10);
    EXPECT_EQ(accelSlow, 2);
    EXPECT_EQ(offMain, 0);
    ASSERT_TRUE(lastSlow);
    EXPECT_DOUBLE_EQ(lastSlow->acceleration.x, 0.5);
    EXPECT_DOUBLE_EQ(lastYaw, 1.25);
    EXPECT_TRUE(sensors->isAccelerometerActive());

    sensors->stopAccelerometerUpdates();
    sensors->stopDeviceMotionUpdates();
    watcher->stopAccelerometerUpdates();
    EXPECT_FALSE(watcher->isAccelerometerActive());
    advance(2.0);
    // 10 + 10 + 2, unchanged after two more seconds, so none of the three stopped handlers ran
    // again.
    EXPECT_EQ(accelFast + motionFast + accelSlow, 22);

    // No reading: the handler gets none; an unavailable sensor never starts.
    MotionDevice::shared().setAcceleration(std::nullopt);
    std::vector<bool> got;
    watcher->startAccelerometerUpdates(CallbackQueue::main(),
                                       [&](const std::optional<CMAccelerometerData>& d) { got.push_back(d.has_value()); });
    // The watcher still has its 0.5 interval from before the stop, so exactly one sample falls due
    // here.
    advance(0.5);
    EXPECT_EQ(got, std::vector<bool>{false});
    MotionDevice::shared().setDeviceMotionAvailable(false);
    sensors->startDeviceMotionUpdates(CallbackQueue::main(), [&](const std::optional<CMDeviceMotion>&) { ++motionFast; });
    EXPECT_FALSE(sensors->isDeviceMotionActive());
}

TEST_F(SensorFeedsTest, FeedsParseWriteAndRefuseBadLines) {
    replay::FeedWriter feed;
    // Two legs from t = 10 with a step of 1 second. The two-second leg gives two samples and
    // reaches its end strength on the last one: -80, then -60. The one-second leg gives a single
    // sample at t = 12. A beacon row reads back as identifier, major, minor, rssi.
    feed.walk({{2.0, {{kSite, 60001, 1, -80, -60}}}, {1.0, {{kSite, 60001, 2, -70, -70}}}}, 10, 1.0);
    auto events = replay::parse(feed.text());
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 3u);
    EXPECT_EQ((*events)[0].t, 10);
    EXPECT_EQ((*events)[0].value[0][3], -80);
    EXPECT_EQ((*events)[1].value[0][3], -60);
    EXPECT_EQ((*events)[2].t, 12);
    EXPECT_EQ((*events)[2].value[0][2], 2);
    EXPECT_EQ(replay::write(*events), feed.text());

    std::string problem;
    // One bad line refuses the whole text, even though the first line is good. The message counts
    // lines from 1 and quotes the offending one.
    EXPECT_FALSE(replay::parse("{\"t\":0,\"yaw\":1}\n{\"t\":-1,\"yaw\":1}\n", &problem));
    EXPECT_EQ(problem, "line 2: {\"t\":-1,\"yaw\":1}");
    EXPECT_FALSE(replay::parse("{\"t\":0,\"beacons\":[[[[[[1]]]]]]}\n"));
    // A line may carry only one kind of reading, although each of these would be valid alone.
    EXPECT_FALSE(replay::parse("{\"t\":0,\"yaw\":1,\"accel\":[0,0,0]}\n"));
    // Unknown kinds read (a later player may know them) and are skipped when played.
    ASSERT_TRUE(replay::schedule("{\"t\":0,\"future\":1}\n{\"t\":0,\"accel\":\"bad\"}\n"));
    // The malformed acceleration is accepted when scheduled and met only when played, so this step
    // shows that playing it does no harm.
    pump();
}

class MapRecorder : public MapViewDelegate {
public:
    std::vector<float> zooms;
    bool answer = true;
    int taps = 0;
    bool didTapMarker(MapView&, MapMarker&) override {
        ++taps;
        return answer;
    }
    void didChangeCameraPosition(MapView&, const MapCameraPosition& c) override { zooms.push_back(c.zoom); }
};

TEST_F(SensorFeedsTest, MapViewCameraAndScene) {
    auto map = MapView::make();
    auto recorder = std::make_shared<MapRecorder>();
    map->setDelegate(recorder);
    map->moveCamera({{37.5, 127.0}, 17.0f, 30, 0});
    map->animateToZoom(18.5f);
    map->animateToZoom(19.0f);
    // Read before the pump: the list and the current camera change at once, while the delegate
    // hears of the changes later. Each entry keeps its own camera, so 18.5 survives the second
    // zoom.
    auto changes = map->cameraChanges();
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0].kind, "move");
    EXPECT_EQ(changes[1].kind, "zoom");
    EXPECT_FLOAT_EQ(changes[1].camera.zoom, 18.5f);
    EXPECT_FLOAT_EQ(map->camera().zoom, 19.0f);
    EXPECT_DOUBLE_EQ(map->camera().bearing, 30);
    pump();
    EXPECT_EQ(recorder->zooms, (std::vector<float>{17.0f, 18.5f, 19.0f}));

    // Built from two opposite corners; its position is their midpoint, here 37.5, 127.5.
    auto overlay = MapGroundOverlay::make({37.0, 127.0}, {38.0, 128.0}, Image::blank({100, 100}));
    EXPECT_DOUBLE_EQ(overlay->position().latitude, 37.5);
    EXPECT_DOUBLE_EQ(overlay->position().longitude, 127.5);
    auto marker = MapMarker::make({37.5, 127.0});
    marker->icon = Image::blank({20, 20}, 1, "pin");
    marker->title = "본관";
    auto line = MapPolyline::make();
    line->path.addCoordinate({37.5, 127.0});
    line->path.addCoordinate({37.6, 127.1});
    line->strokeColor = Color::rgba(1, 0, 0, 1);
    auto polygon = MapPolygon::make();
    polygon->tappable = true;
    // The scene keeps the order in which overlays are attached, and the indexes below depend on
    // it. The unchecked cast of scene[2] in particular needs the polyline to stay third.
    for (auto* o : std::vector<MapOverlay*>{overlay.get(), marker.get(), line.get(), polygon.get()})
        o->setMap(map);
    auto scene = map->scene();
    ASSERT_EQ(scene.size(), 4u);
    EXPECT_EQ(scene[1]->kind(), "marker");
    EXPECT_EQ(std::static_pointer_cast<MapPolyline>(scene[2])->path.count(), 2u);

    EXPECT_TRUE(map->tapMarker(marker));
    marker->setMap(nullptr);
    EXPECT_EQ(map->scene().size(), 3u);
    EXPECT_EQ(marker->icon->name(), "pin");
    EXPECT_EQ(marker->title, "본관");
    // A detached marker is refused before the delegate is asked, so the tap count stays at 1
    // although the recorder would have answered true.
    EXPECT_FALSE(map->tapMarker(marker));
    EXPECT_EQ(recorder->taps, 1);

    map->clear();
    EXPECT_TRUE(map->scene().empty());
    // Clearing also detaches the overlays themselves, but leaves their content, such as the two
    // path points, for reuse.
    EXPECT_EQ(line->map(), nullptr);
    EXPECT_EQ(line->path.count(), 2u);

    EXPECT_TRUE(MapView::isValidCoordinate({37.5, 127}));
    EXPECT_FALSE(MapView::isValidCoordinate({91, 0}));
    EXPECT_TRUE(MapServices::provideAPIKey("key"));
    // The first key stays: a different one is refused and leaves the stored key as it was.
    EXPECT_FALSE(MapServices::provideAPIKey("other"));
    EXPECT_EQ(MapServices::apiKey(), "key");
}

}  // namespace
}  // namespace platform
