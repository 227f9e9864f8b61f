/*
 * Plays a walk past beacons into a running engine and judges the map screen by the pixels it draws
 * as well as by its state. The fixture puts the floor information on disk and registers the plan
 * image before a test builds an engine, connects a screen to it and loads the view. From then on
 * time moves only in steps: the clock advances, the engine's queue drains, and the screen is
 * checked. Taking a picture also stores the camera it was framed with, and colour lookups project
 * through that camera, so a lookup must follow the picture it reads.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/bluetooth/Bluetooth.h"
#include "platform/foundation/FileManager.h"
#include "platform/motion/Motion.h"
#include "platform/replay/FeedReplay.h"
#include "platform/replay/FeedWriter.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "positioning/BaseUtil/MapUtil.h"
#include "positioning/Engine/EngineParts.h"
#include "positioning/Engine/TavroPresenceMonService.h"
#include "positioning/MapScreen/CustomAlertView.h"
#include "positioning/MapScreen/TavroMapViewController.h"
#include "positioning/tests/GuidedWalkSite.h"
#include "positioning/tests/PositioningTestFixture.h"

namespace tavro {
namespace {

using testing::GuidedWalkSite;

// A patient walks from the main entrance to radiology with guidance: the real engine hears
// the recorded walk through the scanning service and the map screen follows it. The map is
// drawn at the start, at the turn, one step before the destination and at arrival, into
// $VELMORA_MAP_PICTURES (or map-pictures/ in the folder the test runs in).
class MapScreenGuidedWalkTest : public testing::PositioningTest {
protected:
    // Drawing and projection both use this size; with different sizes a node's computed pixel
    // would miss its place on the picture.
    static constexpr int kWidth = 640, kHeight = 800;

    void SetUp() override {
        PositioningTest::SetUp();
        TavroPresenceMonService::resetProcessValues();
        platform::LocationDevice::shared().setAuthorizationStatus(platform::CLAuthorizationStatus::AuthorizedAlways);
        platform::BluetoothDevice::shared().setState(platform::CBManagerState::PoweredOn);
        platform::MotionDevice::shared().setAccelerometerAvailable(true);
        // The site's floor information and plan, as the sync leaves them.
        auto documents = MapUtil::applicationDocumentDirectory();
        ASSERT_TRUE(documents);
        const std::string info = GuidedWalkSite::mapInfoJson();
        ASSERT_TRUE(platform::fs::writeFile(*documents + "/" + GuidedWalkSite::kUuid + "_map_info.txt",
                                            platform::Bytes(info.begin(), info.end())));
        // The name is built from the controller's own prefix and MapUtil's key for site and floor,
        // so it stays in step with what the screen looks up.
        platform::Image::registerNamed(std::string(TavroMapViewController::kImagePrefix) +
                                           MapUtil::createKeyStrForMapFile(GuidedWalkSite::kUuid, GuidedWalkSite::kFloor),
                                       platform::Image::fromData(GuidedWalkSite::floorPlanPng()));
        GuidedWalkSite::registerArtwork();
        const char* folder = std::getenv("VELMORA_MAP_PICTURES");
        // Unset and empty both fall back to the default; testing the pointer first also keeps a
        // null from reaching std::string.
        pictures = folder && *folder ? folder : "map-pictures";
        // An output folder, as the umask allows (the home's own folders are private).
        std::error_code ignored;
        // With an error code this call does not throw on failure; picture() expects every write to
        // succeed, so a missing folder is reported there.
        std::filesystem::create_directories(pictures, ignored);
    }
    void TearDown() override {
        screen.reset();
        window.reset();
        engine.reset();
        // Runs what is still queued after the references are dropped and before the process values
        // are reset, so late work leaves nothing for the next test.
        pump();
        TavroPresenceMonService::resetProcessValues();
        PositioningTest::TearDown();
    }

    void settle() {
        // The queue and the pumped work can hand tasks to each other, so one pass could leave some
        // behind. This is a fixed three rounds, not a wait until idle, and it needs an engine.
        for (int i = 0; i < 3; ++i) {
            engine->bleService().queue().waitUntilAllOperationsAreFinished();
            pump();
        }
    }

    // Where a node lands on the picture, and the colour there.
    platform::Color colourAt(const platform::MapPicture& picture, const Pos& p, double dx = 0, double dy = 0) const {
        // Pos carries latitude in x and longitude in y. The offsets are pixels, added after the
        // projection, and the cast drops the fraction.
        auto at = screen->mapView->pointForCoordinate({p.x, p.y}, kWidth, kHeight, framed);
        return picture.pixel(static_cast<int>(at.x + dx), static_cast<int>(at.y + dy));
    }
    // The midpoint of a leg lies on the route line but away from the nodes, where arrows, icons
    // and the position marker would cover it.
    static Pos between(int64_t a, int64_t b) {
        Pos p = GuidedWalkSite::position(a), q = GuidedWalkSite::position(b);
        return Pos((p.x + q.x) / 2, (p.y + q.y) / 2);
    }
    // Whether some pixel within `radius` of the node's place passes the test.
    template <class Test>
    bool near(const platform::MapPicture& picture, const Pos& p, int radius, Test test) const {
        // Searches a square, not a circle: radius 8 covers 17 by 17 pixels. It stops at the first
        // match.
        for (int dy = -radius; dy <= radius; ++dy)
            for (int dx = -radius; dx <= radius; ++dx)
                if (test(colourAt(picture, p, dx, dy))) return true;
        return false;
    }
    static bool whitish(const platform::Color& c) { return c.red > 0.97 && c.green > 0.97 && c.blue > 0.97; }
    // Green above 0.5 keeps the marker's orange apart from the route's red, which must have green
    // below 0.3.
    static bool orange(const platform::Color& c) { return c.red > 0.9 && c.green > 0.5 && c.green < 0.7 && c.blue < 0.1; }
    static bool green(const platform::Color& c) { return c.green > 0.6 && c.red < 0.2 && c.blue < 0.3; }
    static bool blue(const platform::Color& c) { return c.blue > 0.8 && c.red < 0.2; }
    static bool reddish(const platform::Color& c) { return c.red > 0.8 && c.green < 0.3 && c.blue < 0.3; }
    // Nearly equal channels at medium brightness, so neither white paper nor black lines pass for
    // the walked part.
    static bool greyish(const platform::Color& c) {
        return std::abs(c.red - c.green) < 0.05 && std::abs(c.green - c.blue) < 0.05 && c.red > 0.45 && c.red < 0.65;
    }

    // A snapshot of the whole site: the picture is framed on what the map shows, whatever
    // part of it the screen's camera looks at.
    platform::MapPicture picture(const std::string& name) {
        // The same framing serves the saved file and the checked picture, so the file shows what
        // the assertions saw.
        framed = screen->mapView->cameraFramingScene(kWidth, kHeight);
        EXPECT_TRUE(screen->mapView->writeDrawing(pictures + "/guided-walk-" + name + ".png", kWidth, kHeight, framed))
            << name;
        auto drawn = screen->mapView->draw(kWidth, kHeight, framed);
        EXPECT_TRUE(drawn) << name;
        return drawn ? *drawn : platform::MapPicture{};
    }

    std::string pictures;
    platform::MapCameraPosition framed;
    std::shared_ptr<TavroPresenceMonService> engine;
    std::shared_ptr<TavroMapViewController> screen;
    std::shared_ptr<platform::Window> window;
};

TEST_F(MapScreenGuidedWalkTest, TheRouteIsDrawnFollowedAndEndedWithTheArrivalAlert) {
    engine = TavroPresenceMonService::make(EngineParts::installed());
    // No server delivers the site's data here, so the beacons and route graphs are loaded by hand
    // below.
    engine->startPresenceServiceNoServer(GuidedWalkSite::kUuid);
    pump();
    GuidedWalkSite::loadBeacons(*engine);
    engine->beaconUpdateCompleted();
    GuidedWalkSite::loadGraphs(*engine);
    pump();

    screen = std::make_shared<TavroMapViewController>();
    // The map view, outlets and service are set before the view loads, because loading is what
    // puts the floor plan on show.
    screen->mapView = platform::MapView::make(platform::Rect(0, 0, kWidth, kHeight));
    testing::attachGuidanceOutlets(*screen);
    screen->setCurrentPresenceService(engine);
    window = platform::Window::makeKeyWindow(screen);
    screen->loadViewIfNeeded();
    ASSERT_TRUE(screen->currentOverlay) << "the floor plan is on show";
    // The start field stays empty, which makes the route begin at the current position once one is
    // known.
    screen->endPosTxtEdit->setText(GuidedWalkSite::kDestination);

    platform::replay::FeedWriter feed;
    const std::vector<int64_t> route = {1, 2, 3, 4, 5, 6, 7};
    GuidedWalkSite::walk(feed, route);
    // Samples run from 0.25 s to 99.75 s in half-second steps, alternating 1.0 and 1.3, so motion
    // lasts as long as the loop below.
    for (int i = 0; i < 200; ++i) feed.accel(0.25 + 0.5 * i, 0, 0, i % 2 ? 1.3 : 1.0);
    std::string problem;
    ASSERT_TRUE(platform::replay::schedule(feed.text(), &problem)) << problem;
    settle();

    bool started = false, turned = false, approached = false;
    std::vector<int64_t> nodes;
    for (int second = 1; second <= 100; ++second) {
        advance(1);
        settle();
        // Keeps a node only when it changes, so 1, 1, 2 is stored as 1, 2; the list is printed if
        // a stage is missed.
        if (nodes.empty() || nodes.back() != screen->currentNodeIdx) nodes.push_back(screen->currentNodeIdx);
        if (!started && screen->currentNodeIdx == 1) {
            // The patient asks for the route at the entrance; the direction box stands for the
            // guidance view.
            screen->startNavigation();
            // During guidance a hidden direction box takes the marker off the map and stops the
            // route from being followed, so it must show before the next position.
            screen->directionContainView->setHidden(false);
            ASSERT_TRUE(engine->isNaviMode());
            EXPECT_EQ(screen->directionLabel->text(), "21 M 중앙홀에서 좌측으로");
            auto p = picture("start");
            // One leg before the turn and one after it: both are red now, and only the first turns
            // grey later.
            EXPECT_TRUE(reddish(colourAt(p, between(2, 3)))) << "the route line";
            EXPECT_TRUE(reddish(colourAt(p, between(5, 6))));
            EXPECT_TRUE(near(p, GuidedWalkSite::position(4), 8, whitish)) << "the arrow at the turn";
            EXPECT_TRUE(near(p, GuidedWalkSite::position(1), 30, orange)) << "the position marker";
            // The end icons are 60 by 60 and anchored at (0.2, 1.0), so they reach up to 60 above
            // the node and 48 to its right; hence the wider radius.
            EXPECT_TRUE(near(p, GuidedWalkSite::position(1), 60, green)) << "the start icon";
            EXPECT_TRUE(near(p, GuidedWalkSite::position(7), 60, blue)) << "the destination icon";
            started = true;
        }
        // The flags make each stage run once and in order; a walk that never reports node 4 fails
        // the check after the loop.
        if (started && !turned && screen->currentNodeIdx == 4) {
            auto p = picture("turn");
            EXPECT_TRUE(greyish(colourAt(p, between(2, 3)))) << "the walked part";
            EXPECT_TRUE(reddish(colourAt(p, between(5, 6)))) << "the part ahead";
            EXPECT_TRUE(near(p, GuidedWalkSite::position(4), 30, orange)) << "the position marker";
            turned = true;
        }
        if (turned && !approached && screen->currentNodeIdx == 6) {
            picture("approach");
            approached = true;
        }
        // Guidance is also off before it starts, so without the approached flag the loop would end
        // in its first second.
        if (approached && !engine->isNaviMode()) break;
    }
    EXPECT_TRUE(started && turned && approached) << ::testing::PrintToString(nodes);
    EXPECT_FALSE(engine->isNaviMode()) << "arrived";
    EXPECT_EQ(screen->currentNodeIdx, 7);
    auto arrived = picture("arrival");
    EXPECT_TRUE(near(arrived, GuidedWalkSite::position(7), 30, orange)) << "the position marker";
    // The same spot was red at the start and at the turn, so this shows the line was removed.
    EXPECT_FALSE(reddish(colourAt(arrived, between(5, 6)))) << "the route is gone";
    auto key = platform::Application::shared().keyWindow();
    ASSERT_TRUE(key && !key->subviews().empty());
    auto alert = std::dynamic_pointer_cast<CustomAlertView>(key->subviews().front());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->tag(), 100);
    engine->stopPresenceService();
    pump();
}

// The floor plan arrives after the screen opened: the map-downloaded status loads it.
TEST_F(MapScreenGuidedWalkTest, TheMapFileArrivingLoadsTheFloorPlan) {
    auto documents = MapUtil::applicationDocumentDirectory();
    const std::string file = *documents + "/" + GuidedWalkSite::kUuid + "_map_info.txt";
    auto info = platform::fs::readFile(file);
    ASSERT_TRUE(info);
    // SetUp wrote this file; it is removed before the screen loads, and its content is kept to be
    // put back later.
    ASSERT_TRUE(platform::fs::removeItem(file));
    engine = TavroPresenceMonService::make(EngineParts::inert());
    // The service is never started in this test, so the site is set directly.
    engine->setPresenceUUID(std::string(GuidedWalkSite::kUuid));
    screen = std::make_shared<TavroMapViewController>();
    screen->mapView = platform::MapView::make(platform::Rect(0, 0, kWidth, kHeight));
    screen->setCurrentPresenceService(engine);
    screen->loadViewIfNeeded();
    EXPECT_FALSE(screen->currentOverlay);

    // Another status changes nothing; the map file's status loads the plan.
    ASSERT_TRUE(platform::fs::writeFile(file, *info));
    auto nodes = std::make_shared<StatusInfo>();
    nodes->setStatusType(StatusInfo::STATUS_NODE_LOADED());
    // The file is already back on disk, so only the status type can keep the plan from loading
    // here.
    screen->onStatusChanged(nodes);
    EXPECT_FALSE(screen->currentOverlay);
    // Goes through the engine rather than the screen, so it also proves that the screen receives
    // the engine's status.
    engine->mapDownloadCompleted();
    pump();
    ASSERT_TRUE(screen->currentOverlay);
    EXPECT_EQ(screen->currentOverlay->map(), screen->mapView);
    EXPECT_EQ(screen->currentFloor, GuidedWalkSite::kFloor);
    screen->closeMapView();
}

}  // namespace
}  // namespace tavro
