/*
 * Keeps a set of child pages on screen, replaces it on request or by a simulated swipe, and keeps
 * a page indicator in step with the data source. Both setViewControllers and swipe go through
 * show, which does the containment and appearance calls, and then refresh the indicator. The
 * indicator's colours come from a process-wide table keyed by container class name, guarded by one
 * mutex. The data source and delegate are held weakly, so either may vanish between calls.
 */
#include "platform/ui/PageViewController.h"

#include <algorithm>
#include <mutex>

#include "platform/foundation/MainQueue.h"

namespace platform {

namespace {

std::mutex& appearanceMutex() {
    static std::mutex mutex;
    return mutex;
}

// Callers hold appearanceMutex for as long as they use the returned reference.
std::map<std::string, PageControl::Appearance>& appearances() {
    static std::map<std::string, PageControl::Appearance> table;
    return table;
}

}  // namespace

void PageControl::setAppearanceWhenContainedIn(const std::string& containerClassName, Appearance appearance) {
    std::lock_guard<std::mutex> lock(appearanceMutex());
    appearances()[containerClassName] = std::move(appearance);
}

std::optional<PageControl::Appearance> PageControl::appearanceWhenContainedIn(const std::string& containerClassName) {
    std::lock_guard<std::mutex> lock(appearanceMutex());
    auto it = appearances().find(containerClassName);
    if (it == appearances().end()) return std::nullopt;
    return it->second;
}

void PageControl::resetAppearanceForTesting() {
    std::lock_guard<std::mutex> lock(appearanceMutex());
    appearances().clear();
}

// The first class with an entry wins outright: a colour it leaves unset is not looked up further
// out, and the control keeps its present value. The mutex is taken inside each lookup, so it must
// not be held here.
void PageControl::applyAppearance(const ViewController& container) {
    std::optional<Appearance> found = appearanceWhenContainedIn(container.className());
    for (auto p = container.parent(); !found && p; p = p->parent()) found = appearanceWhenContainedIn(p->className());
    if (!found) return;
    if (found->pageIndicatorTintColor) pageIndicatorTintColor = found->pageIndicatorTintColor;
    if (found->currentPageIndicatorTintColor) currentPageIndicatorTintColor = found->currentPageIndicatorTintColor;
    if (found->backgroundColor) setBackgroundColor(found->backgroundColor);
}

PageViewController::PageViewController(std::string className) : ViewController(std::move(className)) {}

void PageViewController::setViewControllers(std::vector<std::shared_ptr<ViewController>> pages,
                                            NavigationDirection direction, bool animated,
                                            std::function<void(bool)> completion) {
    lastDirection_ = direction;
    lastAnimated_ = animated;
    show(std::move(pages), animated);
    // Refreshed after show, so a data source that reads viewControllers() while answering sees the
    // new pages.
    refreshPageControl(true);
    if (completion) MainQueue::shared().async([completion = std::move(completion)] { completion(true); });
}

// Pages present in both the old and new sets stay attached and get no transition calls. Appearance
// calls are sent only while this controller is itself appearing or visible.
void PageViewController::show(std::vector<std::shared_ptr<ViewController>> pages, bool animated) {
    auto self = selfController();
    const bool visible = appearance() == Appearance::Appeared || appearance() == Appearance::Appearing;
    // A copy, so that a callback which changes pages_ cannot invalidate the loop.
    auto leaving = pages_;
    for (auto& old : leaving) {
        if (std::find(pages.begin(), pages.end(), old) != pages.end()) continue;
        if (visible) old->beginAppearanceTransition(false, animated);
        old->willMoveToParent(nullptr);
        if (old->isViewLoaded()) old->view()->removeFromSuperview();
        old->removeFromParent();
        if (visible) old->endAppearanceTransition();
    }
    pages_.clear();
    for (auto& page : pages) {
        if (!page) continue;
        pages_.push_back(page);
        // Already a child, so it is only recorded in the new order; adding it again would repeat
        // its containment callbacks.
        if (page->parent() == self) continue;
        addChild(page);
        if (visible) page->beginAppearanceTransition(true, animated);
        view()->addSubview(page->view());
        if (visible) page->endAppearanceTransition();
        page->didMoveToParent(self);
    }
}

std::shared_ptr<PageControl> PageViewController::pageControl() {
    refreshPageControl(false);
    return pageControl_;
}

// An expired data source or one without a count drops the indicator. A newly made indicator takes
// its index from the data source even when no reset was asked for; an existing one otherwise keeps
// its current page.
void PageViewController::refreshPageControl(bool resetIndex) {
    auto source = dataSource();
    std::optional<int> count = source ? source->presentationCount(*this) : std::nullopt;
    if (!count) {
        pageControl_.reset();
        return;
    }
    if (!pageControl_) {
        pageControl_ = std::make_shared<PageControl>();
        resetIndex = true;
    }
    pageControl_->numberOfPages = *count;
    if (resetIndex) pageControl_->currentPage = source->presentationIndex(*this);
    pageControl_->applyAppearance(*this);
}

bool PageViewController::swipe(NavigationDirection direction, bool completes) {
    auto source = dataSource();
    if (!source || pages_.empty()) return false;
    auto current = pages_.front();
    auto next = direction == NavigationDirection::Forward ? source->viewControllerAfter(*this, current)
                                                          : source->viewControllerBefore(*this, current);
    if (!next) return false;
    // Taken before show replaces pages_, since the delegate is told which pages the swipe started
    // from.
    auto previous = pages_;
    if (completes) {
        lastDirection_ = direction;
        lastAnimated_ = true;
        show({next}, true);
        if (auto control = pageControl()) {
            int step = direction == NavigationDirection::Forward ? 1 : -1;
            // Clamped to the dots there are: with 3 pages at index 2, a forward step gives 3 and
            // is held at 2. With 0 pages the inner max keeps the upper bound at 0, as clamp needs.
            control->currentPage = std::clamp(control->currentPage + step, 0, std::max(0, control->numberOfPages - 1));
        }
    }
    if (auto d = delegate()) d->didFinishAnimating(*this, true, previous, completes);
    return true;
}

}  // namespace platform
