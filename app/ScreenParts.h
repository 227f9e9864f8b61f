#pragma once
#include <optional>
#include <string>
#include <vector>

namespace platform {
class View;
}

namespace app {

// The forced rotation of a screen's root view: "landscape" turns it a quarter turn
// (−π/2) and swaps its bounds, "portrait" turns it back; the comparison is exact and any
// other text changes nothing (answers false). On a notched device the safe-area guide
// gives the short side and the key window's top inset the offset.
bool rotateRootView(platform::View& root, const std::string& orientation);

// The texts of the device-token answer: the push token, "IN_HOUSE", the built-in hospital
// code, the device identifier, the bundle identifier and "IOS". The device identifier is
// the one stored under UUID or, when none or an empty one is stored, the vendor
// identifier, which is stored for next time. None when no token, or an empty one, is stored.
// The main view refills the identifier always; the popup only when a token, even an empty
// one, is stored.
enum class DeviceIdRefill { Always, WhenATokenIsStored };
std::optional<std::vector<std::string>> deviceTokenAnswerTexts(DeviceIdRefill refill);

}  // namespace app
