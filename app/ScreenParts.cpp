/*
 * Holds two independent helpers for screens: one forces a root view into landscape or portrait
 * through its transform, frame and bounds, the other collects the texts that answer a device-token
 * request. Neither keeps state in memory, but the second may write the device identifier to the
 * user defaults, so one call can change what the next one finds.
 */
#include "app/ScreenParts.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "app/AppConfig.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/maker/UserDefaultKey.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace app {

bool rotateRootView(platform::View& root, const std::string& orientation) {
    if (orientation != "landscape" && orientation != "portrait") return false;
    platform::Rect screen = platform::Screen::main().bounds();
    auto keyWindow = platform::Application::shared().keyWindow();
    bool notched = platform::Device::current().systemVersionAtLeast("11.0") && keyWindow &&
                   keyWindow->windowSafeAreaInsets().bottom > 0;
    // Read while the current transform is still in place.
    double guideHeight = root.safeAreaLayoutFrame().height();
    if (orientation == "landscape") {
        double w = screen.width();
        double h = notched ? guideHeight : screen.height();
        double y = 0;
        if (notched) {
            auto window = platform::Application::shared().keyWindow();
            y = window ? window->windowSafeAreaInsets().top : 0;
        }
        // The transform goes first because a view's frame is interpreted through it, and the
        // bounds go last to fix the swapped size. On a 375 by 667 screen without a notch the frame
        // is 375 by 667 and the bounds 667 by 375.
        root.setTransform(platform::AffineTransform::rotation(-M_PI / 2));
        root.setFrame(platform::Rect(0, y, w, h));
        root.setBounds(platform::Rect(0, 0, h, w));
    } else {
        double h = screen.height();
        double w = notched ? guideHeight : screen.width();
        root.setTransform(platform::AffineTransform::rotation(0));
        root.setFrame(platform::Rect(0, 0, w, h));
        root.setBounds(platform::Rect(0, 0, w, h));
    }
    return true;
}

std::optional<std::vector<std::string>> deviceTokenAnswerTexts(DeviceIdRefill refill) {
    auto& defaults = platform::UserDefaults::standard();
    auto token = defaults.string(platform::USER_DEFAULT_KEY::DEVICE_TOKEN);
    // Leaves before the refill, so in this mode a missing token also leaves the stored identifier
    // untouched.
    if (!token && refill == DeviceIdRefill::WhenATokenIsStored) return std::nullopt;
    // The identifier comes back before the token is looked at: a logout removes it, and
    // no token may arrive for a long time.
    auto identifier = defaults.string(platform::USER_DEFAULT_KEY::UUID);
    if (!identifier || identifier->empty()) {
        identifier = platform::Device::current().identifierForVendor();
        if (identifier) {
            // Stored in upper case. The unsigned char parameter matters because toupper is
            // undefined for negative char values.
            std::transform(identifier->begin(), identifier->end(), identifier->begin(),
                           [](unsigned char c) { return std::toupper(c); });
            defaults.set(platform::USER_DEFAULT_KEY::UUID, platform::Json(*identifier));
        } else {
            // Clears a stored empty text as well. The answer then carries "" as its identifier.
            defaults.remove(platform::USER_DEFAULT_KEY::UUID);
        }
        defaults.synchronize();
    }
    // An empty token gets this far in both modes, so the identifier is refilled although the
    // result is none.
    if (!token || token->empty()) return std::nullopt;
    return std::vector<std::string>{*token,
                                    "IN_HOUSE",
                                    AppConfig::BUILTIN_HOSPITAL_CD(),
                                    identifier.value_or(""),
                                    platform::Bundle::main().identifier(),
                                    "IOS"};
}

}  // namespace app
