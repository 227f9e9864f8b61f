/*
 * Runs the sign-in page in a web view inside a navigation controller and reports its outcome to a
 * delegate. showSigninWebview comes first, keeping the request and tinting the bar; viewDidLoad
 * then wires up the web view that loadView made and loads that request. What the page returns
 * leaves through reportReturnUrl or reportCallback.
 */
#include "app/SigninViewController.h"

#include "app/AppLog.h"
#include "app/DeviceIdentity.h"
#include "platform/ui/ContainerControllers.h"
#include "platform/ui/Device.h"
#include "platform/ui/Image.h"

namespace app {

// Reads six hex digits after "#" as an opaque colour: "#336699" gives 0x33, 0x66 and 0x99, that is
// 0.2, 0.4 and 0.6. Text without a leading "#" gives none, while "#" alone leaves value at 0 and
// gives black.
std::optional<platform::Color> navigationBarColor(const std::string& text) {
    if (text.empty() || text[0] != '#') return std::nullopt;
    std::string digits;
    for (char c : text)
        if (c != '#') digits += c;
    size_t i = 0;
    if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) i = 2;
    uint64_t value = 0;
    // Reading stops at the first character that is not a hex digit and keeps what came before.
    // Digits fill from the right, so with eight the last six count, and "#FFF" is 0x000FFF: red 0,
    // green 15, blue 255.
    for (; i < digits.size(); ++i) {
        char c = digits[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        // Only the low 24 bits are used; keep the number from growing without bound.
        value = ((value << 4) | static_cast<uint64_t>(digit)) & 0xFFFFFFFFu;
    }
    return platform::Color::rgba(double((value >> 16) & 0xFF) / 255.0, double((value >> 8) & 0xFF) / 255.0,
                                 double(value & 0xFF) / 255.0, 1);
}

SigninViewController::SigninViewController() : ModalWebViewController("SigninViewController") {}

void SigninViewController::showSigninWebview(const std::vector<std::string>& params) {
    urlRequest = buildModalWebRequest(params, velmoraLog, "showSigninWebview(params:)");
    // The colour is the fourth entry; without a request, that entry or a readable colour, the bar
    // keeps its look.
    if (!urlRequest || params.size() < 4) return;
    auto color = navigationBarColor(params[3]);
    if (!color) return;
    auto navigation = navigationController();
    if (!navigation) return;
    auto bar = navigation->navigationBar();
    bar->barTintColor = *color;
    bar->isTranslucent = false;
}

void SigninViewController::loadView() {
    // The storyboard scene: a web view with the default configuration filling the screen.
    auto root = std::make_shared<platform::View>(platform::Screen::main().bounds());
    setView(root);
    auto webView = platform::WebView::make(root->bounds());
    webView->setAutoresizingMask(platform::Autoresizing::kFlexibleWidth | platform::Autoresizing::kFlexibleHeight);
    root->addSubview(webView);
    // wvSign does not own the web view; being a subview of the root is what keeps it alive after
    // this method.
    wvSign = webView;
}

void SigninViewController::viewDidLoad() {
    platform::ViewController::viewDidLoad();
    APP_LOG(velmoraLog, "viewDidLoad()");
    auto self = std::static_pointer_cast<SigninViewController>(selfModal());
    auto webView = wvSign.lock();
    if (webView) {
        if (!webView->subviews().empty())
            if (auto scroll = std::dynamic_pointer_cast<platform::ScrollView>(webView->subviews().front()))
                scroll->bounces = false;
        view()->addSubview(webView);
        // Both delegates are passed as weak pointers and set before the load below, so the first
        // navigation already reaches them.
        webView->setNavigationDelegate(std::weak_ptr<platform::NavigationDelegate>(self));
        webView->setUIDelegate(std::weak_ptr<platform::UIDelegate>(self));
        // The agent is set later on the main queue; the first request leaves before it.
        applyCustomUserAgent(webView);
        if (urlRequest) webView->load(*urlRequest);
    }
    makeLoadingIndicator();

    if (auto navigation = navigationController()) {
        auto bar = navigation->navigationBar();
        bar->titleTextAttributes.foregroundColor = platform::Color::white();
        if (auto item = bar->topItem()) item->title = "본인인증";
    }

    auto button = std::make_shared<platform::Button>(platform::Button::Type::Custom);
    button->setImage(platform::Image::named("close"));
    // The button hangs from this controller's own navigation item, so a strong capture would keep
    // the two alive through each other.
    std::weak_ptr<SigninViewController> weakSelf = self;
    button->addAction(platform::ControlEvent::TouchUpInside, [weakSelf](platform::Control&) {
        if (auto controller = weakSelf.lock()) controller->fbButtonPressed();
    });
    button->setFrame(platform::Rect(0, 0, 30, 30));
    auto item = std::make_shared<platform::BarButtonItem>();
    item->customView = button;
    item->style = platform::BarButtonItem::Style::Plain;
    button->widthConstraint = platform::View::SizeConstraint{24, true};
    button->heightConstraint = platform::View::SizeConstraint{24, true};
    navigationItem().rightBarButtonItem = item;

    messageProcessor = std::make_shared<platform::MessageProcessor>();
}

// Closing by the button only dismisses the screen; it calls neither report method.
void SigninViewController::fbButtonPressed() { dismiss(true); }

void SigninViewController::didCommitNavigation(platform::WebView& webView, const platform::Navigation&) {
    APP_PAGE_LOG(velmoraLog, &webView, "", false, "webView(_:didCommit:)");
    showLoading();
}

void SigninViewController::didFinishNavigation(platform::WebView& webView, const platform::Navigation&) {
    APP_PAGE_LOG(velmoraLog, &webView, "", false, "webView(_:didFinish:)");
    hideLoading();
}

void SigninViewController::reportReturnUrl(const std::string& strUrl) {
    // In the main controller closeAction2 loads the address if its scheme is http or https.
    // Without a delegate the report is dropped.
    if (delegate) delegate->closeAction2(strUrl);
}

void SigninViewController::reportCallback(const std::string& callbackFn, const platform::Json& params) {
    if (delegate) delegate->closePopupAction2(callbackFn, params);
}

}  // namespace app
