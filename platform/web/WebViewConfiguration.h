#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/PlatformExport.h"
#include "platform/foundation/Json.h"
#include "platform/web/WebTypes.h"
#include "platform/web/WebsiteDataStore.h"

namespace platform {

class WebView;
class UserContentController;

struct ScriptMessage {
    std::string name;
    Json body;
    std::weak_ptr<WebView> webView;
    FrameInfo frameInfo;
};

class ScriptMessageHandler {
public:
    virtual ~ScriptMessageHandler() = default;
    virtual void userContentController(UserContentController& controller, const ScriptMessage& message) = 0;
};

// The page-facing side of a configuration: message handlers by name (held strongly) and
// user scripts.
class PLATFORM_EXPORT UserContentController {
public:
    // False (and nothing changes) when a handler of that name is already registered.
    bool addScriptMessageHandler(std::shared_ptr<ScriptMessageHandler> handler, const std::string& name);
    void removeScriptMessageHandler(const std::string& name);
    void removeAllScriptMessageHandlers();
    std::shared_ptr<ScriptMessageHandler> handler(const std::string& name) const;
    std::vector<std::string> handlerNames() const;

    struct UserScript {
        std::string source;
        bool atDocumentStart = false;
        bool forMainFrameOnly = true;
    };
    void addUserScript(UserScript script);
    void removeAllUserScripts();
    std::vector<UserScript> userScripts() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::shared_ptr<ScriptMessageHandler>>> handlers_;
    std::vector<UserScript> scripts_;
};

struct WebPreferences {
    bool javaScriptEnabled = true;
    bool javaScriptCanOpenWindowsAutomatically = false;
    double minimumFontSize = 0;
};

// What a web view is made with. Copies share the pool, the store and the content controller.
struct WebViewConfiguration {
    std::shared_ptr<ProcessPool> processPool = std::make_shared<ProcessPool>();
    std::shared_ptr<WebsiteDataStore> websiteDataStore = WebsiteDataStore::defaultDataStore();
    std::shared_ptr<UserContentController> userContentController = std::make_shared<UserContentController>();
    WebPreferences preferences;
    WebpagePreferences defaultWebpagePreferences;
    std::string applicationNameForUserAgent;
    bool allowsInlineMediaPlayback = false;
    // Lets a page's script focus a text field (and bring up the keyboard) without a tap.
    bool scriptFocusWithoutUserGesture = false;
};

// What an engine that learns who sent a navigation only from the request it loads
// (WebKitGTK) needs from the application, which alone knows both: the schemes whose
// navigations the application acts on itself, and the origins ("https://host", with the port
// when it is not the scheme's own) whose pages must name themselves on such navigations.
// A navigation to another scheme that the engine does not load has no sender it can tell.
struct NavigationSenderSettings {
    std::vector<std::string> schemes;
    std::vector<std::string> origins;
};
// Asked whenever a view is made or loads, on the main thread; none: nothing is known.
PLATFORM_EXPORT void setNavigationSenderSettings(std::function<NavigationSenderSettings()> provider);
PLATFORM_EXPORT NavigationSenderSettings navigationSenderSettings();

}  // namespace platform
