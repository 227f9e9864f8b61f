// The resident memory of a long walk with the map screen open: 200,000 ranging batches of the
// guided-walk site (a patient walking its corridor up and down for over two days at one batch
// a second) through the engine's scan filter, the map screen following each position with its
// marker and camera. The figure is how much the resident memory grew from the end of a
// warm-up (the first 20,000 batches) to the end of the walk; its floor is the same walk with
// the map closed. Each walk runs in a process of its own, so neither inherits the other's
// heap. Prints one line of the benchmarks' table: the growth beside the floor's and, where
// the others give a ratio, the difference (a ratio of two growths near nothing says nothing);
// the goal is a flat line: the figure within 256 KB of the floor. Links: positioning.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/FigureLine.h"
#include "platform/bluetooth/Bluetooth.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/location/Location.h"
#include "platform/ui/Window.h"
#include "positioning/BaseUtil/MapUtil.h"
#include "positioning/Engine/EngineParts.h"
#include "positioning/Engine/TavroPresenceMonService.h"
#include "positioning/MapScreen/TavroMapViewController.h"
#include "positioning/Scanner/ScanFiltering.h"
#include "positioning/tests/GuidedWalkSite.h"

namespace {

using tavro::testing::GuidedWalkSite;

constexpr long kBatches = 200000;
constexpr long kWarmUp = 20000;
constexpr long kBatchesPerNode = 5;

long residentKb() {
    long pages = 0, resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return -1;
    const int read = std::fscanf(statm, "%ld %ld", &pages, &resident);
    std::fclose(statm);
    return read == 2 ? resident * (::sysconf(_SC_PAGESIZE) / 1024) : -1;
}

// The route there and back, the strongest beacon moving one node every few batches.
std::vector<platform::CLBeacon> batchAt(long index) {
    static const std::vector<int64_t> route = {1, 2, 3, 4, 5, 6, 7, 6, 5, 4, 3, 2};
    const long step = index / kBatchesPerNode;
    const auto node = [&](long s) { return route[static_cast<size_t>(s % static_cast<long>(route.size()))]; };
    std::vector<platform::CLBeacon> batch;
    for (const auto& [id, rssi] : std::vector<std::pair<int64_t, int>>{
             {node(step), -55 - static_cast<int>(index % 3)}, {node(step + 1), -72}, {node(step + 11), -80}, {8, -90}}) {
        platform::CLBeacon beacon;
        beacon.proximityUUID = GuidedWalkSite::kUuid;
        beacon.major = static_cast<uint16_t>(tavro::PresenceConfig::FLOOR_BASE() + GuidedWalkSite::kFloor);
        beacon.minor = static_cast<uint16_t>(id);
        beacon.rssi = rssi;
        batch.push_back(beacon);
    }
    return batch;
}

struct WalkFigures {
    bool ran = false;
    long growthKb = 0;
    long residentKb = 0;
    long cameraMoves = 0;
};

// One walk in this process; the map screen open or not.
WalkFigures walk(bool mapOpen) {
    platform::Log::setMinimumLevel(platform::LogLevel::Error);
    std::string root = (std::filesystem::temp_directory_path() / "velmora-map-walk-bench-XXXXXX").string();
    if (::mkdtemp(root.data()) == nullptr) return {};
    platform::ApplicationHome::setPath(platform::fs::joinPath(root, "home"));
    platform::Clock::setCurrent(std::make_shared<platform::ManualClock>());
    platform::MainQueue::resetForTesting();
    platform::LocationDevice::shared().setAuthorizationStatus(platform::CLAuthorizationStatus::AuthorizedAlways);
    platform::BluetoothDevice::shared().setState(platform::CBManagerState::PoweredOn);
    // The site's floor information and plan, as the sync leaves them.
    auto documents = tavro::MapUtil::applicationDocumentDirectory();
    if (!documents) return {};
    platform::fs::createDirectory(*documents, true);
    const std::string info = GuidedWalkSite::mapInfoJson();
    platform::fs::writeFile(*documents + "/" + GuidedWalkSite::kUuid + "_map_info.txt",
                            platform::Bytes(info.begin(), info.end()));
    platform::Image::registerNamed(std::string(tavro::TavroMapViewController::kImagePrefix) +
                                       tavro::MapUtil::createKeyStrForMapFile(GuidedWalkSite::kUuid, GuidedWalkSite::kFloor),
                                   platform::Image::fromData(GuidedWalkSite::floorPlanPng()));
    GuidedWalkSite::registerArtwork();

    auto engine = tavro::TavroPresenceMonService::make(tavro::EngineParts::inert());
    engine->changePresenceBranch(GuidedWalkSite::kUuid);
    GuidedWalkSite::loadBeacons(*engine);
    for (const auto& place : GuidedWalkSite::places()) engine->scanFilter().insertBeacon(GuidedWalkSite::key(place.id));
    engine->beaconUpdateCompleted();
    GuidedWalkSite::loadGraphs(*engine);
    engine->setCurrentFloor(GuidedWalkSite::kFloor);
    platform::MainQueue::shared().runUntilIdle();

    std::shared_ptr<tavro::TavroMapViewController> screen;
    std::shared_ptr<platform::Window> window;
    if (mapOpen) {
        screen = std::make_shared<tavro::TavroMapViewController>();
        screen->mapView = platform::MapView::make(platform::Rect(0, 0, 360, 640));
        tavro::testing::attachGuidanceOutlets(*screen);
        screen->setCurrentPresenceService(engine);
        window = platform::Window::makeKeyWindow(screen);
        screen->loadViewIfNeeded();
        if (!screen->currentOverlay) return {};
    }

    WalkFigures figures;
    long warm = 0;
    for (long i = 0; i < kBatches; ++i) {
        const auto before = screen ? screen->mapView->camera() : platform::MapCameraPosition{};
        engine->scanFilter().filterBatch(batchAt(i));
        platform::MainQueue::shared().advance(1);
        if (screen && !(screen->mapView->camera() == before)) ++figures.cameraMoves;
        if (i + 1 == kWarmUp) warm = residentKb();
    }
    figures.residentKb = residentKb();
    figures.growthKb = figures.residentKb - warm;
    figures.ran = warm > 0 && figures.residentKb > 0;
    if (screen) screen->closeMapView();
    screen.reset();
    window.reset();
    engine.reset();
    platform::MainQueue::shared().runUntilIdle();
    platform::fs::removeItem(root);
    return figures;
}

// The walk in a child process, its figures read back through a pipe.
WalkFigures walkApart(bool mapOpen) {
    int ends[2];
    if (::pipe(ends) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        const WalkFigures figures = walk(mapOpen);
        const bool sent = ::write(ends[1], &figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
        std::_Exit(sent ? 0 : 1);
    }
    ::close(ends[1]);
    WalkFigures figures;
    if (child < 0 || ::read(ends[0], &figures, sizeof figures) != static_cast<ssize_t>(sizeof figures)) figures = {};
    ::close(ends[0]);
    int status = 0;
    if (child > 0) ::waitpid(child, &status, 0);
    return figures;
}

}  // namespace

int main() {
    const char* name = "map walk, resident growth over 180,000 batches";
    // The map open must leave the walk as flat as the map closed does: the difference column.
    const bench::Goal goal = bench::Goal::of("within 256 KB");
    const WalkFigures open = walkApart(true);
    const WalkFigures closed = walkApart(false);
    if (!open.ran || !closed.ran || open.cameraMoves < kBatches / kBatchesPerNode) {
        bench::failedLine(name, goal,
                          bench::format("a walk did not run or the camera did not follow it (%ld moves)",
                                        open.cameraMoves));
        return 1;
    }
    // The ratio column holds the difference: a growth of nothing has no ratio.
    bench::figureLine(name, bench::format("%+ld KB", open.growthKb), bench::format("%+ld KB", closed.growthKb),
                      bench::format("%+ld KB", open.growthKb - closed.growthKb), goal,
                      bench::format("map open vs closed, after %ld batches of warm-up", kWarmUp) +
                          bench::format("; the camera followed the position in %ld of %ld batches (it reaches "
                                        "a new node every %ld)",
                                        open.cameraMoves, kBatches, kBatchesPerNode) +
                          bench::format("; resident at the end %ld KB open, %ld KB closed", open.residentKb,
                                        closed.residentKb));
    return 0;
}
