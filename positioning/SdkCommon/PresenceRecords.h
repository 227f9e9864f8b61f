#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace tavro {

// One presence (positioning) beacon of the site as the server lists it.
class TavroBeacon {
public:
    TavroBeacon() = default;
    TavroBeacon(std::string id, int64_t major, double lat, double lng, int64_t rssiWeight)
        : id(std::move(id)), major(major), lat(lat), lng(lng), rssi_weight(rssiWeight) {}
    std::string id;
    int64_t major = 0;
    double lat = 0;
    double lng = 0;
    int64_t rssi_weight = 0;
};

// A presence beacon of the current floor as the engine tracks it: a template per beacon,
// copied into the ranked table with every reading.
class PresenceBeacon {
public:
    PresenceBeacon() = default;
    PresenceBeacon(const std::string& id, double x, double y, int64_t rssiWeight = 0);
    // Stores the reading and stamps it with the current time.
    void setRSSI(int64_t value);

    std::string id;
    double x = 0;
    double y = 0;
    int64_t rssi = -200;
    int64_t rssi_weight = 0;
    double time = 0;
    std::string name;
    std::string desc;
    std::string updateType;
};

// A named area of the site, from a route node's "id:name" text.
class AreaInfo {
public:
    AreaInfo() = default;
    AreaInfo(std::optional<std::string> areaId, std::optional<std::string> areaName)
        : areaId(std::move(areaId)), areaName(std::move(areaName)) {}
    // Exactly two ":"-separated parts give id and name; anything else no id and the whole text.
    static AreaInfo fromNodeText(const std::string& text);
    // "[areaId : %@, areaName: %@]"
    std::string toString() const;
    bool operator==(const AreaInfo&) const = default;

    std::optional<std::string> areaId;
    std::optional<std::string> areaName;
};

}  // namespace tavro
