// What the main web view may load, how the page's other URLs reach native code, the
// navigation callbacks and the page's JavaScript panels.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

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
// Panel title when the bundle has no display name.
constexpr const char kDefaultPanelTitle[] = "벨모라달보병원";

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

std::string panelTitle() {
    auto name = platform::Bundle::main().object("CFBundleDisplayName");
    if (name && name->is_string()) return name->get<std::string>();
    return kDefaultPanelTitle;
}

// Answers a panel exactly once: with the patient's choice, or with the fallback when the
// panel could not be shown or went away without a choice.
class PanelReply {
public:
    PanelReply(std::function<void(bool)> completion, bool fallback)
        : completion_(std::move(completion)), fallback_(fallback) {}
    ~PanelReply() { answer(fallback_); }
    PanelReply(const PanelReply&) = delete;
    PanelReply& operator=(const PanelReply&) = delete;

    void answer(bool value) {
        if (auto completion = std::exchange(completion_, {})) completion(value);
    }

private:
    std::function<void(bool)> completion_;
    bool fallback_;
};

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
    auto reply = std::make_shared<PanelReply>(
        [completionHandler = std::move(completionHandler)](bool) {
            if (completionHandler) completionHandler();
        },
        false);
    std::weak_ptr<VelmoraViewController> weakSelf = selfPointer();
    std::string title = panelTitle();
    platform::dispatchMain([weakSelf, reply, title, message] {
        auto self = weakSelf.lock();
        if (!self) return;  // the reply answers as it goes
        auto alert = platform::AlertController::make(title, message, platform::AlertController::Style::Alert);
        auto bundle = &platform::Bundle::main();
        alert->addAction(platform::AlertAction::make(bundle->localizedString("AlertOK", "확인"),
                                                     platform::AlertAction::Style::Cancel,
                                                     [reply](platform::AlertAction&) { reply->answer(true); }));
        self->present(alert, true);
        if (!alert->presentingViewController()) reply->answer(false);
    });
}

void VelmoraViewController::runJavaScriptConfirmPanel(platform::WebView&, const std::string& message,
                                                      const platform::FrameInfo&,
                                                      std::function<void(bool)> completionHandler) {
    APP_LOG(logger, "webView(_:runJavaScriptConfirmPanelWithMessage:initiatedByFrame:completionHandler:)");
    auto reply = std::make_shared<PanelReply>(
        [completionHandler = std::move(completionHandler)](bool ok) {
            if (completionHandler) completionHandler(ok);
        },
        false);
    std::weak_ptr<VelmoraViewController> weakSelf = selfPointer();
    std::string title = panelTitle();
    platform::dispatchMain([weakSelf, reply, title, message] {
        auto self = weakSelf.lock();
        if (!self) return;
        auto alert = platform::AlertController::make(title, message, platform::AlertController::Style::Alert);
        auto bundle = &platform::Bundle::main();
        alert->addAction(platform::AlertAction::make(bundle->localizedString("AlertCancel", "취소"),
                                                     platform::AlertAction::Style::Cancel,
                                                     [reply](platform::AlertAction&) { reply->answer(false); }));
        alert->addAction(platform::AlertAction::make(bundle->localizedString("AlertOK", "확인"),
                                                     platform::AlertAction::Style::Default,
                                                     [reply](platform::AlertAction&) { reply->answer(true); }));
        self->present(alert, true);
        if (!alert->presentingViewController()) reply->answer(false);
    });
}

void VelmoraViewController::commitPreviewingViewController(platform::WebView&,
                                                           std::shared_ptr<platform::ViewController>) {
    APP_LOG(logger, "webView(_:commitPreviewingViewController:)", "WKWebViewCommitPreviewing");
}

}  // namespace app
