#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

#include "platform/foundation/Settings.h"
#include "platform/maps/MapView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Controls.h"
#include "platform/ui/EntryPresenter.h"
#include "platform/ui/Toast.h"
#include "positioning/Engine/EngineParts.h"
#include "positioning/Engine/TavroPresenceMonService.h"
#include "positioning/MapScreen/CustomAlertView.h"
#include "positioning/MapScreen/TavroMapViewController.h"
#include "positioning/MapSite/Location.h"
#include "platform/ui/Alert.h"
#include "positioning/tests/GuidedWalkSite.h"
#include "positioning/tests/PositioningTestFixture.h"

namespace tavro {
namespace {

using testing::GuidedWalkSite;

// A map screen made by hand over an engine without scanning or server parts, holding the
// guided-walk site's route graph on floor 1.
class MapScreenNaviTest : public testing::PositioningTest {
protected:
    void SetUp() override {
        PositioningTest::SetUp();
        TavroPresenceMonService::resetProcessValues();
        platform::EntryPresenter::resetForTesting();
        GuidedWalkSite::registerArtwork();
        engine = TavroPresenceMonService::make(EngineParts::inert());
        engine->setCurrentFloor(GuidedWalkSite::kFloor);
        GuidedWalkSite::loadGraphs(*engine);
        screen = std::make_shared<TavroMapViewController>();
        screen->presenceMonSvc = engine;
        screen->currentFloor = GuidedWalkSite::kFloor;
        screen->mapView = platform::MapView::make();
        testing::attachGuidanceOutlets(*screen);
    }
    void TearDown() override {
        screen.reset();
        engine.reset();
        pump();
        platform::EntryPresenter::resetForTesting();
        TavroPresenceMonService::resetProcessValues();
        PositioningTest::TearDown();
    }

    std::shared_ptr<Node> startNode() const { return engine->getStartNodeInfo(); }
    std::vector<int64_t> destinationIds() const {
        std::vector<int64_t> ids;
        for (const auto& n : engine->naviPathInfo().destinations()) ids.push_back(n->getNodeId());
        return ids;
    }
    size_t shown(const std::vector<std::shared_ptr<platform::MapMarker>>& markers) const {
        size_t n = 0;
        for (const auto& m : markers) n += m->map() != nullptr;
        return n;
    }
    void startRoute(const std::string& start, const std::string& dest) {
        screen->startPosTxtEdit->setText(start);
        screen->endPosTxtEdit->setText(dest);
        screen->startNavigation();
    }

    // The label message on show ("" when hidden), and the timed message: title, text, seconds.
    std::string labelMessage() const { return screen->toastMsgLabel->isHidden() ? "" : screen->toastMsgLabel->text(); }
    std::tuple<std::string, std::string, double> timedMessage() const {
        auto toast = platform::Toast::current();
        auto attributes = platform::EntryPresenter::currentAttributes();
        if (!toast || !attributes) return {"", "", 0};
        return {toast->toastTitle(), toast->message(), attributes->displayDuration};
    }
    // Answers every custom alert on show with its first button, so none outlives the test.
    static void answerAlerts() {
        for (const auto& window : platform::Application::shared().windows())
            for (const auto& view : std::vector(window->subviews()))
                if (auto alert = std::dynamic_pointer_cast<CustomAlertView>(view); alert && alert->m_btnCancel)
                    alert->m_btnCancel->tap();
    }

    std::shared_ptr<TavroPresenceMonService> engine;
    std::shared_ptr<TavroMapViewController> screen;
};

TEST_F(MapScreenNaviTest, TheRouteRequestStartsAtTheEntranceUntilAPositionIsKnownAndTakesTheCallersEntriesOnce) {
    // No position yet: "현재위치" (or an empty start) stands for the main entrance setting.
    // Blanks around the texts go, the ideographic space of a Korean keyboard too.
    startRoute(" \u3000\n", std::string("\u3000 ") + GuidedWalkSite::kDestination + "\t");
    ASSERT_TRUE(startNode());
    EXPECT_EQ(startNode()->getNodeId(), 1);
    EXPECT_EQ(destinationIds(), (std::vector<int64_t>{7}));
    EXPECT_EQ(screen->btnFlagFloorStart, 1);
    EXPECT_EQ(screen->btnFlagFloorArrival, 1);
    EXPECT_FALSE(screen->pathPolyArray.empty());
    platform::EditionSettings::shared().set("facilityStartPlace", platform::Json("카페"));
    startRoute("현재위치", GuidedWalkSite::kDestination);
    EXPECT_EQ(startNode()->getNodeId(), 8);

    // With a position on the graph the route starts there.
    screen->currentNodeIdx = 3;
    engine->naviPathInfo().setCurrentNodeIndex(3);
    startRoute("", GuidedWalkSite::kDestination);
    EXPECT_EQ(startNode()->getNodeId(), 3);
    screen->currentNodeIdx = 0;

    // The caller's "node:" entries while the fields show the bare ids: start node 2, the list
    // "node:6" then the field's "6" (which names no place, so the planner skips it).
    screen->startNEndMap = {{"start", "node:2"}, {"dest0", "node:6"}};
    startRoute("2", "6");
    ASSERT_TRUE(startNode());
    EXPECT_EQ(startNode()->getNodeId(), 2);
    EXPECT_EQ(destinationIds(), (std::vector<int64_t>{6}));
    EXPECT_TRUE(screen->startNEndMap.empty());
    EXPECT_FALSE(screen->pathPolyArray.empty());
    // The next start reads the fields alone: "2" names no place, the plan fails and the
    // drawing goes.
    startRoute("2", "6");
    EXPECT_FALSE(startNode());
    EXPECT_TRUE(screen->pathPolyArray.empty());
    EXPECT_TRUE(screen->arrowMarkers.empty());

    // A caller start naming another place drops every caller entry.
    screen->startNEndMap = {{"start", "복도2"}, {"dest0", "node:6"}};
    startRoute("정문", "카페");
    EXPECT_EQ(startNode()->getNodeId(), 1);
    EXPECT_EQ(destinationIds(), (std::vector<int64_t>{8}));
}

// The route 정문 -> 영상의학과 turns at the hall (node 4): the planner marks the route's first
// point, the hall and the destination as turn points.
TEST_F(MapScreenNaviTest, ArrowsStandAtTurnsBeforeTheLastAndTheEndIconsAtTheRoutesEnds) {
    startRoute("정문", GuidedWalkSite::kDestination);
    ASSERT_EQ(screen->pathPolyArray.size(), 1u);
    const auto& line = screen->pathPolyArray[0];
    EXPECT_EQ(line->path.count(), 7u);
    EXPECT_EQ(line->strokeColor, platform::Color::rgba(1, 0, 0, 1));
    EXPECT_EQ(line->strokeWidth, 5.0);
    EXPECT_EQ(line->map(), screen->mapView);

    // A hand-made segment from the start node with turns at points 3 and 7 (the destination):
    // key points 0, 2, 3, 6, 7, one arrow at point 3 turned the way from point 2.
    screen->clearArrowMarker();
    PathList segment;
    for (int i = 0; i < 9; ++i) {
        Pos p = i == 0 ? GuidedWalkSite::position(1) : i == 7 ? GuidedWalkSite::position(7)
                                                              : Pos(37.4 + i * 1e-4, 127.1 + i * i * 1e-4);
        segment.push_back(std::make_shared<PathInfo>(p.x, p.y, 100 + i, i == 3 || i == 7, 1, std::nullopt,
                                                     std::nullopt, std::nullopt));
    }
    screen->drawArrowOnPath(segment);
    ASSERT_EQ(screen->arrowMarkers.size(), 3u);
    const auto& arrow = screen->arrowMarkers[0];
    EXPECT_EQ(arrow->position.latitude, segment[3]->latitude);
    EXPECT_EQ(arrow->position.longitude, segment[3]->longitude);
    EXPECT_DOUBLE_EQ(arrow->rotation, TavroPresenceMonService::getDegree(segment[2]->latitude, segment[2]->longitude,
                                                                         segment[3]->latitude, segment[3]->longitude));
    ASSERT_TRUE(arrow->icon);
    EXPECT_EQ(arrow->icon->size(), (platform::Size{15, 15}));
    EXPECT_EQ(arrow->anchor, (platform::Point{0.5, 0.0}));
    EXPECT_TRUE(arrow->flat);
    EXPECT_EQ(arrow->appearAnimation, platform::MarkerAnimation::Pop);
    for (size_t i : {1u, 2u}) {
        const auto& icon = screen->arrowMarkers[i];
        Pos at = GuidedWalkSite::position(i == 1 ? 1 : 7);
        EXPECT_EQ(icon->position.latitude, at.x) << i;
        EXPECT_EQ(icon->position.longitude, at.y) << i;
        ASSERT_TRUE(icon->icon);
        EXPECT_EQ(icon->icon->size(), (platform::Size{60, 60}));
        EXPECT_EQ(icon->anchor, (platform::Point{0.2, 1.0}));
        EXPECT_FALSE(icon->flat);
    }

    // Only the last point turns: no arrow, and without the start node there is no start icon.
    screen->clearArrowMarker();
    for (auto& point : segment) point->isCrossNode = false;
    segment.back()->isCrossNode = true;
    segment.erase(segment.begin());
    screen->drawArrowOnPath(segment);
    EXPECT_TRUE(screen->arrowMarkers.empty());
}

TEST_F(MapScreenNaviTest, TurnIconsAndTextsFollowTheCompassWordsAndTheLanguage) {
    struct Case {
        Text current, next;
        Text icon;
    };
    const Case cases[] = {
        {"SE", "SW", "navi_s03_right_01"}, {"N", "NE", "navi_s03_right_02"}, {"N", "SW", "navi_s03_left_03"},
        {"nw", "w", "navi_s03_left_02"},   {"E", "N", "navi_s03_left_01"},   {"S", "NW", "navi_s03_right_03"},
        {"SE", "SE", std::nullopt},        {"N", "S", std::nullopt},         {"N", "UP", std::nullopt},
        {"N", std::nullopt, "navi_s03_straight"}, {"", "E", "navi_s03_straight"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(screen->getDirectionIcon(c.current, c.next), c.icon)
            << c.current.value_or("-") << " " << c.next.value_or("-");

    EXPECT_EQ(screen->getDirectionText("navi_s03_left_02", "중앙홀"), Text("중앙홀에서 좌측으로"));
    EXPECT_EQ(screen->getDirectionText("navi_s03_right_03", std::nullopt), Text("에서 우측으로"));
    EXPECT_EQ(screen->getDirectionText("navi_s03_straight", "중앙홀"), Text("직진"));
    EXPECT_EQ(screen->getDirectionText("go_01", "중앙홀"), std::nullopt);
    setLanguages({"en-US", "ko-KR"});
    EXPECT_EQ(screen->getDirectionText("navi_s03_left_02", "Hall"), Text("Hall"));
    EXPECT_EQ(screen->getDirectionText("navi_s03_straight", "Hall"), Text(""));
    platform::UserDefaults::standard().remove("AppleLanguages");
    EXPECT_EQ(screen->getDirectionText("navi_s03_right_01", "Hall"), Text("Hall에서 우측으로"));
}

TEST_F(MapScreenNaviTest, TheDirectionBoxShowsMetresAndTheTurnOrThePlaceAtTheTurn) {
    startRoute("정문", GuidedWalkSite::kDestination);
    auto node = engine->getGraph()->getNode(4);
    auto direction = [](Text current, Text next, double distance) {
        NaviDirectionInfo info;
        info.setCurrentDirection(std::move(current));
        info.setNextDirection(std::move(next));
        info.setDistance(distance);
        info.setCurrentDegree(12);
        return info;
    };
    screen->setVisiblityForDistanceNDirection(false);
    screen->drawDirectionInfo(direction("N", std::nullopt, 24.5), *node);
    EXPECT_EQ(screen->directionLabel->text(), "25 M 직진");
    EXPECT_FALSE(screen->directionLabel->isHidden());
    EXPECT_FALSE(screen->directionImg->isHidden());
    EXPECT_EQ(screen->lastNaviDegree, 12);

    // At the turn point the place's own crossing text stands alone.
    screen->drawDirectionInfo(direction("E", "N", 0), *node);
    EXPECT_EQ(screen->directionLabel->text(), "중앙홀");
    EXPECT_TRUE(screen->directionImg->isHidden());

    // No distance, or no icon for the pair: the box stays as it is.
    screen->drawDirectionInfo(direction("E", "N", -1), *node);
    screen->drawDirectionInfo(direction("SE", "SE", 8), *node);
    EXPECT_EQ(screen->directionLabel->text(), "중앙홀");

    screen->drawDirectionInfo(direction(std::nullopt, "N", 3.49), *node);
    EXPECT_EQ(screen->directionLabel->text(), "3 M");
    setLanguages({"en"});
    screen->drawDirectionInfo(direction("N", std::nullopt, 24.5), *node);
    EXPECT_EQ(screen->directionLabel->text(), "25 M ");

    // The route start's box comes from the planner: 21 m east to the hall, then north.
    setLanguages({"ko"});
    screen->drawDistanceNDirection({});
    EXPECT_EQ(screen->directionLabel->text(), "21 M 중앙홀에서 좌측으로");
}

TEST_F(MapScreenNaviTest, ProgressGreysThePassedPartOffRouteReroutesAndArrivalEndsWithTheAlert) {
    auto window = platform::Window::makeKeyWindow(screen);
    startRoute("정문", GuidedWalkSite::kDestination);
    screen->directionContainView->setHidden(false);
    ASSERT_EQ(screen->arrowMarkers.size(), 3u);  // the hall's arrow and the two end icons

    // Past the hall: the walked part is grey, the rest red, and the hall's arrow is gone.
    screen->onLocationChanged(GuidedWalkSite::position(5), 5, false);
    ASSERT_EQ(screen->pathPolyArray.size(), 2u);
    EXPECT_EQ(screen->pathPolyArray[0]->strokeColor, platform::Color::systemGray());
    EXPECT_EQ(screen->pathPolyArray[0]->path.count(), 5u);
    EXPECT_EQ(screen->pathPolyArray[1]->strokeColor, platform::Color::rgba(1, 0, 0, 1));
    EXPECT_EQ(screen->pathPolyArray[1]->path.count(), 3u);
    EXPECT_FALSE(screen->arrowMarkers[0]->map());
    EXPECT_TRUE(screen->arrowMarkers[1]->map());
    EXPECT_TRUE(screen->arrowMarkers[2]->map());

    // Off the route at the café: the start field reads the current position and the route
    // is planned again from the café's node.
    screen->onLocationChanged(GuidedWalkSite::position(8), 8, true);
    EXPECT_EQ(screen->startPosTxtEdit->text(), "현재위치");
    ASSERT_TRUE(startNode());
    EXPECT_EQ(startNode()->getNodeId(), 8);
    EXPECT_FALSE(screen->pathPolyArray.empty());
    // A reroute that fails (a node the graph does not hold) keeps what is drawn.
    auto lines = screen->pathPolyArray;
    screen->onLocationChanged(GuidedWalkSite::position(2), 99, true);
    EXPECT_EQ(screen->pathPolyArray, lines);
    EXPECT_EQ(startNode()->getNodeId(), 8);

    // At the destination of a new route: guidance ends and the arrival alert asks to close
    // the screen.
    startRoute("정문", GuidedWalkSite::kDestination);
    screen->autoRotateFlag = false;
    screen->onLocationChanged(GuidedWalkSite::position(7), 7, false);
    EXPECT_FALSE(engine->isNaviMode());
    EXPECT_TRUE(screen->pathPolyArray.empty());
    EXPECT_TRUE(screen->arrowMarkers.empty());
    EXPECT_EQ(screen->btnFlagFloorStart, 0);
    EXPECT_EQ(screen->btnFlagFloorArrival, 0);
    EXPECT_TRUE(screen->directionLabel->isHidden());
    auto key = platform::Application::shared().keyWindow();
    ASSERT_TRUE(key && !key->subviews().empty());
    auto alert = std::dynamic_pointer_cast<CustomAlertView>(key->subviews().front());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->tag(), 100);
    EXPECT_EQ(alert->m_labelTitle->text(), "알 림");
    EXPECT_EQ(alert->m_labelMessage->text(), "\n목적지에 도착하였습니다.\n안내를 종료합니다.");
    ASSERT_TRUE(alert->m_btnCancel);
    EXPECT_EQ(alert->m_btnCancel->title(), std::optional<std::string>("확인"));
    EXPECT_FALSE(alert->m_btnOther);
    ASSERT_TRUE(alert->m_btnCancel->tap());
    pump();
    EXPECT_FALSE(screen->mapView) << "확인 closes the map screen";
    EXPECT_FALSE(engine->locationDelegateForMap());
}

TEST_F(MapScreenNaviTest, AnIntermediateDestinationRedrawsTheNextLegAndAHiddenDirectionBoxHidesTheMarker) {
    // The caller's first destination, then the field's: 복도2 (node 3) on the way to radiology.
    screen->startNEndMap = {{"dest0", "복도2"}};
    startRoute("정문", GuidedWalkSite::kDestination);
    EXPECT_EQ(destinationIds(), (std::vector<int64_t>{3, 7}));
    EXPECT_EQ(screen->naviDestLabel->text(), "이동경로: " + engine->getFloorOrder().value_or("(null)"));
    ASSERT_EQ(screen->pathPolyArray.size(), 1u);
    EXPECT_EQ(screen->pathPolyArray[0]->path.count(), 3u);
    screen->directionContainView->setHidden(false);
    screen->onLocationChanged(GuidedWalkSite::position(3), 3, false);
    ASSERT_TRUE(engine->isNaviMode());
    ASSERT_EQ(screen->pathPolyArray.size(), 1u);
    EXPECT_EQ(screen->pathPolyArray[0]->path.count(), 5u) << "the leg from 복도2 on";
    EXPECT_EQ(screen->pathPolyArray[0]->strokeColor, platform::Color::rgba(1, 0, 0, 1));
    ASSERT_TRUE(screen->locMarker && screen->locMarker->map());

    // The guidance view without its direction box: the marker leaves the map and stays where
    // it was; the route is not followed.
    screen->directionContainView->setHidden(true);
    auto lines = screen->pathPolyArray;
    screen->onLocationChanged(GuidedWalkSite::position(5), 5, false);
    EXPECT_FALSE(screen->locMarker->map());
    EXPECT_EQ(screen->locMarker->position.latitude, GuidedWalkSite::position(3).x);
    EXPECT_EQ(screen->pathPolyArray, lines);
    EXPECT_EQ(screen->currentNodeIdx, 5);

    // Outside guidance the off-route flag means nothing.
    screen->clearNaviPathInfo();
    ASSERT_FALSE(engine->isNaviMode());
    screen->startPosTxtEdit->setText("정문");
    screen->onLocationChanged(GuidedWalkSite::position(8), 8, true);
    EXPECT_EQ(screen->startPosTxtEdit->text(), "정문");
    EXPECT_FALSE(startNode());
}

TEST_F(MapScreenNaviTest, TheEndOfGuidanceAlertClearsTheRouteAndReportsASearchWhenNoBeaconIsHeard) {
    startRoute("정문", GuidedWalkSite::kDestination);
    screen->onLocationChanged(GuidedWalkSite::position(2), 2, false);
    ASSERT_TRUE(screen->locMarker);
    auto marker = screen->locMarker;
    screen->floorBtnTopMargin = std::make_shared<platform::LayoutConstraint>(0.0);
    screen->autoRotateBtn = std::make_shared<platform::Button>();
    screen->curLocationBtn = std::make_shared<platform::Button>();
    screen->autoRotateBtn->setHidden(true);
    auto alert = CustomAlertView::initWithTitle(std::string("경로 안내 종료"), std::string("경로 안내를 종료하시겠습니까?"),
                                                screen, std::string("취소"), {"확인"});
    alert->setTag(106);
    screen->alertView(*alert, 0);
    EXPECT_TRUE(engine->isNaviMode()) << "cancel keeps guiding";
    screen->alertView(*alert, 1);
    EXPECT_FALSE(engine->isNaviMode());
    EXPECT_TRUE(screen->pathPolyArray.empty());
    EXPECT_FALSE(screen->locMarker);
    EXPECT_FALSE(marker->map());
    EXPECT_FALSE(screen->autoRotateBtn->isHidden());
    EXPECT_EQ(screen->floorBtnTopMargin->constant, 10.0);
    EXPECT_FALSE(engine->getPausePresenceService());
}

TEST_F(MapScreenNaviTest, PositionsAtZeroAreIgnoredAndANodeIndexFillsTheEmptyStartFieldOnce) {
    screen->onLocationChanged(Pos(37.5, 0.0), 5, false);
    EXPECT_EQ(screen->currentNodeIdx, 0);
    EXPECT_FALSE(screen->locMarker);

    // Index 0 is kept but names no node: the start field stays empty.
    Pos two = GuidedWalkSite::position(2);
    screen->onLocationChanged(two, 0, false);
    EXPECT_EQ(screen->currentNodeIdx, 0);
    EXPECT_EQ(screen->startPosTxtEdit->text(), "");
    ASSERT_TRUE(screen->locMarker);
    EXPECT_EQ(screen->locMarker->position.latitude, two.x);

    screen->onLocationChanged(two, 2, false);
    EXPECT_EQ(screen->currentNodeIdx, 2);
    EXPECT_EQ(screen->startPosTxtEdit->text(), "현재위치");
    EXPECT_FALSE(screen->firstEnter);

    // A raw position (-1) keeps the node; a field the patient edits is left alone.
    screen->startPosTxtEdit->setText("");
    ASSERT_TRUE(screen->startPosTxtEdit->becomeFirstResponder());
    Pos three = GuidedWalkSite::position(3);
    screen->onLocationChanged(three, -1, false);
    EXPECT_EQ(screen->currentNodeIdx, 2);
    EXPECT_EQ(screen->startPosTxtEdit->text(), "");
    EXPECT_EQ(screen->locMarker->position.longitude, three.y);

    // The caller's immediate guidance is consumed by the first position, early or late.
    screen->isShowNaviPathImmediately = true;
    screen->lastLaunchedTiem = platform::Clock::current().wallMs();
    advance(6);
    screen->onLocationChanged(two, 2, false);
    EXPECT_FALSE(screen->isShowNaviPathImmediately);
}

TEST_F(MapScreenNaviTest, GeofenceMessagesNameTheContentAndTheFieldsThatHaveValues) {
    GeofenceInfo info;
    info.fcName = "외래";
    info.fcNum = 7;
    info.field2 = "2층";
    info.field3 = "";
    auto content = std::make_shared<ContentInfo>();
    content->conName = "안내";
    content->conNum = 3;
    EXPECT_EQ(TavroMapViewController::geofenceMessage("ENTERED", info, std::nullopt, content),
              "[ENTERED] fcName: 외래, fcNum: 7 (conName: 안내, conNum: 3) (field2: 2층)");
    EXPECT_EQ(TavroMapViewController::geofenceMessage("STAYED", info, 30, nullptr),
              "[STAYED] fcName: 외래, fcNum: 7, staySec: 30 (field2: 2층)");
    content->conName.reset();
    info.fcName.reset();
    EXPECT_EQ(TavroMapViewController::geofenceMessage("OUTED", info, std::nullopt, content),
              "[OUTED] fcName: (null), fcNum: 7 (field2: 2층)");
}

TEST_F(MapScreenNaviTest, CompassFloorBeaconAndInOutEventsReachTheScreen) {
    auto bearings = [&] {
        std::vector<double> list;
        for (const auto& change : screen->mapView->cameraChanges())
            if (change.kind == "bearing") list.push_back(change.camera.bearing);
        return list;
    };
    // Option 2: the map turns once per change of the compass word, to the word's quarter.
    screen->rotationMapOption = 2;
    const std::pair<const char*, double> readings[] = {{"N", 5}, {"E", 80}, {"E", 100}, {"SE", 140}, {"SE", 150}};
    for (const auto& [word, degree] : readings) screen->onOrientationChanged(word, degree);
    EXPECT_EQ(bearings(), (std::vector<double>{90, 180}));
    EXPECT_EQ(screen->prev_direction, "SE");
    EXPECT_EQ(screen->lastDirectionBySensor, "SE");
    EXPECT_EQ(screen->lastDegreeBySensor, 150);
    // Rotation off: readings are kept, the map stays.
    screen->autoRotateFlag = false;
    screen->onOrientationChanged("W", 260);
    EXPECT_EQ(screen->prev_direction, "SE");
    EXPECT_EQ(screen->lastDirectionBySensor, "W");
    // Option 3 follows every reading while rotation is on.
    screen->autoRotateFlag = true;
    screen->rotationMapOption = 3;
    screen->onOrientationChanged("W", 250);
    EXPECT_EQ(bearings().back(), 250);

    // A floor event for the floor on show only records it.
    screen->onLocationChanged(GuidedWalkSite::position(2), 2, false);
    auto marker = screen->locMarker;
    ASSERT_TRUE(marker);
    screen->onFloorChangedDetected(1);
    EXPECT_EQ(screen->lastChangedFloor, 1);
    EXPECT_EQ(screen->locMarker, marker);

    // Beacons: a map refills the list, none changes nothing.
    auto beacons = std::make_shared<BeaconMap>();
    (*beacons)["a"] = std::make_shared<TavroBeacon>("a", 60001, 37.5, 127.0, 0);
    (*beacons)["b"] = std::make_shared<TavroBeacon>("b", 60001, 37.6, 127.0, 0);
    screen->onPresenceBeaconLoaded(beacons);
    screen->onPresenceBeaconLoaded(nullptr);
    ASSERT_EQ(screen->beaconArray.size(), 2u);
    EXPECT_EQ(screen->beaconArray[1]->id, "b");

    // In/out: an alert naming the site; unknown or empty types show nothing.
    auto window = platform::Window::makeKeyWindow(screen);
    screen->location = std::make_shared<Location>();
    screen->location->name = "본관";
    screen->onInOutDetected("", nullptr);
    screen->onInOutDetected("BYE", nullptr);
    EXPECT_FALSE(platform::AlertController::presented());
    screen->onInOutDetected("IN", nullptr);
    auto alert = platform::AlertController::presented();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->alertTitle(), std::optional<std::string>("InOut"));
    EXPECT_EQ(alert->message(), std::optional<std::string>("Came In  to 본관"));
    EXPECT_EQ(alert->actionTitles(), (std::vector<std::string>{"확인"}));
    EXPECT_TRUE(alert->tapAction("확인"));
    pump();
}

TEST_F(MapScreenNaviTest, RerouteArrivalAndEndOfGuidanceShowTheirMessagesAndArrivalTurnsRotationBackOn) {
    auto window = platform::Window::makeKeyWindow(screen);
    screen->toastMsgLabel = std::make_shared<platform::Label>();
    screen->toastMsgLabel->setHidden(true);
    screen->autoRotateBtn = std::make_shared<platform::Button>();
    startRoute("정문", GuidedWalkSite::kDestination);
    screen->directionContainView->setHidden(false);

    screen->onLocationChanged(GuidedWalkSite::position(8), 8, true);
    EXPECT_EQ(timedMessage(), std::make_tuple(std::string("알림"), std::string("경로를 재탐색합니다."), 1.0));
    EXPECT_EQ(platform::EntryPresenter::currentAttributes()->position, platform::EntryAttributes::Position::Bottom);
    advance(1.0);
    EXPECT_FALSE(platform::Toast::current()) << "gone after a second";

    // Arrival puts compass rotation back on; on stays on.
    for (bool rotating : {false, true}) {
        startRoute("정문", GuidedWalkSite::kDestination);
        screen->directionContainView->setHidden(false);
        screen->autoRotateFlag = rotating;
        screen->onLocationChanged(GuidedWalkSite::position(7), 7, false);
        EXPECT_FALSE(engine->isNaviMode()) << rotating;
        EXPECT_TRUE(screen->autoRotateFlag) << rotating;
    }

    // Ending guidance with no beacon heard: the search message for two seconds.
    startRoute("정문", GuidedWalkSite::kDestination);
    ASSERT_TRUE(engine->isNaviMode());
    ASSERT_FALSE(engine->isDetectedBeaconAround());
    auto alert = CustomAlertView::initWithTitle(std::string("경로 안내 종료"), std::string("경로 안내를 종료하시겠습니까?"),
                                                screen, std::string("취소"), {"확인"});
    alert->setTag(106);
    screen->alertView(*alert, 1);
    EXPECT_EQ(labelMessage(), "현재 위치를 찾고있습니다.");
    advance(1.9);
    EXPECT_EQ(labelMessage(), "현재 위치를 찾고있습니다.");
    advance(0.1);
    EXPECT_EQ(labelMessage(), "");
    answerAlerts();  // the arrival alerts close the screen
    pump();
}

TEST_F(MapScreenNaviTest, TheCalibrationMessageNeedsRotationOnAndGeofenceMessagesNeedTheirSwitch) {
    screen->toastMsgLabel = std::make_shared<platform::Label>();
    screen->toastMsgLabel->setHidden(true);
    const std::string calibrate = "센서 보정을 위해 아이폰을 좌우상하로 8자를 그리며 흔들어 주세요.";
    struct Case {
        bool rotating;
        int64_t accuracy;
        std::string message;
    };
    const Case cases[] = {{true, 0, calibrate}, {true, 1, ""}, {true, -1, calibrate}, {false, 0, ""}, {false, -1, ""}};
    for (const auto& c : cases) {
        screen->hideToastMsg();
        screen->autoRotateFlag = c.rotating;
        screen->onOrientationAccuracyChanged(c.accuracy);
        EXPECT_EQ(labelMessage(), c.message) << c.rotating << " " << c.accuracy;
    }
    // The calibration message stays until the accuracy recovers.
    screen->autoRotateFlag = true;
    screen->onOrientationAccuracyChanged(0);
    advance(10);
    EXPECT_EQ(labelMessage(), calibrate);
    screen->onOrientationAccuracyChanged(3);
    EXPECT_EQ(labelMessage(), "");

    GeofenceInfo info;
    info.fcName = "외래";
    info.fcNum = 7;
    screen->onGeofenceEntered(info, nullptr);
    screen->onGeofenceStayed(info, 30, nullptr);
    EXPECT_EQ(platform::EntryPresenter::displayCount(), 0) << "geofence messages are off by default";
    screen->showGeofenceToast = true;
    screen->onGeofenceOuted(info, nullptr);
    EXPECT_EQ(timedMessage(), std::make_tuple(std::string("[GEOFENCE]"), std::string("[OUTED] fcName: 외래, fcNum: 7"), 5.0));
    advance(4.9);
    EXPECT_TRUE(platform::Toast::current());
    advance(0.1);
    EXPECT_FALSE(platform::Toast::current());
}

TEST_F(MapScreenNaviTest, ImmediateGuidanceStartsTheRouteOnlyForAFirstPositionWithinFiveSecondsOfTheViewLoad) {
    auto window = platform::Window::makeKeyWindow(screen);
    screen->location = std::make_shared<Location>();
    for (double seconds : {3.0, 6.0}) {
        screen->clearNaviPathInfo();
        screen->changeToNaviInputMode();
        screen->startPosTxtEdit->setText("");
        screen->endPosTxtEdit->setText(GuidedWalkSite::kDestination);
        screen->isShowNaviPathImmediately = true;
        screen->lastLaunchedTiem = platform::Clock::current().wallMs();
        advance(seconds);
        engine->naviPathInfo().setCurrentNodeIndex(2);
        screen->onLocationChanged(GuidedWalkSite::position(2), 2, false);
        EXPECT_FALSE(screen->isShowNaviPathImmediately) << seconds;
        const bool started = seconds < 5;
        EXPECT_EQ(engine->isNaviMode(), started) << seconds;
        EXPECT_EQ(screen->isNavigating, started) << seconds;
        EXPECT_EQ(screen->pathPolyArray.empty(), !started) << seconds;
        if (started) {
            ASSERT_TRUE(startNode());
            EXPECT_EQ(startNode()->getNodeId(), 2);
            EXPECT_EQ(destinationIds(), (std::vector<int64_t>{7}));
        }
        answerAlerts();
        pump();
        // A later position within the five seconds starts nothing: the flag was consumed.
        screen->clearNaviPathInfo();
        screen->onLocationChanged(GuidedWalkSite::position(3), 3, false);
        EXPECT_FALSE(engine->isNaviMode()) << seconds;
    }
}

}  // namespace
}  // namespace tavro
