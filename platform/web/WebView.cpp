/*
 * Joins a view to the engine that renders its pages and stands between that engine and the
 * application's delegates. Calls going out reach the engine through engine(), which makes it on
 * first use; loads and scripts are journalled before they are passed on. Calls coming back name
 * the site for the log, write a journal entry and then go to a delegate, or get a default answer
 * when there is none. Engine factory, observers and journal limit are shared by all views of the
 * process. The view must be owned by a shared_ptr before its engine is made, since the engine gets
 * only a weak pointer back.
 */
#include "platform/web/WebView.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/foundation/Log.h"
#include "platform/foundation/Site.h"
#include "platform/web/HeadlessWebEngine.h"

namespace platform {

namespace {

constexpr const char* kWebTag = "web";

// The mutex guards the factory, the observers and the token counter. The journal limit is atomic
// instead, so that record() can read it without taking the lock.
struct Globals {
    std::mutex mutex;
    WebEngineFactory factory;
    std::vector<std::pair<uint64_t, WebView::Observer>> observers;
    uint64_t nextToken = 1;
    std::atomic<size_t> journalLimit{WebView::kDefaultJournalLimit};
};

// Allocated once and never deleted, so views and observers that are still active while static
// objects are destroyed at exit find it intact.
Globals& globals() {
    static auto* g = new Globals();
    return *g;
}

// Fallback texts for a WebError made without a description; a code not listed here gets the
// general sentence.
std::string describe(int code) {
    switch (code) {
        case HttpError::kCancelled: return "cancelled";
        case HttpError::kTimedOut: return "The request timed out.";
        case HttpError::kCannotFindHost: return "A server with the specified hostname could not be found.";
        case HttpError::kCannotConnectToHost: return "Could not connect to the server.";
        case HttpError::kNotConnectedToInternet: return "The Internet connection appears to be offline.";
        case HttpError::kFileDoesNotExist: return "The requested URL was not found on this server.";
        case HttpError::kServerCertificateUntrusted: return "The certificate for this server is invalid.";
        case WebError::kFrameLoadInterruptedByPolicyChange: return "Frame load interrupted";
        default: return "The operation couldn't be completed.";
    }
}

}  // namespace

// ---- Whose lines an engine's call makes ----
// What an engine's call leads to (a delegate's lines, a page's call served, the work it starts)
// is caused by the pages of a site: the frame that sent it where the engine names one, else the
// page the view shows, else the page it is about to load.

std::string WebView::siteOfPage(const std::string& frameUrl, const std::string& loading) {
    // The address of a frame wins over the page shown, because a subframe may belong to another
    // site. During a view's first load the engine may have no URL yet, and then the address being
    // loaded decides; "?" remains when that is empty too.
    if (!frameUrl.empty()) return siteOfUrl(frameUrl);
    if (auto shown = engine().url()) return siteOfUrl(*shown);
    return loading.empty() ? "?" : siteOfUrl(loading);
}

// The sign of the code picks the domain: 102 (policy change) goes to kWebKitDomain, any negative
// code to kUrlDomain. Zero counts as a loading code. stoppedByCall stays false, so an engine that
// needs it sets it afterwards.
WebError WebError::load(int code, std::string description) {
    if (description.empty()) description = describe(code);
    return WebError{code < 0 ? kUrlDomain : kWebKitDomain, code, std::move(description)};
}

// The code is 4 whatever the description says; a caller reporting an unsupported result type has
// to set that code itself.
WebError WebError::script(std::string description) {
    return WebError{kWebViewDomain, kJavaScriptExceptionOccurred, std::move(description)};
}

// The scroll view is only created here, at the view's own origin and with its size. It can't be
// attached yet: inside the constructor no shared_ptr owns the view, so weak_from_this() is still
// empty.
WebView::WebView(Rect frame, WebViewConfiguration configuration)
    : View(frame), configuration_(std::move(configuration)), scrollView_(std::make_shared<ScrollView>(Rect(
                                                                 0, 0, frame.width(), frame.height()))) {}

WebView::~WebView() = default;

// Does the two steps the constructor can't, once the shared_ptr exists: attaching the scroll view
// and making the engine with a usable weak pointer to its client.
std::shared_ptr<WebView> WebView::make(Rect frame, WebViewConfiguration configuration) {
    auto view = std::make_shared<WebView>(frame, std::move(configuration));
    view->scrollView();
    view->engine();
    return view;
}

// Null, rather than an exception, when no shared_ptr owns the view, which includes the time its
// destructor runs.
std::shared_ptr<WebView> WebView::selfView() {
    return std::static_pointer_cast<WebView>(std::static_pointer_cast<View>(weak_from_this().lock()));
}

std::shared_ptr<ScrollView> WebView::scrollView() {
    // Attaches again whenever the scroll view has another parent or none, so calling this
    // repeatedly is harmless. Without an owning shared_ptr it returns the scroll view unattached.
    if (scrollView_->superview().get() != this && weak_from_this().lock()) {
        // The bounds are read afresh, since the view may have been resized after the constructor
        // sized the scroll view.
        scrollView_->setFrame(Rect(0, 0, bounds().width(), bounds().height()));
        scrollView_->setAutoresizingMask(Autoresizing::kFlexibleWidth | Autoresizing::kFlexibleHeight);
        insertSubview(scrollView_, 0);
    }
    return scrollView_;
}

// A view created without make() gets its scroll view attached here at the latest once it enters a
// hierarchy.
void WebView::didMoveToSuperview() { scrollView(); }

// The engine is chosen once per view and kept: a factory installed later changes only views that
// have no engine yet.
WebEngine& WebView::engine() {
    if (!engine_) {
        WebEngineFactory factory;
        {
            // The factory is copied under the lock and called outside it. The mutex is not
            // recursive, so a factory that made another web view or installed a factory would
            // otherwise deadlock.
            std::lock_guard<std::mutex> lock(globals().mutex);
            factory = globals().factory;
        }
        // Weak, because the view owns the engine and a strong pointer back would keep both alive
        // forever.
        std::weak_ptr<WebEngineClient> client = std::static_pointer_cast<WebEngineClient>(selfView());
        if (factory) engine_ = factory(client);
        // Reached without a factory and also when the factory returned null, so the reference
        // returned below is valid in both cases.
        if (!engine_) engine_ = HeadlessWebEngine::make(client);
    }
    return *engine_;
}

void WebView::load(const HttpRequest& request) {
    WebJournalEntry e{WebJournalEntry::Kind::Load};
    e.method = request.method;
    e.url = request.url;
    e.headers = request.headers;
    e.body = request.body;
    e.userAgent = engine().userAgent();
    // Recorded before the engine starts, so the Load entry stands ahead of the events the load
    // causes, even if the engine calls back at once.
    record(std::move(e));
    engine().load(request);
}

void WebView::loadHTMLString(const std::string& html, const std::optional<std::string>& baseUrl) {
    WebJournalEntry e{WebJournalEntry::Kind::Load};
    e.method = "GET";
    // The substitute address is for the journal only; the engine still receives baseUrl as given
    // and can tell that there was none.
    e.url = baseUrl.value_or("about:blank");
    e.body = bytesOf(html);
    e.userAgent = engine().userAgent();
    record(std::move(e));
    engine().loadHTMLString(html, baseUrl);
}

// These calls write no journal entry of their own; what they cause shows up through the engine's
// callbacks.
void WebView::reload() { engine().reload(); }
void WebView::stopLoading() { engine().stopLoading(); }
void WebView::goBack() { engine().goBack(); }
void WebView::goForward() { engine().goForward(); }
bool WebView::canGoBack() { return engine().canGoBack(); }
bool WebView::canGoForward() { return engine().canGoForward(); }
std::optional<BackForwardItem> WebView::backItem() { return engine().backItem(); }
std::optional<BackForwardItem> WebView::forwardItem() { return engine().forwardItem(); }
std::optional<std::string> WebView::url() { return engine().url(); }
std::string WebView::title() { return engine().title(); }
bool WebView::isLoading() { return engine().isLoading(); }

void WebView::setCustomUserAgent(const std::string& userAgent) {
    customUserAgent_ = userAgent;
    engine().setCustomUserAgent(userAgent);
}

void WebView::evaluateJavaScript(const std::string& script, WebEngine::ScriptCompletion completion) {
    WebJournalEntry e{WebJournalEntry::Kind::Script};
    e.script = script;
    // The entry holds the script but not its outcome, which goes to the completion alone.
    record(std::move(e));
    engine().evaluateJavaScript(script, std::move(completion));
}

// Covers only entries still in the journal, with each script as keptText() left it, so a long one
// may not equal what was evaluated.
std::vector<std::string> WebView::evaluatedScripts() const {
    std::vector<std::string> scripts;
    for (const auto& e : journal_.entries())
        if (e.kind == WebJournalEntry::Kind::Script) scripts.push_back(e.script);
    return scripts;
}

// Makes two versions of an entry: a shortened one for this view's journal and the whole one for
// the observers. The journal is written first, so an observer that reads it finds the entry there.
void WebView::record(WebJournalEntry entry) {
    // A live run writes lines for as long as it runs and only observers read them whole. The
    // page's texts are not copied whole to be cut.
    std::string url = std::move(entry.url), script = std::move(entry.script);
    // Copied while url and script are moved out, so just the remaining fields, body and headers
    // among them, are duplicated.
    WebJournalEntry kept = entry;
    kept.url = keptText(url);
    kept.script = keptText(script);
    // The whole texts go back into the entry for the observers.
    entry.url = std::move(url);
    entry.script = std::move(script);
    // Counts the texts as kept, not as received: "GET" with a 30-byte URL and one header of 6 and
    // 4 bytes comes to 3 + 30 + 10 = 43.
    size_t bytes = kept.method.size() + kept.url.size() + kept.body.size() + kept.userAgent.size() +
                   kept.script.size() + kept.event.size();
    for (const auto& [name, value] : kept.headers) bytes += name.size() + value.size();
    journal_.setMaxCount(globals().journalLimit.load());
    journal_.push(std::move(kept), bytes);
    // Observers are copied under the lock and called without it, so one may add or remove
    // observers or cause another entry. One removed during this round may still be called once.
    std::vector<Observer> observers;
    {
        std::lock_guard<std::mutex> lock(globals().mutex);
        for (auto& [token, observer] : globals().observers) observers.push_back(observer);
    }
    for (auto& observer : observers) observer(*this, entry);
}

void WebView::event(const std::string& name, int errorCode) {
    WebJournalEntry e{WebJournalEntry::Kind::Event};
    e.event = name;
    // The address is what the engine reports at this moment, or empty when it has none; it is not
    // taken from the navigation.
    e.url = engine().url().value_or("");
    e.errorCode = errorCode;
    record(std::move(e));
}

// Holds for all views, but each journal takes the new limit up only at its next entry.
void WebView::setJournalLimit(size_t entries) { globals().journalLimit.store(entries); }

// An observer hears the entries of every view in the process, on the thread that records them. The
// token is the only way to remove it.
uint64_t WebView::addObserver(Observer observer) {
    std::lock_guard<std::mutex> lock(globals().mutex);
    const uint64_t token = globals().nextToken++;
    globals().observers.emplace_back(token, std::move(observer));
    return token;
}

// An unknown or already removed token changes nothing, and the remaining observers keep their
// order.
void WebView::removeObserver(uint64_t token) {
    std::lock_guard<std::mutex> lock(globals().mutex);
    auto& list = globals().observers;
    list.erase(std::remove_if(list.begin(), list.end(), [token](const auto& e) { return e.first == token; }),
               list.end());
}

void WebView::setEngineFactory(WebEngineFactory factory) {
    std::lock_guard<std::mutex> lock(globals().mutex);
    globals().factory = std::move(factory);
}

// The token counter is left running, so a token kept from an earlier test can't remove an observer
// added later. Views that already have an engine keep it.
void WebView::resetForTesting() {
    std::lock_guard<std::mutex> lock(globals().mutex);
    globals().factory = nullptr;
    globals().observers.clear();
    globals().journalLimit.store(kDefaultJournalLimit);
}

// ---- Engine callbacks ----

void WebView::decidePolicyForNavigationAction(
    const NavigationAction& action,
    std::function<void(NavigationActionPolicy, const WebpagePreferences&)> decisionHandler) {
    Log::OfSite of(siteOfPage(action.sourceFrame.request.url, action.request.url));
    // Held by a shared_ptr because the delegate may adjust the preferences and decide only after
    // this call has returned; the engine then receives the adjusted values.
    auto preferences = std::make_shared<WebpagePreferences>(configuration_.defaultWebpagePreferences);
    // Shared rather than captured by value: copies of the decision function must see the same
    // flag, or each copy could decide once.
    auto decided = std::make_shared<bool>(false);
    // Weak, so a decision the delegate holds on to doesn't keep the view alive.
    std::weak_ptr<WebView> weak = selfView();
    auto decide = [weak, action, preferences, decided,
                   decisionHandler = std::move(decisionHandler)](NavigationActionPolicy policy) {
        // The first decision stands and a later one is only logged, which keeps the promise to the
        // engine that its handler runs no more than once.
        if (*decided) {
            logError(kWebTag, "a navigation action was decided twice: " + action.request.url);
            return;
        }
        *decided = true;
        // If the view has gone, only the journal entry is skipped; the engine still gets its
        // answer below.
        if (auto view = weak.lock()) {
            WebJournalEntry e{WebJournalEntry::Kind::ActionPolicy};
            e.url = action.request.url;
            e.method = action.request.method;
            e.navigationType = action.navigationType;
            e.mainFrame = action.isForMainFrame();
            e.allowed = policy == NavigationActionPolicy::Allow;
            view->record(std::move(e));
        }
        if (decisionHandler) decisionHandler(policy, *preferences);
    };
    if (auto d = navigationDelegate())
        d->decidePolicyForNavigationAction(*this, action, *preferences, decide);
    else
        decide(NavigationActionPolicy::Allow);
}

void WebView::decidePolicyForNavigationResponse(const NavigationResponse& response,
                                                std::function<void(NavigationResponsePolicy)> decisionHandler) {
    Log::OfSite of(siteOfPage(response.response.url.value_or("")));
    // The same guard as for actions: one flag for all copies of the decision function, and a weak
    // view. The response is captured by value because the decision may outlive the caller's
    // reference.
    auto decided = std::make_shared<bool>(false);
    std::weak_ptr<WebView> weak = selfView();
    auto decide = [weak, response, decided, decisionHandler = std::move(decisionHandler)](NavigationResponsePolicy policy) {
        if (*decided) {
            logError(kWebTag, "a navigation response was decided twice");
            return;
        }
        *decided = true;
        if (auto view = weak.lock()) {
            WebJournalEntry e{WebJournalEntry::Kind::ResponsePolicy};
            e.url = response.response.url.value_or("");
            e.statusCode = response.response.statusCode;
            e.mainFrame = response.isForMainFrame;
            e.allowed = policy == NavigationResponsePolicy::Allow;
            view->record(std::move(e));
        }
        if (decisionHandler) decisionHandler(policy);
    };
    if (auto d = navigationDelegate())
        d->decidePolicyForNavigationResponse(*this, response, decide);
    else
        decide(NavigationResponsePolicy::Allow);
}

void WebView::didStartProvisionalNavigation(const Navigation& navigation) {
    // Keeps the view alive to the end of the call, since an observer or delegate may drop the last
    // other reference to it. The callbacks below do the same.
    auto keep = selfView();
    Log::OfSite of(siteOfPage());
    event("didStartProvisionalNavigation");
    if (auto d = navigationDelegate()) d->didStartProvisionalNavigation(*this, navigation);
}

void WebView::didReceiveServerRedirect(const Navigation& navigation) {
    auto keep = selfView();
    Log::OfSite of(siteOfPage());
    // Journalled under the delegate method's name, which is longer than that of the engine's call.
    event("didReceiveServerRedirectForProvisionalNavigation");
    if (auto d = navigationDelegate()) d->didReceiveServerRedirectForProvisionalNavigation(*this, navigation);
}

void WebView::didCommitNavigation(const Navigation& navigation) {
    auto keep = selfView();
    Log::OfSite of(siteOfPage());
    event("didCommitNavigation");
    if (auto d = navigationDelegate()) d->didCommitNavigation(*this, navigation);
}

void WebView::didFinishNavigation(const Navigation& navigation) {
    auto keep = selfView();
    Log::OfSite of(siteOfPage());
    event("didFinishNavigation");
    if (auto d = navigationDelegate()) d->didFinishNavigation(*this, navigation);
}

void WebView::didFailProvisionalNavigation(const Navigation& navigation, const WebError& error) {
    auto keep = selfView();
    Log::OfSite of(siteOfPage());
    // The journal gets the code alone; domain, description and stoppedByCall reach only the
    // delegate.
    event("didFailProvisionalNavigation", error.code);
    if (auto d = navigationDelegate()) d->didFailProvisionalNavigation(*this, navigation, error);
}

void WebView::didFailNavigation(const Navigation& navigation, const WebError& error) {
    auto keep = selfView();
    Log::OfSite of(siteOfPage());
    event("didFailNavigation", error.code);
    if (auto d = navigationDelegate()) d->didFailNavigation(*this, navigation, error);
}

std::shared_ptr<WebView> WebView::createWebView(const NavigationAction& action) {
    auto keep = selfView();
    Log::OfSite of(siteOfPage(action.sourceFrame.request.url));
    event("createWebView");
    auto ui = uiDelegate();
    // Null tells the engine that the window was declined, just as when the delegate itself returns
    // null. The event is in the journal either way.
    if (!ui) return nullptr;
    // The delegate gets a copy, so settings it changes for the new window leave this view's own
    // configuration as it was.
    WebViewConfiguration copy = configuration_;
    return ui->createWebView(*this, copy, action);
}

void WebView::didClose() {
    auto keep = selfView();
    Log::OfSite of(siteOfPage());
    event("webViewDidClose");
    if (auto ui = uiDelegate()) ui->webViewDidClose(*this);
}

void WebView::runJavaScriptAlert(const std::string& message, const FrameInfo& frame, std::function<void()> completion) {
    auto keep = selfView();
    Log::OfSite of(siteOfPage(frame.request.url));
    event("runJavaScriptAlertPanel");
    // The completion must run for the page's script to go on, so without a UI delegate it is
    // called at once; with one, that duty passes to the delegate.
    if (auto ui = uiDelegate())
        ui->runJavaScriptAlertPanel(*this, message, frame, std::move(completion));
    else if (completion)
        completion();
}

void WebView::runJavaScriptConfirm(const std::string& message, const FrameInfo& frame,
                                   std::function<void(bool)> completion) {
    auto keep = selfView();
    Log::OfSite of(siteOfPage(frame.request.url));
    event("runJavaScriptConfirmPanel");
    // Without a delegate the page gets the same answer as from a user who cancels.
    if (auto ui = uiDelegate())
        ui->runJavaScriptConfirmPanel(*this, message, frame, std::move(completion));
    else if (completion)
        completion(false);
}

void WebView::runJavaScriptTextInput(const std::string& prompt, const std::optional<std::string>& defaultText,
                                     const FrameInfo& frame,
                                     std::function<void(std::optional<std::string>)> completion) {
    auto keep = selfView();
    Log::OfSite of(siteOfPage(frame.request.url));
    event("runJavaScriptTextInputPanel");
    // No value means the prompt was dismissed, which differs from an empty string, a text the user
    // confirmed.
    if (auto ui = uiDelegate())
        ui->runJavaScriptTextInputPanel(*this, prompt, defaultText, frame, std::move(completion));
    else if (completion)
        completion(std::nullopt);
}

void WebView::didReceiveScriptMessage(const std::string& name, const Json& body, const FrameInfo& frame) {
    auto keep = selfView();
    Log::OfSite of(siteOfPage(frame.request.url));
    WebJournalEntry e{WebJournalEntry::Kind::Event};
    e.event = "didReceiveScriptMessage";
    // The script field carries the handler's name here. The kind is Event, so evaluatedScripts()
    // doesn't list it; the message body isn't journalled.
    e.script = name;
    record(std::move(e));
    auto controller = configuration_.userContentController;
    // The message is in the journal by now, so one without a controller or a matching handler
    // still leaves a trace.
    if (!controller) return;
    if (auto handler = controller->handler(name))
        handler->userContentController(*controller, ScriptMessage{name, body, keep, frame});
}

// Clears the settings that outlive single views, so that one test's factory, observers or stored
// state doesn't reach the next.
void resetWebForTesting() {
    WebView::resetForTesting();
    HeadlessWebEngine::resetForTesting();
    WebsiteDataStore::resetForTesting();
    setNavigationSenderSettings({});
}

}  // namespace platform
