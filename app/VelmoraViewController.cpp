/*
 * Shows the web application in a full-screen web view and connects device events, notifications
 * and speech results to it. loadView builds the views; viewDidLoad attaches delegates and
 * observers and chooses the first page. Page loads share mainUrlRequest, which holds the latest
 * request and may be filled before the view exists, and pageRequests_, a count by which the
 * delayed login page notices a newer request. Callbacks that run later capture the controller
 * weakly, so a shared_ptr must own it, as make arranges.
 */
#include "app/VelmoraViewController.h"

#include <algorithm>
#include <cctype>

#include "app/AppConfig.h"
#include "app/AppDelegate.h"
#include "app/WebOrigins.h"
#include "app/AppLog.h"
#include "app/DeviceIdentity.h"
#include "app/Fido/FidoManager.h"
#include "app/SNSOAuth/SNSOauthManager.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Url.h"
#include "platform/ui/Device.h"

namespace app {
namespace {

constexpr double kRequestTimeoutSeconds = 60;

platform::HttpRequest requestFor(const std::string& url, const std::string& method = "GET") {
    platform::HttpRequest request;
    request.method = method;
    request.url = url;
    request.timeoutSeconds = kRequestTimeoutSeconds;
    return request;
}

// Parameter values are texts; anything else is written as its JSON text.
std::string parameterText(const platform::Json& parameters) {
    // A text value loses its JSON quotes and a number keeps its JSON form: id with "7" gives id=7,
    // n with 2 gives n=2, and the two are joined by an ampersand. Anything but an object gives an
    // empty string.
    std::string text;
    if (!parameters.is_object()) return text;
    for (auto it = parameters.begin(); it != parameters.end(); ++it) {
        if (!text.empty()) text += "&";
        text += it.key() + "=" + (it->is_string() ? it->get<std::string>() : platform::json::compact(*it));
    }
    return text;
}

}  // namespace

// Wiring that needs a shared pointer to this object is left to loadView and viewDidLoad, since
// shared_from_this cannot be used before a shared_ptr owns the controller.
VelmoraViewController::VelmoraViewController()
    : platform::ViewController("VelmoraViewController"),
      messageProcessor(std::make_shared<platform::MessageProcessor>()),
      userDefault(platform::UserDefaults::standard()),
      speechSynthesis(SpeechSynthesis::make()),
      locationManagerClass(LocationManagerClass::shared()) {}

VelmoraViewController::~VelmoraViewController() = default;

std::shared_ptr<VelmoraViewController> VelmoraViewController::make() {
    return std::make_shared<VelmoraViewController>();
}

std::shared_ptr<VelmoraViewController> VelmoraViewController::selfPointer() {
    return std::static_pointer_cast<VelmoraViewController>(shared_from_this());
}

void VelmoraViewController::setFloatingButton(const std::shared_ptr<FloatingButton>& button) {
    floatingButton = button;
    if (button) button->setHidden(true);
}

void VelmoraViewController::loadView() {
    // The "Main" storyboard's scene: a full-screen web view and the chatbot button.
    auto root = std::make_shared<platform::View>(platform::Screen::main().bounds());
    setView(root);
    auto webView = platform::WebView::make(root->bounds());
    webView->setAutoresizingMask(platform::Autoresizing::kFlexibleWidth | platform::Autoresizing::kFlexibleHeight);
    root->addSubview(webView);
    wvMain = webView;
    // Pull-to-refresh on the page reloads it.
    auto refresh = std::make_shared<platform::RefreshControl>();
    // The view tree owned by this controller holds the action through the web view and its refresh
    // control, so a strong capture would keep the controller alive for good.
    std::weak_ptr<VelmoraViewController> weakSelf = selfPointer();
    refresh->addAction(platform::ControlEvent::ValueChanged, [weakSelf](platform::Control& control) {
        auto self = weakSelf.lock();
        auto* pulled = dynamic_cast<platform::RefreshControl*>(&control);
        if (self && pulled) self->refreshWebView(*pulled);
    });
    webView->scrollView()->setRefreshControl(refresh);
    auto button = std::make_shared<FloatingButton>();
    button->setFrame(platform::Rect(root->bounds().width() - 76, root->bounds().height() - 120, 60, 60));
    root->addSubview(button);
    setFloatingButton(button);
}

void VelmoraViewController::viewDidLoad() {
    logger = std::make_shared<platform::VelmoraLogger>();
    APP_LOG(logger, "viewDidLoad()");
    platform::ViewController::viewDidLoad();

    auto self = selfPointer();
    auto webView = wvMain.lock();
    if (webView) {
        // Sent to the back so that the page does not cover the chatbot button, which loadView
        // placed in the same view.
        view()->addSubview(webView);
        view()->sendSubviewToBack(webView);
        webView->setNavigationDelegate(std::weak_ptr<platform::NavigationDelegate>(self));
        webView->setUIDelegate(std::weak_ptr<platform::UIDelegate>(self));
        applyCustomUserAgent(webView);
    }

    messageProcessor->setMessageDelegate(std::weak_ptr<platform::messageDelegate>(self));
    messageProcessor->setPaymentDelegate(std::weak_ptr<platform::paymentDelegate>(self));
    // A fax, FIDO or SNS call past its operation's bound is refused before it reaches the
    // controller, and fails as the operation fails.
    fax::refuseDocumentsPastTheirBound();
    FidoManager::answerCallsPastTheirBound();
    SNSOauthManager::answerCallsPastTheirBound();

    loadingIndicator = std::make_shared<platform::ActivityIndicator>(platform::ActivityIndicator::Style::WhiteLarge);
    loadingIndicator->setFrame(platform::Rect(0, 0, 10, 10));
    loadingIndicator->setCenter(view()->center());
    loadingIndicator->color = platform::Color::gray();
    view()->addSubview(loadingIndicator);

    if (webView && !webView->subviews().empty()) {
        if (auto scroll = std::dynamic_pointer_cast<platform::ScrollView>(webView->subviews().front()))
            scroll->bounces = false;
    }

    // A request stored before the view was loaded takes the login page's place. Both loadMainUrl
    // and loadMainRequest can leave one here while no web view exists.
    if (!mainUrlRequest) {
        requestVelmoraIndexPage();
    } else if (webView) {
        webView->load(*mainUrlRequest);
    }

    // Set after the choice above: until then loadMainRequest just stores its request, and from
    // here on it loads at once.
    isVelmoraMainViewInit = true;
    // Shake events go to the first responder, so motionEnded depends on this call.
    becomeFirstResponder();

    std::weak_ptr<VelmoraViewController> weakSelf = self;
    // The handler locks its weak pointer before use, so a result that arrives after the controller
    // is gone does nothing. The two notification observers below work the same way.
    speechRecognitionResult().observeValues(std::weak_ptr<void>(self), [weakSelf](const std::optional<std::string>& v) {
        if (auto controller = weakSelf.lock()) controller->onSpeechRecognitionResult(v);
    });

    auto& center = platform::NotificationCenter::defaultCenter();
    center.addObserver("smsCallbackObserver", std::weak_ptr<void>(self), [weakSelf](const platform::Notification& n) {
        if (auto controller = weakSelf.lock()) controller->showSpinningWheel(n);
    });
    center.addObserver("processArrivalEventObserver", std::weak_ptr<void>(self),
                       [weakSelf](const platform::Notification& n) {
                           if (auto controller = weakSelf.lock()) controller->processArrivalEvent(n);
                       });
}

void VelmoraViewController::viewWillAppear(bool animated) {
    APP_LOG(logger, "viewWillAppear(_:)");
    platform::ViewController::viewWillAppear(animated);
    auto self = selfPointer();
    messageProcessor->setMessageDelegate(std::weak_ptr<platform::messageDelegate>(self));
    // One registration per controller: a second one would answer the page twice.
    if (callBackFuncObserved_) return;
    callBackFuncObserved_ = true;
    std::weak_ptr<VelmoraViewController> weakSelf = self;
    platform::NotificationCenter::defaultCenter().addObserver(
        "callBackFunc", std::weak_ptr<void>(self), [weakSelf](const platform::Notification& n) {
            if (auto controller = weakSelf.lock()) controller->postCallBackFuncWithDictionary(n);
        });
}

void VelmoraViewController::requestVelmoraIndexPage() {
    std::string loginUrl = AppConfig::PORTAL_LOGIN_URL();
    APP_LOG(logger, "requestVelmoraIndexPage()", "requestURL = " + loginUrl);
    auto webView = wvMain.lock();
    if (!webView) return;
    std::weak_ptr<VelmoraViewController> weakSelf = selfPointer();
    // Taken before the asynchronous work starts. With a count of 0 here, a push that calls
    // loadMainUrl raises it to 1, and the mismatch found in loadLogin drops the login page.
    const uint64_t requestsBefore = pageRequests_;
    // The login page leaves only after its user agent is set; a failed evaluation loads nothing.
    // A page asked for while the agent was being read (a tapped push at launch) wins: loading
    // the login page after it would hide what the patient asked to see.
    applyCustomUserAgent(webView, [weakSelf, loginUrl, requestsBefore](bool evaluated) {
        if (!evaluated) return;
        // The application delegate may hold this back, so the controller's life and the count are
        // checked when it runs, not when it is made.
        auto loadLogin = [weakSelf, loginUrl, requestsBefore] {
            auto controller = weakSelf.lock();
            if (!controller) return;
            if (controller->pageRequests_ != requestsBefore) {
                APP_LOG(controller->logger, "requestVelmoraIndexPage()", "another page was requested meanwhile");
                return;
            }
            controller->loadMainUrl(loginUrl);
        };
        if (auto delegate = AppDelegate::shared())
            delegate->afterLaunchPush("the login page", loadLogin);
        else
            loadLogin();
    });
}

// A URL that does not parse changes neither the stored request nor the count. Otherwise both are
// updated even without a web view, and viewDidLoad loads the stored request later.
void VelmoraViewController::loadMainUrl(const std::string& url) {
    if (!platform::Url::parse(url)) {
        APP_LOG(logger, "loadMainUrl(_:)", "not a URL", urlForLog(url));
        return;
    }
    mainUrlRequest = requestFor(url);
    ++pageRequests_;
    if (auto webView = wvMain.lock()) webView->load(*mainUrlRequest);
}

// For GET, a parameter id with the text "7" is appended to the URL as ?id=7; for other methods
// id=7 becomes a form body with its content type. Parameters that are empty or not an object leave
// the request without either. The method may come in any letter case, as it is raised to capitals
// before the comparison.
void VelmoraViewController::loadMainRequest(const std::string& url, const std::string& method,
                                            const platform::Json& parameters) {
    if (!platform::Url::parse(url)) {
        APP_LOG(logger, "loadMainRequest(url:method:parameters:)", "not a URL", urlForLog(url));
        return;
    }
    std::string upper = method;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    mainUrlRequest = requestFor(url, upper);
    bool hasParameters = parameters.is_object() && !parameters.empty();
    if (hasParameters) {
        std::string text = parameterText(parameters);
        if (upper == "GET") {
            mainUrlRequest = requestFor(url + "?" + text);
        } else {
            mainUrlRequest->setHeader("Content-Type", "application/x-www-form-urlencoded");
            mainUrlRequest->body = platform::bytesOf(text);
        }
    }
    // Before setup the count can stay as it is: viewDidLoad finds the stored request and never
    // starts the login page that the count would hold back.
    if (!isVelmoraMainViewInit) return;
    ++pageRequests_;
    if (auto webView = wvMain.lock()) webView->load(*mainUrlRequest);
}

void VelmoraViewController::refreshWebView(platform::RefreshControl& control) {
    refreshFlag = true;
    std::weak_ptr<platform::WebView> weakView = wvMain;
    // The control arrives by reference and may be gone when the queued block runs, so a weak
    // pointer is derived from it. The spinner is stopped right after the reload is started,
    // without waiting for the page to finish loading.
    std::weak_ptr<platform::RefreshControl> weakControl =
        std::static_pointer_cast<platform::RefreshControl>(control.weak_from_this().lock());
    platform::dispatchMain([weakView, weakControl] {
        if (auto webView = weakView.lock()) webView->reload();
        if (auto refresh = weakControl.lock()) refresh->endRefreshing();
    });
}

void VelmoraViewController::motionEnded(platform::MotionType motion) {
    if (motion != platform::MotionType::Shake) return;
    APP_LOG(logger, "motionEnded(_:with:)", "Why are you shaking me?");
    callBackFuncWithDictionary("phoneShakeEvent", platform::Json{{"success", true}});
}

// The answer comes from isRotation alone, so a change to that flag takes effect the next time
// rotation is asked about.
bool VelmoraViewController::shouldAutorotate() {
    APP_LOG(logger, "shouldAutorotate");
    return isRotation;
}

platform::StatusBarStyle VelmoraViewController::preferredStatusBarStyle() {
    APP_LOG(logger, "preferredStatusBarStyle");
    return platform::StatusBarStyle::Default;
}

void VelmoraViewController::httpResponseWithReqType(const std::string&, const platform::Json&) {
    APP_LOG(logger, "httpResponse(reqType:response:)", "httpResponse");
}

}  // namespace app
