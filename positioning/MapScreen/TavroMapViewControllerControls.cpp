// The map screen's controls: route input, buttons, camera gestures, messages and alerts.
#include "positioning/MapScreen/TavroMapViewController.h"

namespace tavro {

// Receives the screen's map, camera, alert and button callbacks, most of which leave the screen
// unchanged. Returning false from didTapMarker tells the map that the tap was not handled here.
// The one method that acts is dismissEditingMode, which ends text entry in the route fields.
bool TavroMapViewController::didTapMarker(platform::MapView&, platform::MapMarker&) { return false; }
void TavroMapViewController::didTapAtCoordinate(platform::MapView&, platform::CLLocationCoordinate2D) {}
void TavroMapViewController::willMove(platform::MapView&, bool) {}
void TavroMapViewController::didChangeCameraPosition(platform::MapView&, const platform::MapCameraPosition&) {}
void TavroMapViewController::idleAtCameraPosition(platform::MapView&, const platform::MapCameraPosition&) {}

void TavroMapViewController::alertView(CustomAlertView&, int) {}
void TavroMapViewController::clickedButtonAtIndex(platform::AlertView&, int) {}

void TavroMapViewController::onclearPosNaviBtnClick(const std::shared_ptr<platform::Control>&) {}
void TavroMapViewController::adjustAreaLabelWidthToTextWith() {}

// Which field is being edited is not tracked, so both are asked to give up focus.
void TavroMapViewController::dismissEditingMode() {
    if (startPosTxtEdit) startPosTxtEdit->resignFirstResponder();
    if (endPosTxtEdit) endPosTxtEdit->resignFirstResponder();
}

void TavroMapViewController::toggleAutoRotateMode() {}
void TavroMapViewController::moveToCenterCameraImmediately() {}

}  // namespace tavro
