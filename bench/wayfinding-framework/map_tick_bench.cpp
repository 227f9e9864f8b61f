// One whole positioning tick of the framework's map view on the engine's generated large site
// (10,000 nodes on 10 maps, 500 beacons): 30 ranged beacons handed to the engine, the position,
// the marker drawing and the map delegate's update. Goal under 2 ms. Prints the best of 50
// ticks as a plain figure; measures wall time, as a benchmark must.
// Links: wayvell_framework.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "bench/FigureLine.h"
#include "platform/FalseWarnings.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/ViewController.h"
#include "wayfinding-framework/Wayvell.h"
#include "wayfinding-framework/engine/WV_CommonUtil.h"
#include "wayfinding-framework/engine/tests/SiteFileBuilder.h"

namespace {

using wayvell::testing::SiteFileBuilder;

// The engine benchmark's site: 40 x 25 grids 50 units apart on 10 maps joined by elevators.
SiteFileBuilder largeSite() {
    SiteFileBuilder site;
    // With perMap at 1,000, map m owns the node ids from m * 1000 to m * 1000 + 999, and the ten
    // maps make 10,000 nodes.
    const int maps = 10, cols = 40, rows = 25, perMap = cols * rows;
    for (int m = 0; m < maps; ++m) {
        VELMORA_FALSE_RESTRICT_BEGIN
        site.maps.push_back({1000000 + m, std::to_string(m + 1) + "F", m + 1, maps, 0, "m" + std::to_string(1000000 + m) + ".png", 100});
        VELMORA_FALSE_RESTRICT_END
        for (int b = 0; b < 50; ++b) site.beacons.push_back({(b % 10) * 200, (b / 10) * 250, 1000000 + m, 100, m * 50 + b, "b"});
    }
    for (int m = 0; m < maps; ++m)
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                // The id equals the node's position in site.nodes, so the neighbour lists can name
                // nodes that are not pushed yet. Map 3, row 2, column 5 gives 3085, with
                // neighbours 3084, 3086, 3045 and 3125.
                int id = m * perMap + r * cols + c;
                std::vector<int> nb;
                if (c > 0) nb.push_back(id - 1);
                if (c + 1 < cols) nb.push_back(id + 1);
                if (r > 0) nb.push_back(id - cols);
                if (r + 1 < rows) nb.push_back(id + cols);
                // Only the corner node of each grid joins the maps: node 3000 links to 2000 and
                // 4000. Both ends add the link, so it can be walked either way.
                bool elevator = r == 0 && c == 0;
                if (elevator && m > 0) nb.push_back(id - perMap);
                if (elevator && m + 1 < maps) nb.push_back(id + perMap);
                // The last four numbers are a 50 x 50 box centred on the node, so the boxes of
                // grid neighbours meet edge to edge. Those of the first row and column start at
                // -25.
                site.nodes.push_back({c * 50, r * 50, 1000000 + m, elevator ? "EV" : "", nb, c * 50 - 25, r * 50 - 25,
                                      c * 50 + 25, r * 50 + 25});
            }
    return site;
}

// Proves that the timed ticks did their work: main turns the count into the exit code.
struct CountingDelegate : wayvell::WayvellMapDelegate {
    int updates = 0;
    void locationDidUpdate(const platform::Json&) override { ++updates; }
};

}  // namespace

int main() {
    platform::Log::setMinimumLevel(platform::LogLevel::Error);
    // The process id keeps runs going on at the same time out of each other's files.
    const std::string home = std::filesystem::temp_directory_path() / ("wayvell-bench-" + std::to_string(getpid()));
    platform::ApplicationHome::setPath(home);
    platform::MainQueue::shared().bindToCurrentThread();
    const std::string documents = platform::ApplicationHome::documentsPath();
    auto bytes = largeSite().bytes();
    // The site has to be on disk before init_LBSlib is given its path.
    platform::fs::writeFile(platform::fs::joinPath(documents, "map_1.lbs"), bytes);
    wayvell::WV_CommonUtil::sharedSingleton().init_LBSlib(platform::fs::joinPath(documents, "map_1.lbs"));

    auto facade = wayvell::Wayvell::init();
    auto delegate = std::make_shared<CountingDelegate>();
    facade->setMapDelegate(delegate);
    auto host = std::make_shared<platform::ViewController>("Host");
    // Map 1000003 carries the beacons with minors 150 to 199, so the 30 minors heard below, 150 to
    // 179, all lie on the map being shown.
    facade->initMap(1000003);
    facade->addMapView(host, platform::Rect(0, 44, 375, 687));

    std::vector<std::shared_ptr<const platform::ScannedBeacon>> heard;
    for (int b = 0; b < 30; ++b) {
        auto beacon = std::make_shared<platform::ScannedBeacon>();
        beacon->values[platform::ScannedBeacon::Major] = 100;
        beacon->values[platform::ScannedBeacon::Minor] = 150 + b;
        // The signal falls by one per beacon, from -60 to -89, so no two beacons are equally
        // strong.
        beacon->values[platform::ScannedBeacon::Rssi] = -60 - b;
        beacon->values[platform::ScannedBeacon::Battery] = 90;
        beacon->values[platform::ScannedBeacon::TxPower] = -59;
        beacon->values[platform::ScannedBeacon::InRange] = 1;
        heard.push_back(beacon);
    }
    auto scanner = platform::BeaconScanner::shared();
    // Handed over once, outside the timing; the loops below call only mapTimer.
    facade->beaconScannerDidRangeBeacons(*scanner, heard);

    for (int i = 0; i < 5; ++i) facade->mapTimer();  // fill the engine's windows
    // Larger than any real timing, so the first tick replaces it.
    double best = 1e300;
    for (int i = 0; i < 50; ++i) {
        auto start = std::chrono::steady_clock::now();
        facade->mapTimer();
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (ms < best) best = ms;
    }
    bench::plainFigureLine("map view: positioning tick, 30 beacons", bench::format("%.3f ms", best),
                           bench::Goal::of("< 2 ms"), "best of 50");
    // The view goes before the scanner is reset and its files are deleted.
    facade.reset();
    platform::BeaconScanner::resetForTesting();
    std::filesystem::remove_all(home);
    // The 5 warm-up ticks and 50 timed ones make 55, so the run fails when fewer updates reached
    // the delegate. The local pointer keeps the delegate alive after the facade is released.
    return delegate->updates >= 55 ? 0 : 1;
}
