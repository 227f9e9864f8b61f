// The map screen's floor-information file, as the sync saved it from the server: the floors
// read back are each described by a complete overlay, and they are exactly the whole floors of
// a building that complete entries name (a second reading of "floor", WholeFloor.h); the
// current floor is one of them (or the start floor when none was read), and the floor-button
// list has one button per floor read but floor 0, top floor first.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "WholeFloor.h"
#include "fuzz/platform/FuzzSupport.h"
#include "positioning/BaseUtil/MapUtil.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/FileManager.h"
#include "positioning/BaseUtil/Util.h"
#include "platform/ui/Controls.h"
#include "positioning/MapScreen/TavroMapViewController.h"
#include "positioning/MapSite/Location.h"

namespace {

// The floors the file names in entries that have a site and four corners other than 0.
std::set<int64_t> wholeFloorsOfCompleteEntries(const uint8_t* data, size_t size) {
    std::set<int64_t> floors;
    auto json = tavro::MapUtil::JSONSerializationFromData(platform::Bytes(data, data + size),
                                                          tavro::MapUtil::kJSONReadingMutableContainers);
    if (!json || !json->is_object() || json->value("result", platform::Json()) != "success") return floors;
    auto list = json->find("data");
    if (list == json->end() || !list->is_array()) return floors;
    for (const auto& entry : *list) {
        if (!entry.is_object() || !entry.contains("uuid") || !entry["uuid"].is_string() || !entry.contains("floor"))
            continue;
        bool corners = true;
        for (const char* key : {"swLat", "swLng", "neLat", "neLng"})
            corners = corners && entry.contains(key) && entry[key].is_number() && entry[key].get<double>() != 0;
        if (!corners) continue;
        if (auto floor = fuzzing::wholeBuildingFloor(entry["floor"])) floors.insert(*floor);
    }
    return floors;
}

}  // namespace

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
    fuzzing::require(std::set<int64_t>(floors.begin(), floors.end()) == wholeFloorsOfCompleteEntries(data, size),
                     "the floors read are the whole building floors of the complete entries");
    for (int64_t floor : floors) {
        fuzzing::require(tavro::Location::isBuildingFloor(floor), "only floors a building can have");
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

    auto screen = std::make_shared<tavro::TavroMapViewController>();
    screen->floorScrollView = std::make_shared<platform::ScrollView>();
    screen->location = location;
    screen->addFloorBtnsScrollView();
    std::vector<int64_t> expected;
    for (auto it = floors.rbegin(); it != floors.rend(); ++it)
        if (*it != 0) expected.push_back(*it);
    const auto buttons = screen->floorScrollView->subviews();
    fuzzing::require(buttons.size() == expected.size() && screen->floor_btn_map.size() == expected.size(),
                     "one floor button per floor read but floor 0");
    for (size_t n = 0; n < buttons.size(); ++n) {
        fuzzing::require(buttons[n]->tag() == expected[n], "floor buttons run from the top floor down");
        fuzzing::require(buttons[n]->frame().y() == 35.0 * static_cast<double>(n), "floor buttons stand one under another");
    }
    return 0;
}
