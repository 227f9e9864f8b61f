/*
 * Drives a TavroPresenceMonService with beacon readings and follows them through the floor
 * decision, the ranked table, the position estimate, the snap to the graph and the delivery to the
 * listeners. The engine's recording parts and both listeners write into one journal, so the order
 * of calls can be compared as text. Time moves only when a test advances the fixture's clock,
 * which makes the limits on age, rate and stillness exact. Deliveries are collected by pumping the
 * main queue before the journal is read. The last tests join these stages in a walk over two
 * floors and run filtering on its own queue beside changes on the main thread.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Bookmark.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "positioning/DataMining/LocationMiningDataManager.h"
#include "positioning/Engine/TavroPresenceMonService.h"
#include "positioning/tests/EngineDoubles.h"
#include "positioning/tests/FixtureSite.h"
#include "positioning/tests/PositioningTestFixture.h"

namespace tavro {
namespace {

using testing::CallJournal;
using testing::FixtureSite;

// Any UUID other than the fixture site's will do. It serves as a foreign site and as the place to
// switch to and back from.
constexpr const char kSecondSite[] = "5A4BCFCE-174E-4BAC-A814-092E77F6B7E5";
// Degrees of latitude per metre, near enough for placing test beacons.
constexpr double kDegPerMetre = 1.0 / 111000.0;

// Takes both location and floor callbacks and writes them to the shared journal with its role in
// front, so one list shows the order between host and map.
class PositionListener : public LocationListenerDelegate, public FloorDetectedDelegate {
public:
    PositionListener(std::string role, std::shared_ptr<CallJournal> journal) : role(std::move(role)), journal(std::move(journal)) {}
    void onLocationChanged(const Pos& pos, int64_t idx, bool out) override {
        // The journal line holds just the node index and the out-of-path mark; the coordinates are
        // kept here for tests that compare them.
        positions.push_back(pos);
        journal->add(role + ".location " + std::to_string(idx) + (out ? " out" : ""));
    }
    void onAreaChanged(const std::optional<AreaInfo>& prev, const std::optional<AreaInfo>& cur) override {
        journal->add(role + ".area " + (prev ? prev->toString() : "nil") + " -> " + (cur ? cur->toString() : "nil"));
    }
    void onFloorChangedDetected(int64_t floor) override { journal->add(role + ".floor " + std::to_string(floor)); }
    std::string role;
    std::shared_ptr<CallJournal> journal;
    std::vector<Pos> positions;
};

// Sets up an engine on the fixture site, standing on floor 1 with beacons and graphs loaded. Both
// a host and a map listener are attached, because the engine serves them separately and in an
// order the tests check.
class PositionEstimationTest : public testing::PositioningTest {
protected:
    void SetUp() override {
        PositioningTest::SetUp();
        // Some engine values live for the whole process, so they are reset before the engine is
        // made as well as after it is gone.
        TavroPresenceMonService::resetProcessValues();
        engine = TavroPresenceMonService::make(recording.parts());
        host = std::make_shared<PositionListener>("host", recording.journal);
        map = std::make_shared<PositionListener>("map", recording.journal);
        engine->setLocationDelegate(host);
        engine->setLocationDelegateForMap(map);
        engine->setFloorDetectedDelegate(host);
        engine->setFloorDetectedDelegateForMap(map);
        // The site is chosen first, then its beacons and graphs are loaded, and the floor is set
        // once there is data for it.
        engine->changePresenceBranch(FixtureSite::kUuid);
        FixtureSite::loadBeacons(*engine);
        FixtureSite::loadGraphs(*engine);
        engine->setCurrentFloor(1);
        pump();
        // Calls caused by the setup are delivered and then thrown away, so a test's journal starts
        // empty.
        recording.journal->clear();
    }
    void TearDown() override {
        // The engine goes first and the pump follows, so work it left on the main queue runs
        // before the process values are reset.
        engine.reset();
        pump();
        TavroPresenceMonService::resetProcessValues();
        PositioningTest::TearDown();
    }
    // Returns the listener lines since the last call. The clear empties the whole journal,
    // including lines from the other parts, so a test that wants to count those must do it before
    // calling this.
    std::vector<std::string> events() {
        pump();
        std::vector<std::string> out;
        for (const auto& call : recording.journal->calls())
            if (call.rfind("host.", 0) == 0 || call.rfind("map.", 0) == 0) out.push_back(call);
        recording.journal->clear();
        return out;
    }
    // The second argument is the smoothed signal and the third the raw one; here both are the
    // same.
    void reading(const std::string& key, int64_t rssi) { engine->handleScanResult(key, rssi, rssi, 0); }
    // Floor 1 holds only these beacons (minor -> position); the ranked table starts empty
    // and the previous position is A.
    void useBeacons(const std::vector<std::pair<int, Pos>>& beacons) {
        // The major 60001 is the base 60000 plus floor 1, matching the keys. The previous position
        // is set last so that the tests measure distances from A.
        engine->clearWholeBeaconsMap();
        for (const auto& [minor, pos] : beacons) engine->addBeacon(FixtureSite::key(1, minor), 60001, pos.x, pos.y, 0);
        engine->beaconUpdateCompleted();
        engine->setPrevPos(FixtureSite::a());
    }
    // Makes `key` the strongest beacon (its window fed now).
    void makeStrongest(const std::string& key, int64_t rssi) { engine->scanFilter().strongest().addData(key, rssi); }
    // Empties the floor averages (a site change and back).
    void clearAverages() {
        // Averages belong to a site, so leaving and returning is enough to drop them.
        engine->setPresenceUUID(std::string(kSecondSite));
        engine->setPresenceUUID(std::string(FixtureSite::kUuid));
    }
    std::vector<std::string> captureLog(const std::function<void()>& action) {
        std::vector<std::string> logged;
        // The sink refers to the local vector, so it has to be removed before this function
        // returns.
        platform::Log::setSink([&](platform::LogLevel, const std::string&, const std::string& m) { logged.push_back(m); });
        action();
        platform::Log::setSink(nullptr);
        return logged;
    }
    static bool contains(const std::vector<std::string>& lines, const std::string& prefix) {
        // Searching backwards from index 0 can match only at the start, so this compares a prefix
        // and lets the rest of the line vary.
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }
    static void expectNear(const Pos& actual, const Pos& expected) {
        // The tolerance of 1e-9 degrees is about a tenth of a millimetre, far below the smallest
        // step of 1e-6 used in these tests.
        EXPECT_NEAR(actual.x, expected.x, 1e-9);
        EXPECT_NEAR(actual.y, expected.y, 1e-9);
    }

    testing::RecordingParts recording;
    std::shared_ptr<TavroPresenceMonService> engine;
    std::shared_ptr<PositionListener> host, map;
};

// ------------------------------------------------------------------ floor decision

TEST_F(PositionEstimationTest, FloorOfAKeyIsItsMajorAboveTheBaseAndForeignSitesAreInvalid) {
    EXPECT_EQ(engine->getFloor(FixtureSite::key(3, 1)), 3);
    // A key of another site gives -10000, outside the range of valid floors, while no key at all
    // gives 0.
    EXPECT_EQ(engine->getFloor(std::string(kSecondSite) + "_60003_1"), -10000);
    EXPECT_EQ(engine->getFloor(std::nullopt), 0);
    // Both ends belong to the range. The lower limit differs from that of the site map, which
    // takes floors down to -20.
    for (auto [floor, valid] : std::vector<std::pair<int, bool>>{{-11, false}, {-10, true}, {200, true}, {201, false}})
        EXPECT_EQ(TavroPresenceMonService::checkValidFloor(floor), valid) << floor;

    clearAverages();
    reading(std::string(kSecondSite) + "_60003_1", -70);
    // Asks whether an average exists at all; indexing a map would produce 0 for a missing floor
    // and hide the difference.
    EXPECT_EQ(engine->floorAverages().count(3), 0u);
    EXPECT_EQ(engine->floorAverages().count(-10000), 0u);
}

TEST_F(PositionEstimationTest, FloorAveragesUseTheRawSignalAndSkipTheStrongestFloorsOtherBeacons) {
    clearAverages();
    // The raw values -70 and -80 average to -75. Had the smoothed -20 been used, the result would
    // be far higher.
    engine->handleScanResult(FixtureSite::key(3, 1), -20, -70, 0);  // smoothed value ignored
    reading(FixtureSite::key(3, 1), -80);
    EXPECT_DOUBLE_EQ(engine->floorAverages()[3], -75);
    // Without a strongest beacon the current floor is marked down.
    EXPECT_DOUBLE_EQ(engine->floorAverages()[1], -200);

    clearAverages();
    makeStrongest(FixtureSite::key(1, 1), -60);
    reading(FixtureSite::key(1, 2), -50);  // same floor as the strongest, not the strongest
    // The -50 was stronger but left no average: on the floor of the strongest beacon, that beacon
    // alone counts.
    EXPECT_EQ(engine->floorAverages().count(1), 0u);
    reading(FixtureSite::key(1, 1), -60);
    EXPECT_DOUBLE_EQ(engine->floorAverages()[1], -60);
}

TEST_F(PositionEstimationTest, AnotherFloorLeadsOnlyByTheMargin) {
    // Floor 1 stands at -80 in each case. A lead of 3 (-77) is not enough to take over, a lead of
    // 4 (-76) is, and a weaker floor does not lead.
    struct Case {
        int64_t other;
        int32_t leader;
    } cases[] = {{-77, 1}, {-76, 3}, {-90, 1}};
    for (const auto& c : cases) {
        // The averages mix in older readings, so each case has to start without those of the one
        // before.
        clearAverages();
        makeStrongest(FixtureSite::key(1, 1), -80);
        reading(FixtureSite::key(1, 1), -80);
        reading(FixtureSite::key(3, 1), c.other);
        EXPECT_EQ(engine->findStrongestFloor(1), c.leader) << c.other;
    }
}

TEST_F(PositionEstimationTest, FloorChangesAfterFourConfirmationsOverTwoSecondsAndIsReportedHostFirst) {
    clearAverages();
    // One round in which floor 2 leads by 30. The strongest beacon is on floor 1, so floor 1 gets
    // its average of -80 from that beacon, and the floor 2 beacon is counted because it is on
    // another floor.
    auto strongFloor2 = [&] {
        makeStrongest(FixtureSite::key(1, 1), -80);
        reading(FixtureSite::key(1, 1), -80);
        reading(FixtureSite::key(2, 1), -50);
    };
    // Candidate, three confirmations, then floor 1 leads again: the count starts over.
    for (int i = 0; i < 4; ++i) {
        strongFloor2();
        advance(0.6);
    }
    makeStrongest(FixtureSite::key(1, 1), -30);
    // Two readings are needed: the first lifts floor 1 from -80 to (-80 - 20) / 2 = -50, level
    // with floor 2, and the second to -35, a clear lead.
    reading(FixtureSite::key(1, 1), -20);
    reading(FixtureSite::key(1, 1), -20);
    clearAverages();
    // Five leading readings over 2.4 s.
    for (int i = 0; i < 4; ++i) {
        strongFloor2();
        advance(0.6);
    }
    // After four rounds there is a candidate and three confirmations, so the floor still holds.
    // The fifth round, 2.4 s after the first, brings the fourth confirmation.
    EXPECT_EQ(engine->getCurrentFloor(), 1);
    strongFloor2();
    EXPECT_EQ(engine->getCurrentFloor(), 2);
    EXPECT_EQ(engine->detectFloor(), 2);
    // Floor changes go to the host before the map; positions are delivered the other way round.
    EXPECT_EQ(events(), (std::vector<std::string>{"host.floor 2", "map.floor 2"}));
    EXPECT_EQ(recording.journal->count("geofence.changeFloorGeofence 2"), 0u);  // journal was read out
    // The beacons that count as present and the graph in use both follow the floor as soon as it
    // changes.
    EXPECT_TRUE(engine->checkIfPresenceBeacon(FixtureSite::key(2, 1)));
    EXPECT_EQ(engine->getGraph()->getFloor(), 2);
    // Every other floor is marked down; a marked-down floor climbs back slowly.
    EXPECT_DOUBLE_EQ(engine->floorAverages()[1], -200);
    reading(FixtureSite::key(1, 1), -70);
    // A new reading moves the average halfway: (-200 - 70) / 2 = -135, then (-135 - 70) / 2 =
    // -102.5. The mark of -200 thus keeps a floor just left from winning again on a single strong
    // reading.
    EXPECT_DOUBLE_EQ(engine->floorAverages()[1], -135);
    reading(FixtureSite::key(1, 1), -70);
    EXPECT_DOUBLE_EQ(engine->floorAverages()[1], -102.5);

    // The floor just switched to is refused.
    EXPECT_FALSE(engine->checkFloor2(2));
    // 201 is refused for being outside the valid range, not for being current. Neither refusal
    // changes the floor or reports anything.
    EXPECT_FALSE(engine->checkFloor2(201));
    EXPECT_EQ(engine->getCurrentFloor(), 2);
    EXPECT_TRUE(events().empty());
}

// The floor changes on the reading that brings the confirmations to the set count, once
// the least time has passed: not one reading later.
TEST_F(PositionEstimationTest, FloorChangesOnExactlyTheConfirmationCount) {
    clearAverages();
    // Here the strongest beacon is itself on floor 2, so its readings count for that floor's
    // average.
    auto floor2Reading = [&] {
        makeStrongest(FixtureSite::key(2, 1), -50);
        reading(FixtureSite::key(2, 1), -50);
    };
    // Two different counts show that the set value is used and not a fixed one. With 2, the
    // candidate reading and one confirmation leave floor 1 in place, and the next reading changes
    // it.
    for (int count : {4, 2}) {
        SCOPED_TRACE(count);
        // A fresh engine for each count: the candidate of a change outlives it.
        engine = TavroPresenceMonService::make(recording.parts());
        engine->changePresenceBranch(FixtureSite::kUuid);
        FixtureSite::loadBeacons(*engine);
        FixtureSite::loadGraphs(*engine);
        engine->setCurrentFloor(1);
        // The count is set after the site data is loaded and before the first reading, so it
        // applies to the whole change.
        engine->setChangeFloorParams(4.0, count);
        pump();
        floor2Reading();  // floor 2 becomes the candidate
        advance(3);       // past the least time a change takes: only the count decides now
        for (int confirmation = 1; confirmation < count; ++confirmation) {
            floor2Reading();
            EXPECT_EQ(engine->getCurrentFloor(), 1) << "after confirmation " << confirmation;
        }
        floor2Reading();
        EXPECT_EQ(engine->getCurrentFloor(), 2) << "after confirmation " << count;
    }
}

// ------------------------------------------------------------------ ranked table

TEST_F(PositionEstimationTest, RankedTableKeepsTheStrongestFiveAndForgetsOldReadings) {
    std::vector<std::pair<int, Pos>> six;
    // All six beacons stand at the same place, so none is dropped for its distance and the signal
    // alone decides the ranking.
    for (int minor = 1; minor <= 6; ++minor) six.push_back({minor, FixtureSite::a()});
    useBeacons(six);
    // The signals run from -61 for minor 1 to -66 for minor 6, so the sixth finds the table full
    // of stronger beacons.
    for (int minor = 1; minor <= 6; ++minor) reading(FixtureSite::key(1, minor), -60 - minor);
    auto table = engine->presenceTable();
    ASSERT_EQ(table.size(), 5u);
    EXPECT_EQ(table.front().id, FixtureSite::key(1, 1));
    EXPECT_EQ(table.back().id, FixtureSite::key(1, 5));
    // A second reading of a listed beacon replaces it in place and re-ranks.
    reading(FixtureSite::key(1, 5), -50);
    // Minor 5 was last at -65 and moves to the front at -50. The size stays 5 because its old row
    // was replaced, not joined by a second one.
    EXPECT_EQ(engine->presenceTable().front().id, FixtureSite::key(1, 5));
    EXPECT_EQ(engine->presenceTable().size(), 5u);

    advance(10.0);
    reading(FixtureSite::key(1, 6), -40);  // the others are exactly 10000 ms old: kept
    // If an age of exactly ten seconds were already too old, minor 6 would be the only row left
    // here.
    EXPECT_EQ(engine->presenceTable().size(), 5u);
    advance(0.001);
    // One millisecond more puts the older rows past the limit, while minor 6 was read just a
    // millisecond ago and stays.
    engine->removeOldSignals();  // the timer's tick
    ASSERT_EQ(engine->presenceTable().size(), 1u);
    EXPECT_EQ(engine->presenceTable()[0].id, FixtureSite::key(1, 6));
    // The in-or-out check is called at least once along the way.
    EXPECT_GE(recording.journal->count("inout.checkInOut"), 1u);
}

// ------------------------------------------------------------------ estimate

TEST_F(PositionEstimationTest, EstimatePullsWeakerBeaconsTowardsTheStrongest) {
    // The signals lie 0, 5 and 15 below the strongest. The weaker a beacon is, the nearer its
    // point is pulled to the strongest one, and the third ends up exactly on A.
    reading(FixtureSite::key(1, 1), -60);
    reading(FixtureSite::key(1, 2), -65);
    reading(FixtureSite::key(1, 3), -75);
    auto points = engine->getCalcPointList();
    ASSERT_EQ(points.size(), 3u);
    expectNear(points[0], FixtureSite::a());
    expectNear(points[1], Pos(37.5, 127.000015));
    expectNear(points[2], FixtureSite::a());
    auto selected = engine->getSelectedBeaconList();
    // The third beacon gives a point to the estimate but is not among the selected ones.
    ASSERT_EQ(selected.size(), 2u);
    expectNear(selected[0], FixtureSite::a());
    expectNear(selected[1], FixtureSite::b());
    ASSERT_TRUE(engine->currentPos());
    // The estimate is the mean of the three points. Their longitude offsets 0, 0.000015 and 0 add
    // up to 0.000015, and a third of that is 0.000005.
    expectNear(*engine->currentPos(), Pos(37.5, 127.000005));
}

TEST_F(PositionEstimationTest, FarStrongestBeaconIsDroppedAndFarOthersAreExcluded) {
    // Measured from A, these lie 12 m and 3 m to the north and 6 m to the south, against an
    // exclude distance of 5 m.
    Pos far(FixtureSite::kLat + 12 * kDegPerMetre, FixtureSite::kLng);
    Pos near(FixtureSite::kLat + 3 * kDegPerMetre, FixtureSite::kLng);
    Pos south(FixtureSite::kLat - 6 * kDegPerMetre, FixtureSite::kLng);
    useBeacons({{1, far}, {2, near}, {3, south}});
    reading(FixtureSite::key(1, 1), -50);
    // The first reading may have moved the previous position to the far beacon, so it is put back
    // to A; the 12 m are measured from there.
    engine->setPrevPos(FixtureSite::a());
    auto logged = captureLog([&] { reading(FixtureSite::key(1, 2), -60); });
    // The text has to match the service's log line letter by letter, spelling included.
    EXPECT_TRUE(contains(logged, "[WANNING] CalcNPostion, Remove 1st beacon id =" + FixtureSite::key(1, 1)));
    // The far beacon is removed from the table itself and not just left out of the sum, which
    // makes the second one the strongest.
    ASSERT_EQ(engine->presenceTable().size(), 1u);
    EXPECT_EQ(engine->presenceTable()[0].id, FixtureSite::key(1, 2));
    expectNear(*engine->currentPos(), near);

    // 9 m from the previous position (now `near`): left out of the estimate.
    reading(FixtureSite::key(1, 3), -62);
    EXPECT_EQ(engine->getCalcPointList().size(), 1u);
    expectNear(*engine->currentPos(), near);
}

TEST_F(PositionEstimationTest, StrongestBeaconIsDroppedOnlyFromTwiceTheExcludeDistance) {
    // The distances below are chosen for an exclude distance of 5 m, so a changed default should
    // stop the test here.
    ASSERT_EQ(engine->getExcludeMeter(), 5);
    // 7 m away: beyond the exclude distance, not beyond twice it; the second is 3 m away.
    Pos farish(FixtureSite::kLat + 7 * kDegPerMetre, FixtureSite::kLng);
    Pos near(FixtureSite::kLat + 3 * kDegPerMetre, FixtureSite::kLng);
    useBeacons({{1, farish}, {2, near}});
    reading(FixtureSite::key(1, 1), -50);
    engine->setPrevPos(FixtureSite::a());
    auto logged = captureLog([&] { reading(FixtureSite::key(1, 2), -60); });
    // 7 m lies between 5 and 10. The strongest beacon gets the wider limit, so it stays although
    // another beacon at that distance would be left out.
    EXPECT_FALSE(contains(logged, "[WANNING] CalcNPostion, Remove 1st beacon id ="));
    ASSERT_EQ(engine->presenceTable().size(), 2u);
    EXPECT_EQ(engine->presenceTable()[0].id, FixtureSite::key(1, 1));
}

TEST_F(PositionEstimationTest, AcceptanceJumpsLimitsStepsAndHoldsAStillDevice) {
    // About 39 m from A, far enough to be taken over in one jump whatever the step limit says.
    Pos remote(FixtureSite::kLat + 0.00035, FixtureSite::kLng);
    Pos step(FixtureSite::kLat + 0.000005, FixtureSite::kLng);
    // The limit counts millionths of a degree per estimate. The step beacon is 5 away: limit 3
    // moves by 3, limit 1 by 1, and 6 reaches it. Limit 0 lets the whole step through, and 8 gives
    // the same result as 1.
    struct Case {
        Pos beacon;
        int moveLimit;
        Pos expected;
    } cases[] = {
        {remote, 3, remote},
        {step, 3, Pos(FixtureSite::kLat + 0.000003, FixtureSite::kLng)},
        {step, 1, Pos(FixtureSite::kLat + 0.000001, FixtureSite::kLng)},
        {step, 6, step},
        {step, 0, step},
        {step, 8, Pos(FixtureSite::kLat + 0.000001, FixtureSite::kLng)},
    };
    for (const auto& c : cases) {
        engine->setMovingSpeed(c.moveLimit);
        // Also puts the previous position back to A, from which the step of each case is measured.
        useBeacons({{1, c.beacon}});
        reading(FixtureSite::key(1, 1), -60);
        ASSERT_TRUE(engine->currentPos());
        expectNear(*engine->currentPos(), c.expected);
    }

    // Still for 3 s after the last movement: the previous position is repeated.
    engine->setMovingSpeed(0);
    useBeacons({{1, step}});
    engine->onSensorCallback({0, 0, 0});  // no movement: not a report
    // The last movement is now; from here the device counts as still after 3 s.
    engine->onSensorCallback({0.2, 0, 0});
    advance(2.9);
    reading(FixtureSite::key(1, 1), -60);
    // After 2.9 s the new estimate is still accepted.
    expectNear(*engine->currentPos(), step);
    useBeacons({{1, FixtureSite::c()}});
    // useBeacons has just set the previous position to A. It goes back to `step`, so that a held
    // position can be told from both A and C.
    engine->setPrevPos(step);
    advance(0.1);
    reading(FixtureSite::key(1, 1), -60);
    // Exactly 3 s have passed, so the previous position is repeated although the only beacon is at
    // C.
    expectNear(*engine->currentPos(), step);
    engine->onSensorCallback({0, 0.1, 0});
    reading(FixtureSite::key(1, 1), -60);
    // One movement report ends the hold, and the same reading is now accepted.
    expectNear(*engine->currentPos(), FixtureSite::c());
}

TEST_F(PositionEstimationTest, PausedOrWithoutBeaconsToCountReadingsChangeNothing) {
    engine->setPausePresenceService(true);
    reading(FixtureSite::key(1, 1), -60);
    // While paused, readings are ignored before they reach the table.
    EXPECT_TRUE(engine->presenceTable().empty());
    EXPECT_FALSE(engine->currentPos());
    engine->processBroadcastAndSend();
    EXPECT_TRUE(events().empty());

    engine->setPausePresenceService(false);
    engine->setNumOfBeaconForCalculation(0);
    reading(FixtureSite::key(1, 1), -60);
    reading(FixtureSite::key(1, 2), -62);
    // With no beacons to calculate from, the table still fills, but no points and no position come
    // out of it.
    EXPECT_EQ(engine->presenceTable().size(), 2u);
    EXPECT_TRUE(engine->getCalcPointList().empty());
    EXPECT_FALSE(engine->currentPos());
}

// ------------------------------------------------------------------ broadcast

TEST_F(PositionEstimationTest, BroadcastIsThrottledByTheTimeOfTheLastDelivery) {
    // The term is in milliseconds: one delivery per second.
    PresenceConfig::setBROADCAST_TERM(1000);
    reading(FixtureSite::key(1, 1), -60);
    engine->processBroadcastAndSend();
    // Positions go to the map first and then to the host, both with the index of the nearest node.
    EXPECT_EQ(events(), (std::vector<std::string>{"map.location 101", "host.location 101"}));
    advance(0.5);
    reading(FixtureSite::key(1, 1), -60);
    auto logged = captureLog([&] { engine->processBroadcastAndSend(); });
    EXPECT_TRUE(contains(logged, "SKIP broadcast. diff=500.0"));
    EXPECT_TRUE(events().empty());
    advance(0.5);
    reading(FixtureSite::key(1, 1), -60);
    engine->processBroadcastAndSend();
    // Exactly 1000 ms after the delivery it goes out again. The skipped attempt in between did not
    // restart the wait; if it had, only 500 ms would count here.
    EXPECT_EQ(events().size(), 2u);
}

TEST_F(PositionEstimationTest, WithoutAGraphTheEstimateGoesOutUnchanged) {
    engine->setGraphs({}, std::make_shared<Graph>());
    Pos e(37.5, 127.000012);
    engine->sendBroadcast(e, Util::now());
    // With no node to snap to, the index delivered is 0, while a direct search of the graph
    // returns kNoNode.
    EXPECT_EQ(events(), (std::vector<std::string>{"map.location 0", "host.location 0"}));
    expectNear(host->positions.back(), e);
    expectNear(*engine->getCurrentRawPosForGeofence(), e);
    // A zero coordinate never goes out.
    engine->sendLocationData(Pos(0, 127.0), 5, false);
    engine->sendLocationData(std::nullopt, 5, false);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(engine->findNearestPointFromGraph(37.5, 127.0), TavroPresenceMonService::kNoNode);
}

TEST_F(PositionEstimationTest, DeliveredPositionsReachDataMiningOnceAHostCreatedIt) {
    // Four GiB. The cast comes before the shift because 4 << 30 does not fit in 32 bits.
    platform::setFreeDiskSpaceForTesting(std::optional<uint64_t>(uint64_t(4) << 30));
    LocationMiningDataManager::setDATA_MINING_ENABLE(true);
    engine->setGraphs({}, std::make_shared<Graph>());
    engine->sendBroadcast(Pos(37.5, 127.000012), Util::now());
    // Called for its pump, so that the delivery is finished before the directory is searched.
    events();
    for (const auto& name : platform::fs::listDirectory(platform::ApplicationHome::documentsPath()))
        EXPECT_EQ(name.find("_mining_data_"), std::string::npos) << "no manager, no record";
    // From here on a manager exists, and the same broadcast that left nothing before now leaves
    // one record.
    auto mining = LocationMiningDataManager::initInstanceWithPresenceUUID(FixtureSite::kUuid);
    pump();
    engine->sendBroadcast(Pos(37.5, 127.000012), Util::now());
    events();
    ASSERT_EQ(mining->miningDataStateManager()->count(), 1u);
    auto text = platform::fs::readTextFile(platform::ApplicationHome::documentsPath() + "/" +
                                           mining->miningDataStateManager()->objects()[0].miningFileName + ".txt");
    ASSERT_TRUE(text);
    // The last character is not part of the record's Json and has to be cut off before parsing.
    auto record = platform::json::parseObject(text->substr(0, text->size() - 1));
    ASSERT_TRUE(record) << *text;
    EXPECT_EQ((*record)["floor"], engine->detectFloor());
    EXPECT_EQ((*record)["lng"], 127.000012);
    // The manager and its settings live for the process, so they are put back for the tests that
    // follow.
    LocationMiningDataManager::finalizeSharedInstance();
    LocationMiningDataManager::resetSettingsForTesting();
    platform::setFreeDiskSpaceForTesting(std::nullopt);
}

TEST_F(PositionEstimationTest, SnappedPositionIsTheNearestNodeOrTheRawEstimateWhenAsked) {
    Pos e(37.5, 127.000026);  // nearest node 102
    engine->sendBroadcast(e, Util::now());
    EXPECT_EQ(events(), (std::vector<std::string>{"map.location 102", "host.location 102"}));
    expectNear(host->positions.back(), FixtureSite::b());
    expectNear(*engine->getCurrentLocation(), FixtureSite::b());
    // The snapped position, not the estimate, becomes the previous one and the start for the next
    // estimate.
    expectNear(engine->prevPos(), FixtureSite::b());
    EXPECT_EQ(engine->naviPathInfo().currentNodeIndex(), 102);

    engine->useRawGPS(true);
    engine->sendBroadcast(e, Util::now());
    // The index is still that of the nearest node; just the coordinates are now the raw ones.
    EXPECT_EQ(events(), (std::vector<std::string>{"map.location 102", "host.location 102"}));
    expectNear(host->positions.back(), e);

    engine->setBroadcastRawPosForGeofence(true);
    engine->sendBroadcast(e, Util::now());
    // For geofences the raw position goes out without any node, which index -1 stands for.
    EXPECT_EQ(events(), (std::vector<std::string>{"map.location -1", "host.location -1"}));
    expectNear(host->positions.back(), e);
}

TEST_F(PositionEstimationTest, NodeTrackingMovesToANeighbourOnlyWhenClearlyCloser) {
    // Node 1 with edges to 2 and to a far node 3; dead end 4 - 5 apart from them; node 6
    // close to where the dead end is left.
    auto g = std::make_shared<Graph>();
    g->setFloor(1);
    auto node = [&](int64_t id, double dy) {
        g->makeNode(id, Pos(37.5, 127.0 + dy), "n", 1, 0, std::nullopt, std::nullopt, std::nullopt);
    };
    // Offsets are in degrees of longitude. Nodes 6 and 7 have no edges, so they can be reached
    // only by a search of the whole graph and not from a neighbour.
    node(1, 0);
    node(2, 8e-6);
    node(3, -1e-3);
    node(4, 1e-2);
    node(5, 1e-2 + 3.8e-5);
    node(6, 1e-2 + 1.6e-5);
    g->makeNode(7, Pos(37.5 + 1e-6, 127.0 + 1e-2 + 1.6e-5), "n", 1, 0, std::nullopt, std::nullopt, std::nullopt);
    g->setEdges({std::make_shared<Edge>(*g, 1, 2), std::make_shared<Edge>(*g, 1, 3), std::make_shared<Edge>(*g, 4, 5)});
    engine->setGraphs({{1, g}}, g->copy());
    // Makes a node the tracked one by forgetting the old state and broadcasting the node's own
    // position. The assertion inside returns from this lambda and not from the test.
    auto trackFrom = [&](int64_t id) {
        engine->initialize();
        engine->sendBroadcast(g->getNode(id)->getPosition(), Util::now());
        ASSERT_EQ(engine->lastIdx(), id);
    };
    // Neighbours are tried before the whole graph. In the third case node 6 is just 4e-6 away, yet
    // neighbour 5 wins at 1.8e-5 because it is closer than the dead end's 2e-5. Only when no
    // neighbour is closer does the distance from the dead end decide: at 1.4e-5 it is kept, at
    // 1.6e-5 it is left.
    struct Case {
        int64_t tracked;
        double dy;
        int32_t expected;
    } cases[] = {
        {1, 3e-6, 1},             // 3e-6 from 1, 5e-6 from 2
        {1, 5.5e-6, 2},           // 2 closer by more than 1e-6
        {4, 1e-2 + 2e-5, 5},      // dead end: 2e-5 away, neighbour 1.8e-5
        {4, 1e-2 + 1.6e-5, 7},    // both 1.6e-5: the dead end is left, whole graph searched
        {4, 1e-2 + 1.4e-5, 4},    // not yet left
    };
    for (const auto& c : cases) {
        trackFrom(c.tracked);
        // The case that expects node 7 shifts the latitude by 1e-6 to land exactly on it; without
        // the shift node 6 would be the nearest.
        EXPECT_EQ(engine->findNearestPoint(37.5 + (c.expected == 7 ? 1e-6 : 0), 127.0 + c.dy), c.expected) << c.dy;
    }
}

TEST_F(PositionEstimationTest, GuidanceMarksOutOfPathAndRepeatsThePositionOnABackStep) {
    // Starts guidance from the lobby to the hall, which the route results below rely on.
    ASSERT_EQ(engine->calculateNaviPath(std::string("Lobby1"), std::vector<std::string>{"Hall1"}, 0, false), "Success");
    ASSERT_TRUE(engine->isNaviMode());
    // 12 m north of the lobby: off the route, snapped from the estimate itself (the lift).
    engine->sendBroadcast(Pos(FixtureSite::kLat + 12 * kDegPerMetre, FixtureSite::kLng), Util::now());
    EXPECT_EQ(events(), (std::vector<std::string>{"map.location 103 out", "host.location 103 out"}));

    // The route is dropped and calculated anew so that the second half starts at the lobby,
    // without the out-of-path state.
    engine->clearShortestPath();
    ASSERT_EQ(engine->calculateNaviPath(std::string("Lobby1"), std::vector<std::string>{"Hall1"}, 0, false), "Success");
    engine->sendBroadcast(FixtureSite::b(), Util::now());
    EXPECT_EQ(events(), (std::vector<std::string>{"map.location 102", "host.location 102"}));
    // Back to the lobby, 2.6 m behind along the route: the hall is delivered again.
    engine->sendBroadcast(FixtureSite::a(), Util::now());
    EXPECT_EQ(events(), (std::vector<std::string>{"map.location 102", "host.location 102"}));
    // The tracked node stays at the hall too, so the step back is ignored in the engine's state
    // and not just in what is delivered.
    EXPECT_EQ(engine->lastIdx(), 102);
}

TEST_F(PositionEstimationTest, UploadsOnlyWhenSwitchedOnAndNotTooOften) {
    engine->sendLocation(FixtureSite::b(), Util::now());
    // Uploads are off at first, so this one is dropped.
    EXPECT_TRUE(recording.sync->locations.empty());
    engine->setUploadLocationToServer(true);
    advance(3.0);
    engine->sendLocation(Pos(37.5, 127.000026), Util::now());
    advance(1.0);
    engine->sendLocation(FixtureSite::b(), Util::now());
    // Of the two sent after switching on, the second came 1 s after the first and was held back.
    ASSERT_EQ(recording.sync->locations.size(), 1u);
    // The uploaded position is the snapped one: the estimate was 0.000026 east of A, the record
    // has node 102 and its place.
    EXPECT_EQ(recording.sync->locations[0].nodeIdx, 102);
    EXPECT_EQ(recording.sync->locations[0].floor, 1);
    expectNear(recording.sync->locations[0].pos, FixtureSite::b());

    engine->sendGeofenceInfo(FixtureSite::kUuid, 4, "ENTER", 9, 1);
    engine->setTrackingFenceContentOn(true);
    engine->sendGeofenceInfo(FixtureSite::kUuid, 4, "ENTER", 9, 1);
    // The same call was made before and after the switch, and a count of 1 shows that only the
    // second went through.
    EXPECT_EQ(recording.journal->count(std::string("sync.sendGeofenceInfo ") + FixtureSite::kUuid + " 4 ENTER 9 1"), 1u);
}

// ------------------------------------------------------------------ areas

TEST_F(PositionEstimationTest, AreaEventsFollowIdsAndNamesWhileInAndReachTheHostOnly) {
    auto g = std::make_shared<Graph>();
    g->setFloor(1);
    // An area is written as id:name. Nodes 1 and 2 share one, node 3 has the same name under
    // another id, and node 4 has none.
    const std::pair<int64_t, Text> nodes[] = {{1, "12:Lobby"}, {2, "12:Lobby"}, {3, "13:Lobby"}, {4, std::nullopt}};
    for (const auto& [id, area] : nodes)
        g->makeNode(id, Pos(37.5, 127.0 + id * 1e-4), "n", 1, 0, std::nullopt, std::nullopt, area);
    engine->setGraphs({{1, g}}, g->copy());
    auto walkTo = [&](int64_t id) { engine->sendBroadcast(g->getNode(id)->getPosition(), Util::now()); };
    auto areaEvents = [&] {
        std::vector<std::string> out;
        for (const auto& e : events())
            if (e.find(".area") != std::string::npos) out.push_back(e);
        return out;
    };

    walkTo(1);  // not IN: nothing tracked
    EXPECT_TRUE(areaEvents().empty());
    EXPECT_FALSE(engine->getCurrentAreaName());
    EXPECT_FALSE(engine->getCurrentAreaInfo().areaName);

    // Areas are tracked only while the state is IN, so the walk to node 1 is repeated.
    recording.inOut->state = PresenceConfig::IN();
    walkTo(1);
    walkTo(2);
    walkTo(3);
    walkTo(4);
    // Four steps give three events: going from node 1 to 2 stays in one area. A different id
    // counts as a change even when the name is the same, and leaving for a node without an area
    // reports nil.
    EXPECT_EQ(areaEvents(), (std::vector<std::string>{
                                "host.area nil -> [areaId : 12, areaName: Lobby]",
                                "host.area [areaId : 12, areaName: Lobby] -> [areaId : 13, areaName: Lobby]",
                                "host.area [areaId : 13, areaName: Lobby] -> nil",
                            }));
    walkTo(3);
    EXPECT_EQ(engine->getCurrentAreaName(), std::optional<std::string>("Lobby"));
    EXPECT_EQ(engine->getCurrentAreaInfo().areaId, std::optional<std::string>("13"));
    // Out of IN the area stays until cleared.
    recording.inOut->state = PresenceConfig::OUT();
    walkTo(4);
    EXPECT_EQ(engine->getCurrentAreaName(), std::optional<std::string>("Lobby"));
    // Outside IN nothing replaces the area, so it has to be cleared explicitly.
    engine->clearAreaInfo();
    EXPECT_FALSE(engine->getCurrentAreaName());
}

// ------------------------------------------------------------------ a walk

TEST_F(PositionEstimationTest, WalkThroughTheSiteAcrossBothFloors) {
    // Builds a beacon as the scanner would report it; the floor is encoded in the major as 60000
    // plus its number.
    auto beacon = [](int floor, int minor, int rssi) {
        platform::CLBeacon b;
        b.proximityUUID = FixtureSite::kUuid;
        b.major = static_cast<uint16_t>(60000 + floor);
        b.minor = static_cast<uint16_t>(minor);
        b.rssi = rssi;
        return b;
    };
    auto& filter = engine->scanFilter();
    // Near the lobby on floor 1.
    for (int i = 0; i < 3; ++i) {
        // Batches enter at the scan filter, so smoothing and the choice of the strongest beacon
        // take part here, unlike in the tests that call reading.
        filter.filterBatch({beacon(1, 1, -58), beacon(1, 2, -72), beacon(1, 3, -80)});
        advance(0.5);
    }
    auto walk = events();
    ASSERT_FALSE(walk.empty());
    // The map's line comes first and the host's last within a delivery, whatever the number of
    // deliveries in these 1.5 s.
    EXPECT_EQ(walk.front(), "map.location 101");
    EXPECT_EQ(walk.back(), "host.location 101");
    EXPECT_TRUE(engine->isDetectedBeaconAround());

    // Into the lift and up: floor 2 grows strong, floor 1 fades.
    for (int i = 0; i < 6 && engine->getCurrentFloor() == 1; ++i) {
        filter.filterBatch({beacon(2, 3, -45), beacon(1, 3, -85)});
        advance(0.6);
    }
    EXPECT_EQ(engine->getCurrentFloor(), 2);
    walk = events();
    auto floorAt = std::find(walk.begin(), walk.end(), "host.floor 2");
    ASSERT_NE(floorAt, walk.end());
    ASSERT_NE(floorAt + 1, walk.end());
    // The map hears of the floor directly after the host, with no position in between.
    EXPECT_EQ(*(floorAt + 1), "map.floor 2");

    // Out of the lift towards the hall on floor 2.
    for (int i = 0; i < 4; ++i) {
        filter.filterBatch({beacon(2, 2, -55), beacon(2, 1, -70), beacon(2, 3, -75)});
        advance(0.5);
    }
    walk = events();
    ASSERT_FALSE(walk.empty());
    // Node 202 is on floor 2, so positions are now snapped to the graph of the new floor.
    EXPECT_EQ(walk.back(), "host.location 202");
}

TEST_F(PositionEstimationTest, ReadingsOnTheFilteringQueueAndMainThreadChangesDoNotCollide) {
    // Batches filtered on the scanning service's queue while main switches floors, ages the
    // ranked table and asks about beacons: no crash, no hang, and events stay on main.
    auto beacon = [](int floor, int minor, int rssi) {
        platform::CLBeacon b;
        b.proximityUUID = FixtureSite::kUuid;
        b.major = static_cast<uint16_t>(60000 + floor);
        b.minor = static_cast<uint16_t>(minor);
        b.rssi = rssi;
        return b;
    };
    // The signals vary a little from batch to batch, and the floor 2 beacon is the strongest, so
    // floor changes decided by readings mix with those forced below.
    for (int i = 0; i < 200; ++i) {
        engine->bleService().onLeScanCallback(
            {beacon(1, 1, -55 - i % 7), beacon(1, 2, -60), beacon(2, 3, -50 - i % 5), beacon(1, 3, -70)});
        // Every 20 batches the floor is forced, to 2 at 0, 40, 80 and to 1 at 20, 60, 100 and so
        // on.
        if (i % 20 == 0) engine->setCurrentFloor(i % 40 == 0 ? 2 : 1);
        engine->removeOldSignals();
        (void)engine->isDetectedBeaconAround();
        if (i % 10 == 0) advance(0.3);
    }
    // The filtering queue is drained before the pump, so what its last batches handed to main is
    // run as well.
    engine->bleService().queue().waitUntilAllOperationsAreFinished();
    pump();
    // The last batches may have changed the floor, which starts the table afresh: how far the
    // filtering queue lagged main decides that. Readings after it fill the table again.
    for (int i = 0; i < 3; ++i) {
        engine->bleService().onLeScanCallback({beacon(1, 1, -55), beacon(1, 2, -60), beacon(2, 3, -50), beacon(1, 3, -70)});
        // Each batch is filtered and delivered before the next, so these readings no longer race
        // with the main thread.
        engine->bleService().queue().waitUntilAllOperationsAreFinished();
        pump();
    }
    EXPECT_TRUE(engine->isDetectedBeaconAround());
    // The exact number depends on how the threads interleaved; the limit of five rows must hold in
    // any case.
    EXPECT_LE(engine->presenceTable().size(), 5u);
}

}  // namespace
}  // namespace tavro
