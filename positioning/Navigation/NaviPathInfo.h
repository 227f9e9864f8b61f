/*
 * Declares two plain records, one for directions and one for facilities, and the stateful planner
 * that works with routes across floors. Route data is kept as one path list per 64-bit floor key,
 * and guidance results come back as path lists under int keys. The planner starts with no graphs,
 * destinations or route, so setGraphInfo has to come first, then planning through getPath, and
 * only then route queries and guidance. These stages pass data to each other through the planner's
 * member fields, so a change to one field can affect several of them.
 */
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "positioning/Navigation/Graph.h"

namespace platform {
// A forward declaration is enough because the planner only holds a shared_ptr to it. Code that
// creates or calls the timer needs the full definition.
class Timer;
}

namespace tavro {

// Direction record for the map screen: compass words, bearings, metres to the next turn.
class NaviDirectionInfo {
public:
    // The text getters return references into this record, so copy the text if it must outlive the
    // record or a later setter call.
    const Text& getCurrentDirection() const { return currentDirection; }
    const Text& getNextDirection() const { return nextDirection; }
    double getCurrentDegree() const { return currentDegree; }
    double getNextDegree() const { return nextDegree; }
    double getDistance() const { return distance; }
    const Text& getCrossNodeDescription() const { return crossNodeDescription; }
    // The text setters take their argument by value and move it in, so passing a temporary or a
    // moved string avoids a copy.
    void setCurrentDirection(Text v) { currentDirection = std::move(v); }
    void setNextDirection(Text v) { nextDirection = std::move(v); }
    void setCurrentDegree(double v) { currentDegree = v; }
    void setNextDegree(double v) { nextDegree = v; }
    void setDistance(double v) { distance = v; }
    void setCrossNodeDescription(Text v) { crossNodeDescription = std::move(v); }

    Text currentDirection;
    Text nextDirection;
    // The numbers start at 0, which is also a valid bearing and distance, so a record that was
    // never filled in looks the same as one holding real zeros.
    double currentDegree = 0;
    double nextDegree = 0;
    double distance = 0;
    Text crossNodeDescription;
};

// One facility with its category and walking distance.
class FacilityInfo {
public:
    // In each initialiser the name outside the brackets is the field and the one inside is the
    // parameter, so the arguments are moved into the fields. Declaring this constructor removes
    // the default one, so map operator[] cannot create a FacilityInfo.
    FacilityInfo(Text categoryCode, Text categoryLabel, Text facilityLabel, double dist)
        : categoryCode(std::move(categoryCode)), categoryLabel(std::move(categoryLabel)),
          facilityLabel(std::move(facilityLabel)), distance(dist) {}
    Text categoryCode;
    Text categoryLabel;
    Text facilityLabel;
    double distance = 0;
};

using FloorPaths = std::map<int64_t, PathList>;
using Segments = std::map<int, PathList>;
using FacilityDistances = std::map<std::string, std::map<std::string, double>>;

// The route planner: links between floors, place look-up, planning over one or several
// destinations, and guidance along the planned route. Every public operation holds the
// planner's lock (the parser thread, the positioning queue and main all reach it); no
// callback runs under it.
class NaviPathInfo {
public:
    // The largest int32_t value serves as the marker, which leaves floor 0 and negative floors
    // usable as real numbers.
    static constexpr int32_t kFloorNotSet = 2147483647;

    NaviPathInfo() = default;
    ~NaviPathInfo();
    // Deleting the copy operations also suppresses the implicit moves, so a planner keeps one
    // address for life and has to be shared by pointer or reference.
    NaviPathInfo(const NaviPathInfo&) = delete;
    NaviPathInfo& operator=(const NaviPathInfo&) = delete;

    // --- Set-up ---
    void setGraphInfo(const std::map<int64_t, std::shared_ptr<Graph>>& graphMap,
                      const std::shared_ptr<Graph>& totalGraph, int32_t floor);
    void setWheelChairMode(bool on);
    void setDistinguishEsUpDown(bool on);
    void makeEvEsEdge(bool onlyElevators);

    // --- Planning ---
    // "Success" or "Fail".
    std::string getPath(const std::optional<std::string>& start,
                        const std::optional<std::vector<std::string>>& destination, int32_t strIdx, bool isTour);
    // endNodeList is a non-const reference, so the callee may alter it; pass a copy if the
    // original order or contents still matter. An empty optional is a different answer from a
    // present but empty map.
    std::optional<FloorPaths> calculateNaviPath(const std::shared_ptr<Node>& from,
                                                std::vector<std::shared_ptr<Node>>& endNodeList);
    std::vector<std::shared_ptr<Node>> getNodeIndex(const std::string& text, bool isStart) const;
    void getDestNode(const std::vector<std::string>& texts, bool isTour);
    // Nothing is returned, so any new order is left in the planner's state rather than handed
    // back.
    void sortOrderOfDestination(const std::shared_ptr<Node>& current);
    std::vector<int64_t> getPathFloorInfo(const std::optional<PathList>& route);

    // --- Route queries ---
    std::optional<PathList> getNaviPathOnFloor(int64_t floor);
    size_t getNaviPathListCount() const;
    std::shared_ptr<Node> getStartNode() const;
    std::shared_ptr<Node> getDestinationNode() const;
    Text getFloorOrder() const;
    // Returned by value, so the nested maps belong to the caller; fetch them once rather than on
    // each pass of a loop.
    std::map<int64_t, FloorPaths> getTotalNaviPath() const;
    FloorPaths getNaviPathListClone() const;
    double getTotalNaviPathDistance() const;
    // The type matches getPath's destination parameter, so the result can be passed straight back
    // to plan again.
    std::optional<std::vector<std::string>> extractDestination() const;
    static std::string getTargetName(const std::string& name);
    static bool isIgnoreDestination(const std::string& name);
    bool isEdgeBetweenNodes(int64_t a, int64_t b) const;
    const std::vector<std::shared_ptr<Edge>>& esEdges() const { return mEsEdgeList; }
    std::shared_ptr<Graph> totalGraph() const;
    // The vector is the caller's own, but its elements are shared pointers, so changing a Node
    // affects every other holder of it.
    std::vector<std::shared_ptr<Node>> destinations() const;
    int32_t currentDestination() const;

    // --- Clearing ---
    void clearNaviPathForRestart();
    void clearNaviPathList();
    void clearVariablesForPlaceChange();

    // --- Guidance ---
    void setCurrentNodeIndex(int32_t index);
    int32_t currentNodeIndex() const;
    void setFloor(int32_t floor);
    // Static, so the setting belongs to no single planner and a change applies to all of them.
    static void setPermitBackstepDistance(double metres);
    static double permitBackstepDistance();
    void calculateVertex(int64_t floor);
    std::optional<Segments> getPassPath(int32_t node);
    std::optional<Segments> getRemainPath(int32_t node);
    std::optional<Segments> calculatePassPath(int64_t floor, int32_t node);
    std::optional<Segments> calculateRemainPath(int64_t floor, int32_t node);
    int calculateArriveDestination(int64_t floor, int32_t node);
    bool isBackStep(int32_t lastNode, int32_t currentNode);
    std::shared_ptr<NaviDirectionInfo> calculateDirec();
    std::shared_ptr<NaviDirectionInfo> calculateNextDirec(int32_t node);
    static std::optional<Segments> dividePathInfo(const std::optional<PathList>& list);
    // A change of direction: 22.5 degrees or more (no wrap-around) and another compass word.
    static bool isTurn(double previousBearing, const Text& previousWord, double bearing);
    PathList getVertex() const;
    bool isCrossroadNode(int32_t node) const;
    std::optional<Segments> getCurrentVertexPath(int32_t node);
    std::shared_ptr<PathInfo> calculateNextVertex(const std::shared_ptr<PathInfo>& vertex) const;
    // Static, unlike calculateNextVertex, so the caller must supply the list to search.
    static std::shared_ptr<PathInfo> calculatePreVertex(const std::shared_ptr<PathInfo>& vertex, const PathList& list);
    std::shared_ptr<PathInfo> getNextNodeOnPath(int32_t node, int64_t floor);
    bool isNextVertexPassed(double lat, double lon) const;
    std::shared_ptr<PathInfo> getNextVertexs();
    bool calculateOutOfPath(int32_t node, int64_t floor);
    void setOutOfPathTimer();
    void update();
    bool isOutOfPathAfterTimerOut() const;
    bool hasOutOfPathTimer() const;

    // --- Facility distances ---
    std::optional<FacilityDistances> getDistanceForFacility();
    // The reference has the type of a category's inner map. References to std::map entries survive
    // later insertions, but not the erasure of that entry or the end of result.
    static std::map<std::string, double>& getFacilityMap(FacilityDistances& result, const std::string& categoryName);

private:
    using Lock = std::lock_guard<std::recursive_mutex>;
    void clearNaviPathForRestartLocked();
    std::shared_ptr<Node> totalNode(int64_t id) const;
    void setEvEsEdge(int64_t minFloor, int64_t maxFloor, const std::map<int64_t, std::shared_ptr<Node>>& evList);
    static std::optional<int64_t> findNextEv(int64_t floor, int64_t maxFloor,
                                             const std::map<int64_t, std::shared_ptr<Node>>& evList);
    std::vector<std::shared_ptr<Node>> getAllEVName(bool onlyElevators) const;
    // A std::map holds one node per key, so two nodes with the same key cannot both appear. The
    // type is the one setEvEsEdge and findNextEv take as evList.
    std::map<int64_t, std::shared_ptr<Node>> getSameEVNodeList(const std::shared_ptr<Node>& representative) const;
    bool escalatorAllows(const std::string& name, const std::string& direction) const;

    // Recursive, so a method that already holds the lock can call another locking method on the
    // same thread without deadlock. Mutable, so const queries can lock it too.
    mutable std::recursive_mutex mutex_;
    // Widening this to the int64_t map keys keeps its value, so the unset marker stays 2147483647
    // there and matches no ordinary floor.
    int32_t mFloor = kFloorNotSet;
    bool mIsDistinguish = false;
    // Kept apart from mTimer, so the outcome can still be read after the timer is released.
    bool mIsOutOfPathAfterTimerOut = false;
    double mTotalDistance = 0;
    std::shared_ptr<platform::Timer> mTimer;
    int32_t mCurrentDestination = 0;
    [[maybe_unused]] double bearing = 0;
    int32_t mCurrentNodeIndex = 0;
    std::map<int64_t, std::shared_ptr<Graph>> mGraphMap;
    // Separates a graph map that was never supplied from one that was supplied empty.
    bool hasGraphMap_ = false;
    std::shared_ptr<PathInfo> mNextVertex;
    std::shared_ptr<Node> mStartNode;
    std::shared_ptr<Node> mEndNode;
    std::shared_ptr<Graph> mTotalGraph;
    std::vector<Pos> mPassNodeList;
    std::vector<std::shared_ptr<Edge>> mEsEdgeList;
    // A callback can hold a weak_ptr to this token and find it expired once the planner is gone,
    // provided nobody keeps a strong copy. Members are destroyed in reverse order, so the token
    // goes before mTimer.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::vector<std::shared_ptr<Node>> mDestination;
    std::map<int64_t, std::vector<std::shared_ptr<Node>>> mEndNodeListMap;
    FloorPaths naviPathList;
    // Each value has the same type as naviPathList, so a whole per-floor route can be stored under
    // one key.
    std::map<int64_t, FloorPaths> totalNaviPathMap;
    PathList mVertexs;
    std::map<int64_t, std::shared_ptr<PathInfo>> mVertexMap;
    // Iteration follows ascending keys, not insertion order: keys added as 2, -1, 1 come out as
    // -1, 1, 2.
    std::map<int64_t, std::string> floorOrder;
    PathList mEsPathOrder;
    std::map<int64_t, PathList> mPathForVertex;
};

}  // namespace tavro
