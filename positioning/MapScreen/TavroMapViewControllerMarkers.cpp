// The map screen's developer drawings: node and beacon markers, edges and geofences.
#include "positioning/MapScreen/TavroMapViewController.h"

namespace tavro {

void TavroMapViewController::removeNodeMarkers() {
    for (auto& marker : nodeMarkers) {
        if (marker) marker->setMap(nullptr);
    }
    nodeMarkers.clear();
}

void TavroMapViewController::removeBeaconMarkers() {
    for (auto& marker : beaconMarkers) {
        if (marker) marker->setMap(nullptr);
    }
    beaconMarkers.clear();
}

void TavroMapViewController::clearEdge() {
    for (auto& line : edgePolyArray) {
        if (line) line->setMap(nullptr);
    }
    edgePolyArray.clear();
}

void TavroMapViewController::showGeofence(bool) {}

}  // namespace tavro
