#pragma once
// Inside the WebKitGTK engine only: who sent a navigation to a scheme the application acts on.
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/MainQueue.h"
#include "platform/web/WebTypes.h"
#include "platform/web/WebViewConfiguration.h"
#include "platform/web/gtk/PageLines.h"
#include "platform/web/gtk/SenderRecord.h"

namespace platform::webkitgtk {

// A URL's scheme in lower case; empty when it has none.
std::string schemeOf(const std::string& url);
// Schemes whose pages the engine loads itself. A navigation to any other URL goes to the
// application to act on, and for those the frame that sent it matters.
bool engineLoadsScheme(const std::string& scheme);

// The sender of one view's navigations to the schemes the application acts on (the handled
// schemes, navigationSenderSettings). WebKitGTK does not say which frame sent a navigation,
// so the sender is worked out by one of two paths:
//
// - certain: while every document of the view's group is of its main frame's origin
//   (SenderRecord), that origin sent it. The navigation is decided at once and nothing loads.
// - mixed: otherwise the engine tells the sender only by loading the navigation. It goes on to
//   its request, whose Referer names the origin of the document that started it (no page can
//   set another origin's), and is declined at its response, so that the page stays. The
//   request is filed (CallsOnTheWay) under the status its response carries back, and the
//   application decides once the engine asks about that response.
//
// On both paths a server's redirect to such a scheme is refused at its navigation: it is the
// call of the server that answered with it, and the engine names neither that server nor the
// frame whose load it redirects.
//
// Over https the engine's default referrer policy leaves the Referer out for these schemes, so
// on the mixed path every https document that sets no referrer policy of its own gets an
// element that names its origin.
//
// Lives on the main thread, beside its view's engine, which hands it the view's navigations,
// responses and main-frame loads.
class BridgeSender : public std::enable_shared_from_this<BridgeSender> {
public:
    // Hands a call to the application, decided: the engine loads nothing more of it.
    using Decide = std::function<void(const NavigationAction&)>;
    // The referrer policy script came or went: the engine installs the view's scripts again.
    using ScriptsChanged = std::function<void()>;

    // The world the referrer policy script runs in.
    static constexpr const char* kWorld = "velmora-sender";

    // Made before its view. `opener`: the view a page's window.open() makes this one beside
    // (it joins that view's group), or none; `address`: what the window opens. `lines`: the
    // view's, which its lines and its lost calls' reports go through.
    static std::shared_ptr<BridgeSender> make(WebKitWebView* opener, const std::string& address, Decide decide,
                                              ScriptsChanged scriptsChanged, std::shared_ptr<ViewLines> lines);
    ~BridgeSender();
    BridgeSender(const BridgeSender&) = delete;
    BridgeSender& operator=(const BridgeSender&) = delete;

    // The view, once made.
    void attach(WebKitWebView* view);
    // The application's schemes and origins, as it names them whenever the view loads.
    void useSettings(const NavigationSenderSettings& settings);
    // The script the view's documents get first at document start, in kWorld; none when no
    // page needs it. What it returns is taken as installed.
    std::optional<std::string> referrerScript();

    // Runs `start` once the rule that keeps the handled schemes' other requests away from the
    // calls is in place (at once, unless it is compiling).
    void whenSchemesFiltered(std::function<void()> start);
    // How many requests of the handled schemes that were no navigation's (an image, a fetch)
    // reached the application in this program so far: none while the rule holds.
    static size_t resourceRequestsReachedForTesting();

    // Whether the URL is of a handled scheme.
    bool handles(const std::string& url) const;
    // A navigation to a handled scheme while the sender is certain: handed to the application
    // in that origin's name. False (nothing done) when it is not certain.
    bool decideIfCertain(NavigationAction action);
    // A page's navigation to a handled scheme that goes on to its request.
    void letThrough(const NavigationAction& action);
    // The engine asks about a response of a handled scheme: the call it carries goes to the
    // application.
    void deliverCall(const std::string& url, int status);

    // A frame other than the main one is to hold a document of this URL (one without a
    // response of its own: blank, srcdoc, data:, blob:).
    void frameDocument(const std::string& url);
    // The view goes on with a navigation to a web address (or opens a window there).
    void documentOnItsWay(const std::string& url);
    // A frame's response, told before its document starts.
    void frameResponse(WebKitURIResponse* response);
    // The main frame's response: the document it commits next, unless its load ends first.
    void mainFrameResponse(WebKitURIResponse* response);
    // The main frame's load started, committed, finished.
    void loadStarted();
    void mainFrameCommitted();
    void loadFinished();
    // Navigations let through whose requests have not come yet.
    bool navigationsPending() const { return calls_.navigationsPending(); }
    // A navigation let through since the main frame's last load event has not made its request
    // yet: a main-frame load cancelled meanwhile was stopped by the top page's call, which the
    // engine loads in the main frame (a frame's call stops no load of the main frame).
    bool callStarting() const { return callsStarting_ > 0; }
    // The main frame's load moved on: what was let through before explains no later stop.
    void forgetCallsStarting() { callsStarting_ = 0; }

private:
    BridgeSender() = default;
    std::optional<int> takeCall(WebKitURISchemeRequest* request);
    bool referrerMetaWanted() const;
    // The referrer policy script, installed again when what it should be changed. `shown`:
    // the documents already shown get it too if they need it.
    void updateReferrerScript(bool shown = false);
    void registerHandledSchemes(const std::vector<std::string>& schemes);
    // Notes a document whose response sets its own referrer policy (true then).
    bool noteOwnPolicy(WebKitURIResponse* response);
    // Says in the log when the view's documents turn to more than one origin, and when they are
    // of one again: which of the two paths its calls take.
    void notePath();
    // Calls lost, dropped or served after all are told when CallsOnTheWay next reports.
    void awaitLosses();
    void reportLosses();

    WebKitWebView* view_ = nullptr;
    std::shared_ptr<ViewLines> lines_;
    Decide decide_;
    ScriptsChanged scriptsChanged_;
    // Which origins the view and its windows hold: while they are all the main frame's, a
    // navigation to a handled scheme is decided at once, in the name of that origin.
    std::shared_ptr<SenderRecord> senders_;
    // Otherwise such a navigation goes on to its request, which names the sender.
    CallsOnTheWay calls_;
    // The application's origins, as pages read theirs.
    std::vector<std::string> allowedOrigins_;
    std::shared_ptr<Timer> lossTimer_;
    double lossTimerAt_ = 0;
    // The main frame's response of the load under way: its URL names the document it commits.
    std::optional<std::string> mainResponseUrl_;
    bool mainResponseOwnsPolicy_ = false;
    // The address of the last navigation on its way, until a response or the main frame's load
    // ends: where the group would hold another origin's document once a main frame holds it,
    // the script is installed before the engine starts the document's load (a script installed
    // later may reach its document only after its first scripts ran, and a window's first
    // document starts with its opener's scripts).
    std::optional<std::string> documentOnItsWay_;
    // The documents of the page (from its main frame's response on) whose responses set a
    // referrer policy of their own, by URL without a fragment; past the bound, every frame's
    // document counts as one.
    static constexpr size_t kOwnPolicyBound = 256;
    std::set<std::string> ownPolicyDocuments_;
    bool everyFrameOwnsPolicy_ = false;
    bool referrerMetaInstalled_ = false;
    int callsStarting_ = 0;
    // The view's documents were of more than one origin when the log last said so.
    bool mixed_ = false;
    bool filterApplied_ = false;
    std::string installedReferrerScript_;
};

}  // namespace platform::webkitgtk
