#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "positioning/BaseUtil/Pos.h"
#include "positioning/SdkCommon/SiteRecords.h"

namespace tavro {

// A geofence's shape in the plane of degrees (x latitude, y longitude), closed implicitly,
// with a boundary ring 1e-5 degrees outside its edges.
class GeofencePolygon {
public:
    GeofencePolygon() = default;

    void addPoint(double x, double y);
    void clear();
    std::vector<Pos> getPoints() const { return vertexs; }
    std::vector<Pos> getBoundaryPoints() const { return boundaryVertexes; }

    // Even-odd test on the vertices / on the boundary ring.
    bool contains(const std::optional<Pos>& p) const;
    bool contains(double x, double y) const;
    bool containsInBoundary(const std::optional<Pos>& p) const;
    bool containsInBoundary(double x, double y) const;
    // In the band just outside the edge: inside the ring and not inside the polygon.
    bool containsOnlyInBoundary(const std::optional<Pos>& p) const;
    bool containsOnlyInBoundary(double x, double y) const;

    void updateBoundaryVertexes();
    // The point `distance` beyond dest on the ray from start through dest.
    static std::optional<Pos> getBoundaryPos(double distance, const std::optional<Pos>& start,
                                             const std::optional<Pos>& dest);
    // Direction mean of the vertices on the sphere; (0, 0) without vertices.
    Pos getCenterOfPoygon() const;
    // Metres to the nearest vertex or edge midpoint; the largest double inside or with fewer
    // than 3 vertices.
    double getDistanceByNearestVertexFrom(const Pos& p) const;
    bool compareVertexes(const Pos& left, const Pos& right) const;
    std::string toString() const;

    std::vector<Pos> vertexs;
    std::vector<Pos> boundaryVertexes;

private:
    static bool evenOdd(const std::vector<Pos>& points, double px, double py);
};

class GeofenceContent {
public:
    int64_t conNum = 0;
    Text conType;
    Text conName;
    Text code;
    int64_t codeNum = 0;
    Text codeName;
    Text codeType;
    int64_t refNum = 0;
    Text refType;
    Text refSubType;
    int64_t evtNum = 0;
    std::string toString() const;
};

class GeofenceInfo {
public:
    GeofenceInfo() = default;
    // An independent copy: the polygon and both maps copied, contents shared.
    GeofenceInfo copy() const { return *this; }

    int64_t comNum = 0;
    int64_t fcNum = 0;
    Text fcName;
    Text fcType;
    Text fcShape;
    int64_t evtEnter = 0;
    int64_t evtLeave = 0;
    int64_t evtStay = 0;
    Text floor;
    Text userID;
    Text zoneType;
    int64_t numEnter = 0;
    int64_t numLeave = 0;
    int64_t numStay = 0;
    Text field1, field2, field3, field4, field5;
    GeofencePolygon polygon;
    std::map<std::string, std::shared_ptr<GeofenceContent>> contents;
    std::map<std::string, double> extStaySecMap;

    void addPolygonPoint(double lat, double lng) { polygon.addPoint(lat, lng); }
    void checkoutaddPoplygonPoints() { polygon.updateBoundaryVertexes(); }
    void clearPolygons() { polygon.clear(); }
    bool contain(const Pos& p) const { return polygon.contains(p); }
    bool containInBoundary(const Pos& p) const { return polygon.containsInBoundary(p); }
    bool containOnlyInBoundary(const Pos& p) const { return polygon.containsOnlyInBoundary(p); }
    double distanceFromCenter(const Pos& p) const;
    double distanceByNearestVertexFrom(const Pos& p) const { return polygon.getDistanceByNearestVertexFrom(p); }
    GeofencePolygon& getPolygon() { return polygon; }
    void addContent(const Text& action, std::shared_ptr<GeofenceContent> item);
    void addExtStaySec(const Text& action, std::optional<double> secs);
    std::shared_ptr<GeofenceContent> getContentForAction(const Text& action) const;
    std::string toString() const;
};

}  // namespace tavro
