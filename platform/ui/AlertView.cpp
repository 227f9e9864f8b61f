/*
 * Puts an older alert interface on top of AlertController: make fills a view, show builds a
 * controller with one action per button and presents it, and a tap reaches the weak delegate as a
 * button index. Shown views sit in one shared list, which keeps them alive until closed takes them
 * out, so a caller may drop its own pointer after show.
 */
#include "platform/ui/AlertView.h"

#include <algorithm>
#include <mutex>

#include "platform/foundation/MainQueue.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Application.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace platform {
namespace {
std::mutex visibleMutex;
// Callers hold visibleMutex for as long as they use the returned reference.
std::vector<std::shared_ptr<AlertView>>& visibleList() {
    static std::vector<std::shared_ptr<AlertView>> list;
    return list;
}
}  // namespace

std::shared_ptr<AlertView> AlertView::make(std::optional<std::string> title, std::optional<std::string> message,
                                           std::weak_ptr<AlertViewDelegate> delegate,
                                           std::optional<std::string> cancelButtonTitle,
                                           std::vector<std::string> otherButtonTitles) {
    // The constructor is private and out of reach for std::make_shared, hence the plain new.
    auto view = std::shared_ptr<AlertView>(new AlertView());
    view->title_ = std::move(title);
    view->message_ = std::move(message);
    view->delegate_ = std::move(delegate);
    if (cancelButtonTitle) {
        view->hasCancel_ = true;
        view->buttons_.push_back(*cancelButtonTitle);
    }
    for (auto& t : otherButtonTitles) view->buttons_.push_back(std::move(t));
    return view;
}

bool AlertView::show() {
    if (visible_) return true;
    visible_ = true;
    {
        std::lock_guard lock(visibleMutex);
        visibleList().push_back(shared_from_this());
    }
    controller_ = AlertController::make(title_, message_);
    // The view owns the controller, which owns the actions, so a strong capture in a handler would
    // form a cycle.
    std::weak_ptr<AlertView> weak = weak_from_this();
    for (size_t i = 0; i < buttons_.size(); ++i) {
        // With cancel title "No" and others {"Yes"}, buttons_ is {No, Yes}: index 0 gets Cancel, 1
        // gets Default. Without a cancel title index 0 is Default too.
        auto style = hasCancel_ && i == 0 ? AlertAction::Style::Cancel : AlertAction::Style::Default;
        int index = static_cast<int>(i);
        controller_->addAction(AlertAction::make(buttons_[i], style, [weak, index](AlertAction&) {
            auto self = weak.lock();
            if (!self) return;
            auto delegate = self->delegate_.lock();
            if (delegate) delegate->clickedButtonAtIndex(*self, index);
        }));
    }
    auto window = Application::shared().keyWindow();
    auto top = window ? topMostViewController(window->rootViewController()) : nullptr;
    if (!top) return false;
    top->present(controller_, true);
    return true;
}

void AlertView::closed() {
    visible_ = false;
    std::lock_guard lock(visibleMutex);
    auto& list = visibleList();
    list.erase(std::remove(list.begin(), list.end(), shared_from_this()), list.end());
}

void AlertView::dismissWithClickedButtonIndex(int, bool animated) {
    if (!visible_) return;
    if (controller_ && controller_->presentingViewController()) controller_->dismiss(animated);
    closed();
}

bool AlertView::tapButton(int index) {
    if (!visible_ || index < 0 || index >= static_cast<int>(buttons_.size())) return false;
    // closed drops the list's reference, which may be the last one, so this pointer keeps the view
    // alive for the rest of the call.
    auto self = shared_from_this();
    if (controller_ && controller_->presentingViewController()) {
        closed();
        // Actions were added in buttons_ order, so the button index is also the action index.
        return controller_->tapAction(static_cast<size_t>(index));
    }
    // Not on screen: the delegate hears of the tap as it would, on the main queue.
    closed();
    dispatchMain([self, index] {
        if (auto delegate = self->delegate_.lock()) delegate->clickedButtonAtIndex(*self, index);
    });
    return true;
}

std::vector<std::shared_ptr<AlertView>> AlertView::visibleAlerts() {
    std::lock_guard lock(visibleMutex);
    return visibleList();
}

void AlertView::resetForTesting() {
    std::lock_guard lock(visibleMutex);
    visibleList().clear();
}

}  // namespace platform
