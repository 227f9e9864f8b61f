/*
 * Checks route planning, walking points, spoken guides, place search and the geometry beneath
 * them, straight on the engine without the bridge. Each test builds a small site in memory, turns
 * its bytes into an engine and compares results with values that can be worked out by hand. The
 * engine's planning calls hand routes back as lists of node positions, and the tests pass these on
 * to the walking and guide calls themselves. Image coordinates are used throughout, so y grows
 * downwards and a heading of 0 points up.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/foundation/Settings.h"
#include "platform/testing/PlatformTest.h"
#include "wayfinding-framework/engine/LBSLib.h"
#include "wayfinding-framework/engine/tests/SiteFileBuilder.h"

namespace wayvell {
namespace {

using testing::SiteFileBuilder;
using ::testing::ElementsAre;

// Two floors joined by an elevator: 0 -> 1 -> 3 (EV, 1F) -> 4 (EV, 2F) -> 5.
SiteFileBuilder twoFloors() {
    SiteFileBuilder site;
    site.maps = {{0, "out", 0, 0, 0, "", 25}, {1000000, "1F", 1, 2, 0, "", 100}, {1000001, "2F", 2, 2, 0, "", 50}};
    // The last braces list the nodes reachable from this one. Edges are directed, so a link that
    // can be walked both ways has to appear at both of its ends.
    site.nodes = {{0, 0, 1000000, "A", {1, 2}},    {30, 40, 1000000, "", {0, 3}}, {50, 0, 1000000, "", {0, 3}},
                  {60, 40, 1000000, "EV", {1, 2, 4}}, {60, 40, 1000001, "EV", {3, 5}}, {60, 80, 1000001, "B", {4}}};
    return site;
}

class PlanningTest : public platform::testing::PlatformTest {};

TEST_F(PlanningTest, WeightsRoutesAndCosts) {
    LBSLib lib = LBSLib::fromBytes(twoFloors().bytes());
    std::vector<std::vector<int>> weights;
    for (const auto& n : lib.nodes()) weights.push_back(n.weights);
    // Weights stand in the order of the neighbour lists. On one map they are ten times the length,
    // cut to an integer: (50,0) to (60,40) is 41.23 long and costs 412. The change of floor
    // between the two EV nodes has no length and costs a fixed 200.
    EXPECT_EQ(weights, (std::vector<std::vector<int>>{{500, 500}, {500, 300}, {500, 412}, {300, 412, 200}, {200, 400}, {400}}));
    // Through node 1 the cost is 500 + 300 + 200 + 400 = 1400; through node 2 it would be 1512.
    EXPECT_THAT(lib.getPath(0, 5), ElementsAre(0, 1, 3, 4, 5));
    EXPECT_EQ(lib.getDistanceIndex(0, 5), 1400);
    EXPECT_THAT(lib.getPath(5, 0), ElementsAre(5, 4, 3, 1, 0));
    for (int s = 0; s < 6; ++s) EXPECT_THAT(lib.getPath(s, s), ElementsAre(s));
    EXPECT_TRUE(lib.getPath(-1, 3).empty());
    // The site has positions 0 to 5, so 6 is the first one out of range. Such a position gives an
    // empty route, whereas start and end being equal gives a route of one node.
    EXPECT_TRUE(lib.getPath(0, 6).empty());
}

TEST_F(PlanningTest, AnUnreachableEndGivesAnEmptyRoute) {
    SiteFileBuilder site = twoFloors();
    // Appended last, so the island gets position 6 and the other positions stay as they were.
    site.nodes.push_back({500, 500, 1000000, "island", {}});
    LBSLib lib = LBSLib::fromBytes(site.bytes());
    EXPECT_TRUE(lib.getPath(0, 6).empty());
    EXPECT_EQ(lib.getDistanceIndex(0, 6), kNoDistance);
    // Edges are directed: 6 reaches nothing either way.
    EXPECT_TRUE(lib.getPath(6, 0).empty());
}

TEST_F(PlanningTest, EqualCostsSettleTheLowerPositionFirst) {
    // 0 reaches 3 through 1 or 2 at the same cost: 1 is settled first and becomes 3's predecessor.
    SiteFileBuilder site;
    site.maps = {{1, "m", 1, 1, 0, "", 10}};
    // Node 0 names 2 before 1 on purpose: a planner that went by the order of the neighbours would
    // return 0, 2, 3.
    site.nodes = {{0, 0, 1, "", {2, 1}}, {10, 0, 1, "", {3}}, {0, 10, 1, "", {3}}, {10, 10, 1, "", {}}};
    LBSLib lib = LBSLib::fromBytes(site.bytes());
    EXPECT_THAT(lib.getPath(0, 3), ElementsAre(0, 1, 3));
}

TEST_F(PlanningTest, DensifiedRouteAndWalkingSteps) {
    LBSLib lib = LBSLib::fromBytes(twoFloors().bytes());
    lib.setSpeed(1);
    auto walk = lib.getPathWithVirture(lib.getPath(0, 5));
    ASSERT_EQ(walk.size(), 13u);
    std::vector<std::tuple<int, int, int, int>> points;
    for (const auto& p : walk) points.emplace_back(p.id, p.x, p.y, p.mapCode);
    // At step 80 the first leg, 50 long, is split into six equal parts and the second, 30 long,
    // into three. Coordinates are cut, not rounded: a sixth of 40 is 6.67 and gives 6. The last
    // leg is on the other map, whose final site value is 50 instead of 100, and its 40 units make
    // only two parts. Between nodes 3 and 4 the map changes and no point is added.
    EXPECT_EQ(points, (std::vector<std::tuple<int, int, int, int>>{
                          {0, 0, 0, 1000000},
                          {-1, 5, 6, 1000000},
                          {-1, 10, 13, 1000000},
                          {-1, 15, 20, 1000000},
                          {-1, 20, 26, 1000000},
                          {-1, 25, 33, 1000000},
                          {1, 30, 40, 1000000},
                          {-1, 40, 40, 1000000},
                          {-1, 50, 40, 1000000},
                          {3, 60, 40, 1000000},
                          {4, 60, 40, 1000001},
                          {-1, 60, 60, 1000001},
                          {5, 60, 80, 1000001},
                      }));
    EXPECT_EQ(walk[1].name, "");
    EXPECT_TRUE(walk[1].neighbours.empty());

    // The step is 80 times the level for levels 1 to 4; a level outside that range falls back to
    // 80.
    for (auto [level, step] : std::vector<std::pair<int, float>>{{1, 80}, {2, 160}, {3, 240}, {4, 320}, {7, 80}, {0, 80}}) {
        lib.setSpeed(level);
        EXPECT_EQ(lib.step(), step) << level;
    }
    lib.setSpeed(1);
    EXPECT_EQ(lib.getPathWithVirture({3}).size(), 1u);
    EXPECT_TRUE(lib.getPathWithVirture({}).empty());
}

TEST_F(PlanningTest, AHundredUnitSegmentGetsElevenPoints) {
    SiteFileBuilder site;
    site.maps = {{1, "m", 1, 1, 0, "", 100}};
    site.nodes = {{0, 0, 1, "", {1}}, {100, 0, 1, "", {2}}, {110, 0, 1, "", {}}};
    LBSLib lib = LBSLib::fromBytes(site.bytes());
    lib.setSpeed(1);
    // Parts are about 8 units long here, so 100 units make twelve parts, with eleven points
    // between the two ends. The leg of 10 units below makes a single part and gets none.
    EXPECT_EQ(lib.getPathWithVirture({0, 1}).size(), 13u);
    EXPECT_EQ(lib.getPathWithVirture({1, 2}).size(), 2u);
}

TEST_F(PlanningTest, Guides) {
    LBSLib lib = LBSLib::fromBytes(twoFloors().bytes());
    auto route = lib.getPath(0, 5);
    GuideInfo g = lib.getGuideInfo(route, 1000000, 0, 0);
    EXPECT_EQ(g.type, 1);
    // The text announces a left turn after 5 m. The leg is 50 units long, so ten units make a
    // metre on this map.
    EXPECT_EQ(g.text, "5m 에서 좌회전");
    EXPECT_EQ(g.angle, 143);
    g = lib.getGuideInfo(route, 1000000, 60, 40);
    EXPECT_EQ(g.type, 3);
    EXPECT_EQ(g.text, "엘리베이터를 이용하여 2층으로 이동");
    EXPECT_EQ(g.angle, 0);
    // A turn needs a node before it and one after it. An empty route and a route of two nodes have
    // none, and both give the plain "move ahead" text.
    for (const auto& r : {std::vector<int>{}, std::vector<int>{4, 5}}) {
        g = lib.getGuideInfo(r, 1000001, 60, 40);
        EXPECT_EQ(g.type, 3);
        EXPECT_EQ(g.text, "전방으로 이동");
        EXPECT_EQ(g.angle, 0);
    }
    // No route node on the device's map: an empty text.
    g = lib.getGuideInfo({0, 1, 3}, 7, 0, 0);
    EXPECT_EQ(g.type, 3);
    EXPECT_EQ(g.text, "");
    EXPECT_EQ(g.angle, 0);
}

TEST_F(PlanningTest, TurnsStraightsAndPassages) {
    // Walking up the image from P (0,100) to C (0,0), then on to N.
    SiteFileBuilder site;
    site.maps = {{2003001, "B1", 1, 3, 3, "", 100}, {2003002, "B2", 2, 3, 3, "", 100}, {2004001, "X1", 1, 1, 4, "", 100}};
    // P, M, C and S lie on one vertical line, R and L branch off at C, and "other" and "down"
    // share C's coordinates on other maps. No edges are needed, because the routes below are
    // written out by hand.
    site.nodes = {{0, 100, 2003001, "P", {1}}, {0, 0, 2003001, "C", {}}, {50, 0, 2003001, "R", {}},
                  {-50, 0, 2003001, "L", {}},  {0, -100, 2003001, "S", {}}, {0, 0, 2004001, "other", {}},
                  {0, 0, 2003002, "down", {}}, {0, 60, 2003001, "M", {}}};
    LBSLib lib = LBSLib::fromBytes(site.bytes());
    GuideInfo g = lib.getGuideInfo({0, 1, 2}, 2003001, 0, 100);
    EXPECT_EQ(g.type, 2);
    EXPECT_EQ(g.text, "10m 에서 우회전");
    EXPECT_EQ(g.angle, 0);
    g = lib.getGuideInfo({0, 1, 3}, 2003001, 0, 100);
    EXPECT_EQ(g.type, 1);
    EXPECT_EQ(g.text, "10m 에서 좌회전");
    // Straight on to the end: the distance from P to the last node.
    g = lib.getGuideInfo({0, 1, 4}, 2003001, 0, 100);
    EXPECT_EQ(g.type, 3);
    EXPECT_EQ(g.text, "20m까지 직진");
    EXPECT_EQ(g.angle, 0);
    // Leaving the building through a passage.
    g = lib.getGuideInfo({0, 7, 1, 5, 4}, 2003001, 0, 100);
    EXPECT_EQ(g.type, 3);
    EXPECT_EQ(g.text, "통로를 이용하여 이동");
    // Another floor of the same building.
    g = lib.getGuideInfo({0, 7, 1, 6, 4}, 2003001, 0, 100);
    // The floor announced is 3 although the map's floor field holds 2. It agrees with the last
    // digits of the map code plus one: 2003002 gives 3, as 1000001 gives 2 in the other guide
    // test.
    EXPECT_EQ(g.text, "엘리베이터를 이용하여 3층으로 이동");
}

TEST_F(PlanningTest, AnglesAndHeadings) {
    struct Case {
        int x1, y1, x2, y2, heading;
    };
    // Headings run clockwise from straight up, in whole degrees from 0. For (30,40), right and
    // down, the exact value is 143.13, which gives 143.
    for (const Case& c : {Case{0, 0, 0, -10, 0}, Case{0, 0, 10, 0, 90}, Case{0, 0, 0, 10, 180}, Case{0, 0, -10, 0, 270},
                          Case{0, 0, 10, -10, 45}, Case{0, 0, 30, 40, 143}, Case{0, 0, -10, -10, 315}}) {
        EXPECT_EQ(LBSLib::getPointAngle(c.x1, c.y1, c.x2, c.y2), c.heading) << c.x2 << "," << c.y2;
    }
    // The angle is taken at the middle point between the way in and the way out, so 180 means
    // straight on, smaller values a right turn and larger ones a left turn.
    EXPECT_NEAR(LBSLib::getAngle(0, 100, 0, 0, 50, 0), 90, 1e-6);   // right turn
    EXPECT_NEAR(LBSLib::getAngle(0, 100, 0, 0, -50, 0), 270, 1e-6);  // left turn
    EXPECT_NEAR(LBSLib::getAngle(0, 100, 0, 0, 0, -50), 180, 1e-6);
    EXPECT_EQ(LBSLib::getAngle(0, 0, 0, 0, 5, 5), 0);  // coinciding points: no turn
}

TEST_F(PlanningTest, PlaceSearch) {
    platform::EditionSettings::shared().set("wayfindingBuildingNames", platform::Json::array({"Main", "Annex", "B"}));
    SiteFileBuilder site;
    site.maps = {{1000, "Main 1F", 1, 1, 0, "", 100}, {2000, "B 1F", 1, 1, 1, "", 100}, {1001000, "Annex", 1, 1, 0, "", 100}};
    // Two nodes called "alpha" on map 1000 count as one place, while the one on map 2000 stays.
    // Nodes without a name or with a leading "@" are not places, which leaves five results.
    site.nodes = {{0, 0, 1000, "zeta", {}},      {0, 0, 1000, "alpha", {}},    {0, 0, 1000, "alpha", {}},
                  {0, 0, 2000, "alpha", {}},     {0, 0, 1000, "@hidden", {}}, {0, 0, 1000, "", {}},
                  {0, 0, 1001000, "ABC", {}},    {0, 0, 5000, "nowhere", {}}};
    LBSLib lib = LBSLib::fromBytes(site.bytes());
    std::vector<std::pair<std::string, int>> found;
    for (const auto& n : lib.getPlace(std::nullopt)) found.emplace_back(n.name, n.mapCode);
    // Building index (code / 1000) % 1000: 5000 is building 5, unnamed, first; 1000 and 1001000
    // are building 1 ("Annex"), 2000 building 2 ("B").
    EXPECT_EQ(found, (std::vector<std::pair<std::string, int>>{
                         {"nowhere", 5000}, {"ABC", 1001000}, {"alpha", 1000}, {"zeta", 1000}, {"alpha", 2000}}));
    found.clear();
    for (const auto& n : lib.getPlace(std::string("abc"))) found.emplace_back(n.name, n.mapCode);
    EXPECT_EQ(found, (std::vector<std::pair<std::string, int>>{{"ABC", 1001000}}));
    EXPECT_EQ(lib.getPlace(std::string("  ")).size(), 5u);
    // Tokens match the map's name too, byte for byte after upper-casing the query.
    EXPECT_TRUE(lib.getPlace(std::string("main alpha")).empty());
    // Every token has to match: "B" is found in the map name "B 1F", but the upper-cased "ALPHA"
    // is not found in "alpha".
    EXPECT_EQ(lib.getPlace(std::string("B alpha")).size(), 0u);
    // A query longer than the old fixed copy still works.
    EXPECT_TRUE(lib.getPlace(std::string(5000, 'Q')).empty());
}

TEST_F(PlanningTest, Rotation) {
    // Turning (10,0) by a quarter ends just short of 10, and the cut to an integer makes it 9. The
    // 49 in the half turn below arises the same way.
    EXPECT_EQ(LBSLib::transformation(0, 0, 10, 0, 90), (POSXY{0, 9}));
    EXPECT_EQ(LBSLib::getRotationSize(100, 50, 90), (POSXY{50, 100}));
    EXPECT_EQ(LBSLib::getRotationPosition(0, 0, 100, 50, 0), (POSXY{0, 0}));
    EXPECT_EQ(LBSLib::getRotationPosition(0, 0, 100, 50, 180), (POSXY{100, 49}));
}

}  // namespace
}  // namespace wayvell
