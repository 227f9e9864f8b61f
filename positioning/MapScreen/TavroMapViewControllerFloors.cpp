// The map screen's floor buttons.
#include "positioning/MapScreen/TavroMapViewController.h"

namespace tavro {

void TavroMapViewController::addFloorBtnsScrollView() {}
void TavroMapViewController::updateFloorBtnsBGImages() {}
void TavroMapViewController::rearrangeFloorScrollView() {}

}  // namespace tavro
