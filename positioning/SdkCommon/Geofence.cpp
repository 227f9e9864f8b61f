/*
 * Keeps geofence polygons, answers whether and how far a point lies from them, and prints them
 * with the contents tied to each action. Adding a vertex rebuilds a second outline slightly
 * outside the first, and the containment tests run the same even-odd check on either one. That
 * check treats coordinates as flat, while the centre is worked out on a sphere with x as latitude
 * and y as longitude in degrees.
 */
#include "positioning/SdkCommon/Geofence.h"

#include <numbers>
#include <cmath>
#include <limits>
#include <utility>

#include "positioning/BaseUtil/Format.h"
#include "positioning/BaseUtil/Util.h"

namespace tavro {
namespace {
// In the same unit as the coordinates. Read as degrees, it is about 1.1 metres of latitude.
constexpr double kOffset = 1e-5;
}  // namespace

// The whole outline is rebuilt on each call, so it is current after every point; code that changes
// vertexs directly must call updateBoundaryVertexes itself.
void GeofencePolygon::addPoint(double x, double y) {
    vertexs.emplace_back(x, y);
    updateBoundaryVertexes();
}

void GeofencePolygon::clear() {
    vertexs.clear();
    boundaryVertexes.clear();
}

// Counts the edges crossed to the left of the point; an odd count means inside. On a square from 0
// to 10, the point (5, 5) passes only the edge at x = 0, so it is inside. Points on the left or
// bottom edge count as outside, those on the right edge above the bottom corner as inside.
bool GeofencePolygon::evenOdd(const std::vector<Pos>& points, double px, double py) {
    size_t n = points.size();
    if (n < 3) return false;
    bool inside = false;
    for (size_t i = 0; i < n; ++i) {
        const Pos& a = points[i];
        const Pos& b = points[i == 0 ? n - 1 : i - 1];
        // An edge covers its upper end but not its lower one, so a corner where the outline
        // carries on upward is counted once, not twice. Horizontal edges never match, which also
        // keeps the division below from dividing by zero.
        if ((a.y < py && py <= b.y) || (b.y < py && py <= a.y)) {
            double x = a.x + (py - a.y) / (b.y - a.y) * (b.x - a.x);
            if (x < px) inside = !inside;
        }
    }
    return inside;
}

bool GeofencePolygon::contains(const std::optional<Pos>& p) const { return p && contains(p->x, p->y); }
bool GeofencePolygon::contains(double x, double y) const { return evenOdd(vertexs, x, y); }
bool GeofencePolygon::containsInBoundary(const std::optional<Pos>& p) const {
    return p && containsInBoundary(p->x, p->y);
}
bool GeofencePolygon::containsInBoundary(double x, double y) const { return evenOdd(boundaryVertexes, x, y); }
bool GeofencePolygon::containsOnlyInBoundary(const std::optional<Pos>& p) const {
    return p && containsOnlyInBoundary(p->x, p->y);
}
// True only in the thin strip between the two outlines. For a square from 0 to 10, (10.000005, 5)
// is in the strip and (5, 5) is not.
bool GeofencePolygon::containsOnlyInBoundary(double x, double y) const {
    return containsInBoundary(x, y) && !contains(x, y);
}

// Carries the line from start on past dest by the given distance. From (0, 0) through (3, 4) with
// distance 5, the length is 5 and the result is (6, 8).
std::optional<Pos> GeofencePolygon::getBoundaryPos(double distance, const std::optional<Pos>& start,
                                                   const std::optional<Pos>& dest) {
    if (!start || !dest) return std::nullopt;
    double dx = dest->x - start->x, dy = dest->y - start->y;
    double length = std::sqrt(dx * dx + dy * dy);
    // Equal points give no direction, and dividing by the zero length would yield NaN.
    if (length == 0) return *dest;
    return Pos(dest->x + dx / length * distance, dest->y + dy / length * distance);
}

void GeofencePolygon::updateBoundaryVertexes() {
    size_t n = vertexs.size();
    // With one or two points there is no area, so the outline is left as it was, which is empty
    // when the polygon is built up from nothing.
    if (n < 3) return;
    boundaryVertexes.clear();
    // Corners are keyed by their text form, so equal coordinates are one corner.
    std::map<std::string, std::vector<Pos>> pointsByVertex;
    std::vector<std::pair<std::string, Pos>> inner;
    std::map<std::string, Pos> halfInner;

    // Sorts one edge extension by where it lands. Outside the polygon, it goes straight into the
    // outline; inside, as at an inward corner, it waits until the corner's other edge has landed
    // inside too, and then the corner is reported as completed.
    auto record = [&](const Pos& corner, const Pos& extension, std::vector<Pos>& completed) {
        std::string key = corner.toString();
        if (contains(extension)) {
            inner.emplace_back(key, extension);
            if (halfInner.count(key))
                completed.push_back(corner);
            else
                halfInner.emplace(key, corner);
        } else {
            pointsByVertex[key].push_back(extension);
        }
    };

    for (size_t i = 0; i < n; ++i) {
        const Pos b = vertexs[i];
        const Pos d = vertexs[(i + 1) % n];
        // f lies just past d and g just past b, so each corner receives one extension from each of
        // its two edges. Both arguments are real points, so the result always has a value.
        Pos f = *getBoundaryPos(kOffset, b, d);
        Pos g = *getBoundaryPos(kOffset, d, b);
        std::vector<Pos> completed;
        record(d, f, completed);
        record(b, g, completed);
        for (const Pos& c : completed) {
            std::string key = c.toString();
            std::vector<Pos> mine;
            for (const auto& [k, p] : inner)
                if (k == key && mine.size() < 2) mine.push_back(p);
            if (mine.size() == 2) {
                // Replaces the two inner points by one on the far side of the corner. At an inward
                // corner (5, 5) with inner points (4.99999, 5) and (5, 4.99999), the line from
                // their midpoint through the corner ends at about (5.000007, 5.000007).
                Pos w((mine[0].x + mine[1].x) / 2, (mine[0].y + mine[1].y) / 2);
                pointsByVertex[key].push_back(*getBoundaryPos(kOffset, w, c));
            }
            // Forget the corner once used, so that a later one with the same coordinates starts a
            // new pair.
            halfInner.erase(key);
            std::erase_if(inner, [&](const auto& entry) { return entry.first == key; });
        }
    }
    for (size_t i = 0; i < n; ++i) {
        auto it = pointsByVertex.find(vertexs[i].toString());
        if (it == pointsByVertex.end() || it->second.empty()) continue;
        // The first corner meets its outgoing edge first and its incoming edge last, the others
        // the reverse. Flipping the others gives one order throughout; for the square (0,0),
        // (1,0), (1,1), (0,1), the second corner adds (1, -0.00001) and then (1.00001, 0), so the
        // outline doesn't cross itself.
        if (i == 0)
            boundaryVertexes.insert(boundaryVertexes.end(), it->second.begin(), it->second.end());
        else
            boundaryVertexes.insert(boundaryVertexes.end(), it->second.rbegin(), it->second.rend());
    }
}

// Adds up the corners as unit vectors and turns the sum back into angles, so longitudes 179 and
// -179 meet at 180, not at 0. No division by the count is needed, as atan2 depends only on ratios.
Pos GeofencePolygon::getCenterOfPoygon() const {
    if (vertexs.empty()) return Pos(0, 0);
    double X = 0, Y = 0, Z = 0;
    for (const Pos& v : vertexs) {
        double phi = v.x * std::numbers::pi / 180, lambda = v.y * std::numbers::pi / 180;
        X += std::cos(phi) * std::cos(lambda);
        Y += std::cos(phi) * std::sin(lambda);
        Z += std::sin(phi);
    }
    double lng = std::atan2(Y, X);
    double lat = std::atan2(Z, std::sqrt(X * X + Y * Y));
    return Pos(lat * 180 / std::numbers::pi, lng * 180 / std::numbers::pi);
}

// Measures to corners and edge midpoints only, not to the nearest spot on an edge. The largest
// double means the point is inside or there are fewer than three corners, so don't read it as a
// real distance.
double GeofencePolygon::getDistanceByNearestVertexFrom(const Pos& p) const {
    size_t n = vertexs.size();
    if (n < 3 || contains(p)) return std::numeric_limits<double>::max();
    double best = std::numeric_limits<double>::max();
    for (size_t i = 0; i < n; ++i) {
        const Pos& a = vertexs[i];
        const Pos& b = vertexs[(i + 1) % n];
        best = std::min(best, Util::calcDistance(p.x, p.y, a.x, a.y));
        best = std::min(best, Util::calcDistance(p.x, p.y, (a.x + b.x) / 2, (a.y + b.y) / 2));
    }
    return best;
}

// Orders points by falling angle around the centre. With the centre at (0, 0), the point (1, 0)
// has angle pi and (-1, 0) has 0, so (1, 0) comes first. The centre is recomputed on every
// comparison.
bool GeofencePolygon::compareVertexes(const Pos& left, const Pos& right) const {
    Pos c = getCenterOfPoygon();
    return std::atan2(c.y - left.y, c.x - left.x) > std::atan2(c.y - right.y, c.x - right.x);
}

std::string GeofencePolygon::toString() const {
    std::string s = "\n     polygon --------------\n";
    for (const Pos& v : vertexs) s += "    " + v.toString() + "\n";
    s += "     boundary : --------- \n";
    for (const Pos& v : boundaryVertexes) s += "    " + v.toString() + "\n";
    s += " -------------------------\n";
    return s;
}

std::string GeofenceContent::toString() const {
    std::string s = "\n     GeofenceContent --------------\n";
    s += sformat("  conNum : %ld \n", static_cast<long>(conNum));
    s += sformat("  conType : %s \n", textOrNull(conType));
    s += sformat("  conName : %s \n", textOrNull(conName));
    s += sformat("  code : %s \n", textOrNull(code));
    s += sformat("  codeNum : %ld \n", static_cast<long>(codeNum));
    s += sformat("  codeName : %s \n", textOrNull(codeName));
    s += sformat("  codeType : %s \n", textOrNull(codeType));
    s += sformat("  refNum : %ld \n", static_cast<long>(refNum));
    s += sformat("  refType : %s \n", textOrNull(refType));
    s += sformat("  refSubType : %s \n", textOrNull(refSubType));
    s += sformat("  evtNum : %ld \n", static_cast<long>(evtNum));
    return s;
}

double GeofenceInfo::distanceFromCenter(const Pos& p) const {
    // Without this check the centre would come back as (0, 0), a real place, and give a plausible
    // distance. Callers must test for -1.
    if (polygon.vertexs.empty()) return -1;
    Pos c = polygon.getCenterOfPoygon();
    return Util::calcDistance(p.x, p.y, c.x, c.y);
}

void GeofenceInfo::addContent(const Text& action, std::shared_ptr<GeofenceContent> item) {
    // Keeps null items out of the map, which toString relies on when it dereferences each content.
    // A second item for the same action replaces the first.
    if (!action || !item) return;
    contents[*action] = std::move(item);
}

void GeofenceInfo::addExtStaySec(const Text& action, std::optional<double> secs) {
    // Only an unset value is ignored; zero seconds is stored like any other.
    if (!action || !secs) return;
    extStaySecMap[*action] = *secs;
}

// Null stands for both an unset action and one with no content.
std::shared_ptr<GeofenceContent> GeofenceInfo::getContentForAction(const Text& action) const {
    if (!action) return nullptr;
    auto it = contents.find(*action);
    return it == contents.end() ? nullptr : it->second;
}

std::string GeofenceInfo::toString() const {
    std::string s = "\n     GeofenceInfo --------------\n";
    auto num = [&](const char* label, int64_t v) { s += sformat("  %s : %ld \n", label, static_cast<long>(v)); };
    auto txt = [&](const char* label, const Text& v) { s += sformat("  %s : %s \n", label, textOrNull(v)); };
    num("comNum", comNum);
    num("fcNum", fcNum);
    txt("fcName", fcName);
    txt("fcType", fcType);
    txt("fcShape", fcShape);
    num("evtEnter", evtEnter);
    num("evtLeave", evtLeave);
    num("evtStay", evtStay);
    txt("floor", floor);
    txt("userID", userID);
    txt("zoneType", zoneType);
    num("numEnter", numEnter);
    num("numLeave", numLeave);
    num("numStay", numStay);
    // Pointers avoid copying the texts. Unset or empty fields are left out here, whereas the lines
    // above are printed even when unset.
    const Text* fields[] = {&field1, &field2, &field3, &field4, &field5};
    for (int i = 0; i < 5; ++i)
        if (*fields[i] && !fields[i]->value().empty()) s += sformat("  field%d : %s \n", i + 1, fields[i]->value().c_str());
    s += "  polygon : \n" + polygon.toString() + "\n";
    s += " -------------------------\n";
    s += "  contents : \n";
    for (const auto& [action, secs] : extStaySecMap) s += sformat("    [%s : %g]\n", action.c_str(), secs);
    for (const auto& [action, content] : contents) {
        s += "    [action : " + action + "\n";
        s += "    [content : " + content->toString() + "\n";
    }
    s += " -------------------------\n";
    return s;
}

}  // namespace tavro
