// The map screen's controls, floor buttons, developer drawings and place labels, on the real
// engine with the fixture site's data and the storyboard's layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Application.h"
#include "platform/ui/ContainerControllers.h"
#include "platform/ui/EntryPresenter.h"
#include "platform/ui/ImageCodec.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Toast.h"
#include "platform/ui/Window.h"
#include "positioning/Engine/GeofenceDetector.h"
#include "positioning/Engine/TavroPresenceMonService.h"
#include "positioning/MapScreen/AutoTableViewDecorator.h"
#include "positioning/MapScreen/EightPatternPopup.h"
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
using platform::Rect;
using testing::FixtureSite;

// A box of 0.0004 degrees each way around (37.5, 127.0), roughly 44 m from south to north and 35 m
// from west to east.
constexpr double kCtlSwLat = 37.4998, kCtlSwLng = 126.9998, kCtlNeLat = 37.5002, kCtlNeLng = 127.0002;

// One floor's entry in the server's map-information format. All floors share the same corners, so
// the tests tell them apart by number only.
Json controlsSiteEntry(int floor) {
    return Json{{"uuid", FixtureSite::kUuid}, {"floor", floor},        {"swLat", kCtlSwLat},
                {"swLng", kCtlSwLng},         {"neLat", kCtlNeLat},    {"neLng", kCtlNeLng},
                {"deg", 0},                   {"imgURL", "http://h/f.png"}};
}

// What a floor button's image shows: its fill, and whether a label is drawn over it.
struct FloorLook {
    // Empty when there is no image or its first layer has no drawing, so a missing picture cannot
    // pass for a coloured one.
    std::optional<Color> fill;
    bool labelled = false;
};

FloorLook floorLook(const std::shared_ptr<platform::Image>& image) {
    FloorLook look;
    if (!image || image->drawings().empty()) return look;
    // A button image is built from two layers: first an image holding the filled background, then
    // an image holding the rendered label.
    const auto& background = image->drawings()[0].image;
    if (background && !background->drawings().empty()) look.fill = background->drawings()[0].fill;
    // Exactly two layers are required, and the label layer must yield PNG data; an empty second
    // layer would not count.
    look.labelled = image->drawings().size() == 2 && image->drawings()[1].image &&
                    image->drawings()[1].image->pngData().has_value();
    return look;
}

// Runs the real map screen on the real engine. The engine, storyboards, windows, alerts and timed
// messages keep process-wide state, so it is reset on both sides of a test. Most tests begin with
// openSite, which brings the engine to floor 1 and then shows the screen in the key window.
class MapScreenControlsTest : public testing::PositioningTest {
protected:
    void SetUp() override {
        PositioningTest::SetUp();
        TavroPresenceMonService::resetProcessValues();
        platform::Storyboard::resetForTesting();
        platform::resetUserInterfaceForTesting();
        platform::AlertView::resetForTesting();
        platform::EntryPresenter::resetForTesting();
        // Another process-wide value, in milliseconds; the gesture test counts on these 5 s.
        TavroMapViewController::setAutoMoveDelay(5000);
        TavroBleMapStoryboards::registerStoryboards();
        // Made with inert parts, so position and floor change only when a test sets them.
        engine = TavroPresenceMonService::make(EngineParts::inert());
    }
    void TearDown() override {
        // The map is closed while the engine and the window still exist, and only then are the
        // owners released one by one.
        if (screen) screen->closeMapView();
        screen.reset();
        window.reset();
        engine.reset();
        // Work queued during the closing runs here, before the global state it might touch is
        // reset.
        pump();
        platform::EntryPresenter::resetForTesting();
        platform::AlertView::resetForTesting();
        platform::resetUserInterfaceForTesting();
        TavroPresenceMonService::resetProcessValues();
        platform::Storyboard::resetForTesting();
        PositioningTest::TearDown();
    }

    void writeSiteFile(const std::vector<int>& floors) {
        Json data = Json::array();
        // Floors are written in the order given, so a test can pass an unsorted list.
        for (int f : floors) data.push_back(controlsSiteEntry(f));
        const std::string text = platform::json::compact(Json{{"result", "success"}, {"code", 0}, {"data", data}});
        ASSERT_TRUE(platform::fs::writeFile(*Util::applicationDocumentDirectory() + "/" + FixtureSite::kUuid +
                                                "_map_info.txt",
                                            platform::Bytes(text.begin(), text.end())));
    }
    // The fixture site (floors 1 and 2) entered by the engine, and the screen of the
    // storyboard shown in the key window, on floor 1.
    void openSite(const std::vector<int>& floors = {1, 2}) {
        // The file is in place before the engine learns the site, and the engine has its beacons,
        // graphs and floor before the screen is made, so the screen finds complete data when it
        // loads.
        writeSiteFile(floors);
        engine->setPresenceUUID(std::string(FixtureSite::kUuid));
        FixtureSite::loadBeacons(*engine);
        FixtureSite::loadGraphs(*engine);
        engine->setCurrentFloor(1);
        pump();
        auto board = platform::Storyboard::named(TavroBleMapStoryboards::kBaseName);
        ASSERT_TRUE(board);
        screen = std::dynamic_pointer_cast<TavroMapViewController>(
            board->instantiateViewController(TavroBleMapStoryboards::kMapScene));
        ASSERT_TRUE(screen);
        screen->setCurrentPresenceService(engine);
        window = platform::Window::makeKeyWindow(screen);
        pump();
        // The location comes from the site file, so a file that was not read stops the helper
        // here. A failed ASSERT returns from this helper only.
        ASSERT_TRUE(screen->location);
    }
    std::vector<std::shared_ptr<platform::Button>> floorButtonsTopDown() const {
        std::vector<std::shared_ptr<platform::Button>> out;
        for (const auto& v : screen->floorScrollView->subviews())
            if (auto b = std::dynamic_pointer_cast<platform::Button>(v)) out.push_back(b);
        // The scroll view also has other children, and their order need not be the visual one, so
        // the buttons are picked out and sorted by their top edge.
        std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->frame().y() < b->frame().y(); });
        return out;
    }
    FloorLook look(int floor, unsigned state = platform::ControlState::kNormal) const {
        // Throws when the floor has no button, which fails the test instead of comparing an empty
        // look.
        return floorLook(screen->floor_btn_map.at(std::to_string(floor))->backgroundImage(state));
    }
    std::string labelMessage() const { return screen->toastMsgLabel->isHidden() ? "" : screen->toastMsgLabel->text(); }
    // The timed message on screen: title, message, seconds.
    std::tuple<std::string, std::string, double> timedMessage() const {
        auto toast = platform::Toast::current();
        auto attributes = platform::EntryPresenter::currentAttributes();
        // Both the message and its display settings have to be present; otherwise the empty tuple
        // matches no expected message.
        if (!toast || !attributes) return {"", "", 0};
        return {toast->toastTitle(), toast->message(), attributes->displayDuration};
    }
    std::vector<std::shared_ptr<platform::MapOverlay>> attached(const std::string& kind) const {
        // Reads the map's own scene, so an overlay that the screen still holds but has detached is
        // not returned.
        std::vector<std::shared_ptr<platform::MapOverlay>> out;
        for (const auto& o : screen->mapView->scene())
            if (o->kind() == kind) out.push_back(o);
        return out;
    }

    std::shared_ptr<TavroPresenceMonService> engine;
    std::shared_ptr<TavroMapViewController> screen;
    std::shared_ptr<platform::Window> window;
};

// ------------------------------------------------------------------ floor buttons

TEST_F(MapScreenControlsTest, FloorButtonsSkipRefusedFloorsAndTellCurrentAndRouteFloorsApart) {
    openSite();
    auto site = std::make_shared<Location>();
    // Floor 0 has a plan but never a button.
    for (int f : {-2, -1, 0, 1, 2, 4, 5}) site->addOverlayInfo(f, kCtlSwLat, kCtlSwLng, kCtlNeLat, kCtlNeLng, 0, "img");
    // Replaces the location read from the file, so the buttons can be tested with floors the
    // fixture site lacks.
    screen->location = site;
    screen->addFloorBtnsScrollView();

    const auto buttons = floorButtonsTopDown();
    std::vector<std::string> labels;
    for (size_t n = 0; n < buttons.size(); ++n) {
        labels.push_back(TavroMapViewController::floorButtonLabel(buttons[n]->tag()));
        EXPECT_TRUE(floorLook(buttons[n]->backgroundImage()).labelled);
        // Rows are 35 high and follow each other without gaps, so six buttons give the content
        // height of 210 checked below.
        EXPECT_EQ(buttons[n]->frame(), Rect(0, 35.0 * double(n), 40, 35));
        EXPECT_EQ(buttons[n]->buttonType(), platform::Button::Type::System);
    }
    // Highest floor first. The missing floor 3 is not filled in, and basements are named by their
    // depth, so -1 becomes B1.
    EXPECT_EQ(labels, (std::vector<std::string>{"5F", "4F", "2F", "1F", "B1", "B2"}));
    EXPECT_EQ(screen->floorScrollView->contentSize, (platform::Size{40, 210}));
    EXPECT_EQ(buttons[0]->tag(), 5);
    EXPECT_EQ(buttons[0]->layer().borderColor, Color::fromRGB(0x999999));

    const Color blue = Color::rgba(5 / 255.0, 55 / 255.0, 133 / 255.0);
    // Floor 2 is both the current and the arrival floor, 4 is the start of the route and 1 has no
    // role, so one refresh covers each kind of background.
    screen->currentFloor = 2;
    screen->btnFlagFloorStart = 4;
    screen->btnFlagFloorArrival = 2;
    screen->updateFloorBtnsBGImages();
    EXPECT_EQ(look(2).fill, blue) << "the current floor wins over the arrival mark";
    EXPECT_EQ(look(2, platform::ControlState::kHighlighted).fill, blue);
    EXPECT_EQ(look(4).fill, Color::black().withAlpha(0.4));
    EXPECT_EQ(look(1).fill, Color::black().withAlpha(0.2));
    // The highlighted image is blue even for a floor without a role, so a press looks the same on
    // each button checked.
    EXPECT_EQ(look(1, platform::ControlState::kHighlighted).fill, blue);

    // The set colour replaces the default blue only once the images are refreshed.
    screen->setFloorBtnBgColor(Color::rgba(1, 0, 0));
    screen->updateFloorBtnsBGImages();
    EXPECT_EQ(look(2).fill, Color::rgba(1, 0, 0));

    // The function takes a double: whole floors print without decimals, while 2.5 keeps its
    // fraction.
    for (auto [floor, label] : std::vector<std::pair<double, std::string>>{
             {-2, "B2"}, {1, "1F"}, {12, "12F"}, {2.5, "2.5F"}}) {
        EXPECT_EQ(TavroMapViewController::floorButtonLabel(floor), label);
    }
}

TEST_F(MapScreenControlsTest, FloorButtonsAreTheSitesFloorsThatABuildingCanHave) {
    auto labelsTopDown = [this] {
        std::vector<std::string> labels;
        for (const auto& b : floorButtonsTopDown()) labels.push_back(TavroMapViewController::floorButtonLabel(b->tag()));
        return labels;
    };
    // From the server's file: the far-off floor is refused, the list is not every number
    // between the ends.
    openSite({1, 2000000000, -1});
    EXPECT_EQ(labelsTopDown(), (std::vector<std::string>{"1F", "B1"}));

    auto site = std::make_shared<Location>();
    // The values sit on both sides of the limits: -20 and 200 are kept, -21 and 201 refused. The
    // last one does not fit in 32 bits, so the floor has to be checked before it is narrowed.
    for (int64_t f : {int64_t{-21}, int64_t{-20}, int64_t{1}, int64_t{200}, int64_t{201}, int64_t{5000000000}})
        site->addOverlayInfo(f, kCtlSwLat, kCtlSwLng, kCtlNeLat, kCtlNeLng, 0, "img");
    screen->location = site;
    screen->addFloorBtnsScrollView();
    EXPECT_EQ(labelsTopDown(), (std::vector<std::string>{"200F", "1F", "B20"}));
    // Three rows of 35; refused floors leave no gap.
    EXPECT_EQ(screen->floorScrollView->contentSize, (platform::Size{40, 105}));
}

TEST_F(MapScreenControlsTest, ALongFloorListEndsAboveTheScreenBottomAndScrollsToTheCurrentFloor) {
    openSite();
    auto site = std::make_shared<Location>();
    // Thirty rows need 1050 points, more than the list's visible height, so its frame has to be
    // limited.
    for (int f = 1; f <= 30; ++f) site->addOverlayInfo(f, kCtlSwLat, kCtlSwLng, kCtlNeLat, kCtlNeLng, 0, "img");
    screen->location = site;
    screen->addFloorBtnsScrollView();
    screen->rearrangeFloorScrollView();
    const Rect list = screen->floorScrollView->frame();
    // The lower edge stays 30 points above the bottom of the screen's view.
    EXPECT_DOUBLE_EQ(list.maxY(), screen->view()->frame().maxY() - 30);

    // Floor 1 stands at the bottom of the list, out of view: the list scrolls to its end.
    screen->floorScrollView->setContentOffset({0, 0});
    screen->currentFloor = 1;
    screen->updateFloorBtnsBGImages();
    // The largest possible offset is the content height less the visible height. With a list 600
    // high, for example, it would be 450.
    EXPECT_DOUBLE_EQ(screen->floorScrollView->contentOffset().y, 30 * 35 - list.height());
    EXPECT_TRUE(screen->floorScrollView->lastOffsetChangeAnimated());
    // Once the current floor's button is in view the answer is 0.
    EXPECT_EQ(screen->currentFloorBtnIsShowing(), 0);
}

TEST_F(MapScreenControlsTest, FloorTapsPauseWhileBrowsingAndRefusedFloorsLeaveThePauseOn) {
    openSite();
    // Makes floor 1 the detected one: tapping it resumes positioning, while tapping another floor
    // pauses it.
    screen->lastChangedFloor = 1;
    screen->startPosTxtEdit->setText("현재위치");

    ASSERT_TRUE(screen->floor_btn_map.at("2")->tap());
    EXPECT_TRUE(engine->getPausePresenceService());
    EXPECT_EQ(screen->currentFloor, 2);
    // The start field held the word for the current position, which no longer fits while another
    // floor is browsed, so it is cleared.
    EXPECT_EQ(screen->startPosTxtEdit->text(), "");

    ASSERT_TRUE(screen->floor_btn_map.at("1")->tap());
    EXPECT_FALSE(engine->getPausePresenceService());
    EXPECT_EQ(screen->currentFloor, 1);

    // A floor the site does not serve: the message, and positioning stays paused until the
    // detected floor is tapped again.
    platform::Button refused;
    refused.setTag(3);
    screen->onClickFloorBtn(refused);
    EXPECT_TRUE(engine->getPausePresenceService());
    // The shown floor does not change although the pause is set, so the two are not tied together.
    EXPECT_EQ(screen->currentFloor, 1);
    EXPECT_EQ(timedMessage(), std::make_tuple(std::string("알림"),
                                              std::string("현재 3 층에 대한 서비스는 지원하지 않습니다."), 1.0));
    EXPECT_EQ(platform::EntryPresenter::currentAttributes()->position, platform::EntryAttributes::Position::Bottom);
}

// ------------------------------------------------------------------ route input

TEST_F(MapScreenControlsTest, RouteStartChecksDestinationThenStartThenTheirDifference) {
    openSite();
    struct Case {
        std::string start, dest, message;
    };
    const std::vector<Case> cases = {
        {"현재위치", "  \n", "도착지가 올바르지 않습니다."},
        {"현재위치", "Nowhere", "도착지가 올바르지 않습니다."},
        {"", "Hall1", "출발지가 올바르지 않습니다."},
        {"Lobby1 ", "Hall1", "출발지가 올바르지 않습니다."},
        {"Hall1", " Hall1\n", "출발지와 도착지가 같습니다."},
        {"Hall1\u3000", "\u3000Hall1", "출발지가 올바르지 않습니다."},
        {"Lobby1", "\u3000", "도착지가 올바르지 않습니다."},
    };
    for (const auto& c : cases) {
        screen->startPosTxtEdit->setText(c.start);
        screen->endPosTxtEdit->setText(c.dest);
        // The same button handler that starts guidance below; a failed check has to leave the
        // navigating flag off.
        screen->onclearPosNaviBtnClick(nullptr);
        EXPECT_EQ(labelMessage(), c.message) << c.start << " -> " << c.dest;
        EXPECT_FALSE(screen->isNavigating);
        // Lets the message expire, so that the next case cannot pass on the text left by this one.
        advance(2.0);
        EXPECT_EQ(labelMessage(), "") << "hidden 2 s later";
    }

    // A listed start and a trimmed destination pass; a route over two floors is announced.
    ASSERT_EQ(engine->calculateNaviPath(std::string("Lobby1"), std::vector<std::string>{"Hall2"}, 0, false), "Success");
    // Taken from the engine after the same route was calculated directly, so the announcement is
    // compared with the engine's own order of floors.
    const Text order = engine->getFloorOrder();
    ASSERT_TRUE(order);
    screen->startPosTxtEdit->setText("Lobby1");
    screen->endPosTxtEdit->setText(" Hall2\n");
    screen->onclearPosNaviBtnClick(nullptr);
    EXPECT_EQ(labelMessage(), "");
    EXPECT_TRUE(screen->isNavigating);
    // Guidance has switched the automatic rotation off.
    EXPECT_FALSE(screen->autoRotateFlag);
    EXPECT_TRUE(screen->startPosTxtEdit->isHidden());
    EXPECT_FALSE(screen->naviDestLabel->isHidden());
    EXPECT_TRUE(screen->curLocationBtn->isHidden());
    // The margin becomes the negative sum of the two button heights, so the floor list takes up
    // their room. Two buttons of 40 would give -80.
    EXPECT_DOUBLE_EQ(screen->floorBtnTopMargin->constant,
                     -(screen->autoRotateBtn->frame().height() + screen->curLocationBtn->frame().height()));
    // The alert is a view placed in some window, so each window is searched. Without this flag the
    // loop would pass when no alert is found.
    bool announced = false;
    for (const auto& v : platform::Application::shared().windows()) {
        for (const auto& sub : v->subviews()) {
            auto alert = std::dynamic_pointer_cast<CustomAlertView>(sub);
            if (!alert) continue;
            announced = true;
            EXPECT_EQ(alert->m_labelTitle->text(), "전체 경로 안내");
            EXPECT_EQ(alert->m_labelMessage->text(), "\n" + *order + "을 통한 이동경로입니다.");
            // The tag differs from those of the two closing alerts, so its button must not close
            // anything.
            EXPECT_EQ(alert->tag(), 0);
            ASSERT_TRUE(alert->m_btnCancel);
            EXPECT_EQ(alert->m_btnCancel->currentTitle(), "확인");
            alert->m_btnCancel->tap();
        }
    }
    EXPECT_TRUE(announced);
    // Gives the alert time to go away before the teardown.
    advance(0.2);
}

TEST_F(MapScreenControlsTest, ZoomAndTiltStepsStopAtTheirLimits) {
    struct Case {
        double from;
        bool up;
        double zoom, tilt;
    };
    // Each start value is used for both functions. Zoom moves by 1 within 0 to 21 and tilt by 10
    // within 0 to 90: 20.5 up gives 21 instead of 21.5 but a tilt of 30.5, and 85 up gives a tilt
    // of 90 instead of 95.
    for (const auto& c : std::vector<Case>{{20.5, true, 21, 30.5}, {21, true, 21, 31}, {1, false, 0, 0},
                                            {85, true, 21, 90}, {5, false, 4, 0}}) {
        EXPECT_DOUBLE_EQ(TavroMapViewController::zoomLevelAfterStep(c.from, c.up), c.zoom) << c.from;
        EXPECT_DOUBLE_EQ(TavroMapViewController::viewingAngleAfterStep(c.from, c.up), c.tilt) << c.from;
    }

    openSite();
    auto camera = screen->mapView->camera();
    // Half a step below the zoom limit and half a step below the tilt limit, so one tap on either
    // button reaches the clamp.
    camera.zoom = 20.5f;
    camera.viewingAngle = 85;
    screen->mapView->moveCamera(camera);
    ASSERT_TRUE(screen->zoomLevelCtlUpBtn->tap());
    ASSERT_TRUE(screen->tiltCtlUpBtn->tap());
    pump();
    // The screen keeps its own zoom as a double while the camera holds a float, so both are
    // checked and the camera with a float comparison.
    EXPECT_DOUBLE_EQ(screen->controlledZoomLevel, 21);
    EXPECT_FLOAT_EQ(screen->mapView->camera().zoom, 21.0f);
    EXPECT_DOUBLE_EQ(screen->tilt, 90);
    EXPECT_DOUBLE_EQ(screen->mapView->camera().viewingAngle, 90);
}

TEST_F(MapScreenControlsTest, EachGestureRestartsTheAutoMoveDelay) {
    openSite();
    auto camera = screen->mapView->camera();
    // The camera is passed back unchanged: it is the gesture itself that starts the delay, not a
    // difference in position.
    screen->mapView->gestureMoveCamera(camera);
    pump();
    // The delay outlasts the gesture: the flag for a running gesture is already off while the
    // automatic move is still pending.
    EXPECT_TRUE(screen->pendingAutoMove);
    EXPECT_FALSE(screen->isOnUserGestures) << "idle again after the move";
    EXPECT_EQ(screen->REFRESH_CAM_TERM, 5000);
    advance(3.0);
    screen->mapView->gestureMoveCamera(camera);
    pump();
    // With only the first delay in force the move would have come 5 s after the first gesture. At
    // 7.9 s it is still pending, so the second gesture restarted it.
    advance(4.9);
    EXPECT_TRUE(screen->pendingAutoMove) << "7.9 s after the first gesture, 4.9 s after the second";
    advance(0.2);
    EXPECT_FALSE(screen->pendingAutoMove);
    // While the delay ran, the camera refresh term was the delay itself; afterwards it returns to
    // the default.
    EXPECT_EQ(screen->REFRESH_CAM_TERM, screen->DEFAULT_REFRESH_CAM_TERM);

    // A camera move of the screen's own is no gesture.
    screen->mapView->animateToZoom(19);
    pump();
    EXPECT_FALSE(screen->pendingAutoMove);
}

TEST_F(MapScreenControlsTest, MarkerTapsFillTheEditedFieldUnlessThePlaceIsNoDestination) {
    openSite();
    auto marker = [this](Json data) {
        // Place markers carry their full node name, suffixes included, as a JSON string in the
        // user data. The helper takes JSON so that null and an object can be tried too.
        auto m = platform::MapMarker::make({37.5, 127.0});
        m->userData = std::move(data);
        m->setMap(screen->mapView);
        return m;
    };
    screen->startPosTxtEdit->setText("a");
    screen->endPosTxtEdit->setText("b");
    // No field is being edited, so the tap is accepted but neither text changes.
    EXPECT_TRUE(screen->mapView->tapMarker(marker("Room 3__Z18")));
    EXPECT_EQ(screen->startPosTxtEdit->text(), "a");
    EXPECT_EQ(screen->endPosTxtEdit->text(), "b");
    // A name with the __ZND suffix is refused as a destination, and so are markers whose data is
    // not a string.
    EXPECT_FALSE(screen->mapView->tapMarker(marker("Room 3__Z18__ZND")));
    EXPECT_FALSE(screen->mapView->tapMarker(marker(Json())));
    EXPECT_FALSE(screen->mapView->tapMarker(marker(Json{{"id", 1}})));

    ASSERT_TRUE(screen->endPosTxtEdit->becomeFirstResponder());
    EXPECT_TRUE(screen->mapView->tapMarker(marker("Room 3__Z18")));
    // Only the name before the first suffix is filled in, and choosing a place ends the editing.
    EXPECT_EQ(screen->endPosTxtEdit->text(), "Room 3");
    EXPECT_FALSE(screen->endPosTxtEdit->isEditing());
}

TEST_F(MapScreenControlsTest, AreaLineNamesTheAreaAndTheFloor) {
    auto below = std::make_shared<Graph>();
    below->setFloor(-1);
    // Text before the colon is an id and is dropped from the line. Node 10 has text without a
    // colon, which is used whole, and node 9 has none.
    below->makeNode(7, FixtureSite::a(), "Desk", -1, 0, std::nullopt, std::nullopt, "id:진료과");
    auto upper = std::make_shared<Graph>();
    upper->setFloor(3);
    upper->makeNode(9, FixtureSite::b(), "Hall", 3, 0, std::nullopt, std::nullopt, std::nullopt);
    upper->makeNode(10, FixtureSite::c(), "Shop", 3, 0, std::nullopt, std::nullopt, "약국");
    auto total = std::make_shared<Graph>();
    engine->setGraphs({{-1, below}, {3, upper}}, total);
    // Neither a view nor a window is needed, because the line is built from the engine's graph of
    // the current floor.
    TavroMapViewController screenAlone;
    screenAlone.setCurrentPresenceService(engine);

    engine->setCurrentFloor(-1);
    EXPECT_EQ(screenAlone.makeAreaInfomationStr(7), "위치: 진료과 지하 1층");
    // A node that is not on the current floor gives no line at all, unlike a known node without an
    // area.
    EXPECT_EQ(screenAlone.makeAreaInfomationStr(99), std::nullopt);
    engine->setCurrentFloor(3);
    // The empty area leaves two spaces in a row; the line is not tidied up.
    EXPECT_EQ(screenAlone.makeAreaInfomationStr(9), "위치:  3층");
    EXPECT_EQ(screenAlone.makeAreaInfomationStr(10), "위치: 약국 3층");
}

TEST_F(MapScreenControlsTest, CloseAsksFirstWithTheTitleOfWhatIsRunning) {
    openSite();
    // Returns the last alert found in window order, or null when none is on screen.
    auto shownAlert = [] {
        std::shared_ptr<CustomAlertView> found;
        for (const auto& w : platform::Application::shared().windows())
            for (const auto& sub : w->subviews())
                if (auto a = std::dynamic_pointer_cast<CustomAlertView>(sub)) found = a;
        return found;
    };
    screen->closeMap(nullptr);
    auto alert = shownAlert();
    ASSERT_TRUE(alert);
    // The tag tells the shared alert handling which question was answered, so the two closing
    // alerts need different ones.
    EXPECT_EQ(alert->tag(), TavroMapViewController::kCloseMapAlertTag);
    EXPECT_EQ(alert->m_labelTitle->text(), "맵 종료");
    EXPECT_EQ(alert->m_labelMessage->text(), "맵을 종료하시겠습니까?");
    EXPECT_EQ(alert->m_btnCancel->currentTitle(), "취소");
    EXPECT_EQ(alert->m_btnOther->currentTitle(), "확인");
    alert->m_btnCancel->tap();
    // Waits for the first alert to disappear, since the search would otherwise find it again.
    advance(0.2);
    EXPECT_TRUE(screen->mapView) << "\"취소\" keeps the map open";

    // During guidance the same close button asks about ending the guidance instead of the map.
    screen->isNavigating = true;
    screen->setPopupTitleText(std::string(""));
    screen->closeMap(nullptr);
    alert = shownAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->tag(), TavroMapViewController::kCloseNaviAlertTag);
    EXPECT_EQ(alert->m_labelTitle->text(), "경로 안내 종료");
    EXPECT_EQ(alert->m_labelMessage->text(), "경로 안내를 종료하시겠습니까?");
    alert->m_btnCancel->tap();
    advance(0.2);

    screen->isNavigating = false;
    screen->closeMap(nullptr);
    alert = shownAlert();
    ASSERT_TRUE(alert);
    // Checked before the confirming tap, because the same tap on the guidance alert would end
    // something else.
    ASSERT_EQ(alert->tag(), TavroMapViewController::kCloseMapAlertTag);
    alert->m_btnOther->tap();
    advance(0.2);
    // A closed screen has let go of its map view, so this pointer shows whether the map is open.
    EXPECT_FALSE(screen->mapView) << "\"확인\" closes the map";
}

// ------------------------------------------------------------------ developer drawings

TEST_F(MapScreenControlsTest, DeveloperMenuOpensOnTheFifthTapOnlyWhenAllowed) {
    openSite();
    // Returns whatever sheet is on screen after the taps, or null, so that one call covers both
    // outcomes.
    auto tapMenu = [this](int times) {
        for (int i = 0; i < times; ++i) screen->showMenuList(screen->menuBtn);
        pump();
        return platform::AlertController::presented();
    };
    ASSERT_FALSE(screen->menuEnable) << "no bundle identifier is allowed by default";
    // Far more than five taps, so the missing sheet is due to the permission and not to the count.
    EXPECT_FALSE(tapMenu(12));

    screen->menuEnable = true;
    // Starts the count from a known value, whatever the refused taps have done to it.
    screen->menuEnableCount = 0;
    EXPECT_FALSE(tapMenu(4));
    auto sheet = tapMenu(1);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->preferredStyle(), platform::AlertController::Style::ActionSheet);
    ASSERT_EQ(sheet->actionTitles().size(), 11u);
    EXPECT_EQ(sheet->actionTitles().front(), "비콘 보이기");
    EXPECT_EQ(sheet->actionTitles().back(), "취소");
    // Opening the sheet resets the count, so the next opening takes five taps again.
    EXPECT_EQ(screen->menuEnableCount, 0);

    auto choose = [&](const std::string& entry) {
        // The sheet opened above is still on screen at the first use; later uses have to open it
        // again, since choosing an entry closes it.
        auto shown = platform::AlertController::presented();
        if (!shown) shown = tapMenu(5);
        ASSERT_TRUE(shown);
        ASSERT_TRUE(shown->tapAction(entry));
        pump();
    };
    choose("노드 보이기");
    const size_t nodes = screen->nodeArray.size();
    ASSERT_EQ(nodes, 3u);
    // One marker per node. The repeated choice below must show the existing markers and not add a
    // second set.
    EXPECT_EQ(screen->nodeMarkers.size(), nodes);
    choose("노드 보이기");
    EXPECT_EQ(screen->nodeMarkers.size(), nodes) << "made once";
    // Each edge is kept by both of its nodes and drawn once, in yellow.
    ASSERT_EQ(screen->edgePolyArray.size(), 2u);
    EXPECT_EQ(attached("polyline").size(), 2u);
    for (const auto& line : screen->edgePolyArray) {
        EXPECT_EQ(line->strokeColor, Color::rgba(1, 1, 0));
        EXPECT_DOUBLE_EQ(line->strokeWidth, 3);
        EXPECT_EQ(line->path.count(), 2u);
    }
    EXPECT_EQ(screen->nodeMarkers[0]->icon->size(), (platform::Size{5, 5}));
    // The difference is the one invisible marker of the overlay, which belongs to neither the
    // nodes nor the place labels.
    EXPECT_EQ(attached("marker").size() - 1, nodes + screen->destMarkers.size()) << "and the invisible overlay marker";

    choose("노드 숨기기");
    // Hiding only detaches the markers from the map; the array keeps them for the next showing.
    for (const auto& m : screen->nodeMarkers) EXPECT_FALSE(m->map());
    EXPECT_TRUE(attached("polyline").empty());

    choose("테스트 모드 켜기");
    EXPECT_TRUE(screen->testMode);
    choose("테스트 모드 끄기");
    EXPECT_FALSE(screen->testMode);

    choose("노드 보이기");
    ASSERT_TRUE(screen->changeFloor(2, false));
    // The markers belong to the floor just left, so they are dropped and not merely hidden.
    EXPECT_TRUE(screen->nodeMarkers.empty()) << "a floor change takes the drawings away";
    EXPECT_TRUE(screen->edgePolyArray.empty());
}

TEST_F(MapScreenControlsTest, GeofencesDrawTheirAreaBoundaryAndNameAtTheCentre) {
    openSite();
    auto data = std::make_shared<GeofenceData>();
    auto ward = std::make_shared<GeofenceInfo>();
    ward->fcName = "Ward";
    // A small triangle: three corners are enough for an area, and the first one is not repeated at
    // the end.
    ward->addPolygonPoint(37.5, 127.0);
    ward->addPolygonPoint(37.5, 127.00004);
    ward->addPolygonPoint(37.50003, 127.00004);
    ward->checkoutaddPoplygonPoints();
    // A fence without points, which has to be drawn without failing and must not shift the indexes
    // of the fence before it.
    auto empty = std::make_shared<GeofenceInfo>();
    empty->fcName = "Empty";
    data->addGeofenceInfo(ward);
    data->addGeofenceInfo(empty);
    screen->currentGeofenceData = data;
    screen->showGeofence(true);

    // The three arrays run in parallel, one entry per fence in the order of the data: index 0 is
    // the ward and 1 the empty fence.
    ASSERT_EQ(screen->geofencePolygonArray.size(), 2u);
    ASSERT_EQ(screen->geofenceBoundaryPolygonArray.size(), 2u);
    ASSERT_EQ(screen->geofenceMarkerArray.size(), 2u);
    const auto& area = *screen->geofencePolygonArray[0];
    EXPECT_EQ(area.fillColor, Color::rgba(0, 0.5, 0, 0.25));
    EXPECT_EQ(area.strokeColor, Color::rgba(0, 0, 0.5, 1));
    EXPECT_DOUBLE_EQ(area.strokeWidth, 2);
    EXPECT_TRUE(area.tappable);
    EXPECT_EQ(area.title, "Ward");
    EXPECT_EQ(area.path.count(), 3u);
    const auto& boundary = *screen->geofenceBoundaryPolygonArray[0];
    EXPECT_EQ(boundary.fillColor, Color::rgba(0, 0.5, 0, 0.2));
    EXPECT_EQ(boundary.strokeColor, Color::rgba(0.5, 0, 0, 0.5));
    EXPECT_TRUE(boundary.tappable);
    EXPECT_EQ(boundary.title, "");
    // Compared with the fence's own boundary points, so the check holds whatever their number is.
    EXPECT_EQ(boundary.path.count(), ward->getPolygon().getBoundaryPoints().size());

    const auto& name = *screen->geofenceMarkerArray[0];
    const Pos centre = ward->getPolygon().getCenterOfPoygon();
    EXPECT_DOUBLE_EQ(name.position.latitude, centre.x);
    EXPECT_DOUBLE_EQ(name.position.longitude, centre.y);
    EXPECT_EQ(name.title, "Ward");
    ASSERT_TRUE(name.icon && !name.icon->drawings().empty());
    // The name is drawn into the marker's icon, whose first layer is green.
    EXPECT_EQ(name.icon->drawings()[0].fill, Color::rgba(0, 1, 0));
    // Without points: an empty area and the name at (0, 0).
    EXPECT_EQ(screen->geofencePolygonArray[1]->path.count(), 0u);
    EXPECT_EQ(screen->geofenceMarkerArray[1]->position, (CLLocationCoordinate2D{0, 0}));
    // Two polygons for each fence, area and boundary, and the empty fence has its pair as well.
    EXPECT_EQ(attached("polygon").size(), 4u);

    screen->showGeofence(false);
    EXPECT_TRUE(attached("polygon").empty());
    EXPECT_TRUE(screen->geofenceMarkerArray.empty());
}

// ------------------------------------------------------------------ labels and test overlays

TEST_F(MapScreenControlsTest, PlaceLabelsAppearFromTheirOwnZoomLevel) {
    openSite();
    auto graph = std::make_shared<Graph>();
    graph->setFloor(1);
    int64_t id = 1;
    // Ordinary names, suffixed names and names that get no label are mixed. All nodes share one
    // point, because only the names decide here.
    for (const char* name : {"Lobby", "Ward__Z18", "Room__Z19__ZND", "999", "EV 1", "1ES", ""})
        graph->makeNode(id++, FixtureSite::a(), std::string(name), 1, 0, std::nullopt, std::nullopt, std::nullopt);
    engine->setGraphs({{1, graph}}, std::make_shared<Graph>());
    engine->setCurrentFloor(1);
    screen->location->bearing = 30;
    screen->addDestinationMarker();

    ASSERT_EQ(screen->destMarkers.size(), 3u);
    std::vector<std::string> names;
    for (const auto& m : screen->destMarkers) names.push_back(m->userData.get<std::string>());
    // The number, the lift and escalator style names and the empty name are left out. The others
    // keep their suffixes in the user data, since the zoom level is read from them later.
    EXPECT_EQ(names, (std::vector<std::string>{"Lobby", "Ward__Z18", "Room__Z19__ZND"}));
    EXPECT_TRUE(screen->destMarkers[1]->flat);
    // The labels lie flat and take the plan's bearing, so they turn with the floor picture.
    EXPECT_DOUBLE_EQ(screen->destMarkers[1]->rotation, 30);

    auto visible = [this] {
        std::vector<std::string> out;
        for (const auto& m : screen->destMarkers)
            if (m->map()) out.push_back(*TavroMapViewController::getTargetName(m->userData.get<std::string>()));
        return out;
    };
    struct Case {
        float zoom;
        std::vector<std::string> shown;
    };
    // The comparison is strict: a place marked Z18 is still hidden at exactly 18.0 and appears at
    // 18.5. A place without a suffix is hidden at 17.5 and appears at 17.6.
    for (const auto& c : std::vector<Case>{{17.5f, {}},
                                           {17.6f, {"Lobby"}},
                                           {18.0f, {"Lobby"}},
                                           {18.5f, {"Lobby", "Ward"}},
                                           {19.0f, {"Lobby", "Ward"}},
                                           {19.5f, {"Lobby", "Ward", "Room"}}}) {
        auto camera = screen->mapView->camera();
        camera.zoom = c.zoom;
        screen->mapView->animateToCameraPosition(camera);
        pump();
        EXPECT_EQ(visible(), c.shown) << c.zoom;
    }
    EXPECT_EQ(TavroMapViewController::getZoomLevel(std::string("Room__Z19__ZND")), 19);
    // Without a suffix the level is 0, so the threshold near 17.5 seen above does not come from
    // the name.
    EXPECT_EQ(TavroMapViewController::getZoomLevel(std::string("Lobby")), 0);
    EXPECT_TRUE(TavroMapViewController::checkExceptNode(std::nullopt));
}

TEST_F(MapScreenControlsTest, CalculationPointsMakeARingAroundThePosition) {
    const CLLocationCoordinate2D at{37.5, 127.0};
    const Pos north(37.5001, 127.0), east(37.5, 127.0001), south(37.4999, 127.0);
    // Two points stay an open line, reordered so that the northern one comes first.
    auto two = TavroMapViewController::calcPointPath({east, north}, at);
    EXPECT_EQ(two.coordinates(), (std::vector<CLLocationCoordinate2D>{{37.5001, 127.0}, {37.5, 127.0001}}));
    // Three or more make a closed ring by repeating the first point: three inputs give four
    // coordinates. The order comes from the points and not from the input.
    auto three = TavroMapViewController::calcPointPath({east, south, north}, at);
    EXPECT_EQ(three.coordinates(), (std::vector<CLLocationCoordinate2D>{
                                       {37.5001, 127.0}, {37.4999, 127.0}, {37.5, 127.0001}, {37.5001, 127.0}}));

    // Without calculation points or selected beacons the old overlays only go away.
    openSite();
    // Both overlays are attached beforehand, so that their removal can be seen; otherwise the
    // checks below would hold from the start.
    screen->calcPointPolyline->setMap(screen->mapView);
    auto old = platform::MapMarker::make(at);
    old->setMap(screen->mapView);
    screen->selectedBeaconMarkers.push_back(old);
    screen->drawCalcPointPolyline(at);
    screen->addSelectedBeaconMarkers();
    EXPECT_FALSE(screen->calcPointPolyline->map());
    EXPECT_FALSE(old->map());
    EXPECT_TRUE(screen->selectedBeaconMarkers.empty());
}

// ------------------------------------------------------------------ search lists and calibration popup

TEST_F(MapScreenControlsTest, DestinationNamesFeedBothSuggestionListsOnce) {
    openSite();
    ASSERT_TRUE(screen->startAutoCpltDecorator && screen->endAutoCpltDecorator);
    // The expected names come from the engine itself, so the test does not depend on the fixture's
    // full list.
    const auto names = *engine->getDestination();
    EXPECT_EQ(screen->positionNameDatas, names);
    EXPECT_EQ(screen->endAutoCpltDecorator->myTextField, screen->endPosTxtEdit);
    EXPECT_EQ(screen->endAutoCpltDecorator->myTableView, screen->endAutoCpltTableView);

    // Typing in the destination field lists the matching names under it.
    ASSERT_TRUE(screen->endPosTxtEdit->typeText("hall"));
    EXPECT_FALSE(screen->endAutoCpltTableView->isHidden());
    // Typed in lower case, so the match ignores case.
    EXPECT_EQ(screen->endAutoCpltDecorator->autocompleteDatas, (std::vector<std::string>{"Hall1", "Hall2"}));
    // A touch outside the fields closes the list and also ends the editing.
    screen->touchesBegan();
    EXPECT_TRUE(screen->endAutoCpltTableView->isHidden());
    EXPECT_FALSE(screen->endPosTxtEdit->isEditing());

    // A reload of the route data keeps the lists and replaces their candidates.
    auto kept = screen->endAutoCpltDecorator;
    screen->updateNodeInfo(true);
    EXPECT_EQ(screen->endAutoCpltDecorator, kept);
    // Equality with the full list also rules out names being appended a second time.
    EXPECT_EQ(kept->candidatesNameDatas, names);
}

TEST_F(MapScreenControlsTest, SwitchingRotationOnOffersTheCalibrationPopupOnceInTwelveHours) {
    openSite();
    ASSERT_TRUE(screen->autoRotateFlag);
    // Rotation starts switched on, so the first tap turns it off, and that direction must not
    // offer the popup.
    ASSERT_TRUE(screen->autoRotateBtn->tap());
    EXPECT_FALSE(screen->autoRotateFlag);
    EXPECT_FALSE(screen->presentedViewController());

    ASSERT_TRUE(screen->autoRotateBtn->tap());
    EXPECT_TRUE(screen->autoRotateFlag);
    auto popup = std::dynamic_pointer_cast<EightPatternPopup>(screen->presentedViewController());
    ASSERT_TRUE(popup);
    // The time is stored when the popup appears, before its button is pressed.
    EXPECT_TRUE(platform::UserDefaults::standard().date(EightPatternPopup::kConfirmTimeKey));
    popup->clickOkButton();
    pump();

    // One hour is well within the twelve. The first tap turns rotation off and the second on,
    // which is the case that would offer the popup.
    advance(3600);
    ASSERT_TRUE(screen->autoRotateBtn->tap());
    ASSERT_TRUE(screen->autoRotateBtn->tap());
    EXPECT_TRUE(screen->autoRotateFlag) << "rotation goes on without the popup";
    EXPECT_FALSE(screen->presentedViewController());
}

TEST_F(MapScreenControlsTest, TheLoadersScreenTurnsRotationOnWithTheCalibrationPopup) {
    // The loader has to work with both registered storyboard names, the base one and the one with
    // the host suffix.
    for (const std::string& board : {std::string(TavroBleMapStoryboards::kBaseName),
                                     std::string(TavroBleMapStoryboards::kBaseName) + "_" +
                                         TavroBleMapStoryboards::kHostSuffix}) {
        SCOPED_TRACE(board);
        // The first round stores the time of its popup, so without this removal the second round
        // would show none.
        platform::UserDefaults::standard().remove(EightPatternPopup::kConfirmTimeKey);
        TavroBleMapWrapper loader;
        loader.setStoryboardName(board);
        screen = std::dynamic_pointer_cast<TavroMapViewController>(loader.getMapViewController());
        ASSERT_TRUE(screen);
        // Held here so that the navigation controller can be given to the window and asked for its
        // popup later.
        std::shared_ptr<platform::ViewController> navigation = screen->navigationController();
        ASSERT_TRUE(navigation) << "the storyboard's initial scene is the navigation controller";
        window = platform::Window::makeKeyWindow(navigation);
        pump();
        // As the application's glue styles it: rotation off.
        loader.setAutoRotation(false);
        // Rotation was just switched off by the loader, so a single tap is enough to turn it on.
        ASSERT_TRUE(screen->autoRotateBtn->tap());
        pump();
        EXPECT_TRUE(screen->autoRotateFlag);
        // The popup is presented on the navigation controller around the map screen, so that is
        // where it has to be looked for.
        EXPECT_TRUE(std::dynamic_pointer_cast<EightPatternPopup>(navigation->presentedViewController()));
        // The next round replaces the screen, so this one is closed while it is still held.
        screen->closeMapView();
        pump();
    }
}

TEST_F(MapScreenControlsTest, RotationStaysOffWhenTheStoryboardHasNoCalibrationPopup) {
    platform::Storyboard::resetForTesting();
    // The new storyboard holds the map scene only, so looking up the popup's scene must fail.
    platform::Storyboard::registerScene("Bare", TavroBleMapStoryboards::kMapScene,
                                        [] { return TavroBleMapStoryboards::makeMapScreen(); });
    screen = std::dynamic_pointer_cast<TavroMapViewController>(
        platform::Storyboard::named("Bare")->instantiateViewController(TavroBleMapStoryboards::kMapScene));
    ASSERT_TRUE(screen);
    window = platform::Window::makeKeyWindow(screen);
    screen->autoRotateFlag = false;
    // The popup would be due, as no time is stored. Since it cannot be made, rotation is not
    // switched on, unlike in the case where the popup was shown recently.
    screen->onAutoRotateBtnClick(screen->autoRotateBtn);
    EXPECT_FALSE(screen->autoRotateFlag);
}

// ------------------------------------------------------------------ the picture

// A light floor plan with a darker grid every 32 pixels.
platform::Bytes controlsFloorPlan(uint32_t side) {
    // Three bytes per pixel, row by row. With a side of 512 the lines fall at 0, 32, up to 480, so
    // there are 16 in each direction.
    platform::RgbPixels pixels{side, side, std::vector<uint8_t>(size_t(side) * side * 3, 0xF4)};
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x)
            if (x % 32 == 0 || y % 32 == 0)
                for (int c = 0; c < 3; ++c) pixels.rgb[(size_t(y) * side + x) * 3 + size_t(c)] = 0xC8;
    return *platform::encodePng(pixels);
}

TEST_F(MapScreenControlsTest, DeveloperDrawingsAndPlaceLabelsShowOnTheFloorPicture) {
    // Registered before the site is opened, so that the screen finds the floor picture when it
    // loads.
    platform::Image::registerNamed(std::string("TavroBleMap.bundle/") + FixtureSite::kUuid + "_floor_image1",
                                   platform::Image::fromData(controlsFloorPlan(512)));
    // The bundle's node and beacon dots.
    for (auto [name, colour] : std::vector<std::pair<std::string, Color>>{{"node_marker", Color::rgba(0, 0, 1)},
                                                                         {"beacon_marker", Color::rgba(1, 0, 0)}}) {
        platform::Image::registerNamed("TavroBleMap.bundle/" + name,
                                       platform::Image::drawn({10, 10}, 1, {{nullptr, colour, Rect(0, 0, 10, 10)}}));
    }
    openSite();

    // A floor of a lift stop in the middle and four places around it; radiology shows its name
    // from zoom 19 on.
    auto floor = std::make_shared<Graph>();
    // Replaces the fixture's graph for floor 1, so the picture's positions are known exactly.
    floor->setFloor(1);
    const std::vector<std::tuple<int64_t, double, double, std::string>> places = {
        {1, 37.49982, 126.99982, "정문"},
        {2, 37.49982, 127.00018, "원무과"},
        {3, 37.50018, 127.00018, "영상의학과__Z19"},
        {4, 37.50018, 126.99982, "약국"},
        {5, 37.50000, 127.00000, "EV1"}};
    for (const auto& [id, lat, lng, name] : places)
        floor->makeNode(id, Pos(lat, lng), name, 1, 0, std::nullopt, std::nullopt, std::nullopt);
    std::vector<std::shared_ptr<Edge>> edges;
    // Four edges join the places to the lift in the middle. The fifth, from 1 to 2, runs along
    // latitude 37.49982, and the colour of its midpoint is checked later.
    for (auto [from, to] : std::vector<std::pair<int64_t, int64_t>>{{1, 5}, {2, 5}, {3, 5}, {4, 5}, {1, 2}})
        edges.push_back(std::make_shared<Edge>(*floor, from, to));
    floor->setEdges(edges);
    engine->setGraphs({{1, floor}}, std::make_shared<Graph>());
    engine->setCurrentFloor(1);
    // Makes the screen take over the new graph; the labels and edges drawn below are built from
    // it.
    screen->updateNodeInfo(true);

    // The beacons of this floor only.
    screen->beaconArray.clear();
    for (const auto& [lat, lng] : std::vector<std::pair<double, double>>{
             {37.49995, 126.99995}, {37.50005, 127.00005}, {37.50005, 126.99995}}) {
        // All three share one key, since only their positions are drawn here.
        screen->beaconArray.push_back(std::make_shared<TavroBeacon>(FixtureSite::key(1, 1), 60001, lat, lng, 0));
    }
    auto data = std::make_shared<GeofenceData>();
    auto desk = std::make_shared<GeofenceInfo>();
    desk->fcName = "원무과 대기";
    // A rectangle south-east of the centre, placed so that none of the graph's edges covers the
    // point sampled inside it.
    for (auto [lat, lng] : std::vector<std::pair<double, double>>{
             {37.49996, 127.00004}, {37.49996, 127.00014}, {37.49986, 127.00014}, {37.49986, 127.00004}})
        desk->addPolygonPoint(lat, lng);
    desk->checkoutaddPoplygonPoints();
    data->addGeofenceInfo(desk);
    screen->currentGeofenceData = data;

    screen->addNodeMarkers();
    screen->showNodeMarkers(true);
    screen->addBeaconMarkers();
    screen->showBeaconMarkers(true);
    screen->showGeofence(true);
    // Zoom 20 is above the level of radiology's Z19 suffix, so all four labels are attached.
    screen->mapView->moveCamera({{37.5, 127.0}, 20, 0, 0});
    pump();
    ASSERT_EQ(screen->edgePolyArray.size(), 5u);
    ASSERT_EQ(screen->destMarkers.size(), 4u) << "the lift stop has no label";
    for (const auto& m : screen->destMarkers) EXPECT_TRUE(m->map());

    // The picture is framed on what the floor shows.
    const int side = 480;
    // Drawing, finding a pixel and writing the file all use this one camera and size; with
    // different ones the sampled pixels would not match the coordinates.
    const auto framed = screen->mapView->cameraFramingScene(side, side);
    auto picture = screen->mapView->draw(side, side, framed);
    ASSERT_TRUE(picture);
    auto pixelAt = [&](CLLocationCoordinate2D c) {
        const auto p = screen->mapView->pointForCoordinate(c, side, side, framed);
        return picture->pixel(int(p.x), int(p.y));
    };
    // Halfway from the main entrance to the reception: the yellow edge line.
    const Color edge = pixelAt({37.49982, 127.0});
    EXPECT_GT(edge.red, 0.8);
    EXPECT_GT(edge.green, 0.8);
    EXPECT_LT(edge.blue, 0.3);
    // Inside the geofence, on the floor plan: tinted green.
    const Color fence = pixelAt({37.49994, 127.00013});
    EXPECT_GT(fence.green, fence.red + 0.05);
    EXPECT_GT(fence.green, fence.blue + 0.05);

    // Kept for people to look at: in $VELMORA_MAP_PICTURES or map-pictures/ where the test runs.
    const char* folder = std::getenv("VELMORA_MAP_PICTURES");
    // A variable that is set but empty counts as not set, so the pictures do not end up in the
    // root folder.
    const std::string pictures = folder && *folder ? folder : "map-pictures";
    // An output folder, as the umask allows (the home's own folders are private).
    std::error_code ignored;
    // The error code keeps this call from throwing; if the folder could not be made, the check on
    // writing the file fails instead.
    std::filesystem::create_directories(pictures, ignored);
    const std::string path = pictures + "/map-developer-drawings.png";
    EXPECT_TRUE(screen->mapView->writeDrawing(path, side, side, framed));
    EXPECT_TRUE(platform::fs::fileExists(path));
}

}  // namespace
}  // namespace tavro
