#pragma once
// Inside the WebKitGTK engine only: what the application puts into a view's pages.
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Json.h"
#include "platform/web/WebViewConfiguration.h"
#include "platform/web/gtk/PageLines.h"

namespace platform::webkitgtk {

class BridgeSender;

// A view's script message handlers and user scripts, as its configuration names them when
// the view loads (they may change after the view was made). A page's message to a handler
// reaches the application as its JSON value; one without a JSON form is dropped and logged,
// through the view's lines (ViewLines: a page that keeps sending such messages is summed).
// Before the application's scripts come the engine's own: the sender's referrer element, in
// the sender's world, and the application's user agent where the engine's settings refuse it
// (they take products and comments only, the platform any text), so that pages still read it
// from navigator.userAgent while requests carry the engine's own agent. Scripts are installed
// again only when they changed. Each sync also hands the view's sender the application's
// handled schemes and origins (navigationSenderSettings), so that a change of them reaches the
// sender when the view next loads.
//
// One per view, on the main thread.
class ViewContent {
public:
    // A page's message to the handler `name`.
    using Deliver = std::function<void(const std::string& name, const Json& body)>;

    ViewContent(Deliver deliver, std::shared_ptr<ViewLines> lines);
    ~ViewContent();
    ViewContent(const ViewContent&) = delete;
    ViewContent& operator=(const ViewContent&) = delete;

    WebKitUserContentManager* manager() const { return manager_; }

    // Whether the engine's settings take this text as a user agent: products ("name/version")
    // and comments in parentheses, separated by blanks.
    static bool isHeaderAgent(const std::string& agent);
    // The application's agent (none: empty) in the settings where they take it, otherwise
    // the engine's own (`engineAgent`) there and the application's for pages (pageAgent).
    void useAgent(WebKitSettings* settings, const std::string& userAgent, const std::string& engineAgent);
    // The agent pages read where requests cannot carry it; none when they do.
    const std::optional<std::string>& pageAgent() const { return pageAgent_; }
    // The script that gives a page pageAgent().
    std::string pageAgentScript() const;

    // Handlers and scripts as the configuration and the sender name them now. Syncing also
    // hands the sender the application's settings (navigationSenderSettings: the handled
    // schemes, which it registers and keeps its rule for, and the application's origins) before
    // it asks the sender for its referrer script.
    void sync(const WebViewConfiguration& configuration, BridgeSender& sender);

private:
    struct MessageRoute {
        ViewContent* content;
        std::string name;
    };
    static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer);

    Deliver deliver_;
    std::shared_ptr<ViewLines> lines_;
    WebKitUserContentManager* manager_ = nullptr;
    std::optional<std::string> pageAgent_;
    std::vector<std::pair<std::string, gulong>> messageRoutes_;
    std::vector<UserContentController::UserScript> installedScripts_;
};

}  // namespace platform::webkitgtk
