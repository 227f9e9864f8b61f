#include "platform/web/gtk/WebKitGtkEngine.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "platform/foundation/Http.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Url.h"
#include "platform/web/WebView.h"
#include "platform/web/gtk/BridgeSender.h"
#include "platform/web/gtk/GLibLoop.h"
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

std::vector<std::pair<std::string, std::string>> headerList(SoupMessageHeaders* headers) {
    std::vector<std::pair<std::string, std::string>> list;
    if (!headers) return list;
    soup_message_headers_foreach(
        headers,
        +[](const char* name, const char* value, gpointer data) {
            static_cast<std::vector<std::pair<std::string, std::string>>*>(data)->emplace_back(text(name), text(value));
        },
        &list);
    return list;
}

NavigationType navigationTypeOf(WebKitNavigationType type) {
    switch (type) {
        case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED: return NavigationType::LinkActivated;
        case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED: return NavigationType::FormSubmitted;
        case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD: return NavigationType::BackForward;
        case WEBKIT_NAVIGATION_TYPE_RELOAD: return NavigationType::Reload;
        case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: return NavigationType::FormResubmitted;
        default: return NavigationType::Other;
    }
}

// The platform's code for a load error the engine reports.
int loadErrorCode(const GError* error, bool timedOut) {
    if (timedOut) return HttpError::kTimedOut;
    if (error->domain == WEBKIT_NETWORK_ERROR) {
        switch (error->code) {
            case WEBKIT_NETWORK_ERROR_CANCELLED: return HttpError::kCancelled;
            case WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST: return HttpError::kFileDoesNotExist;
            case WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL: return HttpError::kUnsupportedUrl;
            case WEBKIT_NETWORK_ERROR_TRANSPORT: return HttpError::kNetworkConnectionLost;
            default: return HttpError::kUnknown;
        }
    }
    if (error->domain == WEBKIT_POLICY_ERROR) {
        // The platform's loading codes are the engine's own (100 to 103).
        if (error->code == WEBKIT_POLICY_ERROR_FAILED) return HttpError::kUnknown;
        return error->code;
    }
    if (error->domain == G_RESOLVER_ERROR) return HttpError::kCannotFindHost;
    if (error->domain == G_TLS_ERROR) return HttpError::kSecureConnectionFailed;
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
            case G_IO_ERROR_CANCELLED: return HttpError::kCancelled;
            case G_IO_ERROR_TIMED_OUT: return HttpError::kTimedOut;
            case G_IO_ERROR_HOST_NOT_FOUND: return HttpError::kCannotFindHost;
            case G_IO_ERROR_CONNECTION_REFUSED:
            case G_IO_ERROR_HOST_UNREACHABLE: return HttpError::kCannotConnectToHost;
            case G_IO_ERROR_NETWORK_UNREACHABLE: return HttpError::kNotConnectedToInternet;
            case G_IO_ERROR_CONNECTION_CLOSED: return HttpError::kNetworkConnectionLost;
            default: return HttpError::kUnknown;
        }
    }
    return HttpError::kUnknown;
}

// A page value as the interface hands it on: texts, numbers, Booleans, lists and
// dictionaries; undefined and null are none. Functions and the like have no such form.
std::optional<Json> jsValueOf(JSCValue* value) {
    if (!value || jsc_value_is_undefined(value) || jsc_value_is_null(value)) return Json(nullptr);
    if (jsc_value_is_boolean(value)) return Json(static_cast<bool>(jsc_value_to_boolean(value)));
    if (jsc_value_is_number(value)) {
        const double d = jsc_value_to_double(value);
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9007199254740992.0)
            return Json(static_cast<int64_t>(d));
        return Json(d);
    }
    if (jsc_value_is_string(value)) {
        char* s = jsc_value_to_string(value);
        Json result = text(s);
        g_free(s);
        return result;
    }
    if (jsc_value_is_function(value)) return std::nullopt;
    if (jsc_value_is_array(value) || jsc_value_is_object(value)) {
        char* json = jsc_value_to_json(value, 0);
        if (!json) return std::nullopt;
        std::optional<Json> parsed = json::parse(json);
        g_free(json);
        return parsed;
    }
    return std::nullopt;
}

WebError unsupportedResult() {
    return WebError{WebError::kWebViewDomain, WebError::kJavaScriptResultTypeIsUnsupported,
                    "JavaScript execution returned a result of an unsupported type"};
}

std::string escapeHtml(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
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

gboolean closeDialogLater(gpointer dialog) {
    webkit_script_dialog_close(static_cast<WebKitScriptDialog*>(dialog));
    webkit_script_dialog_unref(static_cast<WebKitScriptDialog*>(dialog));
    return G_SOURCE_REMOVE;
}

// A page's panel, closed exactly once: by its completion, or (declined) when the last
// holder of the completion lets go without calling it. The engine must not be told while
// it is still asking (inside the signal), so the close always comes from a later turn.
struct DialogHolder {
    explicit DialogHolder(WebKitScriptDialog* d) : dialog(webkit_script_dialog_ref(d)) {}
    ~DialogHolder() {
        if (!closed) {
            logError(kEngineTag, "a page's panel was never completed; it is declined");
            close();
        }
        webkit_script_dialog_unref(dialog);
    }
    bool claim() {
        if (closed) {
            logError(kEngineTag, "a page's panel was completed more than once");
            return false;
        }
        return true;
    }
    void close() {
        closed = true;
        g_idle_add(closeDialogLater, webkit_script_dialog_ref(dialog));
    }
    WebKitScriptDialog* dialog;
    bool closed = false;
};

// Whether the engine's settings take this text as a user agent: products ("name/version")
// and comments in parentheses, separated by blanks.
bool isHeaderAgent(const std::string& agent) {
    int depth = 0;
    for (unsigned char c : agent) {
        if (c == 0x7f || (c < 0x20 && c != '\t')) return false;
        if (depth > 0) {
            if (c == '(') ++depth;
            else if (c == ')') --depth;
            continue;
        }
        if (c == '(') {
            depth = 1;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '/' || std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c)) continue;
        return false;
    }
    return depth == 0;
}

WebKitBackForwardListItem* currentEntry(WebKitWebView* view) {
    return webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view));
}

gboolean destroyWindowLater(gpointer window) {
    gtk_widget_destroy(GTK_WIDGET(window));
    g_object_unref(window);
    return G_SOURCE_REMOVE;
}

// What is wrong with a server's certificate, in words for the log.
std::string certificateProblems(GTlsCertificateFlags flags) {
    static const std::pair<GTlsCertificateFlags, const char*> kWords[] = {
        {G_TLS_CERTIFICATE_UNKNOWN_CA, "its authority is not trusted"},
        {G_TLS_CERTIFICATE_BAD_IDENTITY, "it is not for this host"},
        {G_TLS_CERTIFICATE_NOT_ACTIVATED, "it is not valid yet"},
        {G_TLS_CERTIFICATE_EXPIRED, "it has expired"},
        {G_TLS_CERTIFICATE_REVOKED, "it is revoked"},
        {G_TLS_CERTIFICATE_INSECURE, "its algorithm is insecure"},
    };
    std::string words;
    for (const auto& [flag, word] : kWords)
        if (flags & flag) words += (words.empty() ? "" : ", ") + std::string(word);
    return words.empty() ? "it cannot be verified" : words;
}

// What is wrong with a certificate the engine refused for host:port once the CA certificates
// of `bundle` are trusted too; none (0) when it is trusted then. The engine has already tried
// it against the system's own authorities, so only the added ones are left to try.
GTlsCertificateFlags problemsWithAddedCa(const std::string& bundle, GTlsCertificate* certificate, const std::string& host,
                                         int port) {
    GError* error = nullptr;
    GTlsDatabase* database = g_tls_file_database_new(bundle.c_str(), &error);
    if (!database) {
        if (error) g_error_free(error);
        return G_TLS_CERTIFICATE_UNKNOWN_CA;
    }
    GSocketConnectable* identity = g_network_address_new(host.c_str(), static_cast<guint16>(port));
    auto flags = g_tls_database_verify_chain(database, certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity,
                                             nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, &error);
    if (error) {
        flags = static_cast<GTlsCertificateFlags>(flags | G_TLS_CERTIFICATE_GENERIC_ERROR);
        g_error_free(error);
    }
    g_object_unref(identity);
    g_object_unref(database);
    return flags;
}

}  // namespace

struct WebKitGtkEngine::Impl {
    struct Active {
        Navigation navigation;
        bool committed = false;
        bool failed = false;
        bool timedOut = false;
        // A certificate the engine refused was then trusted through the added CA; the load
        // was made again, once.
        bool certificateAccepted = false;
        // How often the engine ended the load as cancelled by itself before its certificate
        // was checked, each time followed by the load made again.
        int madeAgainAfterCancel = 0;
        std::shared_ptr<Timer> timeout;
    };
    struct MessageRoute {
        Impl* impl;
        std::string name;
    };

    std::weak_ptr<WebEngineClient> client;
    std::weak_ptr<WebKitGtkEngine> owner;
    Options options;
    std::shared_ptr<webkitgtk::BrowsingContext> browsing;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    std::string engineAgent;
    // The application's agent, when it has set one.
    std::string customAgent;
    // An agent the engine's settings refuse (the platform's takes any text, this engine only
    // products and comments): the page reads it from navigator.userAgent, while requests
    // carry the engine's own agent.
    std::optional<std::string> pageAgent;
    std::vector<std::pair<std::string, gulong>> messageRoutes;
    std::vector<UserContentController::UserScript> installedScripts;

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
    // The address loaded again once its certificate was trusted through the added CA, or once
    // the engine cancelled its load by itself: that load goes on with the navigation under
    // way, already allowed by the delegate. `made`: the engine was asked for it (when the
    // load before ended).
    struct CertificateRetry {
        std::string url;
        bool made = false;
    };
    std::optional<CertificateRetry> certificateRetry;
    // The application's reload, until the main frame's load starts: the one load that may send
    // the page's form again.
    bool reloadAsked = false;
    // The page's process ended and the page was not shown again since.
    bool pageGone = false;
    // Loaded again after its process ended, and not loaded whole since: not loaded again once
    // more.
    bool recovering = false;

    ~Impl();
    void build(const WebViewConfiguration& configuration);
    void syncContent(const WebViewConfiguration& configuration);
    std::string pageAgentScript() const;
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
    bool reloadOfTheGonePage(const NavigationAction& action) const;
    bool madeAgainAfterItsOwnCancel(Active& active, WebKitLoadEvent event, const std::string& url, const GError* error);
    bool refuseResentForm(const NavigationAction& action, WebKitNavigationAction* navigation,
                          const std::function<void()>& decline);

    // Signals.
    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent, gpointer);
    static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer);
    static gboolean onLoadFailedWithTlsErrors(WebKitWebView*, gchar*, GTlsCertificate*, GTlsCertificateFlags, gpointer);
    static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog*, gpointer);
    static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static void onClose(WebKitWebView*, gpointer);
    static void onProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer);
    static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer);
    static void onResourceLoadStarted(WebKitWebView*, WebKitWebResource*, WebKitURIRequest*, gpointer);
};

WebKitGtkEngine::Impl::~Impl() {
    if (current && current->timeout) current->timeout->invalidate();
    if (content) {
        for (auto& [name, handler] : messageRoutes) {
            g_signal_handler_disconnect(content, handler);
            webkit_user_content_manager_unregister_script_message_handler(content, name.c_str());
        }
        g_object_unref(content);
    }
    if (view) {
        g_signal_handlers_disconnect_by_data(view, this);
        // The engine may go while one of its own signals is being delivered.
        g_idle_add(destroyWindowLater, window);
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
    content = webkit_user_content_manager_new();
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

    std::weak_ptr<WebKitGtkEngine> weak = owner;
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
        });
    if (relatedViewForNextEngine)
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", relatedViewForNextEngine,
                                            "user-content-manager", content, "settings", settings, nullptr));
    else
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", browsing->context(),
                                            "user-content-manager", content, "settings", settings, nullptr));
    g_object_unref(settings);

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
    sender->attach(view);
    syncContent(configuration);
}

// Handlers and user scripts may change after the view is made; each load picks them up.
void WebKitGtkEngine::Impl::syncContent(const WebViewConfiguration& configuration) {
    auto controller = configuration.userContentController;
    std::vector<std::string> names = controller ? controller->handlerNames() : std::vector<std::string>();
    for (auto it = messageRoutes.begin(); it != messageRoutes.end();) {
        if (std::find(names.begin(), names.end(), it->first) == names.end()) {
            g_signal_handler_disconnect(content, it->second);
            webkit_user_content_manager_unregister_script_message_handler(content, it->first.c_str());
            it = messageRoutes.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& name : names) {
        bool known = false;
        for (auto& route : messageRoutes) known = known || route.first == name;
        if (known) continue;
        const std::string signal = "script-message-received::" + name;
        gulong handler = g_signal_connect_data(
            content, signal.c_str(), G_CALLBACK(onScriptMessage), new MessageRoute{this, name},
            +[](gpointer data, GClosure*) { delete static_cast<MessageRoute*>(data); }, GConnectFlags(0));
        webkit_user_content_manager_register_script_message_handler(content, name.c_str());
        messageRoutes.emplace_back(name, handler);
    }

    sender->useSettings(navigationSenderSettings());
    // The first, when the page needs it, runs in the sender's own world.
    const std::optional<std::string> referrerScript = sender->referrerScript();
    std::vector<UserContentController::UserScript> scripts;
    if (referrerScript) scripts.push_back({*referrerScript, true, false});
    if (pageAgent) scripts.push_back({pageAgentScript(), true, false});
    if (controller)
        for (auto& script : controller->userScripts()) scripts.push_back(script);
    bool same = scripts.size() == installedScripts.size();
    for (size_t i = 0; same && i < scripts.size(); ++i)
        same = scripts[i].source == installedScripts[i].source &&
               scripts[i].atDocumentStart == installedScripts[i].atDocumentStart &&
               scripts[i].forMainFrameOnly == installedScripts[i].forMainFrameOnly;
    if (same) return;
    webkit_user_content_manager_remove_all_scripts(content);
    for (size_t i = 0; i < scripts.size(); ++i) {
        const auto& s = scripts[i];
        const auto frames = s.forMainFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES;
        const auto time = s.atDocumentStart ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END;
        WebKitUserScript* script =
            i == 0 && referrerScript
                ? webkit_user_script_new_for_world(s.source.c_str(), frames, time, webkitgtk::BridgeSender::kWorld,
                                                   nullptr, nullptr)
                : webkit_user_script_new(s.source.c_str(), frames, time, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
    installedScripts = scripts;
}

std::string WebKitGtkEngine::Impl::pageAgentScript() const {
    return "(function () { var agent = " + Json(*pageAgent).dump() +
           "; Object.defineProperty(Navigator.prototype, 'userAgent', { get: function () { return agent; },"
           " configurable: true }); })();";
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
    action.request.headers = headerList(webkit_uri_request_get_http_headers(request));
    action.navigationType = navigationTypeOf(webkit_navigation_action_get_navigation_type(navigation));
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
            live->impl_->certificateRetry.reset();
            start(*live->impl_);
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

// The engine loads no request body of the application's own, so a form post is made by a
// one-line page that submits the form at once (fields from a url-encoded body).
void WebKitGtkEngine::Impl::postForm(const HttpRequest& request) {
    std::string fields;
    const std::string body(request.body.begin(), request.body.end());
    size_t start = 0;
    while (start < body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string::npos) end = body.size();
        const std::string pair = body.substr(start, end - start);
        const size_t eq = pair.find('=');
        const std::string rawName = pair.substr(0, eq);
        const std::string rawValue = eq == std::string::npos ? "" : pair.substr(eq + 1);
        // Texts that are not escapes are taken as they are.
        const std::string name = percentDecode(rawName).value_or(rawName);
        const std::string value = percentDecode(rawValue).value_or(rawValue);
        if (!pair.empty())
            fields += "<input type=\"hidden\" name=\"" + escapeHtml(name) + "\" value=\"" + escapeHtml(value) + "\">";
        start = end + 1;
    }
    const std::string html = "<!DOCTYPE html><html><body><form id=\"post\" method=\"post\" action=\"" +
                             escapeHtml(request.url) + "\">" + fields +
                             "</form><script>document.getElementById('post').submit();</script></body></html>";
    webkit_web_view_load_html(view, html.c_str(), request.url.c_str());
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
        response.response.headerFields = headerList(webkit_uri_response_get_http_headers(r));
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
    // Without the page cache, a page reached by a form post comes back by sending its form
    // again (a payment twice). Nobody asked for that: the page shown stays, and so does the
    // history, a reload being the patient's explicit ask.
    if (action.navigationType == NavigationType::BackForward && action.request.method != "GET" &&
        !impl->reloadOfTheGonePage(action)) {
        logWarning(kEngineTag, "going back or forward to " + pageForLog(action.request.url) +
                                   " would send its form again (" + action.request.method + "); the page stays");
        holder->decide(false);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        impl->refuseResentForm(action, navigation, [holder] { holder->decide(false); }))
        return TRUE;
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
            logWarning(kEngineTag, "a " + scheme +
                                       ": navigation reached by a server redirect is refused: the engine cannot tell "
                                       "which server sent it");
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
        const auto& retry = impl->certificateRetry;
        if (retry && retry->made && retry->url == action.request.url) {
            holder->decide(true);
            return TRUE;
        }
    }
    client->decidePolicyForNavigationAction(action, decide);
    return TRUE;
}

// The application's reload of a page whose process ended: the engine has no page to reload
// then, and goes to the page's entry instead.
bool WebKitGtkEngine::Impl::reloadOfTheGonePage(const NavigationAction& action) const {
    WebKitBackForwardListItem* item = currentEntry(view);
    return reloadAsked && pageGone && item && action.request.url == text(webkit_back_forward_list_item_get_uri(item));
}

// A load that sends a form again without the patient asking (a payment twice): the page's own
// reload of a posted page, and the engine's own load of it again after its process ended
// (which the engine does without a word for some ends). Going back or forward is refused
// before. The engine does not say which frame a load is for: one of the main frame's address
// is taken as the main frame's, whose refusal the delegates hear as a failed load once the
// engine has been told (decline).
bool WebKitGtkEngine::Impl::refuseResentForm(const NavigationAction& action, WebKitNavigationAction* navigation,
                                             const std::function<void()>& decline) {
    const NavigationType kind = action.navigationType;
    const bool again = kind == NavigationType::Reload || kind == NavigationType::FormResubmitted ||
                       (kind == NavigationType::Other && !webkit_navigation_action_is_redirect(navigation));
    if (action.request.method == "GET" || !again) return false;
    // After a refusal the view has no address, and the application's reload loads its entry.
    WebKitBackForwardListItem* item = currentEntry(view);
    const bool mainFrame = action.request.url == text(webkit_web_view_get_uri(view)) ||
                           (item && action.request.url == text(webkit_back_forward_list_item_get_uri(item)));
    if (mainFrame && reloadAsked) return false;
    // Only the engine loads a posted page again by itself, and it does so only once its
    // process has ended.
    const bool gone = pageGone || kind == NavigationType::Other;
    if (gone && !pageGone)
        logError(kEngineTag,
                 "the page's process ended (the engine names no reason) and the engine loads the page again");
    logWarning(kEngineTag, std::string(gone ? "loading " : "a reload of ") + pageForLog(action.request.url) +
                               (gone ? " again after its process ended" : "") + " would send its form again (" +
                               action.request.method + "); refused");
    decline();
    if (!mainFrame) return true;
    pageGone = gone;
    auto client = this->client.lock();
    const Navigation refused{nextNavigation++};
    if (gone && current) {
        // The page's own load ended with its process.
        if (current->timeout) current->timeout->invalidate();
        current.reset();
    }
    if (!client) return true;
    const WebError error = WebError::load(WebError::kFrameLoadInterruptedByPolicyChange,
                                          "The page was not loaded again: its form would be sent twice");
    client->didStartProvisionalNavigation(refused);
    // The page that stays has not failed; the one whose process ended is gone.
    if (gone) client->didFailNavigation(refused, error);
    else client->didFailProvisionalNavigation(refused, error);
    return true;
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
    impl->sender->forgetCallsStarting();
    if (event == WEBKIT_LOAD_STARTED) {
        impl->callLoad = false;
        impl->mainRequestMethod.clear();
        impl->reloadAsked = false;
        impl->sender->loadStarted();
        if (impl->certificateRetry && impl->certificateRetry->made) {
            impl->certificateRetry.reset();
            if (impl->current) return;
        }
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
            impl->pageGone = false;
            impl->sender->mainFrameCommitted();
            if (!impl->current) break;
            impl->current->committed = true;
            if (impl->current->timeout) impl->current->timeout->invalidate();
            if (client) client->didCommitNavigation(impl->current->navigation);
            break;
        case WEBKIT_LOAD_FINISHED: {
            impl->recovering = false;
            impl->sender->loadFinished();
            if (impl->certificateRetry && !impl->certificateRetry->made) {
                impl->certificateRetry->made = true;
                webkit_web_view_load_uri(impl->view, impl->certificateRetry->url.c_str());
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
    if (webkit_web_view_get_main_resource(view) != resource) return;
    impl->mainRequestMethod = text(webkit_uri_request_get_http_method(request));
    impl->settleHeldStart(text(webkit_uri_request_get_uri(request)));
}

gboolean WebKitGtkEngine::Impl::onLoadFailed(WebKitWebView*, WebKitLoadEvent event, gchar* uri, GError* error,
                                             gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    auto keep = impl->owner.lock();
    auto client = impl->client.lock();
    if (!keep) return TRUE;
    const bool afterCall = impl->sender->callStarting();
    impl->sender->forgetCallsStarting();
    impl->settleHeldStart(text(uri));
    if (impl->callLoad) return TRUE;
    if (!impl->current) {
        // A load declined before it started (the application's own load cancelled by policy).
        logInfo(kEngineTag, "load of " + pageForLog(text(uri)) + " ended before it started: " + text(error ? error->message : nullptr));
        return TRUE;
    }
    Active& active = *impl->current;
    if (impl->madeAgainAfterItsOwnCancel(active, event, text(uri), error)) return TRUE;
    active.failed = true;
    if (active.timeout) active.timeout->invalidate();
    const bool provisional = !active.committed && (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED);
    WebError webError = active.timedOut
                            ? WebError::load(HttpError::kTimedOut)
                            : WebError::load(loadErrorCode(error, false), text(error ? error->message : nullptr));
    webError.stoppedByCall = afterCall && webError.code == HttpError::kCancelled;
    const Navigation navigation = active.navigation;
    if (client) {
        if (provisional) client->didFailProvisionalNavigation(navigation, webError);
        else client->didFailNavigation(navigation, webError);
    }
    // No error page of the engine's own: the application shows its own screens.
    return TRUE;
}

// Every cancel of ours (a stop, another load, a call, a time-out) is the engine's own
// WEBKIT_NETWORK_ERROR_CANCELLED. The network layer's G_IO_ERROR_CANCELLED before anything
// committed is the engine's alone: on a busy machine it ends some https loads so, before their
// certificate is checked (about 1 in 15 of the loads of a page whose certificate it refuses,
// in a small WebKitGTK program with 14 busy cores, none of 300 once it was trusted; in this
// program's tests twice in a row too), so that the added CA is never offered the certificate and the log cannot say
// why it was refused. A GET is made again, up to three times; no request of it reached the
// server.
bool WebKitGtkEngine::Impl::madeAgainAfterItsOwnCancel(Active& active, WebKitLoadEvent event, const std::string& url,
                                                      const GError* error) {
    if (!error || !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return false;
    constexpr int kMostTimes = 3;
    if (active.committed || active.timedOut || active.madeAgainAfterCancel == kMostTimes || callLoad) return false;
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_REDIRECTED) return false;
    if (mainRequestMethod != "GET" || webkitgtk::schemeOf(url) != "https") return false;
    logWarning(kEngineTag, "the engine cancelled the load of " + pageForLog(url) +
                               " by itself before its certificate was checked; the page is loaded again");
    ++active.madeAgainAfterCancel;
    certificateRetry = CertificateRetry{url, false};
    return true;
}

// The engine trusts the system's authorities only; the program trusts the added CA too
// (HttpSession::addedCaBundle), and so the engine does for a certificate that verifies
// against it for the page's host: the certificate is allowed for that host and the load made
// again. Any other certificate stays refused, and the log says why (by host only).
gboolean WebKitGtkEngine::Impl::onLoadFailedWithTlsErrors(WebKitWebView* view, gchar* uri, GTlsCertificate* certificate,
                                                          GTlsCertificateFlags errors, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    auto keep = impl->owner.lock();
    if (!keep) return FALSE;
    const auto url = Url::parse(text(uri));
    const std::string host = url ? url->host : std::string();
    const int port = url ? url->effectivePort().value_or(443) : 443;
    const std::string bundle = HttpSession::addedCaBundle();
    GTlsCertificateFlags problems = errors;
    if (!bundle.empty() && certificate && !host.empty()) problems = problemsWithAddedCa(bundle, certificate, host, port);
    const std::string who = "the certificate of " + (host.empty() ? std::string("a page") : host);
    if (problems) {
        std::string hint;
        if (bundle.empty() && (problems & G_TLS_CERTIFICATE_UNKNOWN_CA))
            hint = " (VELMORA_CA_BUNDLE names a CA to trust beside the system's)";
        logWarning(kEngineTag, who + " is refused: " + certificateProblems(problems) + hint);
        return FALSE;
    }
    impl->settleHeldStart(text(uri));
    if (impl->current && impl->current->certificateAccepted) {
        logWarning(kEngineTag, who + " is refused: the engine refused it again once it was trusted");
        return FALSE;
    }
    webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(view), certificate, host.c_str());
    if (!impl->current || impl->callLoad || impl->mainRequestMethod != "GET") {
        // A form's body cannot be sent again; the next load of the host goes through.
        logWarning(kEngineTag, who + " is trusted through the added CA from now on; this load (" +
                                   (impl->mainRequestMethod.empty() ? std::string("?") : impl->mainRequestMethod) +
                                   ") is not made again");
        return FALSE;
    }
    logInfo(kEngineTag, who + " is trusted through the added CA; the page is loaded again");
    impl->current->certificateAccepted = true;
    impl->certificateRetry = CertificateRetry{text(uri), false};
    return TRUE;
}

gboolean WebKitGtkEngine::Impl::onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    auto keep = impl->owner.lock();
    auto client = impl->client.lock();
    if (!keep || !client) return FALSE;
    auto holder = std::make_shared<DialogHolder>(dialog);
    const std::string message = text(webkit_script_dialog_get_message(dialog));
    const FrameInfo frame = impl->mainFrame();
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
        case WEBKIT_SCRIPT_DIALOG_ALERT:
            client->runJavaScriptAlert(message, frame, [holder] {
                if (holder->claim()) holder->close();
            });
            break;
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            client->runJavaScriptConfirm(message, frame, [holder](bool confirmed) {
                if (!holder->claim()) return;
                webkit_script_dialog_confirm_set_confirmed(holder->dialog, confirmed);
                holder->close();
            });
            break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT: {
            std::optional<std::string> defaultText;
            if (const char* d = webkit_script_dialog_prompt_get_default_text(dialog)) defaultText = d;
            client->runJavaScriptTextInput(message, defaultText, frame, [holder](std::optional<std::string> input) {
                if (!holder->claim()) return;
                if (input) webkit_script_dialog_prompt_set_text(holder->dialog, input->c_str());
                holder->close();
            });
            break;
        }
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            // The application has no leave-page question: the page may always be left.
            webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
            holder->close();
            break;
    }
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
        if (call)
            logWarning(kEngineTag, "a " + webkitgtk::schemeOf(action.request.url) +
                                       ": call is lost: it opens a window, and this view opens none");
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

// The view is left empty: its page is loaded again, as a patient would, once (a page that ends
// its process each time it loads is not loaded for ever). A posted page is refused then
// (refuseResentForm), and the delegates hear of a failed load.
void WebKitGtkEngine::Impl::onProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                                gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    auto keep = impl->owner.lock();
    const char* why = "for a reason the engine does not name";
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED: why = "crashed"; break;
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: why = "exceeded its memory limit"; break;
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: why = "was terminated through the engine's API"; break;
    }
    const std::string page = pageForLog(text(webkit_web_view_get_uri(view)));
    impl->reloadAsked = false;
    impl->pageGone = true;
    if (impl->current && impl->current->timeout) impl->current->timeout->invalidate();
    impl->current.reset();
    if (impl->recovering) {
        logError(kEngineTag,
                 std::string("the page's process ") + why + " again (" + page + "); the page is not loaded again");
        return;
    }
    logError(kEngineTag, std::string("the page's process ") + why + " (" + page + "); the page is loaded again");
    impl->recovering = true;
    std::weak_ptr<WebKitGtkEngine> weak = impl->owner;
    MainQueue::shared().async([weak] {
        if (auto self = weak.lock()) webkit_web_view_reload(self->impl_->view);
    });
}

void WebKitGtkEngine::Impl::onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* route = static_cast<MessageRoute*>(data);
    Impl* impl = route->impl;
    auto keep = impl->owner.lock();
    auto client = impl->client.lock();
    if (!keep || !client) return;
    auto body = jsValueOf(webkit_javascript_result_get_js_value(result));
    if (!body) {
        logError(kEngineTag, "a message to \"" + route->name + "\" has no JSON form; it is dropped");
        return;
    }
    const std::string name = route->name;
    client->didReceiveScriptMessage(name, *body, impl->mainFrame());
}

// ---- The engine ----

bool WebKitGtkEngine::start() {
    if (startState == StartState::NotTried) {
        const char* x11 = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        const bool display = (x11 && *x11) || (wayland && *wayland);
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
            impl.reloadAsked = true;
            WebKitBackForwardListItem* item = currentEntry(impl.view);
            if (impl.pageGone && item) webkit_web_view_go_to_back_forward_list_item(impl.view, item);
            else webkit_web_view_reload(impl.view);
        },
        std::nullopt);
}

void WebKitGtkEngine::terminatePageProcessForTesting() { webkit_web_view_terminate_web_process(impl_->view); }

void WebKitGtkEngine::stopLoading() {
    ++impl_->loadTicket;
    impl_->pendingUrl.reset();
    impl_->certificateRetry.reset();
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
    impl_->pageAgent.reset();
    if (!userAgent.empty() && isHeaderAgent(userAgent)) {
        webkit_settings_set_user_agent(settings, userAgent.c_str());
        if (text(webkit_settings_get_user_agent(settings)) != userAgent) impl_->pageAgent = userAgent;
    } else {
        webkit_settings_set_user_agent(settings, impl_->engineAgent.c_str());
        if (!userAgent.empty()) impl_->pageAgent = userAgent;
    }
    // The application's agent carries the device's identifier.
    if (impl_->pageAgent)
        logInfo(kEngineTag, "the engine's requests cannot carry this user agent; pages read it from navigator.userAgent: " +
                                redact(userAgent));
    if (auto client = impl_->client.lock()) impl_->syncContent(client->engineConfiguration());
    // The page already shown reads the new agent at once.
    if (impl_->pageAgent) evaluateJavaScript(impl_->pageAgentScript(), nullptr);
}

std::string WebKitGtkEngine::userAgent() const {
    if (!impl_->customAgent.empty()) return impl_->customAgent;
    return text(webkit_settings_get_user_agent(webkit_web_view_get_settings(impl_->view)));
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
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            Json json = nullptr;
            std::optional<WebError> failure;
            if (error) {
                if (error->domain == WEBKIT_JAVASCRIPT_ERROR && error->code == WEBKIT_JAVASCRIPT_ERROR_INVALID_RESULT)
                    failure = unsupportedResult();
                else
                    failure = WebError::script(text(error->message));
                g_error_free(error);
            } else if (auto converted = jsValueOf(value)) {
                json = std::move(*converted);
            } else {
                failure = unsupportedResult();
            }
            if (value) g_object_unref(value);
            MainQueue::shared().async([completion = std::move(*completion), json = std::move(json), failure] {
                completion(json, failure);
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
