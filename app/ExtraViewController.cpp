/*
 * Shows a web page in a full-screen popup with a bar for back, forward, refresh and close.
 * loadExtraWebview() prepares the request; once the view has loaded, the shared cookies are copied
 * into a private store, then the web view is created, its user agent is set, and only then is the
 * request loaded. While a page has opened a child web view, createdWebView, the bar acts on that
 * child instead of the main view. Results go back to the opener through a weak delegate.
 */
#include "app/ExtraViewController.h"

#include <strings.h>

#include <cstdio>

#include "app/AppLog.h"
#include "app/DeviceIdentity.h"
#include "app/WebOrigins.h"
#include "app/PageScripts.h"
#include "app/ScreenParts.h"
#include "platform/foundation/Cookies.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/Device.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/web/WebsiteDataStore.h"

namespace app {
namespace {
// Taken off the container's height and used as the bar's height, so the two fill the screen
// without overlapping.
constexpr double kMenuHeight = 44;
}  // namespace

ExtraViewController::ExtraViewController() : ModalWebViewController("ExtraViewController") {
    setModalPresentationStyle(platform::ModalPresentationStyle::FullScreen);
}

ExtraViewController::~ExtraViewController() { APP_PRINT("ExtraViewcontroller deinited.."); }

std::shared_ptr<ExtraViewController> ExtraViewController::selfExtra() {
    return std::static_pointer_cast<ExtraViewController>(selfController());
}

// Only stores the request. It has to be in place by the time the user agent callback in
// setUpWebView() runs, or the popup stays without a page.
void ExtraViewController::loadExtraWebview(const std::vector<std::string>& params) {
    urlRequest = buildModalWebRequest(params, velmoraLog, "loadExtraWebview(params:)");
}

void ExtraViewController::loadView() {
    // The storyboard scene: the web view's container above a menu bar of four buttons.
    platform::Rect bounds = platform::Screen::main().bounds();
    auto root = std::make_shared<platform::View>(bounds);
    setView(root);
    auto container = std::make_shared<platform::View>(
        platform::Rect(0, 0, bounds.width(), bounds.height() - kMenuHeight));
    container->setAutoresizingMask(platform::Autoresizing::kFlexibleWidth | platform::Autoresizing::kFlexibleHeight);
    root->addSubview(container);
    wvExtraParentView = container;
    // On a 400 by 800 screen the container is 756 high, the bar starts at y 756, and the four
    // buttons are 100 wide at x 0, 100, 200 and 300.
    auto menu = std::make_shared<platform::View>(
        platform::Rect(0, bounds.height() - kMenuHeight, bounds.width(), kMenuHeight));
    root->addSubview(menu);
    menuView = menu;
    // The order here is the order on screen, from left to right; the loop count and the division
    // by 4 must match the number of entries.
    std::weak_ptr<platform::View>* outlets[] = {&menuBack, &menuFoward, &menuRefresh, &menuClose};
    double width = bounds.width() / 4;
    for (size_t i = 0; i < 4; ++i) {
        auto button = std::make_shared<platform::View>(platform::Rect(width * double(i), 0, width, kMenuHeight));
        menu->addSubview(button);
        *outlets[i] = button;
    }
}

void ExtraViewController::viewDidLoad() {
    platform::ViewController::viewDidLoad();
    APP_LOG(velmoraLog, "viewDidLoad()");

    // The recognizers belong to views that the controller owns, so their closures hold it weakly
    // to avoid a cycle.
    std::weak_ptr<ExtraViewController> weakSelf = selfExtra();
    // Takes the action as a member pointer so that one helper serves the four buttons; an outlet
    // whose view is gone is skipped.
    auto addTap = [&](const std::weak_ptr<platform::View>& outlet, void (ExtraViewController::*action)()) {
        auto target = outlet.lock();
        if (!target) return;
        target->addGestureRecognizer(std::make_shared<platform::GestureRecognizer>(
            platform::GestureRecognizer::Kind::Tap, [weakSelf, action](platform::GestureRecognizer&) {
                if (auto self = weakSelf.lock()) ((*self).*action)();
            }));
    };
    addTap(menuBack, &ExtraViewController::backAction);
    addTap(menuFoward, &ExtraViewController::fowardAction);
    addTap(menuRefresh, &ExtraViewController::refreshAction);
    addTap(menuClose, &ExtraViewController::closeAction);

    makeLoadingIndicator();
    prepareWebView();
    messageProcessor = std::make_shared<platform::MessageProcessor>();
}

void ExtraViewController::prepareWebView() {
    // The popup's pages get the patient's session through a copy of the shared cookies in
    // a store of their own; nothing they set reaches the shared storage.
    platform::WebViewConfiguration configuration;
    auto cookies = platform::HTTPCookieStorage::shared().cookies();
    auto store = platform::WebsiteDataStore::nonPersistentDataStore();
    platform::DispatchGroup group;
    // On older systems nothing enters the group, so the set-up below has no cookie to wait for.
    if (platform::Device::current().systemVersionAtLeast("11.0")) {
        for (const auto& cookie : cookies) {
            // Entered before the cookie is handed over: if the completion ran first, leave would
            // come without a matching enter and the group could finish early.
            group.enter();
            store->httpCookieStore().setCookie(cookie, [group]() mutable { group.leave(); });
        }
    }
    // The pending set-up holds the popup weakly: one dismissed meanwhile is never set up.
    std::weak_ptr<ExtraViewController> weakSelf = selfExtra();
    // Runs once each cookie's completion has left the group, so the first request cannot go out
    // ahead of the session cookies. The lambda is mutable because it changes its own copy of the
    // configuration.
    group.notify([weakSelf, configuration, store]() mutable {
        configuration.websiteDataStore = store;
        if (auto self = weakSelf.lock()) self->setUpWebView(configuration);
    });
}

void ExtraViewController::setUpWebView(platform::WebViewConfiguration configuration) {
    auto self = selfExtra();
    // The content controller gets a wrapper built on a weak pointer, so registering the handler
    // does not itself keep the popup alive. The name must equal the one removed in
    // viewWillDisappear().
    configuration.userContentController->addScriptMessageHandler(
        std::make_shared<LeakAvoider>(std::weak_ptr<platform::ScriptMessageHandler>(self)), "callback");
    // A page's script may focus a field and bring up the keyboard without a tap.
    configuration.scriptFocusWithoutUserGesture = true;
    auto container = wvExtraParentView.lock();
    // Without a container the web view takes the bounds of the whole view and is added there.
    auto webView = CustomWKWebView::make(container ? container->bounds() : view()->bounds(), configuration);
    // A weak outlet: the local pointer keeps the web view alive until addSubview gives it an
    // owner.
    wvExtra = webView;
    webView->setNavigationDelegate(std::weak_ptr<platform::NavigationDelegate>(self));
    webView->setUIDelegate(std::weak_ptr<platform::UIDelegate>(self));
    webView->setAutoresizingMask(platform::Autoresizing::kFlexibleWidth | platform::Autoresizing::kFlexibleHeight);
    if (container)
        container->addSubview(webView);
    else
        view()->addSubview(webView);

    std::weak_ptr<ExtraViewController> weakSelf = self;
    // Loading waits for this callback so that the first request already carries the custom user
    // agent. A failed evaluation, a popup that is gone or a missing request means that nothing is
    // loaded.
    applyCustomUserAgent(webView, [weakSelf](bool evaluated) {
        if (!evaluated) return;
        auto controller = weakSelf.lock();
        if (!controller || !controller->urlRequest) return;
        if (auto page = controller->wvExtra.lock()) page->load(*controller->urlRequest);
    });
}

void ExtraViewController::viewWillAppear(bool animated) {
    ModalWebViewController::viewWillAppear(animated);
    // The screen can appear more than once; the flag keeps a second appearance from registering
    // the observers again and handling each keyboard event twice.
    if (keyboardObserved_ || !platform::Device::current().systemVersionAtLeast("12.0")) return;
    keyboardObserved_ = true;
    std::weak_ptr<ExtraViewController> weakSelf = selfExtra();
    auto& center = platform::NotificationCenter::defaultCenter();
    for (const char* name : {platform::kKeyboardWillShow, platform::kKeyboardWillHide}) {
        center.addObserver(name, std::weak_ptr<void>(selfExtra()), [weakSelf](const platform::Notification&) {
            if (auto self = weakSelf.lock()) self->keyboardWillChange();
        });
    }
}

void ExtraViewController::viewWillDisappear(bool animated) {
    APP_LOG(velmoraLog, "viewWillDisappear(_:)");
    platform::ViewController::viewWillDisappear(animated);
    if (auto webView = wvExtra.lock()) webView->configuration().userContentController->removeScriptMessageHandler("callback");
}

// Called for both showing and hiding the keyboard: it moves the page's scroll views back to the
// origin without animation, undoing a shift made for the keyboard. Only direct subviews of the
// main web view are looked at.
void ExtraViewController::keyboardWillChange() {
    auto webView = wvExtra.lock();
    if (!webView) return;
    for (const auto& subview : webView->subviews()) {
        if (auto scroll = std::dynamic_pointer_cast<platform::ScrollView>(subview))
            scroll->setContentOffset(platform::Point{0, 0}, false);
    }
}

void ExtraViewController::backAction() {
    APP_LOG(velmoraLog, "backAction()");
    if (createdWebView) {
        // A second reference keeps the child alive for this block even if closeChildWebView()
        // clears the member.
        auto child = createdWebView;
        child->goBack();
        // With no back item left after goBack(), the child is closed and the bar returns to the
        // main page.
        if (auto item = child->backItem())
            APP_PRINT("item is %s", schemeAndHostForLog(item->url).c_str());
        else
            closeChildWebView();
        return;
    }
    if (auto webView = wvExtra.lock()) webView->goBack();
}

void ExtraViewController::fowardAction() {
    APP_LOG(velmoraLog, "fowardAction()");
    if (createdWebView) {
        createdWebView->goForward();
    } else if (auto webView = wvExtra.lock()) {
        webView->goForward();
    }
}

void ExtraViewController::refreshAction() {
    APP_LOG(velmoraLog, "refreshAction()");
    if (createdWebView) {
        createdWebView->reload();
    } else if (auto webView = wvExtra.lock()) {
        webView->reload();
    }
}

void ExtraViewController::closeAction() {
    APP_LOG(velmoraLog, "closeAction()");
    // Closes one layer per tap: with a child open the first tap removes the child, and the next
    // one dismisses the popup.
    if (createdWebView) {
        closeChildWebView();
        return;
    }
    dismiss(true);
}

void ExtraViewController::decidePolicyForNavigationResponse(
    platform::WebView& webView, const platform::NavigationResponse& navigationResponse,
    std::function<void(platform::NavigationResponsePolicy)> decisionHandler) {
    const auto& response = navigationResponse.response;
    // Responses that are not HTTP, or have no URL, are refused; the cookie code below relies on
    // the URL being there. Each path calls decisionHandler exactly once, as the web view waits for
    // its answer.
    if (!response.isHttp || !response.url) {
        decisionHandler(platform::NavigationResponsePolicy::Cancel);
        return;
    }
    // What the response sets goes to the store of the web view that received it.
    if (platform::Device::current().systemVersionAtLeast("11.0")) {
        auto& store = webView.configuration().websiteDataStore->httpCookieStore();
        for (const auto& [name, value] : response.headerFields) {
            // "Set-Cookie" has 10 characters, so the length test drops most names cheaply before
            // the comparison that ignores case; "set-cookie" passes too.
            if (name.size() != 10 || strcasecmp(name.c_str(), "Set-Cookie") != 0) continue;
            // The response URL gives the parser the context for attributes the header leaves out;
            // a value it cannot parse is skipped.
            if (auto cookie = platform::HTTPCookieStorage::parseSetCookie(value, *response.url))
                store.setCookie(*cookie);
        }
    }
    decisionHandler(platform::NavigationResponsePolicy::Allow);
}

void ExtraViewController::didCommitNavigation(platform::WebView&, const platform::Navigation&) { showLoading(); }

void ExtraViewController::didFinishNavigation(platform::WebView& page, const platform::Navigation&) {
    APP_PAGE_LOG(velmoraLog, &page, "", false, "webView(_:didFinish:)");
    hideLoading();
    // The page that finished may be another view, but the inset rule below is applied to the main
    // web view.
    auto webView = wvExtra.lock();
    if (!webView || !platform::Device::current().systemVersionAtLeast("11.0")) return;
    auto scroll = webView->scrollView();
    // Content shorter than the screen gets no automatic inset: on a screen 800 high, 600 gives
    // Never, while 800 or 1200 gives Automatic.
    scroll->contentInsetAdjustmentBehavior = scroll->contentSize.height < platform::Screen::main().bounds().height()
                                                 ? platform::ContentInsetAdjustment::Never
                                                 : platform::ContentInsetAdjustment::Automatic;
}

void ExtraViewController::didFailNavigation(platform::WebView& webView, const platform::Navigation& navigation,
                                            const platform::WebError& error) {
    // A load stopped by a call is left to the base class: no error is stored and no error screen
    // opens from here.
    if (error.stoppedByCall) {
        ModalWebViewController::didFailNavigation(webView, navigation, error);
        return;
    }
    // Stored before the codes are told apart, so it also holds errors for which no screen is
    // shown.
    extraWebviewError = error;
    // Code 204 only hides the indicator, if there is one, and returns before the error screen and
    // the log lines.
    if (error.code == 204) {
        if (loadingIndicator) {
            loadingIndicator->setHidden(true);
            loadingIndicator->stopAnimating();
        }
        return;
    }
    // Code -999 opens no error screen but is still logged below. For other codes the popup passes
    // itself along as the sender.
    if (error.code != -999) performSegue("presentErrorView", std::any(selfExtra()));
    APP_PAGE_LOG(velmoraLog, &webView, "", false, "webView(_:didFail:withError:)", error.localizedDescription);
    APP_PAGE_LOG(velmoraLog, &webView, "", false, "webView(_:didFail:withError:)", error.code);
}

void ExtraViewController::sendDeviceTokenWithCallBackFn(const std::string& callBackFn) {
    APP_LOG(velmoraLog, "sendDeviceToken(callBackFn:)", callBackFn);
    // No texts means no answer: the page's function is then not called at all.
    auto texts = deviceTokenAnswerTexts(DeviceIdRefill::WhenATokenIsStored);
    if (!texts) return;
    // The push token lets anyone push to the device: only its outline reaches the log.
    APP_LOG(velmoraLog, "sendDeviceToken(callBackFn:)", platform::redact(texts->front()));
    // The name comes from the page and becomes part of a script, so an empty result here stops the
    // call before anything is evaluated.
    auto script = textsCallScript(callBackFn, *texts);
    if (!script) {
        APP_LOG(velmoraLog, "sendDeviceToken(callBackFn:)", "not a function name, nothing sent");
        return;
    }
    APP_LOG(velmoraLog, "sendDeviceToken(callBackFn:)", callBackFn + "(...)");
    evaluateInPage(*script);
}

void ExtraViewController::closeAndCallbackWithCallbackFn(const std::string& callbackFn, const platform::Json& params) {
    APP_LOG(velmoraLog, "closeAndCallback(callbackFn:params:)", callbackFn);
    // Dismissing may release the last outside reference to the popup; this one keeps it valid for
    // the report that follows.
    auto keepAlive = selfExtra();
    dismiss(true);
    // The opener receives an object in every case: an array, a text or null is replaced by an
    // empty one.
    reportCallback(callbackFn, params.is_object() ? params : platform::Json::object());
}

void ExtraViewController::userContentController(platform::UserContentController&, const platform::ScriptMessage&) {}

// The opener is held weakly; if it is gone by now, the URL is dropped silently.
void ExtraViewController::reportReturnUrl(const std::string& strUrl) {
    if (auto opener = delegate.lock()) opener->closeAction(strUrl);
}

// Hands the function name and parameters to the opener under the same rule; no script is run in
// this popup.
void ExtraViewController::reportCallback(const std::string& callbackFn, const platform::Json& params) {
    if (auto opener = delegate.lock()) opener->closePopupAction(callbackFn, params);
}

}  // namespace app
