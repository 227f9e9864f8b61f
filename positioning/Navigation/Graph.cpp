#include "positioning/Navigation/Graph.h"

#include <algorithm>
#include <cctype>
#include <queue>
#include <tuple>

#include "platform/foundation/Log.h"
#include "positioning/BaseUtil/Format.h"
#include "positioning/BaseUtil/Util.h"
#include "positioning/SdkCommon/SiteRecords.h"

namespace tavro {
namespace {

constexpr int64_t kRefusedNodeId = 9999;

std::string upper(const std::string& s) {
    std::string out = s;
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
    return out;
}

bool sameStop(const Text& a, const Text& b) {
    if (!a || !b) return false;
    std::string ua = upper(*a), ub = upper(*b);
    if (ua != ub) return false;
    // Equal ignoring case, so one test on the upper-cased name covers both ends.
    return ua.find("EV") != std::string::npos || ua.find("ES") != std::string::npos;
}

}  // namespace

// --- Edge ---

Edge::Edge(const Graph& graph, int64_t fromIndex, int64_t toIndex) : fromNodeIndex(fromIndex), toNodeIndex(toIndex) {
    auto from = graph.getNode(fromIndex);
    auto to = graph.getNode(toIndex);
    if (!from || !to) {
        platform::logWarning("Tavro", sformat("Edge creation error: fromNodeIndex: %ld, toNodeIndex: %ld",
                                              static_cast<long>(fromIndex), static_cast<long>(toIndex)));
        return;
    }
    length = calcDistance(*from, *to);
    if (sameStop(from->getPositionName(), to->getPositionName())) length += 13.0;
}

double Edge::calcDistance(const Node& a, const Node& b) {
    return Util::calcDistance(a.getPosition().x, a.getPosition().y, b.getPosition().x, b.getPosition().y);
}

std::string Edge::toString() const {
    return sformat("fromNodeIndex : %ld, length : %f, toNodeIndex : %ld", static_cast<long>(fromNodeIndex), length,
                   static_cast<long>(toNodeIndex));
}

// --- Node ---

Node::Node(int64_t index, const Pos& pos, Text name, int64_t floor, int64_t categoryNum, Text categoryName,
           Text crossDescription, Text areaName)
    : pos(pos), positionName(std::move(name)), index(index), flr(floor), categoryNum(categoryNum),
      categoryName(std::move(categoryName)), crossDescription(std::move(crossDescription)),
      areaName(std::move(areaName)) {}

Text Node::getPositionName() const {
    Text name = localizedPart(positionName);
    Util::log(Util::DEBUG_NODE(), "getLocalPositionName: (" + name.value_or("(null)") + ")");
    return name;
}

void Node::removeEdge(const std::shared_ptr<Edge>& edge) {
    nodeEdges.erase(std::remove(nodeEdges.begin(), nodeEdges.end(), edge), nodeEdges.end());
}

std::string Node::printRouteFromSource() const {
    return sformat("%ld=>", static_cast<long>(route.value_or(0)));
}

std::string Node::toString() const {
    std::string s = "Node----------------- \n";
    for (const auto& e : nodeEdges) s += "  [" + e->toString() + "]\n";
    s += sformat("  distanceFromSource : %f, ", distanceFromSrc);
    s += sformat("  floor : %ld ", static_cast<long>(flr));
    s += sformat("  index : %ld ", static_cast<long>(index));
    s += "  positionName : " + positionName.value_or("(null)") + " ";
    s += "  pos : " + pos.toString() + " ";
    s += sformat("  route : %ld ", static_cast<long>(route.value_or(0)));
    s += sformat("  visited : %d \n", checkVisited ? 1 : 0);
    s += " -----------------------------\n";
    return s;
}

// --- PathInfo ---

std::shared_ptr<PathInfo> PathInfo::fromNode(const Node& node) {
    return std::make_shared<PathInfo>(node.getPosition().x, node.getPosition().y,
                                      static_cast<int32_t>(node.getNodeId()), false,
                                      static_cast<int32_t>(node.getFloor()), node.getPositionName(),
                                      node.getCrossNodeDescription(), node.getAreaName());
}

// --- Graph ---

void Graph::makeNode(int64_t index, const Pos& p, Text name, int64_t floor, int64_t categoryNum, Text categoryName,
                     Text crossNodeDescription, Text areaName) {
    if (index == kRefusedNodeId) {
        platform::logWarning("Tavro", "makeNode: node id 9999 refused");
        return;
    }
    auto node = std::make_shared<Node>(index, p, std::move(name), floor, categoryNum, std::move(categoryName),
                                       std::move(crossNodeDescription), std::move(areaName));
    Util::log(Util::DEBUG_NODE(), sformat("makeNode: %ld, %f, %f, %s, %ld", static_cast<long>(index), p.x, p.y,
                                          textOrNull(node->storedName()), static_cast<long>(floor)));
    auto it = positions_.find(index);
    if (it != positions_.end()) {
        nodes_[it->second] = node;
    } else {
        positions_.emplace(index, nodes_.size());
        nodes_.push_back(node);
    }
}

std::shared_ptr<Node> Graph::getNode(int64_t index) const {
    auto it = positions_.find(index);
    return it == positions_.end() ? nullptr : nodes_[it->second];
}

std::optional<size_t> Graph::tablePosition(int64_t index) const {
    auto it = positions_.find(index);
    if (it == positions_.end()) return std::nullopt;
    return it->second;
}

void Graph::setEdges(const std::vector<std::shared_ptr<Edge>>& edges) {
    nodeEdges.clear();
    for (const auto& e : edges) {
        nodeEdges.push_back(e);
        if (auto a = getNode(e->fromNodeIndex)) a->addEdge(e);
        if (auto b = getNode(e->toNodeIndex)) b->addEdge(e);
    }
}

void Graph::setEdge(const std::shared_ptr<Edge>& edge) {
    if (!edge || std::find(nodeEdges.begin(), nodeEdges.end(), edge) != nodeEdges.end()) return;
    nodeEdges.push_back(edge);
    if (auto a = getNode(edge->fromNodeIndex)) a->addEdge(edge);
    if (auto b = getNode(edge->toNodeIndex)) b->addEdge(edge);
}

void Graph::removeEdge(const std::shared_ptr<Edge>& edge) {
    auto it = std::find(nodeEdges.begin(), nodeEdges.end(), edge);
    if (it == nodeEdges.end()) return;
    nodeEdges.erase(it);
    if (auto a = getNode(edge->fromNodeIndex)) a->removeEdge(edge);
    if (auto b = getNode(edge->toNodeIndex)) b->removeEdge(edge);
}

void Graph::clearNodes() {
    nodes_.clear();
    positions_.clear();
}
void Graph::clearEdges() { nodeEdges.clear(); }
void Graph::clearGraph() {
    clearNodes();
    clearEdges();
}

void Graph::clearNodeInfo() {
    for (const auto& n : nodes_) {
        n->setVisited(false);
        n->setDistanceFromSource(Node::kUnreached);
        n->setRouteFromSource(std::nullopt);
    }
}

std::optional<int64_t> Graph::getNodeShortestDistanced() const {
    double best = Node::kUnreached;
    std::optional<int64_t> found;
    for (const auto& n : nodes_)
        if (!n->isVisited() && n->getDistanceFromSource() < best) {
            best = n->getDistanceFromSource();
            found = n->getNodeId();
        }
    return found;
}

double Graph::getDistanceEndNode(int64_t index) const {
    auto n = getNode(index);
    return n ? n->getDistanceFromSource() : 0;
}

std::optional<PathList> Graph::getRouteInfo(int64_t start, int64_t dest) const {
    if (start == dest) return std::nullopt;
    auto current = getNode(dest);
    if (!current) return std::nullopt;
    PathList route{PathInfo::fromNode(*current)};
    Util::log(Util::DEBUG_NAVIGATION(), "routin.append(pathinfo)");
    // A predecessor chain never holds more nodes than the table; a longer walk is a cycle
    // left by a search that did not reach the destination.
    for (size_t steps = 0; current->getNodeId() != start; ++steps) {
        auto pred = current->getRouteFromSource();
        bool found = pred && std::any_of(current->getEdges().begin(), current->getEdges().end(), [&](const auto& e) {
                         return e->fromNodeIndex == *pred || e->toNodeIndex == *pred;
                     });
        auto next = found ? getNode(*pred) : nullptr;
        if (!next || steps >= nodes_.size()) {
            Util::log(Util::DEBUG_NAVIGATION(), "isFound == false");
            return std::nullopt;
        }
        current = next;
        route.push_back(PathInfo::fromNode(*current));
    }
    std::reverse(route.begin(), route.end());
    return route;
}

int64_t Graph::getNodeIndex(double lat, double lon) const {
    for (const auto& n : nodes_)
        if (n->getPosition().x == lat && n->getPosition().y == lon) return n->getNodeId();
    return -1;
}

std::string Graph::toDistance(int64_t start, int64_t dest) const {
    auto n = getNode(dest);
    return "The shortest distance from (" + std::to_string(start) + ") to node (" + std::to_string(dest) + ") is (" +
           (n ? std::to_string(n->getDistanceFromSource()) : std::string("nil")) + ") ";
}

// --- OptimizeUtil ---
//
// Dijkstra with a binary heap ordered by (distance, place in the node table). Settling the
// least (distance, place) each time is exactly the order of a scan of the table that keeps
// the first strictly smaller distance, so distances and predecessors match that scan; stale
// heap entries (a distance since lowered, or a node already settled) are skipped.

void OptimizeUtil::calculateShortestDistances1(int64_t start, int64_t target, Graph& graph) {
    auto startPlace = graph.tablePosition(start);
    if (!startPlace) return;
    const auto& nodes = graph.getNodes();
    nodes[*startPlace]->setDistanceFromSource(0);
    // (distance, place in the table); the place names the node.
    using Entry = std::pair<double, size_t>;
    std::vector<Entry> storage;
    storage.reserve(nodes.size());
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap(std::greater<Entry>(), std::move(storage));
    heap.emplace(0.0, *startPlace);
    while (!heap.empty()) {
        auto [distance, place] = heap.top();
        heap.pop();
        Node* node = nodes[place].get();
        if (node->isVisited() || distance != node->getDistanceFromSource()) continue;
        int64_t id = node->getNodeId();
        if (target != -1 && id == target) return;
        for (const auto& edge : node->getEdges()) {
            auto neighbourPlace = graph.tablePosition(edge->getNeighbourIndex(id));
            if (!neighbourPlace) continue;
            Node* neighbour = nodes[*neighbourPlace].get();
            if (neighbour->isVisited()) continue;
            double through = distance + edge->length;
            if (neighbour->getDistanceFromSource() > through) {
                neighbour->setDistanceFromSource(through);
                neighbour->setRouteFromSource(id);
                heap.emplace(through, *neighbourPlace);
            }
        }
        node->setVisited(true);
    }
}

void OptimizeUtil::calculateShortestDistances(int64_t start, const std::vector<std::shared_ptr<Node>>&, Graph& graph) {
    calculateShortestDistances1(start, -1, graph);
}

}  // namespace tavro
