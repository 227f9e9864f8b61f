#pragma once
#include <memory>
#include <string>
#include <vector>

#include "app/AppConfig.h"
#include "app/ModalWebViewController.h"
#include "app/SecondaryScreenDelegates.h"
#include "app/WebViewHelpers.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/web/WebViewConfiguration.h"

namespace app {

// The popup web view: one page shown modally over the main web view, with a menu bar
// (back, forward, refresh, close). Its web view is made in code once the application's
// shared cookies are copied into a store of its own, so that the popup's pages see the
// patient's session without writing anything back.
class ExtraViewController : public ModalWebViewController, public platform::ScriptMessageHandler {
public:
    ExtraViewController();
    ~ExtraViewController() override;

    std::weak_ptr<extraDelegate> delegate;
    std::weak_ptr<platform::View> wvExtraParentView;
    std::weak_ptr<CustomWKWebView> wvExtra;
    std::weak_ptr<platform::View> menuView;
    std::weak_ptr<platform::View> menuBack;
    std::weak_ptr<platform::View> menuFoward;
    std::weak_ptr<platform::View> menuRefresh;
    std::weak_ptr<platform::View> menuClose;

    std::shared_ptr<platform::WebView> pageWebView() const override { return wvExtra.lock(); }
    std::vector<std::string> bridgeHostSettings() const override { return AppConfig::POPUP_BRIDGE_HOST_SETTINGS(); }

    // The request from [URL, method, parameters]; loads nothing yet.
    void loadExtraWebview(const std::vector<std::string>& params);

    // --- View life cycle ---
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    // --- Menu ---
    void backAction();
    void fowardAction();
    void refreshAction();
    void closeAction();

    // --- Navigation callbacks (the page and a child alike) ---
    void decidePolicyForNavigationResponse(
        platform::WebView& webView, const platform::NavigationResponse& response,
        std::function<void(platform::NavigationResponsePolicy)> decisionHandler) override;
    void didCommitNavigation(platform::WebView& webView, const platform::Navigation& navigation) override;
    void didFinishNavigation(platform::WebView& webView, const platform::Navigation& navigation) override;
    void didFailNavigation(platform::WebView& webView, const platform::Navigation& navigation,
                           const platform::WebError& error) override;

    // --- The popup page's bridge operations ---
    void sendDeviceTokenWithCallBackFn(const std::string& callBackFn) override;
    void closeAndCallbackWithCallbackFn(const std::string& callbackFn, const platform::Json& params) override;

    // Messages posted to "callback" are accepted and ignored.
    void userContentController(platform::UserContentController& controller,
                               const platform::ScriptMessage& message) override;

    // Scrolls the page back to its top when the keyboard comes or goes.
    void keyboardWillChange();

protected:
    void reportReturnUrl(const std::string& strUrl) override;
    void reportCallback(const std::string& callbackFn, const platform::Json& params) override;

private:
    std::shared_ptr<ExtraViewController> selfExtra();
    void prepareWebView();
    void setUpWebView(platform::WebViewConfiguration configuration);

    bool keyboardObserved_ = false;
};

}  // namespace app
