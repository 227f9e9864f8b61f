/*
 * Remembers one parking position by keeping a route node in the user defaults. The shared instance
 * is made on first use, and its constructor restores the stored spot if it is recent enough; save
 * overwrites both the fields and the stored keys. Age is checked only in the constructor, so an
 * instance that outlives the limit keeps its spot until reset is called and getInstance makes a
 * new one.
 */
#include "positioning/MapSite/ParkingSpot.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "positioning/BaseUtil/Format.h"
#include "positioning/BaseUtil/MapUtil.h"
#include "positioning/Navigation/Graph.h"

namespace tavro {

namespace {

std::shared_ptr<ParkingSpot>& parkingSpotInstance() {
    static std::shared_ptr<ParkingSpot> instance;
    return instance;
}

}  // namespace

std::shared_ptr<ParkingSpot> ParkingSpot::getInstance() {
    auto& instance = parkingSpotInstance();
    if (!instance) instance = std::make_shared<ParkingSpot>();
    return instance;
}

void ParkingSpot::load() { getInstance(); }

void ParkingSpot::reset() {
    platform::logInfo("ParkingSpot", ">>>>>> -[ParkingSpot reset]");
    parkingSpotInstance().reset();
}

std::optional<std::string> ParkingSpot::parsePositionName(const std::optional<std::string>& name) {
    if (!name) return std::nullopt;
    // "Hall__Z23abc" gives "Hall"; a name that starts with the mark gives an empty string, not
    // none.
    const size_t cut = name->find("__Z23");
    return cut == std::string::npos ? *name : name->substr(0, cut);
}

ParkingSpot::ParkingSpot() {
    auto& defaults = platform::UserDefaults::standard();
    saveTime = defaults.date(UD_PARK_SAVE_TIME);
    const double now = platform::Clock::current().wallSeconds();
    const double interval = saveTime ? *saveTime - now : 0;
    MapUtil::log(MapUtil::DEBUG_LOG, sformat(">>>>>> %s time interval:%f", "-[ParkingSpot init]", interval));
    // The interval is negative for a past save: one hour ago gives -3600 and is accepted, exactly
    // twelve hours gives -43200 and is not. A save time ahead of the clock gives a positive
    // interval and is accepted.
    if (saveTime && interval > -kValidSeconds) {
        nodeId = defaults.integer(UD_PARK_NODE_ID);
        nodeName = defaults.string(UD_PARK_NODE_NAME);
        posX = defaults.doubleValue(UD_PARK_POS_X);
        posY = defaults.doubleValue(UD_PARK_POS_Y);
        MapUtil::log(MapUtil::DEBUG_LOG,
                     sformat(">>>>>> %s nodeId:%ld, nodeName:%s, x:%f, y:%f, saveTime:%f", "-[ParkingSpot init]",
                             static_cast<long>(nodeId), nodeName.value_or("(null)").c_str(), posX, posY, *saveTime));
        return;
    }
    // nodeId is still -1 here, so isParkingSpotSaved is false, though saveTime may hold the
    // expired time.
    MapUtil::log(MapUtil::DEBUG_LOG, sformat(">>>>>> %s new ParkingSpot object", "-[ParkingSpot init]"));
}

void ParkingSpot::save(const std::shared_ptr<Node>& node) {
    if (!node) return;
    nodeId = node->getNodeId();
    nodeName = parsePositionName(node->getPositionName());
    const Pos pos = node->getPosition();
    posX = pos.x;
    posY = pos.y;
    auto& defaults = platform::UserDefaults::standard();
    defaults.set(UD_PARK_NODE_ID, nodeId);
    if (nodeName) {
        defaults.set(UD_PARK_NODE_NAME, *nodeName);
    } else {
        // Without the removal, the previous spot's name would be read back with this node's id.
        defaults.remove(UD_PARK_NODE_NAME);
    }
    defaults.set(UD_PARK_POS_X, posX);
    defaults.set(UD_PARK_POS_Y, posY);
    saveTime = platform::Clock::current().wallSeconds();
    defaults.setDate(UD_PARK_SAVE_TIME, *saveTime);
    defaults.synchronize();
    MapUtil::log(MapUtil::DEBUG_LOG, sformat(">>>>>> %s nodeId:%ld, nodeName:%s, position:%s", "-[ParkingSpot save:]",
                                             static_cast<long>(nodeId), nodeName.value_or("(null)").c_str(),
                                             loggedPosition(posX, posY).c_str()));
}

}  // namespace tavro
