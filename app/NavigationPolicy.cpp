// What the main web view may load, how the page's other URLs reach native code, the
// navigation callbacks and the page's JavaScript panels.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

#include "app/WebViewHelpers.h"
#include "app/AppConfig.h"
#include "app/AppLog.h"
#include "app/VelmoraViewController.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Url.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Device.h"

namespace app {
namespace {

constexpr const char kJscallPrefix[] = "jscall:";

// The scheme: the text before the first ":", when that is a scheme at all.
std::optional<std::string> schemeOf(const std::string& url) {
    size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    for (size_t i = 0; i < colon; ++i) {
        char c = url[i];
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!(letter || (i > 0 && other))) return std::nullopt;
    }
    return url.substr(0, colon);
}

// Schemes the system opener must never be handed: they would run or show local content.
bool neverOpened(const std::string& scheme) {
    std::string lower = scheme;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower == "file" || lower == "javascript" || lower == "data";
}

// The host of the page a navigation comes from, lower-case; empty when there is none.
std::string pageHost(const platform::NavigationAction& action) {
    auto url = platform::Url::parse(action.sourceFrame.request.url);
    std::string host = url ? url->host : "";
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    return host;
}

// The operation name of a "jscall:" URL, for the log: its values may be personal.
std::string operationOf(const std::string& url) {
    std::string rest = url.substr(std::strlen(kJscallPrefix));
    if (rest.rfind("//", 0) == 0) rest.erase(0, 2);
    return rest.substr(0, rest.find('?'));
}

}  // namespace

void VelmoraViewController::decidePolicyForNavigationAction(
    platform::WebView&, const platform::NavigationAction& action, platform::WebpagePreferences& preferences,
    std::function<void(platform::NavigationActionPolicy)> decisionHandler) {
    if (platform::Device::current().systemVersionAtLeast("13.0"))
        preferences.preferredContentMode = platform::WebpagePreferences::ContentMode::Mobile;
    auto url = action.url();
    if (!url) {
        decisionHandler(platform::NavigationActionPolicy::Cancel);
        return;
    }
    auto scheme = schemeOf(*url);
    if (scheme == "http" || scheme == "https") {
        decisionHandler(platform::NavigationActionPolicy::Allow);
        return;
    }
    // Only the hospital's pages may call native code: another page could read the patient's
    // data through it.
    if (url->rfind(kJscallPrefix, 0) == 0) {
        auto hosts = AppConfig::BRIDGE_HOSTS();
        std::string host = pageHost(action);
        if (host.empty() || std::find(hosts.begin(), hosts.end(), host) == hosts.end()) {
            APP_LOG(logger, "parseToNativeFunctions(_:)", "refused a call from a page of another host",
                    host.empty() ? std::string("(none)") : host, operationOf(*url));
            decisionHandler(platform::NavigationActionPolicy::Cancel);
            return;
        }
    }
    parseToNativeFunctions(*url);
    decisionHandler(platform::NavigationActionPolicy::Cancel);
}

void VelmoraViewController::parseToNativeFunctions(const std::string& url) {
    if (url.rfind(kJscallPrefix, 0) == 0) {
        APP_LOG(logger, "parseToNativeFunctions(_:)", "jscall", operationOf(url));
        messageProcessor->handleUrl(url);
        return;
    }
    auto scheme = schemeOf(url).value_or("");
    // Addresses leaving the application (a telephone number, a mail address) are personal.
    APP_LOG(logger, "parseToNativeFunctions(_:)", "open", scheme);
    if (neverOpened(scheme)) {
        APP_LOG(logger, "parseToNativeFunctions(_:)", "not handed to the system", scheme);
        return;
    }
    openExternally(url);
}

void VelmoraViewController::didStartProvisionalNavigation(platform::WebView&, const platform::Navigation&) {
    APP_LOG(logger, "webView(_:didStartProvisionalNavigation:)", "WKWebViewDidStartLoad");
    speechSynthesis->stopSpeech();
}

void VelmoraViewController::didReceiveServerRedirectForProvisionalNavigation(platform::WebView&,
                                                                             const platform::Navigation&) {
    APP_LOG(logger, "webView(_:didReceiveServerRedirectForProvisionalNavigation:)",
            "WKWebViewDidReceiveServerRedirect");
}

void VelmoraViewController::didCommitNavigation(platform::WebView&, const platform::Navigation&) {
    if (!refreshFlag && loadingIndicator) {
        loadingIndicator->setHidden(false);
        loadingIndicator->startAnimating();
    }
    APP_LOG(logger, "webView(_:didCommit:)", "WKWebViewDidCommit");
}

void VelmoraViewController::didFinishNavigation(platform::WebView& webView, const platform::Navigation&) {
    APP_LOG(logger, "webView(_:didFinish:)", "WKWebViewDidFinishLoad");
    if (loadingIndicator) {
        loadingIndicator->stopAnimating();
        loadingIndicator->setHidden(true);
    }
    refreshFlag = false;
    if (mainUrlRequest && mainUrlRequest->url.rfind("https://", 0) == 0) {
        auto current = webView.url();
        std::string mainPage = AppConfig::PORTAL_LOGIN_URL() + "/index?hospitalCd=";
        isEnableFAB.setValue(current.has_value() && current->rfind(mainPage, 0) == 0);
    }
    disableWebGestures(webView);
}

void VelmoraViewController::didFailNavigation(platform::WebView&, const platform::Navigation&,
                                              const platform::WebError& error) {
    velmoraWebviewError = error;
    if (error.code != -999) performSegue("presentErrorView");
    APP_LOG(logger, "webView(_:didFail:withError:)", error.localizedDescription, error.code);
}

void VelmoraViewController::didFailProvisionalNavigation(platform::WebView&, const platform::Navigation&,
                                                         const platform::WebError& error) {
    const char* kind = "UNKNOWN ERROR";
    if (error.code == -1100)
        kind = "URL NOT FOUND ON SERVER";
    else if (error.code == -1003)
        kind = "SERVER CANNOT BE FOUND";
    else if (error.code == -1001)
        kind = "TIMED OUT ERROR";
    APP_LOG(logger, "webView(_:didFailProvisionalNavigation:withError:)", "WKWebView didFailProvisionalNavigation",
            kind);
}

void VelmoraViewController::runJavaScriptAlertPanel(platform::WebView&, const std::string& message,
                                                    const platform::FrameInfo&,
                                                    std::function<void()> completionHandler) {
    APP_LOG(logger, "webView(_:runJavaScriptAlertPanelWithMessage:initiatedByFrame:completionHandler:)");
    presentAlertPanel(selfPointer(), message, std::move(completionHandler));
}

void VelmoraViewController::runJavaScriptConfirmPanel(platform::WebView&, const std::string& message,
                                                      const platform::FrameInfo&,
                                                      std::function<void(bool)> completionHandler) {
    APP_LOG(logger, "webView(_:runJavaScriptConfirmPanelWithMessage:initiatedByFrame:completionHandler:)");
    presentConfirmPanel(selfPointer(), message, std::move(completionHandler));
}

void VelmoraViewController::commitPreviewingViewController(platform::WebView&,
                                                           std::shared_ptr<platform::ViewController>) {
    APP_LOG(logger, "webView(_:commitPreviewingViewController:)", "WKWebViewCommitPreviewing");
}

}  // namespace app
