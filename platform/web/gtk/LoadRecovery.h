#pragma once
// Inside the WebKitGTK engine only: loads of a page nobody asked for, and a page's process
// that ends.
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/web/WebTypes.h"
#include "platform/web/gtk/PageLines.h"

namespace platform::webkitgtk {

// The engine keeps no page whole for going back, so a page reached by a form post comes back
// only by sending its form again (a payment twice). Only the patient's reload (the
// application's reload()) may do that: going back or forward to such a page is refused before
// the delegates hear of it, the page shown staying. The engine moves its place in history to
// the step's entry before it asks, and puts it back only once the page's process has heard of
// the refusal: a step taken in between (a page's every 10 ms, the patient's back at once) goes
// from the refused entry, past it. So while the page stays, a step past an entry refused for it
// is refused as well, as that entry. A page gone back or forward to runs its scripts again, so
// a form it sends by itself (no user gesture: a portal's page that submits its form once it
// has loaded, the application's own form post) is refused too, the page staying. The page's
// own reload of a posted page is refused as
// a failed provisional load, the page staying; and the engine's own load of it again after the
// page's process ended is refused as a failed load, the page being gone. The engine does not
// say which frame a load is for: one of the main frame's address is taken as the main frame's.
// Every line is the page's (ViewLines): one that loops is summed. A page's process that ends
// is logged with its reason, and the page is loaded again, as a
// patient would, once: a page whose process ends again before it has loaded whole is not
// loaded again, and the delegates hear of a failed load. For some ends the engine says
// nothing: it empties the view's load state without a load event, and then loads the page's
// history entry again by itself unless it did so shortly before. That load (one whose start no
// navigation of the page was decided for, nor asked by the application), or the emptied state
// alone, is the end, logged as such for every page; the engine's own load counts as the one
// load again, and is refused when the page is not to be loaded again.
//
// One per view, on the main thread; the engine runs the application's loads through it, tells
// it of the main frame's load events and its navigations, and acts on what it answers.
class LoadRecovery : public std::enable_shared_from_this<LoadRecovery> {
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

    // What becomes of a page whose process ended.
    enum class AfterEnd {
        // It was no end of its own: no page was loaded since the last end, or ever.
        NoEnd,
        // The engine loads the page again by itself.
        EngineLoadsAgain,
        // The page is to be loaded again.
        LoadAgain,
        // It is not loaded again: the delegates are to hear of a failed load.
        NotAgain,
    };

    // What the engine does about an end it was not told of when it happens.
    using Act = std::function<void(AfterEnd)>;

    // Watches the view's load state; logs through the view's lines.
    static std::shared_ptr<LoadRecovery> make(WebKitWebView* view, Act act, std::shared_ptr<ViewLines> lines);
    ~LoadRecovery();
    LoadRecovery(const LoadRecovery&) = delete;
    LoadRecovery& operator=(const LoadRecovery&) = delete;

    // Runs a load of the application's: the load state it changes is its own.
    void ownLoad(const std::function<void()>& call);

    // The application's reload: the one load that may send the page's form again. A page whose
    // process ended has nothing to reload; its history entry is loaded instead.
    void reload();
    // Going back or forward to `action` sends a form again, or goes past an entry refused while
    // the page shown stays: refused and logged (true).
    bool refusesGoingBack(const NavigationAction& action);
    // A form `action` that the page sends by itself (`userGesture` false) after it was gone back
    // or forward to: refused and logged (true).
    bool refusesFormByItself(const NavigationAction& action, bool userGesture);
    // How often going back or forward was refused in this program so far.
    static size_t goingBackRefusedForTesting();
    // The most entries refused while its page stayed that a view has held at once.
    static size_t mostRefusedHeldForTesting();
    // A navigation of the main frame or of a frame (`redirect`: reached by a server redirect):
    // what becomes of it if it would send a form again. Logged when refused.
    Resend resentForm(const NavigationAction& action, bool redirect);
    // The page's process ended, and the engine said so (LoadAgain or NotAgain).
    AfterEnd processEnded(WebKitWebProcessTerminationReason reason);
    // A navigation is decided (`redirect`: reached by a server redirect): NoEnd, or what
    // becomes of the page when it is the engine's own load of the page again.
    AfterEnd navigationDecided(const NavigationAction& action, bool redirect);

    // A load event of the main frame (any of them, a failure too).
    void loadEvent() {
        ++loadEvents_;
        unaskedStart_ = false;
    }
    // The main frame's load started, committed, finished.
    void loadStarted() {
        reloadAsked_ = false;
        startedSinceEnd_ = true;
    }
    void committed();
    void finished() { recovering_ = false; }

private:
    LoadRecovery(WebKitWebView* view, Act act, std::shared_ptr<ViewLines> lines)
        : view_(view), act_(std::move(act)), lines_(std::move(lines)) {}
    static void onProgress(WebKitWebView*, GParamSpec*, gpointer);
    static void onLoading(WebKitWebView*, GParamSpec*, gpointer);
    // The page's process ended and the engine did not say so: it loads the page's entry again
    // by itself (`engineLoads`), or the view's load state was emptied without a load.
    AfterEnd endedSilently(bool engineLoads);
    bool reloadOfTheGonePage(const NavigationAction& action) const;
    // The page shown, for the log: the view's address, or its history entry's once the view
    // has none.
    std::string pageForTheLog() const;

    // A history entry held, so that it stays the same object for as long as it is compared.
    class Entry {
    public:
        Entry() = default;
        explicit Entry(WebKitBackForwardListItem* item)
            : item_(item ? WEBKIT_BACK_FORWARD_LIST_ITEM(g_object_ref(item)) : nullptr) {}
        Entry(Entry&& other) noexcept : item_(std::exchange(other.item_, nullptr)) {}
        Entry& operator=(Entry&& other) noexcept {
            std::swap(item_, other.item_);
            return *this;
        }
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        ~Entry() {
            if (item_) g_object_unref(item_);
        }
        WebKitBackForwardListItem* get() const { return item_; }

    private:
        WebKitBackForwardListItem* item_ = nullptr;
    };
    // An entry refused while the page shown stays, with what the log says of its step.
    struct Refused {
        Entry entry;
        std::string address;
        std::string method;
    };
    // The entry refused for the page shown that a step to `target` goes past, if any.
    const Refused* refusedOnTheWay(WebKitBackForwardListItem* target) const;

    WebKitWebView* view_;
    Act act_;
    std::shared_ptr<ViewLines> lines_;
    // Calls of the application's loads under way.
    int ownCalls_ = 0;
    // The view's load state turned to a load's start outside them, and no navigation was
    // decided and no load event came since: a navigation decided now is the engine's own.
    bool unaskedStart_ = false;
    // Load events and loads of the application's so far, and as many when the view's load
    // state was last emptied outside them, while that is looked at.
    uint64_t loadEvents_ = 0;
    std::optional<uint64_t> loadEventsAtReset_;
    // The application's reload, until the main frame's load starts.
    bool reloadAsked_ = false;
    // The page's process ended and the page was not shown again since.
    bool pageGone_ = false;
    // Loaded again after its process ended, and not loaded whole since: not loaded again once
    // more.
    bool recovering_ = false;
    // A load of the main frame started since the page's process last ended: the engine's
    // reset of the load state that goes with an end, or with a refusal of its own load, is
    // no end of its own.
    bool startedSinceEnd_ = false;
    // The entry of the page shown (the main frame's last commit), and the entries refused since.
    Entry shown_;
    std::vector<Refused> refusedHere_;
    // The entry a step allowed goes to, until the main frame commits.
    Entry stepTarget_;
    // The page shown was gone back or forward to.
    bool cameBack_ = false;
};

}  // namespace platform::webkitgtk
