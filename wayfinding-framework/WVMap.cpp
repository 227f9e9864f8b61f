/*
 * Derives a map's image name, floor and title from its id and takes its size from the image. The
 * setData methods of the map and of the marker position overwrite only the values they are given,
 * so a map's title and size stay as initWithMapId left them.
 */
#include "wayfinding-framework/WVMap.h"

#include "platform/foundation/Settings.h"
#include "platform/ui/Image.h"

namespace wayvell {
namespace {

// The hospital whose floors the titles name.
std::string hospitalName() { return platform::EditionSettings::shared().string("wayfindingHospitalName", "루보병원"); }

int digitAt(const std::string& text, long index) {
    if (index < 0 || size_t(index) >= text.size()) return 0;
    const char c = text[size_t(index)];
    return c >= '0' && c <= '9' ? c - '0' : 0;
}

}  // namespace

std::shared_ptr<WVMap> WVMap::initWithMapId(int mapId) {
    auto map = std::make_shared<WVMap>();
    map->mapid = mapId;
    if (mapId != 0) {
        map->filenm = "m" + std::to_string(mapId) + ".png";
        map->type = 1;
        const long length = long(map->filenm.size());
        // Counts back over ".png" to the last digit: 1000002 gives m1000002.png, whose 2 makes
        // floor 3.
        map->nowFloor = digitAt(map->filenm, length - 5) + 1;
        map->totalFloor = kTotalFloors;
        // The third digit from the end is 1 below ground. A one-digit id makes a name too short to
        // have one, hence the length test.
        const bool basement = length - 7 >= 0 && map->filenm[size_t(length - 7)] == '1';
        map->title = hospitalName() + (basement ? " 지하" : " ") + std::to_string(map->nowFloor) + "층";
    } else {
        map->filenm = "m0000000.png";
        map->type = 0;
        map->totalFloor = 0;
        map->nowFloor = 0;
    }
    // Without such an image, width and height stay 0.
    if (auto image = platform::Image::named(map->filenm)) {
        map->width = float(image->size().width);
        map->height = float(image->size().height);
    }
    return map;
}

void WVMap::setData(int status_, int mapId) {
    if (status_ == 0) return;
    status = status_;
    mapid = mapId;
}

void WVMyPos::setData(int status_, int mapId, int x, int y, int stair) {
    if (status_ == 0) return;
    status = status_;
    mapid = mapId;
    posx = x;
    posy = y;
    isStair = stair;
}

}  // namespace wayvell
