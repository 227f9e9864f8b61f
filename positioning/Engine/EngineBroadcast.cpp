// The engine: position broadcast, node snapping, uploads and areas.
#include "positioning/Engine/PresenceEngineInternal.h"

#include "positioning/Engine/PositionRecorder.h"

#include <mutex>

namespace tavro {

using namespace presence_engine;

namespace {

// Carries the current position to the delegates, the server and the area events.
// processBroadcastAndSend copies position and clock once, then the broadcast and the upload each
// apply their own minimum interval. A broadcast snaps the position to a graph node, updates the
// area and posts delivery to the main thread. mLastIdx ties the calls together: an accepted
// broadcast stores its node there, and the next nearest-node search starts from it. Methods lock
// mutex_ again while their callers hold it, so it has to stay a recursive mutex.
std::mutex gRecorderMutex;
// Weak, so being installed does not keep a recorder alive; gRecorderMutex guards both access
// functions.
std::weak_ptr<DeliveredPositionRecorder> gRecorder;

}  // namespace

void DeliveredPositionRecorder::install(std::weak_ptr<DeliveredPositionRecorder> recorder) {
    std::lock_guard lock(gRecorderMutex);
    gRecorder = std::move(recorder);
}

std::shared_ptr<DeliveredPositionRecorder> DeliveredPositionRecorder::installed() {
    std::lock_guard lock(gRecorderMutex);
    // Null when nothing was installed or the recorder is gone; otherwise the strong pointer keeps
    // it alive for the caller's use.
    return gRecorder.lock();
}

// ---------------------------------------------------------------- broadcast

void TavroPresenceMonService::processBroadcastAndSend() {
    // Held across both sends, so no other holder of the lock can move the position or mLastIdx
    // between them.
    std::lock_guard lock(mutex_);
    if (pausePresenceService || !currentPos_) return;
    Pos pos = *currentPos_;
    double t = timeNow;
    sendBroadcast(pos, t);
    sendLocation(pos, t);
}

void TavroPresenceMonService::sendBroadcast(const Pos& e, double t) {
    std::lock_guard lock(mutex_);
    // Checked before any snapping, so a call that comes too early changes no state. A gap exactly
    // equal to the term passes.
    if (t - prevBroadcastTime < PresenceConfig::BROADCAST_TERM()) {
        say(sformat("SKIP broadcast. diff=%f", t - prevBroadcastTime));
        return;
    }
    auto g = graph();
    // Without nodes there is nothing to snap to: the raw position goes out with index 0, and
    // mLastIdx stays as it was.
    if (!g || g->getNoOfNodes() == 0) {
        currentRawPosForGeofence = e;
        currentLocation = e;
        sendBroadcastRaw(e, 0, false, t);
        return;
    }
    bool navi = isNaviMode();
    bool snapToRoute = false, outOfPath = false;
    Pos nearest;
    if (navi) {
        auto points = getPathInfoOnCurrentFloor();
        if (points && !points->empty()) {
            // Negative means no point measured yet, so the first path point is taken whatever its
            // distance.
            double best = -1;
            for (const auto& point : *points) {
                double d = calcDistance(e.x, e.y, point->latitude, point->longitude);
                if (best < 0 || d < best) {
                    best = d;
                    nearest = Pos(point->latitude, point->longitude);
                }
            }
            snapToRoute = best < gOutPathMax;
        }
        // Navigating with no path points on this floor also ends here as out of path, because
        // snapToRoute was never set.
        outOfPath = !snapToRoute;
    }
    // The route point only replaces the search position; what is sent is still a graph node near
    // it.
    Pos base = snapToRoute ? nearest : e;
    int32_t idx = findNearestPoint(base.x, base.y);
    Util::log([&] { return sformat("newIdx: %d", idx); });
    std::shared_ptr<Node> node = idx == kNoNode ? nullptr : g->getNode(idx);
    // Leaving here does not touch prevBroadcastTime, so the next position may try again at once.
    if (!node) return;
    // Raw GPS applies outside navigation only, and the index sent with it is still that of the
    // nearest node.
    Pos r = (!navi && useRawGPS_) ? e : node->getPosition();
    Util::log([&] { return "newPos: " + loggedPosition(r.x, r.y); });
    currentRawPosForGeofence = e;
    currentLocation = r;
    // In this mode delegates get the unsnapped position with index -1, and mLastIdx and prevPos_
    // are not advanced.
    if (bBroadcastRawPosForGeofence) {
        sendBroadcastRaw(*currentRawPosForGeofence, -1, false, t);
        return;
    }
    if (navi) {
        // A step backwards along the route is not shown: the last forward position is sent again
        // and mLastIdx stays put. If none is stored yet, or its index is 0, the new node is sent
        // instead.
        if (naviPathInfo_->isBackStep(mLastIdx, idx)) {
            if (lastPos && lastIdx_ != 0)
                sendBroadcastRaw(*lastPos, lastIdx_, outOfPath, t);
            else
                sendBroadcastRaw(r, idx, outOfPath, t);
            Util::log([&] { return sformat("sendBroadcast - lastIdx: %d", mLastIdx); });
            return;
        }
        lastPos = r;
        lastIdx_ = idx;
    }
    sendBroadcastRaw(r, idx, outOfPath, t);
    mLastIdx = idx;
    prevPos_ = r;
    Util::log([&] { return sformat("sendBroadcast - lastIdx: %d", mLastIdx); });
}

void TavroPresenceMonService::sendBroadcastRaw(const Pos& pos, int32_t idx, bool isOutOfPath, double t) {
    std::lock_guard lock(mutex_);
    if (t - prevBroadcastTime < PresenceConfig::BROADCAST_TERM()) {
        say(sformat("SKIP broadcast. diff=%f", t - prevBroadcastTime));
        return;
    }
    sendLocationData(pos, idx, isOutOfPath);
    // The interval restarts even when sendLocationData dropped the position because of a zero
    // coordinate.
    prevBroadcastTime = t;
}

void TavroPresenceMonService::sendLocationData(const std::optional<Pos>& pos, int32_t idx, bool isOutOfPath) {
    // A zero in either coordinate counts as no position, and the area is then left unchanged too.
    if (!pos || pos->x == 0 || pos->y == 0) return;
    updateAreaInfo(idx);
    Pos p = *pos;
    // Taken now, so the recorder gets the floor that belonged to this position even if the floor
    // changes before the main thread runs the block.
    int64_t floor = mDetectFloor;
    std::weak_ptr<TavroPresenceMonService> weak = weak_from_this();
    platform::dispatchMain([weak, p, idx, isOutOfPath, floor] {
        auto self = weak.lock();
        if (!self) return;
        // Set before the delegates are called, so the path info already holds this index during
        // their callbacks. The map comes first, then the host, then the recorder.
        self->setCurrentNodeIndex(idx);
        if (auto map = self->locationDelegateForMap()) map->onLocationChanged(p, idx, isOutOfPath);
        if (auto host = self->locationDelegate()) {
            say(sformat("onLocationChanged - pos.x: %f, pos.y: %f, idx: %ld \n", p.x, p.y, static_cast<long>(idx)));
            host->onLocationChanged(p, idx, isOutOfPath);
        }
        // Location data mining records the delivered positions once a host has created its
        // manager (and turned DATA_MINING_ENABLE on); without one nothing happens.
        if (auto recorder = DeliveredPositionRecorder::installed()) recorder->onLocationChanged(floor, p);
    });
}

void TavroPresenceMonService::setCurrentNodeIndex(int32_t idx) { naviPathInfo_->setCurrentNodeIndex(idx); }

// Looks only at the last node and its direct neighbours, which keeps the position from hopping
// between unconnected corridors. The whole graph is searched when there is no last node or the
// position has drifted too far from the local choice. It never writes mLastIdx, so uploads can
// call it as well.
int32_t TavroPresenceMonService::findNearestPoint(double x, double y) {
    std::lock_guard lock(mutex_);
    auto g = graph();
    int32_t last = mLastIdx;
    if (!g || g->getNoOfNodes() == 0) return last;
    if (last < 0) return findNearestPointFromGraph(x, y);
    auto current = g->getNode(last);
    if (!current) return last;
    const auto& edges = current->getEdges();
    Pos c = current->getPosition();
    double dC = planar(x, y, c.x, c.y);
    if (edges.size() == 1) {
        auto neighbour = g->getNode(edges[0]->getNeighbourIndex(last));
        if (!neighbour) return last;
        Pos n = neighbour->getPosition();
        double dN = planar(x, y, n.x, n.y);
        // A neighbour must be nearer by more than OFFSET, which stops flicker between two nodes.
        // With dC at OFFSET + 3, a neighbour at distance 3 loses and one at 2 wins.
        if (OFFSET + dN < dC) return static_cast<int32_t>(neighbour->getNodeId());
        // A node with a single edge has its own limit for leaving the local search, in place of
        // JUMP_OFFSET.
        if (dC >= DEADEND_EXIT_OFFSET) return findNearestPointFromGraph(x, y);
        return last;
    }
    if (edges.empty()) return dC >= JUMP_OFFSET ? findNearestPointFromGraph(x, y) : last;
    int32_t best = last;
    double bestD = dC;
    for (const auto& edge : edges) {
        auto neighbour = g->getNode(edge->getNeighbourIndex(last));
        if (!neighbour) return last;
        Pos n = neighbour->getPosition();
        double dN = planar(x, y, n.x, n.y);
        // The bar moves with each winner. With the last node at 3 x OFFSET and neighbours at 1.5
        // and then 1 x OFFSET, the first wins and the second, though nearer, does not beat it by
        // enough.
        if (OFFSET + dN < bestD) {
            best = static_cast<int32_t>(neighbour->getNodeId());
            bestD = dN;
        }
    }
    if (bestD >= JUMP_OFFSET) return findNearestPointFromGraph(x, y);
    return best;
}

// Plain scan over all nodes, independent of mLastIdx; on equal distance the node met first stays,
// and kNoNode means an empty graph.
int32_t TavroPresenceMonService::findNearestPointFromGraph(double x, double y) const {
    auto g = graph();
    if (!g || g->getNodes().empty()) return kNoNode;
    int32_t best = kNoNode;
    double bestD = 0;
    for (const auto& node : g->getNodes()) {
        Pos p = node->getPosition();
        double d = planar(x, y, p.x, p.y);
        if (best == kNoNode || d < bestD) {
            best = static_cast<int32_t>(node->getNodeId());
            bestD = d;
        }
    }
    return best;
}

void TavroPresenceMonService::sendLocation(const Pos& pos, double t) {
    std::lock_guard lock(mutex_);
    if (!mIsServerOn || !uuidForPresence || !bleServerSync_) return;
    // prevSendTime is separate from the broadcast clock, so a skipped broadcast does not hold back
    // an upload, or the reverse.
    if (t - prevSendTime < PresenceConfig::SERVER_SEND_TERM()) {
        say(sformat("SKIP send, %f", t - prevSendTime));
        return;
    }
    Pos sent = pos;
    // Index 0 goes with the raw position when there is no graph, raw GPS is on or no node is
    // found.
    int64_t idx = 0;
    auto g = graph();
    if (g && g->getNoOfNodes() > 0 && !useRawGPS_) {
        int32_t nearest = findNearestPoint(pos.x, pos.y);
        auto node = nearest >= 0 && nearest != kNoNode ? g->getNode(nearest) : nullptr;
        if (node) {
            sent = node->getPosition();
            idx = nearest;
        }
    }
    bleServerSync_->sendLocation(upperText(*uuidForPresence), sent, mDetectFloor, idx,
                                 geofencingManager_->getCurrentGeofenceInfo());
    // Restarts the interval once the upload is handed over, without looking at its outcome.
    prevSendTime = t;
}

void TavroPresenceMonService::sendGeofenceInfo(const std::string& uuid, int32_t fcNum, const std::string& evtType,
                                               int32_t conNum, int32_t floor) {
    std::lock_guard lock(mutex_);
    if (!mTrackingFenceContentOn) return;
    bleServerSync_->sendGeofenceInfo(uuid, fcNum, evtType, conNum, floor);
}

// ---------------------------------------------------------------- areas

void TavroPresenceMonService::updateAreaInfo(int32_t idx) { processAreaChanged(idx); }

std::optional<AreaInfo> TavroPresenceMonService::getCurrentAreaInfo(int32_t idx) const {
    auto g = graph();
    if (!g || inOut_->inOutState() != PresenceConfig::IN()) return std::nullopt;
    auto node = g->getNode(idx);
    if (!node || !node->getAreaName()) return std::nullopt;
    return AreaInfo::fromNodeText(*node->getAreaName());
}

void TavroPresenceMonService::processAreaChanged(int32_t idx) {
    // Outside the IN state both stored areas stay as they are and no change is reported.
    if (inOut_->inOutState() != PresenceConfig::IN()) return;
    std::lock_guard lock(mutex_);
    mPrevAreaInfo = mCurrentAreaInfo;
    mCurrentAreaInfo = getCurrentAreaInfo(idx);
    if (!mPrevAreaInfo && !mCurrentAreaInfo) return;
    // Entering from no area and leaving to none both count as changes, as does the same id with a
    // different name.
    bool changed = !mPrevAreaInfo || !mCurrentAreaInfo || mPrevAreaInfo->areaId != mCurrentAreaInfo->areaId ||
                   mPrevAreaInfo->areaName != mCurrentAreaInfo->areaName;
    if (changed) sendAreaChangedWithPrev(mPrevAreaInfo, mCurrentAreaInfo);
}

void TavroPresenceMonService::sendAreaChangedWithPrev(const std::optional<AreaInfo>& previous,
                                                      const std::optional<AreaInfo>& current) {
    toSlot(&TavroPresenceMonService::locationDelegate_,
           [previous, current](LocationListenerDelegate& d) { d.onAreaChanged(previous, current); });
}

std::optional<std::string> TavroPresenceMonService::getCurrentAreaName() const {
    std::lock_guard lock(mutex_);
    return mCurrentAreaInfo ? mCurrentAreaInfo->areaName : std::nullopt;
}

AreaInfo TavroPresenceMonService::getCurrentAreaInfo() const {
    std::lock_guard lock(mutex_);
    // No current area gives a default AreaInfo here, while getCurrentAreaName returns none.
    return mCurrentAreaInfo ? *mCurrentAreaInfo : AreaInfo();
}

void TavroPresenceMonService::clearAreaInfo() {
    // Clears without an event; the next node that has an area is then reported as entered from
    // none.
    std::lock_guard lock(mutex_);
    mPrevAreaInfo.reset();
    mCurrentAreaInfo.reset();
}

}  // namespace tavro
