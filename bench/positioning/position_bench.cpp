// One ranging batch of the positioning engine: 30 beacons of the site's first floor handed to
// the scan filter, which smooths each signal and feeds the engine (floor decision, position
// estimate), ending with the engine's broadcast to its location listeners. Its floor is a
// plain pass over the same readings (each beacon's key made and its signal summed). Prints
// "position_batch_us <figure> floor <floor> ratio <x>" from medians of runs that alternate
// the two.
// Links: positioning.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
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
    auto engine = tavro::TavroPresenceMonService::make(recording.parts());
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
    for (int i = 0; i < 3; ++i) figure();  // fill the windows
    std::vector<double> a, b;
    for (int i = 0; i < 21; ++i) {
        a.push_back(microsecondsOf(figure) / kRounds);
        b.push_back(microsecondsOf(floor) / kRounds);
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    const double fig = a[a.size() / 2], flo = b[b.size() / 2];
    engine.reset();
    platform::MainQueue::shared().runUntilIdle();
    platform::fs::removeItem(root);
    if (listener->positions == 0) {
        std::printf("position_batch failed: no position was broadcast\n");
        return 1;
    }
    std::printf("position_batch_us %.2f floor %.2f ratio %.1fx (%d beacons, %ld positions broadcast)\n", fig, flo,
                fig / flo, kBeacons, listener->positions);
    return 0;
}
