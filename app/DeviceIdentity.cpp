/*
 * Builds the text that identifies device and edition, and puts it at the end of a web view's user
 * agent. deviceUUID() and editionText() supply the two values, userAgentSuffix() joins them, and
 * applyCustomUserAgent() asks the page for its agent and sets the extended one. The work is
 * asynchronous, so the view is held weakly from the request to the answer.
 */
#include "app/DeviceIdentity.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/maker/UserDefaultKey.h"
#include "platform/ui/Device.h"
#include "platform/web/WebView.h"

namespace app {
namespace {

constexpr const char kUserAgentSuffixStart[] = " Version/4.0.4 Mobile/7B334b Safari/531.21.10 uuid:";

// A function-local static returned by reference: the setter assigns through it and
// applyCustomUserAgent() calls what it holds.
std::function<void(platform::WebView&, const std::string&)>& userAgentObserver() {
    static std::function<void(platform::WebView&, const std::string&)> observer;
    return observer;
}

std::optional<std::string> storeVendorIdentifier() {
    auto& defaults = platform::UserDefaults::standard();
    auto vendor = platform::Device::current().identifierForVendor();
    if (vendor)
        defaults.set(platform::USER_DEFAULT_KEY::UUID, platform::Json(*vendor));
    else
        defaults.remove(platform::USER_DEFAULT_KEY::UUID);
    // Store and result agree: after a removal the next deviceUUID() call finds nothing stored and
    // asks the device again.
    return vendor;
}

}  // namespace

std::optional<std::string> deviceUUID() {
    auto stored = platform::UserDefaults::standard().string(platform::USER_DEFAULT_KEY::UUID);
    if (!stored) return storeVendorIdentifier();
    std::string bundleId = platform::Bundle::main().identifier();
    // Without a bundle identifier there is nothing to compare against: keep what is stored.
    if (!bundleId.empty() && stored->find(bundleId) != std::string::npos) return storeVendorIdentifier();
    return stored;
}

std::string editionText() {
    std::string bundleId = platform::Bundle::main().identifier();
    // rfind with position 0 matches only at the start, so "com.velmora.dalvo365.test" also gives
    // "365" while "com.velmora.dalvo" is returned as it is.
    if (bundleId.rfind(kEdition365BundleIdentifier, 0) == 0) return "365";
    return bundleId;
}

std::string userAgentSuffix(const std::string& deviceIdentifier, const std::string& edition) {
    const std::string reserved;  // a position the system always leaves empty
    // Must begin with kUserAgentSuffixStart, the mark by which applyCustomUserAgent() finds an
    // earlier suffix.
    return kUserAgentSuffixStart + deviceIdentifier + " " + reserved +
           " kestrinhc:" + edition;
}

void applyCustomUserAgent(const std::shared_ptr<platform::WebView>& webView, std::function<void(bool)> then) {
    // Computed at the call, not when the page answers; a missing device identifier becomes empty
    // text.
    std::string suffix = userAgentSuffix(deviceUUID().value_or(""), editionText());
    std::weak_ptr<platform::WebView> weakView = webView;
    platform::dispatchMain([weakView, suffix, then = std::move(then)] {
        auto view = weakView.lock();
        // A view released before this block runs ends the work here, without a call to then.
        if (!view) return;
        view->evaluateJavaScript(
            "navigator.userAgent",
            [weakView, suffix, then](const platform::Json& result, const std::optional<platform::WebError>& error) {
                if (error) {
                    if (then) then(false);
                    return;
                }
                if (result.is_string()) {
                    // A page whose agent already carries a suffix (set by an earlier pass)
                    // gets the current one in its place, not a second one.
                    std::string own = result.get<std::string>();
                    auto earlier = own.find(kUserAgentSuffixStart);
                    // Cuts from the mark to the end, so anything that followed the earlier suffix
                    // goes too.
                    if (earlier != std::string::npos) own.erase(earlier);
                    if (auto view = weakView.lock()) {
                        view->setCustomUserAgent(own + suffix);
                        if (auto& observer = userAgentObserver()) observer(*view, own + suffix);
                    }
                }
                if (then) then(true);
            });
    });
}

void setUserAgentObserver(std::function<void(platform::WebView&, const std::string&)> observer) {
    userAgentObserver() = std::move(observer);
}

}  // namespace app
