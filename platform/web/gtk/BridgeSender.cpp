#include "platform/web/gtk/BridgeSender.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include <glib/gstdio.h>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ProgramEnd.h"
#include "platform/web/gtk/RuleStoreFolder.h"

namespace platform::webkitgtk {

namespace {

constexpr const char* kBridgeTag = "webkitgtk";

std::string bridgeText(const char* s) { return s ? std::string(s) : std::string(); }

std::string lowerBridgeText(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// The sender of each view, for the requests of handled schemes (the context's, not a view's).
std::map<WebKitWebView*, BridgeSender*>& sendersByView() {
    static auto* map = new std::map<WebKitWebView*, BridgeSender*>();
    return *map;
}

// Where a view's documents are not all of one origin, the engine tells the sender of a
// navigation it does not load only by loading it: it sets the request's Referer from the
// document that started the navigation, which no page can set for another origin. The
// schemes the application acts on are therefore the engine's own here: such a navigation is
// let through, its request names the sender, and its response is declined, so that the page
// stays. Registered once per browsing context, and as secure, so that the frames of an https
// page may send them (not blocked as mixed content).
constexpr const char* kHandledSchemesKey = "velmora-handled-schemes";

std::set<std::string>* handledSchemes(WebKitWebContext* context) {
    return static_cast<std::set<std::string>*>(g_object_get_data(G_OBJECT(context), kHandledSchemesKey));
}

bool handlesScheme(WebKitWebView* view, const std::string& scheme) {
    auto* schemes = handledSchemes(webkit_web_view_get_context(view));
    return schemes && schemes->count(scheme) > 0;
}

// Only a navigation's request of a handled scheme can be a call; the engine hands every other
// one (an image, a fetch, a style sheet of such a URL) to the same queue in the application's
// process as the calls, and a page's frame that loads thousands of them holds the calls up
// behind them for seconds, long enough for the next call from the top page to stop them. A
// content rule of the context blocks those requests in the page's own process, so that the
// queue carries navigations alone. It is compiled whenever the handled schemes grow; no view
// of the context starts a load of the application's until it is in place.
constexpr const char* kSchemeFilterKey = "velmora-handled-schemes-filter";

struct SchemeFilter {
    WebKitUserContentFilter* filter = nullptr;
    bool compiling = false;
    // The schemes grew while the rule compiled.
    bool again = false;
    std::vector<std::function<void()>> waiting;
    ~SchemeFilter() {
        if (filter) webkit_user_content_filter_unref(filter);
    }
};

SchemeFilter& schemeFilter(WebKitWebContext* context) {
    auto* filter = static_cast<SchemeFilter*>(g_object_get_data(G_OBJECT(context), kSchemeFilterKey));
    if (!filter) {
        filter = new SchemeFilter();
        g_object_set_data_full(G_OBJECT(context), kSchemeFilterKey, filter,
                               +[](gpointer data) { delete static_cast<SchemeFilter*>(data); });
    }
    return *filter;
}

// Every load of these schemes but a document's (a frame's, a window's, the main frame's).
std::string schemeFilterRules(const std::set<std::string>& schemes) {
    Json rules = Json::array();
    for (const auto& scheme : schemes) {
        std::string pattern = "^";
        for (char c : scheme) {
            if (c == '.' || c == '+') pattern += '\\';
            pattern += c;
        }
        pattern += ':';
        Json trigger = Json::object();
        trigger["url-filter"] = pattern;
        // This engine files a page's fetch() as "raw", as it does XMLHttpRequest: with "fetch"
        // out of the rule no fetch reaches the application, with "raw" out they do. "fetch" is
        // a guard, for an engine that gives them a type of their own.
        trigger["resource-type"] = Json::array({"image", "style-sheet", "script", "font", "raw", "svg-document", "media",
                                                "ping", "fetch", "websocket", "other"});
        Json action = Json::object();
        action["type"] = "block";
        Json rule = Json::object();
        rule["trigger"] = trigger;
        rule["action"] = action;
        rules.push_back(rule);
    }
    return rules.dump();
}

void useSchemeFilter(WebKitWebView* view, WebKitUserContentFilter* filter) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    webkit_user_content_manager_remove_all_filters(content);
    webkit_user_content_manager_add_filter(content, filter);
}

void compileSchemeFilter(WebKitWebContext* context);

struct FilterCompile {
    WebKitWebContext* context;
    WebKitUserContentFilterStore* store;
    std::string folder;
};

void schemeFilterCompiled(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<FilterCompile> compile(static_cast<FilterCompile*>(data));
    GError* error = nullptr;
    WebKitUserContentFilter* made =
        webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
    // The compiled rule is mapped by now; nothing of it need stay on disk.
    removeRuleStoreFolder(compile->folder);
    g_object_unref(compile->store);
    SchemeFilter& filter = schemeFilter(compile->context);
    filter.compiling = false;
    if (made) {
        if (filter.filter) webkit_user_content_filter_unref(filter.filter);
        filter.filter = made;
        for (const auto& [view, sender] : sendersByView())
            if (webkit_web_view_get_context(view) == compile->context) useSchemeFilter(view, made);
    } else {
        logError(kBridgeTag, std::string("the rule that keeps other requests of the handled schemes from their calls "
                                         "did not compile: ") + (error ? error->message : "no reason given"));
    }
    if (error) g_error_free(error);
    if (filter.again) {
        filter.again = false;
        compileSchemeFilter(compile->context);
    } else {
        auto waiting = std::move(filter.waiting);
        filter.waiting.clear();
        for (auto& start : waiting) start();
    }
    g_object_unref(compile->context);
}

void compileSchemeFilter(WebKitWebContext* context) {
    SchemeFilter& filter = schemeFilter(context);
    if (filter.compiling) {
        filter.again = true;
        return;
    }
    auto* schemes = handledSchemes(context);
    if (!schemes || schemes->empty()) return;
    const auto folder = makeRuleStoreFolder();
    if (!folder) {
        logError(kBridgeTag, "no folder for the rule of the handled schemes");
        return;
    }
    filter.compiling = true;
    const std::string rules = schemeFilterRules(*schemes);
    GBytes* bytes = g_bytes_new(rules.data(), rules.size());
    auto* compile = new FilterCompile{context, webkit_user_content_filter_store_new(folder->c_str()), *folder};
    g_object_ref(context);
    webkit_user_content_filter_store_save(compile->store, "handled-schemes", bytes, nullptr, schemeFilterCompiled, compile);
    g_bytes_unref(bytes);
}

// The engine's default referrer policy leaves the Referer out when an https page navigates to
// a scheme that is not https. Where the request must name the sender (a view that holds
// another origin's document), every https document of the view that sets no referrer policy
// of its own gets a policy that names its origin (and otherwise differs only in that its
// requests to plain http carry its origin), as soon as it has an element to hold it: the
// element must be in place before the page's first script runs. A document sets its own by
// its response's header (`ownPolicy`: their URLs, without a fragment; `framesOwnPolicy`: every
// frame's document counts as one) or by an element of its own: one that comes after ours
// decides, and a document already shown that holds one is left alone. A blank, srcdoc or
// blob: document is its maker's: it starts with its maker's policy, and gets ours where its
// maker does. A document's own policy is the document's, not its address's: one that moved its
// address (replaceState, pushState) is still known by the address it was loaded at, which its
// navigation entry keeps. Run in a world of the engine's own, which alone sees which elements
// are ours.
// `everywhere`: for the documents already shown, the main frame's and those of the frames of
// its origin.
std::string referrerPolicyScript(const std::set<std::string>& ownPolicy, bool framesOwnPolicy, bool everywhere = false) {
    return "(function () { var own = " + Json(std::vector<std::string>(ownPolicy.begin(), ownPolicy.end())).dump() +
           ", framesOwn = " + (framesOwnPolicy ? "true" : "false") + R"(;
    function elements(doc, ours) {
        var found = 0, metas = doc.querySelectorAll('meta[name="referrer" i]');
        for (var i = 0; i < metas.length; ++i) if ((metas[i].velmoraSender === true) === ours) ++found;
        return found;
    }
    function loadedAt(win) {
        try {
            var entry = win.performance.getEntriesByType('navigation')[0];
            if (entry && entry.name) return String(entry.name);
        } catch (e) {}
        return String(win.location.href);
    }
    function wanted(win) {
        if (win.location.protocol !== 'https:' || (framesOwn && win !== win.top)) return false;
        return own.indexOf(loadedAt(win).split('#')[0]) < 0;
    }
    function add(doc) {
        var meta = doc.createElement('meta');
        meta.name = 'referrer';
        meta.content = 'origin-when-cross-origin';
        meta.velmoraSender = true;
        (doc.head || doc.documentElement).prepend(meta);
    }
    function addAll(win, makerNamed) {
        var named = false;
        try {
            var doc = win.document;
            var byAddress = win.location.protocol === 'https:';
            named = (byAddress ? wanted(win) : makerNamed) && !elements(doc, false);
            if (named && doc.documentElement && !elements(doc, true)) add(doc);
        } catch (e) {}
        for (var i = 0; i < win.frames.length; ++i) addAll(win.frames[i], named);
    }
    if ()" + std::string(everywhere ? "true" : "false") + R"() return addAll(window, false);
    if (!wanted(window)) return;
    if (document.documentElement) return add(document);
    var watch = new MutationObserver(function () {
        if (!document.documentElement) return;
        watch.disconnect();
        add(document);
    });
    watch.observe(document, { childList: true });
})();)";
}

// The engine marks a navigation's request as able to upgrade to https, which nothing else it
// requests is.
bool isNavigationRequest(WebKitURISchemeRequest* request) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    return headers && soup_message_headers_get_one(headers, "Upgrade-Insecure-Requests");
}

// Requests of the handled schemes that were no navigation's and still reached the application.
size_t resourcesReached = 0;

// A document's URL as its own location reads it, without the fragment.
std::string documentKey(const std::string& url) { return url.substr(0, url.find('#')); }

double clockNow() { return Clock::current().monotonicSeconds(); }

}  // namespace

std::string schemeOf(const std::string& url) {
    const size_t colon = url.find(':');
    return colon == std::string::npos ? std::string() : lowerBridgeText(url.substr(0, colon));
}

bool engineLoadsScheme(const std::string& scheme) {
    for (const char* own : {"http", "https", "about", "data", "blob", "file"})
        if (scheme == own) return true;
    return false;
}

std::shared_ptr<BridgeSender> BridgeSender::make(WebKitWebView* opener, const std::string& address, Decide decide,
                                                 ScriptsChanged scriptsChanged, std::shared_ptr<ViewLines> lines) {
    std::shared_ptr<BridgeSender> sender(new BridgeSender());
    sender->lines_ = std::move(lines);
    sender->calls_.reportUnder(sender->lines_->key(), sender->lines_->pageSite());
    if (!address.empty()) sender->documentOnItsWay_ = address;
    sender->decide_ = std::move(decide);
    sender->scriptsChanged_ = std::move(scriptsChanged);
    auto it = sendersByView().find(opener);
    sender->senders_ =
        it != sendersByView().end() ? SenderRecord::openedBy(*it->second->senders_) : SenderRecord::forView();
    // The window's first document starts with its opener's scripts.
    if (it != sendersByView().end() && !address.empty()) it->second->documentOnItsWay(address);
    std::weak_ptr<BridgeSender> weak = sender;
    sender->senders_->setChangeHandler([weak] {
        if (auto self = weak.lock()) {
            self->notePath();
            self->updateReferrerScript();
        }
    });
    // The program's views are not closed when it ends: their calls still on the way are
    // said to be lost then.
    NotificationCenter::defaultCenter().addObserver(kProgramWillEnd, std::weak_ptr<void>(sender),
                                                    [weak](const Notification&) {
                                                        if (auto self = weak.lock()) self->calls_.programStops();
                                                    });
    return sender;
}

BridgeSender::~BridgeSender() {
    if (lossTimer_) lossTimer_->invalidate();
    if (view_) sendersByView().erase(view_);
}

void BridgeSender::attach(WebKitWebView* view) {
    view_ = view;
    sendersByView()[view] = this;
}

void BridgeSender::useSettings(const NavigationSenderSettings& settings) {
    registerHandledSchemes(settings.schemes);
    allowedOrigins_.clear();
    for (const auto& origin : settings.origins)
        if (auto text = webOriginOf(origin)) allowedOrigins_.push_back(*text);
}

std::optional<std::string> BridgeSender::referrerScript() {
    referrerMetaInstalled_ = referrerMetaWanted();
    installedReferrerScript_ =
        referrerMetaInstalled_ ? referrerPolicyScript(ownPolicyDocuments_, everyFrameOwnsPolicy_) : std::string();
    if (!referrerMetaInstalled_) return std::nullopt;
    return installedReferrerScript_;
}

size_t BridgeSender::resourceRequestsReachedForTesting() { return resourcesReached; }

bool BridgeSender::handles(const std::string& url) const { return view_ && handlesScheme(view_, schemeOf(url)); }

void BridgeSender::registerHandledSchemes(const std::vector<std::string>& schemes) {
    WebKitWebContext* context = webkit_web_view_get_context(view_);
    auto* handled = handledSchemes(context);
    if (!handled) {
        handled = new std::set<std::string>();
        g_object_set_data_full(G_OBJECT(context), kHandledSchemesKey, handled,
                               +[](gpointer data) { delete static_cast<std::set<std::string>*>(data); });
    }
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    bool grown = false;
    for (const auto& written : schemes) {
        const std::string scheme = lowerBridgeText(written);
        const bool wellFormed = !scheme.empty() && std::isalpha(static_cast<unsigned char>(scheme[0])) &&
                                std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
                                    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
                                });
        if (!wellFormed || engineLoadsScheme(scheme) || handled->count(scheme)) continue;
        webkit_web_context_register_uri_scheme(
            context, scheme.c_str(),
            +[](WebKitURISchemeRequest* request, gpointer) {
                if (!isNavigationRequest(request)) ++resourcesReached;
                auto& senders = sendersByView();
                auto it = senders.find(webkit_uri_scheme_request_get_web_view(request));
                const std::optional<int> status = it != senders.end() ? it->second->takeCall(request) : std::nullopt;
                // Answered with nothing, whose response is then declined: the page stays.
                GInputStream* empty = g_memory_input_stream_new();
                WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
                webkit_uri_scheme_response_set_content_type(response, "text/plain");
                if (status) webkit_uri_scheme_response_set_status(response, static_cast<guint>(*status), nullptr);
                webkit_uri_scheme_request_finish_with_response(request, response);
                g_object_unref(response);
                g_object_unref(empty);
            },
            nullptr, nullptr);
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        handled->insert(scheme);
        grown = true;
    }
    SchemeFilter& filter = schemeFilter(context);
    if (grown) compileSchemeFilter(context);
    else if (filter.filter && !filterApplied_) useSchemeFilter(view_, filter.filter);
    filterApplied_ = true;
}

void BridgeSender::whenSchemesFiltered(std::function<void()> start) {
    SchemeFilter& filter = schemeFilter(webkit_web_view_get_context(view_));
    if (filter.compiling) filter.waiting.push_back(std::move(start));
    else start();
}

// A request of a handled scheme: when a navigation's (the engine marks those as able to
// upgrade to https, which nothing else it requests is), the sender is the origin of the
// Referer the engine set from the document that started it; without one, a frame it cannot
// tell. The request is filed under the status its response carries, and the application
// decides once the engine asks about that response (deliverCall): what the page does on the
// application's answer then happens after the load that carried the call is over, which
// would otherwise stop it.
std::optional<int> BridgeSender::takeCall(WebKitURISchemeRequest* request) {
    CallsOnTheWay::Call call;
    call.url = bridgeText(webkit_uri_scheme_request_get_uri(request));
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method && *method) call.method = method;
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    if (const char* referer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr)
        if (auto origin = webOriginOf(referer)) call.sender = *origin;
    const bool navigation = isNavigationRequest(request);
    if (navigation && callsStarting_ > 0) --callsStarting_;
    const bool trusted = !call.sender.empty() &&
                         std::find(allowedOrigins_.begin(), allowedOrigins_.end(), call.sender) != allowedOrigins_.end();
    auto status = calls_.file(std::move(call), navigation, trusted, clockNow());
    awaitLosses();
    return status;
}

// A page's developer learns here why its calls cost what they do. A view without a page of a
// web origin (blank, the application's HTML) is on neither path: it says nothing.
void BridgeSender::notePath() {
    if (!senders_->mainOrigin()) return;
    const bool mixed = !senders_->certainSender();
    if (mixed == mixed_) return;
    mixed_ = mixed;
    const std::string page = hostAndPortForLog(*senders_->mainOrigin());
    if (mixed)
        lines_->tell(LogLevel::Info, "a view's page of " + page + " turns mixed: it holds, or held, a document of another "
                                     "origin (" + senders_->otherHostAndPort() + "); its calls are loaded to learn who sent them");
    else
        lines_->tell(LogLevel::Info, "a view's documents are of one origin again (" + page + "): its calls are decided at once");
}

void BridgeSender::awaitLosses() {
    const auto at = calls_.nextReport();
    if (!at || (lossTimer_ && lossTimer_->isValid() && lossTimerAt_ <= *at)) return;
    if (lossTimer_) lossTimer_->invalidate();
    lossTimerAt_ = *at;
    std::weak_ptr<BridgeSender> weak = weak_from_this();
    lossTimer_ = MainQueue::shared().scheduleTimer(std::max(0.0, *at - clockNow()), false, [weak](Timer&) {
        if (auto self = weak.lock()) self->reportLosses();
    });
}

void BridgeSender::reportLosses() {
    lossTimer_.reset();
    calls_.reportLost(clockNow());
    awaitLosses();
}

void BridgeSender::deliverCall(const std::string& url, int status) {
    auto call = calls_.answered(status, url);
    awaitLosses();
    if (!call) return;
    NavigationAction action;
    action.request.url = call->url;
    action.request.method = call->method;
    action.navigationType = call->navigationType;
    action.targetFrame = FrameInfo{true, action.request};
    action.sourceFrame = FrameInfo{false, HttpRequest{}};
    action.sourceFrame.request.url = call->sender;
    if (decide_) decide_(action);
}

// A navigation to a handled scheme while every document of the view's group is of its main
// frame's origin: that origin sent it. Decided at once, and nothing loads, so nothing of the
// page stops. False when the sender is not certain.
bool BridgeSender::decideIfCertain(NavigationAction action) {
    auto sender = senders_->certainSender();
    if (!sender) return false;
    action.sourceFrame = FrameInfo{false, HttpRequest{}};
    action.sourceFrame.request.url = *sender;
    if (decide_) decide_(action);
    return true;
}

void BridgeSender::letThrough(const NavigationAction& action) {
    calls_.navigationLetThrough(action.request.url, action.navigationType, clockNow());
    ++callsStarting_;
    awaitLosses();
}

void BridgeSender::frameDocument(const std::string& url) { senders_->frameDocument(url); }

void BridgeSender::documentOnItsWay(const std::string& url) {
    documentOnItsWay_ = url;
    updateReferrerScript();
}

void BridgeSender::frameResponse(WebKitURIResponse* response) {
    documentOnItsWay_.reset();
    noteOwnPolicy(response);
    senders_->frameDocument(bridgeText(webkit_uri_response_get_uri(response)));
    updateReferrerScript();
}

void BridgeSender::mainFrameResponse(WebKitURIResponse* response) {
    mainResponseUrl_ = bridgeText(webkit_uri_response_get_uri(response));
    documentOnItsWay_.reset();
    mainResponseOwnsPolicy_ = noteOwnPolicy(response);
    updateReferrerScript();
}

bool BridgeSender::noteOwnPolicy(WebKitURIResponse* response) {
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    if (!headers || !soup_message_headers_get_one(headers, "Referrer-Policy")) return false;
    if (ownPolicyDocuments_.size() >= kOwnPolicyBound) everyFrameOwnsPolicy_ = true;
    else ownPolicyDocuments_.insert(documentKey(bridgeText(webkit_uri_response_get_uri(response))));
    return true;
}

void BridgeSender::loadStarted() {
    mainResponseUrl_.reset();
    updateReferrerScript();
}

void BridgeSender::mainFrameCommitted() {
    // The frames of the page before are gone, and with them their calls on the way.
    calls_.pageChanged();
    awaitLosses();
    ownPolicyDocuments_.clear();
    everyFrameOwnsPolicy_ = false;
    if (mainResponseUrl_ && mainResponseOwnsPolicy_) ownPolicyDocuments_.insert(documentKey(*mainResponseUrl_));
    // A document without a response (the application's HTML, a blank page) is of the
    // address it was loaded at.
    senders_->mainFrameCommitted(mainResponseUrl_.value_or(bridgeText(webkit_web_view_get_uri(view_))));
    mainResponseUrl_.reset();
    documentOnItsWay_.reset();
    // The new document gets the element even if the script reached it late.
    updateReferrerScript(true);
}

void BridgeSender::loadFinished() {
    if (!mainResponseUrl_ && !documentOnItsWay_) return;
    // A load that ended before it committed: the page before stays.
    mainResponseUrl_.reset();
    documentOnItsWay_.reset();
    updateReferrerScript();
}

// The referrer policy is needed only where requests name the sender: while the view holds
// another origin's document. A main-frame document on its way starts with it when the view
// will hold one once it is in place, and so does any document whose navigation is on its way
// where it would make the view hold one.
bool BridgeSender::referrerMetaWanted() const {
    if (mainResponseUrl_) return !senders_->certainOnceCommitted(*mainResponseUrl_);
    if (!senders_->certainSender()) return true;
    return documentOnItsWay_ && !senders_->certainOnceCommitted(*documentOnItsWay_);
}

// Before the engine's decision on a response returns, so that the document it starts finds the
// script as it now is.
void BridgeSender::updateReferrerScript(bool shown) {
    const bool wanted = referrerMetaWanted();
    // The documents already shown get it too.
    const bool toShown = wanted && (shown || !referrerMetaInstalled_);
    if (wanted != referrerMetaInstalled_ ||
        (wanted && installedReferrerScript_ != referrerPolicyScript(ownPolicyDocuments_, everyFrameOwnsPolicy_))) {
        if (scriptsChanged_) scriptsChanged_();
    }
    if (toShown && view_) {
        const std::string script = referrerPolicyScript(ownPolicyDocuments_, everyFrameOwnsPolicy_, true);
        webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), kWorld, nullptr,
                                            nullptr, nullptr, nullptr);
    }
}

}  // namespace platform::webkitgtk
