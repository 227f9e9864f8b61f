// The map screen's camera and position marker, and the bearings of the site's floor plans.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "positioning/BaseUtil/Format.h"
#include "positioning/Engine/TavroPresenceMonService.h"
#include "positioning/MapScreen/TavroMapViewController.h"
#include "positioning/MapSite/Location.h"

namespace tavro {

namespace {

// Draws the position marker and steers the map camera from positions and compass readings. A
// compass degree is brought into one turn, checked against the screen's flags and then animated as
// a bearing. A position goes through moveToCenterCamera to updateCamera, which settles zoom and
// bearing and skips a move to where the camera already is. Both paths stop while pendingAutoMove
// is set. Named directions and rounded headings have the floor plan's own bearing added, so they
// follow the plan rather than true north.
constexpr platform::Size kPositionMarkerSize{75, 75};

void cameraLog(const std::string& text) { MapUtil::log(MapUtil::DEBUG_CAMERA, text); }
// Where the camera goes is where the patient is.
std::string cameraTarget(platform::CLLocationCoordinate2D at) { return loggedPosition(at.latitude, at.longitude); }

}  // namespace

// In navigation mode a call may also advance the two-image animation, at most once per
// MARKER_TERM. All callers share lastNum and mMarkerTime, so asking more often does not speed it
// up.
std::shared_ptr<NaviMarkerImageInfo> TavroMapViewController::getCurrentPositionMarker() {
    const bool naviMode = presenceMonSvc && presenceMonSvc->isNaviMode();
    std::string name;
    if (naviMode) {
        // The name is read before lastNum flips below. With lastNum 0 and the term over, this call
        // still returns image 0 and the next call returns image 1.
        if (lastNum >= 0 && static_cast<size_t>(lastNum) < iconList.size()) name = iconList[static_cast<size_t>(lastNum)];
        const double now = nowMs();
        if (now - mMarkerTime >= MARKER_TERM) {
            if (name.empty()) name = "go_01";
            // Any value other than 0 turns into 0, so an index from outside the pair falls back
            // into the 0, 1, 0 sequence.
            lastNum = lastNum == 0 ? 1 : 0;
            mMarkerTime = now;
        }
    } else {
        name = "marker_blue";
    }
    return NaviMarkerImageInfo::initWithImgName(naviMode, name, kPositionMarkerSize);
}

// The position is left to the caller; moveToCurrentPosition sets it straight afterwards.
std::shared_ptr<platform::MapMarker> TavroMapViewController::createLocationMarker() {
    const auto info = getCurrentPositionMarker();
    auto marker = platform::MapMarker::make();
    marker->appearAnimation = platform::MarkerAnimation::Pop;
    marker->anchor = platform::Point{0.5, 0.5};
    marker->icon = resizeImage(bundleImage(info->imgName), info->imgSize);
    marker->setMap(mapView);
    marker->zIndex = 1;
    return marker;
}

// The first position creates the marker and later ones reuse it, so the screen keeps a single
// position marker whose icon is refreshed with each move.
void TavroMapViewController::moveToCurrentPosition(platform::CLLocationCoordinate2D coordinate) {
    if (!locMarker) {
        locMarker = createLocationMarker();
        locMarker->position = coordinate;
    } else {
        const auto info = getCurrentPositionMarker();
        locMarker->icon = resizeImage(bundleImage(info->imgName), info->imgSize);
        // Anchors are fractions of the image. For the 75-point navigation icon, 0.8 puts the
        // coordinate 60 points below the top edge instead of at the centre.
        locMarker->anchor = info->isNaviMode ? platform::Point{0.5, 0.8} : platform::Point{0.5, 0.5};
        locMarker->position = coordinate;
        locMarker->setMap(mapView);
    }
    if (testMode) {
        drawCalcPointPolyline(coordinate);
        addSelectedBeaconMarkers();
    }
}

// Changes the picture without touching position or anchor, and does nothing until a first position
// has created the marker.
void TavroMapViewController::setCurrentMarkerImg() {
    if (!locMarker) return;
    const auto info = getCurrentPositionMarker();
    locMarker->icon = resizeImage(bundleImage(info->imgName), info->imgSize);
}

std::shared_ptr<platform::Image> TavroMapViewController::resizeImage(const std::shared_ptr<platform::Image>& image,
                                                                     platform::Size newSize) {
    return ObjcUtil::getInstance().resizeImage(image, newSize);
}

double TavroMapViewController::getCurrentOverlayBearing() const { return location ? location->getBearing() : 0; }

// Diagonals are folded clockwise into the next quarter, so "ne" counts as east. North, "NW" and
// unknown words all give 0. With a plan bearing of 20, "sw" gives 270 + 20 = 290. The sum is not
// wrapped at 360, and a missing direction gives plain 0 without the plan's bearing.
double TavroMapViewController::getDegreeFromDirection(const std::optional<std::string>& direction) const {
    if (!direction) return 0;
    std::string word = *direction;
    std::transform(word.begin(), word.end(), word.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    double degree = 0;
    if (word == "NE" || word == "E") {
        degree = 90;
    } else if (word == "SE" || word == "S") {
        degree = 180;
    } else if (word == "SW" || word == "W") {
        degree = 270;
    }
    return degree + getCurrentOverlayBearing();
}

// Rounds to the nearest quarter turn, with the halfway points going up: 44.9 gives 0, 45 gives 90
// and 315 gives 0 again. The plan's bearing is added after rounding, so 100 on a plan turned by 10
// gives 90 + 10 = 100.
double TavroMapViewController::getAdjustDegree(double degree) const {
    double quarter = 0;
    if (degree >= 315 || degree < 45) {
        quarter = 0;
    } else if (degree < 135) {
        quarter = 90;
    } else if (degree < 225) {
        quarter = 180;
    } else {
        quarter = 270;
    }
    return quarter + getCurrentOverlayBearing();
}

// Brings the reading into 0 to 360 before it is compared with the camera's bearing: 370 becomes 10
// and -30 becomes 330.
void TavroMapViewController::handleDegree3(double degree) {
    // One step only: the compass never reports more than a turn away.
    if (degree >= 360) {
        degree -= 360;
    } else if (degree < 0) {
        degree += 360;
    }
    updateCameraForSensor(degree);
}

void TavroMapViewController::updateCameraForSensor(double degree) {
    if (firstAutoZoomFinished && !autoRotateFlag) updateBearing(degree);
}

void TavroMapViewController::updateBearing(double degree) {
    if (!mapView) return;
    // Differences of one degree or less are ignored, so small compass jitter does not start an
    // animation each time. A user gesture or a pending automatic move also keeps the bearing as it
    // is.
    if (std::fabs(degree - mapView->camera().bearing) > 1 && !isOnUserGestures && !pendingAutoMove) {
        cameraLog(sformat("animateToBearing: %f", degree));
        mapView->animateToBearing(degree);
    }
}

void TavroMapViewController::updateZoom(float zoom) {
    cameraLog(sformat("animateToZoom: %f", static_cast<double>(zoom)));
    if (mapView) mapView->animateToZoom(zoom);
}

void TavroMapViewController::updateLocation(platform::CLLocationCoordinate2D coordinate) {
    if (!mapView) return;
    const auto target = mapView->camera().target;
    // The tolerance of 1e-6 degrees is about 11 centimetres of latitude, too little to be worth an
    // animation.
    if (platform::MapView::isValidCoordinate(target) && std::fabs(target.latitude - coordinate.latitude) < 1e-6 &&
        std::fabs(target.longitude - coordinate.longitude) < 1e-6) {
        cameraLog("skip animateToLocation");
        return;
    }
    cameraLog("animateToLocation: " + cameraTarget(coordinate));
    mapView->animateToLocation(coordinate);
}

void TavroMapViewController::updateCamera(bool animate, platform::CLLocationCoordinate2D pos, float zoom,
                                          double bearing) {
    // While navigating with the direction box hidden, the site's low zoom level replaces whatever
    // zoom the caller passed.
    if (presenceMonSvc && presenceMonSvc->isNaviMode() && directionContainView && directionContainView->isHidden() &&
        location) {
        zoom = location->naviLowZoomLevel;
    }
    if (!mapView) return;
    const auto camera = mapView->camera();
    // Zoom is not part of this test, so a call that changes only the zoom is skipped too. The
    // comparison is exact, unlike the tolerance in updateLocation.
    if (platform::MapView::isValidCoordinate(camera.target) && camera.target.latitude == pos.latitude &&
        camera.target.longitude == pos.longitude && camera.bearing == bearing) {
        cameraLog("skip animateToLocation: same location and bearing");
        return;
    }
    if (animate) {
        if (autoRotateFlag) {
            cameraLog("animateToLocation&Zoom&Bearing: " + cameraTarget(pos) +
                      sformat(", %f, %f", static_cast<double>(zoom), bearing));
        } else {
            cameraLog("animateToLocation&Zoom: " + cameraTarget(pos) + sformat(", %f", static_cast<double>(zoom)));
        }
        mapView->animateToLocation(pos);
        mapView->animateToZoom(zoom);
        // With compass rotation on, the compass owns the bearing.
        if (!autoRotateFlag) mapView->animateToBearing(bearing);
    } else {
        // The jump sets all values at once, including the bearing whatever autoRotateFlag says,
        // and keeps the present tilt.
        mapView->moveCamera(platform::MapCameraPosition{pos, zoom, bearing, camera.viewingAngle});
    }
    prevLatLng = currentLatLng;
}

// Passes the camera's own zoom back in, so following the position keeps the zoom the user chose
// unless updateCamera replaces it. The bearing is kept too, except in navigation, where
// lastNaviDegree is used while autoRotateFlag is off.
void TavroMapViewController::moveToCenterCamera(platform::CLLocationCoordinate2D coordinate) {
    if (!autoMoveCamera || pendingAutoMove || !mapView) return;
    const auto camera = mapView->camera();
    double bearing = camera.bearing;
    if (presenceMonSvc && presenceMonSvc->isNaviMode() && !autoRotateFlag) bearing = lastNaviDegree;
    updateCamera(true, coordinate, camera.zoom, bearing);
}

void TavroMapViewController::setInitialMap(bool toOverlay, float zoomLevel) {
    const double north = getDegreeFromDirection(std::string("N"));
    if (!currentOverlay || !mapView) return;
    const auto camera = mapView->camera();
    if (toOverlay) {
        // Zero stands for "no zoom given" on this path only; the path to the current position
        // below uses zoomLevel as it comes.
        if (zoomLevel == 0) zoomLevel = location ? location->naviLowZoomLevel : 18.0f;
        mapView->moveCamera(platform::MapCameraPosition{currentOverlay->position(), zoomLevel, north, camera.viewingAngle});
        return;
    }
    if (!presenceMonSvc) return;
    const auto current = presenceMonSvc->getCurrentLocation();
    if (!current) return;
    double bearing = camera.bearing;
    if (presenceMonSvc->isNaviMode()) bearing = lastNaviDegree;
    // The engine's x is the latitude and its y the longitude; swapping them would send the camera
    // elsewhere.
    currentLatLng = platform::CLLocationCoordinate2D{current->x, current->y};
    mapView->moveCamera(platform::MapCameraPosition{currentLatLng, zoomLevel, bearing, camera.viewingAngle});
}

}  // namespace tavro
