/*
 * Models a running application as one shared object: a life cycle that moves between active,
 * inactive and background, the windows, the URLs handed over, a set of flags and a list of
 * observers. State is read and written under one recursive mutex, while delegate methods,
 * notifications and observers run after the lock is released. Life-cycle steps tell the delegate
 * first and then post the matching notification. The end of the code holds the program's entry,
 * which runs launch, the main queue and terminate in that order, and a process exit that can be
 * hooked.
 */
#include "platform/ui/Application.h"

#include <cstdio>
#include <mutex>
#include <cstdlib>

#include <algorithm>
#include <cctype>

#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/notifications/UserNotifications.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Device.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/SystemSound.h"
#include "platform/ui/Window.h"

namespace platform {

namespace {
constexpr const char kWillResignActive[] = "UIApplicationWillResignActiveNotification";

std::string schemeOf(const std::string& url) {
    const auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return "";
    std::string scheme;
    for (size_t i = 0; i < colon; ++i) {
        // The <cctype> functions have undefined behaviour for negative values other than EOF,
        // which a plain char may hold for non-ASCII bytes.
        const unsigned char c = static_cast<unsigned char>(url[i]);
        const bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
        if (!ok) return "";
        scheme.push_back(static_cast<char>(std::tolower(c)));
    }
    return scheme;
}
}  // namespace

Application& Application::shared() {
    // Never deleted, so the object stays usable while static destructors run at exit.
    static auto* app = new Application();
    return *app;
}

void Application::resetForTesting() {
    Application& a = shared();
    // These take over the old windows and delegate by swap, so that their destructors run at the
    // end of the function and not while mutex_ is held.
    std::vector<std::shared_ptr<Window>> windows;
    std::shared_ptr<ApplicationDelegate> delegate;
    {
        std::lock_guard<std::recursive_mutex> lock(a.mutex_);
        windows.swap(a.windows_);
        delegate.swap(a.delegate_);
        a.keyWindow_.reset();
        a.state_ = ApplicationState::Active;
        a.terminating_ = false;
        a.openableSchemes_ = {"http", "https", "app-settings"};
        a.openableUrls_.clear();
        a.opened_.clear();
        a.networkIndicator_ = false;
        a.idleTimerDisabled_ = false;
        a.voiceOverRunning_ = false;
        a.statusBarOrientation_ = InterfaceOrientation::Portrait;
        a.registeredForRemote_ = false;
        a.style_ = InterfaceStyle::Light;
        // nextToken_ is left as it is, so a token from before the reset cannot remove an observer
        // added after it.
        a.observers_.clear();
    }
    Responder::resetForTesting();
    TextField::resetKeyboardForTesting();
    // Windows and the delegate are released here, outside the lock.
}

std::shared_ptr<ApplicationDelegate> Application::delegate() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return delegate_;
}

void Application::setDelegate(std::shared_ptr<ApplicationDelegate> delegate) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    delegate_ = std::move(delegate);
}

bool Application::launch(std::shared_ptr<ApplicationDelegate> delegate, const Json& launchOptions) {
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        delegate_ = delegate;
        // The state starts as Active, and becomeActive returns early in that state; without this
        // step the delegate would not hear didBecomeActive at launch.
        state_ = ApplicationState::Inactive;
    }
    // Without a delegate the launch counts as accepted. The answer does not hold back
    // becomeActive.
    const bool answer = delegate ? delegate->didFinishLaunching(*this, launchOptions) : true;
    becomeActive();
    return answer;
}

void Application::becomeActive() {
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (state_ == ApplicationState::Active) return;
        // Set before the delegate is called, so didBecomeActive already reads Active.
        state_ = ApplicationState::Active;
    }
    if (auto d = delegate()) d->didBecomeActive(*this);
    NotificationCenter::defaultCenter().post(kAppDidBecomeActive);
}

void Application::resignActive() {
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (state_ != ApplicationState::Active) return;
    }
    // The delegate and the notification's listeners still read Active here; Inactive is stored
    // once both have been told.
    if (auto d = delegate()) d->willResignActive(*this);
    NotificationCenter::defaultCenter().post(kWillResignActive);
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    state_ = ApplicationState::Inactive;
}

void Application::enterBackground() {
    // Does nothing unless the application is active, so an inactive one goes straight to
    // Background and a second call in the background tells nobody again.
    resignActive();
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (state_ == ApplicationState::Background) return;
        state_ = ApplicationState::Background;
    }
    if (auto d = delegate()) d->didEnterBackground(*this);
    NotificationCenter::defaultCenter().post(kAppDidEnterBackground);
}

void Application::enterForeground() {
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        // Only a background application can enter the foreground; an inactive one is left for
        // becomeActive.
        if (state_ != ApplicationState::Background) return;
    }
    if (auto d = delegate()) d->willEnterForeground(*this);
    NotificationCenter::defaultCenter().post(kAppWillEnterForeground);
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        // Background lasts through willEnterForeground and its notification. The application then
        // passes through Inactive, and becomeActive makes the last step with its own calls.
        state_ = ApplicationState::Inactive;
    }
    becomeActive();
}

void Application::terminate() {
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        // Set before willTerminate, so that the delegate and the listeners find isTerminating
        // true.
        terminating_ = true;
    }
    if (auto d = delegate()) d->willTerminate(*this);
    NotificationCenter::defaultCenter().post(kAppWillTerminate);
}

bool Application::isTerminating() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return terminating_;
}

ApplicationState Application::applicationState() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return state_;
}

bool Application::deliverOpenUrl(const std::string& url, const Json& options) {
    // The local shared pointer keeps the delegate alive through the call even if setDelegate
    // replaces it meanwhile.
    auto d = delegate();
    return d ? d->openUrl(*this, url, options) : false;
}

std::shared_ptr<Window> Application::keyWindow() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return keyWindow_.lock();
}

void Application::setKeyWindow(std::shared_ptr<Window> window) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // A window is listed once, however often it becomes key. The list owns it, while keyWindow_ is
    // weak; a null window clears the key window and leaves the list alone.
    if (window && std::find(windows_.begin(), windows_.end(), window) == windows_.end()) windows_.push_back(window);
    keyWindow_ = window;
}

std::vector<std::shared_ptr<Window>> Application::windows() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return windows_;
}

bool Application::canOpenURL(const std::string& url) const {
    const std::string scheme = schemeOf(url);
    // A URL without a valid scheme is refused here, even if addOpenableUrl was given that very
    // text.
    if (scheme.empty()) return false;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Schemes match in any case, since both sides are lower-cased; the whole-URL match is exact,
    // case included.
    return openableSchemes_.count(scheme) > 0 || openableUrls_.count(url) > 0;
}

// Refused URLs are recorded and announced too. The event does not carry the result, which goes to
// the record and the completion. The completion is queued, so it comes after the observers have
// been told.
void Application::open(const std::string& url, const Json& options, std::function<void(bool)> completion) {
    const bool success = canOpenURL(url);
    keepOpened(url, options, success);
    notify(UiEvent{UiEvent::Kind::OpenUrl, nullptr, nullptr, url, false});
    if (completion) MainQueue::shared().async([completion = std::move(completion), success] { completion(success); });
}

bool Application::openURL(const std::string& url) {
    const bool success = canOpenURL(url);
    keepOpened(url, Json::object(), success);
    notify(UiEvent{UiEvent::Kind::OpenUrl, nullptr, nullptr, url, false});
    return success;
}

void Application::setOpenableSchemes(std::set<std::string> schemes) {
    std::set<std::string> lower;
    for (auto s : schemes) {
        // schemeOf yields lower case, so a scheme stored as "MyApp" would never match.
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        lower.insert(s);
    }
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    openableSchemes_ = std::move(lower);
}

void Application::addOpenableUrl(const std::string& url) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    openableUrls_.insert(url);
}

void Application::keepOpened(const std::string& url, const Json& options, bool success) {
    std::string kept = keptText(url);
    // Read before the move below, after which the string's size is unspecified.
    const size_t bytes = kept.size();
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    opened_.push(OpenedUrl{std::move(kept), options, success}, bytes);
}

std::vector<Application::OpenedUrl> Application::openedUrls() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return {opened_.entries().begin(), opened_.entries().end()};
}

bool Application::isNetworkActivityIndicatorVisible() const {
    // The flag is a plain bool, so even a single read takes the lock to avoid a data race with the
    // setter.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return networkIndicator_;
}

void Application::setNetworkActivityIndicatorVisible(bool visible) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    networkIndicator_ = visible;
}

bool Application::isVoiceOverRunning() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return voiceOverRunning_;
}

void Application::setVoiceOverRunning(bool running) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    voiceOverRunning_ = running;
}

InterfaceOrientation Application::statusBarOrientation() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return statusBarOrientation_;
}

void Application::setStatusBarOrientation(InterfaceOrientation orientation) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    statusBarOrientation_ = orientation;
}

bool Application::isIdleTimerDisabled() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return idleTimerDisabled_;
}

void Application::setIdleTimerDisabled(bool disabled) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    idleTimerDisabled_ = disabled;
}

bool Application::isRegisteredForRemoteNotifications() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return registeredForRemote_;
}

void Application::registerForRemoteNotifications() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Only the flag changes: the delegate's registration callbacks are not called from here.
    registeredForRemote_ = true;
}

InterfaceStyle Application::userInterfaceStyle() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return style_;
}

void Application::setUserInterfaceStyle(InterfaceStyle style) {
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        style_ = style;
    }
    // windows() returns a copy, so controllers update without the lock held and may call back into
    // the application. The new style is already stored by then.
    for (auto& w : windows())
        if (auto root = w->rootViewController()) root->updateTraitCollection(TraitCollection{style});
}

void Application::simulateShake() {
    // Read once, so both halves of the motion go to the same responder even if motionBegan moves
    // the first responder.
    auto responder = Responder::currentFirstResponder();
    if (!responder) return;
    responder->motionBegan(MotionType::Shake);
    responder->motionEnded(MotionType::Shake);
}

uint64_t Application::addObserver(Observer observer) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Tokens count up from 1 and are not reused after removal, so an old token cannot match a
    // newer observer.
    const uint64_t token = nextToken_++;
    observers_.emplace_back(token, std::move(observer));
    return token;
}

void Application::removeObserver(uint64_t token) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    observers_.erase(std::remove_if(observers_.begin(), observers_.end(),
                                    [token](const auto& entry) { return entry.first == token; }),
                     observers_.end());
}

void Application::notify(const UiEvent& event) {
    // Observers run from a copy, which lets them add or remove observers while being called. One
    // added during the round misses this event; one removed during it still gets it.
    std::vector<Observer> observers;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        for (auto& [token, observer] : observers_) observers.push_back(observer);
    }
    for (auto& observer : observers)
        if (observer) observer(event);
}

}  // namespace platform

namespace platform {

void resetUserInterfaceForTesting() {
    // Also covers the first responder and the text field keyboard, which is why they have no line
    // of their own here.
    Application::resetForTesting();
    ViewController::resetForTesting();
    View::resetAnimationsForTesting();
    Storyboard::resetForTesting();
    Screen::resetForTesting();
    Device::resetForTesting();
    Image::resetForTesting();
    UserNotificationCenter::resetForTesting();
    SystemSounds::resetForTesting();
}

int applicationMain(int /*argc*/, char** /*argv*/,
                    const std::function<std::shared_ptr<ApplicationDelegate>()>& makeDelegate) {
    // Comes before makeDelegate and launch, so the main queue already belongs to this thread when
    // application code first runs.
    MainQueue::shared().bindToCurrentThread();
    auto delegate = makeDelegate ? makeDelegate() : nullptr;
    Application::shared().launch(delegate);
    // Blocks until the queue is stopped; only then is the delegate told of termination.
    MainQueue::shared().run();
    Application::shared().terminate();
    return 0;
}

namespace {
std::mutex exitMutex;
std::function<void(int)> exitHook;
std::function<void(int)> exitObserver;
}  // namespace

void setExitHook(std::function<void(int status)> hook) {
    std::lock_guard lock(exitMutex);
    exitHook = std::move(hook);
}

void setExitObserver(std::function<void(int status)> observer) {
    std::lock_guard lock(exitMutex);
    exitObserver = std::move(observer);
}

// Both functions are copied out first because exitMutex is not recursive: a hook that calls
// setExitHook would otherwise lock it twice.
void exitProcess(int status) {
    std::function<void(int)> hook;
    std::function<void(int)> observer;
    {
        std::lock_guard lock(exitMutex);
        hook = exitHook;
        observer = exitObserver;
    }
    if (observer) observer(status);
    if (hook) {
        hook(status);
        // With a hook installed the process goes on and this function returns, so code after a
        // call to it can run. Without one, std::exit does not return.
        return;
    }
    std::fflush(nullptr);
    std::exit(status);
}

}  // namespace platform
