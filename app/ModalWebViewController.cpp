/*
 * Runs a web view shown as a popup or sign-in screen: it builds requests from an address, a method
 * and a form body, decides which addresses may load, and turns the others into native calls or
 * hand-offs to the system. An address that is no web page passes the sender check in
 * decidePolicyForNavigationAction before parseToNativeFunctions acts on it. Child windows get this
 * same object as their delegate, so their navigations follow the same rules. The closing methods
 * dismiss the screen first and report to the opener afterwards.
 */
#include "app/WebViewHelpers.h"
#include "app/ModalWebViewController.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>

#include "app/AppLog.h"
#include "app/ErrorViewController.h"
#include "app/ScreenParts.h"
#include "app/WebOrigins.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/TextEncoding.h"
#include "platform/foundation/Url.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Window.h"

namespace app {
namespace {

constexpr double kRequestTimeoutSeconds = 60;

// A request as the log may show it: the address and the form may hold card numbers and
// identity data.
std::string requestForLog(const platform::HttpRequest& request) {
    return request.method + " " + platform::pageForLog(request.url) + " (" + std::to_string(request.body.size()) +
           " bytes)";
}

}  // namespace

// The params are read by position: address, method, form body. Only the address is required; with
// no address, or one without a scheme, the result is nullopt and an error is logged, so callers
// must check before loading.
std::optional<platform::HttpRequest> buildModalWebRequest(const std::vector<std::string>& params,
                                                          const std::shared_ptr<platform::VelmoraLogger>& logger,
                                                          const char* function) {
    std::string first = params.empty() ? std::string() : params[0];
    // Encoding comes before parsing, so characters not allowed in an address, such as a space or
    // Korean text, do not by themselves make it invalid. The same encoded text becomes the
    // request's address.
    std::string encoded = platform::percentEncode(first, platform::CharSet::UrlQueryAllowed);
    auto url = params.empty() ? std::nullopt : platform::Url::parse(encoded);
    if (!url || url->scheme.empty()) {
        if (logger) logger->errorLog(__FILE__, __LINE__, function, {"유효하지 않은 Url호출 = " + first});
        return std::nullopt;
    }
    platform::HttpRequest request;
    request.url = encoded;
    request.timeoutSeconds = kRequestTimeoutSeconds;
    request.method = "GET";
    if (params.size() >= 2) {
        std::string method = params[1];
        // The lambda takes an unsigned char because toupper is undefined for negative values,
        // which a plain char can hold for non-ASCII bytes. "post" becomes "POST".
        std::transform(method.begin(), method.end(), method.begin(), [](unsigned char c) { return std::toupper(c); });
        request.method = method;
        request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    }
    if (params.size() >= 3) {
        std::string body;
        // In form data a bare '+' stands for a space, so a literal plus must travel as %2B: "a+b"
        // is sent as "a%2Bb". Nothing else is escaped here, so the caller has to supply a body
        // that is already in form encoding.
        for (char c : params[2]) {
            if (c == '+')
                body += "%2B";
            else
                body += c;
        }
        // The text is looked for anywhere in the encoded address, not just in the host. Matching
        // requests carry the body as Mac Korean bytes, others carry the string's bytes as they
        // are.
        if (encoded.find("kicc") != std::string::npos) {
            if (auto bytes = platform::encodeText(body, platform::TextEncoding::MacKorean)) request.body = *bytes;
        } else {
            request.body = platform::bytesOf(body);
        }
    }
    APP_LOG(logger, function, "Extra Request Url = " + requestForLog(request));
    return request;
}

ModalWebViewController::ModalWebViewController(std::string className)
    : platform::ViewController(std::move(className)), velmoraLog(std::make_shared<platform::VelmoraLogger>()) {}

ModalWebViewController::~ModalWebViewController() = default;

std::shared_ptr<ModalWebViewController> ModalWebViewController::selfModal() {
    return std::static_pointer_cast<ModalWebViewController>(selfController());
}

void ModalWebViewController::viewWillAppear(bool animated) {
    APP_LOG(velmoraLog, "viewWillAppear(_:)");
    platform::ViewController::viewWillAppear(animated);
    // Set at every appearance, not once, so that this screen is the delegate again whenever it
    // comes back into view. It is passed as a weak pointer, so this hand-over by itself does not
    // keep the screen alive.
    if (messageProcessor) messageProcessor->setMessageDelegate(std::weak_ptr<platform::messageDelegate>(selfModal()));
}

// Each path must answer decisionHandler exactly once, as WebKit requires. Only http and https
// addresses get Allow; a call or a hand-off is carried out natively and still gets Cancel, because
// there is no page to load for it.
void ModalWebViewController::decidePolicyForNavigationAction(
    platform::WebView& webView, const platform::NavigationAction& action, platform::WebpagePreferences& preferences,
    std::function<void(platform::NavigationActionPolicy)> decisionHandler) {
    // The preferred content mode exists from iOS 13 on. Mobile keeps an iPad from asking sites for
    // their desktop pages.
    if (platform::Device::current().systemVersionAtLeast("13.0"))
        preferences.preferredContentMode = platform::WebpagePreferences::ContentMode::Mobile;
    auto url = action.url();
    if (!url) {
        decisionHandler(platform::NavigationActionPolicy::Cancel);
        return;
    }
    // The scheme exactly as written: "HTTP:" is no page of ours either.
    std::string scheme = url->substr(0, url->find(':'));
    // The colon has to be checked too: without one, substr returns the whole text, and a bare
    // "http" would pass as a scheme.
    if (url->find(':') != std::string::npos && (scheme == "http" || scheme == "https")) {
        decisionHandler(platform::NavigationActionPolicy::Allow);
        return;
    }
    // A blank, srcdoc or data: frame of the page's own is not loaded either, but it is no
    // hand-off: nothing is logged as refused.
    if (isFrameDocumentOfThePage(*url)) {
        decisionHandler(platform::NavigationActionPolicy::Cancel);
        return;
    }
    // A modal view shows outside pages too (payment, certification): only the pages of the
    // hosts this view serves may call native code, judged by the frame that sent the call.
    // A hand-off to the system (a card company's app, a telephone call) may come from the
    // page the view shows as well, whichever site that is, but not from a frame of another
    // site inside it.
    const std::string sender = senderUrlOf(action);
    // rfind with position 0 can match only at the very start, so an address that merely contains
    // "jscall:" further on is not taken for a call.
    const bool call = url->rfind("jscall:", 0) == 0;
    if (!senderMayAsk(*url, sender, webView.url().value_or(""), originsOfHostSettings(bridgeHostSettings()))) {
        auto origin = webOriginOf(sender);
        // A sender without a web origin is logged by its scheme, and one without a scheme as
        // "(none)", so the log entry always names something.
        const std::string host = origin ? origin->host : urlSchemeOf(sender).value_or("(none)");
        // Summed by host: however many names a page makes up, the count says how many calls;
        // the hosts beyond the first few are summed together, however many a page frames.
        if (call)
            APP_PAGE_LOG_OF_A_KIND(velmoraLog, &webView, "refused a call from a page of another host " + host,
                                   kRefusedCallOfMoreHosts, "parseToNativeFunctions(_:)",
                                   "refused a call from a page of another host", host, bridgeOperationOf(*url));
        else
            APP_PAGE_LOG_ROUTINE_OF_A_KIND(velmoraLog, &webView, kRefusedHandOffsOfMoreHosts,
                                           "parseToNativeFunctions(_:)",
                                           "refused a hand-off from a frame of another host", host, scheme);
        decisionHandler(platform::NavigationActionPolicy::Cancel);
        return;
    }
    parseToNativeFunctions(*url);
    decisionHandler(platform::NavigationActionPolicy::Cancel);
}

// Does no sender check of its own, so the caller has to make it first, as
// decidePolicyForNavigationAction does. Bridge calls go to the message processor and are dropped
// if there is none; other addresses go to the system only if mayOpenExternally agrees.
void ModalWebViewController::parseToNativeFunctions(const std::string& url) {
    const bool call = url.rfind("jscall:", 0) == 0;
    APP_PAGE_LOG_ROUTINE_OF_A_KIND(velmoraLog, pageWebView().get(), call ? kCallsOfMoreNames : kHandOffsOfMoreSchemes,
                                   "parseToNativeFunctions(_:)", urlForLog(url));
    if (call) {
        if (messageProcessor) messageProcessor->handleUrl(url, pageWebView().get());
        return;
    }
    if (!mayOpenExternally(url)) {
        APP_PAGE_LOG_ROUTINE_OF_A_KIND(velmoraLog, pageWebView().get(), kUnhandedOfMoreSchemes,
                                       "parseToNativeFunctions(_:)", "not handed to the system", urlForLog(url));
        return;
    }
    // Reached only by addresses that are neither bridge calls nor refused by the check above.
    openExternally(url);
}

void ModalWebViewController::didStartProvisionalNavigation(platform::WebView& webView, const platform::Navigation&) {
    APP_PAGE_LOG(velmoraLog, &webView, "", false, "webView(_:didStartProvisionalNavigation:)");
}

// Acts on one kind of failure only: a load stopped by the page's own call is treated as finished.
// Other errors return without a log line.
void ModalWebViewController::didFailNavigation(platform::WebView& webView, const platform::Navigation& navigation,
                                               const platform::WebError& error) {
    // On an engine that loads a call to learn who sent it, the page's own call ends its load
    // and no newer page comes to end the spinner.
    if (!error.stoppedByCall) return;
    APP_PAGE_LOG(velmoraLog, &webView, "", false, "webView(_:didFail:withError:)", "the page's own call stopped its load");
    didFinishNavigation(webView, navigation);
}

// The error code only chooses the wording of the second log line: -1001 gives "TIMED OUT ERROR",
// and a code outside the three listed gives "UNKNOWN ERROR".
void ModalWebViewController::didFailProvisionalNavigation(platform::WebView& webView, const platform::Navigation&,
                                                          const platform::WebError& error) {
    const char* kind = "UNKNOWN ERROR";
    if (error.code == -1100)
        kind = "URL NOT FOUND ON SERVER";
    else if (error.code == -1003)
        kind = "SERVER CANNOT BE FOUND";
    else if (error.code == -1001)
        kind = "TIMED OUT ERROR";
    APP_PAGE_LOG(velmoraLog, &webView, "", false, "webView(_:didFailProvisionalNavigation:withError:)",
                 "WKWebView didFailProvisionalNavigation");
    APP_PAGE_LOG(velmoraLog, &webView, "", false, "webView(_:didFailProvisionalNavigation:withError:)", kind);
}

void ModalWebViewController::runJavaScriptAlertPanel(platform::WebView&, const std::string& message,
                                                     const platform::FrameInfo&,
                                                     std::function<void()> completionHandler) {
    // The handler is moved into the panel helper, so this method must not call it afterwards. The
    // confirm panel below works the same way.
    presentAlertPanel(selfModal(), message, std::move(completionHandler));
}

void ModalWebViewController::runJavaScriptConfirmPanel(platform::WebView&, const std::string& message,
                                                       const platform::FrameInfo&,
                                                       std::function<void(bool)> completionHandler) {
    presentConfirmPanel(selfModal(), message, std::move(completionHandler));
}

std::shared_ptr<platform::WebView> ModalWebViewController::createWebView(
    platform::WebView&, const platform::WebViewConfiguration& configuration, const platform::NavigationAction&) {
    auto page = pageWebView();
    // WebKit requires the returned view to be built with the configuration it passed in. The child
    // covers the page's frame, or the whole view if there is no page yet.
    auto child = platform::WebView::make(page ? page->frame() : view()->bounds(), configuration);
    // An earlier child stays on the screen below; only the newest one is tracked.
    createdWebView = child;
    child->setAutoresizingMask(platform::Autoresizing::kFlexibleWidth | platform::Autoresizing::kFlexibleHeight);
    auto self = selfModal();
    child->setNavigationDelegate(std::weak_ptr<platform::NavigationDelegate>(self));
    child->setUIDelegate(std::weak_ptr<platform::UIDelegate>(self));
    view()->addSubview(child);
    return child;
}

// A close from a view other than the tracked child is ignored, so a page cannot close the main web
// view this way.
void ModalWebViewController::webViewDidClose(platform::WebView& webView) {
    if (!createdWebView || createdWebView.get() != &webView) return;
    createdWebView->stopLoading();
    // The delegates are detached before the child is released, so late callbacks from it no longer
    // reach this screen.
    createdWebView->setNavigationDelegate({});
    createdWebView->setUIDelegate({});
    createdWebView->scrollView()->setDelegate({});
    // This may drop the last reference to the child, so webView must not be used after it.
    closeChildWebView();
}

void ModalWebViewController::closeChildWebView() {
    if (!createdWebView) return;
    // The view leaves the screen first, because the reset gives up the pointer needed to remove
    // it. A second call finds no child and does nothing.
    createdWebView->removeFromSuperview();
    createdWebView.reset();
}

void ModalWebViewController::closePopupReturnUrlWithStrUrl(const std::string& strUrl) {
    APP_LOG(velmoraLog, "closePopupReturnUrl(strUrl:)", schemeAndHostForLog(strUrl));
    // Dismissing can release the last outside owner of this screen. The local pointer keeps the
    // object valid until the report below has been made.
    auto keepAlive = selfModal();
    dismiss(true);
    reportReturnUrl(strUrl);
}

void ModalWebViewController::closePopupWithCallbackFn(const std::string& callbackFn, const platform::Json& params) {
    APP_LOG(velmoraLog, "closePopup(callbackFn:params:)", callbackFn);
    auto keepAlive = selfModal();
    dismiss(true);
    // Empty or non-object params close the popup without any callback, so the opening page hears
    // nothing.
    if (params.is_object() && !params.empty()) reportCallback(callbackFn, params);
}

void ModalWebViewController::executeScreenRotateWithOrientation(const std::string& orientation) {
    APP_LOG(velmoraLog, "executeScreenRotate(orientation:)", "orientation = " + orientation);
    rotateRootView(*view(), orientation);
}

void ModalWebViewController::retryWebviewUrlWithType(const std::string& retryType) {
    APP_LOG(velmoraLog, "retryWebviewUrlWithType(retryType:)", retryType);
}

void ModalWebViewController::prepareForSegue(const platform::StoryboardSegue& segue, const std::any&) {
    APP_LOG(velmoraLog, "prepare(for:sender:)", segue.identifier);
    if (segue.identifier != "presentErrorView") return;
    // The identifier alone does not prove the destination's type; a screen of another class is
    // left untouched.
    auto screen = std::dynamic_pointer_cast<ErrorViewController>(segue.destination);
    if (!screen) return;
    // Without a stored error the screen keeps the value it already has.
    if (extraWebviewError) screen->error = extraWebviewError;
    screen->deleage = std::shared_ptr<velmoraErrorDelegate>(selfModal());
}

// Needs to run once, before showLoading can show a spinner. Each call adds another indicator to
// the view, while showLoading and hideLoading act only on the newest.
void ModalWebViewController::makeLoadingIndicator() {
    loadingIndicator = std::make_shared<platform::ActivityIndicator>(platform::ActivityIndicator::Style::WhiteLarge);
    loadingIndicator->setFrame(platform::Rect(0, 0, 10, 10));
    loadingIndicator->setCenter(view()->center());
    loadingIndicator->color = platform::Color::gray();
    view()->addSubview(loadingIndicator);
}

void ModalWebViewController::showLoading() {
    // This indicator belongs to the whole application, not to this screen, and it is switched on
    // even when the screen has no spinner of its own.
    platform::Application::shared().setNetworkActivityIndicatorVisible(true);
    if (loadingIndicator) {
        loadingIndicator->setHidden(false);
        loadingIndicator->startAnimating();
    }
}

// Calls are not counted: one hideLoading ends the display however many showLoading calls came
// before it.
void ModalWebViewController::hideLoading() {
    platform::Application::shared().setNetworkActivityIndicatorVisible(false);
    if (loadingIndicator) {
        loadingIndicator->stopAnimating();
        loadingIndicator->setHidden(true);
    }
}

// The script runs later, from the main queue, and its result is not reported back. The block holds
// a copy of the script and only a weak pointer, so a waiting script does not keep a closed screen
// alive.
void ModalWebViewController::evaluateInPage(const std::string& script) {
    std::weak_ptr<ModalWebViewController> weakSelf = selfModal();
    platform::dispatchMain([weakSelf, script] {
        auto self = weakSelf.lock();
        // The page is looked up when the block runs, not when it was queued, so the script goes to
        // the page view of that moment. If the screen or its page is gone, the script is dropped.
        auto page = self ? self->pageWebView() : nullptr;
        if (page) page->evaluateJavaScript(script);
    });
}

}  // namespace app
