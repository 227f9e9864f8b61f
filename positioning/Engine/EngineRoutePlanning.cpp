// The engine: route planning and guidance, handed to the route information.
#include "positioning/Engine/PresenceEngineInternal.h"

namespace tavro {

using namespace presence_engine;

// ---------------------------------------------------------------- route planning

std::string TavroPresenceMonService::calculateNaviPath(const std::optional<std::string>& start,
                                                       const std::optional<std::vector<std::string>>& destination,
                                                       int64_t strIdx, bool isTour) {
    // Returns before anything is cleared, so a call without a destination leaves the current route
    // in place.
    if (!destination) return "Fail";
    if (strIdx != 0)
        naviPathInfo_->clearNaviPathForRestart();
    else
        naviPathInfo_->clearNaviPathList();
    // The path search works on a local copy, so it cannot alter the caller's list.
    std::vector<std::string> copy = *destination;
    return naviPathInfo_->getPath(start, copy, static_cast<int32_t>(strIdx), isTour);
}

std::shared_ptr<Node> TavroPresenceMonService::getStartNodeInfo() const { return naviPathInfo_->getStartNode(); }
std::shared_ptr<Node> TavroPresenceMonService::getDestinationNodeInfo() const { return naviPathInfo_->getDestinationNode(); }

std::optional<PathList> TavroPresenceMonService::getPathInfoOnCurrentFloor() const {
    // An empty optional means there is no route at all, which a caller can tell apart from
    // whatever the lookup gives for a floor the route does not touch.
    if (naviPathInfo_->getNaviPathListCount() == 0) return std::nullopt;
    return naviPathInfo_->getNaviPathOnFloor(getCurrentFloor());
}

// The mode is derived from the route list and not kept as a flag, so there is no second state to
// update when a route is set or cleared.
bool TavroPresenceMonService::isNaviMode() const { return naviPathInfo_->getNaviPathListCount() > 0; }
std::shared_ptr<NaviDirectionInfo> TavroPresenceMonService::getDirec() { return naviPathInfo_->calculateDirec(); }
std::shared_ptr<NaviDirectionInfo> TavroPresenceMonService::getNextDirec(int32_t node) {
    return naviPathInfo_->calculateNextDirec(node);
}
Text TavroPresenceMonService::getFloorOrder() const { return naviPathInfo_->getFloorOrder(); }
std::optional<Segments> TavroPresenceMonService::getVertextInfo() const {
    PathList vertex = naviPathInfo_->getVertex();
    // Leaves early so that dividePathInfo is never given an empty list from here.
    if (vertex.empty()) return std::nullopt;
    return NaviPathInfo::dividePathInfo(vertex);
}
int TavroPresenceMonService::checkArriveDestination(int32_t node) {
    // Floor first, then node, while calculateOutOfPath below takes node first, then floor. Keep
    // each order when editing, as swapped integers may still compile.
    return naviPathInfo_->calculateArriveDestination(getCurrentFloor(), node);
}
bool TavroPresenceMonService::checkOutOfPath(int32_t node) {
    return naviPathInfo_->calculateOutOfPath(node, getCurrentFloor());
}
std::optional<Segments> TavroPresenceMonService::getPassPath(int32_t node) { return naviPathInfo_->getPassPath(node); }
std::optional<Segments> TavroPresenceMonService::getRemainPath(int32_t node) { return naviPathInfo_->getRemainPath(node); }
std::optional<std::vector<std::string>> TavroPresenceMonService::getDestination() const {
    return naviPathInfo_->extractDestination();
}
void TavroPresenceMonService::setWheelChairMode(bool on) { naviPathInfo_->setWheelChairMode(on); }
void TavroPresenceMonService::setDistinguishEsUpNDown(bool on) { naviPathInfo_->setDistinguishEsUpDown(on); }
void TavroPresenceMonService::clearVariableForPlaceChange() { naviPathInfo_->clearVariablesForPlaceChange(); }
bool TavroPresenceMonService::isCrossroadNode(int32_t node) const { return naviPathInfo_->isCrossroadNode(node); }

void TavroPresenceMonService::clearShortestPath() {
    // The lock is held across the whole reset, so a thread calling lastIdx() cannot read the old
    // index after the route list has been cleared.
    std::lock_guard lock(mutex_);
    naviPathInfo_->clearNaviPathList();
    // mLastIdx and lastIdx_ are separate fields with different reset values, -1 and 0, and
    // lastIdx() returns the first of them.
    mLastIdx = -1;
    lastPos.reset();
    lastIdx_ = 0;
}

double TavroPresenceMonService::getDegree(double srcLat, double srcLng, double desLat, double desLng) {
    return Util::getDegree(srcLat, srcLng, desLat, desLng);
}

}  // namespace tavro
