#include "platform/web/gtk/WebKitGtkEngine.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cctype>
#include <cstdlib>
#include <functional>

#include "platform/foundation/Http.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Site.h"
#include "platform/foundation/Url.h"
#include "platform/web/WebView.h"
#include "platform/web/gtk/BridgeSender.h"
#include "platform/web/gtk/CertificateTrust.h"
#include "platform/web/gtk/EngineTerms.h"
#include "platform/web/gtk/GLibLoop.h"
#include "platform/web/gtk/LibraryMessages.h"
#include "platform/web/gtk/LoadRecovery.h"
#include "platform/web/gtk/PageLines.h"
#include "platform/web/gtk/PagePanels.h"
#include "platform/web/gtk/ViewContent.h"
#include "platform/web/gtk/WebKitGtkContext.h"

namespace platform {

namespace {

constexpr const char* kEngineTag = "webkitgtk";

enum class StartState { NotTried, Started, Failed };
StartState startState = StartState::NotTried;

// The view a page's window.open() is made beside, and the address the window opens, while the
// application makes it.
WebKitWebView* relatedViewForNextEngine = nullptr;
std::string addressForNextEngine;

std::string text(const char* s) { return s ? std::string(s) : std::string(); }

bool hasHttpScheme(const std::string& url) {
    return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

// A policy decision answered at most once; one never answered is declined when the last
// holder lets go, so that the engine never waits for ever.
struct DecisionHolder {
    explicit DecisionHolder(WebKitPolicyDecision* d) : decision(WEBKIT_POLICY_DECISION(g_object_ref(d))) {}
    ~DecisionHolder() {
        if (!decided) webkit_policy_decision_ignore(decision);
        g_object_unref(decision);
    }
    void decide(bool use) {
        if (decided) return;
        decided = true;
        if (use && beforeUse) beforeUse();
        if (use) webkit_policy_decision_use(decision);
        else webkit_policy_decision_ignore(decision);
    }
    WebKitPolicyDecision* decision;
    bool decided = false;
    // Runs before the engine goes on with what it asked about.
    std::function<void()> beforeUse;
};

gboolean destroyWindowLater(gpointer window) {
    gtk_widget_destroy(GTK_WIDGET(window));
    g_object_unref(window);
    return G_SOURCE_REMOVE;
}

}  // namespace

struct WebKitGtkEngine::Impl {
    struct Active {
        Navigation navigation;
        bool committed = false;
        bool failed = false;
        bool timedOut = false;
        std::shared_ptr<Timer> timeout;
    };

    std::weak_ptr<WebEngineClient> client;
    std::weak_ptr<WebKitGtkEngine> owner;
    Options options;
    std::shared_ptr<webkitgtk::BrowsingContext> browsing;
    // Every log line the view's pages cause goes through these (PageLines).
    std::shared_ptr<webkitgtk::ViewLines> lines;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // The application's handlers and scripts, and the engine's own.
    std::unique_ptr<webkitgtk::ViewContent> content;
    std::string engineAgent;
    // The application's agent, when it has set one.
    std::string customAgent;

    // An application load waits for the cookies to reach the engine; a later one replaces it.
    std::optional<std::string> pendingUrl;
    uint64_t loadTicket = 0;
    std::optional<double> nextTimeout;
    std::optional<Active> current;
    uint64_t nextNavigation = 1;

    // Who sent the view's navigations to the schemes the application acts on.
    std::shared_ptr<webkitgtk::BridgeSender> sender;
    // A main-frame load started while such a navigation was on its way: it is the page's own
    // only once its request is known to be of a scheme the engine loads.
    bool startHeld = false;
    // The main frame's load of a handled scheme's request: not the page's navigation, so the
    // delegates never hear of it.
    bool callLoad = false;
    // The method of the main frame's request under way: only a GET can be made again.
    std::string mainRequestMethod;
    // The added CA, and the loads made again for it.
    webkitgtk::CertificateTrust trust;
    // Loads that would send a form again, and the page loaded again after its process ended.
    std::shared_ptr<webkitgtk::LoadRecovery> recovery;

    ~Impl();
    void build(const WebViewConfiguration& configuration);
    // Handlers and user scripts may change after the view is made; each load picks them up.
    void syncContent(const WebViewConfiguration& configuration) { content->sync(configuration, *sender); }
    FrameInfo mainFrame() const;
    NavigationAction actionFrom(WebKitNavigationAction* action, bool newWindow) const;
    void startNavigation();
    // A main-frame load started while a navigation to a handled scheme was on its way is the
    // page's own unless its request (at `url`) is of a handled scheme.
    void settleHeldStart(const std::string& url);
    // Starts a load of the application's once the cookies are pushed and the handled schemes'
    // rule is in place.
    void whenCookiesReady(std::function<void(Impl&)> start, std::optional<std::string> url);
    void startLoad(const HttpRequest& request);
    void postForm(const HttpRequest& request);
    // The main frame's load as the certificate trust needs to know it.
    webkitgtk::CertificateTrust::Load loadForTrust() const;
    // The page whose process ended is loaded again, from the main queue.
    void loadAgainLater();
    // What the recovery says of a page whose process ended.
    void afterEnd(webkitgtk::LoadRecovery::AfterEnd after);
    // A load refused: the delegates hear of a navigation that failed at once. `gone`: the
    // page's process ended, and the page's own load with it.
    void tellRefusedLoad(bool gone, const std::string& description);

    // Signals.
    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent, gpointer);
    static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer);
    static gboolean onLoadFailedWithTlsErrors(WebKitWebView*, gchar*, GTlsCertificate*, GTlsCertificateFlags, gpointer);
    static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog*, gpointer);
    static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static void onClose(WebKitWebView*, gpointer);
    static void onProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer);
    static void onResourceLoadStarted(WebKitWebView*, WebKitWebResource*, WebKitURIRequest*, gpointer);
    static void onResourceTlsErrors(WebKitWebResource*, GTlsCertificate*, GTlsCertificateFlags, gpointer);
};

WebKitGtkEngine::Impl::~Impl() {
    if (current && current->timeout) current->timeout->invalidate();
    if (view) {
        g_signal_handlers_disconnect_by_data(view, this);
        // The engine may go while one of its own signals is being delivered: the window goes in
        // the loop's next turn, at the priority of the engine's own work. (At the idle priority
        // it waited while any of that work was ready: a page that floods the engine with calls
        // kept its view, and its page calling on, for minutes on a busy machine.)
        g_idle_add_full(G_PRIORITY_DEFAULT, destroyWindowLater, window, nullptr);
    }
}

void WebKitGtkEngine::Impl::build(const WebViewConfiguration& configuration) {
    auto store = configuration.websiteDataStore ? configuration.websiteDataStore : WebsiteDataStore::defaultDataStore();
    browsing = webkitgtk::BrowsingContext::forStore(store);
    if (!options.testServerCertificate.empty()) {
        const char* path = options.testServerCertificate.c_str();
        if (GTlsCertificate* certificate = g_tls_certificate_new_from_file(path, nullptr)) {
            for (const char* host : {"127.0.0.1", "localhost"})
                webkit_web_context_allow_tls_certificate_for_host(browsing->context(), certificate, host);
            g_object_unref(certificate);
        } else {
            logError(kEngineTag, "the test server certificate cannot be read");
        }
    }
    std::weak_ptr<WebKitGtkEngine> weak = owner;
    lines = webkitgtk::ViewLines::forView(webkitgtk::PageLines::forProgram(), glibReportTimers(), [weak] {
        auto self = weak.lock();
        auto url = self ? self->url() : std::nullopt;
        return url ? siteOfUrl(*url) : std::string();
    });
    content = std::make_unique<webkitgtk::ViewContent>(
        [weak](const std::string& name, const Json& body) {
            auto self = weak.lock();
            auto client = self ? self->impl_->client.lock() : nullptr;
            if (client) client->didReceiveScriptMessage(name, body, self->impl_->mainFrame());
        },
        lines);
    WebKitSettings* settings = webkit_settings_new();
    // Off, pages' own scripts do not run; the application's scripts still do, and so does the
    // engine's own that names a page's origin on its calls.
    webkit_settings_set_enable_javascript_markup(settings, configuration.preferences.javaScriptEnabled);
    webkit_settings_set_javascript_can_open_windows_automatically(
        settings, configuration.preferences.javaScriptCanOpenWindowsAutomatically);
    if (configuration.preferences.minimumFontSize > 0)
        webkit_settings_set_minimum_font_size(settings, static_cast<guint32>(configuration.preferences.minimumFontSize));
    webkit_settings_set_media_playback_requires_user_gesture(settings, !configuration.allowsInlineMediaPlayback);
    // A page gone back to loads again, so that its frames' documents are seen as they come;
    // one kept whole would come back with them unseen.
    webkit_settings_set_enable_page_cache(settings, FALSE);
    if (!options.showWindow)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (!configuration.applicationNameForUserAgent.empty())
        webkit_settings_set_user_agent_with_application_details(settings, configuration.applicationNameForUserAgent.c_str(),
                                                                nullptr);
    engineAgent = text(webkit_settings_get_user_agent(settings));

    sender = webkitgtk::BridgeSender::make(
        relatedViewForNextEngine, relatedViewForNextEngine ? addressForNextEngine : std::string(),
        [weak](const NavigationAction& action) {
            auto self = weak.lock();
            auto client = self ? self->impl_->client.lock() : nullptr;
            if (client) client->decidePolicyForNavigationAction(action, [](NavigationActionPolicy, const WebpagePreferences&) {});
        },
        [weak] {
            auto self = weak.lock();
            if (auto client = self ? self->impl_->client.lock() : nullptr) self->impl_->syncContent(client->engineConfiguration());
        },
        lines);
    if (relatedViewForNextEngine)
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", relatedViewForNextEngine,
                                            "user-content-manager", content->manager(), "settings", settings, nullptr));
    else
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", browsing->context(),
                                            "user-content-manager", content->manager(), "settings", settings, nullptr));
    g_object_unref(settings);
    recovery = webkitgtk::LoadRecovery::make(
        view,
        [weak](webkitgtk::LoadRecovery::AfterEnd after) {
            if (auto self = weak.lock()) self->impl_->afterEnd(after);
        },
        lines);

    window = options.showWindow ? gtk_window_new(GTK_WINDOW_TOPLEVEL) : gtk_offscreen_window_new();
    g_object_ref_sink(window);
    if (options.showWindow) gtk_window_set_title(GTK_WINDOW(window), options.windowTitle.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
    gtk_widget_set_size_request(GTK_WIDGET(view), options.width, options.height);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);

    g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(onLoadFailed), this);
    g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(onLoadFailedWithTlsErrors), this);
    g_signal_connect(view, "script-dialog", G_CALLBACK(onScriptDialog), this);
    g_signal_connect(view, "create", G_CALLBACK(onCreate), this);
    g_signal_connect(view, "close", G_CALLBACK(onClose), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(onProcessTerminated), this);
    g_signal_connect(view, "resource-load-started", G_CALLBACK(onResourceLoadStarted), this);
    browsing->watchRequests(view);
    sender->attach(view);
    syncContent(configuration);
}

FrameInfo WebKitGtkEngine::Impl::mainFrame() const {
    FrameInfo frame;
    frame.isMainFrame = true;
    frame.request.url = text(webkit_web_view_get_uri(view));
    return frame;
}

// The engine does not say which frame a navigation targets or which sent it; only new windows
// are told apart. A navigation the engine loads is said to come from the main frame's page; one
// it does not load from a frame it cannot tell, unless it is of a handled scheme
// (BridgeSender).
NavigationAction WebKitGtkEngine::Impl::actionFrom(WebKitNavigationAction* navigation, bool newWindow) const {
    NavigationAction action;
    WebKitURIRequest* request = webkit_navigation_action_get_request(navigation);
    action.request.url = text(webkit_uri_request_get_uri(request));
    const char* method = webkit_uri_request_get_http_method(request);
    action.request.method = method && *method ? method : "GET";
    action.request.headers = webkitgtk::headerList(webkit_uri_request_get_http_headers(request));
    action.navigationType = webkitgtk::navigationTypeOf(webkit_navigation_action_get_navigation_type(navigation));
    if (newWindow) action.targetFrame = std::nullopt;
    else action.targetFrame = FrameInfo{true, action.request};
    if (webkitgtk::engineLoadsScheme(webkitgtk::schemeOf(action.request.url))) action.sourceFrame = mainFrame();
    else action.sourceFrame = FrameInfo{false, HttpRequest{}};
    return action;
}

void WebKitGtkEngine::Impl::whenCookiesReady(std::function<void(Impl&)> start, std::optional<std::string> url) {
    const uint64_t ticket = ++loadTicket;
    pendingUrl = std::move(url);
    std::weak_ptr<WebKitGtkEngine> weak = owner;
    browsing->pushThenRun([weak, ticket, start = std::move(start)] {
        auto self = weak.lock();
        if (!self || self->impl_->loadTicket != ticket) return;
        self->impl_->sender->whenSchemesFiltered([weak, ticket, start] {
            auto live = weak.lock();
            if (!live || live->impl_->loadTicket != ticket) return;
            live->impl_->pendingUrl.reset();
            live->impl_->trust.forgetRetry();
            live->impl_->recovery->ownLoad([&] { start(*live->impl_); });
        });
    });
}

void WebKitGtkEngine::Impl::startLoad(const HttpRequest& request) {
    std::string method = request.method;
    for (auto& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (method == "POST") {
        postForm(request);
        return;
    }
    WebKitURIRequest* uriRequest = webkit_uri_request_new(request.url.c_str());
    if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(uriRequest))
        for (const auto& [name, value] : request.headers) soup_message_headers_replace(headers, name.c_str(), value.c_str());
    webkit_web_view_load_request(view, uriRequest);
    g_object_unref(uriRequest);
}

// A form post as the engine takes it (formPostPage).
void WebKitGtkEngine::Impl::postForm(const HttpRequest& request) {
    webkit_web_view_load_html(view, webkitgtk::formPostPage(request).c_str(), request.url.c_str());
}

gboolean WebKitGtkEngine::Impl::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                               WebKitPolicyDecisionType type, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    auto keep = impl->owner.lock();
    auto client = impl->client.lock();
    if (!keep || !client) return FALSE;
    auto holder = std::make_shared<DecisionHolder>(decision);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* responseDecision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        WebKitURIResponse* r = webkit_response_policy_decision_get_response(responseDecision);
        NavigationResponse response;
        const std::string url = text(webkit_uri_response_get_uri(r));
        if (!url.empty()) response.response.url = url;
        response.response.isHttp = hasHttpScheme(url);
        response.response.statusCode = static_cast<int>(webkit_uri_response_get_status_code(r));
        response.response.headerFields = webkitgtk::headerList(webkit_uri_response_get_http_headers(r));
        response.response.mimeType = text(webkit_uri_response_get_mime_type(r));
        if (impl->sender->handles(url)) {
            holder->decide(false);
            impl->sender->deliverCall(url, static_cast<int>(webkit_uri_response_get_status_code(r)));
            return TRUE;
        }
        response.isForMainFrame = webkit_response_policy_decision_is_main_frame_main_resource(responseDecision);
        if (response.isForMainFrame) {
            // The document the main frame commits next; the page before runs until then.
            impl->sender->mainFrameResponse(r);
        } else {
            // A frame's document is of its final response's origin (told before it runs).
            impl->sender->frameResponse(r);
        }
        response.canShowMimeType = webkit_response_policy_decision_is_mime_type_supported(responseDecision);
        client->decidePolicyForNavigationResponse(
            response, [holder](NavigationResponsePolicy policy) { holder->decide(policy == NavigationResponsePolicy::Allow); });
        return TRUE;
    }
    auto* navigationDecision = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* navigation = webkit_navigation_policy_decision_get_navigation_action(navigationDecision);
    NavigationAction action = impl->actionFrom(navigation, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION);
    if (impl->recovery->refusesGoingBack(action) ||
        impl->recovery->refusesFormByItself(action, webkit_navigation_action_is_user_gesture(navigation))) {
        holder->decide(false);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        const bool redirect = webkit_navigation_action_is_redirect(navigation);
        if (impl->recovery->navigationDecided(action, redirect) == webkitgtk::LoadRecovery::AfterEnd::NotAgain) {
            holder->decide(false);
            impl->afterEnd(webkitgtk::LoadRecovery::AfterEnd::NotAgain);
            return TRUE;
        }
        using Resend = webkitgtk::LoadRecovery::Resend;
        const Resend resend = impl->recovery->resentForm(action, redirect);
        if (resend != Resend::Allowed) {
            // The engine is told before the delegates hear of it.
            holder->decide(false);
            if (resend != Resend::FrameRefused)
                impl->tellRefusedLoad(resend == Resend::PageGone,
                                      "The page was not loaded again: its form would be sent twice");
            return TRUE;
        }
    }
    auto decide = [holder](NavigationActionPolicy policy, const WebpagePreferences&) {
        holder->decide(policy == NavigationActionPolicy::Allow);
    };
    const std::string scheme = webkitgtk::schemeOf(action.request.url);
    if (impl->sender->handles(action.request.url)) {
        // A server's redirect to such a scheme is the call of the server that answered with it,
        // which chose the whole of it, not of the page that started the navigation. The engine
        // names neither that server nor the frame whose load it redirects (the main frame's
        // and another site's frame's look alike), and it makes no request for it that could:
        // refused on every page, before any page is credited with it, and not awaited.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && webkit_navigation_action_is_redirect(navigation)) {
            const std::string refused = "a " + scheme +
                                        ": navigation reached by a server redirect is refused: the engine cannot "
                                        "tell which server sent it";
            impl->lines->tell(PageLine{refused, LogLevel::Warning, refused, true, {}, {}});
            holder->decide(false);
            return TRUE;
        }
        if (impl->sender->decideIfCertain(action)) {
            holder->decide(false);
            return TRUE;
        }
        // Otherwise a page's navigation goes on to its request, which names the sender.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            impl->sender->letThrough(action);
            holder->decide(true);
            return TRUE;
        }
    } else if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && scheme != "http" && scheme != "https" &&
               webkitgtk::engineLoadsScheme(scheme)) {
        // Documents without a response of their own (blank, srcdoc, data:) are the page's that
        // made them; the others are seen by their responses. (The main frame's are seen again
        // when it commits.)
        impl->sender->frameDocument(action.request.url);
    } else if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (scheme == "http" || scheme == "https")) {
        std::weak_ptr<webkitgtk::BridgeSender> sender = impl->sender;
        holder->beforeUse = [sender, url = action.request.url] {
            if (auto live = sender.lock()) live->documentOnItsWay(url);
        };
        if (impl->trust.isRetry(action.request.url)) {
            holder->decide(true);
            return TRUE;
        }
    }
    client->decidePolicyForNavigationAction(action, decide);
    return TRUE;
}

void WebKitGtkEngine::Impl::tellRefusedLoad(bool gone, const std::string& description) {
    auto client = this->client.lock();
    const Navigation refused{nextNavigation++};
    if (gone && current) {
        // The page's own load ended with its process.
        if (current->timeout) current->timeout->invalidate();
        current.reset();
    }
    if (!client) return;
    const WebError error = WebError::load(WebError::kFrameLoadInterruptedByPolicyChange, description);
    client->didStartProvisionalNavigation(refused);
    // The page that stays has not failed; the one whose process ended is gone.
    if (gone) client->didFailNavigation(refused, error);
    else client->didFailProvisionalNavigation(refused, error);
}

webkitgtk::CertificateTrust::Load WebKitGtkEngine::Impl::loadForTrust() const {
    webkitgtk::CertificateTrust::Load load;
    load.underWay = current.has_value();
    load.call = callLoad;
    load.committed = current && current->committed;
    load.timedOut = current && current->timedOut;
    load.method = mainRequestMethod;
    return load;
}

void WebKitGtkEngine::Impl::startNavigation() {
    auto client = this->client.lock();
    if (current && current->timeout) current->timeout->invalidate();
    Active active;
    active.navigation = Navigation{nextNavigation++};
    if (nextTimeout && *nextTimeout > 0) {
        const uint64_t id = active.navigation.identifier;
        std::weak_ptr<WebKitGtkEngine> weak = owner;
        // Nothing committed in time: the load ends as timed out.
        active.timeout = MainQueue::shared().scheduleTimer(*nextTimeout, false, [weak, id](Timer&) {
            auto self = weak.lock();
            if (!self) return;
            auto& cur = self->impl_->current;
            if (!cur || cur->navigation.identifier != id || cur->committed) return;
            cur->timedOut = true;
            webkit_web_view_stop_loading(self->impl_->view);
        });
    }
    nextTimeout.reset();
    current = active;
    trust.navigationStarted();
    if (client) client->didStartProvisionalNavigation(active.navigation);
}

void WebKitGtkEngine::Impl::settleHeldStart(const std::string& url) {
    if (!startHeld) return;
    startHeld = false;
    if (sender->handles(url)) callLoad = true;
    else startNavigation();
}

void WebKitGtkEngine::Impl::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    auto keep = impl->owner.lock();
    auto client = impl->client.lock();
    if (!keep) return;
    impl->recovery->loadEvent();
    impl->sender->forgetCallsStarting();
    if (event == WEBKIT_LOAD_STARTED) {
        impl->callLoad = false;
        impl->mainRequestMethod.clear();
        impl->recovery->loadStarted();
        impl->sender->loadStarted();
        if (impl->trust.retryLoadStarted() && impl->current) return;
        // Which load this is shows when its request starts (onResourceLoadStarted).
        if (impl->sender->navigationsPending()) impl->startHeld = true;
        else impl->startNavigation();
        return;
    }
    if (impl->startHeld) {
        impl->startHeld = false;
        impl->startNavigation();
    }
    if (impl->callLoad) {
        if (event == WEBKIT_LOAD_FINISHED) impl->callLoad = false;
        return;
    }
    switch (event) {
        case WEBKIT_LOAD_STARTED: break;
        case WEBKIT_LOAD_REDIRECTED:
            if (impl->current && client) client->didReceiveServerRedirect(impl->current->navigation);
            break;
        case WEBKIT_LOAD_COMMITTED:
            impl->recovery->committed();
            impl->trust.pageCommitted();
            impl->sender->mainFrameCommitted();
            if (!impl->current) break;
            impl->current->committed = true;
            if (impl->current->timeout) impl->current->timeout->invalidate();
            if (client) client->didCommitNavigation(impl->current->navigation);
            break;
        case WEBKIT_LOAD_FINISHED: {
            impl->recovery->finished();
            impl->sender->loadFinished();
            if (auto again = impl->trust.retryDue()) {
                impl->recovery->ownLoad([&] { webkit_web_view_load_uri(impl->view, again->c_str()); });
                break;
            }
            if (!impl->current) break;
            Active finished = *impl->current;
            impl->current.reset();
            if (finished.timeout) finished.timeout->invalidate();
            if (!finished.failed && client) client->didFinishNavigation(finished.navigation);
            break;
        }
    }
}

void WebKitGtkEngine::Impl::onResourceLoadStarted(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest* request,
                                                  gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const std::string url = text(webkit_uri_request_get_uri(request));
    if (webkit_web_view_get_main_resource(view) != resource) {
        // The engine says only here that a frame's document or a request was refused its
        // certificate (the view hears of the main frame's alone).
        if (url.rfind("https://", 0) == 0)
            g_signal_connect_data(resource, "failed-with-tls-errors", G_CALLBACK(onResourceTlsErrors),
                                  new std::weak_ptr<WebKitGtkEngine>(impl->owner),
                                  +[](gpointer owner, GClosure*) { delete static_cast<std::weak_ptr<WebKitGtkEngine>*>(owner); },
                                  GConnectFlags(0));
        return;
    }
    impl->mainRequestMethod = text(webkit_uri_request_get_http_method(request));
    impl->settleHeldStart(url);
}

void WebKitGtkEngine::Impl::onResourceTlsErrors(WebKitWebResource* resource, GTlsCertificate* certificate,
                                                GTlsCertificateFlags errors, gpointer owner) {
    if (auto self = static_cast<std::weak_ptr<WebKitGtkEngine>*>(owner)->lock())
        self->impl_->trust.resourceRefused(*self->impl_->lines, text(webkit_web_resource_get_uri(resource)), certificate,
                                           errors);
}

gboolean WebKitGtkEngine::Impl::onLoadFailed(WebKitWebView*, WebKitLoadEvent event, gchar* uri, GError* error,
                                             gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    auto keep = impl->owner.lock();
    auto client = impl->client.lock();
    if (!keep) return TRUE;
    impl->recovery->loadEvent();
    const bool afterCall = impl->sender->callStarting();
    impl->sender->forgetCallsStarting();
    impl->settleHeldStart(text(uri));
    if (impl->callLoad) return TRUE;
    if (!impl->current) {
        // A load declined before it started (the application's own load cancelled by policy).
        impl->lines->tell(LogLevel::Info,
                          "load of " + pageForLog(text(uri)) + " ended before it started: " + text(error ? error->message : nullptr));
        return TRUE;
    }
    Active& active = *impl->current;
    if (impl->trust.madeAgainAfterItsOwnCancel(*impl->lines, impl->loadForTrust(), event, text(uri), error)) return TRUE;
    active.failed = true;
    if (active.timeout) active.timeout->invalidate();
    const bool provisional = !active.committed && (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED);
    WebError webError = active.timedOut
                            ? WebError::load(HttpError::kTimedOut)
                            : WebError::load(webkitgtk::loadErrorCode(error, false), text(error ? error->message : nullptr));
    webError.stoppedByCall = afterCall && webError.code == HttpError::kCancelled;
    const Navigation navigation = active.navigation;
    if (client) {
        if (provisional) client->didFailProvisionalNavigation(navigation, webError);
        else client->didFailNavigation(navigation, webError);
    }
    // No error page of the engine's own: the application shows its own screens.
    return TRUE;
}

// The certificate trust says what becomes of the load (CertificateTrust).
gboolean WebKitGtkEngine::Impl::onLoadFailedWithTlsErrors(WebKitWebView* view, gchar* uri, GTlsCertificate* certificate,
                                                          GTlsCertificateFlags errors, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    auto keep = impl->owner.lock();
    if (!keep) return FALSE;
    const std::string address = text(uri);
    return impl->trust.certificateRefused(*impl->lines, view, address, certificate, errors, [impl, &address] {
        impl->settleHeldStart(address);
        return impl->loadForTrust();
    });
}

gboolean WebKitGtkEngine::Impl::onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    auto keep = impl->owner.lock();
    auto client = impl->client.lock();
    if (!keep || !client) return FALSE;
    webkitgtk::runPagePanel(dialog, *client, impl->mainFrame());
    return TRUE;
}

GtkWidget* WebKitGtkEngine::Impl::onCreate(WebKitWebView* view, WebKitNavigationAction* navigation, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    auto keep = impl->owner.lock();
    auto client = impl->client.lock();
    if (!keep || !client) return nullptr;
    const NavigationAction action = impl->actionFrom(navigation, true);
    // A window opened straight to a handled scheme is a call like any other, and opens nothing
    // when its sender is certain. Otherwise only the window's own load can name its sender.
    const bool call = impl->sender->handles(action.request.url);
    if (call && impl->sender->decideIfCertain(action)) return nullptr;
    WebKitWebView* previous = relatedViewForNextEngine;
    const std::string previousAddress = addressForNextEngine;
    relatedViewForNextEngine = view;
    addressForNextEngine = action.request.url;
    std::shared_ptr<WebView> child = client->createWebView(action);
    WebKitGtkEngine* childEngine = child ? dynamic_cast<WebKitGtkEngine*>(&child->engine()) : nullptr;
    relatedViewForNextEngine = previous;
    addressForNextEngine = previousAddress;
    if (!child) {
        // A view that opens no windows: the call had no way to name its sender.
        if (call) {
            const std::string lost = "a " + webkitgtk::schemeOf(action.request.url) +
                                     ": call is lost: it opens a window, and this view opens none";
            impl->lines->tell(PageLine{lost, LogLevel::Warning, lost, true, {}, {}});
        }
        return nullptr;
    }
    if (!childEngine || !childEngine->impl_->view ||
        webkit_web_view_get_context(childEngine->impl_->view) != webkit_web_view_get_context(view)) {
        logError(kEngineTag, "a new window's web view was not made by this engine beside its opener; the window is not opened");
        return nullptr;
    }
    // The engine takes a reference of its own.
    return GTK_WIDGET(g_object_ref(childEngine->impl_->view));
}

void WebKitGtkEngine::Impl::onClose(WebKitWebView*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    auto keep = impl->owner.lock();
    if (auto client = impl->client.lock()) client->didClose();
}

// The view is left empty; the recovery says whether its page is loaded again (LoadRecovery).
void WebKitGtkEngine::Impl::onProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                                gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    auto keep = impl->owner.lock();
    if (!keep) return;
    impl->afterEnd(impl->recovery->processEnded(reason));
}

void WebKitGtkEngine::Impl::afterEnd(webkitgtk::LoadRecovery::AfterEnd after) {
    using AfterEnd = webkitgtk::LoadRecovery::AfterEnd;
    if (after == AfterEnd::NoEnd || after == AfterEnd::EngineLoadsAgain) return;
    // The page's own load ended with its process.
    if (current && current->timeout) current->timeout->invalidate();
    current.reset();
    if (after == AfterEnd::LoadAgain) loadAgainLater();
    else tellRefusedLoad(true, "The page was not loaded again: its process ended again while it was loaded again");
}

void WebKitGtkEngine::Impl::loadAgainLater() {
    std::weak_ptr<WebKitGtkEngine> weak = owner;
    MainQueue::shared().async([weak] {
        if (auto self = weak.lock()) self->impl_->recovery->ownLoad([&] { webkit_web_view_reload(self->impl_->view); });
    });
}

// ---- The engine ----

bool WebKitGtkEngine::start() {
    if (startState == StartState::NotTried) {
        const char* x11 = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        const bool display = (x11 && *x11) || (wayland && *wayland);
        routeLibraryMessagesToTheLog();
        startState = display && gtk_init_check(nullptr, nullptr) ? StartState::Started : StartState::Failed;
        if (startState == StartState::Failed) logInfo(kEngineTag, "no display: the WebKitGTK engine is not available");
    }
    if (startState != StartState::Started) return false;
    GLibLoop::install();
    return true;
}

bool WebKitGtkEngine::install(Options options) {
    if (!start()) return false;
    WebView::setEngineFactory(factory(std::move(options)));
    return true;
}

WebEngineFactory WebKitGtkEngine::factory(Options options) {
    return [options](std::weak_ptr<WebEngineClient> client) -> std::shared_ptr<WebEngine> {
        return make(std::move(client), options);
    };
}

std::shared_ptr<WebKitGtkEngine> WebKitGtkEngine::make(std::weak_ptr<WebEngineClient> client, Options options) {
    if (startState != StartState::Started) return nullptr;
    auto strong = client.lock();
    if (!strong) return nullptr;
    std::shared_ptr<WebKitGtkEngine> engine(new WebKitGtkEngine(client, std::move(options)));
    engine->impl_->owner = engine;
    engine->impl_->build(strong->engineConfiguration());
    return engine;
}

WebKitGtkEngine::WebKitGtkEngine(std::weak_ptr<WebEngineClient> client, Options options)
    : impl_(std::make_unique<Impl>()) {
    impl_->client = std::move(client);
    impl_->options = std::move(options);
}

WebKitGtkEngine::~WebKitGtkEngine() = default;

void WebKitGtkEngine::load(const HttpRequest& request) {
    if (auto client = impl_->client.lock()) impl_->syncContent(client->engineConfiguration());
    impl_->whenCookiesReady(
        [request](Impl& impl) {
            impl.nextTimeout = request.timeoutSeconds;
            impl.startLoad(request);
        },
        request.url);
}

void WebKitGtkEngine::loadHTMLString(const std::string& html, const std::optional<std::string>& baseUrl) {
    if (auto client = impl_->client.lock()) impl_->syncContent(client->engineConfiguration());
    impl_->whenCookiesReady(
        [html, baseUrl](Impl& impl) {
            impl.nextTimeout.reset();
            webkit_web_view_load_html(impl.view, html.c_str(), baseUrl ? baseUrl->c_str() : nullptr);
        },
        baseUrl.value_or("about:blank"));
}

void WebKitGtkEngine::reload() {
    impl_->whenCookiesReady(
        [](Impl& impl) {
            impl.recovery->reload();
        },
        std::nullopt);
}

void WebKitGtkEngine::terminatePageProcessForTesting() { webkit_web_view_terminate_web_process(impl_->view); }

void WebKitGtkEngine::stopLoading() {
    ++impl_->loadTicket;
    impl_->pendingUrl.reset();
    impl_->trust.forgetRetry();
    webkit_web_view_stop_loading(impl_->view);
}

void WebKitGtkEngine::goBack() {
    if (!canGoBack()) return;
    impl_->whenCookiesReady([](Impl& impl) { webkit_web_view_go_back(impl.view); }, std::nullopt);
}

void WebKitGtkEngine::goForward() {
    if (!canGoForward()) return;
    impl_->whenCookiesReady([](Impl& impl) { webkit_web_view_go_forward(impl.view); }, std::nullopt);
}

bool WebKitGtkEngine::canGoBack() const { return webkit_web_view_can_go_back(impl_->view); }
bool WebKitGtkEngine::canGoForward() const { return webkit_web_view_can_go_forward(impl_->view); }

namespace {
std::optional<BackForwardItem> itemOf(WebKitBackForwardListItem* item) {
    if (!item) return std::nullopt;
    return BackForwardItem{text(webkit_back_forward_list_item_get_uri(item)),
                           text(webkit_back_forward_list_item_get_original_uri(item)),
                           text(webkit_back_forward_list_item_get_title(item))};
}
}  // namespace

std::optional<BackForwardItem> WebKitGtkEngine::backItem() const {
    return itemOf(webkit_back_forward_list_get_back_item(webkit_web_view_get_back_forward_list(impl_->view)));
}

std::optional<BackForwardItem> WebKitGtkEngine::forwardItem() const {
    return itemOf(webkit_back_forward_list_get_forward_item(webkit_web_view_get_back_forward_list(impl_->view)));
}

std::optional<BackForwardItem> WebKitGtkEngine::currentItem() const {
    return itemOf(webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(impl_->view)));
}

std::optional<std::string> WebKitGtkEngine::url() const {
    if (impl_->pendingUrl) return impl_->pendingUrl;
    const char* uri = webkit_web_view_get_uri(impl_->view);
    if (!uri || !*uri) return std::nullopt;
    return std::string(uri);
}

std::string WebKitGtkEngine::title() const { return text(webkit_web_view_get_title(impl_->view)); }

bool WebKitGtkEngine::isLoading() const { return impl_->pendingUrl || webkit_web_view_is_loading(impl_->view); }

void WebKitGtkEngine::setCustomUserAgent(const std::string& userAgent) {
    WebKitSettings* settings = webkit_web_view_get_settings(impl_->view);
    impl_->customAgent = userAgent;
    auto& content = *impl_->content;
    content.useAgent(settings, userAgent, impl_->engineAgent);
    if (auto client = impl_->client.lock()) impl_->syncContent(client->engineConfiguration());
    // The page already shown reads the new agent at once.
    if (content.pageAgent()) evaluateJavaScript(content.pageAgentScript(), nullptr);
}

std::string WebKitGtkEngine::userAgent() const {
    if (!impl_->customAgent.empty()) return impl_->customAgent;
    return text(webkit_settings_get_user_agent(webkit_web_view_get_settings(impl_->view)));
}

void WebKitGtkEngine::tellPageLine(PageLine line) {
    if (impl_->lines) impl_->lines->tell(std::move(line));
    else
        PageLines::writeOut(PageLines::Line(line.level, cutText(line.text, ViewLines::kLineBytes), std::move(line.writer),
                                            line.site.empty() ? PageLines::siteOfLine([this] {
                                                auto shown = url();
                                                return shown ? siteOfUrl(*shown) : std::string();
                                            })
                                                              : line.site));
}

void WebKitGtkEngine::evaluateJavaScript(const std::string& script, ScriptCompletion completion) {
    if (!completion) {
        webkit_web_view_evaluate_javascript(impl_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
        return;
    }
    webkit_web_view_evaluate_javascript(
        impl_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<ScriptCompletion> completion(static_cast<ScriptCompletion*>(data));
            MainQueue::shared().async([completion = std::move(*completion),
                                       outcome = webkitgtk::scriptOutcome(WEBKIT_WEB_VIEW(source), result)] {
                completion(outcome.first, outcome.second);
            });
        },
        new ScriptCompletion(std::move(completion)));
}

}  // namespace platform

// The module's entry, found by installRealWebEngine with dlsym.
extern "C" __attribute__((visibility("default"))) bool velmora_webkitgtk_install(
    const platform::WebKitGtkOptions* options) {
    return platform::WebKitGtkEngine::install(options ? *options : platform::WebKitGtkOptions());
}
