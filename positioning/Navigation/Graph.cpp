#include "platform/foundation/TextEncoding.h"
#include "positioning/Navigation/Graph.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cctype>

#include "platform/foundation/Log.h"
#include "positioning/BaseUtil/Format.h"
#include "positioning/BaseUtil/Util.h"
#include "positioning/SdkCommon/SiteRecords.h"

namespace tavro {
namespace {

constexpr int64_t kRefusedNodeId = 9999;

std::atomic<uint64_t> topology{1};
void topologyChanged() { topology.fetch_add(1, std::memory_order_relaxed); }

std::atomic<uint64_t> searchState{1};
void searchStateWritten() { searchState.fetch_add(1, std::memory_order_relaxed); }

bool sameStop(const Text& a, const Text& b) {
    if (!a || !b) return false;
    std::string ua = platform::asciiUpper(*a), ub = platform::asciiUpper(*b);
    if (ua != ub) return false;
    // Equal ignoring case, so one test on the upper-cased name covers both ends.
    return ua.find("EV") != std::string::npos || ua.find("ES") != std::string::npos;
}

}  // namespace

uint64_t topologyVersion() { return topology.load(std::memory_order_relaxed); }
uint64_t searchStateVersion() { return searchState.load(std::memory_order_relaxed); }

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
    if (Util::DEBUG_NODE()) Util::log(true, "getLocalPositionName: (" + name.value_or("(null)") + ")");
    return name;
}

void Node::setDistanceFromSource(double d) {
    distanceFromSrc = d;
    searchStateWritten();
}

void Node::setRouteFromSource(std::optional<int64_t> r) {
    route = r;
    searchStateWritten();
}

void Node::setVisited(bool v) {
    checkVisited = v;
    searchStateWritten();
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

std::shared_ptr<PathInfo> PathInfo::fromNode(const Node& node, const std::optional<std::string>& language) {
    return std::make_shared<PathInfo>(node.getPosition().x, node.getPosition().y,
                                      static_cast<int32_t>(node.getNodeId()), false,
                                      static_cast<int32_t>(node.getFloor()),
                                      localizedPart(node.storedName(), language), node.getCrossNodeDescription(),
                                      node.getAreaName());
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
    ++tableChanges_;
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
    ++tableChanges_;
    topologyChanged();
}

const Adjacency& Graph::adjacency() {
    uint64_t now = topologyVersion();
    if (adjacency_ && adjacency_->version == now) return *adjacency_;
    auto built = std::make_shared<Adjacency>();
    built->version = now;
    built->first.reserve(nodes_.size() + 1);
    built->id.reserve(nodes_.size());
    for (const auto& node : nodes_) {
        built->first.push_back(static_cast<uint32_t>(built->links.size()));
        int64_t id = node->getNodeId();
        built->id.push_back(id);
        for (const auto& edge : node->getEdges()) {
            auto place = positions_.find(edge->getNeighbourIndex(id));
            if (place == positions_.end()) continue;
            built->links.push_back({edge->length, static_cast<uint32_t>(place->second)});
            if (!(edge->length >= 0)) built->plainLengths = false;
        }
    }
    built->first.push_back(static_cast<uint32_t>(built->links.size()));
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
        n->checkVisited = false;
        n->distanceFromSrc = Node::kUnreached;
        n->route.reset();
    }
    clearedAt_ = searchStateVersion();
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

constexpr uint32_t kNoPredecessor = std::numeric_limits<uint32_t>::max();

// Starts a search over a table of `count` places: every place's entry turns stale at once.
void nextGeneration(SearchSpace& space, size_t count) {
    if (space.places.size() < count) space.places.resize(count, SearchSpace::Place{0, 0, 0});
    if (++space.generation >= 0x7fffffffu) {
        for (auto& place : space.places) place.stamp = 0;
        std::fill(space.targetMark.begin(), space.targetMark.end(), 0);
        space.generation = 1;
    }
    space.fresh = false;
}

// Heap items: a distance and a place in the node table, least distance first, then first in
// the table (SearchSpace::Item).
using Entry = SearchSpace::Item;

// The same order in one integer: a distance that is a number and not negative orders as its
// bit pattern, so (bits << 32 | place) compares in one step with no branch to mispredict.
using Key = unsigned __int128;

// From this many places on, the heap holds keys. A table this large no longer fits the
// first-level cache, the search spreads over several floors at once and waits on memory, and
// comparisons without branches let the processor keep loading past them; below it, the
// search sweeps one floor in an order the branch predictor learns, and the items' short
// comparisons cost less than the keys' chains of arithmetic.
constexpr size_t kKeyedHeapFrom = 4096;

struct EntryCodec {
    using Item = Entry;
    static Item make(double distance, uint32_t place) { return {distance, place}; }
    static double distance(const Item& item) { return item.distance; }
    static uint32_t place(const Item& item) { return item.place; }
};

struct KeyCodec {
    using Item = Key;
    static Item make(double distance, uint32_t place) {
        return (static_cast<Key>(std::bit_cast<uint64_t>(distance)) << 32) | place;
    }
    static double distance(const Item& item) { return std::bit_cast<double>(static_cast<uint64_t>(item >> 32)); }
    static uint32_t place(const Item& item) { return static_cast<uint32_t>(item); }
};

// Least item first. Four children a node: half the depth of a binary heap, and (laid out so
// that every group of siblings starts a 64-byte line) the children share a cache line. A pop
// walks the hole down to a leaf along the least children and then lifts the last item into
// it: the last item nearly always belongs near the bottom, so this saves a comparison with it
// at every level. Room for `capacity` items is made once; the caller knows the most a search
// can push.
template <class Item>
class FourWayHeap {
public:
    FourWayHeap(std::vector<Item>& storage, size_t capacity) {
        constexpr size_t kLine = 64 / sizeof(Item) > 0 ? 64 / sizeof(Item) : 1;
        if (storage.size() < capacity + 2 * kLine) storage.resize(capacity + 2 * kLine);
        // Item 1 (the root's first child) on a line boundary.
        auto address = reinterpret_cast<uintptr_t>(storage.data() + 1);
        size_t skip = ((64 - address % 64) % 64) / sizeof(Item);
        items_ = storage.data() + (sizeof(Item) <= 64 ? skip % kLine : 0);
    }
    bool empty() const { return size_ == 0; }
    void push(Item item) { liftInto(size_++, item); }
    Item pop() {
        Item* a = items_;
        Item top = a[0];
        const size_t size = --size_;
        if (size == 0) return top;
        Item last = a[size];
        size_t hole = 0;
        for (;;) {
            size_t child = hole * 4 + 1;
            if (child + 4 > size) break;
            // Arithmetic rather than branches: which child is least is a coin toss that a
            // branch predictor loses half the time.
            size_t left = child + static_cast<size_t>(a[child + 1] < a[child]);
            size_t right = child + 2 + static_cast<size_t>(a[child + 3] < a[child + 2]);
            size_t least = left + (right - left) * static_cast<size_t>(a[right] < a[left]);
            a[hole] = a[least];
            hole = least;
        }
        size_t child = hole * 4 + 1;
        if (child < size) {
            size_t least = child;
            for (size_t c = child + 1; c < size; ++c)
                if (a[c] < a[least]) least = c;
            a[hole] = a[least];
            hole = least;
        }
        liftInto(hole, last);
        return top;
    }

private:
    void liftInto(size_t hole, Item item) {
        Item* a = items_;
        while (hole > 0) {
            size_t parent = (hole - 1) / 4;
            if (!(item < a[parent])) break;
            a[hole] = a[parent];
            hole = parent;
        }
        a[hole] = item;
    }

    Item* items_ = nullptr;
    size_t size_ = 0;
};

}  // namespace

// --- OptimizeUtil ---
//
// Dijkstra with a four-way heap ordered by (distance, place in the node table). Settling the
// least (distance, place) each time is exactly the order of a scan of the table that keeps
// the first strictly smaller distance, so distances and predecessors match that scan; stale
// heap entries (a distance since lowered, or a node already settled) are skipped.

template <bool kFresh>
void OptimizeUtil::search(uint32_t first, const uint32_t* targets, size_t targetCount, Graph& graph,
                          const Adjacency& adjacency) {
    SearchSpace& space = graph.search_.space;
    if (adjacency.plainLengths && graph.getNodes().size() >= kKeyedHeapFrom)
        search<kFresh, KeyCodec>(first, targets, targetCount, graph, adjacency, space.keys);
    else
        search<kFresh, EntryCodec>(first, targets, targetCount, graph, adjacency, space.items);
}

template <bool kFresh, class Codec>
void OptimizeUtil::search(uint32_t first, const uint32_t* targets, size_t targetCount, Graph& graph,
                          const Adjacency& adjacency, std::vector<typename Codec::Item>& storage) {
    const auto& nodes = graph.getNodes();
    SearchSpace& space = graph.search_.space;
    nextGeneration(space, nodes.size());
    const uint32_t open = space.generation * 2, settled = open + 1;
    // Right after the caller cleared the nodes, their state need not be read.
    const bool cleared = kFresh || (graph.clearedAt_ != 0 && graph.clearedAt_ == searchStateVersion());
    SearchSpace::Place* places = space.places.data();
    auto& loaded = space.loaded;
    loaded.clear();
    // A place's state, read from its node the first time this search meets it; the search
    // writes back what it read.
    auto load = [&](uint32_t place) -> SearchSpace::Place& {
        SearchSpace::Place& p = places[place];
        if ((p.stamp | 1) != settled) {
            if (cleared) {
                p.distance = Node::kUnreached;
                p.stamp = open;
            } else {
                const Node& node = *nodes[place];
                p.distance = node.distanceFromSrc;
                p.stamp = node.checkVisited ? settled : open;
            }
            p.predecessor = kNoPredecessor;
            if (!kFresh) loaded.push_back(place);
        }
        return p;
    };

    // Targets left to settle; none asked for: the search runs until the heap is empty. Past
    // one target, each is marked in a table rather than compared in turn.
    size_t unsettledTargets = 0;
    const uint32_t onlyTarget = targetCount == 1 ? targets[0] : kNoPredecessor;
    if (targetCount > 1 && space.targetMark.size() < nodes.size()) space.targetMark.resize(nodes.size(), 0);
    for (size_t t = 0; t < targetCount; ++t) {
        if (targetCount > 1) {
            if (space.targetMark[targets[t]] == space.generation) continue;  // named twice
            space.targetMark[targets[t]] = space.generation;
        }
        if (load(targets[t]).stamp != settled) ++unsettledTargets;
    }
    auto isTarget = [&](uint32_t place) {
        return targetCount == 1 ? place == onlyTarget : space.targetMark[place] == space.generation;
    };

    load(first).distance = 0;
    // Each settled place pushes at most once per neighbour entry.
    FourWayHeap<typename Codec::Item> heap(storage, adjacency.links.size() + 1);
    heap.push(Codec::make(0.0, first));
    const uint32_t* firstLink = adjacency.first.data();
    const Adjacency::Link* links = adjacency.links.data();
    while (!heap.empty()) {
        const auto item = heap.pop();
        const uint32_t place = Codec::place(item);
        const double reached = Codec::distance(item);
        SearchSpace::Place& current = places[place];
        if (current.stamp == settled || reached != current.distance) continue;
        if (targetCount != 0 && isTarget(place) && --unsettledTargets == 0) break;
        for (uint32_t k = firstLink[place], end = firstLink[place + 1]; k < end; ++k) {
            const uint32_t next = links[k].neighbour;
            SearchSpace::Place& other = load(next);
            if (other.stamp == settled) continue;
            const double through = reached + links[k].length;
            if (other.distance > through) {
                other.distance = through;
                other.predecessor = place;
                heap.push(Codec::make(through, next));
            }
        }
        current.stamp = settled;
    }
    if (kFresh) {
        space.fresh = true;
        space.freshTable = graph.tableChanges_;
        return;
    }
    for (uint32_t place : loaded) {
        const SearchSpace::Place& p = places[place];
        Node& node = *nodes[place];
        node.distanceFromSrc = p.distance;
        if (p.predecessor != kNoPredecessor) node.route = adjacency.id[p.predecessor];
        if (p.stamp == settled) node.checkVisited = true;
    }
    searchStateWritten();
}

void OptimizeUtil::calculateShortestDistances1(int64_t start, int64_t target, Graph& graph) {
    auto startPlace = graph.tablePosition(start);
    if (!startPlace) return;
    const Adjacency& adjacency = graph.adjacency();
    uint32_t targetPlace = 0;
    size_t targetCount = 0;
    if (target != -1)
        if (auto place = graph.tablePosition(target)) {
            targetPlace = static_cast<uint32_t>(*place);
            targetCount = 1;
        }
    search<false>(static_cast<uint32_t>(*startPlace), &targetPlace, targetCount, graph, adjacency);
}

void OptimizeUtil::calculateShortestDistances(int64_t start, const std::vector<std::shared_ptr<Node>>&, Graph& graph) {
    calculateShortestDistances1(start, -1, graph);
}

// --- The planner's search ---

void Graph::searchFresh(int64_t start, const std::vector<int64_t>& targets) {
    SearchSpace& space = search_.space;
    auto startPlace = tablePosition(start);
    if (!startPlace) {
        // Nothing reached: as after clearing the nodes.
        nextGeneration(space, nodes_.size());
        space.fresh = true;
        space.freshTable = tableChanges_;
        return;
    }
    const Adjacency& built = adjacency();
    // A target missing from the table is never settled: the search then runs to the end, as
    // the node-state search does when its target is missing.
    std::vector<uint32_t>& wanted = space.targets;
    wanted.clear();
    bool everyTarget = true;
    for (int64_t id : targets) {
        auto place = tablePosition(id);
        if (!place) {
            everyTarget = false;
            break;
        }
        wanted.push_back(static_cast<uint32_t>(*place));
    }
    if (!everyTarget) wanted.clear();
    OptimizeUtil::search<true>(static_cast<uint32_t>(*startPlace), wanted.data(), wanted.size(), *this, built);
}

double Graph::searchedDistance(int64_t index) const {
    auto place = tablePosition(index);
    if (!place) return 0;
    const SearchSpace& space = search_.space;
    if (!space.fresh || space.freshTable != tableChanges_ || *place >= space.places.size()) return Node::kUnreached;
    const SearchSpace::Place& p = space.places[*place];
    return (p.stamp | 1) == space.generation * 2 + 1 ? p.distance : Node::kUnreached;
}

std::optional<PathList> Graph::searchedRoute(int64_t start, int64_t dest) const {
    if (start == dest) return std::nullopt;
    auto destPlace = tablePosition(dest);
    if (!destPlace) return std::nullopt;
    const SearchSpace& space = search_.space;
    if (!space.fresh || space.freshTable != tableChanges_) return std::nullopt;
    const uint32_t open = space.generation * 2;
    auto predecessorOf = [&](size_t place) -> uint32_t {
        if (place >= space.places.size()) return kNoPredecessor;
        const SearchSpace::Place& p = space.places[place];
        return (p.stamp | 1) == open + 1 ? p.predecessor : kNoPredecessor;
    };
    // The places from the destination back to the start; a predecessor is always a
    // neighbour, and a fresh search's predecessors never form a cycle.
    std::vector<uint32_t> back{static_cast<uint32_t>(*destPlace)};
    for (size_t place = *destPlace; nodes_[place]->getNodeId() != start;) {
        uint32_t previous = predecessorOf(place);
        if (previous == kNoPredecessor || back.size() > nodes_.size()) {
            Util::log(Util::DEBUG_NAVIGATION(), "isFound == false");
            return std::nullopt;
        }
        back.push_back(previous);
        place = previous;
    }
    const std::optional<std::string> language = preferredLanguage();
    PathList route;
    route.reserve(back.size());
    for (auto it = back.rbegin(); it != back.rend(); ++it) route.push_back(PathInfo::fromNode(*nodes_[*it], language));
    return route;
}

}  // namespace tavro
