#pragma once
#include <memory>
#include <optional>
#include <string>

#include "platform/web/RealWebEngine.h"
#include "platform/web/WebEngine.h"

namespace platform {

// A real engine behind the web view: a WebKitGTK view in a window of its own (offscreen
// unless asked to show one). Pages load over the network, scripts run in the page, and the
// web view's delegates decide navigations and responses and answer the page's panels.
//
// Each website data store gets a browsing context of its own whose cookie jar is kept in
// step with the store's jar both ways (the default store's is the shared cookie storage).
//
// WebKitGTK does not say which frame sent a navigation. For a URL of a scheme the application
// acts on (navigationSenderSettings), while every document of the view and of its windows is
// of the main frame's origin (SenderRecord), that origin sent it: the navigation is decided at
// once, as sent by a frame that is not said to be the main one with that origin as its
// address, and nothing loads. Otherwise the engine tells the sender only by loading it: such a
// navigation goes on to its request, whose Referer names the origin of the document that
// started it, and is declined at its response (BridgeSender). Over https, the documents of
// such a view that set no referrer policy of their own then get one that names their origin
// there. Such a navigation from the top page stops the page's own load, which is then
// reported as cancelled and stopped by the call (WebError::stoppedByCall). On both paths a
// navigation to such a URL reached by a server redirect is refused (and logged) before either
// decides: it is the call of the server that answered with it, and the engine names neither
// that server nor the frame whose load it redirects. A navigation to any
// other URL the engine does not load comes from a frame it cannot tell (not the main frame, no
// address); JavaScript panels and script messages are said to come from the main frame.
//
// The engine keeps no page whole for going back, so a page reached by a form post would come
// back by sending its form again: going back or forward to it is refused (and logged) before
// the delegates hear of it, and the page shown stays, as does the history: a step past such an
// entry refused for the page shown is refused as well (the engine may still be on the refused
// entry when the next step is taken). A page gone back or forward to sends no form by itself
// (without a user gesture): refused and logged, the page staying. Any other load of the main
// frame that would send a form again is refused and logged too, unless it is the application's
// reload(): the page's own reload (reported as a failed provisional navigation, the page
// staying) and the engine's own load of the page again after the page's process ended
// (reported as a failed navigation: the page is gone). A page's process that ends is logged with its reason (or as
// unnamed, where the engine ends it without a word and loads the page again by itself), and the
// page is loaded again once (a posted page is then refused, as above); one whose process ends
// again before it has loaded whole is not, and is reported as a failed navigation.
//
// Every log line a page can cause goes through its view's lines (ViewLines), the engine's own
// and the application's (tellPageLine): a page that loops is summed, what it chose is cut, the
// lines that matter go first, and all views together write no more than PageLines allows.
//
// Every call and every callback happens on the main thread; the GLib loop turns inside
// the main queue (GLibLoop), so engines are usable only once install() or start() ran.
class WebKitGtkEngine : public WebEngine, public std::enable_shared_from_this<WebKitGtkEngine> {
public:
    using Options = WebKitGtkOptions;

    // Opens the display and the toolkit once and installs the GLib loop in the main queue.
    // False when no display can be opened; engines cannot be made then.
    static bool start();
    // start(), then web views made from now on use this engine. False (nothing changes)
    // when the toolkit cannot start.
    static bool install(Options options = Options());
    static WebEngineFactory factory(Options options = Options());
    // None when the toolkit has not started.
    static std::shared_ptr<WebKitGtkEngine> make(std::weak_ptr<WebEngineClient> client, Options options = Options());

    ~WebKitGtkEngine() override;

    std::string engineName() const override { return "WebKitGTK"; }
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
    std::string title() const override;
    bool isLoading() const override;
    void setCustomUserAgent(const std::string& userAgent) override;
    std::string userAgent() const override;
    void evaluateJavaScript(const std::string& script, ScriptCompletion completion) override;
    void tellPageLine(PageLine line) override;

    // Ends the page's process as the toolkit's own API does.
    void terminatePageProcessForTesting();

    struct Impl;

private:
    WebKitGtkEngine(std::weak_ptr<WebEngineClient> client, Options options);
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
