#include "platform/web/gtk/LoadRecovery.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/foundation/Log.h"
#include "platform/foundation/Url.h"

namespace platform::webkitgtk {

namespace {

// Refusals of going back or forward in this program, and the most entries a view has held
// refused at once.
size_t goingBackRefused = 0;
size_t mostRefusedHeld = 0;

std::string recoveryText(const char* s) { return s ? std::string(s) : std::string(); }

WebKitBackForwardListItem* entryShown(WebKitWebView* view) {
    return webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view));
}

}  // namespace

std::shared_ptr<LoadRecovery> LoadRecovery::make(WebKitWebView* view, Act act, std::shared_ptr<ViewLines> lines) {
    std::shared_ptr<LoadRecovery> recovery(new LoadRecovery(view, std::move(act), std::move(lines)));
    g_signal_connect(view, "notify::estimated-load-progress", G_CALLBACK(onProgress), recovery.get());
    g_signal_connect(view, "notify::is-loading", G_CALLBACK(onLoading), recovery.get());
    return recovery;
}

LoadRecovery::~LoadRecovery() { g_signal_handlers_disconnect_by_data(view_, this); }

void LoadRecovery::ownLoad(const std::function<void()>& call) {
    ++loadEvents_;
    unaskedStart_ = false;
    ++ownCalls_;
    call();
    --ownCalls_;
}

// When the page's process ends, the engine empties the view's load state (no address, no
// progress) and then, unless it names the end or loaded the page again shortly before, starts
// loading the page's entry again by itself: its load state turns to a load's start that no
// navigation of the page was decided for. Empty otherwise only at such an end, which the engine
// may name in the same turn of the loop.
void LoadRecovery::onProgress(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* self = static_cast<LoadRecovery*>(data);
    if (self->ownCalls_ > 0) return;
    const double progress = webkit_web_view_get_estimated_load_progress(view);
    // A load starts at a tenth.
    if (progress > 0 && progress <= 0.1) self->unaskedStart_ = true;
    if (progress > 0 || self->loadEventsAtReset_) return;
    self->loadEventsAtReset_ = self->loadEvents_;
    // Before any other source of the loop: the engine's own messages are handled after it.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        +[](gpointer weak) -> gboolean {
            auto live = static_cast<std::weak_ptr<LoadRecovery>*>(weak)->lock();
            if (!live) return G_SOURCE_REMOVE;
            const bool alone = live->loadEventsAtReset_ == live->loadEvents_;
            live->loadEventsAtReset_.reset();
            if (alone && !webkit_web_view_is_loading(live->view_)) {
                const AfterEnd after = live->endedSilently(false);
                if (after != AfterEnd::NoEnd) live->act_(after);
            }
            return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<LoadRecovery>(self->weak_from_this()),
        +[](gpointer weak) { delete static_cast<std::weak_ptr<LoadRecovery>*>(weak); });
}

void LoadRecovery::onLoading(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* self = static_cast<LoadRecovery*>(data);
    if (self->ownCalls_ == 0 && webkit_web_view_is_loading(view)) self->unaskedStart_ = true;
}

void LoadRecovery::reload() {
    reloadAsked_ = true;
    WebKitBackForwardListItem* item = entryShown(view_);
    if (pageGone_ && item) webkit_web_view_go_to_back_forward_list_item(view_, item);
    else webkit_web_view_reload(view_);
}

// Without the page cache, a page reached by a form post comes back by sending its form
// again (a payment twice). Nobody asked for that: the page shown stays, and so does the
// history, a reload being the patient's explicit ask. The engine has moved its place in history
// to the step's entry by now; after a refusal it stays there until the page's process has heard
// of it, and a step taken meanwhile goes on from there: past the refused entry.
bool LoadRecovery::refusesGoingBack(const NavigationAction& action) {
    if (action.navigationType != NavigationType::BackForward) return false;
    WebKitBackForwardListItem* target = entryShown(view_);
    std::string address = action.request.url, method = action.request.method;
    if (method != "GET" && !reloadOfTheGonePage(action)) {
        // Each entry once: a page stepping back every 10 ms for as long as it stays is refused
        // the same entry again and again, so the entries held are at most the history's.
        const bool held = std::any_of(refusedHere_.begin(), refusedHere_.end(),
                                      [target](const Refused& refused) { return refused.entry.get() == target; });
        if (target && target != shown_.get() && !held &&
            recoveryText(webkit_back_forward_list_item_get_uri(target)) == address) {
            refusedHere_.push_back({Entry(target), address, method});
            mostRefusedHeld = std::max(mostRefusedHeld, refusedHere_.size());
        }
    } else if (const Refused* past = refusedOnTheWay(target)) {
        // Refused as the entry it goes past: that is where the step meant to go.
        address = past->address;
        method = past->method;
    } else {
        if (!reloadAsked_) stepTarget_ = Entry(target);
        return false;
    }
    ++goingBackRefused;
    lines_->tell(LogLevel::Warning, "going back or forward to " + pageForLog(address) + " would send its form again (" +
                                        method + "); the page stays");
    return true;
}

const LoadRecovery::Refused* LoadRecovery::refusedOnTheWay(WebKitBackForwardListItem* target) const {
    if (!target || !shown_.get() || refusedHere_.empty()) return nullptr;
    WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(view_);
    const int length = static_cast<int>(webkit_back_forward_list_get_length(list));
    // Places relative to the engine's place in history, which may be the target or elsewhere.
    auto placeOf = [&](WebKitBackForwardListItem* item) -> std::optional<int> {
        for (int n = -length; n <= length; ++n)
            if (webkit_back_forward_list_get_nth_item(list, n) == item) return n;
        return std::nullopt;
    };
    const auto from = placeOf(shown_.get()), to = placeOf(target);
    if (!from || !to || *from == *to) return nullptr;
    for (const auto& refused : refusedHere_) {
        const auto at = placeOf(refused.entry.get());
        // Between the page shown and the target, the target included.
        if (at && *at != *from && (*at - *from) * (*at - *to) <= 0) return &refused;
    }
    return nullptr;
}

// Scripts of a page gone back or forward to run again: one that sends its form without the
// patient (a portal's page that submits it once loaded, the application's own form post) would
// send it again.
bool LoadRecovery::refusesFormByItself(const NavigationAction& action, bool userGesture) {
    if (!cameBack_ || userGesture || action.navigationType != NavigationType::FormSubmitted ||
        action.request.method == "GET")
        return false;
    lines_->tell(LogLevel::Warning, "the page gone back or forward to (" + pageForTheLog() + ") sends a form to " +
                                        pageForLog(action.request.url) + " by itself (" + action.request.method +
                                        "); refused, the page stays");
    return true;
}

void LoadRecovery::committed() {
    pageGone_ = false;
    WebKitBackForwardListItem* item = entryShown(view_);
    cameBack_ = item && item == stepTarget_.get();
    stepTarget_ = Entry();
    shown_ = Entry(item);
    refusedHere_.clear();
}

size_t LoadRecovery::goingBackRefusedForTesting() { return goingBackRefused; }
size_t LoadRecovery::mostRefusedHeldForTesting() { return mostRefusedHeld; }

// The application's reload of a page whose process ended: the engine has no page to reload
// then, and goes to the page's entry instead.
bool LoadRecovery::reloadOfTheGonePage(const NavigationAction& action) const {
    WebKitBackForwardListItem* item = entryShown(view_);
    return reloadAsked_ && pageGone_ && item &&
           action.request.url == recoveryText(webkit_back_forward_list_item_get_uri(item));
}

// A load that sends a form again without the patient asking: the page's own reload of a posted
// page, and the engine's own load of it again after its process ended (which the engine does
// without a word for some ends). Going back or forward is refused before.
LoadRecovery::Resend LoadRecovery::resentForm(const NavigationAction& action, bool redirect) {
    const NavigationType kind = action.navigationType;
    const bool again = kind == NavigationType::Reload || kind == NavigationType::FormResubmitted ||
                       (kind == NavigationType::Other && !redirect);
    if (action.request.method == "GET" || !again) return Resend::Allowed;
    // After a refusal the view has no address, and the application's reload loads its entry.
    WebKitBackForwardListItem* item = entryShown(view_);
    const bool mainFrame = action.request.url == recoveryText(webkit_web_view_get_uri(view_)) ||
                           (item && action.request.url == recoveryText(webkit_back_forward_list_item_get_uri(item)));
    if (mainFrame && reloadAsked_) return Resend::Allowed;
    // Only the engine loads a posted page again by itself, and it does so only once its
    // process has ended.
    const bool gone = pageGone_ || kind == NavigationType::Other;
    if (gone && !pageGone_)
        lines_->tell(LogLevel::Error, "the page's process ended, the engine does not say why (" + pageForTheLog() +
                                          "); the engine loads the page again");
    lines_->tell(LogLevel::Warning, std::string(gone ? "loading " : "a reload of ") + pageForLog(action.request.url) +
                                        (gone ? " again after its process ended" : "") + " would send its form again (" +
                                        action.request.method + "); refused");
    if (!mainFrame) return Resend::FrameRefused;
    pageGone_ = gone;
    return gone ? Resend::PageGone : Resend::PageStays;
}

std::string LoadRecovery::pageForTheLog() const {
    std::string address = recoveryText(webkit_web_view_get_uri(view_));
    if (address.empty())
        if (WebKitBackForwardListItem* item = entryShown(view_))
            address = recoveryText(webkit_back_forward_list_item_get_uri(item));
    return pageForLog(address);
}

// The view is left empty: its page is loaded again, as a patient would, once (a page that ends
// its process each time it loads is not loaded for ever). A posted page is refused then
// (resentForm), and the delegates hear of a failed load.
LoadRecovery::AfterEnd LoadRecovery::processEnded(WebKitWebProcessTerminationReason reason) {
    const char* why = "for a reason the engine does not name";
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED: why = "crashed"; break;
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: why = "exceeded its memory limit"; break;
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: why = "was terminated through the engine's API"; break;
    }
    const std::string page = pageForTheLog();
    reloadAsked_ = false;
    pageGone_ = true;
    startedSinceEnd_ = false;
    ++loadEvents_;
    if (recovering_) {
        lines_->tell(LogLevel::Error,
                     std::string("the page's process ") + why + " again (" + page + "); the page is not loaded again");
        return AfterEnd::NotAgain;
    }
    lines_->tell(LogLevel::Error, std::string("the page's process ") + why + " (" + page + "); the page is loaded again");
    recovering_ = true;
    return AfterEnd::LoadAgain;
}

LoadRecovery::AfterEnd LoadRecovery::endedSilently(bool engineLoads) {
    if (!startedSinceEnd_ || !entryShown(view_)) return AfterEnd::NoEnd;
    const std::string page = pageForTheLog();
    reloadAsked_ = false;
    pageGone_ = true;
    startedSinceEnd_ = false;
    if (recovering_) {
        lines_->tell(LogLevel::Error, "the page's process ended again, the engine does not say why (" + page +
                                          "); the page is not loaded again");
        return AfterEnd::NotAgain;
    }
    recovering_ = true;
    lines_->tell(LogLevel::Error, "the page's process ended, the engine does not say why (" + page + "); " +
                                      (engineLoads ? "the engine loads the page again" : "the page is loaded again"));
    return engineLoads ? AfterEnd::EngineLoadsAgain : AfterEnd::LoadAgain;
}

// A page's navigation is decided before its load state turns, the engine's own load after. The
// engine loads the entry again as a load of no kind, not as a reload.
LoadRecovery::AfterEnd LoadRecovery::navigationDecided(const NavigationAction& action, bool redirect) {
    const bool unasked = std::exchange(unaskedStart_, false);
    WebKitBackForwardListItem* item = entryShown(view_);
    if (!unasked || !item || redirect || action.navigationType != NavigationType::Other) return AfterEnd::NoEnd;
    if (action.request.url != recoveryText(webkit_back_forward_list_item_get_uri(item)) &&
        action.request.url != recoveryText(webkit_back_forward_list_item_get_original_uri(item)))
        return AfterEnd::NoEnd;
    return endedSilently(true);
}

}  // namespace platform::webkitgtk
