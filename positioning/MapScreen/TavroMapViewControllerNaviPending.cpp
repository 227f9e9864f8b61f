// Stand-ins for two operations of the navigation display until it lands beside the controls.
#include "positioning/MapScreen/TavroMapViewController.h"

namespace tavro {

void TavroMapViewController::startNavigation() {}
void TavroMapViewController::checkIfCustomAlertColors(const std::shared_ptr<CustomAlertView>&) {}

}  // namespace tavro
