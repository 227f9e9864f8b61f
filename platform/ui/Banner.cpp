/*
 * Keeps one process-wide record of notification banners behind a mutex: the banner on screen, a
 * bounded history of shown ones, and the show observer. show() makes a banner current, tells the
 * observer and schedules the hiding on the main queue; dismiss(), tap() or that timer ends the
 * showing. A banner's own displaying_ and showing_ are also written outside the mutex, so showing
 * and hiding belong on the main thread.
 */
#include "platform/ui/Banner.h"

#include <mutex>

#include "platform/foundation/KeptEntries.h"
#include "platform/foundation/MainQueue.h"

namespace platform {
namespace {

struct BannerState {
    std::mutex mutex;
    std::shared_ptr<NotificationBanner> current;
    KeptEntries<std::shared_ptr<NotificationBanner>> shown{NotificationBanner::kShownKept,
                                                           NotificationBanner::kShownBytes};
    NotificationBanner::Observer observer;
    uint64_t showings = 0;
};

BannerState& bannerState() {
    static BannerState* state = new BannerState;  // outlives every static user
    return *state;
}

}  // namespace

std::shared_ptr<NotificationBanner> NotificationBanner::make(std::string title, std::string message, Style style) {
    return std::shared_ptr<NotificationBanner>(new NotificationBanner(std::move(title), std::move(message), style));
}

void NotificationBanner::show(double duration) {
    auto& state = bannerState();
    std::shared_ptr<NotificationBanner> previous;
    Observer observer;
    uint64_t showing = 0;
    {
        // The observer is copied out and called after the lock is released: std::mutex is not
        // recursive, and an observer calling current() would lock it again.
        std::lock_guard lock(state.mutex);
        previous = state.current;
        state.current = shared_from_this();
        state.shown.push(shared_from_this(), title_.size() + message_.size());
        showing = ++state.showings;
        observer = state.observer;
    }
    if (previous && previous.get() != this) previous->displaying_ = false;
    displaying_ = true;
    showing_ = showing;
    if (observer) observer(*this);
    std::weak_ptr<NotificationBanner> weak = weak_from_this();
    // Shown as number 3 and again as 4, a banner has two timers; the first finds showing_ at 4 and
    // leaves it up.
    MainQueue::shared().asyncAfter(duration, [weak, showing] {
        auto self = weak.lock();
        // A banner shown again since has a later hiding of its own.
        if (self && self->showing_ == showing) self->dismiss();
    });
}

void NotificationBanner::dismiss() {
    if (!displaying_) return;
    displaying_ = false;
    auto& state = bannerState();
    std::lock_guard lock(state.mutex);
    if (state.current.get() == this) state.current.reset();
}

bool NotificationBanner::tap() {
    if (!displaying_) return false;
    auto action = onTap_;
    // Hiding comes before the action, so an action that shows this banner again is not undone.
    dismiss();
    if (action) action();
    return true;
}

std::shared_ptr<NotificationBanner> NotificationBanner::current() {
    auto& state = bannerState();
    std::lock_guard lock(state.mutex);
    return state.current;
}

std::vector<std::shared_ptr<NotificationBanner>> NotificationBanner::shownBanners() {
    auto& state = bannerState();
    std::lock_guard lock(state.mutex);
    return {state.shown.entries().begin(), state.shown.entries().end()};
}

void NotificationBanner::setShowObserver(Observer observer) {
    auto& state = bannerState();
    std::lock_guard lock(state.mutex);
    state.observer = std::move(observer);
}

void NotificationBanner::resetForTesting() {
    auto& state = bannerState();
    std::lock_guard lock(state.mutex);
    if (state.current) state.current->displaying_ = false;
    state.current.reset();
    // The showings count runs on, so a timer from before the reset cannot match a later showing.
    state.shown.clear();
    state.observer = nullptr;
}

}  // namespace platform
