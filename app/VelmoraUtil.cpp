#include "app/VelmoraUtil.h"

#include "app/AppConfig.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/CallHold.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/maker/VelmoraCustomAlerview.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

namespace app {
namespace {

constexpr const char kAlertsTag[] = "VelmoraUtil";

// A page's calls show one alert at a time, whichever operation asks and whatever its tag: a page
// that calls one a millisecond would otherwise leave thousands on the screen for the patient to
// tap away one by one. While one is shown the pages' further alerts are not shown, and are only
// counted: one line says so as the first is left out, one more how many once the shown one goes.
// The program's own alerts (a push's, the arrival's) stack as before. Main thread only.
struct PageAlert {
    std::weak_ptr<platform::VelmoraCustomAlerview> shown;
    size_t notShown = 0;
};

PageAlert& pageAlert() {
    static PageAlert alert;
    return alert;
}

void tellNotShown() {
    auto& page = pageAlert();
    if (page.notShown == 0) return;
    platform::logInfo(kAlertsTag, std::to_string(page.notShown) +
                                      " alert(s) of pages' calls were not shown while one was on the screen");
    page.notShown = 0;
}

// Whether the pages' alert may be shown now; counts it when it may not.
bool pageAlertMayShow() {
    auto& page = pageAlert();
    auto shown = page.shown.lock();
    if (!shown || !shown->isShown()) {
        tellNotShown();
        return true;
    }
    if (++page.notShown == 1)
        platform::logInfo(kAlertsTag, "an alert of a page's call is on the screen: the pages' next alerts are not "
                                      "shown until it goes");
    return false;
}

}  // namespace

VelmoraUtil& VelmoraUtil::shared() {
    static VelmoraUtil instance;
    return instance;
}

void VelmoraUtil::showCustomAlert(int tag, std::optional<std::string> title, std::string message,
                                  std::string firstButtonTitle, std::optional<std::string> secondButtonTitle,
                                  std::string icon, Action firstAction, Action secondAction) {
    show(tag, std::move(title), std::move(message), std::move(firstButtonTitle), std::move(secondButtonTitle),
         std::move(icon), std::move(firstAction), std::move(secondAction), false, nullptr);
}

void VelmoraUtil::showCustomAlertOnView(int tag, std::optional<std::string> title, std::string message,
                                        std::string firstButtonTitle, std::optional<std::string> secondButtonTitle,
                                        std::string icon, Action firstAction, Action secondAction,
                                        std::shared_ptr<platform::View> view) {
    show(tag, std::move(title), std::move(message), std::move(firstButtonTitle), std::move(secondButtonTitle),
         std::move(icon), std::move(firstAction), std::move(secondAction), true, std::move(view));
}

void VelmoraUtil::show(int tag, std::optional<std::string> title, std::string message, std::string firstButtonTitle,
                       std::optional<std::string> secondButtonTitle, std::string icon, Action firstAction,
                       Action secondAction, bool inView, std::shared_ptr<platform::View> view) {
    // Asked for by a page's call (the bridge's operations run as their call's).
    const bool ofPage = platform::CallHold::current() != nullptr;
    platform::dispatchMain([this, tag, ofPage, title = std::move(title), message = std::move(message),
                            firstButtonTitle = std::move(firstButtonTitle),
                            secondButtonTitle = std::move(secondButtonTitle), icon = std::move(icon),
                            firstAction = std::move(firstAction), secondAction = std::move(secondAction), inView,
                            view = std::move(view)] {
        if (tag != 0 && isAlertShown(tag)) return;
        if (ofPage && !pageAlertMayShow()) return;
        std::optional<std::string> shownTitle = title;
        if (!shownTitle) {
            auto name = platform::Bundle::main().object("CFBundleDisplayName");
            shownTitle = name && name->is_string() ? name->get<std::string>() : std::string();
        }
        auto alert = std::make_shared<platform::VelmoraCustomAlerview>(
            tag, shownTitle, message, firstButtonTitle, secondButtonTitle, icon,
            [firstAction, ofPage] {
                if (ofPage) tellNotShown();
                if (firstAction) firstAction();
            },
            [secondAction, ofPage] {
                if (ofPage) tellNotShown();
                if (secondAction) secondAction();
            });
        alert->setColor(AppConfig::MAIN_COLOR());
        if (ofPage) pageAlert().shown = alert;
        if (inView)
            alert->show(view);
        else
            alert->show();
    });
}

void VelmoraUtil::resetForTesting() { pageAlert() = PageAlert{}; }

bool VelmoraUtil::isBlank(const std::optional<std::string>& text) {
    if (!text) return true;
    for (char c : *text)
        if (c != ' ' && c != '\t') return false;
    return true;
}

bool VelmoraUtil::isAlertShown(int tag) const {
    auto window = platform::Application::shared().keyWindow();
    if (!window || window->subviews().empty()) return false;
    auto root = window->subviews().front();
    if (!root) return false;
    for (const auto& view : root->subviews())
        if (view && view->tag() == tag) return true;
    return false;
}

void NoticePopupview::closeAction() { dismiss(false); }

std::shared_ptr<ExampleNavigationVC> ExampleNavigationVC::make(std::shared_ptr<platform::ViewController> root) {
    auto controller = std::make_shared<ExampleNavigationVC>();
    if (root) controller->setViewControllers({std::move(root)}, false);
    return controller;
}

platform::Color ExampleNavigationVC::darkTint() { return platform::Color::rgba(219.0 / 255, 58.0 / 255, 94.0 / 255); }

platform::Color ExampleNavigationVC::lightTint() { return platform::Color::systemGray(); }

void ExampleNavigationVC::traitCollectionDidChange(const platform::TraitCollection& previous) {
    platform::NavigationController::traitCollectionDidChange(previous);
    bool dark = traitCollection().userInterfaceStyle == platform::InterfaceStyle::Dark;
    navigationBar()->setTintColor(dark ? darkTint() : lightTint());
}

}  // namespace app
