/*
 * Keeps a WebKitGTK user content manager in step with a view's configuration: its message
 * handlers, its scripts and the user agent its pages read. sync compares the wanted handlers and
 * scripts with what is installed and changes only what differs, except that a changed script list
 * is installed anew as a whole. useAgent decides whether the engine can send the agent itself; if
 * not, it sets pageAgent_, which the next sync turns into a script, so it has to run before that
 * sync. Messages from pages arrive in onScriptMessage and go out through deliver_.
 */
#include "platform/web/gtk/ViewContent.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/foundation/Log.h"
#include "platform/web/gtk/BridgeSender.h"
#include "platform/web/gtk/EngineTerms.h"

namespace platform::webkitgtk {

ViewContent::ViewContent(Deliver deliver, std::shared_ptr<ViewLines> lines)
    : deliver_(std::move(deliver)), lines_(std::move(lines)), manager_(webkit_user_content_manager_new()) {}

ViewContent::~ViewContent() {
    // Whoever else holds a reference can keep the manager alive after this object. Its signal
    // handlers point back here, so they have to be disconnected first; that also frees their
    // MessageRoute.
    for (auto& [name, handler] : messageRoutes_) {
        g_signal_handler_disconnect(manager_, handler);
        webkit_user_content_manager_unregister_script_message_handler(manager_, name.c_str());
    }
    g_object_unref(manager_);
}

// Accepts product tokens and parenthesised comments, which may nest: "App/1.0 (X; (Y))" passes,
// while "App (X" ends at depth 1 and "App;1" has a semicolon outside a comment, so both fail. An
// empty string passes; useAgent tests for that itself.
bool ViewContent::isHeaderAgent(const std::string& agent) {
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
        // std::strchr would also find the string's closing NUL, but a NUL byte has been refused
        // above.
        if (c == ' ' || c == '\t' || c == '/' || std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c)) continue;
        return false;
    }
    return depth == 0;
}

void ViewContent::useAgent(WebKitSettings* settings, const std::string& userAgent, const std::string& engineAgent) {
    pageAgent_.reset();
    if (!userAgent.empty() && isHeaderAgent(userAgent)) {
        webkit_settings_set_user_agent(settings, userAgent.c_str());
        // Read back because the setting may not hold what was asked for; pages then get the wanted
        // agent by script. The comparison is of contents, as one side is a std::string.
        const char* taken = webkit_settings_get_user_agent(settings);
        if (!taken || taken != userAgent) pageAgent_ = userAgent;
    } else {
        webkit_settings_set_user_agent(settings, engineAgent.c_str());
        if (!userAgent.empty()) pageAgent_ = userAgent;
    }
    // The application's agent carries the device's identifier.
    if (pageAgent_)
        logInfo("webkitgtk", "the engine's requests cannot carry this user agent; pages read it from navigator.userAgent: " +
                                 redact(userAgent));
}

void ViewContent::sync(const WebViewConfiguration& configuration, BridgeSender& sender) {
    auto controller = configuration.userContentController;
    std::vector<std::string> names = controller ? controller->handlerNames() : std::vector<std::string>();
    // Without a controller the list of names is empty, so every handler is removed here.
    for (auto it = messageRoutes_.begin(); it != messageRoutes_.end();) {
        if (std::find(names.begin(), names.end(), it->first) == names.end()) {
            g_signal_handler_disconnect(manager_, it->second);
            webkit_user_content_manager_unregister_script_message_handler(manager_, it->first.c_str());
            it = messageRoutes_.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& name : names) {
        bool known = false;
        for (auto& route : messageRoutes_) known = known || route.first == name;
        // Routes added earlier in this loop count too, so a name listed twice is registered once.
        if (known) continue;
        const std::string signal = "script-message-received::" + name;
        // Connected before the name is registered, so that no message can arrive without a
        // receiver. The closure owns the MessageRoute and deletes it when the handler is
        // disconnected.
        gulong handler = g_signal_connect_data(
            manager_, signal.c_str(), G_CALLBACK(onScriptMessage), new MessageRoute{this, name},
            +[](gpointer data, GClosure*) { delete static_cast<MessageRoute*>(data); }, GConnectFlags(0));
        webkit_user_content_manager_register_script_message_handler(manager_, name.c_str());
        messageRoutes_.emplace_back(name, handler);
    }

    sender.useSettings(navigationSenderSettings());
    // The first, when the page needs it, runs in the sender's own world.
    const std::optional<std::string> referrerScript = sender.referrerScript();
    std::vector<UserContentController::UserScript> scripts;
    if (referrerScript) scripts.push_back({*referrerScript, true, false});
    if (pageAgent_) scripts.push_back({pageAgentScript(), true, false});
    if (controller)
        for (auto& script : controller->userScripts()) scripts.push_back(script);
    bool same = scripts.size() == installedScripts_.size();
    for (size_t i = 0; same && i < scripts.size(); ++i)
        same = scripts[i].source == installedScripts_[i].source &&
               scripts[i].atDocumentStart == installedScripts_[i].atDocumentStart &&
               scripts[i].forMainFrameOnly == installedScripts_[i].forMainFrameOnly;
    if (same) return;
    webkit_user_content_manager_remove_all_scripts(manager_);
    for (size_t i = 0; i < scripts.size(); ++i) {
        const auto& s = scripts[i];
        const auto frames = s.forMainFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES;
        const auto time = s.atDocumentStart ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END;
        // Index 0 is the sender's script only when there is one; otherwise the first script is an
        // ordinary one and runs in the page's own world.
        WebKitUserScript* script =
            i == 0 && referrerScript
                ? webkit_user_script_new_for_world(s.source.c_str(), frames, time, BridgeSender::kWorld,
                                                   nullptr, nullptr)
                : webkit_user_script_new(s.source.c_str(), frames, time, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager_, script);
        webkit_user_script_unref(script);
    }
    installedScripts_ = scripts;
}

std::string ViewContent::pageAgentScript() const {
    // Dumping the agent as JSON gives a quoted and escaped literal, so a quote or backslash in it
    // cannot end the string early. pageAgent_ must be set, which sync checks before the call.
    return "(function () { var agent = " + Json(*pageAgent_).dump() +
           "; Object.defineProperty(Navigator.prototype, 'userAgent', { get: function () { return agent; },"
           " configurable: true }); })();";
}

void ViewContent::onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* route = static_cast<MessageRoute*>(data);
    auto body = jsValueOf(webkit_javascript_result_get_js_value(result));
    if (!body) {
        route->content->lines_->tell(LogLevel::Error, "a message to \"" + route->name + "\" has no JSON form; it is dropped");
        return;
    }
    // The handler may go with the view it delivers to.
    const Deliver deliver = route->content->deliver_;
    deliver(route->name, *body);
}

}  // namespace platform::webkitgtk
