// Route query on sites of 1,000, 10,000 and 100,000 nodes (1, 10 and 100 floors of 1,000
// corridor points joined by elevators and an escalator): one leg planned by the route planner
// (a shortest-path search over the whole-site graph plus route extraction), beside its floor,
// a plain binary-heap Dijkstra from the same start to the same target over the same graph.
// The route query should stay within 1.5x of the floor at every size, with a flat cost per
// node. scripts/bench.sh builds and runs it optimised.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <queue>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/FigureLine.h"
#include "platform/FalseWarnings.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Device.h"
#include "positioning/Navigation/NaviPathInfo.h"

namespace {

constexpr int kPerFloor = 1000;  // a 40 x 25 grid of corridor points per floor
const int kSizes[] = {1, 10, 100};  // floors

int64_t nodeId(int floor, int i) { return static_cast<int64_t>(floor) * 100000 + i + 1; }

struct Site {
    std::map<int64_t, std::shared_ptr<tavro::Graph>> floors;
    std::shared_ptr<tavro::Graph> total = std::make_shared<tavro::Graph>();
};

Site makeSite(int floorCount) {
    Site site;
    std::mt19937 random(42);
    std::vector<std::tuple<int, int64_t, int64_t>> edges;
    for (int f = 1; f <= floorCount; ++f) {
        auto graph = std::make_shared<tavro::Graph>();
        graph->setFloor(f);
        site.floors[f] = graph;
        for (int i = 0; i < kPerFloor; ++i) {
            int row = i / 40, column = i % 40;
            VELMORA_FALSE_RESTRICT_BEGIN
            std::string name = "p" + std::to_string(i);
            VELMORA_FALSE_RESTRICT_END
            if (i == 0) name = "EV1";
            if (i == 999) name = "EV2";
            if (i == 500) name = "ES1";
            if (f == floorCount && i == 777) name = "target";
            if (f == 1 && i == 3) name = "start";
            tavro::Pos p(37.5 + row * 5e-5, 127.0 + column * 5e-5);
            graph->makeNode(nodeId(f, i), p, name, f, 0, std::nullopt, std::nullopt, std::nullopt);
            site.total->makeNode(nodeId(f, i), p, name, f, 0, std::nullopt, std::nullopt, std::nullopt);
            if (column + 1 < 40) edges.emplace_back(f, nodeId(f, i), nodeId(f, i + 1));
            if (row + 1 < 25) edges.emplace_back(f, nodeId(f, i), nodeId(f, i + 40));
            if (random() % 7 == 0 && column + 1 < 40 && row + 1 < 25) {
                edges.emplace_back(f, nodeId(f, i), nodeId(f, i + 41));
            }
        }
    }
    std::map<int, std::vector<std::shared_ptr<tavro::Edge>>> perFloor;
    std::vector<std::shared_ptr<tavro::Edge>> all;
    for (auto [f, a, b] : edges) {
        perFloor[f].push_back(std::make_shared<tavro::Edge>(*site.floors[f], a, b));
        all.push_back(std::make_shared<tavro::Edge>(*site.floors[f], a, b));
    }
    for (auto& [f, g] : site.floors) g->setEdges(perFloor[f]);
    site.total->setEdges(all);
    return site;
}

// One site per size, with its planner, made once for the figure and the floor.
struct PlannedSite {
    Site site;
    tavro::NaviPathInfo planner;
    std::shared_ptr<tavro::Node> start, target;

    static PlannedSite& of(int floorCount) {
        static std::map<int, std::unique_ptr<PlannedSite>> made;
        auto& entry = made[floorCount];
        if (!entry) {
            platform::Device::registerSystemDefaults();
            entry = std::make_unique<PlannedSite>();
            entry->site = makeSite(floorCount);
            entry->planner.setGraphInfo(entry->site.floors, entry->site.total, 1);
            entry->start = entry->planner.totalGraph()->getNode(nodeId(1, 3));
            entry->target = entry->planner.totalGraph()->getNode(nodeId(floorCount, 777));
        }
        return *entry;
    }
};

void RouteQuery(benchmark::State& state) {
    PlannedSite& planned = PlannedSite::of(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::vector<std::shared_ptr<tavro::Node>> candidates{planned.target};
        auto leg = planned.planner.calculateNaviPath(planned.start, candidates);
        if (!leg) {
            state.SkipWithError("no route");
            break;
        }
        benchmark::DoNotOptimize(leg);
    }
    state.counters["nodes"] = static_cast<double>(planned.planner.totalGraph()->getNoOfNodes());
}

// The floor: the textbook search with std::priority_queue over the planner's own graph (its
// elevator and escalator links included), from the start until the target is settled, and
// the route read back through the predecessors.
void PlainDijkstra(benchmark::State& state) {
    PlannedSite& planned = PlannedSite::of(static_cast<int>(state.range(0)));
    const tavro::Adjacency& graph = planned.planner.totalGraph()->adjacency();
    const size_t count = graph.id.size();
    uint32_t from = 0, to = 0;
    for (uint32_t p = 0; p < count; ++p) {
        if (graph.id[p] == planned.start->getNodeId()) from = p;
        if (graph.id[p] == planned.target->getNodeId()) to = p;
    }
    constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
    std::vector<double> distance(count);
    std::vector<uint32_t> predecessor(count);
    std::vector<uint32_t> route;
    using Entry = std::pair<double, uint32_t>;
    for (auto _ : state) {
        std::fill(distance.begin(), distance.end(), std::numeric_limits<double>::infinity());
        std::fill(predecessor.begin(), predecessor.end(), kNone);
        std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
        distance[from] = 0;
        queue.emplace(0.0, from);
        while (!queue.empty()) {
            auto [d, p] = queue.top();
            queue.pop();
            if (d > distance[p]) continue;
            if (p == to) break;
            for (uint32_t e = graph.first[p]; e < graph.first[p + 1]; ++e) {
                const uint32_t q = graph.links[e].neighbour;
                const double via = d + graph.links[e].length;
                if (via < distance[q]) {
                    distance[q] = via;
                    predecessor[q] = p;
                    queue.emplace(via, q);
                }
            }
        }
        route.clear();
        for (uint32_t p = to; p != kNone; p = predecessor[p]) route.push_back(p);
        if (route.back() != from) {
            state.SkipWithError("no route");
            break;
        }
        benchmark::DoNotOptimize(route.data());
    }
}

// Keeps each run's processor time per query for the figure lines at the end. Google
// Benchmark's own table goes to standard error, without colours.
class Collector : public benchmark::ConsoleReporter {
public:
    Collector() : ConsoleReporter(OO_Tabular) {
        SetOutputStream(&std::cerr);
        SetErrorStream(&std::cerr);
    }

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations == 0) continue;
            // Processor time: both searches run on one thread, and on a busy machine the wall
            // time mostly measures the other processes.
            seconds[run.benchmark_name()] = run.cpu_accumulated_time / static_cast<double>(run.iterations);
        }
    }
    std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
    for (int floors : kSizes) {
        benchmark::RegisterBenchmark("route query", RouteQuery)->Arg(floors)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("binary-heap Dijkstra", PlainDijkstra)->Arg(floors)->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    for (int floors : kSizes) {
        VELMORA_FALSE_RESTRICT_BEGIN
        const std::string size = "/" + std::to_string(floors);
        VELMORA_FALSE_RESTRICT_END
        auto figure = collector.seconds.find("route query" + size);
        auto floor = collector.seconds.find("binary-heap Dijkstra" + size);
        if (figure == collector.seconds.end() || floor == collector.seconds.end()) continue;  // filtered out
        const int nodes = floors * kPerFloor;
        bench::figureLine(bench::format("route query, %d nodes", nodes), bench::format("%.1f us", figure->second * 1e6),
                          bench::format("%.1f us", floor->second * 1e6), bench::format("%.2fx", figure->second / floor->second),
                          bench::Goal::none(),
                          bench::format("processor time; %.1f ns a node", figure->second * 1e9 / nodes));
    }
    benchmark::Shutdown();
    return 0;
}
