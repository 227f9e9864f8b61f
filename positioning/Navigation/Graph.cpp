#include "platform/foundation/TextEncoding.h"
#include "positioning/Navigation/Graph.h"

#include <algorithm>
#include <atomic>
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

std::atomic<uint64_t> topology{1};
void topologyChanged() { topology.fetch_add(1, std::memory_order_relaxed); }

bool sameStop(const Text& a, const Text& b) {
    if (!a || !b) return false;
    std::string ua = platform::asciiUpper(*a), ub = platform::asciiUpper(*b);
    if (ua != ub) return false;
    // Equal ignoring case, so one test on the upper-cased name covers both ends.
    return ua.find("EV") != std::string::npos || ua.find("ES") != std::string::npos;
}

}  // namespace

uint64_t topologyVersion() { return topology.load(std::memory_order_relaxed); }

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

void Node::setNodeId(int64_t id) {
    index = id;
    topologyChanged();
}

void Node::addEdge(const std::shared_ptr<Edge>& edge) {
    nodeEdges.push_back(edge);
    topologyChanged();
}

void Node::removeEdge(const std::shared_ptr<Edge>& edge) {
    nodeEdges.erase(std::remove(nodeEdges.begin(), nodeEdges.end(), edge), nodeEdges.end());
    topologyChanged();
}

void Node::setEdges(const std::vector<std::shared_ptr<Edge>>& edges) {
    nodeEdges = edges;
    topologyChanged();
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
    topologyChanged();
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
    topologyChanged();
}

const Adjacency& Graph::adjacency() {
    uint64_t now = topologyVersion();
    if (adjacency_ && adjacency_->version == now) return *adjacency_;
    auto built = std::make_shared<Adjacency>();
    built->version = now;
    built->first.reserve(nodes_.size() + 1);
    for (const auto& node : nodes_) {
        built->first.push_back(static_cast<uint32_t>(built->neighbour.size()));
        int64_t id = node->getNodeId();
        for (const auto& edge : node->getEdges()) {
            auto place = positions_.find(edge->getNeighbourIndex(id));
            if (place == positions_.end()) continue;
            built->neighbour.push_back(static_cast<uint32_t>(place->second));
            built->length.push_back(edge->length);
        }
    }
    built->first.push_back(static_cast<uint32_t>(built->neighbour.size()));
    adjacency_ = std::move(built);
    return *adjacency_;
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

namespace {

struct Entry {
    double distance;
    uint32_t place;
    bool operator<(const Entry& other) const {
        return distance < other.distance || (distance == other.distance && place < other.place);
    }
};

// Least entry first. Four children a node: half the depth of a binary heap, and the children
// share a cache line.
class EntryHeap {
public:
    void reserve(size_t n) { items_.reserve(n); }
    bool empty() const { return items_.empty(); }
    void push(Entry entry) {
        size_t hole = items_.size();
        items_.push_back(entry);
        while (hole > 0) {
            size_t parent = (hole - 1) / 4;
            if (!(entry < items_[parent])) break;
            items_[hole] = items_[parent];
            hole = parent;
        }
        items_[hole] = entry;
    }
    Entry pop() {
        Entry top = items_.front();
        Entry last = items_.back();
        items_.pop_back();
        const size_t size = items_.size();
        if (size == 0) return top;
        size_t hole = 0;
        for (;;) {
            size_t child = hole * 4 + 1;
            if (child >= size) break;
            size_t least = child;
            size_t end = std::min(child + 4, size);
            for (size_t c = child + 1; c < end; ++c)
                if (items_[c] < items_[least]) least = c;
            if (!(items_[least] < last)) break;
            items_[hole] = items_[least];
            hole = least;
        }
        items_[hole] = last;
        return top;
    }

private:
    std::vector<Entry> items_;
};

}  // namespace

// --- OptimizeUtil ---
//
// Dijkstra with a four-way heap ordered by (distance, place in the node table). Settling the
// least (distance, place) each time is exactly the order of a scan of the table that keeps
// the first strictly smaller distance, so distances and predecessors match that scan; stale
// heap entries (a distance since lowered, or a node already settled) are skipped.

void OptimizeUtil::calculateShortestDistances1(int64_t start, int64_t target, Graph& graph) {
    auto startPlace = graph.tablePosition(start);
    if (!startPlace) return;
    const auto& nodes = graph.getNodes();
    const Adjacency& adjacency = graph.adjacency();
    const size_t count = nodes.size();
    // The search runs over arrays loaded from the nodes' state and writes back what it
    // changed, so callers see the same nodes as before.
    constexpr uint32_t kNoPredecessor = std::numeric_limits<uint32_t>::max();
    std::vector<double> distance(count);
    std::vector<uint8_t> visited(count);
    std::vector<uint32_t> predecessor(count, kNoPredecessor);
    std::vector<uint8_t> changed(count, 0);
    std::vector<uint32_t> touched;
    for (size_t i = 0; i < count; ++i) {
        distance[i] = nodes[i]->getDistanceFromSource();
        visited[i] = nodes[i]->isVisited() ? 1 : 0;
    }
    auto touch = [&](uint32_t place) {
        if (!changed[place]) {
            changed[place] = 1;
            touched.push_back(place);
        }
    };
    const auto first = static_cast<uint32_t>(*startPlace);
    std::optional<size_t> targetPlace = target == -1 ? std::nullopt : graph.tablePosition(target);
    distance[first] = 0;
    touch(first);

    // A four-way heap of (distance, place in the table); the place names the node.
    EntryHeap heap;
    heap.reserve(count);
    heap.push({0.0, first});
    while (!heap.empty()) {
        auto [reached, place] = heap.pop();
        if (visited[place] || reached != distance[place]) continue;
        if (targetPlace && place == *targetPlace) break;
        for (uint32_t k = adjacency.first[place]; k < adjacency.first[place + 1]; ++k) {
            uint32_t next = adjacency.neighbour[k];
            if (visited[next]) continue;
            double through = reached + adjacency.length[k];
            if (distance[next] > through) {
                distance[next] = through;
                predecessor[next] = place;
                touch(next);
                heap.push({through, next});
            }
        }
        visited[place] = 1;
        touch(place);
    }
    for (uint32_t place : touched) {
        Node& node = *nodes[place];
        node.setDistanceFromSource(distance[place]);
        if (predecessor[place] != kNoPredecessor) node.setRouteFromSource(nodes[predecessor[place]]->getNodeId());
        if (visited[place]) node.setVisited(true);
    }
}

void OptimizeUtil::calculateShortestDistances(int64_t start, const std::vector<std::shared_ptr<Node>>&, Graph& graph) {
    calculateShortestDistances1(start, -1, graph);
}

}  // namespace tavro
