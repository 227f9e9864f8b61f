#include "app/VelmoraUtil.h"

#include "app/AppConfig.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/MainQueue.h"
#include "platform/maker/VelmoraCustomAlerview.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

namespace app {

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
    platform::dispatchMain([this, tag, title = std::move(title), message = std::move(message),
                            firstButtonTitle = std::move(firstButtonTitle),
                            secondButtonTitle = std::move(secondButtonTitle), icon = std::move(icon),
                            firstAction = std::move(firstAction), secondAction = std::move(secondAction), inView,
                            view = std::move(view)] {
        if (tag != 0 && isAlertShown(tag)) return;
        std::optional<std::string> shownTitle = title;
        if (!shownTitle) {
            auto name = platform::Bundle::main().object("CFBundleDisplayName");
            shownTitle = name && name->is_string() ? name->get<std::string>() : std::string();
        }
        auto alert = std::make_shared<platform::VelmoraCustomAlerview>(
            tag, shownTitle, message, firstButtonTitle, secondButtonTitle, icon,
            [firstAction] {
                if (firstAction) firstAction();
            },
            [secondAction] {
                if (secondAction) secondAction();
            });
        alert->setColor(AppConfig::MAIN_COLOR());
        if (inView)
            alert->show(view);
        else
            alert->show();
    });
}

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
