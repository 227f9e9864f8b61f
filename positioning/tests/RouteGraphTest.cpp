/*
 * Checks route finding at two levels: the shortest-path search that writes distances and
 * predecessors into graph nodes, and the planner that links floors, picks entrances, orders tours
 * and guides along a stored route. Two plain searches kept here act as references on random
 * graphs, and small hand-made sites give routes that can be worked out by eye. The search leaves
 * its results in the nodes, which copies of a graph share, so the node info is cleared before a
 * new search. In the same way, a planner that is used again has its path list cleared before the
 * next plan.
 */
#include <gtest/gtest.h>

#include <map>
#include <queue>
#include <random>

#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "positioning/Navigation/NaviPathInfo.h"
#include "positioning/tests/PositioningTestFixture.h"

namespace tavro {
namespace {

class RouteGraphTest : public testing::PositioningTest {};

// The search as first written: the next node is the first of the least distance found by a
// scan of the table. Kept here to check the heap version against.
void linearScanSearch(int64_t start, int64_t target, Graph& graph) {
    // An unknown start returns before any node is written, so the table stays as the caller
    // cleared it.
    auto first = graph.getNode(start);
    if (!first) return;
    first->setDistanceFromSource(0);
    std::optional<int64_t> current = start;
    // The step count caps the loop at one settled node per table entry; it ends sooner when no
    // further node is found.
    for (int64_t step = 0; step < graph.getNoOfNodes() && current; ++step) {
        auto node = graph.getNode(*current);
        // The target is left before its edges are relaxed and before it is marked visited. The
        // snapshot compares the visited flags too, so the heap search has to stop at the same
        // point. A target of -1 means no target, and the search runs on to the end.
        if (!node || (target != -1 && *current == target)) break;
        for (const auto& edge : node->getEdges()) {
            auto neighbour = graph.getNode(edge->getNeighbourIndex(*current));
            if (!neighbour || neighbour->isVisited()) continue;
            double through = node->getDistanceFromSource() + edge->length;
            // The strict comparison keeps the predecessor found first when two paths are equally
            // long. With many ties, this decides which route comes out.
            if (neighbour->getDistanceFromSource() > through) {
                neighbour->setDistanceFromSource(through);
                neighbour->setRouteFromSource(*current);
            }
        }
        // The node is closed after its edges are relaxed and before the next one is chosen from
        // the table.
        node->setVisited(true);
        current = graph.getNodeShortestDistanced();
    }
}

// The search results of a graph, copied out in table order so that they survive the next search
// over the same nodes.
struct Snapshot {
    std::vector<double> distances;
    std::vector<std::optional<int64_t>> routes;
    std::vector<bool> visited;
    // Distances are compared exactly. That works because the test lengths are 1, 2, 3 and -0.5,
    // whose sums a double holds without rounding.
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const Graph& g) {
    Snapshot s;
    for (const auto& n : g.getNodes()) {
        s.distances.push_back(n->getDistanceFromSource());
        s.routes.push_back(n->getRouteFromSource());
        s.visited.push_back(n->isVisited());
    }
    return s;
}

TEST_F(RouteGraphTest, HeapSearchMatchesTheLinearScanOnGraphsFullOfTies) {
    // The seed is fixed, and the standard defines the output of mt19937. Taking remainders instead
    // of using a library distribution gives the same graphs on every platform.
    std::mt19937 random(7);
    for (int round = 0; round < 90; ++round) {
        Graph g;
        int nodes = 5 + static_cast<int>(random() % 60);
        std::vector<int64_t> ids;
        for (int i = 0; i < nodes; ++i) {
            // Every third round has a node with id 0, so a search that took 0 for "no node" or "no
            // predecessor" would fail here. The other ids run from 1 to 100000.
            int64_t id = (round % 3 == 0 && i == 0) ? 0 : static_cast<int64_t>(random() % 100000 + 1);
            // A repeated id is skipped, so a graph may hold fewer nodes than drawn. Later steps
            // therefore count from ids.size().
            if (std::find(ids.begin(), ids.end(), id) != ids.end()) continue;
            ids.push_back(id);
            g.makeNode(id, Pos(37.5, 127.0), "n" + std::to_string(id), 1 + static_cast<int64_t>(random() % 3), 0,
                       std::nullopt, std::nullopt, std::nullopt);
        }
        std::vector<std::shared_ptr<Edge>> edges;
        // Between one and three edges per node, so some graphs are sparse and have unreachable
        // parts while others are dense.
        int edgeCount = static_cast<int>(ids.size() * (1 + random() % 3));
        for (int e = 0; e < edgeCount; ++e) {
            // Both ends come from the same list and may be equal or repeat an earlier pair, which
            // brings in self loops and parallel edges.
            int64_t a = ids[random() % ids.size()], b = ids[random() % ids.size()];
            // Few distinct lengths, so many paths tie.
            edges.push_back(std::make_shared<Edge>(a, b, static_cast<double>(1 + random() % 3)));
        }
        // 424242 lies above the largest id that can be drawn, 100000, so this end cannot exist by
        // chance.
        if (round % 4 == 0) edges.push_back(std::make_shared<Edge>(ids[0], 424242, 1.0));  // an end that is missing
        // A negative length: the search orders by the numbers themselves, not their bits.
        if (round % 5 == 1) edges.push_back(std::make_shared<Edge>(ids[0], ids[ids.size() / 2], -0.5));
        g.setEdges(edges);
        int64_t start = ids[random() % ids.size()];
        // Odd rounds stop at a target and even rounds search the whole reachable part, so both
        // ways of ending are compared.
        int64_t target = round % 2 ? ids[random() % ids.size()] : -1;
        // Nodes the caller marked visited after clearing are passed over by both.
        std::vector<int64_t> closed;
        // About one node in four is closed in these rounds. The start is left open, since a search
        // has to begin from it.
        if (round % 5 == 2)
            for (int64_t id : ids)
                if (id != start && random() % 4 == 0) closed.push_back(id);
        // Clearing comes first because it resets the visited flags, which would wipe the closed
        // marks. Both searches write into the same nodes, so this runs before each of them.
        auto prepare = [&] {
            g.clearNodeInfo();
            for (int64_t id : closed) g.getNode(id)->setVisited(true);
        };

        prepare();
        linearScanSearch(start, target, g);
        // The snapshot and the routes are read out before the second prepare() clears the nodes
        // they come from.
        Snapshot expected = snapshot(g);
        std::vector<std::optional<PathList>> expectedRoutes;
        for (int64_t id : ids) expectedRoutes.push_back(g.getRouteInfo(start, id));

        prepare();
        OptimizeUtil::calculateShortestDistances1(start, target, g);
        ASSERT_EQ(snapshot(g), expected) << "round " << round;
        for (size_t i = 0; i < ids.size(); ++i) {
            auto route = g.getRouteInfo(start, ids[i]);
            // A missing route must be missing in both results; the loop then moves on, since there
            // is nothing to compare point by point.
            ASSERT_EQ(route.has_value(), expectedRoutes[i].has_value());
            if (!route) continue;
            ASSERT_EQ(route->size(), expectedRoutes[i]->size());
            for (size_t k = 0; k < route->size(); ++k)
                EXPECT_EQ((*route)[k]->nodeIndex, (*expectedRoutes[i])[k]->nodeIndex);
        }
    }
}

// The search keeps a neighbour index per graph; an edge removed or added between searches,
// also through another graph holding the same nodes, must be seen by the next search.
TEST_F(RouteGraphTest, SearchSeesEdgesChangedBetweenSearches) {
    Graph g;
    for (int64_t id = 1; id <= 3; ++id)
        g.makeNode(id, Pos(37.5, 127.0 + static_cast<double>(id) * 1e-4), "n", 1, 0, std::nullopt, std::nullopt,
                   std::nullopt);
    auto direct = std::make_shared<Edge>(1, 3, 1.0);
    g.setEdges({std::make_shared<Edge>(1, 2, 1.0), std::make_shared<Edge>(2, 3, 1.0), direct});
    // Returns the number of nodes on the route from 1 to 3, or 0 without a route: 2 for the direct
    // edge, 3 for the way through node 2.
    auto hops = [&] {
        g.clearNodeInfo();
        OptimizeUtil::calculateShortestDistances1(1, 3, g);
        auto route = g.getRouteInfo(1, 3);
        return route ? route->size() : 0;
    };
    EXPECT_EQ(hops(), 2u);
    // The direct edge of length 1 beat the way through node 2 of length 2. Once it is gone, the
    // longer way must be found, so a neighbour index kept from the first search would give a wrong
    // answer.
    g.removeEdge(direct);
    EXPECT_EQ(hops(), 3u);
    auto sharing = g.copy();  // same node objects
    // The edge is added through the other graph. It lands in node objects that g shares, so the
    // next search over g must see it although g itself was not called.
    sharing->setEdge(direct);
    EXPECT_EQ(hops(), 2u);
    // These calls go straight to the nodes and bypass the graph, so the change has to be noticed
    // without any graph method having run.
    g.getNode(2)->setEdges({});
    g.getNode(3)->setEdges({});
    g.getNode(1)->setEdges({});
    EXPECT_EQ(hops(), 0u);
    // Node 4 has no edges and cannot change the route, but it makes the table longer than it was
    // at the last search.
    g.makeNode(4, Pos(37.5, 127.0), "n", 1, 0, std::nullopt, std::nullopt, std::nullopt);
    // Edges are kept in the lists of the nodes, so the edge is given to both of its ends by hand.
    g.getNode(1)->addEdge(direct);
    g.getNode(3)->addEdge(direct);
    EXPECT_EQ(hops(), 2u);
}

TEST_F(RouteGraphTest, EdgeLengthsAndLocalisedNames) {
    Graph g;
    g.makeNode(1, Pos(37.5, 127.0), "ES1", 1, 0, std::nullopt, std::nullopt, std::nullopt);
    g.makeNode(2, Pos(37.5, 127.0001), "es1", -1, 0, std::nullopt, std::nullopt, std::nullopt);
    g.makeNode(3, Pos(37.5, 127.0001), "EV1", 1, 0, std::nullopt, std::nullopt, std::nullopt);
    g.makeNode(4, Pos(37.5, 127.0002), "EV2", 2, 0, std::nullopt, std::nullopt, std::nullopt);
    g.makeNode(5, Pos(37.5, 127.0003), "ev1", 2, 0, std::nullopt, std::nullopt, std::nullopt);
    auto geodesic = [&](int64_t a, int64_t b) { return Edge::calcDistance(*g.getNode(a), *g.getNode(b)); };
    // The extra 13 is for a ride between floors. It is added when the two names are equal apart
    // from case and the floors differ, as for ES1 and es1 on floors 1 and -1. EV1 to EV2 changes
    // floor under another name and gets the plain distance, and so do two stops on one floor.
    EXPECT_DOUBLE_EQ(Edge(g, 1, 2).length, geodesic(1, 2) + 13.0);
    EXPECT_DOUBLE_EQ(Edge(g, 3, 5).length, geodesic(3, 5) + 13.0);
    EXPECT_DOUBLE_EQ(Edge(g, 3, 4).length, geodesic(3, 4));
    EXPECT_DOUBLE_EQ(Edge(g, 1, 3).length, geodesic(1, 3));
    std::vector<std::string> logged;
    // The sink holds a reference to the local vector, so it has to be removed before the test
    // ends.
    platform::Log::setSink([&](platform::LogLevel, const std::string&, const std::string& m) { logged.push_back(m); });
    // An end that is not in the graph does not stop the edge from being made: it gets length 0 and
    // logs one line.
    EXPECT_EQ(Edge(g, 1, 77).length, 0);
    platform::Log::setSink(nullptr);
    EXPECT_EQ(logged, std::vector<std::string>{"Edge creation error: fromNodeIndex: 1, toNodeIndex: 77"});

    g.makeNode(6, Pos(1, 1), "ko:A,en:B", 1, 0, std::nullopt, std::nullopt, std::nullopt);
    // The region part is not needed for a match, as "ko-KR" picks the "ko" entry. A language
    // without an entry gets the whole text back unsplit.
    const std::vector<std::pair<std::string, std::string>> cases = {{"ko-KR", "A"}, {"en", "B"}, {"fr", "ko:A,en:B"}};
    for (const auto& [language, expected] : cases) {
        setLanguages({language});
        EXPECT_EQ(g.getNode(6)->getPositionName(), expected) << language;
    }
    // A node with id 9999 is not stored, so looking it up gives null.
    g.makeNode(9999, Pos(1, 1), "X", 1, 0, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(g.getNode(9999), nullptr);
}

TEST_F(RouteGraphTest, RouteExtraction) {
    Graph g;
    for (int64_t id : {0, 1, 2, 3})
        g.makeNode(id, Pos(37.5, 127.0 + id * 1e-4), "n", 1, 0, std::nullopt, std::nullopt, std::nullopt);
    // 3 is unreachable from 1, but node 0 is its neighbour.
    g.setEdges({std::make_shared<Edge>(g, 1, 2), std::make_shared<Edge>(g, 0, 3)});
    g.clearNodeInfo();
    OptimizeUtil::calculateShortestDistances1(1, -1, g);
    // A route from a node to itself is reported as missing, not as a list of one point.
    EXPECT_FALSE(g.getRouteInfo(1, 1));
    // Node 3 was not reached, so it has no predecessor. Since 0 is a real id here, "none" must
    // stay distinct from "came from node 0", or a false route through node 0 could appear.
    EXPECT_FALSE(g.getRouteInfo(1, 3));
    EXPECT_FALSE(g.getRouteInfo(1, 0));
    auto route = g.getRouteInfo(1, 2);
    ASSERT_TRUE(route);
    ASSERT_EQ(route->size(), 2u);
    EXPECT_EQ(route->front()->nodeIndex, 1);
    EXPECT_EQ(route->back()->nodeIndex, 2);
    // A search through a shallow copy shows in the source.
    auto copy = g.copy();
    // The copy has its own table but the same node objects, so this clear and the search after it
    // replace the results that g showed until now. Node 3, out of reach from 1, is reached from 0.
    copy->clearNodeInfo();
    OptimizeUtil::calculateShortestDistances1(0, -1, *copy);
    EXPECT_GT(g.getNode(3)->getDistanceFromSource(), 0);
    EXPECT_LT(g.getNode(3)->getDistanceFromSource(), Node::kUnreached);
}

// Builds the floor graphs and the whole-site graph the way the site-data parser does.
struct Site {
    // One node as a test writes it down. The area is text of the form "id:name", and the category
    // may be left out.
    struct N {
        int64_t id;
        int64_t floor;
        std::string name;
        double lat, lng;
        Text area;
        Text category = std::nullopt;
    };
    std::map<int64_t, std::shared_ptr<Graph>> floors;
    std::shared_ptr<Graph> total = std::make_shared<Graph>();

    // Each node is made twice, once in its floor's graph and once in the whole-site graph, as
    // separate objects with equal data. The given edges have to stay within one floor; the planner
    // itself adds the links between floors.
    Site(const std::vector<N>& nodes, const std::vector<std::pair<int64_t, int64_t>>& edges) {
        std::map<int64_t, int64_t> floorOf;
        for (const auto& n : nodes) {
            auto& g = floors[n.floor];
            if (!g) {
                g = std::make_shared<Graph>();
                g->setFloor(n.floor);
            }
            g->makeNode(n.id, Pos(n.lat, n.lng), n.name, n.floor, 0, n.category, "cross " + n.name, n.area);
            total->makeNode(n.id, Pos(n.lat, n.lng), n.name, n.floor, 0, n.category, "cross " + n.name, n.area);
            floorOf[n.id] = n.floor;
        }
        std::map<int64_t, std::vector<std::shared_ptr<Edge>>> perFloor;
        std::vector<std::shared_ptr<Edge>> all;
        for (auto [a, b] : edges) {
            // The floor is taken from the first end, and the edge looks up both ends in that
            // floor's graph to get its length. A pair that spans two floors would not find its
            // second end there.
            auto& g = *floors[floorOf[a]];
            perFloor[floorOf[a]].push_back(std::make_shared<Edge>(g, a, b));
            all.push_back(std::make_shared<Edge>(g, a, b));
        }
        // A floor without edges gets an empty list here, because operator[] creates the missing
        // entry.
        for (auto& [f, g] : floors) g->setEdges(perFloor[f]);
        total->setEdges(all);
    }
};

std::vector<int32_t> ids(const PathList& list) {
    std::vector<int32_t> out;
    for (const auto& p : list) out.push_back(p->nodeIndex);
    return out;
}

// The textbook search over a graph's node table, with std::priority_queue and ties broken by
// the place in the table: the reference the planner's route query is held to.
struct PlainRoutes {
    // Both tables are indexed by the place in the graph's node table, not by node id.
    std::vector<double> distance;
    std::vector<size_t> predecessor;
    // The largest size_t value, which cannot be a place in a table. It marks the start and the
    // nodes that were not reached.
    static constexpr size_t kNone = static_cast<size_t>(-1);

    // "from" is a place in the table and must be in range. The lengths must not be negative,
    // because a settled node is not opened again.
    PlainRoutes(const Graph& graph, size_t from) {
        const auto& nodes = graph.getNodes();
        distance.assign(nodes.size(), Node::kUnreached);
        predecessor.assign(nodes.size(), kNone);
        std::vector<bool> settled(nodes.size(), false);
        using Entry = std::pair<double, size_t>;
        // std::greater turns the queue into a min-heap. Pairs compare by distance first and then
        // by table place, which gives the tie order the planner must follow.
        std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
        distance[from] = 0;
        queue.emplace(0.0, from);
        while (!queue.empty()) {
            auto [d, p] = queue.top();
            queue.pop();
            // A queued entry cannot be lowered, so a better distance is pushed as a new entry and
            // the old one stays behind. This skips such leftovers: after pushes of 5 and then 3
            // for one node, the 5 comes out later and no longer matches.
            if (settled[p] || d != distance[p]) continue;
            settled[p] = true;
            for (const auto& edge : nodes[p]->getEdges()) {
                // Edges name their ends by id, so the id is turned into a table place; a neighbour
                // that is not in the table gives none.
                auto q = graph.tablePosition(edge->getNeighbourIndex(nodes[p]->getNodeId()));
                if (!q || settled[*q]) continue;
                if (d + edge->length < distance[*q]) {
                    distance[*q] = d + edge->length;
                    predecessor[*q] = p;
                    queue.emplace(distance[*q], *q);
                }
            }
        }
    }
    std::vector<int32_t> route(const Graph& graph, size_t to) const {
        std::vector<int32_t> ids;
        // Walks back from the destination to the start, whose predecessor is kNone, and inserts at
        // the front so the route reads forwards. For a place that was not reached, the result is
        // that node alone.
        for (size_t p = to; p != kNone; p = predecessor[p])
            ids.insert(ids.begin(), static_cast<int32_t>(graph.getNodes()[p]->getNodeId()));
        return ids;
    }
};

// Random corridor networks of several sizes (the larger ones past the size where the search
// changes its heap), with few distinct lengths so that many routes tie, and parts that no
// route reaches. Every route query must find the reference's distance and route: a path
// along edges, from the start to the chosen destination, whose lengths add up to it.
TEST_F(RouteGraphTest, RouteQueryMatchesAPlainSearchOnRandomGraphs) {
    std::mt19937 random(11);
    for (int size : {40, 700, 5000, 12000}) {
        auto floor = std::make_shared<Graph>();
        floor->setFloor(1);
        auto total = std::make_shared<Graph>();
        std::vector<int64_t> nodeIds;
        for (int i = 0; i < size; ++i) {
            // Ids for place i lie between 10i + 1 and 10i + 7, so they are distinct and ascending
            // but differ from the table place; place 3 gets 31 to 37. None of them can be 9999,
            // which the graph does not store.
            int64_t id = 10 * i + static_cast<int64_t>(random() % 7) + 1;
            nodeIds.push_back(id);
            for (auto* g : {floor.get(), total.get()})
                g->makeNode(id, Pos(37.5, 127.0), "p" + std::to_string(id), 1, 0, std::nullopt, std::nullopt,
                            std::nullopt);
        }
        // A ring of neighbours and random shortcuts; the last tenth joined only among itself.
        const int island = size - size / 10;
        std::vector<std::shared_ptr<Edge>> edges;
        auto join = [&](int a, int b) {
            edges.push_back(std::make_shared<Edge>(nodeIds[a], nodeIds[b], static_cast<double>(1 + random() % 4)));
        };
        // For size 40 this joins places 0 to 35 in a chain and the next loop joins 36 to 39. No
        // edge crosses between the two parts, so the last four cannot be reached from the first.
        for (int i = 0; i + 1 < island; ++i) join(i, i + 1);
        for (int i = island; i + 1 < size; ++i) join(i, i + 1);
        // As many shortcuts as nodes, all inside the first part. They may repeat a pair or join a
        // node to itself, which is why the walk below looks for the shortest parallel edge.
        for (int k = 0; k < size; ++k) {
            int a = static_cast<int>(random() % island), b = static_cast<int>(random() % island);
            join(a, b);
        }
        floor->setEdges(edges);
        total->setEdges(edges);
        NaviPathInfo planner;
        planner.setGraphInfo({{1, floor}}, total, 1);
        // The reference runs on the planner's own graph, so table places and tie order mean the
        // same in both searches.
        const Graph& graph = *planner.totalGraph();

        for (int query = 0; query < 6; ++query) {
            // The start lies in the large part, so a destination in the last tenth is out of
            // reach.
            const size_t from = random() % island;
            PlainRoutes plain(graph, from);
            // One destination, or several entrances of one place (the nearest is taken, the
            // first listed among equals), one of them sometimes out of reach.
            std::vector<size_t> wanted{static_cast<size_t>(random() % size)};
            // Odd queries offer three destinations. In query 3 the last one is the final node,
            // which is certain to be out of reach.
            if (query % 2) {
                wanted.push_back(random() % size);
                wanted.push_back(query == 3 ? static_cast<size_t>(size - 1) : random() % size);
            }
            // The strict comparison below keeps the destination listed first when several are
            // equally near, the rule the planner is held to.
            size_t best = wanted.front();
            for (size_t w : wanted)
                if (plain.distance[w] < plain.distance[best]) best = w;
            std::vector<std::shared_ptr<Node>> candidates;
            for (size_t w : wanted) candidates.push_back(graph.getNodes()[w]);

            planner.clearNaviPathList();
            // The candidate list is changed by the call, so the checks that follow read from it
            // which destination was taken.
            auto leg = planner.calculateNaviPath(graph.getNodes()[from], candidates);
            SCOPED_TRACE(::testing::Message() << "size " << size << " query " << query);
            const bool reached = plain.distance[best] < Node::kUnreached;
            // The list is cut to the one taken, unless none could be.
            ASSERT_EQ(candidates.size(), reached || wanted.size() == 1 ? 1u : wanted.size());
            // There is no leg when nothing can be reached, nor when the nearest destination is the
            // start itself.
            if (!reached || best == from) {
                EXPECT_FALSE(leg);
                continue;
            }
            EXPECT_EQ(candidates.front()->getNodeId(), graph.getNodes()[best]->getNodeId());
            // Exact equality holds because the lengths are whole numbers from 1 to 4, so the order
            // of adding does not matter.
            EXPECT_EQ(planner.getTotalNaviPathDistance(), plain.distance[best]);
            ASSERT_TRUE(leg);
            ASSERT_EQ(leg->size(), 1u);
            const std::vector<int32_t> route = ids(leg->at(1));
            EXPECT_EQ(route, plain.route(graph, best));
            ASSERT_GE(route.size(), 2u);
            EXPECT_EQ(route.front(), graph.getNodes()[from]->getNodeId());
            EXPECT_EQ(route.back(), graph.getNodes()[best]->getNodeId());
            // Adds up the route from the graph's edges alone, which also proves that each pair of
            // neighbours on it is really joined.
            double walked = 0;
            for (size_t k = 0; k + 1 < route.size(); ++k) {
                double step = Node::kUnreached;  // the shortest of parallel edges
                for (const auto& edge : graph.getNode(route[k])->getEdges())
                    if (edge->getNeighbourIndex(route[k]) == route[k + 1]) step = std::min(step, edge->length);
                ASSERT_LT(step, Node::kUnreached) << route[k] << " to " << route[k + 1];
                walked += step;
            }
            EXPECT_EQ(walked, plain.distance[best]);
        }
    }
}

Site twoFloors(bool withElevator = true) {
    std::vector<Site::N> nodes = {
        {1, 1, "A", 37.5, 127.0, std::string("10:외래")},
        {3, 1, "ES1", 37.5, 127.0002, std::nullopt},
        {5, -1, "ES1", 37.5, 127.0002, std::nullopt},
        {6, -1, "B", 37.5, 127.0003, std::string("20:검사실")},
    };
    std::vector<std::pair<int64_t, int64_t>> edges = {{1, 3}, {5, 6}};
    if (withElevator) {
        nodes.push_back({2, 1, "EV1", 37.5, 127.001, std::nullopt});
        nodes.push_back({4, -1, "EV1", 37.5, 127.001, std::nullopt});
        edges.push_back({1, 2});
        edges.push_back({4, 6});
    }
    return Site(nodes, edges);
}

TEST_F(RouteGraphTest, TwoFloorPlanThroughTheEscalatorAndWheelchairMode) {
    auto site = twoFloors();
    NaviPathInfo planner;
    planner.setGraphInfo(site.floors, site.total, 1);
    // The planner made this link itself by matching the stops named ES1. They share one position,
    // so the length is the ride's 13 alone. The elevator link is not in this list.
    ASSERT_EQ(planner.esEdges().size(), 1u);
    EXPECT_DOUBLE_EQ(planner.esEdges()[0]->length, 13.0);
    EXPECT_EQ(planner.esEdges()[0]->fromNodeIndex, 5);
    EXPECT_EQ(planner.esEdges()[0]->toNodeIndex, 3);

    EXPECT_EQ(planner.getPath("A", std::vector<std::string>{"B"}, 0, false), "Success");
    EXPECT_EQ(ids(*planner.getNaviPathOnFloor(1)), (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(ids(*planner.getNaviPathOnFloor(-1)), (std::vector<int32_t>{5, 6}));
    // The names are the parts after the colon in the area texts of A and B, and floor -1 is
    // written as a basement floor.
    EXPECT_EQ(planner.getFloorOrder(), "외래 1층-> 검사실 지하1층");
    EXPECT_EQ(planner.getNaviPathListCount(), 2u);
    EXPECT_EQ(planner.getStartNode()->getNodeId(), 1);
    EXPECT_EQ(planner.getDestinationNode()->getNodeId(), 6);

    planner.clearNaviPathList();
    planner.setWheelChairMode(true);
    EXPECT_EQ(planner.getPath("A", std::vector<std::string>{"B"}, 0, false), "Success");
    EXPECT_EQ(ids(*planner.getNaviPathOnFloor(1)), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(ids(*planner.getNaviPathOnFloor(-1)), (std::vector<int32_t>{4, 6}));
    planner.setWheelChairMode(false);

    // Without the elevator, the escalator is still there, yet wheelchair mode must fail and not
    // fall back on it.
    auto noElevator = twoFloors(false);
    NaviPathInfo second;
    second.setGraphInfo(noElevator.floors, noElevator.total, 1);
    second.setWheelChairMode(true);
    EXPECT_EQ(second.getPath("A", std::vector<std::string>{"B"}, 0, false), "Fail");
}

// An escalator that runs up only: with directions told apart, a route down takes the
// elevator instead, and the escalator is back for the next plan.
TEST_F(RouteGraphTest, AnUpEscalatorIsNotRiddenDownWhenDirectionsAreToldApart) {
    Site site({{1, 1, "A", 37.5, 127.0, std::nullopt},
               {2, 1, "ES1_UP", 37.5, 127.0001, std::nullopt},
               {3, 2, "ES1_UP", 37.5, 127.0001, std::nullopt},
               {4, 2, "B", 37.5, 127.0002, std::nullopt},
               {5, 1, "EV1", 37.5, 127.001, std::nullopt},
               {6, 2, "EV1", 37.5, 127.001, std::nullopt}},
              {{1, 2}, {3, 4}, {1, 5}, {6, 4}});
    NaviPathInfo planner;
    planner.setGraphInfo(site.floors, site.total, 2);
    auto plan = [&](const std::string& from, const std::string& to) {
        planner.clearNaviPathList();
        EXPECT_EQ(planner.getPath(from, std::vector<std::string>{to}, 0, false), "Success");
        std::vector<int32_t> route;
        // Keeping the result in a named variable makes sure that the map the loop walks lives
        // until the loop ends.
        const auto legs = planner.getTotalNaviPath();
        for (const auto& [floor, points] : legs.begin()->second)
            for (const auto& p : points) route.push_back(p->nodeIndex);
        return route;
    };
    // Floor by floor, each floor in route order.
    EXPECT_EQ(plan("B", "A"), (std::vector<int32_t>{2, 1, 4, 3}));
    // The way down is now 4, 6, 5, 1. The helper lists floor 1 before floor 2, which gives 5, 1,
    // 4, 6.
    planner.setDistinguishEsUpDown(true);
    EXPECT_EQ(plan("B", "A"), (std::vector<int32_t>{5, 1, 4, 6}));
    EXPECT_EQ(plan("A", "B"), (std::vector<int32_t>{1, 2, 3, 4}));
    planner.setDistinguishEsUpDown(false);
    EXPECT_EQ(plan("B", "A"), (std::vector<int32_t>{2, 1, 4, 3}));
}

TEST_F(RouteGraphTest, FloorLinksSkipFloorsWithoutTheStop) {
    // Floor 2 has no EV1, so the link must join floors 1 and 3 directly. With the two corridor
    // edges this makes three edges, and none of them is an escalator's.
    Site site({{1, 1, "EV1", 37.5, 127.0, std::nullopt},
               {2, 2, "X", 37.5, 127.0, std::nullopt},
               {3, 3, "EV1", 37.5, 127.0, std::nullopt},
               {4, 1, "a", 37.5, 127.0001, std::nullopt},
               {5, 3, "b", 37.5, 127.0001, std::nullopt}},
              {{1, 4}, {3, 5}});
    NaviPathInfo planner;
    planner.setGraphInfo(site.floors, site.total, 1);
    EXPECT_TRUE(planner.isEdgeBetweenNodes(3, 1));
    EXPECT_EQ(planner.totalGraph()->getNoOfEdges(), 3);
    EXPECT_TRUE(planner.esEdges().empty());

    // Two stops whose names match on one floor are not a ride, so no link is added to the single
    // edge.
    Site flat({{1, 1, "EV1", 37.5, 127.0, std::nullopt}, {2, 1, "ev1", 37.5, 127.0001, std::nullopt}}, {{1, 2}});
    NaviPathInfo single;
    single.setGraphInfo(flat.floors, flat.total, 1);
    EXPECT_EQ(single.totalGraph()->getNoOfEdges(), 1);
}

Site tourSite() {
    // A corridor per floor joined by one elevator; the patient stands at node 20 on floor 2.
    std::vector<Site::N> nodes;
    std::vector<std::pair<int64_t, int64_t>> edges;
    for (int64_t f = 1; f <= 3; ++f) {
        // On floor f the elevator is node 10f and room Df is node 10f + 1, so floor 2 has 20 and
        // 21.
        nodes.push_back({f * 10, f, "EV1", 37.5, 127.0, std::nullopt});
        nodes.push_back({f * 10 + 1, f, "D" + std::to_string(f), 37.5, 127.0002, std::nullopt});
        edges.push_back({f * 10, f * 10 + 1});
    }
    nodes.push_back({25, 2, "here", 37.5, 127.0004, std::nullopt});
    edges.push_back({25, 21});
    // Two entrances of one place X, both joined to D1 at 127.0002. Node 132 is 0.0001 degrees away
    // and node 131 is 0.0007, so from D1 the one listed second is nearer.
    nodes.push_back({31 + 100, 1, "X__Z1", 37.5, 127.0009, std::nullopt});
    nodes.push_back({32 + 100, 1, "X__Z2", 37.5, 127.0003, std::nullopt});
    edges.push_back({11, 131});
    edges.push_back({11, 132});
    return Site(nodes, edges);
}

TEST_F(RouteGraphTest, ToursNearestEntrancesAndStartForms) {
    auto site = tourSite();
    NaviPathInfo planner;
    planner.setGraphInfo(site.floors, site.total, 2);
    planner.setCurrentNodeIndex(25);
    // Starting from the current position, node 25, the stops are put in a new order. D2 is next to
    // it and comes first; D1 and D3 are then equally far, one ride each, and D3 is expected before
    // D1.
    EXPECT_EQ(planner.getPath("현재위치", std::vector<std::string>{"D1", "D2", "D3"}, 0, true), "Success");
    std::vector<int64_t> order;
    for (const auto& d : planner.destinations()) order.push_back(d->getNodeId());
    EXPECT_EQ(order, (std::vector<int64_t>{21, 31, 11}));
    EXPECT_EQ(planner.getTotalNaviPath().size(), 3u);

    planner.clearNaviPathList();
    // The same place given by name, with the same arguments, leaves the stops in the order in
    // which they were listed.
    EXPECT_EQ(planner.getPath("here", std::vector<std::string>{"D1", "D2", "D3"}, 0, true), "Success");
    order.clear();
    for (const auto& d : planner.destinations()) order.push_back(d->getNodeId());
    EXPECT_EQ(order, (std::vector<int64_t>{11, 21, 31}));

    planner.clearNaviPathList();
    // "X" stands for both entrances, since the part from "__" on is not in the place's name. The
    // leg is stored under the id of the entrance taken.
    EXPECT_EQ(planner.getPath("D1", std::vector<std::string>{"X"}, 0, false), "Success");
    EXPECT_EQ(planner.destinations().front()->getNodeId(), 132);
    EXPECT_EQ(planner.getTotalNaviPath().count(132), 1u);

    planner.clearNaviPathList();
    // Naming one place twice in a row fails the whole plan, as does a destination equal to the
    // start, further down.
    EXPECT_EQ(planner.getPath("D1", std::vector<std::string>{"X", "X"}, 0, false), "Fail");
    planner.clearNaviPathList();
    EXPECT_EQ(planner.getPath("node:11", std::vector<std::string>{"D3"}, 0, false), "Success");
    EXPECT_EQ(planner.getStartNode()->getNodeId(), 11);
    planner.clearNaviPathList();
    EXPECT_EQ(planner.getPath("D1", std::vector<std::string>{"D1"}, 0, false), "Fail");

    std::vector<std::string> logged;
    // The level is lowered so that debug messages also reach the sink. It is set back afterwards
    // because the log settings are shared with other tests.
    platform::Log::setMinimumLevel(platform::LogLevel::Debug);
    platform::Log::setSink([&](platform::LogLevel, const std::string&, const std::string& m) { logged.push_back(m); });
    planner.setCurrentNodeIndex(25);
    planner.clearNaviPathList();
    EXPECT_EQ(planner.getPath("node:ab", std::vector<std::string>{"D3"}, 0, false), "Fail");
    platform::Log::setSink(nullptr);
    platform::Log::setMinimumLevel(platform::LogLevel::Info);
    // A start text whose id is not a number also resets the current node, from the 25 set above to
    // 0.
    EXPECT_EQ(planner.currentNodeIndex(), 0);
    EXPECT_NE(std::find(logged.begin(), logged.end(), "strNode is nil#3"), logged.end());
}

TEST_F(RouteGraphTest, DestinationCatalogue) {
    Site site({{1, 1, "A__Z1", 37.5, 127.0, std::nullopt},
               {2, 1, "A__Z2", 37.5, 127.0001, std::nullopt},
               {3, 1, "EV1", 37.5, 127.0002, std::nullopt},
               {4, 1, "cr", 37.5, 127.0003, std::nullopt},
               {5, 1, "999", 37.5, 127.0004, std::nullopt},
               {6, 1, "lonely", 37.5, 127.0005, std::nullopt},
               {7, 1, "ES2", 37.5, 127.0006, std::nullopt}},
              {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 7}});
    NaviPathInfo planner;
    // Before any graph is set there is no list at all, which is not the same as an empty one.
    EXPECT_FALSE(planner.extractDestination());
    planner.setGraphInfo(site.floors, site.total, 1);
    // Both entrances appear under the place's name, and the repeat is kept. Elevator and escalator
    // stops, "cr", the all-digit name and the node without edges are left out.
    EXPECT_EQ(*planner.extractDestination(), (std::vector<std::string>{"A", "A"}));
}

// Guidance fixtures: a route stored straight into the planner through a plan over a corridor.
class GuidanceTest : public RouteGraphTest {
protected:
    // Ten points due east along a corridor, 10 m apart (about 1.13e-4 degrees of longitude).
    Site corridor(int count = 10, double step = 1.13e-4) {
        std::vector<Site::N> nodes;
        std::vector<std::pair<int64_t, int64_t>> edges;
        for (int i = 0; i < count; ++i) {
            // Ids start at 1 while the names count from 0, so "p20" is node 21.
            nodes.push_back({i + 1, 1, i == 0 ? "S" : (i == count - 1 ? "T" : "p" + std::to_string(i)), 37.5,
                             127.0 + i * step, std::nullopt});
            // Joins each point to the one before it: i is the id of the previous point and i + 1
            // that of the current one.
            if (i) edges.push_back({i, i + 1});
        }
        return Site(nodes, edges);
    }
};

TEST_F(GuidanceTest, StraightCorridorVerticesAndTurns) {
    auto site = corridor();
    NaviPathInfo planner;
    planner.setGraphInfo(site.floors, site.total, 1);
    ASSERT_EQ(planner.getPath("S", std::vector<std::string>{"T"}, 0, false), "Success");
    // The route has no bend, and its vertices are the start, the last point but one and the end.
    EXPECT_EQ(ids(planner.getVertex()), (std::vector<int32_t>{1, 9, 10}));
    EXPECT_TRUE(planner.getVertex()[0]->isCrossNode);
    EXPECT_FALSE(planner.getVertex()[1]->isCrossNode);
    EXPECT_TRUE(planner.isCrossroadNode(10));
    EXPECT_FALSE(planner.isCrossroadNode(1));

    // Both NE cases change by 30 degrees, so the change alone does not decide: 80 is 35 degrees
    // away from north-east, 60 only 15. From 350 to 10 the heading stays north across zero, and
    // without a direction name there is no turn.
    EXPECT_TRUE(NaviPathInfo::isTurn(50, std::string("NE"), 80));
    EXPECT_FALSE(NaviPathInfo::isTurn(30, std::string("NE"), 60));
    EXPECT_FALSE(NaviPathInfo::isTurn(350, std::string("N"), 10));
    EXPECT_FALSE(NaviPathInfo::isTurn(0, std::nullopt, 90));

    auto record = planner.calculateDirec();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->getCurrentDirection(), "E");
    // The tolerance is needed because the shortest line between two points on one parallel does
    // not leave at exactly 90 degrees.
    EXPECT_NEAR(record->getCurrentDegree(), 90, 0.01);

    auto passed = planner.getPassPath(4);
    ASSERT_TRUE(passed);
    // The current node ends the passed part and also begins the remaining one, so the two drawn
    // lines meet.
    EXPECT_EQ(ids(passed->at(0)), (std::vector<int32_t>{1, 2, 3, 4}));
    auto remaining = planner.getRemainPath(4);
    ASSERT_TRUE(remaining);
    EXPECT_EQ(ids(remaining->at(0)), (std::vector<int32_t>{4, 5, 6, 7, 8, 9, 10}));
}

TEST_F(GuidanceTest, RouteSegmentsBreakBetweenTwoLiftOrEscalatorStops) {
    // Points are numbered from 0 in list order, so the expected indices are simply places in the
    // list.
    auto route = [](std::vector<Text> names) {
        PathList list;
        int32_t n = 0;
        for (auto& name : names)
            list.push_back(std::make_shared<PathInfo>(37.5, 127.0, n++, false, 1, name, std::nullopt, std::nullopt));
        return list;
    };
    // Segment number -> node indices of each.
    auto split = [](const PathList& list) {
        std::map<int, std::vector<int32_t>> out;
        const auto segments = NaviPathInfo::dividePathInfo(list);
        for (const auto& [number, part] : *segments) {
            auto& indices = out[number];
            for (const auto& p : part) indices.push_back(p->nodeIndex);
        }
        return out;
    };
    using Split = std::map<int, std::vector<int32_t>>;
    // Rides from a lift's stop to the next floor's stop, an escalator after a lift, a lone
    // stop and nameless points in between, and a lower-case "ev" that is no stop.
    EXPECT_EQ(split(route({"a", "EV1", "EV2", "b", "ES-up", "EV3", "c"})),
              (Split{{0, {0, 1}}, {1, {2, 3, 4}}, {2, {5, 6}}}));
    EXPECT_EQ(split(route({"a", "EV1", std::nullopt, "EV2", "ev", "es"})), (Split{{0, {0, 1, 2, 3, 4, 5}}}));
    // A break right after the first point leaves one point on each side and no empty segment.
    EXPECT_EQ(split(route({"EV1", "EV2"})), (Split{{0, {0}}, {1, {1}}}));
    // An empty route still has segment 0, with nothing in it, while a missing route gives no
    // result.
    EXPECT_EQ(split(PathList{}), (Split{{0, {}}}));
    EXPECT_FALSE(NaviPathInfo::dividePathInfo(std::nullopt));
}

TEST_F(GuidanceTest, ArrivalBackStepAndOutOfPath) {
    // Destinations 1 m apart... placed so that distances are exact enough: points 0.5 m apart.
    auto site = corridor(30, 4.53e-6 * 10);  // about 4 m between points
    NaviPathInfo planner;
    planner.setGraphInfo(site.floors, site.total, 1);
    ASSERT_EQ(planner.getPath("S", std::vector<std::string>{"p20", "T"}, 0, false), "Success");
    EXPECT_EQ(planner.currentDestination(), 21);
    auto distance = [&](int64_t a, int64_t b) {
        return Edge::calcDistance(*planner.totalGraph()->getNode(a), *planner.totalGraph()->getNode(b));
    };
    // These two checks guard the fixture: node 20 must lie inside the 6 m limit (about 4 m) and
    // node 19 outside it (about 8 m), or the results below would prove nothing.
    ASSERT_LT(distance(20, 21), 6.0);
    ASSERT_GT(distance(19, 21), 6.0);
    // The result is 0 when not arrived, 1 on reaching a stop with another to follow, and 2 at the
    // last one. Reaching node 21 also makes node 30 the current destination, so the calls depend
    // on their order.
    EXPECT_EQ(planner.calculateArriveDestination(1, 19), 0);
    EXPECT_EQ(planner.calculateArriveDestination(1, 20), 1);
    EXPECT_EQ(planner.currentDestination(), 30);
    EXPECT_EQ(planner.calculateArriveDestination(1, 29), 2);

    // Exactly at the threshold is not arrived.
    PresenceConfig::setSHORTEST_PATH_THRESHOLD_VALUE(6);
    NaviPathInfo exact;
    Site pair({{1, 1, "S", 37.5, 127.0, std::nullopt},
               {2, 1, "m", 37.5, 127.0000001, std::nullopt},
               {3, 1, "T", 37.5, 127.0001, std::nullopt}},
              {{1, 2}, {2, 3}});
    exact.setGraphInfo(pair.floors, pair.total, 1);
    ASSERT_EQ(exact.getPath("S", std::vector<std::string>{"T"}, 0, false), "Success");
    double d = Edge::calcDistance(*exact.totalGraph()->getNode(2), *exact.totalGraph()->getNode(3));
    // The limit is a whole number, so cutting off the fraction and adding one gives the next whole
    // number above d. Here d is about 8.8 and the limit becomes 9, which node 2 is just inside.
    PresenceConfig::setSHORTEST_PATH_THRESHOLD_VALUE(static_cast<int>(d) + 1);
    EXPECT_EQ(exact.calculateArriveDestination(1, 2), 2);
    // The setting is static and would otherwise carry over into whatever runs next.
    PresenceConfig::setSHORTEST_PATH_THRESHOLD_VALUE(6);

    // Back steps on the current leg (points about 4 m apart): 8 m behind, 12 m behind, ahead.
    planner.clearNaviPathList();
    ASSERT_EQ(planner.getPath("S", std::vector<std::string>{"T"}, 0, false), "Success");
    // The limit for a back step is 10 m: from 12 to 10 is about 8 m back and counts, from 13 to 10
    // is about 12 m and does not.
    ASSERT_LT(distance(10, 12), 10.0);
    ASSERT_GT(distance(10, 13), 10.0);
    EXPECT_TRUE(planner.isBackStep(12, 10));
    EXPECT_FALSE(planner.isBackStep(13, 10));
    EXPECT_FALSE(planner.isBackStep(10, 12));

    // Out of path.
    EXPECT_TRUE(planner.calculateOutOfPath(5, 7));
    planner.setOutOfPathTimer();
    EXPECT_TRUE(planner.hasOutOfPathTimer());
    // The answer "not out of path" also drops the running timer, so a walker who returns does not
    // time out later.
    EXPECT_FALSE(planner.calculateOutOfPath(5, 1));
    EXPECT_FALSE(planner.hasOutOfPathTimer());
    planner.setOutOfPathTimer();
    // The two advances stop just before and just after 5 s, at 4.9 and 5.1. Reporting the timeout
    // also clears the timer.
    advance(4.9);
    EXPECT_FALSE(planner.isOutOfPathAfterTimerOut());
    advance(0.2);
    EXPECT_TRUE(planner.isOutOfPathAfterTimerOut());
    EXPECT_FALSE(planner.hasOutOfPathTimer());
}

TEST_F(RouteGraphTest, FacilityDistances) {
    std::vector<Site::N> nodes = {
        {1, 1, "정문", 37.5, 127.0, std::nullopt, std::string("gate")},
        {2, 1, "EV1", 37.5, 127.0001, std::nullopt, std::string("lift")},
        {3, 2, "EV1", 37.5, 127.0001, std::nullopt, std::string("lift")},
        {4, 2, "약국", 37.5, 127.0002, std::nullopt, std::string("shop")},
        // Two entrances of one place: the nearer comes first, and the last one sets the value.
        {5, 1, "X__Z1", 37.5, 127.0002, std::nullopt, std::string("clinic")},
        {6, 1, "X__Z2", 37.5, 127.0009, std::nullopt, std::string("clinic")},
        {7, 1, "island", 37.6, 127.0, std::nullopt, std::string("shop")},
    };
    // The edge from 7 to itself gives "island" an edge but no way to or from the other nodes.
    Site site(nodes, {{1, 2}, {3, 4}, {1, 5}, {1, 6}, {7, 7}});
    NaviPathInfo planner;
    planner.setGraphInfo(site.floors, site.total, 1);
    auto result = planner.getDistanceForFacility();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->count("lift"));
    auto g = planner.totalGraph();
    // Distances run from node 1: along floor 1 to the elevator, 13 for the ride, then along floor
    // 2.
    double toPharmacy = Edge::calcDistance(*g->getNode(1), *g->getNode(2)) + 13.0 +
                        Edge::calcDistance(*g->getNode(3), *g->getNode(4));
    EXPECT_NEAR(result->at("shop").at("약국"), toPharmacy, 1e-9);
    // A facility that cannot be reached stays in the result with the largest finite double as its
    // distance, so callers must not read that as a length.
    EXPECT_EQ(result->at("shop").at("island"), 1.7976931348623157e308);
    EXPECT_NEAR(result->at("clinic").at("X"), Edge::calcDistance(*g->getNode(1), *g->getNode(6)), 1e-9);
}

}  // namespace
}  // namespace tavro
