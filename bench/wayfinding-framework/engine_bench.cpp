// Engine costs on a generated large site (10,000 nodes on 10 maps, 500 beacons): reading the
// site file (goal under 10 ms), one positioning tick's engine work with 30 ranged beacons
// (under 1 ms) and one route query across the site (under 5 ms), each the best of a few
// runs, as plain figures; measures wall time, as a benchmark must.
// Then the parse of a 5 MB site file (75,000 nodes on 30 maps) beside its floor, one pass
// reading every big-endian number of the same bytes (goal: at most 10 times the floor);
// medians of runs that alternate the two.
// Last the parse of a 5 MB and of a 50 MB site file (750,000 nodes on 300 maps) on fresh
// memory, beside the same pass (goal: at most 10 times the floor at both sizes): medians of
// runs that alternate the two in this one process, with the allocator mapping each large
// block afresh as a new program's does, so that every parse touches its pages for the first
// time instead of reusing those of the parse before. The code and the file's bytes are warm:
// it is not a new process's first parse.
// Links: wayvell_engine.
#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <vector>
#include <cstdio>
#include <span>

#include <malloc.h>

#include "bench/FigureLine.h"
#include "platform/FalseWarnings.h"
#include "platform/foundation/Log.h"
#include "wayfinding-framework/engine/LBSLib.h"
#include "wayfinding-framework/engine/tests/SiteFileBuilder.h"

namespace {

using wayvell::testing::SiteFileBuilder;

// Each map a 40 x 25 grid of nodes 50 units apart, joined to their grid neighbours; the maps
// are joined by an elevator node pair; 50 beacons per map spread over the grid.
SiteFileBuilder largeSite(int maps = 10, int cols = 40, int rows = 25) {
    SiteFileBuilder site;
    const int perMap = cols * rows;
    for (int m = 0; m < maps; ++m) {
        VELMORA_FALSE_RESTRICT_BEGIN
        site.maps.push_back({1000000 + m, std::to_string(m + 1) + "F", m + 1, maps, 0, "m" + std::to_string(m) + ".png", 100});
        VELMORA_FALSE_RESTRICT_END
        for (int b = 0; b < 50; ++b) {
            site.beacons.push_back({(b % 10) * 200, (b / 10) * 250, 1000000 + m, 100, m * 50 + b, "b"});
        }
    }
    for (int m = 0; m < maps; ++m) {
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c) {
                int id = m * perMap + r * cols + c;
                std::vector<int> nb;
                if (c > 0) nb.push_back(id - 1);
                if (c + 1 < cols) nb.push_back(id + 1);
                if (r > 0) nb.push_back(id - cols);
                if (r + 1 < rows) nb.push_back(id + cols);
                bool elevator = r == 0 && c == 0;
                if (elevator && m > 0) nb.push_back(id - perMap);
                if (elevator && m + 1 < maps) nb.push_back(id + perMap);
                site.nodes.push_back({c * 50, r * 50, 1000000 + m, elevator ? "EV" : (c % 7 == 0 ? "room" + std::to_string(id) : ""),
                                      nb, c * 50 - 25, r * 50 - 25, c * 50 + 25, r * 50 + 25});
            }
        }
    }
    return site;
}

double millisecondsOf(const std::function<void()>& f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Medians of `runs` timings of each, the two taken in turn so that both see the same machine.
std::pair<double, double> alternatingMedians(int runs, const std::function<void()>& figure,
                                             const std::function<void()>& floor) {
    std::vector<double> a, b;
    for (int i = 0; i < runs; ++i) {
        a.push_back(millisecondsOf(figure));
        b.push_back(millisecondsOf(floor));
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return {a[a.size() / 2], b[b.size() / 2]};
}

// The least work a parse of the file needs: every 4-byte big-endian number read once.
uint64_t bigEndianPass(std::span<const uint8_t> file) {
    uint64_t sum = 0;
    const uint8_t* p = file.data();
    for (size_t i = 0; i + 4 <= file.size(); i += 4) {
        sum += (uint32_t(p[i]) << 24) | (uint32_t(p[i + 1]) << 16) | (uint32_t(p[i + 2]) << 8) | uint32_t(p[i + 3]);
    }
    return sum;
}

// The parse of the file beside one pass over it: medians of runs that alternate the two.
// Every run maps the parse's memory afresh, as a program that has just started does, so its
// first touch is paid; this is the parse the goal holds. False when a parse read another count.
bool printFreshMemoryParse(const char* name, std::span<const uint8_t> file, size_t expectedNodes, int runs) {
    const bench::Goal goal = bench::Goal::of("<= 10x");
    std::vector<double> parses, floors;
    volatile uint64_t sink = 0;
    for (int i = 0; i < runs; ++i) {
        // Timed up to the parsed site; its release is no part of the parse.
        std::optional<wayvell::LBSLib> parsed;
        parses.push_back(millisecondsOf([&] { parsed.emplace(wayvell::LBSLib::fromBytes(file, wayvell::SiteSettings{})); }));
        if (parsed->nodes().size() != expectedNodes) {
            bench::failedLine(name, goal, bench::format("%zu nodes read", parsed->nodes().size()));
            return false;
        }
        parsed.reset();
        floors.push_back(millisecondsOf([&] { sink = sink + bigEndianPass(file); }));
    }
    std::sort(parses.begin(), parses.end());
    std::sort(floors.begin(), floors.end());
    const double parse = parses[parses.size() / 2], floor = floors[floors.size() / 2];
    bench::figureLine(name, bench::format("%.3f ms", parse), bench::format("%.3f ms", floor),
                      bench::format("%.1fx", parse / floor), goal,
                      bench::format("median of %d in one process; %.1f MB, %zu nodes", runs, double(file.size()) / 1e6,
                                    expectedNodes));
    return true;
}

template <typename F>
double bestOf(int runs, F&& f) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        f();
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (ms < best) best = ms;
    }
    return best;
}

}  // namespace

int main() {
    platform::Log::setMinimumLevel(platform::LogLevel::Error);
    auto bytes = largeSite().bytes();
    std::span<const uint8_t> file(bytes.data(), bytes.size());

    double parse = bestOf(5, [&] { wayvell::LBSLib::fromBytes(file, wayvell::SiteSettings{}); });

    wayvell::LBSLib lib = wayvell::LBSLib::fromBytes(file, wayvell::SiteSettings{});
    auto tick = [&] {
        lib.startBeacon();
        for (int b = 0; b < 30; ++b) lib.addBeacon(100, 150 + b, 90, -60 - b, -59, 1);
        lib.endBeacon();
        lib.getMyPos(0, 0, nullptr);
    };
    for (int i = 0; i < 5; ++i) tick();  // fill the windows
    double position = bestOf(20, tick);

    int last = int(lib.nodes().size()) - 1;
    double route = bestOf(5, [&] { lib.getPath(999, last); });

    bench::plainFigureLine("engine: site file parse, 10,000 nodes", bench::format("%.3f ms", parse),
                           bench::Goal::of("< 10 ms"), bench::format("best of 5; %.1f MB", double(bytes.size()) / 1e6));
    bench::plainFigureLine("engine: positioning tick, 30 beacons", bench::format("%.3f ms", position),
                           bench::Goal::of("< 1 ms"), "best of 20");
    bench::plainFigureLine("engine: route query, 10,000 nodes", bench::format("%.3f ms", route),
                           bench::Goal::of("< 5 ms"), "best of 5");

    auto bigBytes = largeSite(30, 50, 50).bytes();
    std::span<const uint8_t> bigFile(bigBytes.data(), bigBytes.size());
    volatile uint64_t sink = 0;
    size_t parsedNodes = 0;
    auto [bigParse, bigFloor] = alternatingMedians(
        21,
        [&] {
            wayvell::LBSLib parsed = wayvell::LBSLib::fromBytes(bigFile, wayvell::SiteSettings{});
            parsedNodes = parsed.nodes().size();
        },
        [&] { sink = sink + bigEndianPass(bigFile); });
    if (parsedNodes != 75000) {
        bench::failedLine("site file parse, 5 MB", bench::Goal::none(), bench::format("%zu nodes read", parsedNodes));
        return 1;
    }
    bench::figureLine("site file parse, 5 MB", bench::format("%.3f ms", bigParse), bench::format("%.3f ms", bigFloor),
                      bench::format("%.1fx", bigParse / bigFloor), bench::Goal::none(),
                      bench::format("median of 21; %.1f MB, %zu nodes", double(bigBytes.size()) / 1e6, parsedNodes));

    // The allocator of a new program maps every block above 128 KiB afresh; the frees above
    // have raised that threshold, and would let a parse reuse pages the one before touched.
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    if (!printFreshMemoryParse("site file parse, 5 MB, fresh memory", bigFile, 75000, 21)) return 1;
    bigBytes = largeSite(300, 50, 50).bytes();
    bigFile = std::span<const uint8_t>(bigBytes.data(), bigBytes.size());
    if (!printFreshMemoryParse("site file parse, 50 MB, fresh memory", bigFile, 750000, 11)) return 1;
    return 0;
}
