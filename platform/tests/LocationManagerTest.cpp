/*
 * Drives CLLocationManager through a simulated LocationDevice and checks what its delegate hears.
 * A test changes the device's permission or services, or delivers fixes, headings and beacons; the
 * manager queues its delegate calls on the main queue. LocationRecorder turns those calls into
 * short lines, and drain() runs the queue and hands over the lines gathered since the last drain.
 * The device is shared by the managers, so the fixture resets it around each test. The distance
 * function is checked on its own, without a device.
 */
#include <gtest/gtest.h>

#include "platform/foundation/Bundle.h"
#include "platform/location/Location.h"
#include "platform/testing/PlatformTest.h"

namespace platform {
namespace {

// Writes every delegate call as one line.
class LocationRecorder : public CLLocationManagerDelegate {
public:
    std::vector<std::string> lines;
    // What the manager itself answers during the callback, to show that location() is already up
    // to date when the delegate is called.
    std::optional<CLLocation> locationSeenInCallback;

    void didUpdateLocations(CLLocationManager& m, const std::vector<CLLocation>& locations) override {
        locationSeenInCallback = m.location();
        // Only the latitude of the newest fix is written, with the six decimals of std::to_string:
        // 12.5 becomes "fix 12.500000". The list must not be empty.
        lines.push_back("fix " + std::to_string(locations.back().coordinate.latitude));
    }
    void didFailWithError(CLLocationManager&, const CLError& e) override {
        lines.push_back("error " + std::to_string(e.code));
    }
    void didUpdateHeading(CLLocationManager&, const CLHeading& h) override {
        // The cast drops the fraction, so 359.5 is written as 359.
        lines.push_back("heading " + std::to_string(static_cast<int>(h.trueHeading)));
    }
    void didChangeAuthorizationStatus(CLLocationManager&, CLAuthorizationStatus s) override {
        // In the lines expected below, 2 is denied, 3 is always and 4 is when in use.
        lines.push_back("auth " + std::to_string(static_cast<int>(s)));
    }
    void didRangeBeacons(CLLocationManager&, const std::vector<CLBeacon>& beacons, const CLBeaconRegion& r) override {
        // One line for each region, with a major/minor pair for each beacon heard. With no beacon
        // the line ends after the identifier.
        std::string line = "range " + r.identifier();
        for (const auto& b : beacons) line += " " + std::to_string(b.major) + "/" + std::to_string(b.minor);
        lines.push_back(line);
    }
    void rangingBeaconsDidFailForRegion(CLLocationManager&, const CLBeaconRegion& r, const CLError& e) override {
        lines.push_back("range-error " + r.identifier() + " " + std::to_string(e.code));
    }
    void didStartMonitoringForRegion(CLLocationManager&, const CLBeaconRegion& r) override {
        lines.push_back("monitor " + r.identifier());
    }
    void monitoringDidFailForRegion(CLLocationManager&, const CLBeaconRegion& r, const CLError& e) override {
        lines.push_back("monitor-error " + r.identifier() + " " + std::to_string(e.code));
    }
    void didEnterRegion(CLLocationManager&, const CLBeaconRegion& r) override { lines.push_back("enter " + r.identifier()); }
    void didExitRegion(CLLocationManager&, const CLBeaconRegion& r) override { lines.push_back("exit " + r.identifier()); }
    void didDetermineState(CLLocationManager&, CLRegionState s, const CLBeaconRegion& r) override {
        // 1 is inside the region and 2 is outside.
        lines.push_back("state " + r.identifier() + " " + std::to_string(static_cast<int>(s)));
    }
};

// Written in lower case, although a region gives it back in upper case, so the beacon test also
// covers matching across the two spellings.
constexpr const char kUuid[] = "4f3a2c1b-7e6d-4b5a-9c8d-1e2f3a4b5c6d";

class LocationManagerTest : public testing::PlatformTest {
protected:
    // The device is reset before the manager is made, so the manager starts from a clean device.
    // The fixture must own the recorder, because the manager holds its delegate weakly.
    void SetUp() override {
        PlatformTest::SetUp();
        LocationDevice::resetForTesting();
        recorder = std::make_shared<LocationRecorder>();
        manager = CLLocationManager::make();
        manager->setDelegate(recorder);
    }
    void TearDown() override {
        // The manager goes first, so the device is reset with the fixture's own manager already
        // gone.
        manager.reset();
        LocationDevice::resetForTesting();
        PlatformTest::TearDown();
    }
    LocationDevice& device() { return LocationDevice::shared(); }
    // Runs the queued delegate calls, then returns the lines and clears them. Each comparison
    // therefore covers what happened since the last drain, and a drain whose result is ignored
    // discards lines a test does not care about.
    std::vector<std::string> drain() {
        pump();
        auto lines = recorder->lines;
        recorder->lines.clear();
        return lines;
    }

    std::shared_ptr<LocationRecorder> recorder;
    std::shared_ptr<CLLocationManager> manager;
};

using Lines = std::vector<std::string>;

TEST_F(LocationManagerTest, FixesReachOnlyAnAuthorisedUpdatingManagerOnTheMainQueue) {
    // Updating but not yet authorised: the device moves, the application hears nothing.
    manager->startUpdatingLocation();
    // deliverFix returns how many managers the fix reached.
    EXPECT_EQ(device().deliverFix(37.5, 127), 0);
    EXPECT_EQ(manager->location(), std::nullopt);
    EXPECT_EQ(drain(), Lines{});

    manager->requestWhenInUseAuthorization();
    EXPECT_EQ(device().whenInUseRequests(), 1);
    // The manager was already updating and needs no second start. The fix it missed is not sent
    // afterwards: the permission change is the one line.
    EXPECT_EQ(drain(), Lines{"auth 4"});
    EXPECT_EQ(CLLocationManager::authorizationStatus(), CLAuthorizationStatus::AuthorizedWhenInUse);

    EXPECT_EQ(device().deliverFix(12.5, 127), 1);
    EXPECT_TRUE(recorder->lines.empty());  // queued, not called inside deliverFix
    EXPECT_EQ(drain(), Lines{"fix 12.500000"});
    ASSERT_TRUE(recorder->locationSeenInCallback);
    EXPECT_EQ(recorder->locationSeenInCallback->coordinate, (CLLocationCoordinate2D{12.5, 127}));

    manager->stopUpdatingLocation();
    EXPECT_EQ(device().deliverFix(1, 2), 0);
    EXPECT_EQ(drain(), Lines{});
    // The manager still answers the device's latest fix.
    EXPECT_EQ(manager->location()->coordinate, (CLLocationCoordinate2D{1, 2}));
}

TEST_F(LocationManagerTest, RefusalAndServicesOffReportDenied) {
    struct Case {
        const char* name;
        // arrange runs before startUpdatingLocation and act after it, and the expected lines cover
        // all three steps. In the first row the start alone brings the error, so act is empty; a
        // refused request brings the new status first and then the error.
        std::function<void(LocationDevice&)> arrange;
        std::function<void(LocationDevice&)> act;
        Lines expected;
    };
    const Case cases[] = {
        {"services off, then start", [](LocationDevice& d) { d.setServicesEnabled(false); }, [](LocationDevice&) {},
         {"error 1"}},
        {"patient refuses the request", [](LocationDevice& d) {
             d.setAuthorizationAnswers(CLAuthorizationStatus::Denied, CLAuthorizationStatus::Denied);
         },
         [this](LocationDevice&) { manager->requestWhenInUseAuthorization(); }, {"auth 2", "error 1"}},
        {"services switched off while updating",
         [](LocationDevice& d) { d.setAuthorizationStatus(CLAuthorizationStatus::AuthorizedWhenInUse); },
         [](LocationDevice& d) { d.setServicesEnabled(false); }, {"auth 4", "error 1"}},
        {"injected failure", [](LocationDevice&) {},
         [](LocationDevice& d) { d.failLocation(CLError::make(kCLErrorLocationUnknown)); }, {"error 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a reset device and a new manager. The recorder is shared, but the drain at
        // the end of the row before has emptied it.
        LocationDevice::resetForTesting();
        manager = CLLocationManager::make();
        manager->setDelegate(recorder);
        c.arrange(device());
        manager->startUpdatingLocation();
        c.act(device());
        EXPECT_EQ(drain(), c.expected);
    }
}

TEST_F(LocationManagerTest, PermissionIsAskedOnceAndAlwaysMayUpgradeOnce) {
    auto second = CLLocationManager::make();
    auto secondRecorder = std::make_shared<LocationRecorder>();
    second->setDelegate(secondRecorder);

    // The first answer is for the when-in-use prompt, the second for the always prompt.
    device().setAuthorizationAnswers(CLAuthorizationStatus::AuthorizedWhenInUse, CLAuthorizationStatus::AuthorizedAlways);
    manager->requestWhenInUseAuthorization();
    // The status is settled by now, so the repeated request brings no second line.
    manager->requestWhenInUseAuthorization();
    EXPECT_EQ(drain(), Lines{"auth 4"});
    // Read without another drain, since the pump above ran the calls queued for both managers.
    EXPECT_EQ(secondRecorder->lines, Lines{"auth 4"});  // every manager hears of it

    manager->requestAlwaysAuthorization();
    EXPECT_EQ(drain(), Lines{"auth 3"});
    device().setAuthorizationStatus(CLAuthorizationStatus::AuthorizedWhenInUse);
    // Discards the "auth 4" of the change back, so that the next comparison sees the request
    // alone.
    drain();
    manager->requestAlwaysAuthorization();  // asked once already
    EXPECT_EQ(drain(), Lines{});
    // Counts the requests made, including the one that had no effect.
    EXPECT_EQ(device().alwaysRequests(), 2);

    // An unanswered prompt changes nothing.
    LocationDevice::resetForTesting();
    manager = CLLocationManager::make();
    manager->setDelegate(recorder);
    // NotDetermined as an answer stands for a prompt the user leaves open.
    device().setAuthorizationAnswers(CLAuthorizationStatus::NotDetermined, CLAuthorizationStatus::NotDetermined);
    manager->requestAlwaysAuthorization();
    EXPECT_EQ(drain(), Lines{});
    EXPECT_EQ(CLLocationManager::authorizationStatus(), CLAuthorizationStatus::NotDetermined);
}

TEST_F(LocationManagerTest, DistanceAndHeadingFilters) {
    device().setAuthorizationStatus(CLAuthorizationStatus::AuthorizedAlways);
    drain();
    // In metres, against the last fix reported: the second fix is too near and is dropped, the
    // third is reported.
    manager->setDistanceFilter(100);
    manager->startUpdatingLocation();
    device().deliverFix(37.5, 127);
    device().deliverFix(37.5003, 127);  // about 33 m on
    device().deliverFix(37.502, 127);   // about 222 m from the last reported
    EXPECT_EQ(drain(), (Lines{"fix 37.500000", "fix 37.502000"}));

    EXPECT_EQ(manager->heading(), std::nullopt);
    manager->setHeadingFilter(1.0);
    manager->startUpdatingHeading();
    // The difference is taken around the circle and from the last heading reported. 0.2 is 0.7
    // degrees from 359.5 and is dropped; 1.0 is 1.5 degrees from it and is reported, though just
    // 0.8 from the dropped one.
    for (double h : {359.5, 0.2, 1.0, 90.0}) device().deliverHeading(CLHeading{h, h, 5, 0});
    EXPECT_EQ(drain(), (Lines{"heading 359", "heading 1", "heading 90"}));
    EXPECT_DOUBLE_EQ(manager->heading()->trueHeading, 90.0);
    manager->stopUpdatingHeading();
    EXPECT_EQ(device().deliverHeading(CLHeading{10, 10, 5, 0}), 0);
}

TEST_F(LocationManagerTest, BeaconRegionsRangingAndMonitoring) {
    EXPECT_EQ(CLBeaconRegion::make("not-a-uuid", "x"), nullptr);
    // 36 characters, as long as a proper UUID with its dashes, so length alone would not rule it
    // out.
    EXPECT_EQ(CLBeaconRegion::make("4F3A2C1B7E6D4B5A9C8D1E2F3A4B5C6D0000", "x"), nullptr);
    auto all = CLBeaconRegion::make(kUuid, "all");
    // Without a minor, the region takes in every beacon with this UUID and major 7.
    auto one = CLBeaconRegion::make(kUuid, 7, "major7");
    ASSERT_TRUE(all && one);
    EXPECT_EQ(all->proximityUUID(), "4F3A2C1B-7E6D-4B5A-9C8D-1E2F3A4B5C6D");
    EXPECT_EQ(*CLBeaconRegion::make(kUuid, 1, 2, "all"), *all);  // equal by identifier

    device().setAuthorizationStatus(CLAuthorizationStatus::AuthorizedAlways);
    drain();
    manager->startRangingBeaconsInRegion(all);
    manager->startRangingBeaconsInRegion(one);
    // The first beacon fits both regions and the second, with major 8, just the wider one. The
    // third has another UUID and appears in neither line.
    std::vector<CLBeacon> heard = {{kUuid, 7, 1, -60, CLProximity::Near, 1.5},
                                   {kUuid, 8, 2, -70, CLProximity::Far, 6},
                                   {"00000000-0000-0000-0000-000000000000", 7, 1, -50, CLProximity::Immediate, 0.2}};
    device().deliverBeacons(heard);
    EXPECT_EQ(drain(), (Lines{"range all 7/1 8/2", "range major7 7/1"}));
    manager->stopRangingBeaconsInRegion(all);
    // Hearing nothing is still reported to the region being ranged, as a line without beacons.
    device().deliverBeacons({});
    EXPECT_EQ(drain(), Lines{"range major7"});

    // Set before monitoring starts. The exit below then brings no "exit all" line, but the second
    // state request still answers 2, outside.
    all->notifyOnExit = false;
    manager->startMonitoringForRegion(all);
    EXPECT_EQ(drain(), Lines{"monitor all"});
    device().enterRegion("all");
    device().enterRegion("all");  // already inside
    device().enterRegion("unmonitored");
    manager->requestStateForRegion(all);
    device().exitRegion("all");
    manager->requestStateForRegion(all);
    // The second entry adds nothing because the device was already inside, and the region nobody
    // monitors adds nothing at all.
    EXPECT_EQ(drain(), (Lines{"enter all", "state all 1", "state all 2"}));

    // Monitored regions belong to the application: a manager made later sees them.
    manager.reset();
    auto later = CLLocationManager::make();
    ASSERT_EQ(later->monitoredRegions().size(), 1u);
    EXPECT_EQ(later->monitoredRegions()[0]->identifier(), "all");

    device().setRangingAvailable(false);
    later->setDelegate(recorder);
    later->startRangingBeaconsInRegion(one);
    // Ranging that is unavailable is reported through the delegate, with the region that was asked
    // for.
    EXPECT_EQ(drain(), Lines{"range-error major7 16"});
}

TEST_F(LocationManagerTest, MonitoringRefusedWithoutPermission) {
    device().setAuthorizationStatus(CLAuthorizationStatus::Denied);
    drain();
    manager->startMonitoringForRegion(CLBeaconRegion::make(kUuid, "all"));
    EXPECT_EQ(drain(), Lines{"monitor-error all 4"});
    // A refused region is not kept in the list either.
    EXPECT_TRUE(manager->monitoredRegions().empty());
}

TEST_F(LocationManagerTest, DelegateIsHeldWeaklyAndReadWhenTheCallRuns) {
    device().setAuthorizationStatus(CLAuthorizationStatus::AuthorizedAlways);
    drain();
    manager->startUpdatingLocation();
    // Queued while the fixture's recorder is still the delegate. The call goes to whichever
    // delegate is set when it runs, so the other recorder gets it.
    device().deliverFix(1, 1);
    auto other = std::make_shared<LocationRecorder>();
    manager->setDelegate(other);  // before the queued call runs
    drain();
    EXPECT_EQ(other->lines, Lines{"fix 1.000000"});
    // Drops the last strong reference, so the manager's weak one now leads nowhere.
    other.reset();
    device().deliverFix(2, 2);
    pump();  // no delegate: nothing to call, nothing breaks
    EXPECT_EQ(manager->delegate(), nullptr);
}

TEST_F(LocationManagerTest, BackgroundUpdatesNeedTheBackgroundMode) {
    manager->setAllowsBackgroundLocationUpdates(true);
    // Without "location" among the bundle's background modes the setter has no effect, and the
    // flag reads false.
    EXPECT_FALSE(manager->allowsBackgroundLocationUpdates());
    Bundle::main().setInfoValue("UIBackgroundModes", Json::array({"location"}));
    manager->setAllowsBackgroundLocationUpdates(true);
    EXPECT_TRUE(manager->allowsBackgroundLocationUpdates());
}

TEST(LocationGeodesyTest, DistancesOnTheEllipsoid) {
    struct Case {
        CLLocationCoordinate2D from, to;
        double metres;
    };
    const Case cases[] = {
        {{0, 0}, {0, 1}, 111319.491},          // one degree along the equator
        {{0, 0}, {90, 0}, 10001965.729},       // equator to pole along a meridian
        {{37.5, 127}, {37.5, 127}, 0},
        {{37.5665, 126.978}, {35.1796, 129.0756}, 325000},  // two cities, checked to a kilometre
    };
    for (const auto& c : cases) {
        // The row with the two cities is a rounded figure and gets a kilometre of tolerance; the
        // range test picks out that row alone. The others must agree to a centimetre.
        double tolerance = c.metres > 200000 && c.metres < 1000000 ? 1000 : 0.01;
        EXPECT_NEAR(geodesicDistance(c.from, c.to), c.metres, tolerance);
    }
    // Nearly antipodal points still give an answer close to half the circumference.
    double far = geodesicDistance({0, 0}, {0.5, 179.7});
    // Iterative formulas for the ellipsoid can fail to converge near antipodal points, so a range
    // around half the circumference, some 20,000 km, is checked here.
    EXPECT_GT(far, 19900000);
    EXPECT_LT(far, 20040000);
    // The limits themselves are valid.
    EXPECT_TRUE(CLLocationCoordinate2DIsValid({-90, 180}));
    EXPECT_FALSE(CLLocationCoordinate2DIsValid({90.1, 0}));
}

TEST_F(LocationManagerTest, ReplayPlaysEventsAtClockTimes) {
    manager->startUpdatingLocation();
    manager->startUpdatingHeading();
    manager->setHeadingFilter(kCLHeadingFilterNone);
    std::string problem;
    // A replay has one JSON object on each line, with "t" in seconds from now. The comment and the
    // blank line are skipped. The permission at 0 has to come before the fix at 1, which would
    // otherwise not reach the manager.
    ASSERT_TRUE(device().scheduleReplay(
        "# a short walk\n"
        "{\"t\":0,\"authorization\":4}\n"
        "\n"
        "{\"t\":1,\"fix\":[37.5,127]}\n"
        "{\"t\":2,\"heading\":[45]}\n"
        "{\"t\":3,\"error\":0}\n"
        "{\"t\":4,\"services\":false}\n",
        &problem))
        << problem;
    // The event at 0 is due at once, so the clock need not move.
    EXPECT_EQ(drain(), Lines{"auth 4"});
    advance(1);
    EXPECT_EQ(drain(), Lines{"fix 37.500000"});
    // Passes 2, 3 and 4 in one step, and the events still come in order. The last error is the one
    // for services switched off.
    advance(3);
    EXPECT_EQ(drain(), (Lines{"heading 45", "error 0", "error 1"}));

    // The second line has no "t", so the replay is refused although its first line is good. The
    // problem names the line by number and quotes it.
    EXPECT_FALSE(device().scheduleReplay("{\"t\":0,\"fix\":[1,1]}\n{\"fix\":[2,2]}\n", &problem));
    EXPECT_EQ(problem, "line 2: {\"fix\":[2,2]}");
}

}  // namespace
}  // namespace platform
