#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/PlatformExport.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/KeptEntries.h"
#include "platform/ui/ViewController.h"

namespace platform {

class Window;
class Application;

// Something visible happened in the interface. Observers (tests, a scenario player) see
// these synchronously, on the main thread, as they happen.
struct UiEvent {
    enum class Kind {
        Present,         // controller presented over source
        PresentRefused,  // text says why
        Dismiss,         // controller (and what it presents) leaves source
        RootChanged,     // controller is the new root; source the old one
        Segue,           // text is the identifier; controller the destination, source the source
        AlertAction,     // controller is the alert; text the action's title
        OpenUrl,         // text is the URL
    };
    Kind kind;
    std::shared_ptr<ViewController> controller;
    std::shared_ptr<ViewController> source;
    std::string text;
    bool animated = false;
};

enum class ApplicationState { Active, Inactive, Background };

enum class InterfaceOrientation { Portrait, PortraitUpsideDown, LandscapeLeft, LandscapeRight };

// The application's delegate; every operation is optional.
class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual bool didFinishLaunching(Application&, const Json& /*launchOptions*/) { return true; }
    virtual void willResignActive(Application&) {}
    virtual void didEnterBackground(Application&) {}
    virtual void willEnterForeground(Application&) {}
    virtual void didBecomeActive(Application&) {}
    virtual void willTerminate(Application&) {}
    // An incoming URL handed to the application; answers whether it was handled.
    virtual bool openUrl(Application&, const std::string& /*url*/, const Json& /*options*/) { return false; }
    virtual void didRegisterForRemoteNotifications(Application&, const Bytes& /*deviceToken*/) {}
    virtual void didFailToRegisterForRemoteNotifications(Application&, const std::string& /*error*/) {}
    virtual void didReceiveRemoteNotification(Application&, const Json& /*userInfo*/) {}
    virtual void didReceiveLocalNotification(Application&, const Json& /*userInfo*/) {}
    virtual void didFailToContinueUserActivity(Application&, const std::string& /*activityType*/,
                                               const std::string& /*error*/) {}
};

// The shared application: its delegate, windows, state and the URLs it hands to the
// system. Interface work is main-thread work; the observer list and the openable set are
// safe to use from any thread.
class PLATFORM_EXPORT Application {
public:
    static Application& shared();
    // No delegate, no windows, active and not terminating, default openable schemes, no observers; also resets
    // the first responder.
    static void resetForTesting();

    // The URL of the application's page in the system settings.
    static constexpr const char* kOpenSettingsUrl = "app-settings:";
    // Launch-option key of a remote notification's payload.
    static constexpr const char* kLaunchOptionsRemoteNotificationKey = "UIApplicationLaunchOptionsRemoteNotificationKey";

    std::shared_ptr<ApplicationDelegate> delegate() const;
    void setDelegate(std::shared_ptr<ApplicationDelegate> delegate);

    // --- Life cycle (the program's main, or a test, drives it) ---
    // Sets the delegate, asks it to finish launching, then becomes active. Answers the
    // delegate's answer.
    bool launch(std::shared_ptr<ApplicationDelegate> delegate, const Json& launchOptions = Json::object());
    void becomeActive();
    void resignActive();
    void enterBackground();  // resigns active first when active
    void enterForeground();  // then becomes active
    // The terminate step: from its start on, the application is terminating.
    void terminate();
    bool isTerminating() const;
    ApplicationState applicationState() const;
    // Hands an incoming URL to the delegate, as the system does.
    bool deliverOpenUrl(const std::string& url, const Json& options = Json::object());

    // --- Windows ---
    std::shared_ptr<Window> keyWindow() const;
    void setKeyWindow(std::shared_ptr<Window> window);
    std::vector<std::shared_ptr<Window>> windows() const;

    // --- Opening URLs in other applications ---
    // True for a URL whose scheme (any case) or whose whole text is openable.
    bool canOpenURL(const std::string& url) const;
    // Recorded; the completion runs on the main queue with whether it could be opened.
    void open(const std::string& url, const Json& options = Json::object(),
              std::function<void(bool)> completion = {});
    // The older form, answering at once.
    bool openURL(const std::string& url);
    // Test surface. By default "http", "https" and "app-settings" are openable.
    void setOpenableSchemes(std::set<std::string> schemes);
    void addOpenableUrl(const std::string& url);
    struct OpenedUrl {
        std::string url;
        Json options;
        bool success;
    };
    // The latest URLs handed over, oldest first: a page hands over as many as it likes, each as
    // long as it likes, so the last kOpenedKept at most, kOpenedBytes of their texts together,
    // each text cut to kKeptTextBytes (KeptEntries.h). Observers see each URL whole.
    static constexpr size_t kOpenedKept = 256;
    static constexpr size_t kOpenedBytes = 1024 * 1024;
    std::vector<OpenedUrl> openedUrls() const;

    // --- Flags ---
    bool isNetworkActivityIndicatorVisible() const;
    void setNetworkActivityIndicatorVisible(bool visible);
    bool isIdleTimerDisabled() const;
    void setIdleTimerDisabled(bool disabled);
    bool isRegisteredForRemoteNotifications() const;
    void registerForRemoteNotifications();
    // Whether the system's screen reader is running (off unless a test turns it on).
    bool isVoiceOverRunning() const;
    void setVoiceOverRunning(bool running);
    // Where the status bar stands (portrait unless a test turns the device).
    InterfaceOrientation statusBarOrientation() const;
    void setStatusBarOrientation(InterfaceOrientation orientation);
    bool isStatusBarLandscape() const {
        const auto o = statusBarOrientation();
        return o == InterfaceOrientation::LandscapeLeft || o == InterfaceOrientation::LandscapeRight;
    }
    // The system's light or dark appearance; changing it updates every window's controllers.
    InterfaceStyle userInterfaceStyle() const;
    void setUserInterfaceStyle(InterfaceStyle style);

    // --- Shake: a motion that ends at the first responder and goes up its chain ---
    void simulateShake();

    // --- Observers ---
    using Observer = std::function<void(const UiEvent&)>;
    uint64_t addObserver(Observer observer);
    void removeObserver(uint64_t token);
    void notify(const UiEvent& event);

private:
    Application() = default;
    void keepOpened(const std::string& url, const Json& options, bool success);

    mutable std::recursive_mutex mutex_;
    std::shared_ptr<ApplicationDelegate> delegate_;
    std::vector<std::shared_ptr<Window>> windows_;
    std::weak_ptr<Window> keyWindow_;
    ApplicationState state_ = ApplicationState::Active;
    bool terminating_ = false;
    std::set<std::string> openableSchemes_{"http", "https", "app-settings"};
    std::set<std::string> openableUrls_;
    KeptEntries<OpenedUrl> opened_{kOpenedKept, kOpenedBytes};
    bool networkIndicator_ = false;
    bool idleTimerDisabled_ = false;
    bool voiceOverRunning_ = false;
    InterfaceOrientation statusBarOrientation_ = InterfaceOrientation::Portrait;
    bool registeredForRemote_ = false;
    InterfaceStyle style_ = InterfaceStyle::Light;
    std::vector<std::pair<uint64_t, Observer>> observers_;
    uint64_t nextToken_ = 1;
};

}  // namespace platform

namespace platform {

// Every shared piece of the interface model back to its start: application, held
// dismissals, storyboards, screen, device, named images, first responder,
// user-notification centre, system sounds.
PLATFORM_EXPORT void resetUserInterfaceForTesting();

// Ends the process with the status, as the platform's exit does. The observer (the
// scenario journal) hears of it first; a hook, when a test installs one, runs instead of
// the real exit. Either may be removed with an empty function.
PLATFORM_EXPORT void exitProcess(int status);
PLATFORM_EXPORT void setExitHook(std::function<void(int status)> hook);
PLATFORM_EXPORT void setExitObserver(std::function<void(int status)> observer);

// The program's entry: makes the delegate, launches, then runs the main queue until it stops.
PLATFORM_EXPORT
int applicationMain(int argc, char** argv, const std::function<std::shared_ptr<ApplicationDelegate>()>& makeDelegate);

}  // namespace platform
