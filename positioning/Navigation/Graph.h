#pragma once
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "positioning/BaseUtil/Pos.h"

namespace tavro {

using Text = std::optional<std::string>;

class Graph;
class Node;

// An undirected walkway between two nodes, weighted in metres.
class Edge {
public:
    // Length from the two nodes of the graph: geodesic metres, plus 13 m between two stops of
    // one elevator or escalator (equal names); 0 when an end is missing.
    Edge(const Graph& graph, int64_t fromIndex, int64_t toIndex);
    Edge(int64_t fromIndex, int64_t toIndex, double length)
        : fromNodeIndex(fromIndex), length(length), toNodeIndex(toIndex) {}

    int64_t getNeighbourIndex(int64_t index) const { return index == fromNodeIndex ? toNodeIndex : fromNodeIndex; }
    static double calcDistance(const Node& a, const Node& b);
    int64_t getFromNodeIndex() const { return fromNodeIndex; }
    int64_t getToNodeIndex() const { return toNodeIndex; }
    double getLength() const { return length; }
    std::string toString() const;

    int64_t fromNodeIndex = 0;
    double length = 0;
    int64_t toNodeIndex = 0;
};

// One place, corridor point or elevator/escalator stop, with the state of one search.
class Node {
public:
    static constexpr double kUnreached = std::numeric_limits<double>::max();

    Node(int64_t index, const Pos& pos, Text name, int64_t floor, int64_t categoryNum, Text categoryName,
         Text crossDescription, Text areaName = std::nullopt);

    int64_t getNodeId() const { return index; }
    void setNodeId(int64_t id);
    Pos getPosition() const { return pos; }
    int64_t getFloor() const { return flr; }
    void setFloor(int64_t floor) { flr = floor; }
    int64_t getCategoryNum() const { return categoryNum; }
    const Text& getCategoryName() const { return categoryName; }
    const Text& getCrossNodeDescription() const { return crossDescription; }
    const Text& getAreaName() const { return areaName; }
    const std::vector<std::shared_ptr<Edge>>& getEdges() const { return nodeEdges; }
    // The name in the user's first preferred language (see localizedPart).
    Text getPositionName() const;
    const Text& storedName() const { return positionName; }
    void setPostionName(Text name) { positionName = std::move(name); }

    // The search state. A graph's searches write it directly; these setters tell every graph
    // that its nodes may no longer be in their cleared state.
    double getDistanceFromSource() const { return distanceFromSrc; }
    void setDistanceFromSource(double d);
    // None: no predecessor (the start, or not reached).
    std::optional<int64_t> getRouteFromSource() const { return route; }
    void setRouteFromSource(std::optional<int64_t> r);
    bool isVisited() const { return checkVisited; }
    void setVisited(bool v);
    std::string printRouteFromSource() const;

    void addEdge(const std::shared_ptr<Edge>& edge);
    void removeEdge(const std::shared_ptr<Edge>& edge);
    void setEdges(const std::vector<std::shared_ptr<Edge>>& edges);
    std::string toString() const;

private:
    friend class Graph;
    friend class OptimizeUtil;

    // The search state first and together: a search and a clear touch little else.
    double distanceFromSrc = kUnreached;
    std::optional<int64_t> route;
    bool checkVisited = false;
    std::vector<std::shared_ptr<Edge>> nodeEdges;
    Pos pos;
    Text positionName;
    int64_t index = 0;
    int64_t flr = 0;
    int64_t categoryNum = 0;
    Text categoryName;
    Text crossDescription;
    Text areaName;
};

// One point of a computed route.
class PathInfo {
public:
    PathInfo() = default;
    PathInfo(double lat, double lng, int32_t nIndex, bool isCross, int32_t flr, Text name, Text crossNodeDescription,
             Text areaName)
        : latitude(lat), longitude(lng), nodeIndex(nIndex), isCrossNode(isCross), floor(flr),
          positionName(std::move(name)), crossNodeDescription(std::move(crossNodeDescription)),
          areaName(std::move(areaName)) {}
    static std::shared_ptr<PathInfo> fromNode(const Node& node);
    // With the preferred language already read (see preferredLanguage).
    static std::shared_ptr<PathInfo> fromNode(const Node& node, const std::optional<std::string>& language);
    const Text& getName() const { return positionName; }

    double latitude = 0;
    double longitude = 0;
    int32_t nodeIndex = -1;
    bool isCrossNode = false;
    int32_t floor = 0;
    Text positionName = std::string();
    Text crossNodeDescription;
    Text areaName;
};

using PathList = std::vector<std::shared_ptr<PathInfo>>;

// Bumped by every change of a node's identifier or edge list and of a graph's node table.
// Nodes are shared between a site's graphs, so a change made through one graph can alter
// another's neighbours: a search index built at an older value is rebuilt.
uint64_t topologyVersion();
// Bumped whenever a node's search state is written other than by clearing it.
uint64_t searchStateVersion();

// A graph's neighbours by place in its node table, in each node's edge order: the search reads
// these arrays instead of looking identifiers up. Edges are fixed once made.
struct Adjacency {
    // One neighbour entry: its length and place side by side, so a relaxation reads one line.
    struct Link {
        double length;
        uint32_t neighbour;
    };
    std::vector<uint32_t> first;  // per place, where its neighbours start; one more at the end
    std::vector<Link> links;
    std::vector<int64_t> id;  // per place, the node's identifier
    // Every length is a number and not negative, so sums of them order as their bit patterns.
    bool plainLengths = true;
    uint64_t version = 0;
};

// One search's working state, kept by a graph between searches so that a query neither
// allocates nor clears arrays the size of the graph: an entry counts only when its stamp is
// the current search's.
struct SearchSpace {
    struct Place {
        double distance;
        uint32_t predecessor;
        uint32_t stamp;  // twice the search's generation, plus one once settled
    };
    // A heap entry: least distance first, then first in the table.
    struct Item {
        double distance;
        uint32_t place;
        bool operator<(const Item& other) const {
            return distance < other.distance || (distance == other.distance && place < other.place);
        }
    };
    std::vector<Place> places;
    std::vector<uint32_t> loaded;
    std::vector<Item> items;
    std::vector<unsigned __int128> keys;
    std::vector<uint32_t> targets;
    std::vector<uint32_t> targetMark;  // per place, the generation that made it a target
    uint32_t generation = 0;
    // The places hold a fresh search of the node table as it stood at that count of changes.
    bool fresh = false;
    uint64_t freshTable = 0;
};

// A site's walkable network, or one floor of it. The node table keeps the order in which nodes
// were first made; searches break ties by that order.
class Graph {
public:
    Graph() = default;
    // Shallow: a new table and edge list holding the same nodes and edges.
    std::shared_ptr<Graph> copy() const { return std::make_shared<Graph>(*this); }

    // Replaces a node of that identifier (keeping its place in the table). 9999 is refused:
    // older route data used it to mean "no node".
    void makeNode(int64_t index, const Pos& p, Text name, int64_t floor, int64_t categoryNum, Text categoryName,
                  Text crossNodeDescription, Text areaName);
    void setFloor(int64_t floor) { flr = floor; }
    int64_t getFloor() const { return flr; }
    std::shared_ptr<Node> getNode(int64_t index) const;
    // In table order.
    const std::vector<std::shared_ptr<Node>>& getNodes() const { return nodes_; }
    // The node's place in the table; none when absent.
    std::optional<size_t> tablePosition(int64_t index) const;
    int64_t getNoOfNodes() const { return static_cast<int64_t>(nodes_.size()); }
    int64_t getNoOfEdges() const { return static_cast<int64_t>(nodeEdges.size()); }
    // Current for the node table and edges as they stand now.
    const Adjacency& adjacency();
    const std::vector<std::shared_ptr<Edge>>& getEdges() const { return nodeEdges; }

    void setEdges(const std::vector<std::shared_ptr<Edge>>& edges);
    void setEdge(const std::shared_ptr<Edge>& edge);
    void removeEdge(const std::shared_ptr<Edge>& edge);
    void clearNodes();
    void clearEdges();
    void clearGraph();
    void clearNodeInfo();

    // The unvisited reached node with the least distance, first in table order; none when
    // there is none.
    std::optional<int64_t> getNodeShortestDistanced() const;
    double getDistanceEndNode(int64_t index) const;
    // Start first, destination last; none for start == destination or an unreached destination.
    std::optional<PathList> getRouteInfo(int64_t start, int64_t dest) const;
    int64_t getNodeIndex(double lat, double lon) const;
    std::string toDistance(int64_t start, int64_t dest) const;

    // The planner's search: from start as if every node had just been cleared, until each of
    // targets (identifiers; empty: every reachable node) is settled. It neither reads nor
    // writes the nodes' own search state; what it finds stays with the graph, read through the
    // two calls below, until its next search. The distances and routes of the nodes it settled
    // are those clearNodeInfo and calculateShortestDistances1 leave, without their cost in
    // the size of the graph.
    void searchFresh(int64_t start, const std::vector<int64_t>& targets);
    // As getDistanceEndNode would answer after that search.
    double searchedDistance(int64_t index) const;
    // As getRouteInfo would answer after that search.
    std::optional<PathList> searchedRoute(int64_t start, int64_t dest) const;

private:
    std::vector<std::shared_ptr<Node>> nodes_;
    std::unordered_map<int64_t, size_t> positions_;
    uint64_t tableChanges_ = 0;  // every change of the node table
    std::vector<std::shared_ptr<Edge>> nodeEdges;
    int64_t flr = 0;
    // Shared by shallow copies; replaced, never changed, when the topology moves on.
    std::shared_ptr<const Adjacency> adjacency_;
    // The search state version right after this graph's nodes were last cleared, or 0.
    uint64_t clearedAt_ = 0;
    // Each graph its own, copies included: two copies may be searched on different threads.
    struct OwnSearchSpace {
        OwnSearchSpace() = default;
        OwnSearchSpace(const OwnSearchSpace&) {}
        OwnSearchSpace& operator=(const OwnSearchSpace&) { return *this; }
        SearchSpace space;
    } search_;
    friend class OptimizeUtil;
};

// Shortest paths over a graph's own nodes. The caller clears the search state first.
class OptimizeUtil {
public:
    // From start until target (-1: none) is settled.
    static void calculateShortestDistances1(int64_t start, int64_t target, Graph& graph);
    // From start over everything reachable.
    static void calculateShortestDistances(int64_t start, const std::vector<std::shared_ptr<Node>>& endNodeList,
                                           Graph& graph);
    static std::optional<int64_t> getNodeShortestDistanced(const Graph& graph) {
        return graph.getNodeShortestDistanced();
    }

private:
    friend class Graph;
    // The one search both kinds share. Fresh: every node unreached and unvisited, and nothing
    // written back to the nodes. targets: places to settle (empty: every reachable one).
    template <bool kFresh>
    static void search(uint32_t first, const uint32_t* targets, size_t targetCount, Graph& graph,
                       const Adjacency& adjacency);
    template <bool kFresh, class Codec>
    static void search(uint32_t first, const uint32_t* targets, size_t targetCount, Graph& graph,
                       const Adjacency& adjacency, std::vector<typename Codec::Item>& storage);
};

}  // namespace tavro
