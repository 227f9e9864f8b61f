#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/maps/MapView.h"
#include "positioning/BaseUtil/Util.h"

namespace tavro {

class TavroPresenceMonService;

// The ground overlay of one floor: its south-west and north-east corners, rotation and the
// key of its floor-plan image.
class OverlayInfo {
public:
    struct Bounds {
        platform::CLLocationCoordinate2D southWest;
        platform::CLLocationCoordinate2D northEast;
    };
    OverlayInfo() = default;
    OverlayInfo(Bounds bounds, double bearing, std::string imgRes)
        : bounds(bounds), bearing(bearing), imgRes(std::move(imgRes)) {}
    static std::shared_ptr<OverlayInfo> initWithBounds(Bounds bounds, double bearing, const std::string& imgRes) {
        return std::make_shared<OverlayInfo>(bounds, bearing, imgRes);
    }

    std::optional<Bounds> bounds;
    double bearing = 0;
    std::string imgRes;
};

// The site configuration of a map screen: the current floor, one overlay description per
// floor, camera zoom levels, a default centre and a few site switches. Main thread only.
class Location {
public:
    static constexpr int64_t kNoLowestFloor = 2147483647;
    static constexpr int64_t kNoHighestFloor = -2147483648LL;
    // The floors a building can have; the map information refuses any other.
    static constexpr int64_t kLowestBuildingFloor = Util::kLowestBuildingFloor;
    static constexpr int64_t kHighestBuildingFloor = Util::kHighestBuildingFloor;
    static constexpr bool isBuildingFloor(int64_t floor) {
        return floor >= kLowestBuildingFloor && floor <= kHighestBuildingFloor;
    }
    // Seoul City Hall: where the camera looks while no floor plan is shown.
    static constexpr double kDefaultLat = 37.566535;
    static constexpr double kDefaultLng = 126.977969;

    // The ground overlay to show for the floor: the one built when the floor is already
    // current, else the floor becomes current and its overlay is built.
    std::shared_ptr<platform::MapGroundOverlay> changeFloor(int64_t floor);
    // The ground overlay of the current floor, built afresh (the previous one detached);
    // none when the floor has no complete description.
    std::shared_ptr<platform::MapGroundOverlay> addOverlay();
    void addOverlayInfo(int64_t floor, double lat1, double lng1, double lat2, double lng2, double bearing,
                        const std::string& imgFile);
    void adjustDefaultFloor();
    void setDefaultFloor(int64_t floor) { floor_ = floor; }
    void resetOverlayInfo() { overlays_.clear(); }
    // True when the floor has no overlay description.
    bool checkFloorException(int64_t floor) const { return overlays_.find(floor) == overlays_.end(); }
    std::vector<int64_t> getFloorList() const;
    int64_t getLowestFloor() const;
    int64_t getHighestFloor() const;
    std::shared_ptr<OverlayInfo> overlayInfo(int64_t floor) const;
    // Attaches the engine and makes this site's UUID its site and scan (dropping the
    // previous site's scan when one is given).
    void setLocationConfig(const std::shared_ptr<TavroPresenceMonService>& engine,
                           const std::optional<std::string>& prevUUID);

    double getBearing() const { return bearing; }
    int64_t getFloor() const { return floor_; }
    void setFloor(int64_t floor) { floor_ = floor; }
    std::shared_ptr<platform::MapGroundOverlay> builtOverlay() const { return groundOverlay_; }

    double bearing = 0;
    float zoom = 20.0f;
    float naviLowZoomLevel = 18.0f;
    float naviMaxZoomLevel = 20.5f;
    std::optional<std::string> uuid;
    std::shared_ptr<TavroPresenceMonService> presenceMonSvc;
    bool useLocalData = false;
    std::string localFilePrefix;
    std::string name;
    double defaultLat = kDefaultLat;
    double defaultLng = kDefaultLng;
    bool useRawGPS = false;
    int32_t arrivalMeter = 3;
    bool distinguishEsUpNDown = false;

private:
    int64_t floor_ = 1;
    std::map<int64_t, std::shared_ptr<OverlayInfo>> overlays_;
    std::shared_ptr<platform::MapGroundOverlay> groundOverlay_;
};

// Fills a Location from the site's floor-information file "<uuid>_map_info.txt" in the
// Documents folder, the server's answer as the sync saved it. Made for one load.
class MapInfoLoader {
public:
    MapInfoLoader(std::shared_ptr<Location> location, std::string mId)
        : location_(std::move(location)), mId_(std::move(mId)) {}
    static std::shared_ptr<MapInfoLoader> initWithLocation(std::shared_ptr<Location> location, const std::string& mId) {
        return std::make_shared<MapInfoLoader>(std::move(location), mId);
    }

    static std::string MAP_INFO_FILE_SUFFIX() { return "_map_info.txt"; }

    // True when the file can be read.
    bool checkMapInfoFile() const;
    // Reads the file and hands it to parseMapData; an unreadable file does nothing.
    void loadAndSetMapInfo();
    // Takes the floors of a "success" answer; anything else changes nothing. An entry whose
    // floor is not a whole floor of a building (Util::buildingFloorFromJsonObject) is refused
    // (logged).
    void parseMapData(const platform::Json& json);
    // Where the file lies: the Documents folder and the site's file-name form; none when
    // either is missing.
    std::optional<std::string> mapInfoPath() const;

private:
    std::shared_ptr<Location> location_;
    std::string mId_;
};

}  // namespace tavro
