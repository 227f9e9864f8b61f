/*
 * Plans walking routes over a site's graph and turns them into step-by-step guidance for a moving
 * user. Set-up copies the graph and joins elevator and escalator stops across floors; getPath then
 * resolves texts to nodes, searches one leg per destination and stores each leg, split by floor,
 * under its destination's identifier. Guidance works on the leg of mCurrentDestination, which
 * getNaviPathOnFloor loads into naviPathList, and on the turning points calculateVertex derives
 * from it, so the graph must be set first and a plan made before guidance is asked for. Methods
 * holding mutex_ call others that lock it again, so it must be recursive.
 */
#include "platform/foundation/TextEncoding.h"
#include "positioning/Navigation/NaviPathInfo.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <limits>

#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Settings.h"
#include "positioning/BaseUtil/Format.h"
#include "positioning/BaseUtil/Util.h"
#include "positioning/SdkCommon/PresenceConfig.h"
#include "positioning/SdkCommon/SiteRecords.h"

namespace tavro {
namespace {

constexpr const char kCurrentPosition[] = "현재위치";
// Atomic because its setter and getter are used without mutex_: the value is shared by the whole
// process rather than held per planner.
std::atomic<double> permitBackstep{10.0};

bool has(const Text& name, const char* part) { return name && name->find(part) != std::string::npos; }
// The match is case-sensitive and may fall anywhere in the name: "EV1" and "B2-ES3" are stops,
// "ev1" is not.
bool isStop(const Text& name) { return has(name, "EV") || has(name, "ES"); }

// The result has at least one part, so an empty text gives one empty string. Neighbouring
// separators give empty parts: "a::b" becomes "a", "" and "b".
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return parts;
}

// "node:12" names node 12; none for any other text (or an identifier of -1).
std::optional<int64_t> nodeReference(const std::string& text) {
    // The marker may stand anywhere in the text, and the number is whatever lies between the first
    // and second colon, so "node:12:x" also gives 12.
    if (text.find("node:") == std::string::npos) return std::nullopt;
    auto parts = split(text, ':');
    if (parts.size() < 2) return std::nullopt;
    int64_t id = Util::toInt(parts[1]);
    if (id == -1) return std::nullopt;
    return id;
}

double threshold() { return static_cast<double>(PresenceConfig::SHORTEST_PATH_THRESHOLD_VALUE()); }

double metres(double lat1, double lng1, double lat2, double lng2) { return Util::calcDistance(lat1, lng1, lat2, lng2); }

// Exact equality with no tolerance. It works for coordinates carried unchanged from a node to a
// route point; a measured position has to be mapped to a node before it is compared here.
bool samePlace(const PathInfo& p, double lat, double lng) { return p.latitude == lat && p.longitude == lng; }

void navLog(const std::string& line) { Util::log(Util::DEBUG_NAVIGATION(), line); }
// Why a plan failed: kept at debug level whatever the switches say.
void failLog(const std::string& line) {
    navLog(line);
    platform::logDebug("Tavro", line);
}

}  // namespace

// A timer still pending refers to this object, so it is cancelled before the members go.
NaviPathInfo::~NaviPathInfo() {
    if (mTimer) mTimer->invalidate();
}

// Takes no lock itself; the callers hold mutex_. Null stands for both "no graph yet" and "no such
// node", and callers test for it.
std::shared_ptr<Node> NaviPathInfo::totalNode(int64_t id) const { return mTotalGraph ? mTotalGraph->getNode(id) : nullptr; }

// --- Set-up ---

void NaviPathInfo::setGraphInfo(const std::map<int64_t, std::shared_ptr<Graph>>& graphMap,
                                const std::shared_ptr<Graph>& totalGraph, int32_t floor) {
    Lock lock(mutex_);
    mGraphMap = graphMap;
    hasGraphMap_ = true;
    mFloor = floor;
    // The copy has its own node table and edge list but shares the nodes. A missing graph becomes
    // an empty one, so later look-ups find nothing instead of meeting a null graph.
    mTotalGraph = totalGraph ? totalGraph->copy() : std::make_shared<Graph>();
    // Has to come after mGraphMap and mTotalGraph are set, since it reads both, and before the
    // index is made, since new edges would outdate it.
    makeEvEsEdge(false);
    // The search's neighbour index, made now rather than by the first route query.
    mTotalGraph->adjacency();
}

// Takes the escalator links out of the network or puts them back; elevator links stay, so floors
// joined by an elevator remain reachable. Routes already planned are not changed, and without a
// graph the call does nothing.
void NaviPathInfo::setWheelChairMode(bool on) {
    Lock lock(mutex_);
    if (!mTotalGraph) return;
    for (const auto& edge : mEsEdgeList) {
        if (on)
            mTotalGraph->removeEdge(edge);
        else
            mTotalGraph->setEdge(edge);
    }
    // Changing edges outdates the neighbour index, so it is rebuilt here rather than during the
    // next search.
    mTotalGraph->adjacency();
}

void NaviPathInfo::setDistinguishEsUpDown(bool on) {
    Lock lock(mutex_);
    // Read while a leg is being planned, so a change affects later calls of getPath and not the
    // routes already stored.
    mIsDistinguish = on;
}

// Finds the lowest and highest floor of the site, then takes one representative per stop name and
// links the stops of that name from floor to floor. With onlyElevators set, names that contain
// "ES" but not "EV" are left out.
void NaviPathInfo::makeEvEsEdge(bool onlyElevators) {
    Lock lock(mutex_);
    if (!hasGraphMap_ || mGraphMap.empty() || !mTotalGraph) return;
    int64_t lowest = std::numeric_limits<int64_t>::max(), highest = std::numeric_limits<int64_t>::min();
    for (const auto& [key, graph] : mGraphMap) {
        lowest = std::min(lowest, graph->getFloor());
        highest = std::max(highest, graph->getFloor());
    }
    for (const auto& representative : getAllEVName(onlyElevators)) {
        auto evList = getSameEVNodeList(representative);
        if (!evList.empty()) setEvEsEdge(lowest, highest, evList);
    }
}

// Gives the first node found for each distinct stop name, comparing names without regard to ASCII
// case: "EV1" on three floors yields one entry, and "ev1" yields none because the stop test is
// case-sensitive.
std::vector<std::shared_ptr<Node>> NaviPathInfo::getAllEVName(bool onlyElevators) const {
    std::vector<std::shared_ptr<Node>> representatives;
    std::vector<std::string> seen;
    // Read once here instead of once per node in the loops below.
    const std::optional<std::string> language = preferredLanguage();
    for (const auto& [key, graph] : mGraphMap)
        for (const auto& node : graph->getNodes()) {
            Text name = localizedPart(node->storedName(), language);
            if (!(has(name, "EV") || (!onlyElevators && has(name, "ES")))) continue;
            std::string u = platform::asciiUpper(*name);
            if (std::find(seen.begin(), seen.end(), u) != seen.end()) continue;
            seen.push_back(u);
            representatives.push_back(node);
        }
    return representatives;
}

// Collects the stops that share the representative's name, the representative itself included,
// keyed by floor. A representative without a name in the preferred language gives an empty map.
std::map<int64_t, std::shared_ptr<Node>> NaviPathInfo::getSameEVNodeList(
    const std::shared_ptr<Node>& representative) const {
    std::map<int64_t, std::shared_ptr<Node>> byFloor;
    const std::optional<std::string> language = preferredLanguage();
    Text wanted = localizedPart(representative->storedName(), language);
    if (!wanted) return byFloor;
    for (const auto& [key, graph] : mGraphMap)
        for (const auto& node : graph->getNodes()) {
            Text name = localizedPart(node->storedName(), language);
            // One stop per floor: when two nodes of a floor bear the same name, the later one
            // replaces the earlier. The key is the node's own floor, not the key of the graph it
            // was found in.
            if (name && platform::equalsIgnoringAsciiCase(*name, *wanted)) byFloor[node->getFloor()] = node;
        }
    return byFloor;
}

// Looks upward from floor to maxFloor, both included, and gives the first floor that has a stop;
// none when the rest of the shaft has no stop.
std::optional<int64_t> NaviPathInfo::findNextEv(int64_t floor, int64_t maxFloor,
                                                const std::map<int64_t, std::shared_ptr<Node>>& evList) {
    for (int64_t f = floor; f <= maxFloor; ++f)
        if (evList.count(f)) return f;
    return std::nullopt;
}

// Links each stop to the next one above it, skipping floors where the shaft does not stop. With
// stops on floors 1, 3 and 4 of a site spanning 1 to 4 it makes the edges 1-3 and 3-4; floor 2 is
// passed over and no edge 1-4 is made.
void NaviPathInfo::setEvEsEdge(int64_t minFloor, int64_t maxFloor,
                               const std::map<int64_t, std::shared_ptr<Node>>& evList) {
    if (!(minFloor < maxFloor)) return;
    for (int64_t f = minFloor; f < maxFloor; ++f) {
        auto lower = evList.find(f);
        if (lower == evList.end()) continue;
        auto upperFloor = findNextEv(f + 1, maxFloor, evList);
        // No stop above this one means none above any later floor either, so the chain is
        // complete.
        if (!upperFloor) return;
        const auto& a = lower->second;
        const auto& b = evList.at(*upperFloor);
        // This constructor derives the length from the two nodes, which must therefore both be in
        // mTotalGraph; a missing end would give a length of 0.
        auto edge = std::make_shared<Edge>(*mTotalGraph, a->getNodeId(), b->getNodeId());
        // Remembered so that setWheelChairMode can remove exactly these edges and later put the
        // same objects back.
        if (has(a->getPositionName(), "ES")) mEsEdgeList.push_back(edge);
        mTotalGraph->setEdge(edge);
    }
}

// --- Place look-up ---

std::string NaviPathInfo::getTargetName(const std::string& name) {
    size_t at = name.find("__Z");
    return at == std::string::npos ? name : name.substr(0, at);
}

// Keeps stops and the names "999" and "CR" out of the destinations offered to the user. These two
// must match the whole name, whereas the stop test accepts a part of it.
bool NaviPathInfo::isIgnoreDestination(const std::string& name) {
    return isStop(name) || platform::equalsIgnoringAsciiCase(name, "999") || platform::equalsIgnoringAsciiCase(name, "CR");
}

// Finds the nodes whose name in the preferred language equals the text, ignoring ASCII case and
// anything from "__Z" on. The result is in floor-key order, then table order within a floor, and
// callers that need a single node take the first.
std::vector<std::shared_ptr<Node>> NaviPathInfo::getNodeIndex(const std::string& text, bool isStart) const {
    Lock lock(mutex_);
    std::string key = platform::asciiUpper(getTargetName(text));
    std::vector<std::shared_ptr<Node>> candidates;
    // The language read once for the whole table.
    const std::optional<std::string> language = preferredLanguage();
    for (const auto& [floor, graph] : mGraphMap)
        for (const auto& node : graph->getNodes()) {
            // A node without edges can be neither left nor reached, so it is no use as a start or
            // a destination.
            if (node->getEdges().empty()) continue;
            Text name = localizedPart(node->storedName(), language);
            if (name && platform::asciiUpper(getTargetName(*name)) == key) candidates.push_back(node);
        }
    // For a start, the first candidate whose shortened name equals the text as given is returned
    // alone. A text that itself carries "__Z" cannot equal a shortened name, so then the whole
    // list is returned. The name can be dereferenced because a node became a candidate only by
    // having one.
    if (isStart)
        for (const auto& c : candidates)
            if (platform::equalsIgnoringAsciiCase(getTargetName(*localizedPart(c->storedName(), language)), text))
                return {c};
    return candidates;
}

// Turns the destination texts into nodes and appends them to mDestination; a text that matches
// nothing is passed over. A tour from a known position takes one node per text and then reorders
// them. Otherwise a named place also keeps its other nodes in mEndNodeListMap, so that planning
// can pick the nearest.
void NaviPathInfo::getDestNode(const std::vector<std::string>& texts, bool isTour) {
    Lock lock(mutex_);
    // getPath sets mCurrentNodeIndex to 0 when the start is a node reference or a place name, so a
    // tour starting there takes the general branch below and keeps the order given.
    if (isTour && mCurrentNodeIndex != 0) {
        auto current = totalNode(mCurrentNodeIndex);
        // A tour list already filled is left as it is, which is why getPath empties mDestination
        // first.
        if (!current || !mDestination.empty()) return;
        for (const auto& text : texts) {
            if (auto id = nodeReference(text)) {
                if (auto node = totalNode(*id)) {
                    navLog(sformat("node: %ld, %s, %f, %f", static_cast<long>(*id), textOrNull(node->storedName()),
                                   node->getPosition().x, node->getPosition().y));
                    mDestination.push_back(node);
                }
                continue;
            }
            auto candidates = getNodeIndex(text, true);
            if (!candidates.empty()) mDestination.push_back(candidates.front());
        }
        sortOrderOfDestination(current);
        return;
    }
    for (size_t i = 0; i < texts.size(); ++i) {
        const auto& text = texts[i];
        // -1 stands for "not a node reference" and sends the text to the look-up by name.
        int64_t id = -1;
        if (text.find("node:") != std::string::npos) {
            auto parts = split(text, ':');
            if (parts.size() >= 2) id = Util::toInt(parts[1]);
        }
        navLog(sformat("destination[i] : %s, destNodeIndex: %d", text.c_str(), static_cast<int>(id)));
        if (id == -1) {
            auto candidates = getNodeIndex(text, false);
            if (candidates.empty()) continue;
            mDestination.push_back(candidates.front());
            // Filed under the first candidate's identifier, the same node that was just put in
            // mDestination: getPath uses that identifier to find the list again.
            mEndNodeListMap[candidates.front()->getNodeId()] = candidates;
        } else if (auto node = totalNode(id)) {
            navLog(sformat("node: %ld, %s, %f, %f", static_cast<long>(id), textOrNull(node->storedName()),
                           node->getPosition().x, node->getPosition().y));
            mDestination.push_back(node);
        }
    }
}

// Brings the first destination on the current floor to the front by rotation, so the cyclic order
// is kept. With destinations on floors 1, 2, 3, 2 and the user on floor 2 the order becomes 2, 3,
// 2, 1. With none on the current floor nothing moves.
void NaviPathInfo::sortOrderOfDestination(const std::shared_ptr<Node>& current) {
    Lock lock(mutex_);
    if (mDestination.empty() || !current) return;
    auto it = std::find_if(mDestination.begin(), mDestination.end(),
                           [&](const auto& n) { return n->getFloor() == current->getFloor(); });
    if (it != mDestination.end()) std::rotate(mDestination.begin(), it, mDestination.end());
}

// --- Planning ---

std::string NaviPathInfo::getPath(const std::optional<std::string>& start,
                                  const std::optional<std::vector<std::string>>& destination, int32_t strIdx,
                                  bool isTour) {
    // A non-zero strIdx plans again from that node to the destinations already held, and the texts
    // are not resolved anew. With strIdx 0 the start text is resolved and the destinations are
    // rebuilt. Neither way empties totalNaviPathMap or mTotalDistance, which grow until
    // clearNaviPathForRestart or clearNaviPathList is called.
    Lock lock(mutex_);
    std::string names;
    if (destination)
        for (const auto& d : *destination) names += (names.empty() ? "" : ",") + d;
    navLog(sformat("%s, %s, %d, %d", textOrNull(start), names.c_str(), strIdx, isTour ? 1 : 0));
    // A tour may come without destination texts, any other plan needs at least one. The start text
    // must be present even when strIdx decides the start.
    if (!start || (!isTour && (!destination || destination->empty()))) return "Fail";

    std::shared_ptr<Node> startNode;
    if (strIdx != 0) {
        startNode = totalNode(strIdx);
        if (!startNode) {
            failLog("strNode is nil#1");
            return "Fail";
        }
    } else {
        if (platform::equalsIgnoringAsciiCase(*start, kCurrentPosition)) {
            // 0 means that the user's position is not known yet.
            if (mCurrentNodeIndex == 0) {
                failLog("curNodeIndex is 0");
                return "Fail";
            }
            startNode = totalNode(mCurrentNodeIndex);
            if (!startNode) {
                failLog("strNode is nil#2");
                return "Fail";
            }
        } else if (auto id = nodeReference(*start)) {
            // The plan starts from a chosen node and not from the user's position, so the position
            // is forgotten. This happens even when the node then proves to be unknown.
            mCurrentNodeIndex = 0;
            startNode = totalNode(*id);
            if (!startNode) {
                failLog("strNode is nil#3");
                return "Fail";
            }
        } else {
            auto candidates = getNodeIndex(*start, true);
            if (candidates.empty()) {
                failLog("startNodeList is nil");
                return "Fail";
            }
            mCurrentNodeIndex = 0;
            startNode = candidates.front();
        }
        // getDestNode appends, and its tour branch gives up on a filled list, so the old
        // destinations have to go first.
        mDestination.clear();
        getDestNode(destination.value_or(std::vector<std::string>{}), isTour);
    }
    if (mDestination.empty()) return "Fail";
    mStartNode = startNode;
    floorOrder.clear();

    // The count is taken before the loop because unreachable destinations are erased on the way;
    // at corrects the index for them. With three destinations of which the second fails, k = 2
    // gives at = 1, where the third now stands.
    size_t count = mDestination.size();
    size_t removed = 0;
    auto from = startNode;
    for (size_t k = 0; k < count; ++k) {
        size_t at = k - removed;
        auto entry = mDestination[at];
        std::vector<std::shared_ptr<Node>> single{entry};
        // Points either at the one-element list or at the list stored in mEndNodeListMap.
        // calculateNaviPath reduces the list to the node it chose, so the choice is read back from
        // its front.
        std::vector<std::shared_ptr<Node>>* candidates = &single;
        if (!mEndNodeListMap.empty()) {
            auto it = mEndNodeListMap.find(entry->getNodeId());
            if (it == mEndNodeListMap.end() || it->second.empty()) return "Fail";
            candidates = &it->second;
        }
        auto leg = calculateNaviPath(from, *candidates);
        if (leg) {
            auto chosen = candidates->front();
            // Legs are stored by the node actually reached, which can differ from the entry first
            // put in mDestination. The next line therefore corrects the entry, or later look-ups
            // by mCurrentDestination would miss the leg.
            totalNaviPathMap[chosen->getNodeId()] = *leg;
            if (chosen->getNodeId() != entry->getNodeId()) mDestination[at] = chosen;
            mEndNode = chosen;
            // The next leg starts where this one ended. After a failed leg the starting node stays
            // the same.
            from = chosen;
        } else {
            mDestination.erase(mDestination.begin() + static_cast<std::ptrdiff_t>(at));
            ++removed;
        }
        candidates->clear();
    }
    mEndNodeListMap.clear();
    if (totalNaviPathMap.empty() || mDestination.empty()) return "Fail";
    // Guidance begins with the first destination that was kept. This has to be set before
    // calculateVertex, which loads the leg by this identifier.
    mCurrentDestination = static_cast<int32_t>(mDestination.front()->getNodeId());
    navLog(sformat("mCurrentDestination : %d", mCurrentDestination));
    // Until a floor has been set, the floor of the start node is used.
    int64_t floor = mFloor != kFloorNotSet ? mFloor : startNode->getFloor();
    calculateVertex(floor);
    calculateRemainPath(floor, static_cast<int32_t>(startNode->getNodeId()));
    return "Success";
}

bool NaviPathInfo::escalatorAllows(const std::string& name, const std::string& direction) const {
    // A stop whose name says which way it runs ("ES1_UP", "ES2 DOWN") is ridden that way only.
    std::string u = platform::asciiUpper(name);
    bool up = u.find("UP") != std::string::npos;
    bool down = u.find("DOWN") != std::string::npos;
    // With neither word, or with both, the name states no single direction, so the ride is
    // allowed.
    if (up == down) return true;
    return up ? direction == "UP" : direction == "DOWN";
}

// Searches from one node to the nearest of several candidates, reduces endNodeList to that node
// and gives the route split by floor. None means there is no leg to walk, and getPath then drops
// the destination. It also adds the leg's length to mTotalDistance and, through getPathFloorInfo,
// refreshes mEsPathOrder and floorOrder.
std::optional<FloorPaths> NaviPathInfo::calculateNaviPath(const std::shared_ptr<Node>& from,
                                                          std::vector<std::shared_ptr<Node>>& endNodeList) {
    Lock lock(mutex_);
    if (!from || endNodeList.empty() || !mTotalGraph) return std::nullopt;
    // The search stops once every candidate is settled, and what it finds stays in the graph's
    // own search space: the nodes' search state is neither cleared nor written.
    std::vector<int64_t> targets;
    targets.reserve(endNodeList.size());
    for (const auto& candidate : endNodeList) targets.push_back(candidate->getNodeId());
    mTotalGraph->searchFresh(from->getNodeId(), targets);

    std::shared_ptr<Node> chosen;
    double best = Node::kUnreached;
    // A lone candidate is taken without comparing distances; if it was not reached, searchedRoute
    // below gives none and the leg fails there.
    if (endNodeList.size() == 1) {
        chosen = endNodeList.front();
        best = mTotalGraph->searchedDistance(chosen->getNodeId());
    } else {
        for (const auto& candidate : endNodeList) {
            double d = mTotalGraph->searchedDistance(candidate->getNodeId());
            // Strictly less: of two equally distant candidates the earlier one stays, and one
            // still at kUnreached is not chosen.
            if (d < best) {
                best = d;
                chosen = candidate;
            }
        }
    }
    mTotalDistance += best;
    if (!chosen) return std::nullopt;
    endNodeList.assign(1, chosen);
    // A leg back to where it starts, or to the start of the whole plan, has nothing to guide and
    // is refused.
    if (chosen->getNodeId() == from->getNodeId() || (mStartNode && chosen->getNodeId() == mStartNode->getNodeId()))
        return std::nullopt;
    auto route = mTotalGraph->searchedRoute(from->getNodeId(), chosen->getNodeId());
    if (!route || route->empty()) return std::nullopt;
    // Must run before the direction check, which walks the mEsPathOrder this call fills with the
    // escalator stops of the route just found.
    auto floors = getPathFloorInfo(route);
    platform::logDebug("Tavro", ">>>>>> check mIsDistinguish");

    std::vector<std::shared_ptr<Edge>> removedEdges;
    if (mIsDistinguish) {
        platform::logDebug("Tavro", ">>>>>> mIsDistinguish flow");
        for (size_t i = 0; i + 1 < mEsPathOrder.size(); ++i) {
            const auto& p = mEsPathOrder[i];
            const auto& q = mEsPathOrder[i + 1];
            // The direction of travel comes from the floors of two successive escalator stops: 3
            // then 2 is "DOWN", and anything not lower counts as "UP". It is the name of the stop
            // boarded that is tested against it.
            std::string direction = q->floor < p->floor ? "DOWN" : "UP";
            if (escalatorAllows(p->positionName.value_or(""), direction)) continue;
            auto node = totalNode(p->nodeIndex);
            if (!node) continue;
            for (const auto& edge : node->getEdges())
                if (edge->fromNodeIndex == q->nodeIndex) {
                    // The edge is kept so that it can be restored below. The loop ends right after
                    // the removal, because removing an edge may change the list being walked.
                    removedEdges.push_back(edge);
                    mTotalGraph->removeEdge(edge);
                    break;
                }
        }
        // The new search replaces the results of the first one in the graph's search space; the
        // first route was already copied out.
        mTotalGraph->searchFresh(from->getNodeId(), {chosen->getNodeId()});
        route = mTotalGraph->searchedRoute(from->getNodeId(), chosen->getNodeId());
    }
    // One list per floor of the first route, in route order; one pass over the route.
    FloorPaths result;
    // Creates an empty list for each floor beforehand, so the floors are present even when the
    // second search finds no route.
    for (int64_t floor : floors) result[floor];
    if (route) {
        auto list = result.end();
        for (const auto& point : *route) {
            // The look-up is repeated only when the floor changes. A route that leaves a floor and
            // returns to it adds to the same list, and points on a floor the first route did not
            // touch are left out.
            if (list == result.end() || list->first != point->floor) list = result.find(point->floor);
            if (list != result.end()) list->second.push_back(point);
        }
    }
    // The removal holds for this one leg. Without putting the edges back, later legs and facility
    // distances would be computed on a reduced network.
    for (const auto& edge : removedEdges) mTotalGraph->setEdge(edge);
    return result;
}

// Walks the route once for three results: the distinct floors in order of first appearance, which
// it returns; the escalator stops in mEsPathOrder; and a readable summary of areas and floors in
// floorOrder.
std::vector<int64_t> NaviPathInfo::getPathFloorInfo(const std::optional<PathList>& route) {
    Lock lock(mutex_);
    std::vector<int64_t> floors;
    if (!route) return floors;
    mEsPathOrder.clear();
    Text label;
    std::string lastArea;
    // Lets the first point pass the "same floor as before" test below, as no area has been written
    // yet.
    int64_t lastFloor = kFloorNotSet;
    std::string area;
    const PathInfo* previous = nullptr;
    for (const auto& point : *route) {
        // A route keeps to a floor for stretches: only a change of floor can bring a new one.
        if ((!previous || previous->floor != point->floor) &&
            std::find(floors.begin(), floors.end(), point->floor) == floors.end())
            floors.push_back(point->floor);
        previous = point.get();
        if (has(point->positionName, "ES")) mEsPathOrder.push_back(point);
        // "code:name" names the area by its second part; any other form is the name whole.
        area.clear();
        if (point->areaName) {
            const std::string& whole = *point->areaName;
            size_t colon = whole.find(':');
            if (colon != std::string::npos && whole.find(':', colon + 1) == std::string::npos)
                area.assign(whole, colon + 1);
            else
                area = whole;
        }
        // Skips a point that adds nothing to the summary: same floor as the last entry, and its
        // area name is contained in that entry's. After "Hall A" on floor 1, a point in "Hall" on
        // floor 1 is skipped.
        if (point->floor == lastFloor && !area.empty() && lastArea.find(area) != std::string::npos) continue;
        if (isStop(point->positionName)) continue;
        // The outdoor area is written only as the first entry; walking outside between two
        // buildings adds none.
        if (label && area == "실외") continue;
        // Floors below ground are written with a prefix and without the sign: -2 becomes "지하2" and
        // 3 stays "3". Going from Lobby on 1 to Hall on -2 reads "Lobby 1층-> Hall 지하2층".
        std::string floorText =
            point->floor < 0 ? "지하" + std::to_string(std::abs(point->floor)) : std::to_string(point->floor);
        if (label)
            label->append("-> ");
        else
            label.emplace();
        label->append(area).append(" ").append(floorText).append("층");
        lastArea = area;
        lastFloor = point->floor;
    }
    // Filed under the last point of the route, which is the leg's destination, so getFloorOrder
    // can find it by mCurrentDestination.
    if (label && !route->empty()) floorOrder[route->back()->nodeIndex] = *label;
    return floors;
}

// --- Queries ---

std::optional<PathList> NaviPathInfo::getNaviPathOnFloor(int64_t floor) {
    // More than a query: it reloads naviPathList with the leg of mCurrentDestination, or empties
    // it when there is no such leg. The result is a copy of the list whose points are shared with
    // the stored leg; none means that the leg does not touch this floor.
    Lock lock(mutex_);
    auto it = totalNaviPathMap.find(mCurrentDestination);
    naviPathList = it == totalNaviPathMap.end() ? FloorPaths{} : it->second;
    auto onFloor = naviPathList.find(floor);
    if (onFloor == naviPathList.end()) return std::nullopt;
    return onFloor->second;
}

size_t NaviPathInfo::getNaviPathListCount() const {
    Lock lock(mutex_);
    // Counts the floors of the leg loaded last, not route points or destinations.
    return naviPathList.size();
}
std::shared_ptr<Node> NaviPathInfo::getStartNode() const {
    Lock lock(mutex_);
    return mStartNode;
}
std::shared_ptr<Node> NaviPathInfo::getDestinationNode() const {
    Lock lock(mutex_);
    return mEndNode;
}
Text NaviPathInfo::getFloorOrder() const {
    Lock lock(mutex_);
    auto it = floorOrder.find(mCurrentDestination);
    if (it == floorOrder.end()) return std::nullopt;
    return it->second;
}
// The maps and lists are copied but the points are shared, so a later calculateVertex still sets
// isCrossNode on points the caller holds.
std::map<int64_t, FloorPaths> NaviPathInfo::getTotalNaviPath() const {
    Lock lock(mutex_);
    return totalNaviPathMap;
}
FloorPaths NaviPathInfo::getNaviPathListClone() const {
    Lock lock(mutex_);
    return naviPathList;
}
double NaviPathInfo::getTotalNaviPathDistance() const {
    Lock lock(mutex_);
    // The sum over the legs planned since the last clear, taken from the search made before any
    // escalator was ruled out by direction.
    return mTotalDistance;
}
// Hands out the live graph, not a copy; mutex_ no longer protects it once this returns.
std::shared_ptr<Graph> NaviPathInfo::totalGraph() const {
    Lock lock(mutex_);
    return mTotalGraph;
}
std::vector<std::shared_ptr<Node>> NaviPathInfo::destinations() const {
    Lock lock(mutex_);
    return mDestination;
}
int32_t NaviPathInfo::currentDestination() const {
    Lock lock(mutex_);
    return mCurrentDestination;
}

// Lists the names a user can choose, in graph and table order, without the "__Z" part. A place
// with several connected nodes appears once for each of them. None means that no graph map was
// set, an empty list that nothing qualifies.
std::optional<std::vector<std::string>> NaviPathInfo::extractDestination() const {
    Lock lock(mutex_);
    if (!hasGraphMap_) return std::nullopt;
    std::vector<std::string> names;
    const std::optional<std::string> language = preferredLanguage();
    for (const auto& [floor, graph] : mGraphMap)
        for (const auto& node : graph->getNodes()) {
            Text name = localizedPart(node->storedName(), language);
            if (!name || isIgnoreDestination(*name) || node->getEdges().empty()) continue;
            names.push_back(getTargetName(*name));
        }
    return names;
}

bool NaviPathInfo::isEdgeBetweenNodes(int64_t a, int64_t b) const {
    Lock lock(mutex_);
    auto node = totalNode(a);
    if (!node) return false;
    return std::any_of(node->getEdges().begin(), node->getEdges().end(),
                       [&](const auto& e) { return e->fromNodeIndex == b; });
}

// --- Clearing ---

void NaviPathInfo::clearNaviPathForRestartLocked() {
    // Expects the caller to hold mutex_. The destinations, the start and the end node are kept,
    // which is what lets getPath plan again from a non-zero strIdx.
    naviPathList.clear();
    totalNaviPathMap.clear();
    mPathForVertex.clear();
    mVertexs.clear();
    mPassNodeList.clear();
    floorOrder.clear();
    mNextVertex.reset();
    mTotalDistance = 0;
    if (mTimer) {
        mTimer->invalidate();
        mTimer.reset();
    }
}

void NaviPathInfo::clearNaviPathForRestart() {
    Lock lock(mutex_);
    clearNaviPathForRestartLocked();
}

// Ends the navigation altogether: beyond the restart clearing it forgets the destinations, their
// candidates and both ends, so the next plan must resolve its texts again.
void NaviPathInfo::clearNaviPathList() {
    Lock lock(mutex_);
    clearNaviPathForRestartLocked();
    mDestination.clear();
    mEndNodeListMap.clear();
    mStartNode.reset();
    mEndNode.reset();
}

void NaviPathInfo::clearVariablesForPlaceChange() {
    Lock lock(mutex_);
    // Belongs before setGraphInfo for another place, as that call appends to this list. Edges left
    // from the former place would otherwise be put into the new graph by setWheelChairMode.
    mEsEdgeList.clear();
}

// --- Guidance ---

void NaviPathInfo::setCurrentNodeIndex(int32_t index) {
    Lock lock(mutex_);
    mCurrentNodeIndex = index;
}
int32_t NaviPathInfo::currentNodeIndex() const {
    Lock lock(mutex_);
    return mCurrentNodeIndex;
}

// Moves guidance to another floor. The passed points belong to the floor left behind and are
// dropped, and the turning points are worked out anew, but only while a leg is loaded in
// naviPathList.
void NaviPathInfo::setFloor(int32_t floor) {
    Lock lock(mutex_);
    mFloor = floor;
    if (getNaviPathListCount() > 0) {
        mPassNodeList.clear();
        calculateVertex(floor);
    }
}

void NaviPathInfo::setPermitBackstepDistance(double metres) { permitBackstep.store(metres); }
double NaviPathInfo::permitBackstepDistance() { return permitBackstep.load(); }

// A turn needs a previous word, a change of at least 22.5 degrees and a different direction word.
// Going from 80 to 95 degrees is no turn, whatever the words. The difference is not wrapped: from
// 350 to 10 it is 340, so there the words alone decide.
bool NaviPathInfo::isTurn(double previousBearing, const Text& previousWord, double bearing) {
    std::string word = Util::getDirectionFromTrueDegree(bearing);
    return std::abs(bearing - previousBearing) >= 22.5 && previousWord && !platform::equalsIgnoringAsciiCase(*previousWord, word);
}

// Picks the points of the floor's path where guidance is due: the first point, stops, turns and
// the last point. A point shortly before a turn may be added as its approach. For each picked
// point other than an approach, mPathForVertex keeps the stretch that leads up to it. Without a
// path on the floor the earlier result stays.
void NaviPathInfo::calculateVertex(int64_t floor) {
    Lock lock(mutex_);
    auto points = getNaviPathOnFloor(floor);
    if (!points || points->empty()) return;
    if (!mVertexs.empty()) {
        mVertexs.clear();
        mVertexMap.clear();
    }
    const PathList& pts = *points;
    PathList stretch;
    double previousBearing = 0;
    Text previousWord;
    size_t lastTurn = 0;
    // Closes the current stretch at p. The point was pushed before this call, so the stretch ends
    // with the vertex itself. The flag is set on the shared point and is what later tells a vertex
    // from an approach point.
    auto markVertex = [&](const std::shared_ptr<PathInfo>& p, bool mapped) {
        p->isCrossNode = true;
        mVertexs.push_back(p);
        if (mapped) mVertexMap[p->nodeIndex] = p;
        mPathForVertex[p->nodeIndex] = stretch;
        stretch.clear();
    };
    for (size_t i = 0; i + 1 < pts.size(); ++i) {
        const auto& p = pts[i];
        double b = Util::getDegree(p->latitude, p->longitude, pts[i + 1]->latitude, pts[i + 1]->longitude);
        // Brings a negative bearing into the range from 0 upward, so -90 becomes 270 before
        // bearings are compared.
        if (b < 0) b += 360;
        std::string word = Util::getDirectionFromTrueDegree(b);
        stretch.push_back(p);
        // The start and the stops are vertices but not crossroads, so they stay out of mVertexMap.
        // They do not move lastTurn either.
        if (i == 0 || isStop(p->positionName)) {
            markVertex(p, false);
        } else if (isTurn(previousBearing, previousWord, b)) {
            // With three or more steps since the last turn, the point just before this one is
            // announced too. On points 0 to 5 with one turn at 4, 4 - 0 gives 3 as approach; the
            // end at 5 is one step on and gets none. The vertices are 0, 3, 4 and 5.
            if (i - lastTurn >= 3) {
                mVertexs.push_back(pts[i - 1]);
                mVertexMap[pts[i - 1]->nodeIndex] = pts[i - 1];
            }
            markVertex(p, true);
            lastTurn = i;
        }
        previousBearing = b;
        previousWord = word;
    }
    // The last point has no onward bearing, so the loop leaves it out and it is closed here. This
    // also covers a path of a single point, for which the loop does not run.
    size_t last = pts.size() - 1;
    stretch.push_back(pts[last]);
    if (last - lastTurn >= 3) {
        mVertexs.push_back(pts[last - 1]);
        mVertexMap[pts[last - 1]->nodeIndex] = pts[last - 1];
    }
    markVertex(pts[last], true);
}

// Cuts the list between two neighbouring stops, that is, where a ride takes place: A, EV1, EV1, B
// becomes segment 0 with A, EV1 and segment 1 with EV1, B. An empty list gives one empty segment;
// none is returned only for none.
std::optional<Segments> NaviPathInfo::dividePathInfo(const std::optional<PathList>& list) {
    if (!list) return std::nullopt;
    Segments segments;
    PathList current;
    int number = 0;
    for (size_t i = 0; i < list->size(); ++i) {
        current.push_back((*list)[i]);
        if (i + 1 < list->size() && isStop((*list)[i]->positionName) && isStop((*list)[i + 1]->positionName)) {
            segments[number++] = current;
            current.clear();
        }
    }
    segments[number] = current;
    return segments;
}

std::optional<Segments> NaviPathInfo::getPassPath(int32_t node) {
    Lock lock(mutex_);
    return calculatePassPath(mFloor, node);
}

std::optional<Segments> NaviPathInfo::getRemainPath(int32_t node) {
    Lock lock(mutex_);
    return calculateRemainPath(mFloor, node);
}

// Gives the path of the floor from its first point up to and including the user's. The same points
// are recorded in mPassNodeList, which getNextVertexs relies on to step over vertices already
// behind the user.
std::optional<Segments> NaviPathInfo::calculatePassPath(int64_t floor, int32_t node) {
    Lock lock(mutex_);
    auto points = getNaviPathOnFloor(floor);
    if (!points || points->empty()) return std::nullopt;
    mPassNodeList.clear();
    auto user = totalNode(node);
    if (!user) return std::nullopt;
    PathList passed;
    for (const auto& p : *points) {
        passed.push_back(p);
        mPassNodeList.emplace_back(p->latitude, p->longitude);
        if (samePlace(*p, user->getPosition().x, user->getPosition().y)) return dividePathInfo(passed);
    }
    // The user's node is not on this path, so what was collected is the whole floor and must not
    // count as passed.
    mPassNodeList.clear();
    return std::nullopt;
}

// Gives the rest of the floor's path, beginning with the user's own point; none when the user is
// not exactly on a path point. Unlike calculatePassPath it leaves mPassNodeList alone.
std::optional<Segments> NaviPathInfo::calculateRemainPath(int64_t floor, int32_t node) {
    Lock lock(mutex_);
    auto points = getNaviPathOnFloor(floor);
    if (!points || points->empty()) return std::nullopt;
    // 0 means an unknown position, so the whole path of the floor counts as remaining.
    if (node == 0) node = points->front()->nodeIndex;
    auto user = totalNode(node);
    if (!user) return std::nullopt;
    Util::log(sformat("floor: %d, currentNodeIdx: %d, curPos: ", static_cast<int>(floor), node) +
              loggedPosition(user->getPosition().x, user->getPosition().y));
    auto it = std::find_if(points->begin(), points->end(),
                           [&](const auto& p) { return samePlace(*p, user->getPosition().x, user->getPosition().y); });
    if (it == points->end()) return std::nullopt;
    return dividePathInfo(PathList(it, points->end()));
}

// Gives 0 when nothing was reached, 1 when guidance moved on to the next destination and 2 when
// the user is near the end of the last leg. 2 overrides 1, so when both lie within the threshold
// one call moves on and still reports the end.
int NaviPathInfo::calculateArriveDestination(int64_t floor, int32_t node) {
    Lock lock(mutex_);
    auto points = getNaviPathOnFloor(floor);
    auto user = totalNode(node);
    auto destination = totalNode(mCurrentDestination);
    if (!points || points->empty() || !user || !destination) return 0;
    int result = 0;
    Pos u = user->getPosition();
    double d = metres(u.x, u.y, destination->getPosition().x, destination->getPosition().y);
    if (destination->getFloor() == floor && d < threshold()) {
        auto it = std::find_if(mDestination.begin(), mDestination.end(),
                               [&](const auto& n) { return n->getNodeId() == destination->getNodeId(); });
        // Moves on only if another destination follows; the last one is handled by the mEndNode
        // test below.
        if (it != mDestination.end() && it + 1 != mDestination.end()) {
            // The next identifier is read before the erase below, which invalidates the iterator.
            mCurrentDestination = static_cast<int32_t>((*(it + 1))->getNodeId());
            naviPathList.clear();
            navLog(sformat("navi___1 mCurrentDestination_remove=%ld , size= %lu",
                           static_cast<long>(destination->getNodeId()), static_cast<unsigned long>(mDestination.size())));
            std::erase_if(mDestination, [&](const auto& n) { return n->getNodeId() == destination->getNodeId(); });
            // Loads the new destination's leg. setFloor recomputes the vertices only when
            // naviPathList is not empty, and it was emptied above, so this call has to come first.
            getNaviPathOnFloor(floor);
            setFloor(static_cast<int32_t>(floor));
            navLog(sformat("navi___1 mCurrentDestination=%d", mCurrentDestination));
            result = 1;
        }
    }
    if (mEndNode && mEndNode->getFloor() == floor &&
        metres(u.x, u.y, mEndNode->getPosition().x, mEndNode->getPosition().y) < threshold())
        result = 2;
    return result;
}

// Tells whether the move from lastNode to currentNode is a short step back. Meeting lastNode first
// on the path means walking forward, which gives false. On a path 5, 6, 7, going from 7 to 6 meets
// 6 first, so the distance decides: with the initial limit of 10, 4 m gives true and 12 m false.
bool NaviPathInfo::isBackStep(int32_t lastNode, int32_t currentNode) {
    Lock lock(mutex_);
    auto points = getNaviPathOnFloor(mFloor);
    if (!points) return false;
    for (const auto& p : *points) {
        if (p->nodeIndex == currentNode) break;
        if (p->nodeIndex == lastNode) return false;
    }
    auto last = totalNode(lastNode);
    auto current = totalNode(currentNode);
    if (!last || !current) return false;
    return metres(last->getPosition().x, last->getPosition().y, current->getPosition().x, current->getPosition().y) <
           permitBackstepDistance();
}

std::shared_ptr<NaviDirectionInfo> NaviPathInfo::calculateDirec() {
    Lock lock(mutex_);
    if (mVertexs.empty()) return nullptr;
    return calculateNextDirec(mVertexs.front()->nodeIndex);
}

// Builds the instruction for a user at node: the direction to walk now and the one after the
// coming vertex. getCurrentVertexPath must run first because it sets mNextVertex, the vertex that
// ends the user's stretch. None is returned when the node lies on no stretch.
std::shared_ptr<NaviDirectionInfo> NaviPathInfo::calculateNextDirec(int32_t node) {
    Lock lock(mutex_);
    auto segment = getCurrentVertexPath(node);
    if (!segment || !mNextVertex) return nullptr;
    const PathList& seg = segment->begin()->second;
    std::shared_ptr<PathInfo> vertex;
    // On a vertex, the user starts from it and mNextVertex moves one ahead. Between vertices, the
    // start is the vertex before mNextVertex in the same segment.
    if (mNextVertex->nodeIndex == node) {
        vertex = mNextVertex;
        mNextVertex = calculateNextVertex(vertex);
    } else {
        vertex = calculatePreVertex(mNextVertex, seg);
    }
    if (!vertex) return nullptr;

    Text currentWord, nextWord;
    double nextDegree = 0;
    std::shared_ptr<PathInfo> a;
    // Steps over an approach point to the vertex behind it, unless it is the last point of the
    // segment. For a segment 0, 3 (approach), 4, 5 and a user at 0, a becomes 4 and b becomes 5.
    auto skipApproach = [&](size_t index) {
        if (!seg[index]->isCrossNode && index + 1 < seg.size()) return index + 1;
        return index;
    };
    for (size_t k = 0; k + 1 < seg.size(); ++k) {
        if (!samePlace(*seg[k], vertex->latitude, vertex->longitude)) continue;
        size_t ia = skipApproach(k + 1);
        a = seg[ia];
        if (ia + 1 < seg.size()) {
            const auto& b = seg[skipApproach(ia + 1)];
            nextDegree = Util::getDegree(a->latitude, a->longitude, b->latitude, b->longitude);
            nextWord = Util::getDirectionFromTrueDegree(nextDegree);
        }
        currentWord = Util::getOrientation(vertex->latitude, vertex->longitude, a->latitude, a->longitude);
        break;
    }
    auto user = totalNode(node);
    if (!user) return nullptr;
    Pos u = user->getPosition();
    double currentDegree = 0;
    // The bearing towards the very next path point, not towards the next vertex; it stays 0 at the
    // end of the floor's path.
    if (auto next = getNextNodeOnPath(node, user->getFloor()))
        currentDegree = Util::getDegree(u.x, u.y, next->latitude, next->longitude);
    // Both words are equal, so the second would tell the user nothing new. The path is followed
    // beyond a until the bearing measured from a gives another word; if none does, the bearing to
    // the last point stands.
    if (a && currentWord && nextWord && platform::equalsIgnoringAsciiCase(*currentWord, *nextWord)) {
        for (auto p = getNextNodeOnPath(a->nodeIndex, user->getFloor()); p;
             p = getNextNodeOnPath(p->nodeIndex, user->getFloor())) {
            nextDegree = Util::getDegree(a->latitude, a->longitude, p->latitude, p->longitude);
            nextWord = Util::getDirectionFromTrueDegree(nextDegree);
            if (!platform::equalsIgnoringAsciiCase(*nextWord, *currentWord)) break;
        }
    }
    auto record = std::make_shared<NaviDirectionInfo>();
    if (currentWord && !currentWord->empty()) {
        record->setCurrentDirection(currentWord);
        record->setCurrentDegree(currentDegree);
        // mNextVertex may have been moved ahead above, so at a vertex this is the distance to the
        // following one.
        if (mNextVertex) record->setDistance(metres(u.x, u.y, mNextVertex->latitude, mNextVertex->longitude));
        if (a) record->setCrossNodeDescription(a->crossNodeDescription);
    }
    if (nextWord && !nextWord->empty()) {
        record->setNextDirection(nextWord);
        record->setNextDegree(nextDegree);
    }
    return record;
}

PathList NaviPathInfo::getVertex() const {
    Lock lock(mutex_);
    return mVertexs;
}

bool NaviPathInfo::isCrossroadNode(int32_t node) const {
    Lock lock(mutex_);
    // True for turns, for approach points and for the last point of the floor; the first point and
    // stops on the way are not included.
    return mVertexMap.count(node) > 0;
}

// Finds the vertex whose stretch contains the node and returns the segment that vertex lies in. As
// a side effect mNextVertex is set to that vertex; when nothing is found it keeps its former
// value.
std::optional<Segments> NaviPathInfo::getCurrentVertexPath(int32_t node) {
    Lock lock(mutex_);
    if (!totalNode(node)) return std::nullopt;
    auto segments = dividePathInfo(mVertexs);
    for (const auto& [number, segment] : *segments)
        for (const auto& vertex : segment) {
            auto stretch = mPathForVertex.find(vertex->nodeIndex);
            if (stretch == mPathForVertex.end()) continue;
            bool holds = std::any_of(stretch->second.begin(), stretch->second.end(),
                                     [&](const auto& p) { return p->nodeIndex == node; });
            if (!holds) continue;
            // Approach points have no stretch of their own and are skipped above.
            if (!vertex->isCrossNode) continue;
            mNextVertex = vertex;
            return Segments{{number, segment}};
        }
    return std::nullopt;
}

// Gives the vertex after this one, stepping over an approach point. The last vertex is its own
// successor, so callers that loop must limit their steps. None means that the given point is not
// among the vertices.
std::shared_ptr<PathInfo> NaviPathInfo::calculateNextVertex(const std::shared_ptr<PathInfo>& vertex) const {
    Lock lock(mutex_);
    if (!vertex) return nullptr;
    for (size_t i = 0; i < mVertexs.size(); ++i) {
        if (!mVertexs[i]->isCrossNode || !samePlace(*mVertexs[i], vertex->latitude, vertex->longitude)) continue;
        if (i + 1 >= mVertexs.size()) return mVertexs[i];
        if (!mVertexs[i + 1]->isCrossNode && i + 2 < mVertexs.size()) return mVertexs[i + 2];
        return mVertexs[i + 1];
    }
    return nullptr;
}

// Gives the point just before the vertex in the list, which may be an approach point; none for the
// first point or one that is not in the list.
std::shared_ptr<PathInfo> NaviPathInfo::calculatePreVertex(const std::shared_ptr<PathInfo>& vertex,
                                                           const PathList& list) {
    if (!vertex) return nullptr;
    for (size_t i = 0; i < list.size(); ++i)
        if (samePlace(*list[i], vertex->latitude, vertex->longitude)) return i == 0 ? nullptr : list[i - 1];
    return nullptr;
}

// Gives the path point that follows the node on that floor; none for the last point and for a node
// off the path. Calls chained on the result therefore end with the path.
std::shared_ptr<PathInfo> NaviPathInfo::getNextNodeOnPath(int32_t node, int64_t floor) {
    Lock lock(mutex_);
    auto points = getNaviPathOnFloor(floor);
    if (!points) return nullptr;
    for (size_t i = 0; i + 1 < points->size(); ++i)
        if ((*points)[i]->nodeIndex == node) return (*points)[i + 1];
    return nullptr;
}

bool NaviPathInfo::isNextVertexPassed(double lat, double lon) const {
    Lock lock(mutex_);
    // Compares with the points that the latest calculatePassPath recorded, so that has to run
    // after each move for the answer to be current.
    return std::any_of(mPassNodeList.begin(), mPassNodeList.end(),
                       [&](const Pos& p) { return p.x == lat && p.y == lon; });
}

std::shared_ptr<PathInfo> NaviPathInfo::getNextVertexs() {
    Lock lock(mutex_);
    if (!mNextVertex) return nullptr;
    // The step limit is needed because the last vertex is its own successor and, once passed,
    // would keep the loop going forever.
    for (size_t step = 0; step < mVertexs.size() && isNextVertexPassed(mNextVertex->latitude, mNextVertex->longitude);
         ++step) {
        auto next = calculateNextVertex(mNextVertex);
        mNextVertex = next ? next : mVertexs[step];
    }
    return mNextVertex;
}

// True when the user has strayed from the path, and also when the floor has no path. The distance
// is measured to the path's points, not to the lines between them. An unknown node gives false.
bool NaviPathInfo::calculateOutOfPath(int32_t node, int64_t floor) {
    Lock lock(mutex_);
    auto points = getNaviPathOnFloor(floor);
    if (!points || points->empty()) return true;
    auto user = totalNode(node);
    if (!user) return false;
    Pos u = user->getPosition();
    for (const auto& p : *points)
        if (metres(u.x, u.y, p->latitude, p->longitude) < threshold()) {
            // Back near the path, so a countdown started by setOutOfPathTimer is cancelled before
            // it can report.
            if (mTimer) {
                mTimer->invalidate();
                mTimer.reset();
            }
            return false;
        }
    return true;
}

void NaviPathInfo::setOutOfPathTimer() {
    Lock lock(mutex_);
    // The callback may come up after this object is gone. It holds only a weak reference and calls
    // update just when the object's alive_ token still exists.
    std::weak_ptr<int> alive = alive_;
    mTimer = platform::MainQueue::shared().scheduleTimer(5.0, false, [this, alive](platform::Timer&) {
        if (alive.lock()) update();
    });
    navLog("set outOfTimer timer");
}

void NaviPathInfo::update() {
    Lock lock(mutex_);
    // Records that the time ran out. The finished timer is dropped with it, so hasOutOfPathTimer
    // answers false from here on.
    mIsOutOfPathAfterTimerOut = true;
    mTimer.reset();
    Util::log("outOfPath : run outOfPath timer");
}

bool NaviPathInfo::isOutOfPathAfterTimerOut() const {
    Lock lock(mutex_);
    return mIsOutOfPathAfterTimerOut;
}

bool NaviPathInfo::hasOutOfPathTimer() const {
    Lock lock(mutex_);
    return mTimer && mTimer->isValid();
}

// --- Facility distances ---

std::map<std::string, double>& NaviPathInfo::getFacilityMap(FacilityDistances& result,
                                                            const std::string& categoryName) {
    return result[categoryName];
}

// Measures from the user, or from the entrance named in the settings when the position is unknown,
// to each named place that has a category. Distances are grouped by category and then by place
// name. None when the current floor has no graph or the starting node is not found.
std::optional<FacilityDistances> NaviPathInfo::getDistanceForFacility() {
    Lock lock(mutex_);
    if (!hasGraphMap_ || !mGraphMap.count(mFloor) || !mTotalGraph) return std::nullopt;
    std::shared_ptr<Node> start;
    if (mCurrentNodeIndex != 0) {
        start = totalNode(mCurrentNodeIndex);
    } else {
        std::string entrance = platform::EditionSettings::shared().string("facilityStartPlace", "정문");
        auto candidates = getNodeIndex(entrance, true);
        if (!candidates.empty()) start = totalNode(candidates.front()->getNodeId());
    }
    if (!start) return std::nullopt;
    // No targets: one search settles everything reachable, so the loop below needs no search per
    // place.
    mTotalGraph->searchFresh(start->getNodeId(), {});
    const std::optional<std::string> language = preferredLanguage();
    FacilityDistances result;
    for (const auto& node : mTotalGraph->getNodes()) {
        Text name = localizedPart(node->storedName(), language);
        // Stops, nameless nodes and nodes without a category are not facilities. Unreachable
        // places are not filtered out; they get whatever searchedDistance answers for them.
        if (!name || name->empty() || isStop(name) || !node->getCategoryName()) continue;
        auto& places = getFacilityMap(result, *node->getCategoryName());
        std::string place = getTargetName(*name);
        double d = mTotalGraph->searchedDistance(node->getNodeId());
        // A place with several entrances takes the value of its last one in table order.
        places[place] = d;
    }
    return result;
}

}  // namespace tavro
