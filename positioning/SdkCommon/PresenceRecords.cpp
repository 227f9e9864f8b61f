/*
 * Builds beacon records with upper-cased ids and time-stamped readings, and splits route node text
 * into area id and name.
 */
#include "positioning/SdkCommon/PresenceRecords.h"

#include <algorithm>
#include <cctype>

#include "positioning/BaseUtil/Util.h"

namespace tavro {

PresenceBeacon::PresenceBeacon(const std::string& beaconId, double x, double y, int64_t rssiWeight)
    : id(beaconId), x(x), y(y), rssi_weight(rssiWeight), time(Util::now()) {
    // toupper is undefined for negative values, so each byte goes in as unsigned char.
    std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
}

void PresenceBeacon::setRSSI(int64_t value) {
    rssi = value;
    time = Util::now();
}

AreaInfo AreaInfo::fromNodeText(const std::string& text) {
    auto colon = text.find(':');
    // "12:Hall" splits into "12" and "Hall"; "12:Hall:B" fails on its second colon.
    if (colon != std::string::npos && text.find(':', colon + 1) == std::string::npos)
        return AreaInfo(text.substr(0, colon), text.substr(colon + 1));
    return AreaInfo(std::nullopt, text);
}

std::string AreaInfo::toString() const {
    return "[areaId : " + areaId.value_or("(null)") + ", areaName: " + areaName.value_or("(null)") + "]";
}

}  // namespace tavro
