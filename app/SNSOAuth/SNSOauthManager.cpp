/*
 * Routes the page's login, logout and disconnect requests to four sign-in providers and sends
 * outcomes back as JSON objects to a callback the page named. An operation stores that name first,
 * then turns the provider text into an enum and hands the work to the provider's client or linkage
 * object. Outcomes enter through the send methods, meet in sendSnsResult, which moves to the main
 * thread and reads the stored name, and leave through answer. One name is held at a time, so an
 * answer still due goes to the name stored last. Apple sign-in is driven by the manager itself as
 * the controller's delegate, which requires a shared_ptr to own it.
 */
#include "app/SNSOAuth/SNSOauthManager.h"

#include "app/AppDelegate.h"
#include "app/AppLog.h"
#include "app/SNSOAuth/KeychainItem.h"
#include "app/VelmoraViewController.h"
#include "platform/foundation/CallWork.h"
#include "platform/foundation/MainQueue.h"
#include "platform/maker/OperationHolds.h"
#include "platform/maker/VelmoraLogger.h"
#include "platform/providers/StandInRecorder.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Window.h"

namespace app {
namespace {

using platform::Json;

// Guards the sharedManager pointer only. The callback name inside a manager has its own lock,
// mutex_.
std::mutex sharedMutex;
std::shared_ptr<SNSOauthManager> sharedManager;

// Null when the application has no delegate, when the delegate is not an AppDelegate, or when it
// has no window yet. Callers have to check for it.
std::shared_ptr<platform::Window> applicationWindow() {
    auto delegate = std::dynamic_pointer_cast<AppDelegate>(platform::Application::shared().delegate());
    return delegate ? delegate->window : nullptr;
}

// The window's root followed through what it presents, to the last one.
std::shared_ptr<platform::ViewController> presentedTop() {
    // A missing window and a window without a root both give null. If the root presents B and B
    // presents C, the result is C.
    auto window = applicationWindow();
    auto top = window ? window->rootViewController() : nullptr;
    while (top && top->presentedViewController()) top = top->presentedViewController();
    return top;
}

bool systemAtLeast13() { return platform::Device::current().systemVersionAtLeast("13.0"); }

// The success member is the text "false", not a JSON boolean, matching the "true" text in the
// success answers. The page has to compare strings.
Json failure(const std::string& message) { return Json{{"success", "false"}, {"result", message}}; }

}  // namespace

// The match is exact, so "naver" or an empty text gives nullopt. Callers decide what that means:
// login and logout reject an empty text, while disconnect reads it as Naver.
std::optional<SNSOauthType> snsOauthTypeNamed(const std::string& text) {
    if (text == "NAVER") return SNSOauthType::NAVER;
    if (text == "KAKAO") return SNSOauthType::KAKAO;
    if (text == "GOOGLE") return SNSOauthType::GOOGLE;
    if (text == "APPLE") return SNSOauthType::APPLE;
    return std::nullopt;
}

SNSOauthManager::SNSOauthManager() : logger_(std::make_shared<platform::VelmoraLogger>()) {}

// Makes the manager on first use and hands the same one to later callers. The lock covers only the
// pointer: setUp runs after the inner block has released it, because sharedMutex is not recursive
// and a call back into sharedPointer from the set-up would otherwise deadlock.
std::shared_ptr<SNSOauthManager> SNSOauthManager::sharedPointer() {
    std::shared_ptr<SNSOauthManager> made;
    {
        std::lock_guard lock(sharedMutex);
        if (sharedManager) return sharedManager;
        made = sharedManager = std::make_shared<SNSOauthManager>();
    }
    made->setUp();
    return made;
}

// The temporary shared_ptr is gone when this returns, so the reference lives only as long as
// sharedManager or another owner holds the object. Don't keep it across resetForTesting.
SNSOauthManager& SNSOauthManager::shared() { return *sharedPointer(); }

// Drops this file's own reference only. A caller that still holds a shared_ptr keeps using the old
// manager while the next sharedPointer call builds a second one.
void SNSOauthManager::resetForTesting() {
    std::lock_guard lock(sharedMutex);
    sharedManager.reset();
}

void SNSOauthManager::setUp() {
    NaverOauth = std::make_shared<NaverOauthLinkage>();
    NaverOauth->configure();
    KakaoOauth = std::make_shared<KakaoOauthLinkage>();
    FirebaseOauth = std::make_shared<FirebaseOauthLinkage>();
    FirebaseOauth->configure();
    // Only a weak reference to the topmost controller of this moment is kept. When there is none,
    // or it goes away later, presentationAnchor falls back to the application's window.
    if (auto top = presentedTop())
        rootViewController = top;
    else
        APP_PRINT("doesn't get rootViewController");
}

// Returns a copy made under the lock, so the lock is already free when the caller goes on to run
// page code through answer.
std::string SNSOauthManager::callbackFn() const {
    std::lock_guard lock(mutex_);
    return webCallbackFuncName_.value_or("");
}

void SNSOauthManager::store(const std::string& callbackFn) {
    std::lock_guard lock(mutex_);
    webCallbackFuncName_ = callbackFn;
}

void SNSOauthManager::login(const std::string& callbackFn, const std::string& snsType) {
    // Stored before the provider text is checked, so even a call with an invalid type replaces the
    // earlier name.
    store(callbackFn);
    platform::StandInRecorder::shared().record("sns.login callbackFn=" + callbackFn + " snsType=" + snsType);
    auto type = snsOauthTypeNamed(snsType);
    if (!type) {
        APP_LOG(logger_, "login(callbackFn:snsType:)", "invalid snsType");
        return;
    }
    switch (*type) {
        case SNSOauthType::NAVER:
            if (auto naver = NaverOauth->NaverLoginConn()) {
                // The delegate is set before the request, so that the outcome has NaverOauth to
                // report to. The token reset also comes first, so that it cannot hit a token
                // issued by this login.
                naver->setDelegate(NaverOauth);
                naver->resetToken();
                naver->requestThirdPartyLogin();
            }
            break;
        case SNSOauthType::KAKAO:
            KakaoOauth->kakaoLogin();
            break;
        case SNSOauthType::GOOGLE:
            FirebaseOauth->startGoogleLogin();
            break;
        case SNSOauthType::APPLE:
            // On a system older than 13.0 the page gets a failure with a message instead of the
            // Apple dialog.
            if (systemAtLeast13())
                handleLogInWithAppleIDButtonPress();
            else
                sendSnsFailure("iOS 13버전이상에서만 사용가능합니다.");
            break;
    }
}

// Naver, Google and Apple are answered from here, straight after their local clean-up and without
// waiting for a reply. Kakao's logout is passed to its linkage object, and this method sends
// nothing for it.
void SNSOauthManager::logout(const std::string& callbackFn, const std::string& snsType) {
    store(callbackFn);
    platform::StandInRecorder::shared().record("sns.logout callbackFn=" + callbackFn + " snsType=" + snsType);
    auto type = snsOauthTypeNamed(snsType);
    if (!type) {
        APP_LOG(logger_, "logout(callbackFn:snsType:)", "invalid snsType");
        return;
    }
    switch (*type) {
        case SNSOauthType::NAVER:
            if (auto naver = NaverOauth->NaverLoginConn()) {
                naver->removeNaverLoginCookie();
                naver->resetToken();
            }
            sendLogoutSuccess("NAVER");
            break;
        case SNSOauthType::KAKAO:
            KakaoOauth->logout();
            break;
        case SNSOauthType::GOOGLE:
            if (auto google = platform::GoogleSignIn::sharedInstance()) google->signOut();
            sendLogoutSuccess("GOOGLE");
            break;
        case SNSOauthType::APPLE:
            if (!systemAtLeast13()) break;
            KeychainItem::deleteAppleValues();
            sendLogoutSuccess("APPLE");
            break;
    }
}

void SNSOauthManager::disconnect(const std::string& callbackFn, const std::string& snsType) {
    store(callbackFn);
    platform::StandInRecorder::shared().record("sns.disconnect callbackFn=" + callbackFn + " snsType=" + snsType);
    // An empty type stands for Naver here: disconnect("cb", "") takes the same route as
    // disconnect("cb", "NAVER"). Other unknown texts are still rejected.
    auto type = snsType.empty() ? std::optional(SNSOauthType::NAVER) : snsOauthTypeNamed(snsType);
    if (!type) {
        APP_LOG(logger_, "disconnect(callbackFn:snsType:)", "invalid snsType");
        return;
    }
    switch (*type) {
        case SNSOauthType::NAVER:
            if (auto naver = NaverOauth->NaverLoginConn()) {
                naver->setDelegate(NaverOauth);
                naver->requestDeleteToken();
            }
            break;
        case SNSOauthType::KAKAO:
            KakaoOauth->unlink();
            break;
        case SNSOauthType::GOOGLE:
            FirebaseOauth->disconnect();
            break;
        case SNSOauthType::APPLE:
            sendLogoutSuccess("APPLE");
            break;
    }
}

// Registers one refusal handler for each of the three operations. The handler captures nothing and
// looks the manager up when a call is refused, so it keeps working after the manager has been
// replaced.
void SNSOauthManager::answerCallsPastTheirBound() {
    for (const char* operation : {"snsLoginWithCallBackFn", "snsLogoutWithCallBackFn", "snsDisconnectWithCallBackFn"}) {
        platform::OperationHolds::setRefusal(operation, [](const platform::OperationHolds::Arguments& arguments) {
            auto callbackFn = arguments.find("callBackFn");
            if (callbackFn == arguments.end()) return;
            // Goes to answer directly instead of through sendSnsFailure, which would use the
            // stored name and so reach the callback of a call that is still running.
            sharedPointer()->answer(callbackFn->second, failure(""));
        });
    }
}

// Keeps the callback of the previous operation: the page is never answered.
void SNSOauthManager::kakaoSignup() {
    platform::StandInRecorder::shared().record("sns.kakaoSignup");
    KakaoOauth->signup();
}

// Id and name are required and are checked in that order, so when both are missing the page hears
// only about the id. A missing e-mail is no failure and arrives as "".
void SNSOauthManager::sendLoginSuccess(const std::optional<std::string>& id, const std::optional<std::string>& name,
                                       const std::optional<std::string>& email, const std::string& snsType) {
    if (!id) return sendSnsFailure("필수데이터(ID)가 없음");
    if (!name) return sendSnsFailure("필수데이터(이름)가 없음");
    sendSnsResult(Json{{"success", "true"}, {"id", *id}, {"name", *name}, {"email", email.value_or("")},
                       {"signupType", snsType}});
}

void SNSOauthManager::sendAppleLoginSuccess(const std::optional<std::string>& id) {
    if (!id) return sendSnsFailure("필수데이터(ID)가 없음");
    sendSnsResult(Json{{"success", "true"}, {"id", *id}, {"signupType", "APPLE"}});
}

void SNSOauthManager::sendSnsFailure(const std::string& message) { sendSnsResult(failure(message)); }

void SNSOauthManager::sendLogoutSuccess(const std::string& snsType) {
    sendSnsResult(Json{{"success", "true"}, {"signupType", snsType}});
}

// The callback name and the window belong to the main thread: an answer from elsewhere
// hops there first. The root is the window's at answer time, not the one seen when the
// manager was made.
void SNSOauthManager::sendSnsResult(const Json& result) {
    if (!platform::isMainThread()) {
        // The queued block holds the manager weakly, so an answer that is waiting when the manager
        // is destroyed is dropped. The result is captured by value because the caller's object may
        // be gone by the time the block runs.
        std::weak_ptr<SNSOauthManager> weak = weak_from_this();
        platform::dispatchMain(platform::forTheCall([weak, result] {
            if (auto self = weak.lock()) self->sendSnsResult(result);
        }));
        return;
    }
    answer(callbackFn(), result);
}

// Delivers only to a non-empty name and only while the window's root is a VelmoraViewController.
// Otherwise the result is dropped silently, neither kept nor retried.
void SNSOauthManager::answer(const std::string& name, const Json& result) {
    if (name.empty()) return;
    auto window = applicationWindow();
    auto main = std::dynamic_pointer_cast<VelmoraViewController>(window ? window->rootViewController() : nullptr);
    if (!main) return;
    main->callBackFuncWithDictionary(name, result);
}

// ---- Sign in with Apple ----

void SNSOauthManager::handleLogInWithAppleIDButtonPress() {
    platform::AppleIDProvider provider;
    auto request = provider.createRequest();
    request.requestedScopes = {platform::AuthorizationScope::FullName, platform::AuthorizationScope::Email};
    auto controller = std::make_shared<platform::AuthorizationController>(
        std::vector<platform::AppleIDAuthorizationRequest>{request});
    auto window = applicationWindow();
    // Checks for the same root that answer needs, so the dialog is not opened when its result
    // could not be delivered.
    if (!window || !std::dynamic_pointer_cast<VelmoraViewController>(window->rootViewController())) return;
    // weak_from_this gives an empty pointer unless a shared_ptr owns the manager, and the
    // controller would then have no delegate. Both links must be in place before performRequests.
    controller->delegate = weak_from_this();
    controller->presentationContextProvider = weak_from_this();
    controller->performRequests();
}

void SNSOauthManager::didCompleteWithAuthorization(platform::AuthorizationController&,
                                                   const platform::AuthorizationCredential& credential) {
    if (auto apple = std::get_if<platform::AppleIDCredential>(&credential)) {
        handleAppleAuthorization(*apple);
    } else if (std::holds_alternative<platform::PasswordCredential>(credential)) {
        sendSnsFailure("패스워드가 일치하지 않습니다.");
    }
}

// Name and e-mail go to the keychain only. The page's answer carries the user id and the
// signupType.
void SNSOauthManager::handleAppleAuthorization(const platform::AppleIDCredential& credential) {
    // The provider hands name and e-mail over only the first time: a missing one deletes
    // the stored value.
    KeychainItem::setCurrentUserIdentifier(credential.user);
    KeychainItem::setCurrentUserFirstName(credential.givenName);
    KeychainItem::setCurrentUserLastName(credential.familyName);
    KeychainItem::setCurrentUserEmail(credential.email);
    // Identity values stay out of the log: only which of them came.
    Json present = Json::array();
    // "user" and "realUserStatus" are listed unconditionally, the rest only when present. A
    // credential with just a given name logs user, givenName, realUserStatus.
    present.push_back("user");
    if (credential.givenName) present.push_back("givenName");
    if (credential.familyName) present.push_back("familyName");
    if (credential.email) present.push_back("email");
    present.push_back("realUserStatus");
    if (credential.identityToken) present.push_back("identityToken");
    APP_LOG(logger_, "handleAppleAuthorization(_:)", present);
    sendAppleLoginSuccess(credential.user);
}

void SNSOauthManager::didCompleteWithError(platform::AuthorizationController&, const platform::ProviderError& error) {
    APP_LOG(logger_, "authorizationController(controller:didCompleteWithError:)",
            "Sign in with Apple error : " + error.localizedDescription);
}

std::shared_ptr<platform::Window> SNSOauthManager::presentationAnchor(platform::AuthorizationController&) {
    auto root = rootViewController.lock();
    // The view is asked for only once it is loaded, and a view outside any window gives null here
    // as well.
    auto window = root && root->isViewLoaded() ? root->view()->window() : nullptr;
    // A controller that left its window since: the application's window serves.
    return window ? window : applicationWindow();
}

}  // namespace app
