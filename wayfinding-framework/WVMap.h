#pragma once
#include <memory>
#include <string>

namespace wayvell {

// The map the facade shows: its floor image's name and size and its title.
class WVMap {
public:
    static constexpr int kTotalFloors = 13;

    // The floor comes from the last digit of the floor code in the image name (plus one), so
    // codes from 010 on repeat lower floors; only the title and nowFloor read it.
    static std::shared_ptr<WVMap> initWithMapId(int mapId);
    // Status 0 changes nothing.
    void setData(int status, int mapId);

    int status = 0;
    int mapid = 0;
    int type = 0;
    int totalFloor = 0;
    int nowFloor = 0;
    float width = 0;
    float height = 0;
    std::string title;
    std::string filenm;
};

// One marker position in view units (half the engine's pixels); status 1 = valid.
class WVMyPos {
public:
    // Status 0 changes nothing.
    void setData(int status, int mapId, int x, int y, int isStair);

    int status = 0;
    int mapid = 0;
    int posx = 0;
    int posy = 0;
    int isStair = 0;
};

}  // namespace wayvell
