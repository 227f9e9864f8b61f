// The map screen's side of the destination search lists.
#include "positioning/MapScreen/TavroMapViewController.h"

namespace tavro {

void TavroMapViewController::setAutoCompleteNodeList() {}

}  // namespace tavro
