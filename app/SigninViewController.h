#pragma once
#include <memory>
#include <string>
#include <vector>

#include "app/AppConfig.h"
#include "app/ModalWebViewController.h"
#include "app/SecondaryScreenDelegates.h"

namespace app {

// The identity-certification (i-PIN) page, shown modally inside a navigation bar titled
// "본인인증" with a close button. The twin of the popup web view without its cookie copy,
// response policy, menu, device token or error screen: its web view keeps the default
// configuration and loads at once.
class SigninViewController : public ModalWebViewController {
public:
    SigninViewController();

    // Held strongly until the screen is dismissed.
    std::shared_ptr<signinDelegate> delegate;
    std::weak_ptr<platform::WebView> wvSign;

    std::shared_ptr<platform::WebView> pageWebView() const override { return wvSign.lock(); }
    std::vector<std::string> bridgeHostSettings() const override { return AppConfig::SIGNIN_BRIDGE_HOST_SETTINGS(); }

    // The request from [URL, method, parameters, bar colour] and the bar colour; loads
    // nothing yet. Called while the screen is already the top of its navigation controller.
    void showSigninWebview(const std::vector<std::string>& params);

    void loadView() override;
    void viewDidLoad() override;

    // The close button: dismisses without a word to the main page.
    void fbButtonPressed();

    void didCommitNavigation(platform::WebView& webView, const platform::Navigation& navigation) override;
    void didFinishNavigation(platform::WebView& webView, const platform::Navigation& navigation) override;

protected:
    void reportReturnUrl(const std::string& strUrl) override;
    void reportCallback(const std::string& callbackFn, const platform::Json& params) override;
};

// "#RRGGBB" read as one hexadecimal number after the "#"s are removed (an optional "0x",
// reading stops at the first other character, no digit gives 0); none for a text that
// does not begin with "#".
std::optional<platform::Color> navigationBarColor(const std::string& text);

}  // namespace app
