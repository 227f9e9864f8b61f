#pragma once
// Recorded walks with ground truth, for the accuracy test and the accuracy benchmark: a
// corridor with a beacon every 5 m, walked at 1 m/s, written by the feed writer and replayed
// through the scanning service into the real engine. The caller has set up the platform (a
// manual clock as the current one, the main queue bound to its thread, a fresh home) and
// made the location, Bluetooth and motion devices available.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/FalseWarnings.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/MainQueue.h"
#include "platform/replay/FeedReplay.h"
#include "platform/replay/FeedWriter.h"
#include "positioning/BaseUtil/Util.h"
#include "positioning/Engine/EngineParts.h"
#include "positioning/Engine/TavroPresenceMonService.h"
#include "positioning/SdkCommon/PresenceConfig.h"

namespace tavro::accuracy {

inline constexpr const char* kSiteUuid = "3F2A9B10-6C4D-4E8F-9A1B-2C3D4E5F6A7B";
inline constexpr double kLat0 = 37.5, kLng0 = 127.0;
inline constexpr double kDegPerMetre = 1.0 / 111000.0;
inline constexpr double kCorridorMetres = 50;
inline constexpr double kBeaconSpacing = 5;
inline constexpr double kNodeSpacing = 1;

// A point of the corridor on a floor: metres along it (north from the origin).
struct Where {
    int floor = 1;
    double along = 0;
};

inline Pos corridorPos(double along) { return Pos(kLat0 + along * kDegPerMetre, kLng0); }

// One leg of a walk: from where to where, in how many seconds (the same place: standing).
struct Leg {
    Where from;
    Where to;
    double seconds;
};

// The walker's place at a time since the start of the walk.
inline Where truth(const std::vector<Leg>& legs, double t) {
    double start = 0;
    for (const auto& leg : legs) {
        if (t <= start + leg.seconds) {
            double f = leg.seconds > 0 ? (t - start) / leg.seconds : 1;
            // A floor change (the lift) counts as done at the end of its leg.
            return {f >= 1 ? leg.to.floor : leg.from.floor, leg.from.along + (leg.to.along - leg.from.along) * f};
        }
        start += leg.seconds;
    }
    return legs.empty() ? Where{} : legs.back().to;
}

// Whether the walker moves at a time (walking, or riding the lift).
inline bool movingAt(const std::vector<Leg>& legs, double t) {
    double start = 0;
    for (const auto& leg : legs) {
        if (t < start + leg.seconds) return leg.from.along != leg.to.along || leg.from.floor != leg.to.floor;
        start += leg.seconds;
    }
    return false;
}

inline double walkSeconds(const std::vector<Leg>& legs) {
    double total = 0;
    for (const auto& leg : legs) total += leg.seconds;
    return total;
}

// Received power at a distance (a path-loss exponent of 2 from -59 dBm at 1 m, the beacon 2 m
// off the walker's line), a floor between costing 18 dB, and a fixed pseudo-random
// disturbance of up to 4 dB either way, the same on every run.
class RadioModel {
public:
    int rssi(const Where& walker, int beaconFloor, double beaconAlong) {
        double d = std::hypot(walker.along - beaconAlong, 2.0);
        double power = -59 - 20 * std::log10(d) - (walker.floor == beaconFloor ? 0 : 18);
        return static_cast<int>(std::lround(power + noise()));
    }

private:
    double noise() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state_ >> 33) / static_cast<double>(1ULL << 31) * 8.0 - 4.0;
    }
    uint64_t state_ = 0x9E3779B97F4A7C15ULL;
};

inline uint16_t majorOf(int floor) { return static_cast<uint16_t>(PresenceConfig::FLOOR_BASE() + floor); }
inline uint16_t minorOf(int index) { return static_cast<uint16_t>(index + 1); }

// The feed of a walk: a ranging batch every second with every beacon heard above -95 dBm, and
// the accelerometer swinging every half second while the walker moves or rides the lift (still
// otherwise).
inline std::string walkFeed(const std::vector<Leg>& legs, const std::vector<int>& floors) {
    platform::replay::FeedWriter feed;
    RadioModel radio;
    const double total = walkSeconds(legs);
    const int beacons = static_cast<int>(kCorridorMetres / kBeaconSpacing) + 1;
    for (double t = 0.5; t < total; t += 1) {
        Where walker = truth(legs, t);
        std::vector<platform::CLBeacon> batch;
        for (int floor : floors) {
            for (int i = 0; i < beacons; ++i) {
                int rssi = radio.rssi(walker, floor, i * kBeaconSpacing);
                if (rssi < -95) continue;
                batch.push_back({kSiteUuid, majorOf(floor), minorOf(i), rssi, platform::CLProximity::Near, 1.0});
            }
        }
        feed.beacons(t, batch);
    }
    int swing = 0;
    for (double t = 0.25; t < total; t += 0.5) {
        feed.accel(t, 0, 0, movingAt(legs, t) ? (++swing % 2 ? 1.3 : 1.0) : 1.0);
    }
    return feed.text();
}

// The site: one presence beacon every 5 m and a route node every metre along the corridor of
// each floor, the nodes of a floor joined in a line.
inline void loadSite(TavroPresenceMonService& engine, const std::vector<int>& floors) {
    engine.clearWholeBeaconsMap();
    const int beacons = static_cast<int>(kCorridorMetres / kBeaconSpacing) + 1;
    auto total = std::make_shared<Graph>();
    GraphMap graphs;
    std::vector<std::shared_ptr<Edge>> totalEdges;
    for (int floor : floors) {
        for (int i = 0; i < beacons; ++i) {
            Pos p = corridorPos(i * kBeaconSpacing);
            engine.addBeacon(std::string(kSiteUuid) + "_" + std::to_string(majorOf(floor)) + "_" + std::to_string(minorOf(i)),
                             majorOf(floor), p.x, p.y, 0);
        }
        auto graph = std::make_shared<Graph>();
        graph->setFloor(floor);
        const int nodes = static_cast<int>(kCorridorMetres / kNodeSpacing) + 1;
        std::vector<std::shared_ptr<Edge>> edges;
        for (int i = 0; i < nodes; ++i) {
            int64_t id = floor * 1000 + i;
            VELMORA_FALSE_RESTRICT_BEGIN
            for (Graph* g : {graph.get(), total.get()})
                g->makeNode(id, corridorPos(i * kNodeSpacing), "N" + std::to_string(id), floor, 0, std::nullopt,
                            std::nullopt, std::nullopt);
            VELMORA_FALSE_RESTRICT_END
            if (i > 0) {
                edges.push_back(std::make_shared<Edge>(*graph, id - 1, id));
                totalEdges.push_back(std::make_shared<Edge>(*total, id - 1, id));
            }
        }
        graph->setEdges(edges);
        graphs[floor] = graph;
    }
    total->setEdges(totalEdges);
    engine.beaconUpdateCompleted();
    engine.setGraphs(graphs, total);
}

// What the engine reported, each with the walker's true place at that time.
struct Report {
    double t;
    Where truth;
    int floor;  // the floor the engine had detected
    Pos pos;
    double error;  // metres on the floor plan
};

class ReportRecorder : public LocationListenerDelegate, public FloorDetectedDelegate {
public:
    void onLocationChanged(const Pos& pos, int64_t, bool) override { positions.push_back(pos); }
    void onFloorChangedDetected(int64_t floor) override { this->floor = static_cast<int>(floor); }
    std::vector<Pos> positions;
    int floor = 0;
};

struct WalkRun {
    std::vector<Report> reports;
    double floorChangeSeconds = -1;  // the first report of the walker's last floor, from the start
};

// Replays the walk through a started engine, a second at a time, and collects each reported
// position with the truth of its time.
inline WalkRun runWalk(const std::vector<Leg>& legs, const std::vector<int>& floors) {
    auto& queue = platform::MainQueue::shared();
    auto settle = [&](TavroPresenceMonService& engine) {
        for (int i = 0; i < 3; ++i) {
            engine.bleService().queue().waitUntilAllOperationsAreFinished();
            queue.runUntilIdle();
        }
    };
    TavroPresenceMonService::resetProcessValues();
    auto engine = TavroPresenceMonService::make(EngineParts::installed());
    auto recorder = std::make_shared<ReportRecorder>();
    engine->setLocationDelegate(recorder);
    engine->setFloorDetectedDelegate(recorder);
    engine->startPresenceServiceNoServer(kSiteUuid);
    queue.runUntilIdle();
    loadSite(*engine, floors);
    queue.runUntilIdle();

    WalkRun run;
    platform::replay::schedule(walkFeed(legs, floors));
    settle(*engine);
    const int lastFloor = legs.empty() ? 1 : legs.back().to.floor;
    const double total = walkSeconds(legs);
    for (double t = 1; t <= total; t += 1) {
        queue.advance(1);
        settle(*engine);
        // Reports of this second carry the truth at the batch that caused them.
        for (const Pos& p : recorder->positions) {
            Where w = truth(legs, t - 0.5);
            Pos real = corridorPos(w.along);
            double error = Util::calcDistance(real.x, real.y, p.x, p.y);
            run.reports.push_back({t - 0.5, w, recorder->floor, p, error});
            if (run.floorChangeSeconds < 0 && recorder->floor == lastFloor && w.floor == lastFloor)
                run.floorChangeSeconds = t - 0.5;
        }
        recorder->positions.clear();
    }
    engine->stopPresenceService();
    engine.reset();
    queue.runUntilIdle();
    TavroPresenceMonService::resetProcessValues();
    return run;
}

inline double percentile(std::vector<double> values, double p) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    double at = p * static_cast<double>(values.size() - 1);
    size_t low = static_cast<size_t>(std::floor(at));
    size_t high = std::min(values.size() - 1, low + 1);
    return values[low] + (values[high] - values[low]) * (at - static_cast<double>(low));
}

// The figures of one run: errors while standing and while walking (on the right floor), and
// how far the reports lag behind the walker in seconds (where a reported place along the
// corridor was reached by the walker, against when it was reported).
struct Figures {
    std::vector<double> standing, walking, lags;
    double standingMedian() const { return percentile(standing, 0.5); }
    double standingP90() const { return percentile(standing, 0.9); }
    double walkingMedian() const { return percentile(walking, 0.5); }
    double walkingP90() const { return percentile(walking, 0.9); }
    double lagMedian() const { return percentile(lags, 0.5); }
};

// `settleSeconds`: reports this soon after a leg starts are left out of the standing figures
// (the estimate still catches up there).
inline Figures figures(const std::vector<Leg>& legs, const WalkRun& run, double settleSeconds = 5) {
    Figures f;
    double start = 0;
    for (const auto& leg : legs) {
        const double end = start + leg.seconds;
        const bool standing = leg.from.along == leg.to.along && leg.from.floor == leg.to.floor;
        const bool lift = leg.from.floor != leg.to.floor;
        for (const auto& r : run.reports) {
            if (r.t < start || r.t >= end || lift || r.floor != r.truth.floor) continue;
            if (standing) {
                if (r.t >= start + settleSeconds) f.standing.push_back(r.error);
                continue;
            }
            f.walking.push_back(r.error);
            // The time the walker was at the reported place on this leg.
            double reported = (r.pos.x - kLat0) / kDegPerMetre;
            double fraction = (reported - leg.from.along) / (leg.to.along - leg.from.along);
            if (fraction >= 0 && fraction <= 1) f.lags.push_back(r.t - (start + fraction * leg.seconds));
        }
        start = end;
    }
    return f;
}

// The corridor walk: stand at 5 m, walk to 45 m at 1 m/s, stand there.
inline std::vector<Leg> corridorWalk() {
    return {{{1, 5}, {1, 5}, 20}, {{1, 5}, {1, 45}, 40}, {{1, 45}, {1, 45}, 20}};
}

// The two-floor walk: along floor 1, up the lift at 45 m, back along floor 2.
inline std::vector<Leg> twoFloorWalk() {
    return {{{1, 5}, {1, 5}, 15}, {{1, 5}, {1, 45}, 40}, {{1, 45}, {2, 45}, 10},
            {{2, 45}, {2, 45}, 15}, {{2, 45}, {2, 5}, 40}, {{2, 5}, {2, 5}, 15}};
}

}  // namespace tavro::accuracy
