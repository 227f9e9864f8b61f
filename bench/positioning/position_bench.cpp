// One ranging batch of the positioning engine: 30 beacons of the site's first floor handed to
// the scan filter, which smooths each signal and feeds the engine (floor decision, position
// estimate), ending with the engine's broadcast to its location listeners. Two floors: a
// plain pass over the same readings (each beacon's key made and its signal summed), and the
// engine's own per-reading arithmetic written plainly (the smoothing window, the strongest
// windows and choice, the floor average and decision, the ranked table, the three-beacon
// estimate with the platform's distance, and once per batch the nearest-node snap). Prints
// the batch's time beside each floor, medians of runs that alternate the three: the plain
// engine is the floor the goal is set against; the reading pass only shows what reading the
// batch itself costs.
// Links: positioning.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <unordered_map>
#include <utility>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/FigureLine.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/location/Location.h"
#include "positioning/Engine/TavroPresenceMonService.h"
#include "positioning/Scanner/ScanFiltering.h"
#include "positioning/tests/EngineDoubles.h"
#include "positioning/tests/FixtureSite.h"

namespace {

using tavro::testing::FixtureSite;

constexpr int kBeacons = 30;
constexpr int kRounds = 64;  // batches per timing

class CountingListener : public tavro::LocationListenerDelegate {
public:
    void onLocationChanged(const tavro::Pos&, int64_t, bool) override { ++positions; }
    void onAreaChanged(const std::optional<tavro::AreaInfo>&, const std::optional<tavro::AreaInfo>&) override {}
    long positions = 0;
};

// The engine's per-reading work done plainly, for the second floor: per beacon a 5-value
// smoothing window clamped to the step bound, a 5-value weighted strongest window, then the
// strongest choice over every window, the floor's running average and leader, the ranked
// table of the strongest few, and the estimate from the first three (each checked by its
// distance to the last position); per batch the nearest node to the estimate.
class PlainEngine {
public:
    struct Node {
        double x, y;
    };
    PlainEngine(std::vector<std::pair<std::string, std::pair<double, double>>> beacons, std::vector<Node> nodes)
        : nodes_(std::move(nodes)) {
        for (auto& [key, at] : beacons) {
            Beacon b;
            b.key = key;
            b.x = at.first;
            b.y = at.second;
            beacons_.emplace(key, std::move(b));
        }
    }
    long batch(const std::vector<platform::CLBeacon>& readings, double now) {
        for (const auto& r : readings) reading(r, now);
        // Once per batch: the node nearest the estimate.
        long best = -1;
        double bestD = 0;
        for (size_t i = 0; i < nodes_.size(); ++i) {
            double d = std::hypot(nodes_[i].x - pos_.first, nodes_[i].y - pos_.second);
            if (best < 0 || d < bestD) {
                best = static_cast<long>(i);
                bestD = d;
            }
        }
        return best;
    }

private:
    struct Beacon {
        std::string key;
        double x = 0, y = 0;
        double smooth[5] = {};
        int smoothCount = 0;
        double prev = -300;
        long strong[5] = {};
        int strongCount = 0;
        double lastAdd = 0;
    };
    struct Ranked {
        const Beacon* beacon;
        long rssi;
    };

    void reading(const platform::CLBeacon& r, double now) {
        std::string key = r.proximityUUID + "_" + std::to_string(r.major) + "_" + std::to_string(r.minor);
        auto found = beacons_.find(key);
        if (found == beacons_.end()) return;
        Beacon& b = found->second;
        // Smoothing window: each step at most 10 dB, the mean of the last 5.
        double v = r.rssi;
        if (b.prev != -300 && std::fabs(v - b.prev) > 10) v = v > b.prev ? b.prev + 10 : b.prev - 10;
        b.prev = v;
        if (b.smoothCount == 5) std::copy(b.smooth + 1, b.smooth + 5, b.smooth);
        b.smooth[std::min(b.smoothCount, 4)] = v;
        b.smoothCount = std::min(b.smoothCount + 1, 5);
        double sum = 0;
        for (int i = 0; i < b.smoothCount; ++i) sum += b.smooth[i];
        const long smoothed = static_cast<long>(sum / b.smoothCount);
        // Strongest window, weighted 1, 3, 5, 7, 9.
        if (b.strongCount == 5) std::copy(b.strong + 1, b.strong + 5, b.strong);
        b.strong[std::min(b.strongCount, 4)] = smoothed;
        b.strongCount = std::min(b.strongCount + 1, 5);
        b.lastAdd = now;
        // Strongest choice over every window.
        const Beacon* strongest = nullptr;
        long bestP = 0;
        for (const auto& [k, w] : beacons_) {
            if (w.strongCount == 0) continue;
            long s = 0, weights = 0;
            for (int i = 0; i < w.strongCount; ++i) {
                s += (2 * i + 1) * w.strong[i];
                weights += 2 * i + 1;
            }
            long p = s / weights;
            if (!strongest || p - 3 >= bestP) {
                strongest = &w;
                bestP = p;
            }
        }
        // Floor average and decision.
        const long floor = r.major - 60000;
        auto f = floorAverage_.find(floor);
        floorAverage_[floor] = f == floorAverage_.end() ? r.rssi : (f->second + r.rssi) / 2;
        long leader = floor_;
        double max = floorAverage_.count(floor_) ? floorAverage_[floor_] : -400.0;
        for (const auto& [fl, avg] : floorAverage_)
            if (avg - 4 >= max) {
                leader = fl;
                max = avg;
            }
        floor_ = leader;
        // Ranked table of the strongest few.
        auto at = std::find_if(table_.begin(), table_.end(), [&](const Ranked& e) { return e.beacon == &b; });
        if (at == table_.end())
            table_.push_back({&b, smoothed});
        else
            at->rssi = smoothed;
        std::stable_sort(table_.begin(), table_.end(), [](const Ranked& x, const Ranked& y) { return x.rssi > y.rssi; });
        if (table_.size() > 5) table_.resize(5);
        // Estimate from the first three, each within reach of the last position.
        const Beacon& first = *table_[0].beacon;
        double sx = first.x, sy = first.y;
        int n = 1;
        for (size_t i = 1; i < std::min<size_t>(table_.size(), 3); ++i) {
            const Beacon& o = *table_[i].beacon;
            if (platform::geodesicDistance({pos_.first, pos_.second}, {o.x, o.y}) >= 5) continue;
            double pull = std::min(10.0, static_cast<double>(table_[0].rssi - table_[i].rssi)) / 10.0;
            sx += o.x - (o.x - first.x) * pull;
            sy += o.y - (o.y - first.y) * pull;
            ++n;
        }
        pos_ = {sx / n, sy / n};
        if (strongest) sink_ += bestP;
    }

    std::unordered_map<std::string, Beacon> beacons_;
    std::vector<Node> nodes_;
    std::map<long, double> floorAverage_;
    long floor_ = 1;
    std::vector<Ranked> table_;
    std::pair<double, double> pos_{37.5, 127.0};
    long sink_ = 0;
};

double microsecondsOf(const std::function<void()>& f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    platform::Log::setMinimumLevel(platform::LogLevel::Error);
    std::string root = (std::filesystem::temp_directory_path() / "velmora-position-bench-XXXXXX").string();
    if (::mkdtemp(root.data()) == nullptr) return 1;
    platform::ApplicationHome::setPath(platform::fs::joinPath(root, "home"));
    platform::Clock::setCurrent(std::make_shared<platform::ManualClock>());
    platform::MainQueue::resetForTesting();

    tavro::testing::RecordingParts recording;
    // The in/out tracker and content delivery stand aside: the recording doubles journal every
    // reading, which would measure the journal rather than the engine.
    tavro::EngineParts parts = recording.parts();
    const tavro::EngineParts inert = tavro::EngineParts::inert();
    parts.makeInOut = inert.makeInOut;
    parts.contentService = inert.contentService;
    auto engine = tavro::TavroPresenceMonService::make(parts);
    auto listener = std::make_shared<CountingListener>();
    engine->setLocationDelegate(listener);
    engine->changePresenceBranch(FixtureSite::kUuid);
    FixtureSite::loadGraphs(*engine);
    engine->clearWholeBeaconsMap();
    const int major = tavro::PresenceConfig::FLOOR_BASE() + 1;
    for (int minor = 1; minor <= kBeacons; ++minor) {
        const std::string key = FixtureSite::key(1, minor);
        engine->addBeacon(key, major, FixtureSite::kLat + minor * 2e-6, FixtureSite::kLng + (minor % 5) * 2e-6, 0);
        engine->scanFilter().insertBeacon(key);
    }
    engine->beaconUpdateCompleted();
    engine->setCurrentFloor(1);
    engine->setPrevPos(FixtureSite::a());
    platform::MainQueue::shared().runUntilIdle();

    // Readings that move from batch to batch, so that the windows and the estimate change.
    std::vector<std::vector<platform::CLBeacon>> batches(kRounds);
    for (int r = 0; r < kRounds; ++r) {
        for (int minor = 1; minor <= kBeacons; ++minor) {
            platform::CLBeacon beacon;
            beacon.proximityUUID = FixtureSite::kUuid;
            beacon.major = static_cast<uint16_t>(major);
            beacon.minor = static_cast<uint16_t>(minor);
            beacon.rssi = -55 - (minor * 7 + r * 3) % 35;
            batches[static_cast<size_t>(r)].push_back(beacon);
        }
    }
    auto figure = [&] {
        for (const auto& batch : batches) {
            engine->scanFilter().filterBatch(batch);
            platform::MainQueue::shared().runUntilIdle();
        }
    };
    volatile long sink = 0;
    auto floor = [&] {
        for (const auto& batch : batches) {
            long sum = 0;
            for (const auto& beacon : batch) {
                std::string key = beacon.proximityUUID + "_" + std::to_string(beacon.major) + "_" + std::to_string(beacon.minor);
                sum += beacon.rssi + static_cast<long>(key.size());
            }
            sink = sink + sum;
        }
    };
    std::vector<std::pair<std::string, std::pair<double, double>>> plainBeacons;
    for (int minor = 1; minor <= kBeacons; ++minor)
        plainBeacons.push_back({FixtureSite::key(1, minor),
                                {FixtureSite::kLat + minor * 2e-6, FixtureSite::kLng + (minor % 5) * 2e-6}});
    PlainEngine plain(plainBeacons, {{FixtureSite::a().x, FixtureSite::a().y},
                                     {FixtureSite::b().x, FixtureSite::b().y},
                                     {FixtureSite::c().x, FixtureSite::c().y}});
    double plainNow = 0;
    auto plainFloor = [&] {
        long nodes = 0;
        for (const auto& batch : batches) nodes += plain.batch(batch, plainNow += 1000);
        sink = sink + nodes;
    };
    for (int i = 0; i < 3; ++i) {  // fill the windows
        figure();
        plainFloor();
    }
    std::vector<double> a, b, c;
    for (int i = 0; i < 21; ++i) {
        a.push_back(microsecondsOf(figure) / kRounds);
        b.push_back(microsecondsOf(floor) / kRounds);
        c.push_back(microsecondsOf(plainFloor) / kRounds);
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    std::sort(c.begin(), c.end());
    const double fig = a[a.size() / 2], flo = b[b.size() / 2], plainFlo = c[c.size() / 2];
    engine.reset();
    platform::MainQueue::shared().runUntilIdle();
    platform::fs::removeItem(root);
    if (listener->positions == 0) {
        bench::failedLine("positioning batch of 30", bench::Goal::of("<= 10x"), "no position was broadcast");
        return 1;
    }
    bench::figureLine("positioning batch of 30, vs plain engine", bench::format("%.2f us", fig),
                      bench::format("%.2f us", plainFlo), bench::format("%.1fx", fig / plainFlo), bench::Goal::of("<= 10x"),
                      bench::format("%ld positions broadcast", listener->positions));
    bench::figureLine("positioning batch of 30, vs reading pass", bench::format("%.2f us", fig),
                      bench::format("%.2f us", flo), bench::format("%.1fx", fig / flo), bench::Goal::none());
    return 0;
}
