/*
 * Connects Naver, Kakao and Google sign-in to SNSOauthManager, which receives each reported
 * outcome as a login success, a logout success or a failure. Naver obtains a token and then
 * fetches the profile over HTTP; Kakao opens a session and asks for the user; Google's tokens are
 * exchanged for a sign-in at the hosted authentication service, whose current user is reported.
 * Completion handlers move to the main queue through onMain before they touch the manager, while
 * the Naver and Google delegate callbacks call it directly. Handlers that call back into a linkage
 * hold it weakly, so a pending request does not keep it alive.
 */
#include <atomic>
#include <cstdio>

#include "app/AppConfig.h"
#include "app/AppDelegate.h"
#include "app/AppLog.h"
#include "app/SNSOAuth/SNSOauthManager.h"
#include "app/VelmoraUtil.h"
#include "platform/foundation/CallWork.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/Url.h"
#include "platform/maker/VelmoraLogger.h"
#include "platform/providers/PushPlatform.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

namespace app {
namespace {

// Runs the block on the main queue, the page's call it serves kept on its way until it has run.
void onMain(std::function<void()> block) { platform::dispatchMain(platform::forTheCall(std::move(block))); }

// The manager at answer time, on the main queue.
void onMain(std::function<void(SNSOauthManager&)> answer) {
    // The parameter list of the caller's lambda picks the overload: one taking a manager reference
    // comes here, one without parameters goes straight to the form above. The manager is looked up
    // when the block runs, not when it is queued.
    onMain(std::function<void()>([answer = std::move(answer)] { answer(SNSOauthManager::shared()); }));
}

// Counts Naver profile requests from just before they start until their response has been handled.
// It is atomic because the count is lowered on the network thread while other threads may raise or
// read it.
std::atomic<int> profilesInFlight{0};

// One logger serves all the linkages. It is created on first use, and the language makes that
// initialisation safe when several threads arrive at once.
std::shared_ptr<platform::VelmoraLogger> linkageLogger() {
    static auto logger = std::make_shared<platform::VelmoraLogger>();
    return logger;
}

}  // namespace

// ---- Naver ----

void NaverOauthLinkage::configure() {
    // Must run after a shared_ptr owns this object, not from its constructor: weak_from_this()
    // would be empty there and Naver would have no delegate to call.
    logger_ = linkageLogger();
    auto* naver = NaverLoginConn();
    if (!naver) return;
    naver->setServiceUrlScheme(AppConfig::NAVER_URL_SCHEME());
    naver->setConsumerKey(AppConfig::NAVER_CONSUMER_KEY());
    naver->setConsumerSecret(AppConfig::NAVER_CONSUMER_SECRET());
    naver->setAppName(applicationDisplayName());
    naver->setIsNaverAppOauthEnable(true);
    naver->setIsInAppOauthEnable(true);
    naver->setDelegate(weak_from_this());
}

platform::NaverLoginConnection* NaverOauthLinkage::NaverLoginConn() const {
    return platform::NaverLoginConnection::getSharedInstance();
}

std::string NaverOauthLinkage::profileUrl() {
    std::string host = platform::EditionSettings::shared().string("naverProfileHost", "https://openapi.naver.com");
    while (!host.empty() && host.back() == '/') host.pop_back();
    return host + "/v1/nid/me";
}

// A new token does not complete the login for the page yet. The success is sent only once the
// profile has been read, at the end of handleUserProfile.
void NaverOauthLinkage::oauth20ConnectionDidFinishRequestACTokenWithAuthCode() {
    APP_LOG(logger_, "oauth20ConnectionDidFinishRequestACTokenWithAuthCode()", "ACToken 발급 완료\n");
    requestUserProfile();
}

void NaverOauthLinkage::oauth20ConnectionDidFinishRequestACTokenWithRefreshToken() {
    APP_LOG(logger_, "oauth20ConnectionDidFinishRequestACTokenWithRefreshToken()", "ACToken 리프레쉬 완료\n");
    requestUserProfile();
}

// Reports the finished deletion as a logout. The deletion that handleUserProfile requests for a
// declined profile also comes back through this callback.
void NaverOauthLinkage::oauth20ConnectionDidFinishDeleteToken() {
    APP_LOG(logger_, "oauth20ConnectionDidFinishDeleteToken()", "인증해제 완료");
    SNSOauthManager::shared().sendLogoutSuccess("NAVER");
}

void NaverOauthLinkage::oauth20ConnectionDidFailWithError(const std::string&) {
    APP_LOG(logger_, "oauth20Connection(_:didFailWithError:)", "인증 실패");
    SNSOauthManager::shared().sendSnsFailure("");
}

void NaverOauthLinkage::oauth20ConnectionDidFailAuthorizationWithReceiveType(int) {
    APP_LOG(logger_, "oauth20Connection(_:didFailAuthorizationWithRecieveType:)", "인증 실패");
    SNSOauthManager::shared().sendSnsFailure("");
}

void NaverOauthLinkage::requestUserProfile() {
    auto* naver = NaverLoginConn();
    if (!naver) return;
    // An expired token cannot fetch the profile, so a fresh login is started instead. Its token
    // callback calls this method again, this time with a valid token.
    if (!naver->isValidAccessTokenExpireTimeNow()) {
        naver->requestThirdPartyLogin();
        return;
    }
    const std::string url = profileUrl();
    // The host comes from a setting, so the address may not parse. This exit comes before the
    // counter is raised, which keeps raises and drops paired.
    if (!platform::Url::parse(url)) {
        APP_PRINT("requestUserProfile URL is null");
        SNSOauthManager::shared().sendSnsFailure("유저정보 요청 URL정보가 맞지 않음.");
        return;
    }
    platform::HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.setHeader("Authorization", "Bearer " + naver->accessToken());
    std::weak_ptr<NaverOauthLinkage> weak = weak_from_this();
    // Raised before the task starts: the response may arrive on another thread at once, and its
    // decrement must not come first.
    ++profilesInFlight;
    // Started as the page's call (the one whose sign-in this is): it ends by the call's deadline,
    // and the call is on its way until the page has the profile's answer.
    platform::HttpSession::shared().dataTask(std::move(request),
                                             platform::forTheCall([weak](const platform::HttpResponse& response) {
                                                 if (auto self = weak.lock()) self->handleUserProfile(response);
                                                 // Lowered even when the linkage is gone, or the
                                                 // count would never return to zero. By now the
                                                 // answer is queued for the main queue but may not
                                                 // have run, so zero does not mean that the page has
                                                 // been told.
                                                 --profilesInFlight;
                                             }));
}

int NaverOauthLinkage::profileRequestsInFlight() { return profilesInFlight.load(); }

// Runs on the network thread; every answer goes to the main queue.
void NaverOauthLinkage::handleUserProfile(const platform::HttpResponse& response) {
    if (!response.ok()) {
        // The text is copied into the block because the response belongs to the network callback
        // and may be gone when the main queue runs it.
        const std::string message = "Error : " + response.errorDescription;
        onMain([message](SNSOauthManager& manager) { manager.sendSnsFailure(message); });
        return;
    }
    // The view borrows the response's bytes, so it must be read before this method returns. The
    // reply carries its own copies of the texts into the block.
    const auto reply = readNaverProfile(
        response.status, std::string_view(reinterpret_cast<const char*>(response.body.data()), response.body.size()));
    switch (reply.kind) {
        case NaverProfileReply::Kind::Nothing:
            return;
        case NaverProfileReply::Kind::NotJson:
            APP_PRINT("json to array error");
            onMain([](SNSOauthManager& manager) { manager.sendSnsFailure("json to array error"); });
            return;
        case NaverProfileReply::Kind::OtherResultCode:
            onMain([](SNSOauthManager& manager) { manager.sendSnsFailure("데이터 수신 실패"); });
            return;
        case NaverProfileReply::Kind::Declined: {
            std::weak_ptr<NaverOauthLinkage> weak = weak_from_this();
            onMain([weak](SNSOauthManager& manager) {
                // The token is given up so that the refused consent does not stay in force. The
                // failure is sent even if the linkage no longer exists.
                if (auto self = weak.lock())
                    if (auto* naver = self->NaverLoginConn()) naver->requestDeleteToken();
                manager.sendSnsFailure("필수 데이터에 동의하지 않았습니다.");
            });
            return;
        }
        case NaverProfileReply::Kind::Profile:
            onMain([reply](SNSOauthManager& manager) {
                manager.sendLoginSuccess(reply.id, reply.name, reply.email, "NAVER");
            });
            return;
    }
}

// Sorts a response into a kind without side effects. The checks run from the outside in: status
// and body, JSON, result code, then profile fields. Where the shape is not the expected one, the
// reply goes back as constructed.
NaverProfileReply readNaverProfile(int status, std::string_view body) {
    NaverProfileReply out;
    // The status is checked before the body is parsed, so a 401 whose JSON carries another result
    // code does not become OtherResultCode.
    if (body.empty() || status != 200) return out;
    auto reply = platform::json::parse(body);
    if (!reply) {
        out.kind = NaverProfileReply::Kind::NotJson;
        return out;
    }
    if (!reply->is_object()) return out;
    auto code = reply->find("resultcode");
    if (code == reply->end() || !code->is_string()) return out;
    // The code is compared as text: "00" passes and "024" gives OtherResultCode, while a numeric 0
    // has already left at the string check above.
    if (code->get<std::string>() != "00") {
        out.kind = NaverProfileReply::Kind::OtherResultCode;
        return out;
    }
    auto profile = reply->find("response");
    if (profile == reply->end() || !profile->is_object()) return out;
    auto text = [&profile](const char* key) -> std::optional<std::string> {
        auto it = profile->find(key);
        if (it == profile->end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    const auto id = text("id"), name = text("name"), email = text("email");
    // All three fields are required. With id "a1", name "Kim" and no email the reply is Declined.
    // The dereferences below rely on isBlank being true for a missing value.
    if (VelmoraUtil::isBlank(id) || VelmoraUtil::isBlank(name) || VelmoraUtil::isBlank(email)) {
        out.kind = NaverProfileReply::Kind::Declined;
        return out;
    }
    out.kind = NaverProfileReply::Kind::Profile;
    out.id = *id;
    out.name = *name;
    out.email = *email;
    return out;
}

// ---- Kakao ----

void KakaoOauthLinkage::kakaoLogin() {
    auto& session = KakaoSession();
    // An open session is closed first, so the login starts from a new one rather than the earlier
    // user's.
    if (session.isOpen()) session.close();
    std::weak_ptr<KakaoOauthLinkage> weak = weak_from_this();
    session.open([weak](const std::optional<platform::ProviderError>& error) {
        if (!error) {
            // The user API is asked from the main thread, where the session lives.
            onMain([weak] {
                if (auto self = weak.lock()) self->requestUserInfo();
            });
            return;
        }
        // Code 2 is the one logout() reports as cancelled; here it ends the login without a log
        // entry.
        if (error->code == 2) return;
        const std::string description = error->localizedDescription;
        onMain([description] { APP_LOG(linkageLogger(), "kakaoLogin()", "Kakao login error! : " + description); });
    });
}

void KakaoOauthLinkage::requestUserInfo() {
    KakaoSession().requestMe(
        {"kakao_account.email", "properties.nickname", "kakao_account.birthday"},
        [](const std::optional<platform::ProviderError>& error, const std::optional<platform::KakaoUser>& user) {
            if (error) {
                const std::string description = error->localizedDescription;
                onMain([description](SNSOauthManager& manager) { manager.sendSnsFailure(description); });
            } else if (user) {
                // The user is copied because the handler's reference may not outlive the call,
                // while the block runs later. A missing nickname is sent as an empty text; the
                // email is passed on as it came.
                auto found = *user;
                onMain([found](SNSOauthManager& manager) {
                    manager.sendLoginSuccess(found.id, found.nickname.value_or(""), found.email, "KAKAO");
                });
            } else {
                onMain([](SNSOauthManager& manager) { manager.sendSnsFailure("no user info"); });
            }
        });
}

void KakaoOauthLinkage::logout() {
    KakaoSession().logoutAndClose([](bool success, const std::optional<platform::ProviderError>& error) {
        if (success) {
            onMain([](SNSOauthManager& manager) { manager.sendLogoutSuccess("KAKAO"); });
        } else if (error && error->code == 2) {
            onMain([](SNSOauthManager& manager) { manager.sendSnsFailure("logout cancelled"); });
        } else if (error) {
            const std::string message = "Kakao logout error! : " + error->localizedDescription;
            onMain([message](SNSOauthManager& manager) {
                APP_LOG(linkageLogger(), "logout(callbackFn:snsType:)", message);
                manager.sendSnsFailure(message);
            });
        }
    });
}

void KakaoOauthLinkage::unlink() {
    KakaoSession().unlink([](const std::optional<platform::ProviderError>& error) {
        if (error) {
            const std::string description = error->localizedDescription;
            onMain([description](SNSOauthManager& manager) {
                manager.sendSnsFailure(description);
                APP_LOG(linkageLogger(), "disconnect(callbackFn:snsType:)", "Kakao delete token error! : " + description);
            });
            return;
        }
        onMain([](SNSOauthManager& manager) {
            // The page gets the same answer for an unlink as for a logout, so it cannot tell the
            // two apart by this message.
            manager.sendLogoutSuccess("KAKAO");
            APP_LOG(linkageLogger(), "disconnect(callbackFn:snsType:)", "Kakao success unlink");
        });
    });
}

void KakaoOauthLinkage::signup() {
    KakaoSession().signup(std::nullopt, [](const std::optional<platform::ProviderError>& error) {
        if (!error) return;
        const std::string description = error->localizedDescription;
        onMain([description] { APP_LOG(linkageLogger(), "kakaoSignup()", "Kakao signup error! : " + description); });
    });
}

// ---- Google and the hosted authentication service ----

void FirebaseOauthLinkage::configure() {
    auto* google = platform::GoogleSignIn::sharedInstance();
    if (!google) return;
    auto options = platform::PushPlatformApp::defaultAppOptions();
    // The client ID comes from the push platform's default options. Without options it is set to
    // none.
    google->setClientID(options ? options->clientID : std::nullopt);
    google->setDelegate(weak_from_this());
}

void FirebaseOauthLinkage::startGoogleLogin() {
    auto* google = platform::GoogleSignIn::sharedInstance();
    if (!google) return;
    // The launch may have taken the delegate away since this linkage was made.
    google->setDelegate(weak_from_this());
    // A remembered sign-in is dropped first, so signIn() does not start from the previous account.
    if (google->hasPreviousSignIn()) google->signOut();
    auto delegate = std::dynamic_pointer_cast<AppDelegate>(platform::Application::shared().delegate());
    auto window = delegate ? delegate->window : nullptr;
    auto top = window ? window->rootViewController() : nullptr;
    if (!top) return;
    while (top->presentedViewController()) top = top->presentedViewController();
    // The login page is presented from the end of the presentation chain, since a controller that
    // already presents another cannot present a second one.
    google->setPresentingViewController(top);
    top->setModalPresentationStyle(platform::ModalPresentationStyle::FullScreen);
    google->signIn();
}

void FirebaseOauthLinkage::disconnect() {
    auto* google = platform::GoogleSignIn::sharedInstance();
    if (!google) return;
    google->setDelegate(weak_from_this());
    google->disconnect();
}

// First half of the Google login: the ID and access tokens become a credential for the hosted
// service. The page hears of success only after that second sign-in, through sendSignedInUser.
void FirebaseOauthLinkage::handleGoogleLogin(const std::optional<platform::GoogleUser>& user,
                                             const std::optional<platform::ProviderError>& error) {
    if (error) return SNSOauthManager::shared().sendSnsFailure("");
    if (!user || !user->authentication) return SNSOauthManager::shared().sendSnsFailure("사용자 인증 정보 없음");
    auto credential =
        platform::HostedAuth::googleCredential(user->authentication->idToken, user->authentication->accessToken);
    std::weak_ptr<FirebaseOauthLinkage> weak = weak_from_this();
    platform::HostedAuth::auth().signIn(
        credential, [weak](const std::optional<platform::AuthUser>& result, const std::optional<platform::ProviderError>& e) {
            if (auto self = weak.lock()) self->handleAuthServiceSignIn(result, e);
        });
}

void FirebaseOauthLinkage::handleAuthServiceSignIn(const std::optional<platform::AuthUser>&,
                                                   const std::optional<platform::ProviderError>& error) {
    if (error) {
        const std::string message = "error : " + error->localizedDescription;
        APP_PRINT("%s", message.c_str());
        onMain([message](SNSOauthManager& manager) { manager.sendSnsFailure(message); });
        return;
    }
    // The result passed in is not used. The user is read again from the service on the main queue,
    // so what is sent is whoever is signed in at that moment.
    std::weak_ptr<FirebaseOauthLinkage> weak = weak_from_this();
    onMain([weak] {
        if (auto self = weak.lock()) self->sendSignedInUser();
    });
}

void FirebaseOauthLinkage::sendSignedInUser() {
    auto user = platform::HostedAuth::auth().currentUser();
    if (!user) return SNSOauthManager::shared().sendSnsFailure("user info not found.");
    // The identifier sent is the hosted service's uid, not an ID taken from the Google user.
    SNSOauthManager::shared().sendLoginSuccess(user->uid, user->displayName, user->email, "GOOGLE");
}

void FirebaseOauthLinkage::handleGoogleDisconnect(const std::optional<platform::ProviderError>& error) {
    if (!error) {
        APP_PRINT("google disconnect ");
        SNSOauthManager::shared().sendLogoutSuccess("GOOGLE");
        return;
    }
    APP_PRINT("%s", error->localizedDescription.c_str());
    SNSOauthManager::shared().sendSnsFailure(error->localizedDescription);
}

}  // namespace app
