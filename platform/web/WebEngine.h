#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Json.h"
#include "platform/web/PageLines.h"
#include "platform/web/WebTypes.h"
#include "platform/web/WebViewConfiguration.h"

namespace platform {

class WebView;

// The web view as an engine sees it. Engines call it on the main thread only; the web view
// passes each call on to its delegates and writes its journal.
class WebEngineClient {
public:
    virtual ~WebEngineClient() = default;

    virtual const WebViewConfiguration& engineConfiguration() const = 0;
    // The decision arrives through the handler, possibly later; it must be called once.
    virtual void decidePolicyForNavigationAction(const NavigationAction& action,
                                                 std::function<void(NavigationActionPolicy, const WebpagePreferences&)>
                                                     decisionHandler) = 0;
    virtual void decidePolicyForNavigationResponse(const NavigationResponse& response,
                                                   std::function<void(NavigationResponsePolicy)> decisionHandler) = 0;
    virtual void didStartProvisionalNavigation(const Navigation& navigation) = 0;
    virtual void didReceiveServerRedirect(const Navigation& navigation) = 0;
    virtual void didCommitNavigation(const Navigation& navigation) = 0;
    virtual void didFinishNavigation(const Navigation& navigation) = 0;
    virtual void didFailProvisionalNavigation(const Navigation& navigation, const WebError& error) = 0;
    virtual void didFailNavigation(const Navigation& navigation, const WebError& error) = 0;
    // A page asks for a new window; none when the application declines.
    virtual std::shared_ptr<WebView> createWebView(const NavigationAction& action) = 0;
    virtual void didClose() = 0;
    virtual void runJavaScriptAlert(const std::string& message, const FrameInfo& frame,
                                    std::function<void()> completion) = 0;
    virtual void runJavaScriptConfirm(const std::string& message, const FrameInfo& frame,
                                      std::function<void(bool)> completion) = 0;
    virtual void runJavaScriptTextInput(const std::string& prompt, const std::optional<std::string>& defaultText,
                                        const FrameInfo& frame,
                                        std::function<void(std::optional<std::string>)> completion) = 0;
    virtual void didReceiveScriptMessage(const std::string& name, const Json& body, const FrameInfo& frame) = 0;
};

// What renders pages behind a web view. The interface knows nothing of any particular
// engine; the headless engine is the default, others are installed with
// WebView::setEngineFactory. Every call comes on the main thread.
class WebEngine {
public:
    using ScriptCompletion = std::function<void(const Json& result, const std::optional<WebError>& error)>;

    virtual ~WebEngine() = default;
    virtual std::string engineName() const = 0;

    // Starts a main-frame navigation: the policy decision comes first, asynchronously.
    virtual void load(const HttpRequest& request) = 0;
    virtual void loadHTMLString(const std::string& html, const std::optional<std::string>& baseUrl) = 0;
    virtual void reload() = 0;
    virtual void stopLoading() = 0;
    virtual void goBack() = 0;
    virtual void goForward() = 0;
    virtual bool canGoBack() const = 0;
    virtual bool canGoForward() const = 0;
    virtual std::optional<BackForwardItem> backItem() const = 0;
    virtual std::optional<BackForwardItem> forwardItem() const = 0;
    virtual std::optional<BackForwardItem> currentItem() const = 0;
    virtual std::optional<std::string> url() const = 0;
    virtual std::string title() const = 0;
    virtual bool isLoading() const = 0;

    // Empty restores the engine's own agent.
    virtual void setCustomUserAgent(const std::string& userAgent) = 0;
    // The agent requests carry now.
    virtual std::string userAgent() const = 0;
    // The completion runs later on the main queue.
    virtual void evaluateJavaScript(const std::string& script, ScriptCompletion completion) = 0;
    // A log line this view's page caused (the application's: a call it serves or refuses, a
    // navigation's steps): told through the view's lines with the engine's own (ViewLines), so
    // that it passes the one bound of such lines.
    virtual void tellPageLine(PageLine line) = 0;
};

using WebEngineFactory =
    std::function<std::shared_ptr<WebEngine>(std::weak_ptr<WebEngineClient> client)>;

}  // namespace platform
