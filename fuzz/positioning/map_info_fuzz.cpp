// The map screen's floor-information file, as the sync saved it from the server: the floors
// read back are each described by a complete overlay, and the current floor is one of them
// (or the start floor when none was read).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/platform/FuzzSupport.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/FileManager.h"
#include "positioning/BaseUtil/Util.h"
#include "positioning/MapSite/Location.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string site = "E2C56DB5-DFFB-48D2-B060-D0F5A71096E0";
    static const bool ready = [] {
        fuzzing::quietLogs();
        platform::ApplicationHome::setPath(fuzzing::makeTempFolder());
        return true;
    }();
    (void)ready;
    const std::string path = *tavro::Util::applicationDocumentDirectory() + "/" + site + "_map_info.txt";
    if (!platform::fs::writeFile(path, platform::Bytes(data, data + size))) return 0;
    auto location = std::make_shared<tavro::Location>();
    tavro::MapInfoLoader loader(location, site);
    loader.loadAndSetMapInfo();
    const auto floors = location->getFloorList();
    for (int64_t floor : floors) {
        auto info = location->overlayInfo(floor);
        fuzzing::require(info && info->bounds && !info->imgRes.empty(), "every floor read has a complete overlay");
        fuzzing::require(info->bounds->southWest.latitude != 0 && info->bounds->northEast.longitude != 0,
                         "no corner at 0");
    }
    if (floors.empty()) {
        fuzzing::require(location->getFloor() == 1, "nothing read leaves the start floor");
    } else {
        fuzzing::require(!location->checkFloorException(location->getFloor()), "the current floor is one that was read");
    }
    return 0;
}
