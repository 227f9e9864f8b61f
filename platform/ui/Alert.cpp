/*
 * Keeps an alert's actions and turns a tap into a UI event, a dismissal and then the action's
 * handler, in that order. Both tapAction() forms end in tap(), which refuses a disabled action, a
 * second tap or an alert that is not on screen.
 */
#include "platform/ui/Alert.h"

#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

namespace platform {

AlertController::AlertController(std::optional<std::string> title, std::optional<std::string> message, Style style)
    : ViewController("AlertController"), alertTitle_(std::move(title)), message_(std::move(message)), style_(style) {
    setModalPresentationStyle(ModalPresentationStyle::OverFullScreen);
}

void AlertController::addAction(std::shared_ptr<AlertAction> action) {
    if (action) actions_.push_back(std::move(action));
}

std::vector<std::string> AlertController::actionTitles() const {
    std::vector<std::string> titles;
    for (auto& a : actions_) titles.push_back(a->title());
    return titles;
}

bool AlertController::tapAction(size_t index) {
    if (index >= actions_.size()) return false;
    return tap(actions_[index]);
}

bool AlertController::tapAction(const std::string& title) {
    // The first match decides: if it is disabled, a later action with the same title is not tried.
    for (auto& a : actions_)
        if (a->title() == title) return tap(a);
    return false;
}

bool AlertController::tap(const std::shared_ptr<AlertAction>& action) {
    if (tapped_ || !action->isEnabled() || !presentingViewController() || isBeingDismissed()) return false;
    tapped_ = true;
    auto self = std::static_pointer_cast<AlertController>(selfController());
    Application::shared().notify(UiEvent{UiEvent::Kind::AlertAction, self, presentingViewController(),
                                         action->title(), true});
    // The captured self keeps the alert alive until the completion has run.
    dismiss(true, [self, action] {
        // Cleared before the handler, which may present this alert again.
        self->tapped_ = false;
        if (action->handler_) action->handler_(*action);
    });
    return true;
}

std::shared_ptr<AlertController> AlertController::presented() {
    auto window = Application::shared().keyWindow();
    auto root = window ? window->rootViewController() : nullptr;
    std::shared_ptr<AlertController> found;
    for (auto c = root; c; c = c->presentedViewController()) {
        // Keeps overwriting, so the topmost alert wins.
        if (auto alert = std::dynamic_pointer_cast<AlertController>(c)) found = alert;
        if (c->presentedViewController() == c) break;
    }
    return found;
}

}  // namespace platform
