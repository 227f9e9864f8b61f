// Site files come from the resource server: whatever they hold, the reader gives an empty
// engine or one whose graph only points inside itself, and routing, guidance and positioning
// on it finish.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/foundation/Log.h"
#include "wayfinding-framework/engine/LBSLib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::Log::setMinimumLevel(platform::LogLevel::Error);
    wayvell::LBSLib lib = wayvell::LBSLib::fromBytes(std::span<const uint8_t>(data, size), wayvell::SiteSettings{});
    const auto& nodes = lib.nodes();
    for (const auto& n : nodes) {
        if (n.weights.size() != n.neighbours.size()) std::abort();
        for (int k : n.neighbours) {
            if (k < 0 || size_t(k) >= nodes.size()) std::abort();
        }
    }
    if (lib.isEmpty()) return 0;

    int last = int(nodes.size()) - 1;
    auto route = lib.getPath(0, last);
    if (!route.empty() && (route.front() != 0 || route.back() != last)) std::abort();
    lib.setSpeed(4);
    lib.getPathWithVirture(route);
    // Maps whose file names are not plain are left out of the list: it can be empty.
    const auto maps = lib.getMapList();
    int map = maps.empty() ? 0 : maps.front().id;
    if (!nodes.empty()) lib.getGuideInfo(route, nodes.front().mapCode, nodes.front().x, nodes.front().y);
    lib.getGuideInfo(route, map, 0, 0);
    lib.getPlace(std::nullopt);

    for (int cycle = 0; cycle < 6; ++cycle) {
        lib.startBeacon();
        for (const auto& b : lib.beacons()) lib.addBeacon(b.major, b.minor, 0, -60 - cycle, -59, 1);
        lib.endBeacon();
        lib.getMyPos(0, 0, &route);
    }
    return 0;
}
