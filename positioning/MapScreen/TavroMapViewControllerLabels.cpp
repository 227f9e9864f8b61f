// The map screen's place labels and test overlays.
#include "positioning/MapScreen/TavroMapViewController.h"

namespace tavro {

void TavroMapViewController::addDestinationMarker() {}
void TavroMapViewController::drawCalcPointPolyline(platform::CLLocationCoordinate2D) {}
void TavroMapViewController::addSelectedBeaconMarkers() {}

}  // namespace tavro
