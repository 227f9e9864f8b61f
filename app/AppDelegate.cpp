#include "app/AppDelegate.h"

#include <mutex>

#include "app/AppConfig.h"
#include "app/WebOrigins.h"
#include "app/AppLog.h"
#include "app/DeviceIdentity.h"
#include "app/ErrorViewController.h"
#include "app/ExtraViewController.h"
#include "app/SigninViewController.h"
#include "platform/ui/ContainerControllers.h"
#include "app/SMSVerification/PhoneAuthVC.h"
#include "app/Tutorial/Tutorial.h"
#include "app/SMSVerification/phonePassCodeVC.h"
#include "app/VelmoraUtil.h"
#include "fido-authenticator/asm/AsmOperations.h"
#include "fido-client/ClientOperationStarter.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Cookies.h"
#include "platform/maker/MakerUtil.h"
#include "platform/maker/RemotePushManager.h"
#include "platform/maker/UserDefaultKey.h"
#include "platform/providers/GoogleSignIn.h"
#include "platform/providers/NaverLogin.h"
#include "platform/providers/PushPlatform.h"
#include "platform/ui/Device.h"
#include "platform/ui/Storyboard.h"
#include "positioning/MapScreen/TavroBleMapWrapper.h"
#include "positioning/MapSite/ParkingSpot.h"

namespace app {
namespace {

// The FIDO client's real operations behind its entry, and the ASM's operations behind the
// factory the client reaches them through.
void installFidoOperations() {
    fidoclient::installClientOperations();
    fidoasm::installAsmOperations();
}

std::mutex displayNameMutex;
std::optional<std::string> displayName;

// Follows the presented controllers from the window's root; dismisses a top-most
// controller of another class than the one wanted.
std::shared_ptr<platform::ViewController> topControllerOfClass(const std::shared_ptr<platform::Window>& window,
                                                              const std::string& wanted) {
    if (!window) return nullptr;
    auto top = window->rootViewController();
    if (!top) return nullptr;
    while (auto presented = top->presentedViewController()) top = presented;
    if (platform::className(*top) != wanted) {
        top->dismiss(true);
        return nullptr;
    }
    return top;
}

}  // namespace

std::optional<std::string> applicationDisplayName() {
    std::lock_guard lock(displayNameMutex);
    return displayName;
}

void setApplicationDisplayName(std::optional<std::string> name) {
    std::lock_guard lock(displayNameMutex);
    displayName = std::move(name);
}

void registerApplicationStoryboards() {
    platform::Storyboard::registerScene("Main", "VelmoraViewController",
                                        [] { return VelmoraViewController::make(); });
    platform::Storyboard::setInitialScene("Main", "VelmoraViewController");
    platform::Storyboard::registerScene("SMSVerification", "PhoneAuthVC",
                                        [] { return std::make_shared<PhoneAuthVC>(); });
    platform::Storyboard::registerScene("SMSVerification", "NoticePopupview",
                                        [] { return std::make_shared<NoticePopupview>(); });
    registerTutorialStoryboard();
    platform::Storyboard::registerScene("SMSVerification", "phonePassCodeVC",
                                        [] { return std::make_shared<phonePassCodeVC>(); });
    // Pushed on the form's navigation stack, so that the code screen's dismissal after
    // delivery closes the whole verification.
    platform::Storyboard::registerSegue("PhoneAuthVC", "phonePassCode", "SMSVerification", "phonePassCodeVC",
                                        platform::SegueKind::Show);

    // The secondary screens of the main controller; the popup shows the error screen too.
    auto modal = [](std::function<std::shared_ptr<platform::ViewController>()> make) {
        platform::SegueDefinition definition;
        definition.makeDestination = std::move(make);
        definition.kind = platform::SegueKind::Present;
        return definition;
    };
    auto errorScreen = [] {
        auto screen = std::make_shared<ErrorViewController>();
        screen->setModalPresentationStyle(platform::ModalPresentationStyle::FullScreen);
        return std::static_pointer_cast<platform::ViewController>(screen);
    };
    platform::Storyboard::registerSegue("VelmoraViewController", "presentErrorView", modal(errorScreen));
    platform::Storyboard::registerSegue("ExtraViewController", "presentErrorView", modal(errorScreen));
    platform::Storyboard::registerSegue("VelmoraViewController", "presentExtraView",
                                        modal([] { return std::make_shared<ExtraViewController>(); }));
    platform::Storyboard::registerSegue("VelmoraViewController", "presentSigninView", modal([] {
        auto navigation = platform::NavigationController::make(std::make_shared<SigninViewController>());
        navigation->setModalPresentationStyle(platform::ModalPresentationStyle::FullScreen);
        return std::static_pointer_cast<platform::ViewController>(navigation);
    }));
    platform::Storyboard::registerSegue("VelmoraViewController", "presentMapView",
                                        modal([] { return std::make_shared<VelmoraNaviViewController>(); }));
}

AppDelegate::AppDelegate() : userDefault(platform::UserDefaults::standard()) {}

std::shared_ptr<AppDelegate> AppDelegate::shared() {
    return std::dynamic_pointer_cast<AppDelegate>(platform::Application::shared().delegate());
}

bool AppDelegate::didFinishLaunching(platform::Application&, const platform::Json& launchOptions) {
    auto self = shared_from_this();

    // The positioning library's process-start hook: a parking spot saved within the last
    // twelve hours is read back before anything else starts.
    tavro::ParkingSpot::load();
    // The library's map screen ships with the application: the glue's map path and the
    // wayfinding transition find it through the loader without a scenario setting it up.
    tavro::TavroBleMapWrapper::install();

    // 1. Logger.
    velmoraLog = std::make_shared<platform::VelmoraLogger>();
    velmoraLog->setBuildMode("RELEASE");

    // 2. Naver login client.
    if (auto naver = platform::NaverLoginConnection::getSharedInstance()) {
        naver->setServiceUrlScheme(AppConfig::NAVER_URL_SCHEME());
        naver->setConsumerKey(AppConfig::NAVER_CONSUMER_KEY());
        naver->setConsumerSecret(AppConfig::NAVER_CONSUMER_SECRET());
        auto name = platform::Bundle::main().object("CFBundleDisplayName");
        setApplicationDisplayName(name && name->is_string() ? std::optional(name->get<std::string>()) : std::nullopt);
        naver->setAppName(applicationDisplayName());
        naver->setIsNaverAppOauthEnable(true);
        naver->setIsInAppOauthEnable(true);
    }

    // 3. Google sign-in client; sign-in itself is the sign-in linkage's business.
    if (auto google = platform::GoogleSignIn::sharedInstance()) {
        auto options = platform::PushPlatformApp::defaultAppOptions();
        google->setClientID(options ? options->clientID : std::nullopt);
        google->setDelegate({});
    }

    // 4. Arrival request service; this delegate is no Bluetooth executor, so it keeps no
    // central manager.
    requestService = std::make_shared<RequestService>();
    requestService->BTDelegate = std::dynamic_pointer_cast<BluetoothExcutable>(self);
    if (auto bluetooth = requestService->BTDelegate.lock())
        requestService->BTManger = bluetooth->centralManager(true);
    else
        requestService->BTManger = nullptr;

    // 5. Device identifier.
    deviceUUID();

    // 6. Database version.
    if (userDefault.integer(platform::USER_DEFAULT_KEY::DB_VERSION) == 0)
        userDefault.set(platform::USER_DEFAULT_KEY::DB_VERSION, platform::Json(0));

    // 7. Cookies.
    platform::HTTPCookieStorage::shared().setAcceptPolicy(platform::HTTPCookieStorage::AcceptPolicy::Always);

    // 8. A web view that lives only while launching; the engines learn how to name the
    // senders of the pages' calls.
    announceNavigationSenders();
    {
        auto webView = platform::WebView::make(platform::Rect());
        webView->setNavigationDelegate(std::weak_ptr<platform::NavigationDelegate>(self));
        webView->setUIDelegate(std::weak_ptr<platform::UIDelegate>(self));
    }

    // 9. Push handler.
    platform::RemotePushManager::shared().setUp();
    // The messaging token reaches the push handler only through this delegate.
    Messaging::messaging().setDelegate(std::weak_ptr<MessagingDelegate>(self));

    // 10. User notifications.
    if (platform::Device::current().systemVersionAtLeast("10.0")) {
        APP_LOG(velmoraLog, "application(_:didFinishLaunchingWithOptions:)", "iOS 10 or later");
        platform::UserNotificationCenter::current().setDelegate(
            std::weak_ptr<platform::UserNotificationCenterDelegate>(self));
    } else {
        APP_LOG(velmoraLog, "application(_:didFinishLaunchingWithOptions:)", "below iOS 10");
    }

    // 11. A push that launched the application.
    if (launchOptions.is_object()) {
        auto payload = launchOptions.find(platform::Application::kLaunchOptionsRemoteNotificationKey);
        if (payload != launchOptions.end() && payload->is_object()) {
            launchPushPending_ = true;
            std::weak_ptr<AppDelegate> weakSelf = self;
            processNotification(*payload, false, [weakSelf] {
                if (auto delegate = weakSelf.lock()) delegate->launchPushSettled();
            });
        }
    }

    // FIDO: the client's operations and the ASM behind them, once, before any page can ask.
    installFidoOperations();

    // 12. Window.
    window = std::make_shared<platform::Window>(platform::Screen::main().bounds());

    // 13. Root.
    setMainRootViewController();

    // 14.
    return true;
}

void AppDelegate::didBecomeActive(platform::Application&) {
    userDefault.set(platform::USER_DEFAULT_KEY::DEVICE_BRIGHTNESS, platform::Json(platform::Screen::main().brightness()));
}

void AppDelegate::willTerminate(platform::Application&) {
    APP_LOG(velmoraLog, "applicationWillTerminate(_:)");
    userDefault.set(platform::USER_DEFAULT_KEY::UUID, platform::Json(""));
}

void AppDelegate::didRegisterForRemoteNotifications(platform::Application&, const platform::Bytes&) {
    // The messaging token arrives through the push platform's messaging delegate.
    APP_LOG(velmoraLog, "application(_:didRegisterForRemoteNotificationsWithDeviceToken:)");
}

void AppDelegate::didFailToContinueUserActivity(platform::Application&, const std::string& activityType,
                                                const std::string& error) {
    APP_LOG(velmoraLog, "application(_:didFailToContinueUserActivityWithType:error:)", activityType, error);
}

void AppDelegate::didReceiveLocalNotification(platform::Application&, const platform::Json&) {
    APP_LOG(velmoraLog, "application(_:didReceive:)");
}

void AppDelegate::setMainRootViewController() {
    auto storyboard = platform::Storyboard::named("Main");
    if (!storyboard) return;
    auto controller = storyboard->instantiateViewController("VelmoraViewController");
    if (!window) return;
    window->setRootViewController(controller);
    window->makeKeyAndVisible();
}

std::shared_ptr<VelmoraViewController> AppDelegate::topVelmoraViewController() {
    return std::dynamic_pointer_cast<VelmoraViewController>(topControllerOfClass(window, "VelmoraViewController"));
}

std::shared_ptr<ExtraViewController> AppDelegate::topExtraViewController() {
    return std::dynamic_pointer_cast<ExtraViewController>(topControllerOfClass(window, "ExtraViewController"));
}


}  // namespace app
