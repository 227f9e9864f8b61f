// Place names written onto the floor plan, each appearing from its own zoom level, and the
// developer test overlays of the last position calculation.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "positioning/BaseUtil/MapUtil.h"
#include "positioning/Engine/TavroPresenceMonService.h"
#include "positioning/MapScreen/TavroMapViewController.h"
#include "positioning/MapSite/Location.h"

namespace tavro {

namespace {

constexpr const char* kZoomMarker = "__Z";
// At this zoom and below the floor plan is too small for any name.
constexpr float kLabelMinZoom = 17.5f;

}  // namespace

void TavroMapViewController::addDestinationMarker() {
    clearDestinationMarker();
    auto graph = presenceMonSvc ? presenceMonSvc->getGraph() : nullptr;
    if (!graph || graph->getNodes().empty()) return;
    const float zoom = mapView ? mapView->camera().zoom : 0.0f;
    for (const auto& node : graph->getNodes()) {
        if (!node) continue;
        const Text name = node->getPositionName();
        if (checkExceptNode(name)) continue;
        const Pos p = node->getPosition();
        auto marker = platform::MapMarker::make(platform::CLLocationCoordinate2D{p.x, p.y});
        marker->appearAnimation = platform::MarkerAnimation::Pop;
        marker->anchor = platform::Point{0.5, 0.5};
        marker->groundAnchor = platform::Point{0.5, 0.5};
        marker->icon = createImageWithText(getTargetName(name).value_or(""));
        marker->userData = *name;
        if (location) {
            // Lying flat and turned with the site, the text runs along the floor plan.
            marker->flat = true;
            marker->rotation = location->getBearing();
        }
        if (checkVisibility(*marker, zoom)) marker->setMap(mapView);
        destMarkers.push_back(marker);
    }
}

void TavroMapViewController::clearDestinationMarker() {
    for (auto& marker : destMarkers) marker->setMap(nullptr);
    destMarkers.clear();
}

std::shared_ptr<platform::Image> TavroMapViewController::createImageWithText(const std::string& text) {
    return ObjcUtil::getInstance().createImageWithText(text);
}

bool TavroMapViewController::checkExceptNode(const Text& name) {
    if (!name || name->empty() || *name == "999") return true;
    return name->find("EV") != std::string::npos || name->find("ES") != std::string::npos;
}

Text TavroMapViewController::getTargetName(const Text& name) {
    if (!name) return std::nullopt;
    const auto at = name->find(kZoomMarker);
    return at == std::string::npos ? *name : name->substr(0, at);
}

int TavroMapViewController::getZoomLevel(const Text& name) {
    if (!name) return 0;
    const auto at = name->find(kZoomMarker);
    if (at == std::string::npos) return 0;
    // The whole number right after the marker; anything else is no level.
    return std::atoi(name->c_str() + at + std::char_traits<char>::length(kZoomMarker));
}

bool TavroMapViewController::checkVisibility(const platform::MapMarker& marker, float zoom) {
    if (zoom <= kLabelMinZoom) return false;
    const Text name = marker.userData.is_string() ? Text(marker.userData.get<std::string>()) : std::nullopt;
    const int level = getZoomLevel(name);
    return level == 0 || static_cast<float>(level) < zoom;
}

void TavroMapViewController::setMarkerVisibility(float zoom) {
    for (auto& marker : destMarkers) {
        const bool visible = checkVisibility(*marker, zoom);
        if (visible && !marker->map()) {
            marker->setMap(mapView);
        } else if (!visible && marker->map()) {
            marker->setMap(nullptr);
        }
    }
}

// --- Test overlays ---

platform::MapMutablePath TavroMapViewController::calcPointPath(std::vector<Pos> points,
                                                               platform::CLLocationCoordinate2D position) {
    // Ordered around the position, so that the ring does not cross itself.
    auto angleOf = [&position](const Pos& p) { return std::atan2(position.longitude - p.y, position.latitude - p.x); };
    std::sort(points.begin(), points.end(), [&angleOf](const Pos& a, const Pos& b) { return angleOf(a) > angleOf(b); });
    platform::MapMutablePath path;
    for (const auto& p : points) path.addCoordinate(platform::CLLocationCoordinate2D{p.x, p.y});
    if (points.size() >= 3) path.addCoordinate(platform::CLLocationCoordinate2D{points.front().x, points.front().y});
    return path;
}

void TavroMapViewController::drawCalcPointPolyline(platform::CLLocationCoordinate2D position) {
    clearCalcPointPolyline();
    if (!presenceMonSvc || !calcPointPolyline) return;
    auto points = presenceMonSvc->getCalcPointList();
    if (points.empty()) return;
    calcPointPolyline->path = calcPointPath(std::move(points), position);
    calcPointPolyline->setMap(mapView);
}

void TavroMapViewController::clearCalcPointPolyline() {
    if (calcPointPolyline) calcPointPolyline->setMap(nullptr);
}

void TavroMapViewController::addSelectedBeaconMarkers() {
    removeSelectedBeaconMarkers();
    if (!presenceMonSvc) return;
    for (const auto& beacon : presenceMonSvc->getSelectedBeaconList()) {
        auto marker = platform::MapMarker::make(platform::CLLocationCoordinate2D{beacon.x, beacon.y});
        marker->appearAnimation = platform::MarkerAnimation::Pop;
        marker->anchor = platform::Point{0.5, 0.5};
        marker->groundAnchor = platform::Point{0.5, 0.5};
        marker->icon = ObjcUtil::getInstance().resizeImage(platform::Image::named("TavroBleMap.bundle/s_beacon_marker"),
                                                           platform::Size{12, 12});
        marker->setMap(mapView);
        selectedBeaconMarkers.push_back(marker);
    }
}

void TavroMapViewController::removeSelectedBeaconMarkers() {
    for (auto& marker : selectedBeaconMarkers) marker->setMap(nullptr);
    selectedBeaconMarkers.clear();
}

}  // namespace tavro
