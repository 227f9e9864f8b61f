#pragma once
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "platform/replay/FeedWriter.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageCodec.h"
#include "platform/ui/Controls.h"
#include "positioning/Engine/PresenceDataSink.h"
#include "positioning/MapScreen/TavroMapViewController.h"
#include "positioning/Navigation/Graph.h"
#include "positioning/SdkCommon/PresenceConfig.h"

namespace tavro::testing {

// A one-floor site for guidance: an L-shaped corridor from the main entrance "정문" seven
// metres a step east to a corner, then north to "영상의학과", and a café off the route,
// fourteen metres south of the second node. One presence beacon (minor = node id) stands at
// every node, so a walk is the strongest beacon moving from node to node.
struct GuidedWalkSite {
    static constexpr const char* kUuid = "7A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
    static constexpr int kFloor = 1;
    static constexpr double kLat = 37.5, kLng = 127.0;
    static constexpr double kStep = 7.0;  // metres between neighbouring nodes

    struct Place {
        int64_t id;
        double east, north;  // in steps from the entrance
        const char* name;
        const char* crossing;
    };
    static const std::vector<Place>& places() {
        static const std::vector<Place> list = {
            {1, 0, 0, "정문", nullptr},        {2, 1, 0, "복도1", nullptr},      {3, 2, 0, "복도2", nullptr},
            {4, 3, 0, "중앙홀", "중앙홀"},     {5, 3, 1, "복도3", nullptr},      {6, 3, 2, "복도4", nullptr},
            {7, 3, 3, "영상의학과", nullptr}, {8, 1, -2, "카페", nullptr},
        };
        return list;
    }
    static constexpr const char* kDestination = "영상의학과";

    static Pos position(const Place& p) {
        constexpr double metresPerDegree = 111195.0;
        double lat = kLat + p.north * kStep / metresPerDegree;
        double lng = kLng + p.east * kStep / (metresPerDegree * std::cos(kLat * std::numbers::pi / 180.0));
        return Pos(lat, lng);
    }
    static Pos position(int64_t id) {
        for (const auto& p : places())
            if (p.id == id) return position(p);
        return Pos();
    }
    static std::string key(int64_t id) {
        return std::string(kUuid) + "_" + std::to_string(PresenceConfig::FLOOR_BASE() + kFloor) + "_" +
               std::to_string(id);
    }

    static void loadBeacons(PresenceDataSink& engine) {
        engine.clearWholeBeaconsMap();
        for (const auto& p : places()) {
            Pos at = position(p);
            engine.addBeacon(key(p.id), PresenceConfig::FLOOR_BASE() + kFloor, at.x, at.y, 0);
        }
    }

    static void loadGraphs(PresenceDataSink& engine) {
        auto floor = std::make_shared<Graph>();
        auto total = std::make_shared<Graph>();
        floor->setFloor(kFloor);
        for (Graph* g : {floor.get(), total.get()})
            for (const auto& p : places())
                g->makeNode(p.id, position(p), std::string(p.name), kFloor, 0, std::nullopt,
                            p.crossing ? Text(p.crossing) : std::nullopt, std::string("1:진료구역"));
        const std::pair<int64_t, int64_t> links[] = {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {2, 8}};
        std::vector<std::shared_ptr<Edge>> floorEdges, totalEdges;
        for (const auto& [a, b] : links) {
            floorEdges.push_back(std::make_shared<Edge>(*floor, a, b));
            totalEdges.push_back(std::make_shared<Edge>(*total, a, b));
        }
        floor->setEdges(floorEdges);
        total->setEdges(totalEdges);
        engine.setGraphs({{kFloor, floor}}, total);
    }

    // The site's map-information answer, as the sync stores it in "<uuid>_map_info.txt": one
    // floor whose plan covers the corridor with a margin.
    static std::string mapInfoJson() {
        Pos sw = position(Place{0, -1, -3, "", nullptr});
        Pos ne = position(Place{0, 4, 4, "", nullptr});
        char text[512];
        std::snprintf(text, sizeof text,
                      R"({"result":"success","data":[{"uuid":"%s","floor":"%d","swLat":%.9f,"swLng":%.9f,)"
                      R"("neLat":%.9f,"neLng":%.9f,"deg":0}]})",
                      kUuid, kFloor, sw.x, sw.y, ne.x, ne.y);
        return text;
    }

    // The floor plan: pale floor, grey walls around the corridors. Pixel (0, 0) is the plan's
    // north-west corner; one step is `scale` pixels.
    static platform::Bytes floorPlanPng(int scale = 40) {
        const int width = 5 * scale, height = 7 * scale;
        platform::RgbPixels pixels{static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                   std::vector<uint8_t>(static_cast<size_t>(width) * height * 3, 0)};
        auto inCorridor = [&](double east, double north) {
            auto near = [](double v, double c) { return std::fabs(v - c) <= 0.45; };
            bool eastWing = near(north, 0) && east >= -0.45 && east <= 3.45;
            bool northWing = near(east, 3) && north >= -0.45 && north <= 3.45;
            bool cafe = near(east, 1) && north >= -2.45 && north <= 0;
            return eastWing || northWing || cafe;
        };
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                double east = -1 + (x + 0.5) / scale, north = 4 - (y + 0.5) / scale;
                uint8_t* p = &pixels.rgb[(static_cast<size_t>(y) * width + x) * 3];
                uint8_t v = inCorridor(east, north) ? 250 : 205;
                p[0] = v;
                p[1] = v;
                p[2] = static_cast<uint8_t>(v - 5);
            }
        return *platform::encodePng(pixels);
    }

    // A walk along the route, `seconds` per node: the node's beacon grows loud while the one
    // behind fades and the one ahead is faintly heard. The patient waits at the first node
    // (the floor is decided meanwhile) and stays at the last.
    static void walk(platform::replay::FeedWriter& feed, const std::vector<int64_t>& route, int seconds = 8) {
        using platform::replay::BeaconRamp;
        auto beacon = [](int64_t id, int from, int to) {
            return BeaconRamp{kUuid, static_cast<uint16_t>(PresenceConfig::FLOOR_BASE() + kFloor),
                              static_cast<uint16_t>(id), from, to};
        };
        std::vector<platform::replay::WalkLeg> legs;
        for (size_t i = 0; i < route.size(); ++i) {
            platform::replay::WalkLeg leg;
            bool first = i == 0, last = i + 1 == route.size();
            leg.seconds = first ? 12 : last ? 2 * seconds : seconds;
            leg.beacons.push_back(first ? beacon(route[i], -55, -55) : beacon(route[i], -75, -55));
            if (i >= 1) leg.beacons.push_back(beacon(route[i - 1], -60, -85));
            if (i >= 2) leg.beacons.push_back(beacon(route[i - 2], -90, -95));
            if (!last) leg.beacons.push_back(beacon(route[i + 1], -85, -75));
            legs.push_back(leg);
        }
        feed.walk(legs);
    }

    // Stand-in artwork of the screen's bundle images that a picture shows: the route arrow a
    // white head pointing up (the way of travel) on a dark rim, the start and destination
    // icons green and blue pins, the position marker's frames orange pins.
    static void registerArtwork() {
        using platform::Color;
        using platform::Image;
        using platform::Rect;
        auto add = [](const std::string& name, std::shared_ptr<Image> image) {
            Image::registerNamed(std::string("TavroBleMap.bundle/") + name, std::move(image));
        };
        auto pin = [](const Color& colour) {
            return Image::drawn({40, 40}, 1, {{nullptr, Color::white(), Rect(6, 0, 28, 40), 0, Image::FillShape::Pin},
                                             {nullptr, colour, Rect(9, 3, 22, 34), 0, Image::FillShape::Pin}});
        };
        add("navi_s03_straight_new",
            Image::drawn({30, 30}, 1,
                         {{nullptr, Color::rgba(0.2, 0.2, 0.2), Rect(5, 3, 20, 20), std::numbers::pi / 4},
                          {nullptr, Color::white(), Rect(8, 6, 14, 14), std::numbers::pi / 4},
                          {nullptr, Color::white(), Rect(12, 12, 6, 18), 0}}));
        add("ic_direction", pin(Color::rgba(0.1, 0.65, 0.25)));
        add("ic_desti_01", pin(Color::rgba(0.15, 0.35, 0.9)));
        for (const char* name : {"go_01", "go_02", "marker_blue"}) add(name, pin(Color::rgba(1.0, 0.6, 0.0)));
    }
};

// The screen's outlets that guidance writes to: the two place fields, the direction box and
// the destination and area lines.
inline void attachGuidanceOutlets(TavroMapViewController& screen) {
    screen.startPosTxtEdit = std::make_shared<platform::TextField>();
    screen.endPosTxtEdit = std::make_shared<platform::TextField>();
    screen.directionLabel = std::make_shared<platform::Label>();
    screen.directionImg = std::make_shared<platform::ImageView>();
    screen.directionContainView = std::make_shared<platform::View>();
    screen.naviDestLabel = std::make_shared<platform::Label>();
    screen.areaInfoLabel = std::make_shared<platform::Label>();
}

}  // namespace tavro::testing
