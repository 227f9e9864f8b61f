#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {
class WebView;
}

namespace app {

// Bundle identifier of the edition that calls itself "365" in the user agent; its builds
// (and any identifier that begins with it) carry that text instead of the identifier.
inline constexpr const char kEdition365BundleIdentifier[] = "com.velmora.dalvo365";

// The device identifier kept under UUID: the vendor identifier's UUID text, taken again when
// nothing is stored or the stored text holds the bundle identifier. None when neither the
// store nor the device has one (the key is then removed). Main thread.
std::optional<std::string> deviceUUID();

// The bundle identifier, or "365" for that edition.
std::string editionText();

// What every web view appends to its own user agent.
std::string userAgentSuffix(const std::string& deviceIdentifier, const std::string& edition);

// Asks the page for its own user agent on the main queue and, when it answers a text, sets
// that text plus the suffix as the web view's custom user agent. `then` runs afterwards
// with false when the evaluation failed (the agent is untouched) and true otherwise,
// whether or not the answer was a text.
void applyCustomUserAgent(const std::shared_ptr<platform::WebView>& webView,
                          std::function<void(bool evaluated)> then = {});

// Sees every custom user agent that applyCustomUserAgent sets, after it is set (the
// scenario journal). Main thread; an empty function removes it.
void setUserAgentObserver(std::function<void(platform::WebView& webView, const std::string& userAgent)> observer);

}  // namespace app
