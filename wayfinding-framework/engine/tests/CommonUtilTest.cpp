/*
 * Drives the bridge through its public calls, with engines loaded from small site files that each
 * test writes into the Documents folder. A test goes from site builder to file to init_LBSlib,
 * then reads back dictionaries, whose dumped text pins both the keys and their order. The bridge
 * is a process-wide singleton that remembers its engine and last route, so the fixture resets it
 * before and after each test. Call order matters inside a test as well: guides follow the route
 * planned last, and positions need several beacon rounds first.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Window.h"
#include "platform/testing/PlatformTest.h"
#include "wayfinding-framework/engine/WV_CommonUtil.h"
#include "wayfinding-framework/engine/tests/SiteFileBuilder.h"

namespace wayvell {
namespace {

using testing::SiteFileBuilder;
using platform::Json;

// One ranged beacon with fixed readings. With a transmit power of -59, an rssi of -59 stands for 1
// m and -65 for about 2 m. A kind that is not listed answers 0.
class Ranged : public RangedBeaconValues {
public:
    Ranged(int major, int minor, int rssi) : major_(major), minor_(minor), rssi_(rssi) {}
    int beaconValue(int kind) const override {
        switch (kind) {
            case Major: return major_;
            case Minor: return minor_;
            case Rssi: return rssi_;
            case Battery: return 80;
            case TxPower: return -59;
            case InRange: return 1;
            default: return 0;
        }
    }

private:
    int major_, minor_, rssi_;
};

class CommonUtilTest : public platform::testing::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // The singleton outlives a test, so without this reset an engine or route from an earlier
        // test would still be there.
        WV_CommonUtil::resetForTesting();
        documents = platform::ApplicationHome::documentsPath();
    }
    void TearDown() override {
        WV_CommonUtil::resetForTesting();
        PlatformTest::TearDown();
    }
    // Writes the site into Documents and makes it the bridge's engine. The folder matters, because
    // map images are looked up there too. A failed write ends only this helper, not the calling
    // test, which would then run on without the new engine.
    void load(const SiteFileBuilder& site) {
        std::string path = platform::fs::joinPath(documents, "map_3.lbs");
        ASSERT_TRUE(platform::fs::writeFile(path, site.bytes()));
        bridge().init_LBSlib(path);
    }
    // Looks the singleton up on each call, so that no test holds a reference across
    // resetForTesting.
    static WV_CommonUtil& bridge() { return WV_CommonUtil::sharedSingleton(); }
    std::string documents;
};

// A site whose first six nodes form one walk over two floors: 0 to 1 or 2, on to the elevator at
// 3, up to 4 and out to 5. The last two nodes have no edges, share one spot and differ only in the
// case of their names, which serves the place search. The fourth map names an image outside the
// folder.
SiteFileBuilder twoFloorSite() {
    SiteFileBuilder site;
    site.maps = {{0, "out", 0, 0, 0, "m0.png", 25},
                 {1000000, "1F", 1, 2, 0, "m1000000.png", 100},
                 {1000001, "2F", 2, 2, 3, "m1000001.png", 50},
                 {1000002, "3F", 3, 2, 0, "../escape.png", 50}};
    site.beacons = {{0, 0, 1000000, 100, 1, ""}, {100, 0, 1000000, 100, 2, ""}};
    site.nodes = {{0, 0, 1000000, "A", {1, 2}},    {30, 40, 1000000, "", {0, 3}}, {50, 0, 1000000, "", {0, 3}},
                  {60, 40, 1000000, "EV", {1, 2, 4}}, {60, 40, 1000001, "EV", {3, 5}}, {60, 80, 1000001, "B", {4}},
                  {70, 80, 1000001, "abc", {}}, {70, 80, 1000001, "ABC", {}}};
    return site;
}

// Without an engine each query still answers in its usual shape: empty arrays, index -1, guide
// type 3 or no position, so callers need no check of their own.
TEST_F(CommonUtilTest, NothingBeforeTheFirstEngine) {
    EXPECT_FALSE(bridge().hasEngine());
    EXPECT_FALSE(bridge().getInitState_LBSlib());
    EXPECT_EQ(bridge().getMapList_LBSlib(), Json::array());
    EXPECT_FALSE(bridge().getMyPosition_LBSlib(0, 0));
    EXPECT_EQ(bridge().getPathWithVirture_LBSlib(0, 1), Json::array());
    EXPECT_EQ(bridge().getNodeIndex_LBSlib(0, 0, 0), -1);
    EXPECT_EQ(bridge().getNode_LBSlib(0)["nidx"], -1);
    EXPECT_EQ(bridge().getGuideInfo_LBSlib(0, 0, 0)["type"], 3);
}

TEST_F(CommonUtilTest, MapListKeepsMapsWhoseImageIsThere) {
    load(twoFloorSite());
    platform::fs::writeFile(platform::fs::joinPath(documents, "m0.png"), platform::bytesOf("png"));
    platform::fs::writeFile(platform::fs::joinPath(documents, "m1000001.png"), platform::bytesOf("png"));
    platform::fs::writeFile(platform::fs::joinPath(documents, "m1000000.png"), {});  // empty: left out
    // The image named by "../escape.png" does exist one level above Documents, so its map is left
    // out because of the path and not because the file is missing.
    platform::fs::writeFile(platform::fs::joinPath(platform::ApplicationHome::path(), "escape.png"), platform::bytesOf("png"));
    Json list = bridge().getMapList_LBSlib();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].dump(), R"({"index":0,"buildingIdx":0,"type":0,"name":"out","floor":0,"totalFloor":0,"filenm":"m0.png"})");
    EXPECT_EQ(list[1].dump(),
              R"({"index":1000001,"buildingIdx":3,"type":1,"name":"2F","floor":2,"totalFloor":2,"filenm":"m1000001.png"})");
}

TEST_F(CommonUtilTest, RoutesGuidesAndPlaces) {
    load(twoFloorSite());
    // Level 1 means a step of 80, and the 13 points below depend on it.
    bridge().setSpeed_LBSlib(1);
    Json walk = bridge().getPathWithVirture_LBSlib(0, 5);
    // Five route nodes plus eight points between them: five on the first leg, two on the second,
    // none across the elevator and one on the last. Added points carry nidx -1 and no name.
    ASSERT_EQ(walk.size(), 13u);
    EXPECT_EQ(walk[0].dump(), R"({"name":"A","nidx":0,"px":0,"py":0,"mapid":1000000})");
    EXPECT_EQ(walk[1].dump(), R"({"name":"","nidx":-1,"px":5,"py":6,"mapid":1000000})");
    EXPECT_EQ(bridge().lbsPath(), (std::vector<int>{0, 1, 3, 4, 5}));
    EXPECT_EQ(bridge().lbsPath2().size(), 13u);
    // The guide takes no route argument and uses the stored one, so these calls must come before
    // getPath_LBSlib(5, 0) below plans another. The first leg is 50 units long, announced as 5 m,
    // and its heading of 143 degrees is the angle.
    EXPECT_EQ(bridge().getGuideInfo_LBSlib(1000000, 0, 0).dump(), R"({"type":1,"info":"5m 에서 좌회전","angle":143})");
    EXPECT_EQ(bridge().getGuideInfo_LBSlib(1000000, 60, 40).dump(),
              R"({"type":3,"info":"엘리베이터를 이용하여 2층으로 이동","angle":0})");
    EXPECT_EQ(bridge().getPath_LBSlib(5, 0).size(), 5u);
    EXPECT_EQ(bridge().getDistanceIndex_LBSlib(0, 5), 1400);
    // The nearest node is good enough here: (58,42) finds the elevator at (60,40).
    // getNodeFromMap_LBSlib below is stricter and finds nothing at (1,1), although node 0 is at
    // (0,0).
    EXPECT_EQ(bridge().getNodeIndex_LBSlib(58, 42, 1000000), 3);
    EXPECT_EQ(bridge().getNode_LBSlib(99).dump(), R"({"name":"","nidx":-1,"px":0,"py":0,"mapid":0})");
    EXPECT_EQ(bridge().getNodeFromMap_LBSlib(1, 1, 1000000)["nidx"], -1);

    auto names = [](const Json& places) {
        std::vector<std::string> out;
        for (const auto& p : places) out.push_back(p["name"].get<std::string>());
        return out;
    };
    // Of the two places that differ only in case, the one spelled as typed is returned alone.
    EXPECT_EQ(names(bridge().getPlace_LBSlib(std::string("abc"))), (std::vector<std::string>{"abc"}));
    // Empty text lists each named place, as no text does. The order is by bytes, so capitals come
    // before "abc", and both EV nodes stay because they are on different maps.
    EXPECT_EQ(names(bridge().getPlace_LBSlib(std::string(""))), (std::vector<std::string>{"A", "ABC", "B", "EV", "EV", "abc"}));
    EXPECT_EQ(bridge().getPlace_LBSlib(std::nullopt).size(), 6u);
    EXPECT_EQ(bridge().getPlace_LBSlib(std::string("A"))[0].dump(), R"({"name":"A","nidx":0,"px":0,"py":0,"mapid":1000000})");
}

TEST_F(CommonUtilTest, PositionsFromRangedBeacons) {
    load(twoFloorSite());
    auto ranged = std::vector<std::shared_ptr<const RangedBeaconValues>>{std::make_shared<Ranged>(100, 1, -59),
                                                                          std::make_shared<Ranged>(100, 2, -65)};
    // A beacon counts only once its window holds four samples, so the first three rounds leave the
    // engine uninitialised and the bridge returns none rather than a position with state 0.
    for (int i = 0; i < 3; ++i) {
        bridge().addBeacon_LBSlib(ranged);
        EXPECT_FALSE(bridge().getMyPosition_LBSlib(0, 0));
    }
    // The fourth round fills the windows. The first query after it only records the fix and
    // reports state 0 with the map already known; a further round is needed before state becomes
    // 1.
    bridge().addBeacon_LBSlib(ranged);
    EXPECT_TRUE(bridge().getInitState_LBSlib());
    EXPECT_EQ(bridge().getMyPosition_LBSlib(0, 0)->dump(), R"({"state":0,"px":0,"py":0,"mapid":1000000,"isStair":0})");
    bridge().addBeacon_LBSlib(ranged);
    auto pos = bridge().getMyPosition_LBSlib(0, 0);
    ASSERT_TRUE(pos);
    EXPECT_EQ((*pos)["state"], 1);
    EXPECT_EQ((*pos)["mapid"], 1000000);

    // A new site file starts positioning afresh but keeps the route.
    bridge().getPath_LBSlib(0, 1);
    // Loading again replaces the engine, and the beacon windows go with it, while the route
    // belongs to the bridge and survives.
    load(twoFloorSite());
    EXPECT_FALSE(bridge().getInitState_LBSlib());
    EXPECT_EQ(bridge().lbsPath(), (std::vector<int>{0, 1}));
}

TEST_F(CommonUtilTest, Utilities) {
    // The straight line is 5 long and comes back as 20, so this result is not in the units of the
    // coordinates.
    EXPECT_EQ(WV_CommonUtil::getDistance(0, 0, 3, 4), 20);
    EXPECT_EQ(bridge().getPointAngle_LBSlib(0, 0, 30, 40), 143);

    EXPECT_EQ(WV_CommonUtil::parsingJSON(platform::bytesOf(R"({"a":[1]})"))->dump(), R"({"a":[1]})");
    EXPECT_FALSE(WV_CommonUtil::parsingJSON(platform::bytesOf("{nope")));
    // Well-formed JSON, but nested 10000 deep: it is the depth limit that refuses it.
    EXPECT_FALSE(WV_CommonUtil::parsingJSON(platform::bytesOf(std::string(10000, '[') + std::string(10000, ']'))));

    auto image = platform::Image::blank({100, 50});
    auto resized = WV_CommonUtil::resizeImage(image, {20.3, 10});
    ASSERT_TRUE(resized);
    // The width passes through a float on its way, so the expected value must be rounded the same
    // way; a plain 20.3 would not compare equal.
    EXPECT_EQ(resized->size(), (platform::Size{double(20.3f), 10}));
    EXPECT_EQ(resized->scale(), 1);
    ASSERT_EQ(resized->drawings().size(), 1u);
    EXPECT_EQ(resized->drawings()[0].image, image);
    auto rotated = WV_CommonUtil::rotateImage(image, 90);
    ASSERT_TRUE(rotated);
    EXPECT_NEAR(rotated->size().width, 50, 1e-3);
    EXPECT_NEAR(rotated->size().height, 100, 1e-3);
    ASSERT_EQ(rotated->drawings().size(), 1u);
    // A quarter turn swaps the sides to 50 by 100, and the image is drawn around the middle of the
    // new canvas, at x = 25.
    EXPECT_NEAR(rotated->drawings()[0].rect.midX(), 25, 1e-3);
    EXPECT_NEAR(rotated->drawings()[0].rotation, 90 * 0.017453292f, 1e-9);

    // Fractions are cut before the engine is asked: this is the case of size 100 by 50 at 180
    // degrees, with the same result of (100,49).
    EXPECT_EQ(bridge().getRotationPosition_LBSlib({0, 0}, {100.9, 50.2}, 180.7f), (platform::Point{100, 49}));
}

TEST_F(CommonUtilTest, ReadFileStaysInDocuments) {
    platform::fs::writeFile(platform::fs::joinPath(documents, "note.txt"), platform::bytesOf("한글"));
    EXPECT_EQ(WV_CommonUtil::readFile("note.txt"), "한글");
    EXPECT_EQ(WV_CommonUtil::readFile("new.txt"), "");
    EXPECT_TRUE(platform::fs::fileExists(platform::fs::joinPath(documents, "new.txt")));
    for (const char* bad : {"../x", "a/b", "a\\b", "..", ""}) EXPECT_FALSE(WV_CommonUtil::readFile(bad)) << bad;
    // Refusing "../x" must also leave nothing behind, since readFile creates a missing file when
    // the name is accepted.
    EXPECT_FALSE(platform::fs::fileExists(platform::fs::joinPath(platform::ApplicationHome::path(), "x")));
}

TEST_F(CommonUtilTest, AlertsPerformTheirActionsOnTheMainQueue) {
    auto window = std::make_shared<platform::Window>();
    auto root = std::make_shared<platform::ViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    pump();

    std::vector<std::string> done;
    // The actions capture the local list by reference, so the queue has to be pumped before the
    // test ends. Presenting and performing both wait for the main queue, hence a pump after
    // showing and another after tapping.
    WV_CommonUtil::showAlertView(root, "t", "m", "예", std::string("아니오"), [&] { done.push_back("ok"); },
                                 [&] { done.push_back("cancel"); });
    pump();
    auto alert = platform::AlertController::presented();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->actionTitles(), (std::vector<std::string>{"예", "아니오"}));
    EXPECT_EQ(alert->actions()[0]->style(), platform::AlertAction::Style::Destructive);
    EXPECT_TRUE(alert->tapAction("아니오"));
    pump();
    EXPECT_EQ(done, (std::vector<std::string>{"cancel"}));

    // With withIdx set, the action receives the entry's position as text, so tapping "second"
    // yields "1". No cancel title is given, so the cancel action may be null.
    WV_CommonUtil::showActionSheet(root, "t", "m", {"first", "second"}, std::nullopt,
                                   [&](const std::string& entry) { done.push_back(entry); }, nullptr, true);
    pump();
    alert = platform::AlertController::presented();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->preferredStyle(), platform::AlertController::Style::ActionSheet);
    EXPECT_TRUE(alert->tapAction("second"));
    pump();
    EXPECT_EQ(done, (std::vector<std::string>{"cancel", "1"}));
}

}  // namespace
}  // namespace wayvell
