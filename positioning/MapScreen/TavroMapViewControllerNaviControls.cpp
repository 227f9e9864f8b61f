// Stand-ins for the screen controls that the guidance display and the engine events call,
// until the screen's controls bring their real bodies: messages are not shown, the display
// mode does not change and no area text is made.
#include "positioning/MapScreen/TavroMapViewController.h"

namespace tavro {

void TavroMapViewController::changeToNaviInputMode() {}
void TavroMapViewController::showToastForRestartNavi() {}
void TavroMapViewController::showToastMsg(const std::string&) {}
void TavroMapViewController::hideToastMsg() {}
void TavroMapViewController::showToast(const std::string&, const std::string&, double) {}
std::optional<std::string> TavroMapViewController::makeAreaInfomationStr(int64_t) { return std::nullopt; }
void TavroMapViewController::showSensorAdjustingAlertView() {}
void TavroMapViewController::dismissSensorAdjustingAlertAlertView() {}

}  // namespace tavro
