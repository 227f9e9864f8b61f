#pragma once
#include <memory>
#include <string>

#include "positioning/Engine/PresenceDataSink.h"
#include "positioning/Navigation/Graph.h"
#include "positioning/SdkCommon/PresenceConfig.h"

namespace tavro::testing {

// A small site: floors 1 and 2 (majors 60001, 60002), three presence beacons per floor at
// the same three points, and per floor a route graph of three nodes (a lobby, a hall and a
// lift stop "EV" joining the floors). Node 101 carries the area "12:Lobby".
struct FixtureSite {
    static constexpr const char* kUuid = "E2C56DB5-DFFB-48D2-B060-D0F5A71096E0";
    static constexpr double kLat = 37.5, kLng = 127.0;
    // Beacon points A, B, C (B 3e-5 degrees east, C 2e-5 north).
    static Pos a() { return Pos(kLat, kLng); }
    static Pos b() { return Pos(kLat, kLng + 0.00003); }
    static Pos c() { return Pos(kLat + 0.00002, kLng); }
    static std::string key(int floor, int minor) {
        return std::string(kUuid) + "_" + std::to_string(PresenceConfig::FLOOR_BASE() + floor) + "_" + std::to_string(minor);
    }

    static void loadBeacons(PresenceDataSink& engine) {
        engine.clearWholeBeaconsMap();
        for (int floor : {1, 2}) {
            int major = PresenceConfig::FLOOR_BASE() + floor;
            engine.addBeacon(key(floor, 1), major, a().x, a().y, 0);
            engine.addBeacon(key(floor, 2), major, b().x, b().y, 0);
            engine.addBeacon(key(floor, 3), major, c().x, c().y, 0);
        }
    }

    static std::shared_ptr<Graph> floorGraph(int floor, Graph& total) {
        auto graph = std::make_shared<Graph>();
        graph->setFloor(floor);
        int64_t base = floor * 100;
        Text area = floor == 1 ? Text("12:Lobby") : std::nullopt;
        for (Graph* g : {graph.get(), &total}) {
            g->makeNode(base + 1, a(), "Lobby" + std::to_string(floor), floor, 0, std::nullopt, std::nullopt, area);
            g->makeNode(base + 2, b(), "Hall" + std::to_string(floor), floor, 0, std::nullopt, std::nullopt, std::nullopt);
            g->makeNode(base + 3, c(), "EV", floor, 0, std::nullopt, std::nullopt, std::nullopt);
        }
        graph->setEdges({std::make_shared<Edge>(*graph, base + 1, base + 2), std::make_shared<Edge>(*graph, base + 1, base + 3)});
        return graph;
    }

    static void loadGraphs(PresenceDataSink& engine) {
        auto total = std::make_shared<Graph>();
        GraphMap graphs{{1, floorGraph(1, *total)}, {2, floorGraph(2, *total)}};
        std::vector<std::shared_ptr<Edge>> edges;
        for (const auto& [floor, g] : graphs)
            for (const auto& e : g->getEdges()) edges.push_back(std::make_shared<Edge>(*total, e->fromNodeIndex, e->toNodeIndex));
        total->setEdges(edges);
        engine.setGraphs(graphs, total);
    }
};

}  // namespace tavro::testing
