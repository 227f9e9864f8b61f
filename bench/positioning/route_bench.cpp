// Route query on a 10,000-node, 10-floor site: one leg planned by the route planner (a
// shortest-path search over the whole-site graph plus route extraction). The goal is well
// under 1 ms per query.
// scripts/bench.sh builds and runs it optimised.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>
#include <string>

#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Device.h"
#include "positioning/Navigation/NaviPathInfo.h"

namespace {

constexpr int kFloors = 10;
constexpr int kPerFloor = 1000;  // a 40 x 25 grid of corridor points per floor

struct Site {
    std::map<int64_t, std::shared_ptr<tavro::Graph>> floors;
    std::shared_ptr<tavro::Graph> total = std::make_shared<tavro::Graph>();
};

Site makeSite() {
    Site site;
    std::mt19937 random(42);
    auto id = [](int floor, int i) { return static_cast<int64_t>(floor * 100000 + i + 1); };
    std::vector<std::tuple<int, int64_t, int64_t>> edges;
    for (int f = 1; f <= kFloors; ++f) {
        auto graph = std::make_shared<tavro::Graph>();
        graph->setFloor(f);
        site.floors[f] = graph;
        for (int i = 0; i < kPerFloor; ++i) {
            int row = i / 40, column = i % 40;
            std::string name = "p" + std::to_string(i);
            if (i == 0) name = "EV1";
            if (i == 999) name = "EV2";
            if (i == 500) name = "ES1";
            if (f == kFloors && i == 777) name = "target";
            if (f == 1 && i == 3) name = "start";
            tavro::Pos p(37.5 + row * 5e-5, 127.0 + column * 5e-5);
            graph->makeNode(id(f, i), p, name, f, 0, std::nullopt, std::nullopt, std::nullopt);
            site.total->makeNode(id(f, i), p, name, f, 0, std::nullopt, std::nullopt, std::nullopt);
            if (column + 1 < 40) edges.emplace_back(f, id(f, i), id(f, i + 1));
            if (row + 1 < 25) edges.emplace_back(f, id(f, i), id(f, i + 40));
            if (random() % 7 == 0 && column + 1 < 40 && row + 1 < 25) edges.emplace_back(f, id(f, i), id(f, i + 41));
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

void RouteQueryTenFloors(benchmark::State& state) {
    platform::Device::registerSystemDefaults();
    Site site = makeSite();
    tavro::NaviPathInfo planner;
    planner.setGraphInfo(site.floors, site.total, 1);
    auto start = planner.totalGraph()->getNode(100004);
    auto target = planner.totalGraph()->getNode(kFloors * 100000 + 778);
    for (auto _ : state) {
        std::vector<std::shared_ptr<tavro::Node>> candidates{target};
        auto leg = planner.calculateNaviPath(start, candidates);
        benchmark::DoNotOptimize(leg);
    }
}
BENCHMARK(RouteQueryTenFloors)->Unit(benchmark::kMicrosecond);

}  // namespace
