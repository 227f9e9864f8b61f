#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/Arrival/ArrivalTypes.h"
#include "app/ExtraViewController.h"
#include "app/Push/PushMessaging.h"
#include "app/VelmoraViewController.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/maker/BridgeProtocols.h"
#include "platform/maker/PushHandlerObject.h"
#include "platform/maker/MakerError.h"
#include "platform/maker/VelmoraLogger.h"
#include "platform/notifications/UserNotifications.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "platform/web/WebView.h"

namespace app {

// The application delegate: runs the launch sequence, answers the life-cycle calls and
// owns the window through which the rest of the system finds its controllers.
class AppDelegate : public platform::ApplicationDelegate,
                    public platform::UserNotificationCenterDelegate,
                    public platform::velmoraHttpDelegate,
                    public platform::UIDelegate,
                    public platform::NavigationDelegate,
                    public MessagingDelegate,
                    public std::enable_shared_from_this<AppDelegate> {
public:
    AppDelegate();

    // The shared application's delegate, when it is an AppDelegate.
    static std::shared_ptr<AppDelegate> shared();

    platform::UserDefaults& userDefault;
    std::shared_ptr<platform::VelmoraLogger> velmoraLog;
    std::optional<std::string> marketUrl;
    std::shared_ptr<platform::Window> window;
    std::shared_ptr<RequestService> requestService;

    // --- Application life cycle ---
    bool didFinishLaunching(platform::Application& application, const platform::Json& launchOptions) override;
    void willResignActive(platform::Application&) override {}
    void didEnterBackground(platform::Application&) override {}
    void willEnterForeground(platform::Application&) override {}
    void didBecomeActive(platform::Application& application) override;
    void willTerminate(platform::Application& application) override;
    void didRegisterForRemoteNotifications(platform::Application& application, const platform::Bytes& token) override;
    void didFailToContinueUserActivity(platform::Application& application, const std::string& activityType,
                                       const std::string& error) override;
    void didReceiveLocalNotification(platform::Application& application, const platform::Json& userInfo) override;

    // --- Controllers ---
    // The "Main" storyboard's VelmoraViewController as the window's root; the window becomes
    // key and visible.
    void setMainRootViewController();
    // The top-most controller when it is a VelmoraViewController; any other top-most
    // controller is dismissed and the answer is none.
    std::shared_ptr<VelmoraViewController> topVelmoraViewController();
    // The same for ExtraViewController.
    std::shared_ptr<ExtraViewController> topExtraViewController();

    // --- Pushes ---
    // Hands a payload to the maker's push handler; its answer is shown as an alert or
    // opens the push's page.
    void processNotification(const platform::Json& userInfo, bool activeApp);
    void didReceiveRemoteNotification(platform::Application& application, const platform::Json& userInfo) override;
    // A push while the application is in the foreground: the system only plays the sound.
    void willPresent(platform::UserNotificationCenter& center, const platform::UserNotification& notification,
                     std::function<void(unsigned options)> completionHandler) override;
    // The patient tapped a push.
    void didReceive(platform::UserNotificationCenter& center, const platform::UserNotificationResponse& response,
                    std::function<void()> completionHandler) override;
    // The push platform's messaging delegate.
    void messaging(Messaging& messaging, const std::optional<std::string>& fcmToken) override;
    void messaging(Messaging& messaging, const MessagingRemoteMessage& remoteMessage) override;
    // Loads the portal message page of a page key (or the address itself when isFullUrl) in
    // the main web view; main thread. Nothing when another screen is on top: that screen is
    // closed instead.
    void openPushPage(const std::optional<std::string>& key, bool isFullUrl);
    // openPushPage with the push's page key, on the main queue, while this delegate exists.
    void openPushPageOnMain(const std::shared_ptr<platform::pushHandlerObject>& push);
    // Runs `then` on the main thread once the push that launched the application (if any)
    // has opened its page or shown its alert: at once when there is none or it is done. One
    // waits for each `what`: a later one of the same `what` takes the earlier one's place.
    void afterLaunchPush(const std::string& what, std::function<void()> then);
    // What waits for the launching push now.
    size_t waitingForLaunchPush() const { return afterLaunchPush_.size(); }

    // --- URLs the system opens in the application ---
    // The card-payment return (forwarded to the popup's payment page), then the Naver,
    // Kakao and Google login callbacks; answers true unless Naver or Kakao answer first.
    bool openUrl(platform::Application& application, const std::string& url, const platform::Json& options) override;
    bool handlePaymentReturnUrl(const std::string& url, const std::string& scheme);
    // POSTs the payment result to the gateway in the top popup's web view.
    void sendIspCertResult(const std::string& result);

    // --- velmoraHttpDelegate ---
    // "checkVersion" and "requestHospitalList"; other types are ignored.
    void httpResponseWithReqType(const std::string& reqType, const platform::Json& response) override;
    void checkAppVersion(const platform::Json& appVersionInfo);
    void setHospitalList(const platform::Json& hospitalList);
    void openMarketUrl();
    void exitApplication();

    // --- The launch web view: every navigation is allowed, in mobile content mode ---
    void decidePolicyForNavigationAction(
        platform::WebView& webView, const platform::NavigationAction& action, platform::WebpagePreferences& preferences,
        std::function<void(platform::NavigationActionPolicy)> decisionHandler) override;

private:
    void processNotification(const platform::Json& userInfo, bool activeApp, std::function<void()> settled);
    void launchPushSettled();

    // The push handler answers on its own thread, so the push that launched the application
    // can come back before or after the login page's user agent is read; the login page
    // waits for it, whatever the timing.
    bool launchPushPending_ = false;
    // In the order each `what` first came.
    std::vector<std::pair<std::string, std::function<void()>>> afterLaunchPush_;
};

// The POST body of a card-payment return URL of this scheme: the text after the leading
// "scheme://"; none when it is no return, was cancelled ("cancel_flag") or is not a
// successful result ("tid" and "rslt=ISP_OK").
std::optional<std::string> paymentReturnBody(const std::string& url, const std::string& scheme);

// The application's display name, as launch read it from the bundle; the Naver sign-in
// linkage writes it too.
std::optional<std::string> applicationDisplayName();
void setApplicationDisplayName(std::optional<std::string> name);

// Registers the application's storyboards ("Main"); safe to call more than once.
void registerApplicationStoryboards();

}  // namespace app
