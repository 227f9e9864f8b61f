// Scenario events of the positioning library's map screen:
//   map-open UUID [FLOOR]   the map screen opens over the top screen for the site, as the
//                           positioning glue opens it: the library starts on the server of the
//                           edition setting "beaconServerBase", moves to the site (and floor,
//                           1 unless given) and its loader hands over the screen
//   await-map               waits until the screen shows a floor plan (the site's floor
//                           information and images arrive from the server), then until the
//                           engine holds the presence beacons of its floor
//   await-map-position      waits until the engine has placed the device and the screen
//                           shows the position marker on the plan
//   map-snapshot FILE [WIDTH HEIGHT]
//                           writes the screen's map as a PNG picture framed on what it shows
//                           (every floor plan, shape and marker on it, under the view's
//                           bearing), at the map view's own size unless given
// Journal: "map-snapshot FILE WIDTHxHEIGHT" once the picture is written.
#include <sstream>

#include "app/AppConfig.h"
#include "app/Speech/ListenViewController.h"
#include "app/VelmoraViewController.h"
#include "app/scenario/ScenarioPlayer.h"
#include "platform/ui/ContainerControllers.h"
#include "positioning/Engine/TavroPresenceMonService.h"
#include "positioning/Facade/TavroBleWrapperInternal.h"
#include "positioning/MapScreen/TavroBleMapStoryboards.h"
#include "positioning/MapScreen/TavroBleMapWrapper.h"
#include "positioning/MapScreen/TavroMapViewController.h"

namespace app {
namespace {

using scenario::ScenarioContext;
using scenario::ScenarioPlayer;

// The largest picture a scenario asks for, each side.
constexpr int kMapSnapshotMaxSide = 4096;

std::vector<std::string> mapEventWords(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream input(text);
    std::string word;
    while (input >> word) words.push_back(word);
    return words;
}

std::optional<int> mapEventWhole(const std::string& text, int lowest, int highest) {
    auto number = scenario::parseNumber(text);
    if (!number || *number != static_cast<double>(static_cast<long long>(*number)) || *number < lowest ||
        *number > highest)
        return std::nullopt;
    return static_cast<int>(*number);
}

// The map screen on top: itself, or the top of the navigation controller that shows it.
std::shared_ptr<tavro::TavroMapViewController> shownMapScreen(ScenarioContext& context) {
    auto top = app::topMostViewController(context.mainController());
    if (auto navigation = std::dynamic_pointer_cast<platform::NavigationController>(top))
        top = navigation->topViewController();
    return std::dynamic_pointer_cast<tavro::TavroMapViewController>(top);
}

// The engine has the presence beacons of its floor in the table it places the device with:
// the sync fills the site's list on its own thread before the table follows on main.
bool mapFloorBeaconsHeld(const std::shared_ptr<tavro::TavroPresenceMonService>& engine) {
    if (!engine) return false;
    const auto beacons = engine->getFloorBeacons(engine->getCurrentFloor());
    if (!beacons || beacons->empty()) return false;
    for (const auto& entry : *beacons)
        if (!engine->checkIfPresenceBeacon(entry.first)) return false;
    return true;
}

const bool kMapEventsRegistered = [] {
    ScenarioPlayer::registerEvent("map-open", [](const std::string& args, ScenarioContext& context) {
        const auto words = mapEventWords(args);
        if (words.empty() || words.size() > 2) return context.fail("expected UUID [FLOOR]");
        const auto floor = words.size() == 2 ? mapEventWhole(words[1], -99, 99) : std::optional<int>(1);
        if (!floor) return context.fail("expected a floor number");
        auto top = app::topMostViewController(context.mainController());
        if (!top) return context.fail("no application yet");

        tavro::TavroBleMapWrapper::install();
        auto& library = tavro::TavroBleWrapperInternal::sharedInstance();
        if (!std::dynamic_pointer_cast<tavro::TavroBleMapWrapper>(library.tavroBleMap))
            library.tavroBleMap = tavro::MapScreenLoader::make();
        library.setConfigInfoUrls(AppConfig::BEACON_SERVER_BASE());
        library.startPresenceService();
        library.changeBranch(words[0], *floor);
        library.setStoryboardName(std::string(tavro::TavroBleMapStoryboards::kBaseName) + "_" +
                                  tavro::TavroBleMapStoryboards::kHostSuffix);
        if (!library.getMapViewController()) return context.fail("the map screen's storyboard gave no screen");
        library.setCurrentPresenceService();
        auto loader = std::dynamic_pointer_cast<tavro::TavroBleMapWrapper>(library.tavroBleMap);
        auto screen = loader ? loader->gmMapViewController : nullptr;
        if (!screen) return context.fail("no map screen");
        auto shown = screen->navigationController();
        std::shared_ptr<platform::ViewController> presented =
            shown ? std::static_pointer_cast<platform::ViewController>(shown) : screen;
        presented->setModalPresentationStyle(platform::ModalPresentationStyle::FullScreen);
        top->present(presented, false);
        context.drain();
        return true;
    });

    ScenarioPlayer::registerEvent("await-map", [](const std::string&, ScenarioContext& context) {
        auto shows = [&context] {
            auto screen = shownMapScreen(context);
            return screen && screen->currentOverlay && screen->currentOverlay->icon;
        };
        if (!context.await("the map screen to show a floor plan", shows, 0.1)) return false;
        // The plan and the presence beacons are separate answers of the server, in either order
        // on a busy machine. A ranging batch heard before the engine holds the floor's beacons
        // places nobody, and a scenario hears only the batches it gives: they wait for both.
        auto holds = [&context] {
            auto screen = shownMapScreen(context);
            return screen && mapFloorBeaconsHeld(screen->presenceMonSvc);
        };
        return context.await("the engine to hold the presence beacons of the map's floor", holds, 0.1);
    });

    ScenarioPlayer::registerEvent("await-map-position", [](const std::string&, ScenarioContext& context) {
        auto placed = [&context] {
            auto screen = shownMapScreen(context);
            return screen && screen->mapView && screen->locMarker && screen->locMarker->icon &&
                   screen->locMarker->map() == screen->mapView;
        };
        // The engine places the device on its own threads: real time first, then the clock.
        if (!context.await("the engine to place the device on the map", placed, 0.1)) return false;
        context.drain();
        return true;
    });

    ScenarioPlayer::registerEvent("map-snapshot", [](const std::string& args, ScenarioContext& context) {
        const auto words = mapEventWords(args);
        if (words.size() != 1 && words.size() != 3) return context.fail("expected FILE [WIDTH HEIGHT]");
        auto screen = shownMapScreen(context);
        if (!screen || !screen->mapView) return context.fail("no map screen is shown");
        int width = static_cast<int>(screen->mapView->frame.width());
        int height = static_cast<int>(screen->mapView->frame.height());
        if (words.size() == 3) {
            const auto w = mapEventWhole(words[1], 1, kMapSnapshotMaxSide);
            const auto h = mapEventWhole(words[2], 1, kMapSnapshotMaxSide);
            if (!w || !h) return context.fail("expected a size of 1 to 4096 pixels each side");
            width = *w;
            height = *h;
        }
        // Framed on what the map shows, whatever part of it the camera follows the device to.
        const auto framed = screen->mapView->cameraFramingScene(width, height);
        if (!screen->mapView->writeDrawing(words[0], width, height, framed))
            return context.fail("cannot write the map picture " + words[0]);
        context.journal("map-snapshot", words[0] + " " + std::to_string(width) + "x" + std::to_string(height));
        return true;
    });
    return true;
}();

}  // namespace
}  // namespace app
