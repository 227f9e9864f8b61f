// The developer drawings of the map screen (route nodes, positioned beacons, route edges,
// geofences) and the hidden menu that switches them.
#include <string>

#include "positioning/BaseUtil/MapUtil.h"
#include "positioning/Engine/TavroPresenceMonService.h"
#include "positioning/MapScreen/TavroMapViewController.h"

namespace tavro {

namespace {

constexpr const char* kDrawingsImagePrefix = "TavroBleMap.bundle/";
// Taps on the menu button before the fifth opens the menu.
constexpr int kMenuTapsBeforeOpening = 4;

const std::vector<std::string>& developerMenuTitles() {
    static const std::vector<std::string> titles = {
        "비콘 보이기",     "비콘 숨기기",        "노드 보이기",      "노드 숨기기",
        "지오펜스 보이기", "지오펜스 숨기기",    "테스트 모드 켜기", "테스트 모드 끄기",
        "지오펜스 산술 좌표로 현재위치 보이기 ON", "지오펜스 산술 좌표로 현재위치 보이기 OFF"};
    return titles;
}

std::shared_ptr<platform::Image> developerIcon(const std::string& name, platform::Size size) {
    // A missing icon still gives an image of the size, with nothing visible in it.
    return ObjcUtil::getInstance().resizeImage(platform::Image::named(std::string(kDrawingsImagePrefix) + name), size);
}

platform::CLLocationCoordinate2D drawingCoordinate(const Pos& p) { return platform::CLLocationCoordinate2D{p.x, p.y}; }

}  // namespace

// --- Menu ---

void TavroMapViewController::showMenuList(const std::shared_ptr<platform::Control>& /*sender*/) {
    const int count = menuEnableCount;
    menuEnableCount = count + 1;
    if (count < kMenuTapsBeforeOpening || !menuEnable) return;
    auto sheet = platform::AlertController::make(std::nullopt, std::nullopt, platform::AlertController::Style::ActionSheet);
    sheet->view()->setTag(0);
    std::weak_ptr<TavroMapViewController> weak = self();
    std::weak_ptr<platform::AlertController> weakSheet = sheet;
    const auto& titles = developerMenuTitles();
    // Entries answer with their index, the cancel entry after them, as the sheet's delegate hears.
    auto answer = [weak, weakSheet](int index) {
        return [weak, weakSheet, index](platform::AlertAction&) {
            auto screen = weak.lock();
            auto shown = weakSheet.lock();
            if (screen && shown) screen->actionSheetClickedButtonAtIndex(*shown, index);
        };
    };
    for (size_t i = 0; i < titles.size(); ++i)
        sheet->addAction(platform::AlertAction::make(titles[i], platform::AlertAction::Style::Default,
                                                     answer(static_cast<int>(i))));
    sheet->addAction(platform::AlertAction::make("취소", platform::AlertAction::Style::Cancel,
                                                 answer(static_cast<int>(titles.size()))));
    mainActionSheet = sheet;
    present(sheet, true);
    menuEnableCount = 0;
}

void TavroMapViewController::actionSheetClickedButtonAtIndex(platform::AlertController& sheet, int index) {
    if (sheet.view()->tag() != 0 || index < 0 || index >= static_cast<int>(developerMenuTitles().size())) return;
    switch (index) {
        case 0:
            if (beaconMarkers.empty()) addBeaconMarkers();
            showBeaconMarkers(true);
            break;
        case 1:
            showBeaconMarkers(false);
            break;
        case 2:
            if (nodeMarkers.empty()) addNodeMarkers();
            showNodeMarkers(true);
            break;
        case 3:
            showNodeMarkers(false);
            break;
        case 4:
            showGeofence(true);
            break;
        case 5:
            showGeofence(false);
            break;
        case 6:
            testMode = true;
            break;
        case 7:
            testMode = false;
            clearCalcPointPolyline();
            removeSelectedBeaconMarkers();
            break;
        case 8:
            setShowPositionMarkerByGeofenceRawPos(true);
            break;
        case 9:
            setShowPositionMarkerByGeofenceRawPos(false);
            break;
        default:
            break;
    }
}

// --- Node and beacon markers ---

void TavroMapViewController::addNodeMarkers() {
    for (const auto& node : nodeArray) {
        if (!node) continue;
        auto marker = platform::MapMarker::make(drawingCoordinate(node->getPosition()));
        marker->appearAnimation = platform::MarkerAnimation::Pop;
        marker->anchor = platform::Point{0.5, 0.5};
        marker->groundAnchor = platform::Point{0.5, 0.5};
        marker->icon = developerIcon("node_marker", platform::Size{5, 5});
        marker->setMap(mapView);
        nodeMarkers.push_back(marker);
    }
}

void TavroMapViewController::addBeaconMarkers() {
    for (const auto& beacon : beaconArray) {
        if (!beacon) continue;
        auto marker = platform::MapMarker::make(platform::CLLocationCoordinate2D{beacon->lat, beacon->lng});
        marker->title = MapUtil::getMajor(beacon->id).value_or("(null)") + "_" + MapUtil::getMinor(beacon->id).value_or("(null)");
        marker->appearAnimation = platform::MarkerAnimation::Pop;
        marker->anchor = platform::Point{0.5, 0.5};
        marker->groundAnchor = platform::Point{0.5, 0.5};
        marker->icon = developerIcon("beacon_marker", platform::Size{10, 10});
        marker->setMap(mapView);
        beaconMarkers.push_back(marker);
    }
}

void TavroMapViewController::removeNodeMarkers() {
    for (auto& marker : nodeMarkers) marker->setMap(nullptr);
    nodeMarkers.clear();
}

void TavroMapViewController::removeBeaconMarkers() {
    for (auto& marker : beaconMarkers) marker->setMap(nullptr);
    beaconMarkers.clear();
}

void TavroMapViewController::showNodeMarkers(bool show) {
    for (auto& marker : nodeMarkers) marker->setMap(show ? mapView : nullptr);
    showEdges(show);
}

void TavroMapViewController::showBeaconMarkers(bool show) {
    for (auto& marker : beaconMarkers) marker->setMap(show ? mapView : nullptr);
}

// --- Edges ---

void TavroMapViewController::showEdges(bool show) {
    if (!presenceMonSvc || !presenceMonSvc->getGraph()) return;
    clearEdge();
    if (show) drawEdge();
}

void TavroMapViewController::drawEdge() {
    auto graph = presenceMonSvc ? presenceMonSvc->getGraph() : nullptr;
    if (!graph) return;
    for (const auto& node : nodeArray) {
        if (!node) continue;
        for (const auto& edge : node->getEdges()) {
            auto from = graph->getNode(edge->getFromNodeIndex());
            auto to = graph->getNode(edge->getToNodeIndex());
            if (!from || !to) continue;
            // Both ends keep the edge: draw it once, from its from-node.
            if (node->getNodeId() != from->getNodeId()) continue;
            platform::MapMutablePath path;
            path.addCoordinate(drawingCoordinate(from->getPosition()));
            path.addCoordinate(drawingCoordinate(to->getPosition()));
            auto line = platform::MapPolyline::make(path);
            line->strokeColor = platform::Color::rgba(1, 1, 0, 1);
            line->strokeWidth = 3;
            line->setMap(mapView);
            edgePolyArray.push_back(line);
        }
    }
}

void TavroMapViewController::clearEdge() {
    for (auto& line : edgePolyArray) line->setMap(nullptr);
    edgePolyArray.clear();
}

// --- Geofences ---

void TavroMapViewController::showGeofence(bool show) {
    if (!currentGeofenceData) return;
    clearGeofence();
    if (show) drawGeofence();
}

void TavroMapViewController::drawGeofence() {
    if (!currentGeofenceData) return;
    for (const auto& info : currentGeofenceData->getGeofenceInfoArray()) {
        if (!info) continue;
        const std::string name = info->fcName.value_or("");
        GeofencePolygon& polygon = info->getPolygon();
        const auto points = polygon.getPoints();
        platform::MapMutablePath area;
        Pos centre;
        if (!points.empty()) {
            for (const auto& p : points) area.addCoordinate(drawingCoordinate(p));
            centre = polygon.getCenterOfPoygon();
        }
        platform::MapMutablePath boundary;
        for (const auto& p : polygon.getBoundaryPoints()) boundary.addCoordinate(drawingCoordinate(p));

        auto areaPolygon = platform::MapPolygon::make(area);
        areaPolygon->fillColor = platform::Color::rgba(0, 0.5, 0, 0.25);
        areaPolygon->strokeColor = platform::Color::rgba(0, 0, 0.5, 1.0);
        areaPolygon->strokeWidth = 2;
        areaPolygon->tappable = true;
        areaPolygon->title = name;
        areaPolygon->setMap(mapView);
        geofencePolygonArray.push_back(areaPolygon);

        auto boundaryPolygon = platform::MapPolygon::make(boundary);
        boundaryPolygon->fillColor = platform::Color::rgba(0, 0.5, 0, 0.2);
        boundaryPolygon->strokeColor = platform::Color::rgba(0.5, 0, 0, 0.5);
        boundaryPolygon->strokeWidth = 2;
        boundaryPolygon->tappable = true;
        boundaryPolygon->setMap(mapView);
        geofenceBoundaryPolygonArray.push_back(boundaryPolygon);

        auto marker = platform::MapMarker::make(drawingCoordinate(centre));
        marker->icon = platform::MapMarker::markerImageWithColor(platform::Color::rgba(0, 1, 0, 1));
        marker->title = name;
        marker->appearAnimation = platform::MarkerAnimation::Pop;
        marker->setMap(mapView);
        geofenceMarkerArray.push_back(marker);
    }
}

void TavroMapViewController::clearGeofence() {
    for (auto& p : geofencePolygonArray) p->setMap(nullptr);
    for (auto& p : geofenceBoundaryPolygonArray) p->setMap(nullptr);
    for (auto& m : geofenceMarkerArray) m->setMap(nullptr);
    geofencePolygonArray.clear();
    geofenceBoundaryPolygonArray.clear();
    geofenceMarkerArray.clear();
}

void TavroMapViewController::setShowPositionMarkerByGeofenceRawPos(bool on) {
    if (presenceMonSvc) presenceMonSvc->setBroadcastRawPosForGeofence(on);
}

void TavroMapViewController::enableGeofenceNoti(bool on) {
    if (presenceMonSvc) presenceMonSvc->geofenceBroadcastReceive(on);
}

}  // namespace tavro
