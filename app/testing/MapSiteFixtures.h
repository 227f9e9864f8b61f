#pragma once
// The positioning server's site of the map-screen scenario: one floor with its plan (a
// drawn floor plan served as PNG), three presence beacons along the corridor, the route
// nodes under them, and the dates of those kinds.
#include <string>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Json.h"
#include "platform/ui/ImageCodec.h"

namespace app::testing {

inline constexpr const char kMapSiteUuid[] = "E2C56DB5-DFFB-48D2-B060-D0F5A71096E0";
inline constexpr const char kMapSiteFloorImagePath[] = "/img/floor1.png";
// The plan's corners: about 44 m from south to north and 35 m from west to east.
inline constexpr double kMapSiteSouth = 37.4998, kMapSiteWest = 126.9998;
inline constexpr double kMapSiteNorth = 37.5002, kMapSiteEast = 127.0002;

inline std::string mapSiteSyncInfo() {
    return platform::Json{{"result", "success"},
                          {"data", platform::Json::array({platform::Json{{"syncType", "FLOOR"}, {"modDate", "7"}},
                                                          platform::Json{{"syncType", "BEACON"}, {"modDate", "7"}},
                                                          platform::Json{{"syncType", "NODE"}, {"modDate", "7"}}})}}
        .dump();
}

inline std::string mapSiteFloorInfo(const std::string& imageUrl) {
    return platform::Json{{"result", "success"},
                          {"code", 0},
                          {"data", platform::Json::array({platform::Json{{"uuid", kMapSiteUuid},
                                                                        {"floor", 1},
                                                                        {"swLat", kMapSiteSouth},
                                                                        {"swLng", kMapSiteWest},
                                                                        {"neLat", kMapSiteNorth},
                                                                        {"neLng", kMapSiteEast},
                                                                        {"deg", 0},
                                                                        {"imgURL", imageUrl}}})}}
        .dump();
}

// Three beacons of floor 1 (major 60001) along the corridor, minors 1 to 3.
inline std::string mapSiteBeacons() {
    platform::Json beacons = platform::Json::array();
    const double lngs[] = {126.99990, 127.00000, 127.00010};
    for (int minor = 1; minor <= 3; ++minor) {
        beacons.push_back(platform::Json{{"uuid", kMapSiteUuid},
                                         {"majorVer", 60001},
                                         {"minorVer", minor},
                                         {"lat", 37.5},
                                         {"lng", lngs[minor - 1]},
                                         {"txPower", -59}});
    }
    return platform::Json{{"result", "success"}, {"data", beacons}}.dump();
}

// The route nodes of floor 1: the corridor's west end, middle and east end, joined in a row.
inline std::string mapSiteNodes() {
    platform::Json nodes = platform::Json::array();
    const double lngs[] = {126.99990, 127.00000, 127.00010};
    for (int i = 0; i < 3; ++i)
        nodes.push_back(platform::Json{{"nodeID", 101 + i}, {"floor", 1}, {"lat", 37.5}, {"lng", lngs[i]}});
    return platform::Json{{"result", "success"},
                          {"data", platform::Json{{"node", nodes},
                                                  {"edge", platform::Json::array({platform::Json{{"floor", 1}, {"edge", "r101_102"}},
                                                                                  platform::Json{{"floor", 1}, {"edge", "r102_103"}}})}}}}
        .dump();
}

// A floor plan 400 x 500 pixels: rooms along a corridor, walls dark, floors light.
inline platform::Bytes mapSiteFloorImage() {
    platform::RgbPixels plan;
    plan.width = 400;
    plan.height = 500;
    plan.rgb.assign(static_cast<size_t>(plan.width) * plan.height * 3, 0);
    auto fill = [&plan](uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint8_t r, uint8_t g, uint8_t b) {
        for (uint32_t y = y0; y < y1 && y < plan.height; ++y)
            for (uint32_t x = x0; x < x1 && x < plan.width; ++x) {
                auto* p = &plan.rgb[(static_cast<size_t>(y) * plan.width + x) * 3];
                p[0] = r;
                p[1] = g;
                p[2] = b;
            }
    };
    fill(0, 0, 400, 500, 70, 70, 80);          // outer walls
    fill(8, 8, 392, 492, 236, 232, 220);       // floor
    fill(8, 230, 392, 270, 250, 250, 250);     // corridor
    for (uint32_t x = 8; x < 392; x += 96) {  // room walls
        fill(x, 8, x + 4, 230, 70, 70, 80);
        fill(x, 270, x + 4, 492, 70, 70, 80);
    }
    fill(8, 226, 392, 230, 70, 70, 80);
    fill(8, 270, 392, 274, 70, 70, 80);
    for (uint32_t x = 40; x < 392; x += 96) {  // doors
        fill(x, 226, x + 24, 230, 236, 232, 220);
        fill(x, 270, x + 24, 274, 236, 232, 220);
    }
    return platform::encodePng(plan).value_or(platform::Bytes{});
}

}  // namespace app::testing
