#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/PlatformExport.h"
#include "platform/foundation/Cookies.h"
#include "platform/web/WebEngine.h"

namespace platform {

class WebView;

// An engine without pages. A test (or a scenario) plays what a page would do: navigate,
// answer, commit, finish or fail, open and close windows, ask for panels, post messages;
// and it scripts what scripts evaluate to. Navigations the application starts (load,
// reload, back, forward) ask for their policy decision on the main queue, as a real engine
// does; what the test plays happens at once.
//
// "navigator.userAgent" evaluates to the custom user agent once one is set, else to the
// engine's own agent, unless an error is configured for it.
class PLATFORM_EXPORT HeadlessWebEngine : public WebEngine, public std::enable_shared_from_this<HeadlessWebEngine> {
public:
    static constexpr const char* kDefaultUserAgent =
        "Mozilla/5.0 (iPhone; CPU iPhone OS 14_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Mobile/15E148";

    struct ScriptOutcome {
        Json result;
        std::optional<WebError> error;
    };
    using ScriptHandler = std::function<std::optional<ScriptOutcome>(const std::string& script)>;

    // What every new headless engine starts with; set them before the application makes
    // its web views.
    struct Defaults {
        std::string userAgent = kDefaultUserAgent;
        std::optional<WebError> userAgentError;
        std::map<std::string, ScriptOutcome> scriptResults;
        ScriptHandler scriptHandler;
        bool autoFinish = false;
    };
    static Defaults& defaults();
    // Back to the built-in defaults; forgets the list of engines.
    static void resetForTesting();

    static std::shared_ptr<HeadlessWebEngine> make(std::weak_ptr<WebEngineClient> client);
    // The headless engine behind a web view; none when another engine runs it.
    static std::shared_ptr<HeadlessWebEngine> of(WebView& view);
    // Live headless engines, oldest first.
    static std::vector<std::shared_ptr<HeadlessWebEngine>> instances();
    std::shared_ptr<WebView> webView() const;

    // --- WebEngine ---
    std::string engineName() const override { return "headless"; }
    void load(const HttpRequest& request) override;
    void loadHTMLString(const std::string& html, const std::optional<std::string>& baseUrl) override;
    void reload() override;
    void stopLoading() override;
    void goBack() override;
    void goForward() override;
    bool canGoBack() const override;
    bool canGoForward() const override;
    std::optional<BackForwardItem> backItem() const override;
    std::optional<BackForwardItem> forwardItem() const override;
    std::optional<BackForwardItem> currentItem() const override;
    std::optional<std::string> url() const override;
    std::string title() const override { return title_; }
    bool isLoading() const override { return current_.has_value() || pendingApiUrl_.has_value(); }
    void setCustomUserAgent(const std::string& userAgent) override { customUserAgent_ = userAgent; }
    std::string userAgent() const override;
    void evaluateJavaScript(const std::string& script, ScriptCompletion completion) override;
    // Through the view's lines on the program's clock (ReportTimers::ofMainQueue).
    void tellPageLine(PageLine line) override;

    // --- Scripts ---
    void setUserAgent(std::string userAgent) { userAgent_ = std::move(userAgent); }
    const std::string& ownUserAgent() const { return userAgent_; }
    void setUserAgentError(std::optional<WebError> error) { userAgentError_ = std::move(error); }
    void setScriptResult(const std::string& script, Json result);
    void setScriptError(const std::string& script, WebError error);
    // Asked for scripts without a set result; none falls through to a null result.
    void setScriptHandler(ScriptHandler handler) { scriptHandler_ = std::move(handler); }
    // Allowed main-frame navigations answer 200, commit and finish on their own.
    void setAutoFinish(bool autoFinish) { autoFinish_ = autoFinish; }

    // --- Playing the page ---
    struct NavigationOptions {
        bool mainFrame = true;
        NavigationType type = NavigationType::LinkActivated;
        std::string method = "GET";
        std::vector<std::pair<std::string, std::string>> headers;
        Bytes body;
        // The URL of the frame that sends the navigation (an embedded frame of another site,
        // say); none: the main frame's page.
        std::optional<std::string> senderFrameUrl;
    };
    // The page navigates to a URL (an empty URL is a request without one). The policy is
    // decided at once; an allowed main-frame navigation starts (the one in progress, if
    // any, fails as cancelled). Answers the decision, or none while the delegate has not
    // decided yet.
    std::optional<bool> navigate(const std::string& url, NavigationOptions options);
    std::optional<bool> navigate(const std::string& url) { return navigate(url, NavigationOptions{}); }
    // The server redirects the provisional navigation; the new request is decided first.
    std::optional<bool> redirect(const std::string& url);
    // The response arrives (its "Set-Cookie" fields go to the data store's jar) and its
    // policy is decided. True when the navigation may go on.
    bool respond(int statusCode = 200, std::vector<std::pair<std::string, std::string>> headerFields = {},
                 bool isHttp = true, std::optional<std::string> responseUrl = std::nullopt);
    // Commits the provisional navigation (answering 200 first when no response was played).
    bool commit();
    bool finish();
    // Fails the navigation in progress: provisional or after commit, as it stands.
    bool fail(int code, std::string description = "");
    // The page's call stops the navigation in progress, as on an engine that loads a call in
    // the page's frame to learn who sent it: it fails as cancelled, said to be stopped by the
    // call (WebError::stoppedByCall).
    bool stopForCall();
    void setTitle(std::string title) { title_ = std::move(title); }

    enum class Phase { Idle, Provisional, Committed };
    Phase phase() const;

    struct Panel {
        enum class Kind { Alert, Confirm, TextInput };
        Panel(Kind k, std::string text, std::optional<std::string> defaultValue = std::nullopt)
            : kind(k), message(std::move(text)), defaultText(std::move(defaultValue)) {}
        Kind kind;
        std::string message;
        std::optional<std::string> defaultText;
        int completions = 0;
        std::optional<bool> confirmed;
        std::optional<std::string> input;
        bool completed() const { return completions > 0; }
    };
    std::shared_ptr<Panel> alert(const std::string& message);
    std::shared_ptr<Panel> confirm(const std::string& message);
    std::shared_ptr<Panel> prompt(const std::string& message, std::optional<std::string> defaultText = std::nullopt);
    const std::vector<std::shared_ptr<Panel>>& panels() const { return panels_; }

    // window.open: the application may give a web view, which then loads the URL.
    std::shared_ptr<WebView> openWindow(const std::string& url);
    // window.close() in this page.
    void closeWindow();
    // A script message to a handler of the user content controller.
    void postMessage(const std::string& name, const Json& body);
    // document.cookie: into the web view's data store.
    void setPageCookie(const Cookie& cookie);

private:
    explicit HeadlessWebEngine(std::weak_ptr<WebEngineClient> client);

    struct Active {
        Navigation navigation;
        HttpRequest request;
        std::string initialUrl;
        NavigationType type;
        std::optional<size_t> historyIndex;
        Phase phase = Phase::Provisional;
        bool responded = false;
    };
    struct HistoryEntry {
        BackForwardItem item;
        HttpRequest request;
    };

    std::optional<bool> startNavigation(const HttpRequest& request, NavigationType type, bool mainFrame,
                                        std::optional<size_t> historyIndex, bool fromApi,
                                        std::optional<std::string> senderFrameUrl = std::nullopt);
    void startLater(const HttpRequest& request, NavigationType type, std::optional<size_t> historyIndex);
    void beginProvisional(const HttpRequest& request, NavigationType type, std::optional<size_t> historyIndex);
    void cancelCurrent();
    bool failWith(const WebError& error);
    FrameInfo mainFrameInfo() const;
    ScriptOutcome outcomeFor(const std::string& script) const;

    std::weak_ptr<WebEngineClient> client_;
    // Made with the first line its page causes.
    std::shared_ptr<ViewLines> lines_;
    std::string userAgent_;
    std::optional<WebError> userAgentError_;
    std::string customUserAgent_;
    std::map<std::string, ScriptOutcome> scriptResults_;
    ScriptHandler scriptHandler_;
    bool autoFinish_ = false;

    uint64_t nextNavigation_ = 1;
    std::optional<Active> current_;
    std::optional<std::string> pendingApiUrl_;
    std::vector<HistoryEntry> history_;
    std::optional<size_t> index_;
    std::string title_;
    std::vector<std::shared_ptr<Panel>> panels_;
};

}  // namespace platform
