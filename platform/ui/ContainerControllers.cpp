/*
 * Runs two containers, a stack that shows its last child and a row that shows the selected one,
 * plus the bar that reads its items from the stack. Stack changes share one path: child list and
 * parent links are edited at once, then transition() begins the appearance changes, puts up the
 * new top view and leaves the ending calls and the completion to the main queue. The old top has
 * to be taken before the edit, because transition() compares it with the new one. The tab
 * container makes its appearance calls in place, with nothing queued.
 */
#include "platform/ui/ContainerControllers.h"

#include <algorithm>

#include "platform/foundation/MainQueue.h"

namespace platform {

namespace {
constexpr double kBarHeight = 44;
}

// Also null once the navigation controller is gone, since the bar holds it weakly. The caller does
// not own the result.
NavigationItem* NavigationBar::topItem() const {
    auto nav = controller_.lock();
    auto top = nav ? nav->topViewController() : nullptr;
    return top ? &top->navigationItem() : nullptr;
}

std::vector<NavigationItem*> NavigationBar::items() const {
    std::vector<NavigationItem*> out;
    if (auto nav = controller_.lock())
        for (auto& c : nav->viewControllers()) out.push_back(&c->navigationItem());
    return out;
}

NavigationController::NavigationController(std::string className) : ViewController(std::move(className)) {}

std::shared_ptr<NavigationController> NavigationController::make(std::shared_ptr<ViewController> root) {
    auto nav = std::make_shared<NavigationController>();
    // The root is set after construction because the children need a shared pointer to their
    // container, which does not exist inside the constructor.
    if (root) nav->setViewControllers({std::move(root)}, false);
    return nav;
}

std::shared_ptr<NavigationBar> NavigationController::navigationBar() {
    // Made on first use, taking over the hidden state recorded so far.
    if (!bar_) {
        bar_ = std::make_shared<NavigationBar>();
        bar_->controller_ = std::static_pointer_cast<NavigationController>(selfController());
        bar_->setHidden(barHidden_);
    }
    return bar_;
}

void NavigationController::setNavigationBarHidden(bool hidden, bool) {
    barHidden_ = hidden;
    navigationBar()->setHidden(hidden);
}

void NavigationController::loadView() {
    ViewController::loadView();
    auto bar = navigationBar();
    bar->setFrame(Rect(0, 0, view()->bounds().width(), kBarHeight));
    view()->addSubview(bar);
    // Comes last, so that the top view is added and the bar then raised above it.
    showTop();
}

std::shared_ptr<ViewController> NavigationController::topViewController() const {
    return children().empty() ? nullptr : children().back();
}

std::shared_ptr<ViewController> NavigationController::visibleViewController() const {
    if (auto presented = presentedViewController()) return presented;
    return topViewController();
}

std::vector<std::shared_ptr<ViewController>> NavigationController::appearanceChildren() const {
    auto top = topViewController();
    if (!top) return {};
    return {top};
}

void NavigationController::showTop() {
    // Stack changes made before the view is loaded put nothing on screen; loadView() calls this
    // again to catch up. Children below the top are not made to load their views.
    if (!isViewLoaded()) return;
    auto top = topViewController();
    for (auto& c : children())
        if (c != top && c->isViewLoaded()) c->view()->removeFromSuperview();
    if (top) {
        auto v = top->view();
        // The child fills the whole bounds and lies under the bar's 44 units, so the bar must be
        // raised again after the child's view is added.
        v->setFrame(view()->bounds());
        view()->addSubview(v);
        if (bar_) view()->bringSubviewToFront(bar_);
    }
}

void NavigationController::transition(const std::vector<std::shared_ptr<ViewController>>& leaving,
                                      const std::vector<std::shared_ptr<ViewController>>& entering,
                                      const std::shared_ptr<ViewController>& oldTop, bool animated,
                                      std::function<void()> completion) {
    auto newTop = topViewController();
    const bool visible = appearance() == Appearance::Appeared || appearance() == Appearance::Appearing;
    for (auto& c : leaving) c->movingFromParent_ = true;
    for (auto& c : entering) c->movingToParent_ = true;
    // When only controllers below the top change, the top gets no begin calls.
    if (oldTop != newTop) {
        if (visible && oldTop) oldTop->beginAppearanceTransition(false, animated);
        if (visible && newTop) newTop->beginAppearanceTransition(true, animated);
    }
    showTop();
    auto self = std::static_pointer_cast<NavigationController>(selfController());
    // The captured shared pointers keep the container and the leaving controllers alive until
    // their ending calls have run, even if the caller drops what a pop returned.
    MainQueue::shared().async([self, leaving, entering, oldTop, newTop, completion = std::move(completion)] {
        // The appearance change ends while the moving flags are still set, so a controller can
        // tell there that it is leaving or entering; the flags are cleared just before
        // didMoveToParent().
        if (oldTop && oldTop != newTop) oldTop->endAppearanceTransition();
        for (auto& c : leaving) {
            c->movingFromParent_ = false;
            c->didMoveToParent(nullptr);
        }
        if (newTop) newTop->endAppearanceTransition();
        for (auto& c : entering) {
            c->movingToParent_ = false;
            c->didMoveToParent(self);
        }
        if (completion) completion();
    });
}

void NavigationController::setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers,
                                              bool animated) {
    auto oldTop = topViewController();
    auto self = selfController();
    std::vector<std::shared_ptr<ViewController>> leaving;
    std::vector<std::shared_ptr<ViewController>> entering;
    // Going from [A, B] to [A, C], B leaves, C enters, and A gets no move calls because its parent
    // is already this container.
    for (auto& c : children())
        if (std::find(controllers.begin(), controllers.end(), c) == controllers.end()) leaving.push_back(c);
    for (auto& c : leaving) {
        c->willMoveToParent(nullptr);
        c->parent_.reset();
        if (c->isViewLoaded()) c->view()->removeFromSuperview();
    }
    children_.clear();
    for (auto& c : controllers) {
        // Nulls and repeats are skipped, the first occurrence keeping its place: [A, A, null, B]
        // becomes [A, B].
        if (!c || std::find(children_.begin(), children_.end(), c) != children_.end()) continue;
        if (c->parent() != self) {
            c->removeFromParent();
            c->willMoveToParent(self);
            entering.push_back(c);
        }
        c->parent_ = self;
        c->updateTraitCollection(traitCollection());
        children_.push_back(c);
    }
    transition(leaving, entering, oldTop, animated, {});
}

void NavigationController::pushViewController(std::shared_ptr<ViewController> controller, bool animated,
                                               std::function<void()> completion) {
    // A null controller, one that has a parent and one being presented are ignored, and the
    // completion is then not called.
    if (!controller || controller->parent() || controller->presentingViewController()) return;
    auto oldTop = topViewController();
    controller->willMoveToParent(selfController());
    controller->parent_ = selfController();
    controller->updateTraitCollection(traitCollection());
    children_.push_back(controller);
    transition({}, {controller}, oldTop, animated, std::move(completion));
}

std::shared_ptr<ViewController> NavigationController::popViewController(bool animated,
                                                                        std::function<void()> completion) {
    // The root is not popped; the call then returns null without running the completion.
    if (children_.size() < 2) return nullptr;
    auto popped = children_.back();
    popped->willMoveToParent(nullptr);
    children_.pop_back();
    popped->parent_.reset();
    // The popped controller is passed as the old top because it is already off children_, where
    // transition() looks up the new one.
    transition({popped}, {}, popped, animated, std::move(completion));
    return popped;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToRootViewController(bool animated) {
    if (children_.size() < 2) return {};
    auto oldTop = topViewController();
    // [A, B, C] keeps A and returns [B, C] in stack order. Of these only C was on top, so B gets
    // move calls but no begin call for disappearing.
    std::vector<std::shared_ptr<ViewController>> popped(children_.begin() + 1, children_.end());
    for (auto& c : popped) {
        c->willMoveToParent(nullptr);
        c->parent_.reset();
    }
    children_.resize(1);
    transition(popped, {}, oldTop, animated, {});
    return popped;
}

TabBarController::TabBarController(std::string className) : ViewController(std::move(className)) {}

void TabBarController::setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers) {
    const bool visible = appearance() == Appearance::Appeared;
    auto old = selectedViewController();
    // Loops over a copy, as removeFromParent() changes the list of children.
    for (auto& c : std::vector<std::shared_ptr<ViewController>>(children())) c->removeFromParent();
    for (auto& c : controllers) {
        addChild(c);
        c->didMoveToParent(selfController());
    }
    // The selection returns to the first controller, even when the one selected before is still in
    // the new list.
    selected_ = 0;
    auto now = selectedViewController();
    // Controllers are compared, not indices: if the same one is selected before and after, it gets
    // no appearance calls.
    if (visible && old != now) {
        if (old) {
            old->beginAppearanceTransition(false, false);
            old->endAppearanceTransition();
        }
        if (now) {
            now->beginAppearanceTransition(true, false);
            now->endAppearanceTransition();
        }
    }
}

std::shared_ptr<ViewController> TabBarController::selectedViewController() const {
    // An empty row leaves selected_ at 0, which is out of range and gives null.
    return selected_ < children().size() ? children()[selected_] : nullptr;
}

void TabBarController::setSelectedIndex(size_t index) {
    // The range check also ensures that the new selection exists, so it is used below without a
    // null test.
    if (index >= children().size() || index == selected_) return;
    const bool visible = appearance() == Appearance::Appeared;
    auto old = selectedViewController();
    selected_ = index;
    auto now = selectedViewController();
    if (visible) {
        // Both changes begin before either ends. While the container is not Appeared, only the
        // index changes.
        if (old) old->beginAppearanceTransition(false, false);
        now->beginAppearanceTransition(true, false);
        if (old) old->endAppearanceTransition();
        now->endAppearanceTransition();
    }
}

std::vector<std::shared_ptr<ViewController>> TabBarController::appearanceChildren() const {
    auto s = selectedViewController();
    if (!s) return {};
    return {s};
}

}  // namespace platform
