/*
 * Shows a load error with two buttons and passes the user's choice to a delegate. The presenter
 * sets error and deleage beforehand; loadView() builds the views with a default message, and
 * viewDidLoad() replaces it when an error is set. Each button action reports a retry type, then
 * dismisses the screen. check() only logs which known controller is being presented.
 */
#include "app/ErrorViewController.h"

#include "app/AppLog.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Window.h"

namespace app {

ErrorViewController::ErrorViewController()
    : platform::ViewController("ErrorViewController"), velmoraLog(std::make_shared<platform::VelmoraLogger>()) {}

void ErrorViewController::loadView() {
    // The storyboard scene: the description and the two buttons.
    auto root = std::make_shared<platform::View>(platform::Screen::main().bounds());
    setView(root);
    auto text = std::make_shared<platform::TextField>();
    text->setText("네트워크 연결이 원활하지 않습니다.");
    root->addSubview(text);
    // The outlets are weak: the view tree owns the controls, so users of an outlet must lock it
    // first.
    errorDescTxt = text;
    auto retry = std::make_shared<platform::Button>();
    retry->setTitle("다시 시도");
    root->addSubview(retry);
    retryBtn = retry;
    auto retryDefault = std::make_shared<platform::Button>();
    retryDefault->setTitle("처음으로");
    root->addSubview(retryDefault);
    retryDefaultBtn = retryDefault;

    // The buttons keep these closures and the controller keeps the buttons through its view; a
    // strong pointer here would form a cycle and neither would be freed.
    std::weak_ptr<ErrorViewController> weakSelf =
        std::static_pointer_cast<ErrorViewController>(selfController());
    retry->addAction(platform::ControlEvent::TouchUpInside, [weakSelf](platform::Control&) {
        if (auto self = weakSelf.lock()) self->actionRetryRequestUrl();
    });
    retryDefault->addAction(platform::ControlEvent::TouchUpInside, [weakSelf](platform::Control&) {
        if (auto self = weakSelf.lock()) self->actionRetryDefaultUrl();
    });
}

void ErrorViewController::viewDidLoad() {
    // Read only here, so an error assigned after the view has loaded does not change the text.
    if (error) {
        if (auto text = errorDescTxt.lock()) {
            text->setUserInteractionEnabled(false);
            text->setText(error->localizedDescription);
        }
    }
    APP_LOG(velmoraLog, "viewDidLoad()", "viewErrorMessage");
    platform::ViewController::viewDidLoad();
    check();
}

void ErrorViewController::viewWillAppear(bool animated) {
    platform::ViewController::viewWillAppear(animated);
    check();
}

// Looks one level above the root controller and matches exact class names; a missing window, root
// or presented controller, or another class, gives none.
std::optional<std::string> ErrorViewController::presentedKind() {
    auto window = platform::Application::shared().keyWindow();
    auto root = window ? window->rootViewController() : nullptr;
    auto presented = root ? root->presentedViewController() : nullptr;
    if (!presented) return std::nullopt;
    const std::string& kind = presented->className();
    if (kind == "VelmoraViewController" || kind == "ExtraViewController" || kind == "ErrorViewController")
        return kind;
    return std::nullopt;
}

void ErrorViewController::check() {
    if (auto kind = presentedKind()) APP_LOG(velmoraLog, "check()", *kind);
}

void ErrorViewController::actionRetryRequestUrl() {
    if (auto kind = presentedKind()) APP_LOG(velmoraLog, "actionRetryRequestUrl(_:)", *kind);
    // The delegate hears the choice before the dismissal begins; without a delegate the screen
    // just closes.
    if (deleage) deleage->retryWebviewUrlWithType("RequestRetry");
    dismiss(true);
}

void ErrorViewController::actionRetryDefaultUrl() {
    if (deleage) deleage->retryWebviewUrlWithType("DefaultRetry");
    dismiss(true);
}

}  // namespace app
