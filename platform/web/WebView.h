#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/PlatformExport.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/KeptEntries.h"
#include "platform/ui/Controls.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "platform/web/WebEngine.h"
#include "platform/web/WebTypes.h"
#include "platform/web/WebViewConfiguration.h"

namespace platform {

class WebView;

// Every operation is optional; the defaults allow, do nothing, or complete at once.
class NavigationDelegate {
public:
    virtual ~NavigationDelegate() = default;
    // The preferences may be adjusted before deciding.
    virtual void decidePolicyForNavigationAction(WebView&, const NavigationAction&, WebpagePreferences&,
                                                 std::function<void(NavigationActionPolicy)> decisionHandler) {
        decisionHandler(NavigationActionPolicy::Allow);
    }
    virtual void decidePolicyForNavigationResponse(WebView&, const NavigationResponse&,
                                                   std::function<void(NavigationResponsePolicy)> decisionHandler) {
        decisionHandler(NavigationResponsePolicy::Allow);
    }
    virtual void didStartProvisionalNavigation(WebView&, const Navigation&) {}
    virtual void didReceiveServerRedirectForProvisionalNavigation(WebView&, const Navigation&) {}
    virtual void didCommitNavigation(WebView&, const Navigation&) {}
    virtual void didFinishNavigation(WebView&, const Navigation&) {}
    virtual void didFailNavigation(WebView&, const Navigation&, const WebError&) {}
    virtual void didFailProvisionalNavigation(WebView&, const Navigation&, const WebError&) {}
};

class UIDelegate {
public:
    virtual ~UIDelegate() = default;
    // A page opens a window. The new web view must be made with the configuration given.
    virtual std::shared_ptr<WebView> createWebView(WebView&, const WebViewConfiguration&, const NavigationAction&) {
        return nullptr;
    }
    virtual void webViewDidClose(WebView&) {}
    // Each panel's completion must be called exactly once.
    virtual void runJavaScriptAlertPanel(WebView&, const std::string& /*message*/, const FrameInfo&,
                                         std::function<void()> completionHandler) {
        completionHandler();
    }
    virtual void runJavaScriptConfirmPanel(WebView&, const std::string& /*message*/, const FrameInfo&,
                                           std::function<void(bool)> completionHandler) {
        completionHandler(false);
    }
    virtual void runJavaScriptTextInputPanel(WebView&, const std::string& /*prompt*/,
                                             const std::optional<std::string>& /*defaultText*/, const FrameInfo&,
                                             std::function<void(std::optional<std::string>)> completionHandler) {
        completionHandler(std::nullopt);
    }
    // The patient committed a previewed link.
    virtual void commitPreviewingViewController(WebView&, std::shared_ptr<ViewController>) {}
};

// One line of a web view's journal.
struct WebJournalEntry {
    enum class Kind {
        Load,            // method, url, headers, body, userAgent
        Script,          // script
        ActionPolicy,    // url, navigationType, mainFrame, allowed
        ResponsePolicy,  // url, statusCode, mainFrame, allowed
        Event,           // event (the delegate call's name), url, errorCode
    };
    WebJournalEntry() = default;
    explicit WebJournalEntry(Kind k) : kind(k) {}

    Kind kind = Kind::Event;
    std::string method;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    Bytes body;
    std::string userAgent;
    std::string script;
    NavigationType navigationType = NavigationType::Other;
    bool mainFrame = true;
    bool allowed = false;
    int statusCode = 0;
    std::string event;
    int errorCode = 0;
};

// A web view with the shape the screens use. The engine behind it is made when first
// needed, by the installed factory (the headless engine unless another is installed).
// Delegates are held weakly. Every load the application asks for, every script it
// evaluates, every policy decision and every delegate call is written to the view's
// journal, and process-wide observers see each line as it is written.
class PLATFORM_EXPORT WebView : public View, public WebEngineClient {
public:
    explicit WebView(Rect frame = Rect(), WebViewConfiguration configuration = WebViewConfiguration());
    ~WebView() override;
    // Made and ready (engine and scroll view in place).
    static std::shared_ptr<WebView> make(Rect frame = Rect(),
                                         WebViewConfiguration configuration = WebViewConfiguration());

    // The view's own configuration; replacing its members affects what is read later.
    WebViewConfiguration& configuration() { return configuration_; }
    const WebViewConfiguration& engineConfiguration() const override { return configuration_; }

    std::shared_ptr<NavigationDelegate> navigationDelegate() const { return navigationDelegate_.lock(); }
    void setNavigationDelegate(std::weak_ptr<NavigationDelegate> delegate) { navigationDelegate_ = std::move(delegate); }
    std::shared_ptr<UIDelegate> uiDelegate() const { return uiDelegate_.lock(); }
    void setUIDelegate(std::weak_ptr<UIDelegate> delegate) { uiDelegate_ = std::move(delegate); }

    void load(const HttpRequest& request);
    void loadHTMLString(const std::string& html, const std::optional<std::string>& baseUrl = std::nullopt);
    void reload();
    void stopLoading();
    void goBack();
    void goForward();
    bool canGoBack();
    bool canGoForward();
    std::optional<BackForwardItem> backItem();
    std::optional<BackForwardItem> forwardItem();
    std::optional<std::string> url();
    std::string title();
    bool isLoading();

    // Empty when none is set.
    const std::string& customUserAgent() const { return customUserAgent_; }
    void setCustomUserAgent(const std::string& userAgent);
    // The completion (optional) runs later on the main queue with the result or an error.
    void evaluateJavaScript(const std::string& script, WebEngine::ScriptCompletion completion = {});

    // A log line this view's page caused, under the one bound of such lines (WebEngine).
    void tellPageLine(PageLine line) { engine().tellPageLine(std::move(line)); }

    // The page's scroll view: the web view's first subview.
    std::shared_ptr<ScrollView> scrollView();

    WebEngine& engine();

    // The latest lines, oldest first: a page makes as many as it likes (its navigations, the
    // answers to its calls), each as long as it likes, so a view keeps the limit's worth at
    // most, kJournalBytes of them together, its scripts and addresses each cut to
    // kKeptTextBytes (KeptEntries.h). Observers see each line whole.
    const std::deque<WebJournalEntry>& journal() const { return journal_.entries(); }
    static constexpr size_t kDefaultJournalLimit = 2048;
    static constexpr size_t kJournalBytes = 4 * 1024 * 1024;
    // Per view; 0 bounds the lines in bytes alone. Process-wide, for the views' next lines.
    static void setJournalLimit(size_t entries);
    // The scripts evaluated, in order.
    std::vector<std::string> evaluatedScripts() const;
    void clearJournal() { journal_.clear(); }

    using Observer = std::function<void(WebView&, const WebJournalEntry&)>;
    static uint64_t addObserver(Observer observer);
    static void removeObserver(uint64_t token);
    // Engines made from now on come from this factory; an empty one restores the headless engine.
    static void setEngineFactory(WebEngineFactory factory);
    // Headless engines again, no observers.
    static void resetForTesting();

    // --- WebEngineClient ---
    void decidePolicyForNavigationAction(const NavigationAction& action,
                                         std::function<void(NavigationActionPolicy, const WebpagePreferences&)>
                                             decisionHandler) override;
    void decidePolicyForNavigationResponse(const NavigationResponse& response,
                                           std::function<void(NavigationResponsePolicy)> decisionHandler) override;
    void didStartProvisionalNavigation(const Navigation& navigation) override;
    void didReceiveServerRedirect(const Navigation& navigation) override;
    void didCommitNavigation(const Navigation& navigation) override;
    void didFinishNavigation(const Navigation& navigation) override;
    void didFailProvisionalNavigation(const Navigation& navigation, const WebError& error) override;
    void didFailNavigation(const Navigation& navigation, const WebError& error) override;
    std::shared_ptr<WebView> createWebView(const NavigationAction& action) override;
    void didClose() override;
    void runJavaScriptAlert(const std::string& message, const FrameInfo& frame,
                            std::function<void()> completion) override;
    void runJavaScriptConfirm(const std::string& message, const FrameInfo& frame,
                              std::function<void(bool)> completion) override;
    void runJavaScriptTextInput(const std::string& prompt, const std::optional<std::string>& defaultText,
                                const FrameInfo& frame, std::function<void(std::optional<std::string>)> completion) override;
    void didReceiveScriptMessage(const std::string& name, const Json& body, const FrameInfo& frame) override;

protected:
    void didMoveToSuperview() override;

private:
    std::shared_ptr<WebView> selfView();
    // The site whose pages an engine's call comes from: the frame's (its address), else the
    // page's the view shows, else the page's it is about to load.
    std::string siteOfPage(const std::string& frameUrl = {}, const std::string& loading = {});
    void record(WebJournalEntry entry);
    void event(const std::string& name, int errorCode = 0);

    WebViewConfiguration configuration_;
    std::weak_ptr<NavigationDelegate> navigationDelegate_;
    std::weak_ptr<UIDelegate> uiDelegate_;
    std::shared_ptr<WebEngine> engine_;
    std::shared_ptr<ScrollView> scrollView_;
    std::string customUserAgent_;
    KeptEntries<WebJournalEntry> journal_{kDefaultJournalLimit, kJournalBytes};
};

// The web side back to its start: headless engines with built-in defaults, no observers,
// a fresh default data store.
PLATFORM_EXPORT void resetWebForTesting();

}  // namespace platform
