/*
 * Swaps a window's root controller and reports appearance changes to it when the window is shown,
 * hidden or given another root. Transitions run only while shown_ is set and the view is not
 * hidden, and shown_ is first set by makeKeyAndVisible. A root given before that call appears
 * during it, not when it is set.
 */
#include "platform/ui/Window.h"

#include "platform/ui/Application.h"
#include "platform/ui/Device.h"

namespace platform {

Window::Window() : View(Screen::main().bounds()) {}

Window::Window(Rect frame) : View(frame) {}

void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
    if (controller == root_) return;
    auto old = root_;
    // Read once, so that each begin below gets its matching end. Both begins run before the views
    // are swapped and both ends after.
    const bool visible = isShown();
    if (old && visible) old->beginAppearanceTransition(false, false);
    if (controller) {
        controller->updateTraitCollection(TraitCollection{Application::shared().userInterfaceStyle()});
        if (visible) controller->beginAppearanceTransition(true, false);
    }
    if (old && old->isViewLoaded()) {
        auto oldView = old->view();
        // The old view may have been moved under another parent by now; then it stays there.
        if (oldView->superview().get() == this) oldView->removeFromSuperview();
    }
    root_ = controller;
    if (controller) {
        auto v = controller->view();
        v->setFrame(bounds());
        insertSubview(v, 0);
    }
    if (old && visible) old->endAppearanceTransition();
    if (controller && visible) controller->endAppearanceTransition();
    Application::shared().notify(UiEvent{UiEvent::Kind::RootChanged, controller, old, "", false});
}

void Window::makeKeyAndVisible() {
    View::setHidden(false);
    makeKey();
    if (!shown_) {
        shown_ = true;
        if (root_) {
            root_->beginAppearanceTransition(true, false);
            root_->endAppearanceTransition();
        }
    }
}

void Window::makeKey() {
    auto self = std::static_pointer_cast<Window>(weak_from_this().lock());
    // A window that no shared_ptr owns locks to null and does not become key.
    if (self) Application::shared().setKeyWindow(self);
}

bool Window::isKeyWindow() const { return Application::shared().keyWindow().get() == this; }

void Window::setHidden(bool hidden) {
    // Must be read before View::setHidden, because isShown depends on the hidden flag. Hiding
    // twice therefore causes one disappearance.
    const bool wasShown = isShown();
    View::setHidden(hidden);
    if (!shown_ || !root_) return;
    if (wasShown && hidden) {
        root_->beginAppearanceTransition(false, false);
        root_->endAppearanceTransition();
    } else if (!wasShown && !hidden) {
        root_->beginAppearanceTransition(true, false);
        root_->endAppearanceTransition();
    }
}

std::shared_ptr<Window> Window::makeKeyWindow(std::shared_ptr<ViewController> root) {
    auto window = std::make_shared<Window>();
    window->setRootViewController(std::move(root));
    window->makeKeyAndVisible();
    return window;
}

}  // namespace platform
