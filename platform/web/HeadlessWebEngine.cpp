/*
 * Drives a web view's client through navigations, script results and panels without loading
 * anything. A navigation starts as a policy question in startNavigation, becomes current_ in
 * beginProvisional, and then goes through respond, commit and finish, or leaves through failWith.
 * Calls from the application pass through startLater and the main queue first, with pendingApiUrl_
 * standing for them meanwhile. history_ and index_ change only in commit. The client is held
 * weakly and may answer a policy question late, so the handlers check that the engine, and where
 * needed the same navigation, is still there.
 */
#include "platform/web/HeadlessWebEngine.h"

#include <algorithm>
#include <mutex>

#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Site.h"
#include "platform/web/WebView.h"

namespace platform {

namespace {

// Weak entries, so being listed does not keep an engine alive. The mutex guards the list.
struct EngineRegistry {
    std::mutex mutex;
    std::vector<std::weak_ptr<HeadlessWebEngine>> engines;
};

EngineRegistry& engineRegistry() {
    // Allocated once and never deleted, so it can still be used while other statics are destroyed
    // at exit.
    static auto* r = new EngineRegistry();
    return *r;
}

HeadlessWebEngine::Defaults& defaultsSlot() {
    static auto* d = new HeadlessWebEngine::Defaults();
    return *d;
}

// Strips whitespace at both ends and semicolons at the end only, so that "
// navigator.userAgent;\n" matches "navigator.userAgent". A leading semicolon stays: ";a;" becomes
// ";a".
std::string trimmedScript(const std::string& script) {
    const auto first = script.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    auto last = script.find_last_not_of(" \t\r\n;");
    if (last == std::string::npos || last < first) return "";
    return script.substr(first, last - first + 1);
}

}  // namespace

HeadlessWebEngine::Defaults& HeadlessWebEngine::defaults() { return defaultsSlot(); }

// Engines that already exist keep running with the settings they copied when they were made; they
// are just no longer listed by instances().
void HeadlessWebEngine::resetForTesting() {
    defaultsSlot() = Defaults();
    std::lock_guard<std::mutex> lock(engineRegistry().mutex);
    engineRegistry().engines.clear();
}

// The defaults are copied, so changing them later affects only engines made afterwards.
HeadlessWebEngine::HeadlessWebEngine(std::weak_ptr<WebEngineClient> client) : client_(std::move(client)) {
    const Defaults& d = defaults();
    userAgent_ = d.userAgent;
    userAgentError_ = d.userAgentError;
    scriptResults_ = d.scriptResults;
    scriptHandler_ = d.scriptHandler;
    autoFinish_ = d.autoFinish;
}

std::shared_ptr<HeadlessWebEngine> HeadlessWebEngine::make(std::weak_ptr<WebEngineClient> client) {
    // The constructor is private, which rules out std::make_shared here. The engine must be owned
    // by a shared_ptr before it navigates, because those methods call shared_from_this().
    std::shared_ptr<HeadlessWebEngine> engine(new HeadlessWebEngine(std::move(client)));
    std::lock_guard<std::mutex> lock(engineRegistry().mutex);
    auto& list = engineRegistry().engines;
    // Expired entries are dropped on each new engine, which keeps the list from growing without
    // end. remove_if keeps the order of the rest, so the list stays oldest first.
    list.erase(std::remove_if(list.begin(), list.end(), [](const auto& w) { return w.expired(); }), list.end());
    list.push_back(engine);
    return engine;
}

std::shared_ptr<HeadlessWebEngine> HeadlessWebEngine::of(WebView& view) {
    auto* engine = dynamic_cast<HeadlessWebEngine*>(&view.engine());
    return engine ? engine->shared_from_this() : nullptr;
}

std::vector<std::shared_ptr<HeadlessWebEngine>> HeadlessWebEngine::instances() {
    std::lock_guard<std::mutex> lock(engineRegistry().mutex);
    std::vector<std::shared_ptr<HeadlessWebEngine>> live;
    for (auto& w : engineRegistry().engines)
        if (auto e = w.lock()) live.push_back(e);
    return live;
}

std::shared_ptr<WebView> HeadlessWebEngine::webView() const {
    return std::dynamic_pointer_cast<WebView>(client_.lock());
}

// ---- Navigation ----

FrameInfo HeadlessWebEngine::mainFrameInfo() const {
    FrameInfo frame;
    frame.isMainFrame = true;
    if (auto item = currentItem()) frame.request.url = item->url;
    return frame;
}

// Asks the client for a decision and returns it if it came during the call. While the question is
// open the result is empty, and an allowed navigation starts whenever the answer arrives. A
// refusal leaves a navigation already in progress untouched. With mainFrame false only the
// decision is made: nothing becomes current_.
std::optional<bool> HeadlessWebEngine::startNavigation(const HttpRequest& request, NavigationType type, bool mainFrame,
                                                       std::optional<size_t> historyIndex, bool fromApi,
                                                       std::optional<std::string> senderFrameUrl) {
    auto client = client_.lock();
    if (!client) return std::nullopt;
    NavigationAction action;
    action.request = request;
    action.navigationType = type;
    action.targetFrame = FrameInfo{mainFrame, request};
    action.sourceFrame = mainFrameInfo();
    if (senderFrameUrl) {
        action.sourceFrame.isMainFrame = false;
        action.sourceFrame.request = HttpRequest{};
        action.sourceFrame.request.url = *senderFrameUrl;
    }
    // Shared with the handler because a late answer is written after this function has returned,
    // when a local variable would be gone.
    auto answer = std::make_shared<std::optional<bool>>();
    std::weak_ptr<HeadlessWebEngine> weak = shared_from_this();
    client->decidePolicyForNavigationAction(
        action, [weak, request, type, mainFrame, historyIndex, fromApi, answer](NavigationActionPolicy policy,
                                                                               const WebpagePreferences&) {
            *answer = policy == NavigationActionPolicy::Allow;
            auto self = weak.lock();
            if (!self) return;
            // Cleared only if it still names this request. After load(a) and load(b) in a row it
            // holds b, so the decision on a leaves it and the decision on b clears it. A refusal
            // clears it too, and url() then falls back to the current page.
            if (fromApi && self->pendingApiUrl_ == request.url) self->pendingApiUrl_.reset();
            if (policy == NavigationActionPolicy::Allow && mainFrame) self->beginProvisional(request, type, historyIndex);
        });
    return *answer;
}

void HeadlessWebEngine::startLater(const HttpRequest& request, NavigationType type, std::optional<size_t> historyIndex) {
    // Set before queuing, so url() and isLoading() reflect the call at once although the policy
    // question comes later.
    pendingApiUrl_ = request.url;
    std::weak_ptr<HeadlessWebEngine> weak = shared_from_this();
    MainQueue::shared().async([weak, request, type, historyIndex] {
        if (auto self = weak.lock()) self->startNavigation(request, type, true, historyIndex, true);
    });
}

void HeadlessWebEngine::cancelCurrent() {
    if (current_) fail(HttpError::kCancelled);
}

void HeadlessWebEngine::beginProvisional(const HttpRequest& request, NavigationType type,
                                         std::optional<size_t> historyIndex) {
    // The client callbacks below may release the last outside reference; this one keeps the engine
    // alive until the function returns.
    auto keep = shared_from_this();
    // The old navigation must report its failure before current_ is overwritten, or the client
    // would never hear how it ended.
    cancelCurrent();
    Active active;
    active.navigation = Navigation{nextNavigation_++};
    active.request = request;
    active.initialUrl = request.url;
    active.type = type;
    active.historyIndex = historyIndex;
    current_ = active;
    if (auto client = client_.lock()) client->didStartProvisionalNavigation(active.navigation);
    // didStartProvisionalNavigation may have stopped this navigation or started another. Comparing
    // identifiers keeps auto-finish from committing the wrong one; they count up from 1 and are
    // not reused within an engine.
    if (autoFinish_ && current_ && current_->navigation.identifier == active.navigation.identifier) {
        if (commit()) finish();
    }
}

void HeadlessWebEngine::load(const HttpRequest& request) { startLater(request, NavigationType::Other, std::nullopt); }

void HeadlessWebEngine::loadHTMLString(const std::string& html, const std::optional<std::string>& baseUrl) {
    HttpRequest request;
    request.url = baseUrl.value_or("about:blank");
    // The HTML travels as the request's body, so it is stored in history with the request and a
    // reload sends it again.
    request.body = bytesOf(html);
    startLater(request, NavigationType::Other, std::nullopt);
}

void HeadlessWebEngine::reload() {
    if (!index_) return;
    startLater(history_[*index_].request, NavigationType::Reload, index_);
}

void HeadlessWebEngine::stopLoading() {
    pendingApiUrl_.reset();
    cancelCurrent();
}

void HeadlessWebEngine::goBack() {
    if (!canGoBack()) return;
    // Only the target is worked out here; index_ moves at commit. From index 2 the target is 1,
    // and if the navigation is refused or fails the current item is still 2.
    const size_t target = *index_ - 1;
    startLater(history_[target].request, NavigationType::BackForward, target);
}

void HeadlessWebEngine::goForward() {
    if (!canGoForward()) return;
    const size_t target = *index_ + 1;
    startLater(history_[target].request, NavigationType::BackForward, target);
}

bool HeadlessWebEngine::canGoBack() const { return index_ && *index_ > 0; }

// Adding on the left avoids computing size() - 1, which would wrap for an empty list. With three
// entries, index 1 gives 2 < 3 and can go forward; index 2 gives 3 < 3 and cannot.
bool HeadlessWebEngine::canGoForward() const { return index_ && *index_ + 1 < history_.size(); }

std::optional<BackForwardItem> HeadlessWebEngine::backItem() const {
    if (!canGoBack()) return std::nullopt;
    return history_[*index_ - 1].item;
}

std::optional<BackForwardItem> HeadlessWebEngine::forwardItem() const {
    if (!canGoForward()) return std::nullopt;
    return history_[*index_ + 1].item;
}

std::optional<BackForwardItem> HeadlessWebEngine::currentItem() const {
    if (!index_) return std::nullopt;
    return history_[*index_].item;
}

// The newest intent wins: a call still waiting for its decision, then the provisional request,
// then the committed page. After a failed provisional navigation this returns to the committed
// page's URL.
std::optional<std::string> HeadlessWebEngine::url() const {
    if (pendingApiUrl_) return pendingApiUrl_;
    if (current_ && current_->phase == Phase::Provisional) return current_->request.url;
    if (auto item = currentItem()) return item->url;
    return std::nullopt;
}

HeadlessWebEngine::Phase HeadlessWebEngine::phase() const { return current_ ? current_->phase : Phase::Idle; }

std::optional<bool> HeadlessWebEngine::navigate(const std::string& url, NavigationOptions options) {
    HttpRequest request;
    request.url = url;
    request.method = options.method;
    request.headers = std::move(options.headers);
    request.body = std::move(options.body);
    return startNavigation(request, options.type, options.mainFrame, std::nullopt, false,
                           std::move(options.senderFrameUrl));
}

// Keeps the navigation's identifier and initialUrl and replaces only the request, copying method,
// headers and body from the previous one. A refusal fails the whole navigation. Returns false when
// nothing is provisional, and an empty value when the client is gone or has not answered yet.
std::optional<bool> HeadlessWebEngine::redirect(const std::string& url) {
    if (!current_ || current_->phase != Phase::Provisional) return false;
    auto client = client_.lock();
    if (!client) return std::nullopt;
    HttpRequest request = current_->request;
    request.url = url;
    NavigationAction action;
    action.request = request;
    action.navigationType = NavigationType::Other;
    action.targetFrame = FrameInfo{true, request};
    action.sourceFrame = mainFrameInfo();
    const uint64_t id = current_->navigation.identifier;
    auto answer = std::make_shared<std::optional<bool>>();
    std::weak_ptr<HeadlessWebEngine> weak = shared_from_this();
    client->decidePolicyForNavigationAction(action, [weak, id, request, answer](NavigationActionPolicy policy,
                                                                             const WebpagePreferences&) {
        *answer = policy == NavigationActionPolicy::Allow;
        auto self = weak.lock();
        // A late answer may find this navigation ended or replaced. The identifier check keeps it
        // from changing the newer one.
        if (!self || !self->current_ || self->current_->navigation.identifier != id) return;
        if (policy == NavigationActionPolicy::Allow) {
            self->current_->request = request;
            if (auto c = self->client_.lock()) c->didReceiveServerRedirect(self->current_->navigation);
        } else {
            self->fail(WebError::kFrameLoadInterruptedByPolicyChange);
        }
    });
    return *answer;
}

// Plays at most one accepted response for each provisional navigation. Returns true only if the
// client allows it during the call; a later approval still sets responded, so commit() can then go
// on.
bool HeadlessWebEngine::respond(int statusCode, std::vector<std::pair<std::string, std::string>> headerFields,
                                bool isHttp, std::optional<std::string> responseUrl) {
    if (!current_ || current_->phase != Phase::Provisional || current_->responded) return false;
    auto client = client_.lock();
    if (!client) return false;
    NavigationResponse response;
    response.response.url = responseUrl ? responseUrl : std::optional<std::string>(current_->request.url);
    response.response.isHttp = isHttp;
    response.response.statusCode = statusCode;
    response.response.headerFields = headerFields;
    response.isForMainFrame = true;
    // Cookies are stored before the policy is asked, so they remain even if the client then
    // refuses the response. Responses that are not HTTP store none.
    if (isHttp && response.response.url) {
        if (auto store = client->engineConfiguration().websiteDataStore)
            store->httpCookieStore().storeFromResponse(headerFields, *response.response.url);
    }
    const uint64_t id = current_->navigation.identifier;
    std::weak_ptr<HeadlessWebEngine> weak = shared_from_this();
    client->decidePolicyForNavigationResponse(response, [weak, id](NavigationResponsePolicy policy) {
        auto self = weak.lock();
        if (!self || !self->current_ || self->current_->navigation.identifier != id) return;
        if (policy == NavigationResponsePolicy::Allow)
            self->current_->responded = true;
        else
            self->fail(WebError::kFrameLoadInterruptedByPolicyChange);
    });
    return current_ && current_->navigation.identifier == id && current_->responded;
}

// Moves the provisional navigation into history. Returns false and leaves it provisional if the
// implied response is still undecided; a refused response ends it instead.
bool HeadlessWebEngine::commit() {
    if (!current_ || current_->phase != Phase::Provisional) return false;
    if (!current_->responded && !respond()) return false;
    auto keep = shared_from_this();
    Active& nav = *current_;
    nav.phase = Phase::Committed;
    HistoryEntry entry{BackForwardItem{nav.request.url, nav.initialUrl, ""}, nav.request};
    // Going back or forward only moves index_, so the entries on both sides survive. The bounds
    // check matters because history may have been cut since the target was chosen; such a
    // navigation is added as a new entry instead. The item's URL is refreshed in case a redirect
    // changed it.
    if (nav.type == NavigationType::BackForward && nav.historyIndex && *nav.historyIndex < history_.size()) {
        index_ = nav.historyIndex;
        history_[*index_].item.url = nav.request.url;
    } else if (nav.type == NavigationType::Reload && index_) {
        history_[*index_].item.url = nav.request.url;
    } else {
        // A new page drops everything ahead of the current one. With entries a, b, c at index 1,
        // committing d cuts the list to a, b and appends, giving a, b, d at index 2.
        if (index_) history_.resize(*index_ + 1);
        else history_.clear();
        history_.push_back(entry);
        index_ = history_.size() - 1;
    }
    title_.clear();
    // Copied because nav refers into current_, which the client may reset or replace during the
    // callback.
    const Navigation navigation = nav.navigation;
    if (auto client = client_.lock()) client->didCommitNavigation(navigation);
    return true;
}

bool HeadlessWebEngine::finish() {
    if (!current_ || current_->phase != Phase::Committed) return false;
    auto keep = shared_from_this();
    const Navigation navigation = current_->navigation;
    // Reset before the client is told, so that inside the callback the phase is Idle and a new
    // navigation can begin without cancelling this one.
    current_.reset();
    if (auto client = client_.lock()) client->didFinishNavigation(navigation);
    return true;
}

bool HeadlessWebEngine::fail(int code, std::string description) {
    return failWith(WebError::load(code, std::move(description)));
}

bool HeadlessWebEngine::stopForCall() {
    // Built here rather than through fail(), which takes only a code and a description and could
    // not carry the flag.
    WebError error = WebError::load(HttpError::kCancelled);
    error.stoppedByCall = true;
    return failWith(error);
}

// Both fail() and stopForCall() end here. The phase is read before the reset because it decides
// which callback the client gets: one for a failure before commit, the other for one after it.
// Returns true if there was a navigation to fail, even when the client is gone.
bool HeadlessWebEngine::failWith(const WebError& error) {
    if (!current_) return false;
    auto keep = shared_from_this();
    const Navigation navigation = current_->navigation;
    const bool provisional = current_->phase == Phase::Provisional;
    current_.reset();
    if (auto client = client_.lock()) {
        if (provisional)
            client->didFailProvisionalNavigation(navigation, error);
        else
            client->didFailNavigation(navigation, error);
    }
    return true;
}

// ---- Scripts ----

std::string HeadlessWebEngine::userAgent() const { return customUserAgent_.empty() ? userAgent_ : customUserAgent_; }

void HeadlessWebEngine::setScriptResult(const std::string& script, Json result) {
    scriptResults_[script] = ScriptOutcome{std::move(result), std::nullopt};
}

void HeadlessWebEngine::setScriptError(const std::string& script, WebError error) {
    scriptResults_[script] = ScriptOutcome{nullptr, std::move(error)};
}

// Looks for an outcome in a fixed order: the user agent query, a result set for the exact text,
// one set for the trimmed text, then the handler, which receives the untrimmed script. A result
// set for "navigator.userAgent" is therefore never reached. If none answers, both result and error
// are null.
HeadlessWebEngine::ScriptOutcome HeadlessWebEngine::outcomeFor(const std::string& script) const {
    const std::string trimmed = trimmedScript(script);
    if (trimmed == "navigator.userAgent") {
        if (userAgentError_) return ScriptOutcome{nullptr, userAgentError_};
        return ScriptOutcome{userAgent(), std::nullopt};
    }
    if (auto it = scriptResults_.find(script); it != scriptResults_.end()) return it->second;
    if (auto it = scriptResults_.find(trimmed); it != scriptResults_.end()) return it->second;
    if (scriptHandler_)
        if (auto outcome = scriptHandler_(script)) return *outcome;
    return ScriptOutcome{nullptr, std::nullopt};
}

void HeadlessWebEngine::tellPageLine(PageLine line) {
    if (!lines_) {
        // The callback holds the engine weakly because the engine owns lines_; a strong reference
        // kept there would form a cycle. The URL is looked up when the callback runs, so it
        // follows later navigations.
        std::weak_ptr<HeadlessWebEngine> weak = weak_from_this();
        lines_ = ViewLines::forView(PageLines::forProgram(), ReportTimers::ofMainQueue(), [weak] {
            auto self = weak.lock();
            auto url = self ? self->url() : std::nullopt;
            return url ? siteOfUrl(*url) : std::string();
        });
    }
    lines_->tell(std::move(line));
}

void HeadlessWebEngine::evaluateJavaScript(const std::string& script, ScriptCompletion completion) {
    // Worked out at the time of the call, so results set afterwards do not change it, and the
    // script handler runs even without a completion. The queued task does not refer to the engine,
    // so the completion still runs if the engine is gone by then.
    ScriptOutcome outcome = outcomeFor(script);
    if (!completion) return;
    MainQueue::shared().async([completion = std::move(completion), outcome = std::move(outcome)] {
        completion(outcome.result, outcome.error);
    });
}

// ---- Page requests ----

std::shared_ptr<HeadlessWebEngine::Panel> HeadlessWebEngine::alert(const std::string& message) {
    auto panel = std::make_shared<Panel>(Panel::Kind::Alert, message);
    // Recorded before the client is asked, so the panel is already in panels() during the
    // callback. If the client is gone it stays there with zero completions.
    panels_.push_back(panel);
    if (auto client = client_.lock()) client->runJavaScriptAlert(message, mainFrameInfo(), [panel] { ++panel->completions; });
    return panel;
}

std::shared_ptr<HeadlessWebEngine::Panel> HeadlessWebEngine::confirm(const std::string& message) {
    auto panel = std::make_shared<Panel>(Panel::Kind::Confirm, message);
    panels_.push_back(panel);
    if (auto client = client_.lock())
        client->runJavaScriptConfirm(message, mainFrameInfo(), [panel](bool ok) {
            // Counted rather than flagged, so a handler called twice shows as 2. confirmed keeps
            // the last answer.
            ++panel->completions;
            panel->confirmed = ok;
        });
    return panel;
}

std::shared_ptr<HeadlessWebEngine::Panel> HeadlessWebEngine::prompt(const std::string& message,
                                                                    std::optional<std::string> defaultText) {
    auto panel = std::make_shared<Panel>(Panel::Kind::TextInput, message, defaultText);
    panels_.push_back(panel);
    if (auto client = client_.lock())
        client->runJavaScriptTextInput(message, defaultText, mainFrameInfo(),
                                       [panel](std::optional<std::string> text) {
                                           ++panel->completions;
                                           // An empty input with completions above zero means the
                                           // panel was answered without text; with zero
                                           // completions it has not been answered.
                                           panel->input = std::move(text);
                                       });
    return panel;
}

std::shared_ptr<WebView> HeadlessWebEngine::openWindow(const std::string& url) {
    auto client = client_.lock();
    if (!client) return nullptr;
    NavigationAction action;
    action.request.url = url;
    action.navigationType = NavigationType::LinkActivated;
    // No target frame tells the client that the link asks for a new window.
    action.targetFrame = std::nullopt;
    action.sourceFrame = mainFrameInfo();
    auto child = client->createWebView(action);
    // The load runs on the child's own engine and leaves this engine's navigation and history
    // alone. If the client gives no view, nothing is loaded and null is returned.
    if (child) child->engine().load(action.request);
    return child;
}

void HeadlessWebEngine::closeWindow() {
    if (auto client = client_.lock()) client->didClose();
}

void HeadlessWebEngine::postMessage(const std::string& name, const Json& body) {
    if (auto client = client_.lock()) client->didReceiveScriptMessage(name, body, mainFrameInfo());
}

// Goes straight to the store's cookie jar without a navigation or response. Without a client or a
// data store the cookie is dropped.
void HeadlessWebEngine::setPageCookie(const Cookie& cookie) {
    auto client = client_.lock();
    if (!client) return;
    if (auto store = client->engineConfiguration().websiteDataStore) store->httpCookieStore().setCookie(cookie);
}

}  // namespace platform
