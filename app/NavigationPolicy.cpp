// What the main web view may load, how the page's other URLs reach native code, the
// navigation callbacks and the page's JavaScript panels.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

#include "app/WebViewHelpers.h"
#include "app/WebOrigins.h"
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

}  // namespace

void VelmoraViewController::decidePolicyForNavigationAction(
    platform::WebView& webView, const platform::NavigationAction& action, platform::WebpagePreferences& preferences,
    std::function<void(platform::NavigationActionPolicy)> decisionHandler) {
    if (platform::Device::current().systemVersionAtLeast("13.0"))
        preferences.preferredContentMode = platform::WebpagePreferences::ContentMode::Mobile;
    auto url = action.url();
    if (!url) {
        decisionHandler(platform::NavigationActionPolicy::Cancel);
        return;
    }
    auto scheme = urlSchemeOf(*url);
    if (scheme == "http" || scheme == "https") {
        decisionHandler(platform::NavigationActionPolicy::Allow);
        return;
    }
    // A blank, srcdoc or data: frame of the page's own is not loaded either, but it is no
    // hand-off: nothing is logged as refused.
    if (isFrameDocumentOfThePage(*url)) {
        decisionHandler(platform::NavigationActionPolicy::Cancel);
        return;
    }
    // Only the hospital's pages may call native code (the portal's and those of the
    // bridge-hosts setting; a plain-http page of those hosts is not one of them, as anyone on
    // its network could write it): another page could read the patient's data or act in the
    // hospital's name. A hand-off to the system (a telephone call, a
    // partner app) may come from whichever page the view shows, but not from a frame of
    // another site inside it. The frame that sent the navigation counts.
    const std::string sender = senderUrlOf(action);
    if (!senderMayAsk(*url, sender, webView.url().value_or(""), originsOfHostSettings(AppConfig::BRIDGE_HOST_SETTINGS()))) {
        auto origin = webOriginOf(sender);
        const std::string host = origin ? origin->host : urlSchemeOf(sender).value_or("(none)");
        // Summed by host: however many names a page makes up, the count says how many calls;
        // the hosts beyond the first few are summed together, however many a page frames.
        if (url->rfind(kJscallPrefix, 0) == 0)
            APP_PAGE_LOG_OF_A_KIND(logger, &webView, "refused a call from a page of another host " + host,
                                   kRefusedCallOfMoreHosts, "parseToNativeFunctions(_:)",
                                   "refused a call from a page of another host", host, bridgeOperationOf(*url));
        else
            APP_PAGE_LOG_ROUTINE_OF_A_KIND(logger, &webView, kRefusedHandOffsOfMoreHosts, "parseToNativeFunctions(_:)",
                                           "refused a hand-off from a frame of another host", host,
                                           scheme.value_or("(none)"));
        decisionHandler(platform::NavigationActionPolicy::Cancel);
        return;
    }
    parseToNativeFunctions(*url);
    decisionHandler(platform::NavigationActionPolicy::Cancel);
}

void VelmoraViewController::parseToNativeFunctions(const std::string& url) {
    if (url.rfind(kJscallPrefix, 0) == 0) {
        APP_PAGE_LOG_ROUTINE_OF_A_KIND(logger, wvMain.lock().get(), kCallsOfMoreNames, "parseToNativeFunctions(_:)",
                                       "jscall", bridgeOperationOf(url));
        messageProcessor->handleUrl(url, wvMain.lock().get());
        return;
    }
    auto scheme = urlSchemeOf(url).value_or("");
    // Addresses leaving the application (a telephone number, a mail address) are personal.
    APP_PAGE_LOG_ROUTINE_OF_A_KIND(logger, wvMain.lock().get(), kHandOffsOfMoreSchemes, "parseToNativeFunctions(_:)",
                                   "open", scheme);
    if (!mayOpenExternally(url)) {
        APP_PAGE_LOG_ROUTINE_OF_A_KIND(logger, wvMain.lock().get(), kUnhandedOfMoreSchemes,
                                       "parseToNativeFunctions(_:)", "not handed to the system", scheme);
        return;
    }
    openExternally(url);
}

void VelmoraViewController::didStartProvisionalNavigation(platform::WebView& webView, const platform::Navigation&) {
    APP_PAGE_LOG(logger, &webView, "", false, "webView(_:didStartProvisionalNavigation:)", "WKWebViewDidStartLoad");
    speechSynthesis->stopSpeech();
}

void VelmoraViewController::didReceiveServerRedirectForProvisionalNavigation(platform::WebView& webView,
                                                                             const platform::Navigation&) {
    APP_PAGE_LOG(logger, &webView, "", false, "webView(_:didReceiveServerRedirectForProvisionalNavigation:)",
                 "WKWebViewDidReceiveServerRedirect");
}

void VelmoraViewController::didCommitNavigation(platform::WebView& webView, const platform::Navigation&) {
    if (!refreshFlag && loadingIndicator) {
        loadingIndicator->setHidden(false);
        loadingIndicator->startAnimating();
    }
    APP_PAGE_LOG(logger, &webView, "", false, "webView(_:didCommit:)", "WKWebViewDidCommit");
}

void VelmoraViewController::didFinishNavigation(platform::WebView& webView, const platform::Navigation&) {
    APP_PAGE_LOG(logger, &webView, "", false, "webView(_:didFinish:)", "WKWebViewDidFinishLoad");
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

void VelmoraViewController::didFailNavigation(platform::WebView& webView, const platform::Navigation& navigation,
                                              const platform::WebError& error) {
    // The page's own call ended its load (on an engine that loads a call to learn who sent
    // it): no newer page comes to end the spinner, and the page is as finished as it gets.
    if (error.stoppedByCall) {
        APP_PAGE_LOG(logger, &webView, "", false, "webView(_:didFail:withError:)",
                     "the page's own call stopped its load");
        didFinishNavigation(webView, navigation);
        return;
    }
    velmoraWebviewError = error;
    if (error.code != -999) performSegue("presentErrorView");
    APP_PAGE_LOG(logger, &webView, "", false, "webView(_:didFail:withError:)", error.localizedDescription, error.code);
}

void VelmoraViewController::didFailProvisionalNavigation(platform::WebView& webView, const platform::Navigation&,
                                                         const platform::WebError& error) {
    const char* kind = "UNKNOWN ERROR";
    if (error.code == -1100)
        kind = "URL NOT FOUND ON SERVER";
    else if (error.code == -1003)
        kind = "SERVER CANNOT BE FOUND";
    else if (error.code == -1001)
        kind = "TIMED OUT ERROR";
    APP_PAGE_LOG(logger, &webView, "", false, "webView(_:didFailProvisionalNavigation:withError:)",
                 "WKWebView didFailProvisionalNavigation", kind);
}

void VelmoraViewController::runJavaScriptAlertPanel(platform::WebView& webView, const std::string& message,
                                                    const platform::FrameInfo&,
                                                    std::function<void()> completionHandler) {
    // A page may ask again and again (answered at once while something else is shown).
    APP_PAGE_LOG(logger, &webView, "", false,
                 "webView(_:runJavaScriptAlertPanelWithMessage:initiatedByFrame:completionHandler:)");
    presentAlertPanel(selfPointer(), message, std::move(completionHandler));
}

void VelmoraViewController::runJavaScriptConfirmPanel(platform::WebView& webView, const std::string& message,
                                                      const platform::FrameInfo&,
                                                      std::function<void(bool)> completionHandler) {
    // A page may ask again and again (answered at once while something else is shown).
    APP_PAGE_LOG(logger, &webView, "", false,
                 "webView(_:runJavaScriptConfirmPanelWithMessage:initiatedByFrame:completionHandler:)");
    presentConfirmPanel(selfPointer(), message, std::move(completionHandler));
}

void VelmoraViewController::commitPreviewingViewController(platform::WebView&,
                                                           std::shared_ptr<platform::ViewController>) {
    APP_LOG(logger, "webView(_:commitPreviewingViewController:)", "WKWebViewCommitPreviewing");
}

}  // namespace app
