/*
 * Runs the life of a screen: loads its view on demand, steps it through the appearance phases,
 * links it into parent and modal chains, and performs segues. Modal links live on the outermost
 * container, so presentation calls first climb to that host. Presenting and dismissing share one
 * pattern: will-phases run at once, then a closure on the main queue runs the did-phases and the
 * completion. A begin call of an appearance transition needs a later end call, or the controller
 * stays in a half-way phase. Dismissal ends can be parked in a shared list until tests release
 * them.
 */
#include "platform/ui/ViewController.h"

#include <algorithm>
#include <utility>

#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/Application.h"
#include "platform/ui/ContainerControllers.h"
#include "platform/ui/Device.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"

namespace platform {

namespace {
constexpr const char* kUiTag = "ui";

// Decides whether the presenter gets disappearance and appearance calls. Automatic is resolved
// first: on system version 13 it becomes PageSheet, so the answer is false and the presenter stays
// Appeared.
bool coversPresenter(const ViewController& vc) {
    auto style = vc.resolvedPresentationStyle();
    return style == ModalPresentationStyle::FullScreen || style == ModalPresentationStyle::CurrentContext;
}

// Dismissals held half-way by a test, in the order they began.
struct HeldDismissals {
    bool holding = false;
    std::vector<std::function<void()>> ends;
};
HeldDismissals& heldDismissals() {
    static HeldDismissals held;
    return held;
}
}  // namespace

void ViewController::holdDismissalsForTesting() { heldDismissals().holding = true; }

void ViewController::finishHeldDismissalsForTesting() {
    heldDismissals().holding = false;
    // The list is emptied before the loop, and the ends are queued in the order their dismissals
    // began.
    for (auto& end : std::exchange(heldDismissals().ends, {})) MainQueue::shared().async(std::move(end));
}

// Ends dropped here never run, so neither do their did-phases and completions.
void ViewController::resetForTesting() {
    // The dropped ends let go of their controllers only once the holding is over.
    auto dropped = std::exchange(heldDismissals().ends, {});
    heldDismissals().holding = false;
}

ViewController::ViewController(std::string className) : className_(std::move(className)) {}

ViewController::~ViewController() = default;

// Null while no shared_ptr owns the controller, as inside its constructor, so callers check the
// result.
std::shared_ptr<ViewController> ViewController::selfController() const {
    return std::static_pointer_cast<ViewController>(std::const_pointer_cast<Responder>(weak_from_this().lock()));
}

std::shared_ptr<View> ViewController::view() {
    // loadingView_ stops recursion: a loadView override that calls view() gets the current
    // pointer, possibly null, instead of starting a second load.
    if (!view_ && !loadingView_) {
        loadingView_ = true;
        loadView();
        // Covers an override of loadView that sets no view, so viewDidLoad starts with one in
        // place.
        if (!view_) setView(std::make_shared<View>(Screen::main().bounds()));
        loadingView_ = false;
        viewDidLoad();
    }
    return view_;
}

void ViewController::setView(std::shared_ptr<View> view) {
    // The old view must forget this controller, or its owningViewController() would go on
    // answering it after the swap.
    if (view_) view_->controller_.reset();
    view_ = std::move(view);
    if (view_) view_->controller_ = selfController();
}

void ViewController::loadView() { setView(std::make_shared<View>(Screen::main().bounds())); }

void ViewController::layoutView() {
    if (!view_) return;
    view_->setNeedsLayout();
    view_->layoutIfNeeded();
    viewDidLayoutSubviews();
}

void ViewController::setTitle(const std::string& title) {
    title_ = title;
    navigationItem_.title = title;
}

ModalPresentationStyle ViewController::resolvedPresentationStyle() const {
    if (modalStyle_ != ModalPresentationStyle::Automatic) return modalStyle_;
    return Device::current().systemVersionAtLeast("13") ? ModalPresentationStyle::PageSheet
                                                         : ModalPresentationStyle::FullScreen;
}

// Climbs the parent links to the outermost container. A controller inside a tab bar inside nothing
// else gets the tab bar controller, and a controller without a parent gets itself.
std::shared_ptr<ViewController> ViewController::presentationHost() const {
    auto host = selfController();
    while (host && host->parent()) host = host->parent();
    return host;
}

std::shared_ptr<ViewController> ViewController::presentedViewController() const {
    auto host = presentationHost();
    return host ? host->presented_ : nullptr;
}

std::shared_ptr<ViewController> ViewController::presentingViewController() const {
    auto host = presentationHost();
    return host ? host->presenting_.lock() : nullptr;
}

// First half of a transition. A repeated call in the same direction returns before reaching the
// children, which keeps will-calls from doubling. Reversing half-way is allowed: Disappearing goes
// straight to Appearing, and the pending viewDidDisappear is then skipped.
void ViewController::beginAppearanceTransition(bool appearing, bool animated) {
    if (appearing) {
        if (appearance_ == Appearance::Appearing || appearance_ == Appearance::Appeared) return;
        // Loading comes first so that viewDidLoad runs before viewWillAppear.
        loadViewIfNeeded();
        appearance_ = Appearance::Appearing;
        appearanceAnimated_ = animated;
        viewWillAppear(animated);
    } else {
        if (appearance_ == Appearance::Disappearing || appearance_ == Appearance::Disappeared) return;
        appearance_ = Appearance::Disappearing;
        appearanceAnimated_ = animated;
        viewWillDisappear(animated);
    }
    // appearanceChildren() returns a copy of the list, so a callback may add or remove children
    // during the loop.
    for (auto& child : appearanceChildren()) child->beginAppearanceTransition(appearing, animated);
}

// Second half: settles the phase that begin left, with the animated flag stored there. In a
// settled phase it does nothing, so a surplus end call is harmless.
void ViewController::endAppearanceTransition() {
    if (appearance_ == Appearance::Appearing) {
        appearance_ = Appearance::Appeared;
        viewDidAppear(appearanceAnimated_);
    } else if (appearance_ == Appearance::Disappearing) {
        appearance_ = Appearance::Disappeared;
        viewDidDisappear(appearanceAnimated_);
    } else {
        return;
    }
    for (auto& child : appearanceChildren()) child->endAppearanceTransition();
}

void ViewController::present(std::shared_ptr<ViewController> controller, bool animated,
                             std::function<void()> completion) {
    auto host = presentationHost();
    // A null controller is ignored silently, without the log line and event that refuse() gives.
    if (!controller || !host) return;
    auto refuse = [&](const std::string& why) {
        logWarning(kUiTag, "cannot present " + controller->className() + " on " + host->className() + ": " + why);
        Application::shared().notify(UiEvent{UiEvent::Kind::PresentRefused, controller, host, why, animated});
    };
    // Being the host itself, presented, contained in a parent or having a view in some superview
    // all count as shown.
    if (controller == host || controller->presenting_.lock() || controller->parent() ||
        (controller->view_ && controller->view_->superview()))
        return refuse("it is already shown");
    if (host->presented_) return refuse("a controller is already presented there");
    // Reads view_ directly, so a refused call does not load the host's view.
    auto window = host->view_ ? host->view_->window() : nullptr;
    if (!window) return refuse("the presenting view is not in a window");

    // The host owns the presented controller and the link back is weak, which avoids an ownership
    // cycle.
    host->presented_ = controller;
    controller->presenting_ = host;
    controller->beingPresented_ = true;
    // Traits are handed over before the view is needed, so a first viewDidLoad already sees the
    // host's traits.
    controller->updateTraitCollection(host->traitCollection());
    Application::shared().notify(UiEvent{UiEvent::Kind::Present, controller, host, "", animated});

    const bool covers = coversPresenter(*controller);
    if (covers) host->beginAppearanceTransition(false, animated);
    controller->beginAppearanceTransition(true, animated);
    auto view = controller->view();
    // The view takes the window's full bounds whatever the style, and becomes a subview of the
    // window, not of the host's view.
    view->setFrame(window->bounds());
    window->addSubview(view);

    std::weak_ptr<ViewController> weakHost = host;
    // The closure keeps the new controller alive until its did-phase but holds the host weakly, so
    // a host released meanwhile is just skipped.
    MainQueue::shared().async([weakHost, controller, covers, completion = std::move(completion)] {
        controller->beingPresented_ = false;
        if (auto h = weakHost.lock(); h && covers) h->endAppearanceTransition();
        controller->endAppearanceTransition();
        if (completion) completion();
    });
}

void ViewController::dismiss(bool animated, std::function<void()> completion) {
    auto host = presentationHost();
    if (!host) return;
    std::shared_ptr<ViewController> presenter;
    std::shared_ptr<ViewController> target;
    // What the host presents goes first. If A presents B and B presents C, dismiss on A closes B
    // and C, on B closes C alone, and on C closes C itself.
    if (host->presented_) {
        presenter = host;
        target = host->presented_;
    } else if (auto p = host->presenting_.lock()) {
        presenter = p;
        target = host;
    } else {
        logInfo(kUiTag, className_ + " has nothing to dismiss");
        return;
    }
    // A second call during a dismissal is dropped along with its completion.
    if (target->beingDismissed_) {
        logWarning(kUiTag, target->className() + " is already being dismissed");
        return;
    }
    // Runs from the target upwards, B then C in a stack of A, B, C. The loops over rbegin() then
    // take the topmost first.
    std::vector<std::shared_ptr<ViewController>> chain;
    for (auto c = target; c; c = c->presented_) chain.push_back(c);
    for (auto& c : chain) c->beingDismissed_ = true;
    Application::shared().notify(UiEvent{UiEvent::Kind::Dismiss, target, presenter, "", animated});

    const bool covers = coversPresenter(*target);
    // A chain member already covered by the one above is Disappeared, so this call passes over it.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) (*it)->beginAppearanceTransition(false, animated);
    if (covers) presenter->beginAppearanceTransition(true, animated);

    // Strong captures keep the presenter and the whole chain alive while the links between them
    // are cut.
    std::function<void()> end = [presenter, chain, covers, completion = std::move(completion)] {
        // Clears the link if it still points at this chain, leaving a different controller
        // presented meanwhile alone.
        if (presenter->presented_ == chain.front()) presenter->presented_.reset();
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            auto& c = *it;
            c->presented_.reset();
            c->presenting_.reset();
            if (c->view_) c->view_->removeFromSuperview();
            c->endAppearanceTransition();
            // Cleared after the did-phase, so viewDidDisappear still sees isBeingDismissed() as
            // true.
            c->beingDismissed_ = false;
        }
        if (covers) presenter->endAppearanceTransition();
        if (completion) completion();
    };
    if (heldDismissals().holding) {
        heldDismissals().ends.push_back(std::move(end));
    } else {
        MainQueue::shared().async(std::move(end));
    }
}

void ViewController::performSegue(const std::string& identifier, const std::any& sender) {
    auto self = selfController();
    if (!self) return;
    auto definition = Storyboard::segue(className_, identifier);
    if (!definition) {
        logError(kUiTag, className_ + " has no segue with identifier \"" + identifier + "\"");
        return;
    }
    // An unset factory and one that returns null end in the same logged error.
    auto destination = definition->makeDestination ? definition->makeDestination() : nullptr;
    if (!destination) {
        logError(kUiTag, "segue \"" + identifier + "\" of " + className_ + " made no destination");
        return;
    }
    StoryboardSegue segue{identifier, self, destination};
    Application::shared().notify(UiEvent{UiEvent::Kind::Segue, destination, self, identifier, definition->animated});
    // Runs before the push or presentation, so the source can hand data over before the
    // destination appears.
    prepareForSegue(segue, sender);
    switch (definition->kind) {
        case SegueKind::Show:
            // Show pushes when an ancestor is a navigation controller; otherwise it falls through
            // and presents modally.
            if (auto nav = navigationController()) {
                nav->pushViewController(destination, definition->animated);
                break;
            }
            [[fallthrough]];
        case SegueKind::Present:
            present(destination, definition->animated);
            break;
        case SegueKind::Custom:
            if (definition->perform) definition->perform(segue);
            break;
    }
}

void ViewController::addChild(std::shared_ptr<ViewController> child) {
    auto self = selfController();
    if (!child || !self || child == self) return;
    if (child->parent() == self) return;
    // A child has one parent at a time, so it leaves the old one first, which calls
    // didMoveToParent(nullptr).
    child->removeFromParent();
    child->movingToParent_ = true;
    // Called before the link is made, so parent() is still null inside the override.
    child->willMoveToParent(self);
    children_.push_back(child);
    child->parent_ = self;
    child->updateTraitCollection(traits_);
    child->movingToParent_ = false;
}

void ViewController::removeFromParent() {
    auto p = parent();
    if (!p) return;
    // This reference keeps the controller alive when the parent's list held the last one.
    auto self = selfController();
    movingFromParent_ = true;
    auto& siblings = p->children_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), self), siblings.end());
    parent_.reset();
    // The links are already cut here, so parent() answers null in the override.
    didMoveToParent(nullptr);
    movingFromParent_ = false;
}

// The search starts at the parent, so a navigation controller does not answer itself.
std::shared_ptr<NavigationController> ViewController::navigationController() const {
    for (auto p = parent(); p; p = p->parent())
        if (auto nav = std::dynamic_pointer_cast<NavigationController>(p)) return nav;
    return nullptr;
}

std::shared_ptr<TabBarController> ViewController::tabBarController() const {
    for (auto p = parent(); p; p = p->parent())
        if (auto tab = std::dynamic_pointer_cast<TabBarController>(p)) return tab;
    return nullptr;
}

void ViewController::updateTraitCollection(const TraitCollection& traits) {
    if (!(traits == traits_)) {
        // Copied before the overwrite because the callback receives the old value while
        // traitCollection() already answers the new one.
        const TraitCollection previous = traits_;
        traits_ = traits;
        traitCollectionDidChange(previous);
    }
    // Passed on even when nothing changed here, since a child or presented controller may hold
    // different traits.
    for (auto& child : children_) child->updateTraitCollection(traits);
    if (presented_) presented_->updateTraitCollection(traits);
}

// Events go to the parent controller if there is one, otherwise past the own view to its
// superview. For a presented root that is the window.
std::shared_ptr<Responder> ViewController::nextResponder() const {
    if (auto p = parent()) return p;
    if (view_) return view_->superview();
    return nullptr;
}

std::shared_ptr<ViewController> topMostViewController(std::shared_ptr<ViewController> root) {
    auto current = std::move(root);
    // The step limit ends the walk even if the links form a loop.
    for (int guard = 0; current && guard < 1000; ++guard) {
        // Checked first at each step, so a modal wins over container content. A child answers for
        // its host, hence the test against finding itself again.
        if (auto presented = current->presentedViewController(); presented && presented != current) {
            current = presented;
            continue;
        }
        if (auto nav = std::dynamic_pointer_cast<NavigationController>(current)) {
            if (auto top = nav->topViewController()) {
                current = top;
                continue;
            }
        }
        if (auto tab = std::dynamic_pointer_cast<TabBarController>(current)) {
            if (auto selected = tab->selectedViewController()) {
                current = selected;
                continue;
            }
        }
        // Reached by a plain controller or an empty container, which is then the answer itself.
        break;
    }
    return current;
}

}  // namespace platform
