#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/QZWebKitFunction.h"
#include "app/SecondaryScreenDelegates.h"
#include "platform/foundation/Http.h"
#include "platform/maker/BridgeProtocols.h"
#include "platform/maker/MessageProcessor.h"
#include "platform/maker/VelmoraLogger.h"
#include "platform/ui/Controls.h"
#include "platform/ui/ViewController.h"
#include "platform/web/WebView.h"

namespace app {

// The request of a modal web view, from the texts the main page gave: URL, method, form
// parameters. The URL is query-encoded; one text gives a GET with nothing else; two or
// more set the upper-cased method and the form header; the third is the body, "+" written
// as "%2B", in the Korean legacy encoding for the "kicc" payment pages and UTF-8
// otherwise. None (logged) when no URL can be made.
std::optional<platform::HttpRequest> buildModalWebRequest(const std::vector<std::string>& params,
                                                          const std::shared_ptr<platform::VelmoraLogger>& logger,
                                                          const char* function);

// What the popup and the sign-in web view share: a web view shown modally over the main
// one, with its own message processor whose close operations report back to the main
// controller, the main web view's navigation rule, the script panels, child windows and
// the forced screen rotation. Subclasses own the page's web view and report the close
// results through their own delegate protocol.
class ModalWebViewController : public platform::ViewController,
                               public platform::NavigationDelegate,
                               public platform::UIDelegate,
                               public platform::messageDelegate,
                               public velmoraErrorDelegate,
                               public QZWebKitFunction {
public:
    explicit ModalWebViewController(std::string className);
    ~ModalWebViewController() override;

    std::shared_ptr<platform::VelmoraLogger> velmoraLog;
    std::shared_ptr<platform::MessageProcessor> messageProcessor;
    // The last failure of a committed navigation, for the error screen.
    std::optional<platform::WebError> extraWebviewError;
    std::optional<platform::HttpRequest> urlRequest;
    std::shared_ptr<platform::ActivityIndicator> loadingIndicator;
    // The window a page opened (the platform calls its factory createWebView); none while
    // no child is open.
    std::shared_ptr<platform::WebView> createdWebView;

    // The page's own web view; none before it exists.
    virtual std::shared_ptr<platform::WebView> pageWebView() const = 0;
    // The host settings whose pages may call native code in this view.
    virtual std::vector<std::string> bridgeHostSettings() const = 0;

    void viewWillAppear(bool animated) override;

    // --- Navigation policy (the page's web view and a child alike) ---
    void decidePolicyForNavigationAction(
        platform::WebView& webView, const platform::NavigationAction& action, platform::WebpagePreferences& preferences,
        std::function<void(platform::NavigationActionPolicy)> decisionHandler) override;
    void didStartProvisionalNavigation(platform::WebView& webView, const platform::Navigation& navigation) override;
    // A load the page's own call stopped is the page's finish; any other failure changes
    // nothing here.
    void didFailNavigation(platform::WebView& webView, const platform::Navigation& navigation,
                           const platform::WebError& error) override;
    void didFailProvisionalNavigation(platform::WebView& webView, const platform::Navigation& navigation,
                                      const platform::WebError& error) override;
    void parseToNativeFunctions(const std::string& url) override;

    // --- Panels and windows ---
    void runJavaScriptAlertPanel(platform::WebView& webView, const std::string& message,
                                 const platform::FrameInfo& frame, std::function<void()> completionHandler) override;
    void runJavaScriptConfirmPanel(platform::WebView& webView, const std::string& message,
                                   const platform::FrameInfo& frame,
                                   std::function<void(bool)> completionHandler) override;
    std::shared_ptr<platform::WebView> createWebView(platform::WebView& webView,
                                                     const platform::WebViewConfiguration& configuration,
                                                     const platform::NavigationAction& action) override;
    void webViewDidClose(platform::WebView& webView) override;

    // --- Bridge operations shared by both screens ---
    void closePopupReturnUrlWithStrUrl(const std::string& strUrl) override;
    void closePopupWithCallbackFn(const std::string& callbackFn, const platform::Json& params) override;
    // "landscape" turns the root view a quarter turn, "portrait" turns it back; any other
    // text (compared exactly) changes nothing.
    void executeScreenRotateWithOrientation(const std::string& orientation) override;

    // The error screen's retry means nothing here.
    void retryWebviewUrlWithType(const std::string& retryType) override;

    void prepareForSegue(const platform::StoryboardSegue& segue, const std::any& sender) override;

protected:
    // The close results, told to the opener after the dismissal has started. The callback
    // name is the closing page's own: the opener answers only a plain function name.
    virtual void reportReturnUrl(const std::string& strUrl) = 0;
    virtual void reportCallback(const std::string& callbackFn, const platform::Json& params) = 0;

    void makeLoadingIndicator();
    void showLoading();
    void hideLoading();
    // Removes the child window from the screen and forgets it.
    void closeChildWebView();
    // The page is the popup's own; its answers are evaluated in its web view.
    void evaluateInPage(const std::string& script);

    std::shared_ptr<ModalWebViewController> selfModal();
};

}  // namespace app
