/*
 * Keeps the floor plans of one site and turns the current floor's description into a ground
 * overlay for the map. MapInfoLoader reads the saved answer from the Documents folder and passes
 * each usable entry to Location::addOverlayInfo, which stores it by floor number. changeFloor and
 * addOverlay then build the overlay from that table, with an image from the attached engine or
 * else from the app bundle. Loading floors rewrites the current floor, so a floor picked by a
 * caller has to be set after the load.
 */
#include "positioning/MapSite/Location.h"

#include <algorithm>
#include <limits>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Image.h"
#include "positioning/BaseUtil/MapUtil.h"
#include "positioning/BaseUtil/Util.h"
#include "positioning/Engine/TavroPresenceMonService.h"

namespace tavro {

namespace {

constexpr const char kMapResourcePrefix[] = "TavroBleMap.bundle/";

// A JSON number; true and false are not numbers here.
std::optional<double> mapSiteNumber(const platform::Json& value) {
    if (value.is_number()) return value.get<double>();
    return std::nullopt;
}

}  // namespace

std::shared_ptr<platform::MapGroundOverlay> Location::changeFloor(int64_t floor) {
    if (groundOverlay_ && floor == floor_) return groundOverlay_;
    floor_ = floor;
    return addOverlay();
}

std::shared_ptr<platform::MapGroundOverlay> Location::addOverlay() {
    auto info = overlayInfo(floor_);
    if (!info || !info->bounds || info->imgRes.empty()) return nullptr;
    // Detached only once the new description has passed the check above; on that early return the
    // earlier overlay and bearing stay untouched.
    if (groundOverlay_) groundOverlay_->setMap(nullptr);

    std::shared_ptr<platform::Image> image;
    if (presenceMonSvc) {
        // Clamped before narrowing, since a bare cast could wrap onto a real floor: 4294967297
        // would become 1, while the clamp gives 2147483647.
        image = presenceMonSvc->getMapFloorImage(static_cast<int32_t>(
            std::clamp<int64_t>(floor_, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max())));
    }
    if (!image) image = platform::Image::named(kMapResourcePrefix + info->imgRes);

    auto overlay = platform::MapGroundOverlay::make(info->bounds->southWest, info->bounds->northEast, image);
    overlay->bearing = info->bearing;
    bearing = info->bearing;
    groundOverlay_ = overlay;
    return overlay;
}

void Location::addOverlayInfo(int64_t floor, double lat1, double lng1, double lat2, double lng2, double bearingValue,
                              const std::string& imgFile) {
    OverlayInfo::Bounds bounds{{lat1, lng1}, {lat2, lng2}};
    // A floor added twice keeps the later description; an overlay already built from the earlier
    // one does not change until addOverlay runs again.
    overlays_[floor] = OverlayInfo::initWithBounds(bounds, bearingValue, imgFile);
    adjustDefaultFloor();
}

// Floors 1, 2 and 3 are 0, 1 and 2 steps away, and 0, -1 and -2 are 1, 2 and 3. The map runs
// upward and only a smaller distance replaces the choice, so a tie goes to the lower floor: with
// -1 and 3, both 2 away, -1 wins.
void Location::adjustDefaultFloor() {
    std::optional<int64_t> chosen;
    uint64_t best = 0;
    for (const auto& [floor, info] : overlays_) {
        // Distance to the ground floor, without overflow at the ends of the range.
        const uint64_t distance =
            floor >= 1 ? static_cast<uint64_t>(floor) - 1u : static_cast<uint64_t>(1) + (0u - static_cast<uint64_t>(floor));
        if (!chosen || distance < best) {
            chosen = floor;
            best = distance;
        }
    }
    // With no floors, or when 0 wins, floor_ keeps the value it had.
    if (chosen && *chosen != 0) floor_ = *chosen;
    MapUtil::log("adjustDefaultFloor : _floor : " + std::to_string(floor_));
}

std::vector<int64_t> Location::getFloorList() const {
    std::vector<int64_t> floors;
    for (const auto& entry : overlays_) floors.push_back(entry.first);
    return floors;
}

// The map is sorted by floor, so its ends are the extremes. When it is empty, the lowest floor
// returned lies above the highest, so a loop from one up to the other does not run.
int64_t Location::getLowestFloor() const { return overlays_.empty() ? kNoLowestFloor : overlays_.begin()->first; }

int64_t Location::getHighestFloor() const { return overlays_.empty() ? kNoHighestFloor : overlays_.rbegin()->first; }

std::shared_ptr<OverlayInfo> Location::overlayInfo(int64_t floor) const {
    auto found = overlays_.find(floor);
    return found == overlays_.end() ? nullptr : found->second;
}

void Location::setLocationConfig(const std::shared_ptr<TavroPresenceMonService>& engine,
                                 const std::optional<std::string>& prevUUID) {
    presenceMonSvc = engine;
    if (!engine) return;
    engine->setPresenceUUID(uuid);
    // Dropped before the new scan is added: if both UUIDs are equal, the reverse order would
    // remove the scan just requested.
    if (prevUUID) engine->removeScan(*prevUUID);
    engine->addScan(uuid.value_or(""));
}

std::optional<std::string> MapInfoLoader::mapInfoPath() const {
    auto documents = MapUtil::applicationDocumentDirectory();
    if (!documents) return std::nullopt;
    auto name = Util::siteUuidForFileName(mId_);
    if (!name) return std::nullopt;
    return *documents + "/" + *name + MAP_INFO_FILE_SUFFIX();
}

bool MapInfoLoader::checkMapInfoFile() const {
    auto path = mapInfoPath();
    return path && platform::fs::readFile(*path).has_value();
}

void MapInfoLoader::loadAndSetMapInfo() {
    auto path = mapInfoPath();
    if (!path) return;
    auto data = platform::fs::readFile(*path);
    if (!data) return;
    auto json = MapUtil::JSONSerializationFromData(data, MapUtil::kJSONReadingMutableContainers);
    if (json) parseMapData(*json);
}

void MapInfoLoader::parseMapData(const platform::Json& json) {
    // Floors already held are kept, so loading into a filled Location merges the two sets unless
    // resetOverlayInfo is called first.
    if (!location_ || !json.is_object()) return;
    auto result = json.find("result");
    auto data = json.find("data");
    if (result == json.end() || !result->is_string() || result->get<std::string>() != "success") return;
    if (data == json.end() || !data->is_array()) return;

    int64_t kept = 0;  // 0 counts as no floor kept yet
    for (const auto& entry : *data) {
        if (!entry.is_object()) continue;
        std::optional<std::string> uuid;
        std::optional<int64_t> floor;
        bool floorGiven = false;
        double swLat = 0, swLng = 0, neLat = 0, neLng = 0, deg = 0;
        for (auto it = entry.begin(); it != entry.end(); ++it) {
            const std::string& key = it.key();
            const auto& value = it.value();
            if (key == "uuid") {
                if (value.is_string()) uuid = value.get<std::string>();
            } else if (key == "floor") {
                floorGiven = true;
                floor = Util::buildingFloorFromJsonObject(value);
            } else if (auto number = mapSiteNumber(value)) {
                if (key == "swLat") swLat = *number;
                else if (key == "swLng") swLng = *number;
                else if (key == "neLat") neLat = *number;
                else if (key == "neLng") neLng = *number;
                else if (key == "deg") deg = *number;
            }
        }
        // A corner coordinate of 0 counts as missing, whether absent, not a number or really 0;
        // deg may be left out and stays 0. An entry with no floor key ends here unlogged, which is
        // why floorGiven is tracked apart from floor.
        if (!uuid || !floorGiven || swLat == 0 || swLng == 0 || neLat == 0 || neLng == 0) continue;
        if (!floor) {
            // A floor no building has would give a button list without end, and one guessed
            // from "3.7" or "3F" would lay this plan over another floor's.
            platform::logWarning("Tavro", "map information: refused a floor that is not a whole number from " +
                                              std::to_string(Location::kLowestBuildingFloor) + " to " +
                                              std::to_string(Location::kHighestBuildingFloor));
            continue;
        }
        location_->addOverlayInfo(*floor, swLat, swLng, neLat, neLng, deg,
                                  MapUtil::createKeyStrForMapFile(*uuid, *floor));
        if (kept == 0 || *floor < kept) kept = *floor;
        // Replaces the choice addOverlayInfo just made through adjustDefaultFloor: for floors 3, 1
        // and -1, kept goes 3, 1, -1 and the lowest ends up current, where adjustDefaultFloor
        // alone would leave 1.
        location_->setDefaultFloor(kept);
    }
}

}  // namespace tavro
