// The map screen's navigation display: the route, its arrows and the direction box.
#include "positioning/MapScreen/TavroMapViewController.h"

namespace tavro {

void TavroMapViewController::setVisiblityForDistanceNDirection(bool visible) {
    if (directionContainView) directionContainView->setHidden(!visible);
}

void TavroMapViewController::clearNaviPathInfo() {}

void TavroMapViewController::clearPolyLineForNavi() {
    for (auto& line : pathPolyArray) {
        if (line) line->setMap(nullptr);
    }
    pathPolyArray.clear();
}

void TavroMapViewController::clearArrowMarker() {
    for (auto& marker : arrowMarkers) {
        if (marker) marker->setMap(nullptr);
    }
    arrowMarkers.clear();
}

void TavroMapViewController::drawShortestPath() {}

void TavroMapViewController::changeToNaviMode() {}

}  // namespace tavro
