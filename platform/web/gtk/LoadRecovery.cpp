#include "platform/web/gtk/LoadRecovery.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Url.h"

namespace platform::webkitgtk {

namespace {

constexpr const char* kRecoveryTag = "webkitgtk";

std::string recoveryText(const char* s) { return s ? std::string(s) : std::string(); }

WebKitBackForwardListItem* entryShown(WebKitWebView* view) {
    return webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view));
}

}  // namespace

void LoadRecovery::reload() {
    reloadAsked_ = true;
    WebKitBackForwardListItem* item = entryShown(view_);
    if (pageGone_ && item) webkit_web_view_go_to_back_forward_list_item(view_, item);
    else webkit_web_view_reload(view_);
}

// Without the page cache, a page reached by a form post comes back by sending its form
// again (a payment twice). Nobody asked for that: the page shown stays, and so does the
// history, a reload being the patient's explicit ask.
bool LoadRecovery::refusesGoingBack(const NavigationAction& action) const {
    if (action.navigationType != NavigationType::BackForward || action.request.method == "GET" ||
        reloadOfTheGonePage(action))
        return false;
    logWarning(kRecoveryTag, "going back or forward to " + pageForLog(action.request.url) +
                                 " would send its form again (" + action.request.method + "); the page stays");
    return true;
}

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
        logError(kRecoveryTag,
                 "the page's process ended (the engine names no reason) and the engine loads the page again");
    logWarning(kRecoveryTag, std::string(gone ? "loading " : "a reload of ") + pageForLog(action.request.url) +
                                 (gone ? " again after its process ended" : "") + " would send its form again (" +
                                 action.request.method + "); refused");
    if (!mainFrame) return Resend::FrameRefused;
    pageGone_ = gone;
    return gone ? Resend::PageGone : Resend::PageStays;
}

// The view is left empty: its page is loaded again, as a patient would, once (a page that ends
// its process each time it loads is not loaded for ever). A posted page is refused then
// (resentForm), and the delegates hear of a failed load.
bool LoadRecovery::processEnded(WebKitWebProcessTerminationReason reason) {
    const char* why = "for a reason the engine does not name";
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED: why = "crashed"; break;
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: why = "exceeded its memory limit"; break;
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: why = "was terminated through the engine's API"; break;
    }
    const std::string page = pageForLog(recoveryText(webkit_web_view_get_uri(view_)));
    reloadAsked_ = false;
    pageGone_ = true;
    if (recovering_) {
        logError(kRecoveryTag,
                 std::string("the page's process ") + why + " again (" + page + "); the page is not loaded again");
        return false;
    }
    logError(kRecoveryTag, std::string("the page's process ") + why + " (" + page + "); the page is loaded again");
    recovering_ = true;
    return true;
}

}  // namespace platform::webkitgtk
