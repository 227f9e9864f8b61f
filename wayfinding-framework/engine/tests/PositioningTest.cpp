/*
 * Feeds the engine beacon rounds and checks how they become a position: signal strength to
 * distance, distances to a window per beacon, full windows to a current map, and finally a point
 * snapped onto the node graph. A round is startBeacon, an addBeacon for each beacon heard, then
 * endBeacon, and state builds up from one round to the next, so the number and order of rounds in
 * a test are part of what it checks. Outdoors the coordinates come from latitude and longitude
 * instead.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "platform/foundation/Settings.h"
#include "platform/testing/PlatformTest.h"
#include "wayfinding-framework/engine/LBSLib.h"
#include "wayfinding-framework/engine/tests/SiteFileBuilder.h"

namespace wayvell {
namespace {

using testing::SiteFileBuilder;

class PositioningTest : public platform::testing::PlatformTest {
protected:
    using Heard = std::vector<std::pair<int, int>>;  // (minor, rssi), major 100
    // Runs one complete scanning round. Beacons left out of the list count as not heard in it, and
    // an empty list is a round in silence.
    static void cycle(LBSLib& lib, const Heard& heard) {
        lib.startBeacon();
        for (auto [minor, rssi] : heard) lib.addBeacon(100, minor, 90, rssi, -59, 1);
        lib.endBeacon();
    }
};

// One map, beacons 1 at (0,0) and 2 at (100,0), nodes N0 (0,0) and N1 (100,0) joined.
SiteFileBuilder corridor(const std::string& n0 = "", const std::string& n1 = "") {
    SiteFileBuilder site;
    site.maps = {{1000000, "1F", 1, 1, 0, "", 100}};
    site.beacons = {{0, 0, 1000000, 100, 1, "b1"}, {100, 0, 1000000, 100, 2, "b2"}};
    site.nodes = {{0, 0, 1000000, n0, {1}}, {100, 0, 1000000, n1, {0}}};
    return site;
}

TEST_F(PositioningTest, DistancesAndTheWindow) {
    EXPECT_DOUBLE_EQ(LBSLib::mesureMeter(-59, -59), 1.0);
    // The distance is 10 to the power of (transmit power - rssi) / 20, so 20 below the reference
    // means ten times as far.
    EXPECT_NEAR(LBSLib::mesureMeter(-59, -79), 10.0, 1e-12);

    iBeacon b(CBeacon{});
    for (double m : {1.0, 2.0, 3.0}) b.setMeter(m);
    // Until four samples are in, both readings are 0, which means "not known yet" and not "very
    // near".
    EXPECT_EQ(b.getMeter(), 0);
    EXPECT_EQ(b.getlastMeter(), 0);
    b.setMeter(6);
    EXPECT_TRUE(b.isFull());
    EXPECT_DOUBLE_EQ(b.getMeter(), 3.0);
    b.setMeter(10);
    // The fifth sample pushes out the oldest, 1.0. getlastMeter averages only the two newest, (6 +
    // 10) / 2 = 8, and so reacts faster.
    EXPECT_DOUBLE_EQ(b.getMeter(), (2.0 + 3 + 6 + 10) / 4);
    EXPECT_DOUBLE_EQ(b.getlastMeter(), 8.0);
    EXPECT_EQ(iBeacon(1, 2, 7).name, "BEACON_00007");
}

TEST_F(PositioningTest, WeakSamplesAreDropped) {
    LBSLib lib = LBSLib::fromBytes(corridor().bytes());
    // -99 is the weakest value still taken here and -100 is dropped. Four rounds are needed for a
    // window to fill and the beacon to become active.
    for (int i = 0; i < 4; ++i) cycle(lib, {{1, -99}, {2, -100}});
    ASSERT_EQ(lib.activeBeacons().size(), 1u);
    EXPECT_EQ(lib.activeBeacons()[0].minor, 1);
    // A beacon that is not in the site file is ignored.
    for (int i = 0; i < 4; ++i) cycle(lib, {{9, -50}});
    // Beacon 1 went unheard during these rounds and has dropped out as well, so nothing is active
    // any more.
    EXPECT_TRUE(lib.activeBeacons().empty());
}

TEST_F(PositioningTest, FirstFixOnlyRecordsThenPositionsSnapOntoTheGraph) {
    LBSLib lib = LBSLib::fromBytes(corridor().bytes());
    for (int i = 1; i <= 3; ++i) {
        cycle(lib, {{1, -59}, {2, -65}});
        EXPECT_EQ(lib.getMyPos(0, 0, nullptr).state, 0) << i;
        EXPECT_FALSE(lib.InitState()) << i;
    }
    cycle(lib, {{1, -59}, {2, -65}});
    EXPECT_TRUE(lib.InitState());
    // This query has an effect: it takes in the first fix and still reports state 0. Leaving it
    // out would shift the result expected after the next round.
    MyPos p = lib.getMyPos(0, 0, nullptr);
    EXPECT_EQ(p.state, 0);
    EXPECT_EQ(p.mapid, 1000000);
    cycle(lib, {{1, -59}, {2, -65}});
    p = lib.getMyPos(0, 0, nullptr);
    EXPECT_EQ(p.state, 1);
    EXPECT_EQ(p.x, 50);
    EXPECT_EQ(p.y, 0);
    EXPECT_EQ(p.mapid, 1000000);
    EXPECT_FALSE(p.isStair);
}

TEST_F(PositioningTest, StairsFollowTheRoute) {
    LBSLib lib = LBSLib::fromBytes(corridor("계단입구", "계단위로").bytes());
    for (int i = 0; i < 5; ++i) cycle(lib, {{1, -59}, {2, -80}});  // nearest node N0
    // Uses up the first fix, which gives no position, so that the calls below return real ones.
    lib.getMyPos(0, 0, nullptr);
    std::vector<int> up{0, 1}, down{1, 0};
    // The stair flag depends on the route given: the nearest node has to be on it with another
    // node still to follow.
    EXPECT_TRUE(lib.getMyPos(0, 0, &up).isStair);
    EXPECT_FALSE(lib.getMyPos(0, 0, &down).isStair);  // N0 is the route's last entry
    EXPECT_FALSE(lib.getMyPos(0, 0, nullptr).isStair);
}

class MapSwitchTest : public PositioningTest {
protected:
    void SetUp() override {
        PositioningTest::SetUp();
        SiteFileBuilder site;
        site.maps = {{0, "out", 0, 0, 0, "", 10}, {1000000, "1F", 1, 2, 0, "", 100}, {1000001, "2F", 2, 2, 0, "", 100}};
        // 1 on 1F, 2 on 2F, 3 outdoors.
        site.beacons = {{0, 0, 1000000, 100, 1, ""}, {0, 0, 1000001, 100, 2, ""}, {0, 0, 0, 100, 3, ""}};
        site.nodes = {{0, 0, 1000000, "", {}}, {0, 0, 1000001, "", {}}, {0, 0, 0, "", {}}};
        lib = std::make_unique<LBSLib>(LBSLib::fromBytes(site.bytes()));
        // Four rounds fill the window of beacon 1, and with no map chosen before, its map becomes
        // current at once. The tests below start from there.
        for (int i = 0; i < 4; ++i) cycle(*lib, {{1, -60}});
        EXPECT_EQ(lib->currentMap(), 1000000);
    }
    std::unique_ptr<LBSLib> lib;
};

TEST_F(MapSwitchTest, AnotherFloorNeedsFourCandidateCyclesInARow) {
    for (int i = 0; i < 3; ++i) cycle(*lib, {{2, -50}});  // filling 2's window: no candidate
    // This round fills the window and is the first of the four that count. The fourth comes only
    // after the silent round, with the last cycle of the test.
    cycle(*lib, {{2, -50}});
    cycle(*lib, {{2, -50}});
    cycle(*lib, {});  // no candidate: the streak goes on
    cycle(*lib, {{2, -50}});
    EXPECT_EQ(lib->currentMap(), 1000000);
    // Active beacons of another map are dropped: no position.
    EXPECT_EQ(lib->getMyPos(0, 0, nullptr).state, 0);
    cycle(*lib, {{2, -50}});
    EXPECT_EQ(lib->currentMap(), 1000001);
}

TEST_F(MapSwitchTest, TheOutdoorMapNeedsTwo) {
    for (int i = 0; i < 3; ++i) cycle(*lib, {{3, -50}});
    // The window is full from here on, so this is the first candidate round and the next one
    // already switches.
    cycle(*lib, {{3, -50}});
    EXPECT_EQ(lib->currentMap(), 1000000);
    cycle(*lib, {{3, -50}});
    EXPECT_EQ(lib->currentMap(), 0);
}

TEST_F(MapSwitchTest, TwoActiveBeaconsNeverSwitch) {
    for (int i = 0; i < 3; ++i) cycle(*lib, {{2, -50}});
    // Beacon 2 is much the stronger, and ten rounds would be more than enough for a switch, but
    // two active beacons never name a candidate.
    for (int i = 0; i < 10; ++i) cycle(*lib, {{1, -70}, {2, -50}});
    EXPECT_EQ(lib->currentMap(), 1000000);
    // Three active beacons vote; the nearest one's map wins.
    for (int i = 0; i < 3; ++i) cycle(*lib, {{3, -40}});
    // Beacon 2 at -50 is the strongest of the three in these rounds. The streak of four applies to
    // a vote too, so the third round still leaves the map as it was.
    for (int i = 0; i < 3; ++i) cycle(*lib, {{1, -70}, {2, -50}, {3, -60}});
    EXPECT_EQ(lib->currentMap(), 1000000);
    cycle(*lib, {{1, -70}, {2, -50}, {3, -60}});
    EXPECT_EQ(lib->currentMap(), 1000001);
}

TEST_F(PositioningTest, NearestNodeAndSnapping) {
    SiteFileBuilder site;
    site.maps = {{1, "m", 1, 1, 0, "", 100}, {2, "n", 1, 1, 0, "", 100}};
    site.nodes = {{0, 0, 1, "", {1, 3, 4}}, {250, 0, 1, "", {0}}, {1, 1, 1, "x@!#y", {}}, {0, 300, 2, "", {}},
                  {0, 100, 1, "", {}}};
    LBSLib lib = LBSLib::fromBytes(site.bytes());
    EXPECT_EQ(lib.getNode(1, 1, 1).id, 0);  // the "@!#" node is never chosen
    EXPECT_EQ(lib.getNode(1, 1, 3).id, -1);
    const CNode& n = lib.nodes()[0];
    struct Case {
        int x, y;
        POSXY snapped;
    };
    // Along the edge of 250 units the points lie at quarters, cut to integers: 62.5 gives 62 and
    // 187.5 gives 187. Each neighbour's edge is tried, also the one to node 3 on map 2, where
    // (0,290) lands.
    for (const Case& c : {Case{60, 5, {62, 0}}, Case{130, 5, {125, 0}}, Case{190, 5, {187, 0}}, Case{240, 5, {250, 0}},
                          Case{3, 3, {0, 0}}, Case{2, 45, {0, 50}}, Case{0, 290, {0, 300}}}) {
        EXPECT_EQ(lib.getNodePoint(n, c.x, c.y), c.snapped) << c.x << "," << c.y;
    }
}

TEST_F(PositioningTest, OutdoorPositionsComeFromGps) {
    platform::EditionSettings::shared().set("wayfindingOriginLatitude", 37.5);
    platform::EditionSettings::shared().set("wayfindingOriginLongitude", 127.0);
    SiteFileBuilder site;
    site.maps = {{0, "out", 0, 0, 0, "", 10}};
    site.beacons = {{0, 0, 0, 100, 1, ""}};
    site.nodes = {{0, 0, 0, "", {1}}, {1000, 500, 0, "", {0}}};
    LBSLib lib = LBSLib::fromBytes(site.bytes());
    for (int i = 0; i < 5; ++i) {
        cycle(lib, {{1, -60}});
        lib.getMyPos(0, 0, nullptr);
    }
    // Latitude gives x at 9e-7 degrees per unit and longitude gives y at 1.1e-6, both counted from
    // the origin set above. The point lies on node 1, so snapping does not move it noticeably.
    MyPos p = lib.getMyPos(37.5 + 1000 * 9e-7, 127.0 + 500 * 1.1e-6, nullptr);
    EXPECT_EQ(p.state, 1);
    EXPECT_EQ(p.mapid, 0);
    EXPECT_NEAR(p.x, 1000, 1);
    EXPECT_NEAR(p.y, 500, 1);
}

}  // namespace
}  // namespace wayvell
