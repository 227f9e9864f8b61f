#pragma once
// Inside the WebKitGTK engine only: loads of a page nobody asked for, and a page's process
// that ends.
#include <webkit2/webkit2.h>

#include <string>

#include "platform/web/WebTypes.h"

namespace platform::webkitgtk {

// The engine keeps no page whole for going back, so a page reached by a form post comes back
// only by sending its form again (a payment twice). Only the patient's reload (the
// application's reload()) may do that: going back or forward to such a page is refused before
// the delegates hear of it, the page shown staying; the page's own reload of it is refused as
// a failed provisional load, the page staying; and the engine's own load of it again after the
// page's process ended is refused as a failed load, the page being gone. The engine does not
// say which frame a load is for: one of the main frame's address is taken as the main frame's.
// A page's process that ends is logged with its reason, and the page is loaded again, as a
// patient would, once: a page whose process ends again before it has loaded whole is not
// loaded again.
//
// One per view, on the main thread; the engine tells it of the main frame's loads and acts on
// what it answers.
class LoadRecovery {
public:
    // What becomes of a load that would send a form again.
    enum class Resend {
        // It sends none, or the patient asked for it.
        Allowed,
        // Refused; it was a frame's, so nothing of the page changes.
        FrameRefused,
        // Refused; the page shown stays (a failed provisional load for the delegates).
        PageStays,
        // Refused; the page's process ended, so the page is gone (a failed load).
        PageGone,
    };

    explicit LoadRecovery(WebKitWebView* view) : view_(view) {}

    // The application's reload: the one load that may send the page's form again. A page whose
    // process ended has nothing to reload; its history entry is loaded instead.
    void reload();
    // Going back or forward to `action` sends a form again: refused and logged (true).
    bool refusesGoingBack(const NavigationAction& action) const;
    // A navigation of the main frame or of a frame (`redirect`: reached by a server redirect):
    // what becomes of it if it would send a form again. Logged when refused.
    Resend resentForm(const NavigationAction& action, bool redirect);
    // The page's process ended (the engine said so): true when the page is to be loaded again.
    bool processEnded(WebKitWebProcessTerminationReason reason);

    // The main frame's load started, committed, finished.
    void loadStarted() { reloadAsked_ = false; }
    void committed() { pageGone_ = false; }
    void finished() { recovering_ = false; }

private:
    bool reloadOfTheGonePage(const NavigationAction& action) const;

    WebKitWebView* view_;
    // The application's reload, until the main frame's load starts.
    bool reloadAsked_ = false;
    // The page's process ended and the page was not shown again since.
    bool pageGone_ = false;
    // Loaded again after its process ended, and not loaded whole since: not loaded again once
    // more.
    bool recovering_ = false;
};

}  // namespace platform::webkitgtk
