// The indoor map screen's set-up, floors, camera and position marker, and its loader, on the
// real engine with the fixture site's data.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Json.h"
#include "platform/ui/Application.h"
#include "platform/ui/ContainerControllers.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageCodec.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/TextImage.h"
#include "positioning/Engine/TavroPresenceMonService.h"
#include "positioning/MapScreen/TavroBleMapStoryboards.h"
#include "positioning/MapScreen/TavroBleMapWrapper.h"
#include "positioning/MapScreen/TavroMapViewController.h"
#include "positioning/MapSite/Location.h"
#include "positioning/tests/FixtureSite.h"
#include "positioning/tests/PositioningTestFixture.h"

namespace tavro {
namespace {

using platform::CLLocationCoordinate2D;
using platform::Color;
using platform::Json;
using testing::FixtureSite;

// Floors 1 and 2 of the fixture site around its beacons; floor 1's plan turned by 30°.
constexpr double kScreenSwLat = 37.4998, kScreenSwLng = 126.9998, kScreenNeLat = 37.5002, kScreenNeLng = 127.0002;

// Builds one floor record of the site file. The corners lie evenly around latitude 37.5 and
// longitude 127.0, for example (37.4998 + 37.5002) / 2 = 37.5, and the camera tests rely on that
// centre. Moving one corner alone shifts the expected camera target.
Json screenSiteEntry(int floor, double deg) {
    return Json{{"uuid", FixtureSite::kUuid}, {"floor", floor},      {"swLat", kScreenSwLat}, {"swLng", kScreenSwLng},
                {"neLat", kScreenNeLat},      {"neLng", kScreenNeLng}, {"deg", deg},           {"imgURL", "http://h/f.png"}};
}

// Holds one engine and at most one open screen per test. Tests that need site data call
// writeSiteFile and enterSite before openScreen, because loading the view already reads the
// engine's site and the floor file.
class MapScreenTest : public testing::PositioningTest {
protected:
    // Storyboards, map services and the engine's process values are shared by the whole process,
    // so they are reset before the engine is made and no test inherits another's state.
    void SetUp() override {
        PositioningTest::SetUp();
        TavroPresenceMonService::resetProcessValues();
        platform::Storyboard::resetForTesting();
        platform::MapServices::resetForTesting();
        TavroMapViewController::setAutoMoveDelay(5000);
        engine = TavroPresenceMonService::make(EngineParts::inert());
        // The three marker pictures are registered under the bundle prefix at 40 by 40, so the 75
        // by 75 size checked later can only come from the screen's own drawing.
        for (const char* name : {"go_01", "go_02", "marker_blue"}) {
            platform::Image::registerNamed(std::string("TavroBleMap.bundle/") + name,
                                           platform::Image::blank({40, 40}, 1, name));
        }
    }
    // The screen is closed while the engine still exists, since closing takes the screen out of
    // the engine's slots. It may be null here: some tests never open one, and one drops it after
    // closing it itself.
    void TearDown() override {
        if (screen) screen->closeMapView();
        screen.reset();
        engine.reset();
        pump();
        TavroPresenceMonService::resetProcessValues();
        platform::Storyboard::resetForTesting();
        // The loader is installed process-wide by the loader test, so it is taken out again here
        // for the tests that follow.
        MapScreenLoader::install(nullptr);
        PositioningTest::TearDown();
    }

    // The site's floor file in Documents, as the sync leaves it.
    void writeSiteFile() {
        // Both floors carry a bearing of 30 degrees, so bearing checks do not depend on which of
        // the two is shown. Any other floor number is unknown to the site.
        const std::string text =
            platform::json::compact(Json{{"result", "success"}, {"code", 0},
                                         {"data", Json::array({screenSiteEntry(1, 30), screenSiteEntry(2, 30)})}});
        // A failed ASSERT leaves only this helper, and the calling test runs on. The file name
        // starts with the site's UUID, the same one enterSite gives to the engine.
        ASSERT_TRUE(platform::fs::writeFile(*Util::applicationDocumentDirectory() + "/" + FixtureSite::kUuid +
                                                "_map_info.txt",
                                            platform::Bytes(text.begin(), text.end())));
    }
    // The screen of the storyboard layout, with the engine, loaded.
    void openScreen() {
        // The engine is handed over before the view loads, because the load registers the screen
        // in the engine's slots and picks the first floor from its site.
        screen = TavroBleMapStoryboards::makeMapScreen();
        screen->setCurrentPresenceService(engine);
        screen->loadViewIfNeeded();
    }
    // Leaves the engine on floor 1 with beacons and route graph loaded. Called before openScreen,
    // it lets the load fill the screen's node list from that graph.
    void enterSite() {
        engine->setPresenceUUID(std::string(FixtureSite::kUuid));
        FixtureSite::loadBeacons(*engine);
        FixtureSite::loadGraphs(*engine);
        engine->setCurrentFloor(1);
        pump();
    }
    // A route from the lobby to the hall of floor 1: the engine is in guidance.
    void startGuidance() {
        // Needs the graph from enterSite, as the route is calculated between its named places. The
        // result is a text, and "Success" alone does not prove guidance, so the mode is checked as
        // well.
        ASSERT_EQ(engine->calculateNaviPath(std::string("Lobby1"), std::vector<std::string>{"Hall1"}, 0, false),
                  "Success");
        ASSERT_TRUE(engine->isNaviMode());
    }
    // Reads the picture name from the icon's first drawing and cuts the bundle prefix, so
    // "TavroBleMap.bundle/go_01" gives "go_01". An icon without a picture gives an empty string. A
    // marker must already be placed, since locMarker is dereferenced unchecked.
    std::string markerFrame() const {
        const auto& drawings = screen->locMarker->icon->drawings();
        if (drawings.empty() || !drawings[0].image) return "";
        const std::string name = drawings[0].image->name();
        const std::string prefix = "TavroBleMap.bundle/";
        return name.rfind(prefix, 0) == 0 ? name.substr(prefix.size()) : name;
    }

    std::shared_ptr<TavroPresenceMonService> engine;
    // Null until openScreen. Calling openScreen again replaces the pointer without closing the
    // earlier screen, so a test that opens two closes the first itself.
    std::shared_ptr<TavroMapViewController> screen;
};

TEST_F(MapScreenTest, CallerOptionsKeepTheirTextsAndNoneKeepsOrClearsAsEachSetterSays) {
    struct Case {
        std::optional<std::string> start, dest;
        std::string naviStart, naviDest;
        std::map<std::string, std::string> stored;
        bool called;
    };
    // The "node:" prefix is cut for navi_start and navi_dest, while startNEndMap keeps the
    // caller's full text: "node:12" is stored whole but shown as "12". A missing start is simply
    // left out; a missing destination drops the whole request, including a given start.
    const std::vector<Case> cases = {
        {"node:12", "node:34", "12", "34", {{"start", "node:12"}, {"dest0", "node:34"}}, true},
        {"현재위치", "Hall1", "현재위치", "Hall1", {{"start", "현재위치"}, {"dest0", "Hall1"}}, true},
        {std::nullopt, "node:7", "", "7", {{"dest0", "node:7"}}, true},
        {"node:12", std::nullopt, "", "", {}, false},
    };
    for (const auto& c : cases) {
        // A new screen for each row keeps stored texts of one row out of the next. No view is
        // loaded, so the setters must work before loading.
        TavroMapViewController s;
        s.setNaviInfo(c.start, c.dest);
        EXPECT_EQ(s.navi_start, c.naviStart) << c.dest.value_or("none");
        EXPECT_EQ(s.navi_dest, c.naviDest);
        EXPECT_EQ(s.startNEndMap, c.stored);
        EXPECT_EQ(s.isCallFromOtherView, c.called);
    }

    TavroMapViewController s;
    // Asking for the route at once has no effect without a destination; the same request with both
    // ends sets the flag.
    s.setNaviInfo(std::string("a"), std::nullopt, true);
    EXPECT_FALSE(s.isShowNaviPathImmediately);
    s.setNaviInfo(std::string("a"), std::string("b"), true);
    EXPECT_TRUE(s.isShowNaviPathImmediately);

    // The two setters treat none differently. The popup colour keeps its last value, while the
    // title colours are cleared, and each is set first so that the difference shows.
    s.setPopupBgColor(Color::white());
    s.setPopupBgColor(std::nullopt);
    EXPECT_EQ(s.popupBgColor, Color::white());
    s.setNaviTitleColor(Color::black(), Color::white());
    s.setNaviTitleColor(std::nullopt, std::nullopt);
    EXPECT_FALSE(s.naviTitleBgColor);
    EXPECT_FALSE(s.naviTitleTextColor);
}

TEST_F(MapScreenTest, ViewLoadRegistersTheMapSlotsShowsTheSiteAndCloseClearsThem) {
    writeSiteFile();
    enterSite();
    // The plan picture is found by the site's UUID followed by the floor number, here floor 1.
    platform::Image::registerNamed(std::string("TavroBleMap.bundle/") + FixtureSite::kUuid + "_floor_image1",
                                   platform::Image::blank({64, 64}));
    openScreen();

    // One screen fills five separate engine slots. Each is checked by itself here and again after
    // closing, so a slot added to one side only would be noticed.
    EXPECT_EQ(engine->nodeInfoDelegate(), screen);
    EXPECT_EQ(engine->beaconInfoDelegate(), screen);
    EXPECT_EQ(engine->floorDetectedDelegateForMap(), screen);
    EXPECT_EQ(engine->statusListenerDelegateForMap(), screen);
    EXPECT_EQ(engine->locationDelegateForMap(), screen);
    EXPECT_EQ(screen->iconList, (std::vector<std::string>{"go_01", "go_02"}));
    EXPECT_EQ(screen->initLocation, 6);
    EXPECT_FALSE(screen->menuEnable);
    EXPECT_TRUE(platform::Application::shared().isIdleTimerDisabled());

    // The site's default floor with its plan, the camera on the plan's centre at zoom 20,
    // turned by the plan's bearing; the nodes of the route graph are known.
    EXPECT_EQ(screen->currentFloor, 1);
    EXPECT_EQ(engine->getCurrentFloor(), 1);
    ASSERT_TRUE(screen->currentOverlay);
    EXPECT_EQ(screen->currentOverlay->map(), screen->mapView);
    const auto camera = screen->mapView->camera();
    // The target is the mean of the plan's corners, calculated in floating point, hence the small
    // tolerance.
    EXPECT_NEAR(camera.target.latitude, 37.5, 1e-9);
    EXPECT_NEAR(camera.target.longitude, 127.0, 1e-9);
    EXPECT_FLOAT_EQ(camera.zoom, 20.0f);
    EXPECT_DOUBLE_EQ(camera.bearing, 30.0);
    // Compared with the engine's graph rather than a fixed count, so the fixture's graph can grow
    // without changing this test.
    EXPECT_EQ(screen->nodeArray.size(), engine->getGraph()->getNodes().size());
    EXPECT_EQ(screen->mapView->mapType, platform::MapType::None);
    EXPECT_FALSE(screen->mapView->settings.indoorPicker);
    EXPECT_EQ(screen->mapView->delegate(), screen);
    ASSERT_TRUE(screen->defaultMarker);
    EXPECT_EQ(screen->defaultMarker->opacity, 0);

    // Inside the host's navigation stack: closing pops it and leaves the engine without the
    // screen.
    auto host = std::make_shared<platform::ViewController>();
    // The host is the root of the stack, so there is a controller left to return to when the
    // screen pops itself.
    auto navigation = platform::NavigationController::make(host);
    navigation->pushViewController(screen, false);
    pump();
    // Closing sets the screen's mapView to null. This second reference keeps the map alive so that
    // its emptied scene can still be checked.
    auto map = screen->mapView;
    screen->closeMapView();
    pump();
    EXPECT_EQ(engine->nodeInfoDelegate(), nullptr);
    EXPECT_EQ(engine->beaconInfoDelegate(), nullptr);
    EXPECT_EQ(engine->floorDetectedDelegateForMap(), nullptr);
    EXPECT_EQ(engine->statusListenerDelegateForMap(), nullptr);
    EXPECT_EQ(engine->locationDelegateForMap(), nullptr);
    EXPECT_TRUE(map->scene().empty());
    EXPECT_EQ(screen->mapView, nullptr);
    EXPECT_EQ(navigation->topViewController(), host);
    // Dropping the closed screen keeps TearDown from closing it a second time.
    screen.reset();
}

TEST_F(MapScreenTest, WithoutTheEnginesSiteOrItsFileNothingIsShown) {
    openScreen();  // no site
    // The view load has already tried once without a site. This direct call shows the result, and
    // the empty camera record below covers both attempts.
    EXPECT_FALSE(screen->loadMapAndSetMapInfo());
    EXPECT_TRUE(screen->floor_btn_map.empty());
    EXPECT_TRUE(screen->mapView->cameraChanges().empty());
    // The first screen is closed before the next one is opened on the same engine.
    screen->closeMapView();

    enterSite();  // a site, but no floor file yet
    openScreen();
    EXPECT_FALSE(screen->loadMapAndSetMapInfo());
    EXPECT_EQ(screen->currentOverlay, nullptr);
    EXPECT_TRUE(screen->mapView->cameraChanges().empty());
}

TEST_F(MapScreenTest, FloorChangesFollowTheSiteAndAreNotEchoedToTheEngine) {
    writeSiteFile();
    enterSite();
    openScreen();
    // The camera is moved away from the plan first, so that any re-centring by the refused floor
    // would add an entry. The count is taken after this move.
    screen->mapView->moveCamera({{37.0, 126.0}, 15, 0, 0});
    const auto before = screen->mapView->cameraChanges().size();

    // A floor the site does not describe is refused and changes nothing.
    EXPECT_FALSE(screen->changeFloor(5, false));
    EXPECT_EQ(screen->currentFloor, 1);
    EXPECT_EQ(engine->getCurrentFloor(), 1);
    EXPECT_EQ(screen->mapView->cameraChanges().size(), before);

    // The engine's own report is not sent back; the patient's choice is.
    engine->setCurrentFloor(1);
    // The second argument is true when the change comes from the engine. The screen goes to floor
    // 2 while the engine stays on 1, which shows that nothing was sent back.
    EXPECT_TRUE(screen->changeFloor(2, true));
    EXPECT_EQ(screen->currentFloor, 2);
    EXPECT_EQ(engine->getCurrentFloor(), 1);
    EXPECT_TRUE(screen->firstAutoZoomFinished);
    EXPECT_TRUE(screen->changeFloor(1, false));
    EXPECT_EQ(engine->getCurrentFloor(), 1);
    // The engine was already on floor 1 in the step before, so this change to 2 is the one that
    // proves the patient's choice reaches it.
    EXPECT_TRUE(screen->changeFloor(2, false));
    EXPECT_EQ(engine->getCurrentFloor(), 2);
    EXPECT_EQ(screen->locMarker, nullptr);
}

TEST_F(MapScreenTest, TheTitleIsTheCallersOnceThenTheDefault) {
    // The caller's title is used as a key for the localized texts: "ward" is looked up and the
    // Korean text appears.
    platform::Bundle::main().setLocalizedString("ward", "병동 안내");
    openScreen();
    screen->setTitleInfo(std::string("ward"));
    screen->viewWillAppear(false);
    EXPECT_EQ(screen->titleLabel->text(), "병동 안내");
    // Appearing uses up the caller's title, which is why the second appearance falls back to the
    // default.
    EXPECT_TRUE(screen->navi_title.empty());
    screen->viewWillDisappear(false);
    screen->viewWillAppear(false);
    EXPECT_EQ(screen->titleLabel->text(), "내좌석 찾기");
    screen->viewWillDisappear(false);
    EXPECT_FALSE(platform::Application::shared().isIdleTimerDisabled());
}

TEST_F(MapScreenTest, TheLoaderNamesTheStoryboardAndForwardsOnlyToALoadedScreen) {
    TavroBleMapWrapper::install();
    struct Case {
        std::string suffix;
        std::optional<std::string> set;
        std::string expected;
    };
    // An explicit name wins over the suffix. An empty name counts as none, so the last row gives
    // the default name with its suffix again.
    for (const auto& c : std::vector<Case>{{"", std::nullopt, "TavroBleMap"},
                                           {"HLDN", std::nullopt, "TavroBleMap_HLDN"},
                                           {"HLDN", "Other", "Other"},
                                           {"HLDN", "", "TavroBleMap_HLDN"}}) {
        TavroBleMapWrapper wrapper;
        wrapper.gmSbNameSuffix = c.suffix;
        wrapper.setStoryboardName(c.set);
        EXPECT_EQ(wrapper.storyboardName(), c.expected);
    }

    TavroBleMapWrapper wrapper;
    // Nothing loaded: options and the key are dropped.
    wrapper.setTitleInfo(std::string("dropped"));
    wrapper.provideAPIKey(std::string("early"));
    EXPECT_FALSE(wrapper.provideGMSAPIKey);
    EXPECT_FALSE(platform::MapServices::apiKey());

    auto first = wrapper.getMapViewController();
    ASSERT_TRUE(first);
    EXPECT_EQ(first, wrapper.gmMapViewController);
    // The title set before loading was dropped, not kept for the screen that came later.
    EXPECT_TRUE(wrapper.gmMapViewController->navi_title.empty());
    wrapper.provideAPIKey(std::string("key-1"));
    EXPECT_TRUE(wrapper.provideGMSAPIKey);
    // The first key given to a loaded screen stays; a later one is ignored.
    wrapper.provideAPIKey(std::string("key-2"));
    EXPECT_EQ(platform::MapServices::apiKey(), "key-1");

    wrapper.setNaviInfo(std::string("node:1"), std::string("node:2"));
    EXPECT_TRUE(wrapper.gmMapViewController->isShowNaviPathImmediately);
    wrapper.setPopupBtnNormalColor(Color::black(), Color::white());
    EXPECT_EQ(wrapper.gmMapViewController->popupBtnNormalBgColor, Color::black());
    EXPECT_EQ(wrapper.gmMapViewController->popupBtnNormalTextColor, Color::white());

    // A storyboard whose first controller is something else keeps the earlier screen; a
    // missing storyboard gives nothing.
    platform::Storyboard::registerScene("Plain", "P", [] { return std::make_shared<platform::ViewController>(); });
    platform::Storyboard::setInitialScene("Plain", "P");
    wrapper.setStoryboardName(std::string("Plain"));
    // The loaded controller is no map screen, so the wrapper's stored one is left in place and
    // returned.
    EXPECT_EQ(wrapper.getMapViewController(), first);
    wrapper.setStoryboardName(std::string("Missing"));
    EXPECT_EQ(wrapper.getMapNavigationController(), nullptr);
    // Every load makes a new screen.
    wrapper.setStoryboardName(std::string(""));
    // The earlier screen is still held by first, so the new one cannot share its address and the
    // comparison is meaningful.
    EXPECT_NE(wrapper.getMapViewController(), first);
}

TEST_F(MapScreenTest, ThePositionMarkerBlinksDuringGuidanceAtMostOnceATerm) {
    writeSiteFile();
    enterSite();
    openScreen();
    const CLLocationCoordinate2D here{37.5, 127.0};

    screen->moveToCurrentPosition(here);  // no route: the still marker
    ASSERT_TRUE(screen->locMarker);
    EXPECT_EQ(markerFrame(), "marker_blue");
    EXPECT_EQ(screen->locMarker->icon->size(), (platform::Size{75, 75}));
    EXPECT_EQ(screen->locMarker->zIndex, 1);
    EXPECT_EQ(screen->locMarker->map(), screen->mapView);

    startGuidance();
    // Even a change to the floor already shown drops the marker. The next position therefore
    // creates a new one, this time with guidance running.
    screen->changeFloor(1, true);  // drops the marker
    EXPECT_EQ(screen->locMarker, nullptr);
    screen->moveToCurrentPosition(here);  // made during guidance: first frame, centred
    EXPECT_EQ(markerFrame(), "go_01");
    EXPECT_EQ(screen->locMarker->anchor, (platform::Point{0.5, 0.5}));

    // Each frame read before a switch is the one shown; switches come at most every 900 ms.
    std::vector<std::string> frames;
    // Counted from the marker's creation, the moves fall at 0.5, 1.0, 1.4, 2.3 and 2.6 seconds.
    // The switch at 1.0 comes after go_02 was shown again, so go_01 first appears at 1.4. The next
    // comes at 2.3, after go_01 was shown, so go_02 returns at 2.6.
    for (double step : {0.5, 0.5, 0.4, 0.9, 0.3}) {
        clock->advance(step);
        screen->moveToCurrentPosition(here);
        frames.push_back(markerFrame());
        // A marker made during guidance starts centred, but each later move during guidance sets
        // the anchor lower, to 0.8 of the icon's height.
        EXPECT_EQ(screen->locMarker->anchor, (platform::Point{0.5, 0.8}));
    }
    EXPECT_EQ(frames, (std::vector<std::string>{"go_02", "go_02", "go_01", "go_01", "go_02"}));
}

TEST_F(MapScreenTest, BearingsRoundToTheFloorPlansQuarters) {
    writeSiteFile();
    enterSite();
    openScreen();  // the plan is turned by 30°
    for (auto [heading, expected] : std::vector<std::pair<double, double>>{
             {44.9, 0}, {45, 90}, {134.9, 90}, {135, 180}, {224.9, 180}, {225, 270}, {314.9, 270}, {315, 0}}) {
        // A quarter includes its lower limit and not its upper one: 45 already counts as 90, and
        // 315 wraps to 0. The plan's 30 degrees are added after rounding, so 134.9 gives 90 + 30 =
        // 120.
        EXPECT_DOUBLE_EQ(screen->getAdjustDegree(heading), expected + 30) << heading;
    }
    // A named direction is also turned by the plan: "se" is 180 + 30. Without a direction the
    // result is plain 0, with no plan bearing added.
    EXPECT_DOUBLE_EQ(screen->getDegreeFromDirection(std::string("se")), 210);
    EXPECT_DOUBLE_EQ(screen->getDegreeFromDirection(std::string("up")), 30);
    EXPECT_DOUBLE_EQ(screen->getDegreeFromDirection(std::nullopt), 0);

    // The sensor turns the map only after the first placement and with compass rotation off;
    // a degree is brought into range by one step only.
    screen->autoRotateFlag = false;
    // Collects only the pure bearing changes from the map's camera record, in order, so other
    // camera moves do not disturb the counts.
    const auto turns = [this] {
        std::vector<double> out;
        for (const auto& change : screen->mapView->cameraChanges())
            if (change.kind == "bearing") out.push_back(change.camera.bearing);
        return out;
    };
    // One step means 360 is taken off or added once: 725 becomes 365, still above a full turn, and
    // -10 becomes 350.
    screen->handleDegree3(725);
    screen->handleDegree3(-10);
    EXPECT_EQ(turns(), (std::vector<double>{365, 350}));
    // The map stands at 350, and a difference of one degree is too small to turn it. The two calls
    // with 100 are far enough away, so only the gesture flag and then the pending move can hold
    // them back.
    screen->updateBearing(351);  // exactly one degree away
    screen->isOnUserGestures = true;
    screen->updateBearing(100);
    screen->isOnUserGestures = false;
    screen->pendingAutoMove = true;
    screen->updateBearing(100);
    EXPECT_EQ(turns().size(), 2u);
    screen->autoRotateFlag = true;
    screen->pendingAutoMove = false;
    screen->handleDegree3(100);
    EXPECT_EQ(turns().size(), 2u);
}

TEST_F(MapScreenTest, CameraRulesOfBrowsingAndGuidance) {
    writeSiteFile();
    enterSite();
    openScreen();
    auto map = screen->mapView;
    const CLLocationCoordinate2D centre{37.5, 127.0};

    // Same place and bearing with another zoom: nothing moves.
    const auto count = map->cameraChanges().size();
    // The target and the bearing of 30 match the current camera, so the call is dropped and the
    // requested zoom of 12 is lost with it.
    screen->updateCamera(false, map->camera().target, 12, 30);
    EXPECT_EQ(map->cameraChanges().size(), count);
    EXPECT_FLOAT_EQ(map->camera().zoom, 20);

    // Route start: the plan's centre with the low guidance zoom for 0, facing the plan's north.
    map->moveCamera({{37.0, 126.0}, 10, 0, 0});
    screen->setInitialMap(true, 0);
    EXPECT_FLOAT_EQ(map->camera().zoom, 18.0f);
    EXPECT_DOUBLE_EQ(map->camera().bearing, 30);
    // Guidance view without a position from the engine: the camera stays.
    const auto placed = map->camera();
    // This form follows the engine's position rather than the plan's centre. With no position
    // there is nothing to aim at, so even the requested zoom is not applied.
    screen->setInitialMap(false, 20.5f);
    EXPECT_EQ(map->camera(), placed);

    // During guidance with the direction box hidden every move uses the low zoom.
    startGuidance();
    screen->directionContainView->setHidden(true);
    screen->autoRotateFlag = false;
    // The requested zoom of 20 is replaced by 18, while the bearing of 90 is taken over because
    // compass rotation is off.
    screen->updateCamera(true, {37.5001, 127.0001}, 20, 90);
    EXPECT_FLOAT_EQ(map->camera().zoom, 18.0f);
    EXPECT_DOUBLE_EQ(map->camera().bearing, 90);
    // With compass rotation on the compass keeps the bearing.
    screen->autoRotateFlag = true;
    screen->updateCamera(true, centre, 20, 180);
    EXPECT_DOUBLE_EQ(map->camera().bearing, 90);

    // Zoom beyond the map's limits is clamped.
    screen->updateZoom(30);
    EXPECT_FLOAT_EQ(map->camera().zoom, platform::MapView::kDefaultMaxZoom);
    screen->updateZoom(0);
    EXPECT_FLOAT_EQ(map->camera().zoom, platform::MapView::kDefaultMinZoom);
}

// A place label of the screen is text drawn into its icon: Korean glyphs leave ink where
// the label lies on the map and nothing beside it.
TEST_F(MapScreenTest, PlaceLabelsCarryTheirTextDrawn) {
    // Without a Korean font the ink count below would say nothing about the label, so the test
    // stops here with a hint.
    ASSERT_TRUE(platform::textImageHasKoreanFont()) << "install fonts-noto-cjk";
    auto map = platform::MapView::make(platform::Rect(0, 0, 200, 100), {{37.5, 127.0}, 20, 0, 0});
    auto marker = platform::MapMarker::make({37.5, 127.0});
    marker->icon = ObjcUtil::getInstance().createImageWithText("외래 접수");
    ASSERT_TRUE(marker->icon);
    // The marker stands on the camera's target, which is drawn at pixel (100, 50) of the 200 by
    // 100 picture. With a centred anchor the label reaches half its size to each side of that
    // point.
    marker->anchor = {0.5, 0.5};
    marker->setMap(map);
    auto picture = map->draw(200, 100);
    ASSERT_TRUE(picture);
    const auto size = marker->icon->size();
    int inked = 0, outside = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) {
            const bool inLabel = std::abs(x - 100) <= size.width / 2 && std::abs(y - 50) <= size.height / 2;
            const auto c = picture->pixel(x, y);
            // A pixel counts as ink when it is mostly opaque and its three colour parts average
            // below one half. The bare map must stay lighter than that, or it would count as ink
            // outside the label.
            if (c.alpha > 0.5 && c.red + c.green + c.blue < 1.5) (inLabel ? inked : outside)++;
        }
    EXPECT_GT(inked, 40);
    EXPECT_EQ(outside, 0);
}

// What the patient sees once the engine places the device: the floor's plan under the
// position marker.
TEST_F(MapScreenTest, TheDrawnScreenShowsThePlanWithThePositionMarkerOnIt) {
    // Makes a one-colour picture of 8 by 8, that is 64 pixels, and passes it through PNG encoding
    // and decoding. With a single colour per picture, one sampled pixel tells which picture was
    // drawn there.
    const auto solidPng = [](uint8_t r, uint8_t g, uint8_t b) {
        platform::RgbPixels pixels{8, 8, {}};
        for (int i = 0; i < 64; ++i) pixels.rgb.insert(pixels.rgb.end(), {r, g, b});
        return platform::Image::fromData(*platform::encodePng(pixels));
    };
    platform::Image::registerNamed(std::string("TavroBleMap.bundle/") + FixtureSite::kUuid + "_floor_image1",
                                   solidPng(200, 190, 170));
    // Replaces the blank marker picture from SetUp, and must come before the position is reported,
    // when the marker's icon is made.
    platform::Image::registerNamed("TavroBleMap.bundle/marker_blue", solidPng(20, 90, 220));
    writeSiteFile();
    enterSite();
    openScreen();

    // Calls the engine's location callback directly. No route is running, so the still marker is
    // the one placed.
    screen->onLocationChanged(FixtureSite::a(), 1, false);
    ASSERT_TRUE(screen->locMarker);
    auto picture = screen->mapView->draw(200, 200);
    ASSERT_TRUE(picture);
    const auto centre = screen->mapView->pointForCoordinate({FixtureSite::kLat, FixtureSite::kLng}, 200, 200);
    EXPECT_TRUE(picture->pixel(static_cast<int>(centre.x), static_cast<int>(centre.y))
                    .nearlyEquals(Color::rgba(20 / 255.0, 90 / 255.0, 220 / 255.0)));
    // A pixel near the corner, away from the marker, shows the plan's colour, so the plan lies
    // under the marker and reaches beyond it.
    EXPECT_TRUE(picture->pixel(5, 5).nearlyEquals(Color::rgba(200 / 255.0, 190 / 255.0, 170 / 255.0)));
}

}  // namespace
}  // namespace tavro
