/*
 * Runs the map screen, its guidance and the WVMap and WVMyPos values against a small generated
 * site. In MapTest, loadSite() writes the site file and floor images and then loads the
 * WV_CommonUtil singleton, and facadeOn() shows a host and makes a facade that reports to it.
 * Guidance and position updates move on a one-second tick, so tests call advance() and then read
 * what the host recorded, the layers over the floor image and the alert. An alert has to be taken
 * before the next one is expected.
 */
#include <gtest/gtest.h>

#include "platform/foundation/Settings.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Device.h"
#include "platform/ui/ShapeLayer.h"
#include "platform/ui/Window.h"
#include "wayfinding-framework/FrameworkResources.h"
#include "wayfinding-framework/WVMap.h"
#include "wayfinding-framework/WV_MapViewController.h"
#include "wayfinding-framework/engine/tests/SiteFileBuilder.h"
#include "wayfinding-framework/tests/WayvellTestSupport.h"

namespace wayvell::testing {
namespace {

using platform::Json;

// The presenting screen of a client, and its map events.
class Host : public platform::ViewController, public WayvellMapDelegate {
public:
    Host() : platform::ViewController("Host") {}
    void mapDidChange(int mapId) override { changes.push_back(mapId); }
    void locationDidUpdate(const Json& info) override { updates.push_back(info); }
    // Keeps just the command, so the end of a guidance can be compared as an ordered list such as
    // ARRIVE, STOP.
    void naviModeDidFinish(const Json& info) override { finishes.push_back(info["cmd"]); }
    std::vector<int> changes;
    std::vector<Json> updates;
    std::vector<std::string> finishes;
};

// A host that does not take the end of a guidance.
class QuietHost : public platform::ViewController, public WayvellMapDelegate {
public:
    QuietHost() : platform::ViewController("QuietHost") {}
    void locationDidUpdate(const Json&) override { ++updates; }
    int updates = 0;
};

// A corridor on the ground floor (beacons at 0 and 100, nodes A at 0, B at 100, then C and D
// four pixels apart) and a second floor.
SiteFileBuilder site(int extraMaps = 0) {
    SiteFileBuilder s;
    s.maps = {{1000000, "1F", 1, 2, 0, "m1000000.png", 100}, {1000001, "2F", 2, 2, 0, "m1000001.png", 100}};
    // Ids and floors continue after the second floor: i = 0 gives map 1000002, named 3F, with the
    // file m1000002.png.
    for (int i = 0; i < extraMaps; ++i)
        s.maps.push_back({1000002 + i, std::to_string(i + 3) + "F", i + 3, 2, 0, "m" + std::to_string(1000002 + i) + ".png", 100});
    s.beacons = {{0, 0, 1000000, 100, 1, "b1"}, {100, 0, 1000000, 100, 2, "b2"}};
    // Neighbours are indices into this list, from 0 for A to 4 for E, and each edge is entered at
    // both of its ends. The edge between D and E joins the two floors. With the second map's scale
    // of 10.0, B to C weighs 40 and A to B 1000.
    s.nodes = {{0, 0, 1000000, "A", {1}},         {100, 0, 1000000, "B", {0, 2}},  {104, 0, 1000000, "C", {1, 3}},
               {108, 0, 1000000, "D", {2, 4}},    {20, 20, 1000001, "E", {3}}};
    return s;
}

class MapTest : public WayvellTest {
protected:
    void SetUp() override {
        WayvellTest::SetUp();
        platform::Screen::resetForTesting();
        platform::AlertController::presented();
    }
    void loadSite(int extraMaps = 0) {
        auto s = site(extraMaps);
        auto bytes = s.bytes();
        writeDoc("map_7.lbs", std::string(bytes.begin(), bytes.end()));
        for (const auto& m : s.maps) {
            writeDoc(m.fileName, pngOf(400, 200));
            // The 400 by 200 size takes effect here, in the registered copy; the file written
            // above holds my.png whatever size is asked for.
            platform::Image::registerNamed(m.fileName, platform::Image::blank({400, 200}));
        }
        // Comes last, because the site file has to be on disk before the engine reads it.
        WV_CommonUtil::sharedSingleton().init_LBSlib(docs("map_7.lbs"));
    }
    // Any PNG will do: the facade measures floor images by their named copies.
    static std::string pngOf(int, int) {
        auto bytes = platform::fs::readFile(*FrameworkResources::path("my.png"));
        return std::string(bytes->begin(), bytes->end());
    }
    std::shared_ptr<Wayvell> facadeOn(std::shared_ptr<platform::ViewController> hostController,
                                      std::shared_ptr<WayvellMapDelegate> mapDelegate) {
        // Kept in the fixture so that the window, and the host in it, outlive this function; the
        // host must be in place before a screen is presented on it.
        window = platform::Window::makeKeyWindow(hostController);
        pump();
        auto facade = makeFacade();
        facade->setMapDelegate(mapDelegate);
        return facade;
    }
    // Ranging rounds that give the engine a fix at x 50 of the ground floor.
    void hear(Wayvell& facade) {
        // Major 100 with minors 1 and 2 matches b1 and b2 of site(), which stand at x 0 and x 100.
        platform::LocationDevice::shared().deliverBeacons(
            {{Wayvell::kNoneUuid, 100, 1, -59, platform::CLProximity::Near, 1},
             {Wayvell::kNoneUuid, 100, 2, -65, platform::CLProximity::Near, 2}});
        pump();
        (void)facade;
    }
    std::shared_ptr<platform::AlertController> alert() { return platform::AlertController::presented(); }
    // The alert shown now (title, message, buttons); it is closed with its only button.
    std::vector<std::string> takeAlert() {
        pump();
        auto a = alert();
        // An empty list makes the caller's comparison fail, where going on would dereference null.
        if (!a) return {};
        std::vector<std::string> out{a->alertTitle().value_or(""), a->message().value_or("")};
        for (const auto& action : a->actions()) out.push_back(action->title());
        // Alerts taken this way must have a 확인 button. The speed sheet offers a choice, so its
        // test works with alert() directly.
        EXPECT_TRUE(a->tapAction("확인"));
        pump();
        return out;
    }

    std::shared_ptr<platform::Window> window;
};

TEST(WVMapTest, FloorAndTitleFromTheFloorCode) {
    // Titles use a hospital name from shared settings. Resetting them here and after the override
    // below keeps another test's name out of this one and this one's out of others.
    platform::EditionSettings::resetForTesting();
    // The floor is the last digit of the id plus one: 1000002 gives 3, 1000009 gives 10, and
    // 1000010 starts again at 1. Map 1000101 gives 2 in the same way, but its title marks the
    // floor as a basement, which nowFloor alone does not tell.
    struct Case {
        int id;
        int floor;
        const char* title;
    } cases[] = {{1000002, 3, "루보병원 3층"},   {1000101, 2, "루보병원 지하2층"}, {1000009, 10, "루보병원 10층"},
                 {1000010, 1, "루보병원 1층"},   {1000000, 1, "루보병원 1층"}};
    for (const auto& c : cases) {
        auto map = WVMap::initWithMapId(c.id);
        EXPECT_EQ(map->nowFloor, c.floor) << c.id;
        EXPECT_EQ(map->title, c.title) << c.id;
        EXPECT_EQ(map->type, 1);
        EXPECT_EQ(map->totalFloor, 13);
        EXPECT_EQ(map->filenm, "m" + std::to_string(c.id) + ".png");
    }
    auto outdoor = WVMap::initWithMapId(0);
    // The id is padded to seven digits in the file name, so map 0 becomes m0000000.png.
    EXPECT_EQ(outdoor->filenm, "m0000000.png");
    EXPECT_EQ(outdoor->type, 0);
    EXPECT_EQ(outdoor->totalFloor, 0);
    EXPECT_EQ(outdoor->title, "");
    platform::EditionSettings::shared().set("wayfindingHospitalName", "다른병원");
    EXPECT_EQ(WVMap::initWithMapId(1000002)->title, "다른병원 3층");
    platform::EditionSettings::resetForTesting();

    WVMyPos pos;
    // With status 0 the map id passed, 5, is not taken over and stays 0; with status 1 the
    // position is stored, here with y 7.
    pos.setData(0, 5, 6, 7, 1);
    EXPECT_EQ(pos.mapid, 0);
    pos.setData(1, 5, 6, 7, 1);
    EXPECT_EQ(pos.posy, 7);
}

TEST_F(MapTest, PositioningTickFeedsTheEngineAndMovesTheMarker) {
    loadSite();
    auto host = std::make_shared<Host>();
    auto facade = facadeOn(host, host);
    facade->startScan();
    advance(0.1);
    facade->startWayvellUI();
    pump();
    ASSERT_TRUE(facade->mapViewController()->isViewLoaded());
    EXPECT_EQ(facade->mapView()->minimumZoomScale, 0.5);
    EXPECT_EQ(facade->mapView()->maximumZoomScale, 2.0);
    EXPECT_FALSE(facade->getMapInfo(4242));
    ASSERT_TRUE(facade->getMapInfo(1000001));
    EXPECT_EQ((*facade->getMapInfo(1000001))["name"], "2F");

    // Before the engine's first active cycle the update is empty and no marker is drawn.
    advance(1.0);
    ASSERT_EQ(host->updates.size(), 1u);
    EXPECT_EQ(host->updates[0], Json::parse(R"({"position":{}})"));
    EXPECT_TRUE(facade->ivMap()->layer().sublayers.empty());

    for (int i = 0; i < 8; ++i) {
        hear(*facade);
        advance(1.0);
    }
    auto last = host->updates.back()["position"];
    ASSERT_EQ(last["state"], 1);
    EXPECT_EQ(facade->myPos()->status, 1);
    EXPECT_EQ(facade->myPos()->mapid, 1000000);
    // Marker coordinates are engine pixels times 0.5, cut to an integer: a px of 51 would give 25.
    EXPECT_EQ(facade->myPos()->posx, int(last["px"].get<int>() * 0.5));
    EXPECT_EQ(facade->myPos()->posy, int(last["py"].get<int>() * 0.5));
    // The marker: a red dot and "my.png", also after other marker images were set.
    facade->setCustomImage(std::vector<std::shared_ptr<platform::Image>>{platform::Image::blank({9, 9})});
    hear(*facade);
    advance(1.0);
    const auto& layers = facade->ivMap()->layer().sublayers;
    // Two layers after many ticks mean that each drawing replaces the previous marker instead of
    // adding to it.
    ASSERT_EQ(layers.size(), 2u);
    auto dot = std::dynamic_pointer_cast<platform::ShapeLayer>(layers[0]);
    auto marker = std::dynamic_pointer_cast<platform::ImageLayer>(layers[1]);
    ASSERT_TRUE(dot && marker);
    EXPECT_EQ(dot->fillColor, platform::Color::rgba(1, 0, 0));
    ASSERT_TRUE(marker->contents);
    EXPECT_EQ(marker->contents->size(), (platform::Size{40, 40}));  // the framework's my.png
    EXPECT_EQ(marker->frame.size, (platform::Size{40, 40}));
    // The marker stands with its bottom edge on the position: being 40 high, it starts 40 above
    // posy.
    EXPECT_EQ(marker->frame.maxY(), facade->myPos()->posy);

    // A marker on another map than the shown one is not drawn.
    facade->changeMap(1000001);
    // A single entry also shows that none of the position updates before this call was reported as
    // a map change.
    EXPECT_EQ(host->changes, std::vector<int>{1000001});
    EXPECT_EQ(facade->mapViewController()->lbName->text(), "2F");
    facade->myPos()->setData(1, 1000000, 10, 10, 0);
    facade->drawMapWithLocation();
    EXPECT_TRUE(facade->ivMap()->layer().sublayers.empty());

    // After releaseMap the tick goes on.
    const size_t before = host->updates.size();
    facade->releaseMap();
    EXPECT_FALSE(facade->mapView());
    advance(3.0);
    // Three seconds bring three more updates although mapView() is gone, so the tick must be able
    // to run without the view.
    EXPECT_EQ(host->updates.size(), before + 3);
}

TEST_F(MapTest, GuidanceStepsAlongTheRouteAndArrives) {
    loadSite();
    auto host = std::make_shared<Host>();
    auto facade = facadeOn(host, host);
    facade->startWayvellUI();
    pump();
    auto screen = facade->mapViewController();
    ASSERT_TRUE(screen && screen->isViewLoaded());
    // Removes updates from before the guidance, so that back() in the loop below cannot find one
    // of those.
    host->updates.clear();

    facade->startNavi(1, 3);  // B, C, D: three route points
    ASSERT_EQ(facade->getCurrentPath().size(), 3u);
    // A route from A to D would have four points, so a size that stays at 3 shows that the running
    // guidance was kept.
    facade->startNavi(0, 3);  // ignored while guiding
    EXPECT_EQ(facade->getCurrentPath().size(), 3u);
    // B, C and D are only four pixels apart, and the guidance spends one tick on each of the three
    // points. Each of these updates carries a guide; the arrival follows on the tick after them.
    for (int tick = 1; tick <= 3; ++tick) {
        advance(1.0);
        EXPECT_TRUE(facade->isNaviMode()) << tick;
        ASSERT_TRUE(host->updates.back().contains("guide")) << tick;
    }
    EXPECT_EQ(facade->angle(), 0);  // no rotation asked
    EXPECT_FALSE(screen->guideView->isHidden());
    EXPECT_TRUE(host->finishes.empty());
    // The route is drawn: lines of width 5 with round caps and bevelled joins, then the marker.
    advance(0.5);
    bool sawLine = false;
    // The marker's dot is a ShapeLayer too, so the width of 5 is what picks out the route. sawLine
    // keeps the loop from passing when no line was drawn at all.
    for (const auto& layer : facade->ivMap()->layer().sublayers)
        if (auto shape = std::dynamic_pointer_cast<platform::ShapeLayer>(layer); shape && shape->lineWidth == 5) {
            sawLine = true;
            EXPECT_EQ(shape->lineCap, platform::LineCap::Round);
            EXPECT_EQ(shape->lineJoin, platform::LineJoin::Bevel);
        }
    EXPECT_TRUE(sawLine);
    advance(0.5);  // the fourth tick, four seconds after the start
    // The screen hears of the arrival and ends the guidance on its side too.
    EXPECT_EQ(host->finishes, (std::vector<std::string>{"ARRIVE", "STOP"}));
    EXPECT_FALSE(facade->isNaviMode());
    EXPECT_EQ(takeAlert(), (std::vector<std::string>{"[도착 알림]", "목적지에 도착하였습니다.", "확인"}));
    EXPECT_EQ(screen->btnSearch->title(), "모의주행");

    // An empty route arrives on the first tick.
    host->finishes.clear();
    // The site has nodes 0 to 4, so index 99 leads nowhere and the route is empty, yet the
    // guidance still starts and has to end by itself.
    facade->startNavi(0, 99);
    EXPECT_TRUE(facade->getCurrentPath().empty());
    advance(1.0);
    EXPECT_EQ(host->finishes.front(), "ARRIVE");
    // Taking the alert also closes it before the next guidance begins; at() throws if none was
    // shown.
    EXPECT_EQ(takeAlert().at(0), "[도착 알림]");

    // Closing the screen stops the guidance and the tick, and tells the delegate.
    facade->startNavi(1, 3);
    advance(1.0);
    facade->dismissWayvellUI();
    EXPECT_EQ(host->finishes.back(), "STOP");
    EXPECT_FALSE(facade->hasMapTimer());
    EXPECT_EQ(delegate->names().back(), "wayvellDidUnload");
}

TEST_F(MapTest, RotationFollowsTheRouteOnlyWhenAsked) {
    loadSite();
    for (bool rotation : {true, false}) {
        SCOPED_TRACE(rotation);
        auto host = std::make_shared<Host>();
        auto facade = facadeOn(host, host);
        facade->startWayvellUI();
        pump();
        facade->setRotation(rotation);
        // D lies at (108, 0) on the ground floor and E at (20, 20) on the second. Two ticks are
        // enough to reach the other map and, when rotation is on, to turn the view.
        facade->startNavi(3, 4);  // D, then E on the second floor: the map changes on the way
        advance(2.0);
        EXPECT_EQ(host->changes.back(), 1000001);
        EXPECT_EQ(facade->angle() != 0, rotation);
        facade->stopNavi();
        EXPECT_EQ(host->finishes.back(), "STOP");
        // Stopping puts the angle back to 0 in both passes, so a turned map does not stay turned
        // after the guidance.
        EXPECT_EQ(facade->angle(), 0);
        // Closes this pass's screen, which also stops its tick, before the next pass opens one on
        // the same engine singleton.
        facade->dismissWayvellUI();
        pump();
    }
}

TEST_F(MapTest, WithoutTheEndHandlerThereIsNoArrivalAlert) {
    loadSite();
    auto host = std::make_shared<QuietHost>();
    auto facade = facadeOn(host, host);
    facade->startWayvellUI();
    pump();
    facade->startNavi(1, 3);
    // The same route and the same four seconds after which Host receives ARRIVE and the alert
    // appears. The guidance ends here too, but QuietHost does not override naviModeDidFinish, and
    // the alert depends on that.
    advance(4.0);
    EXPECT_FALSE(facade->isNaviMode());
    pump();
    EXPECT_FALSE(alert());
}

TEST_F(MapTest, ScreenOperationsNeedAMapDelegateAndALoadedScreen) {
    loadSite();
    auto facade = makeFacade();
    facade->dismissWayvellUI();  // nothing loaded yet
    EXPECT_TRUE(delegate->named("wayvellDidUnload").empty());
    facade->startWayvellUI();  // no map delegate: nothing presented
    pump();
    // The controller exists even though nothing was presented. What dismissWayvellUI() goes by is
    // the loaded view, so it sends no unload event here.
    ASSERT_TRUE(facade->mapViewController());
    EXPECT_FALSE(facade->mapViewController()->isViewLoaded());
    facade->dismissWayvellUI();
    EXPECT_TRUE(delegate->named("wayvellDidUnload").empty());
}

TEST_F(MapTest, ScreenGeometryFollowsTheScreenSize) {
    // The map takes the screen's height less a margin above and below. At 414x896 and 375x812
    // these are 44 and 81, so 896 - 125 = 771; on the other screens they are 20 and 45, so 667 -
    // 65 = 602.
    struct Case {
        double w, h;
        int extraMaps;
        platform::Rect map;
        // Each floor takes 50 in height: two maps give 100 and five give 250. Twelve would need
        // 600, so the list stops at 400, or at 250 on the 320x568 screen, and is 55 wide instead
        // of 50.
        platform::Size floors;
    } cases[] = {
        {414, 896, 0, platform::Rect(0, 44, 414, 771), {50, 100}},
        {375, 667, 0, platform::Rect(0, 20, 375, 602), {50, 100}},
        {375, 812, 10, platform::Rect(0, 44, 375, 687), {55, 400}},
        {375, 667, 10, platform::Rect(0, 20, 375, 602), {55, 400}},
        {320, 568, 10, platform::Rect(0, 20, 320, 503), {55, 250}},
        {320, 480, 3, platform::Rect(0, 20, 320, 415), {50, 250}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.w)) + "x" + std::to_string(int(c.h)));
        platform::Screen::main().setSize({c.w, c.h});
        // loadSite() fills this singleton, so the reset has to come before it; a reset afterwards
        // would leave the screen without its site.
        WV_CommonUtil::resetForTesting();
        loadSite(c.extraMaps);
        auto host = std::make_shared<Host>();
        auto facade = facadeOn(host, host);
        facade->startWayvellUI();
        pump();
        auto screen = facade->mapViewController();
        ASSERT_TRUE(screen->isViewLoaded());
        EXPECT_EQ(facade->mapView()->frame(), c.map);
        EXPECT_EQ(screen->floorView->frame().size, c.floors);
        facade->dismissWayvellUI();
        pump();
    }
}

TEST_F(MapTest, FloorListRowsNameTheFloors) {
    auto s = site();
    s.maps.push_back({1000101, "B2", -2, 2, 0, "m1000101.png", 100});
    s.maps.insert(s.maps.begin(), {0, "out", 0, 0, 0, "m0000000.png", 100});
    auto bytes = s.bytes();
    writeDoc("map_7.lbs", std::string(bytes.begin(), bytes.end()));
    for (const auto& m : s.maps) writeDoc(m.fileName, pngOf(1, 1));
    WV_CommonUtil::sharedSingleton().init_LBSlib(docs("map_7.lbs"));
    auto host = std::make_shared<Host>();
    auto facade = facadeOn(host, host);
    facade->startWayvellUI();
    pump();
    auto screen = facade->mapViewController();
    std::vector<std::string> rows;
    for (size_t i = 0; i < screen->floorView->numberOfRows(0); ++i)
        rows.push_back(screen->floorView->cellForRow({0, i})->textLabel()->text());
    // The site file lists out, 1F, 2F and B2 in that order. The rows put the outdoor map first and
    // then run from the highest floor down. The last row reads B2F although the map is named B2,
    // so a label is not simply the map's name.
    EXPECT_EQ(rows, (std::vector<std::string>{"실외", "2F", "1F", "B2F"}));
    // The shown map's row is highlighted; choosing another row changes the map.
    EXPECT_EQ(screen->floorView->cellForRow({0, 2})->textLabel()->textColor, platform::Color::white());
    ASSERT_TRUE(screen->floorView->tapRow({0, 1}));
    EXPECT_EQ(host->changes.back(), 1000001);
}

TEST_F(MapTest, EveryAlertOfTheScreen) {
    loadSite();
    auto host = std::make_shared<Host>();
    auto facade = facadeOn(host, host);
    const std::string navi = "[모의주행]";
    const std::string ok = "확인";

    // A place name that matches nothing.
    facade->startWayvellUIWithName("없는곳", "C", false);
    auto screen = facade->mapViewController();
    EXPECT_EQ(takeAlert(), (std::vector<std::string>{navi, "출발지 또는 목적지 정보가 존재하지 않습니다.", ok}));

    // An empty field.
    screen->inputEnd->setText("");
    screen->btnSearch->tap();
    EXPECT_EQ(takeAlert(), (std::vector<std::string>{navi, "출발지점 또는 도착지점을 입력해주세요.", ok}));

    // The same place twice.
    screen->setPlaceInfo(2, 2, false);
    screen->btnSearch->tap();
    EXPECT_EQ(takeAlert(), (std::vector<std::string>{navi, "출발지점과 목적지점이 같습니다.", ok}));

    // The current position is needed but unknown.
    screen->setPlaceInfo(-1, 2, false);
    screen->btnSearch->tap();
    EXPECT_EQ(takeAlert(), (std::vector<std::string>{"[현위치]", "현위치가 확인되지 않았습니다.", ok}));

    // Accessible mode on and off.
    screen->btnHandicapped->tap();
    EXPECT_EQ(takeAlert(), (std::vector<std::string>{"[장애인모드]", "장애인모드가 설정되었습니다.", ok}));
    EXPECT_TRUE(facade->isHandicapped());
    screen->btnHandicapped->tap();
    EXPECT_EQ(takeAlert(), (std::vector<std::string>{"[장애인모드]", "장애인모드가 해제되었습니다.", ok}));

    // Choosing "현위치" in the place list without a fix.
    ASSERT_TRUE(screen->inputStart->becomeFirstResponder());
    ASSERT_TRUE(screen->listView->tapRow({0, 0}));
    EXPECT_EQ(takeAlert(), (std::vector<std::string>{"[현위치]", "현위치가 확인되지 않았습니다.", ok}));
    EXPECT_TRUE(screen->listView->isHidden());
}

TEST_F(MapTest, WaitingForTheCurrentPositionGivesUpOnTheEleventhTick) {
    loadSite();
    auto host = std::make_shared<Host>();
    auto facade = facadeOn(host, host);
    facade->startWayvellUIWithName("현위치", "C", true);
    auto screen = facade->mapViewController();
    EXPECT_FALSE(screen->loadingView->isHidden());
    // Ten ticks pass without a position and without an alert; the next second brings the eleventh,
    // on which the screen gives up. A change to the limit or to the tick's length would move this
    // boundary.
    advance(10.0);
    pump();
    EXPECT_FALSE(alert());
    advance(1.0);
    EXPECT_EQ(takeAlert(), (std::vector<std::string>{"[현위치]", "현위치가 확인되지 않았습니다.", "확인"}));
    EXPECT_TRUE(screen->loadingView->isHidden());
    EXPECT_FALSE(facade->isNaviMode());
}

TEST_F(MapTest, NamedPlacesStartTheGuidanceAndTheSearchButtonStopsIt) {
    loadSite();
    auto host = std::make_shared<Host>();
    auto facade = facadeOn(host, host);
    facade->startWayvellUIWithName("B", "D", true);
    auto screen = facade->mapViewController();
    EXPECT_EQ(screen->inputStart->text(), "B");
    // Less than one tick: the guidance is already on, and the button already offers to end it,
    // before the first step is taken.
    advance(0.1);
    EXPECT_TRUE(facade->isNaviMode());
    EXPECT_EQ(screen->btnSearch->title(), "안내종료");
    advance(1.0);
    EXPECT_FALSE(screen->lbGuide->text().empty());
    // The same button that starts a search ends the guidance while one is running, and its title
    // changes back.
    screen->btnSearch->tap();
    EXPECT_FALSE(facade->isNaviMode());
    EXPECT_EQ(screen->btnSearch->title(), "모의주행");
    EXPECT_EQ(host->finishes.back(), "STOP");

    // Searching fills the place list under the field.
    screen->inputEnd->setText("");
    ASSERT_TRUE(screen->inputEnd->typeText("C"));
    EXPECT_FALSE(screen->listView->isHidden());
    // The list sits below the field by the screen's offset from the field's own y.
    ASSERT_GT(screen->searchView->frame().y(), 0);
    const double below = screen->listView->frame().y() - screen->inputEnd->frame().y();
    EXPECT_TRUE(below == 50 || below == 74) << below;
    EXPECT_EQ(screen->listView->frame().x(), screen->inputEnd->frame().x());
    // Row 0 remains the entry for the current position, so C, the single match, is in row 1.
    // Tapping it stores node index 2 in endIdx.
    ASSERT_EQ(screen->listView->numberOfRows(0), 2u);
    ASSERT_TRUE(screen->listView->tapRow({0, 1}));
    EXPECT_EQ(screen->inputEnd->text(), "C");
    EXPECT_EQ(screen->endIdx, 2);
}

TEST_F(MapTest, SpeedSheetSetsTheWalkingStep) {
    loadSite();
    auto host = std::make_shared<Host>();
    auto facade = facadeOn(host, host);
    facade->startWayvellUI();
    pump();
    auto screen = facade->mapViewController();
    EXPECT_EQ(screen->btnSpeed->title(), "X1");
    screen->btnSpeed->tap();
    pump();
    auto sheet = alert();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->alertTitle(), "모의주행 속도 지정");
    EXPECT_EQ(sheet->message(), "모의주행 중에는 속도 변경이 적용되지 않습니다.");
    // Four speeds followed by the cancel button. Actions are counted from 0, so tapping action 2
    // chooses the third speed.
    ASSERT_EQ(sheet->actions().size(), 5u);
    EXPECT_EQ(sheet->actions()[4]->title(), "취소");
    ASSERT_TRUE(sheet->tapAction(2));
    pump();
    EXPECT_EQ(facade->moveSpeed(), 3);
    // A speed of 3 gives a step of 240, which is 80 for each unit of speed.
    EXPECT_EQ(WV_CommonUtil::sharedSingleton().speedStep(), 240);
    EXPECT_EQ(screen->btnSpeed->title(), "X3");
}

}  // namespace
}  // namespace wayvell::testing
