#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Http.h"
#include "platform/foundation/Json.h"
#include "platform/providers/AppleIDAuthorization.h"
#include "platform/providers/GoogleSignIn.h"
#include "platform/providers/KakaoLogin.h"
#include "platform/providers/NaverLogin.h"

namespace platform {
class VelmoraLogger;
class ViewController;
}  // namespace platform

namespace app {

class QZAlertviewDelegate;

enum class SNSOauthType { NAVER, KAKAO, GOOGLE, APPLE };
// Exactly "NAVER", "KAKAO", "GOOGLE" or "APPLE".
std::optional<SNSOauthType> snsOauthTypeNamed(const std::string& text);

// What a reply of the Naver profile service says.
struct NaverProfileReply {
    enum class Kind { Nothing, NotJson, OtherResultCode, Declined, Profile };
    Kind kind = Kind::Nothing;
    std::string id, name, email;
};
// Reads an answer of status 200 (any other status says nothing).
NaverProfileReply readNaverProfile(int status, std::string_view body);

// The Naver login client's delegate: fetches the profile once a token is issued.
class NaverOauthLinkage : public platform::NaverLoginDelegate, public std::enable_shared_from_this<NaverOauthLinkage> {
public:
    // Configures the client and becomes its delegate.
    void configure();
    // The login client's one connection (none while it is unavailable).
    platform::NaverLoginConnection* NaverLoginConn() const;

    void requestUserProfile();
    void handleUserProfile(const platform::HttpResponse& response);
    // The profile service's address: the edition setting "naverProfileHost" + "/v1/nid/me".
    static std::string profileUrl();
    // Profile requests whose completion has not finished yet (its answer may still be
    // queued on the main queue).
    static int profileRequestsInFlight();

    void oauth20ConnectionDidFinishRequestACTokenWithAuthCode() override;
    void oauth20ConnectionDidFinishRequestACTokenWithRefreshToken() override;
    void oauth20ConnectionDidFinishDeleteToken() override;
    void oauth20ConnectionDidFailWithError(const std::string& error) override;
    void oauth20ConnectionDidFailAuthorizationWithReceiveType(int receiveType) override;

private:
    std::shared_ptr<platform::VelmoraLogger> logger_;
};

class KakaoOauthLinkage : public std::enable_shared_from_this<KakaoOauthLinkage> {
public:
    platform::KakaoSession& KakaoSession() const { return platform::KakaoSession::shared(); }
    void kakaoLogin();
    void requestUserInfo();
    void logout();
    void unlink();
    void signup();
};

class FirebaseOauthLinkage : public platform::GoogleSignInDelegate,
                             public std::enable_shared_from_this<FirebaseOauthLinkage> {
public:
    void configure();
    void startGoogleLogin();
    void disconnect();
    void handleGoogleLogin(const std::optional<platform::GoogleUser>& user,
                           const std::optional<platform::ProviderError>& error);
    void handleGoogleDisconnect(const std::optional<platform::ProviderError>& error);
    void handleAuthServiceSignIn(const std::optional<platform::AuthUser>& result,
                                 const std::optional<platform::ProviderError>& error);
    void sendSignedInUser();

    void didSignIn(const std::optional<platform::GoogleUser>& user,
                   const std::optional<platform::ProviderError>& error) override {
        handleGoogleLogin(user, error);
    }
    void didDisconnect(const std::optional<platform::ProviderError>& error) override { handleGoogleDisconnect(error); }
};

// The one manager of the Naver, Kakao, Google and Apple sign-ins the page asks for. Its
// answers reach the page only while the main web view controller is the window's root.
class SNSOauthManager : public platform::AuthorizationControllerDelegate,
                        public platform::AuthorizationPresentationContextProviding,
                        public std::enable_shared_from_this<SNSOauthManager> {
public:
    static SNSOauthManager& shared();
    static std::shared_ptr<SNSOauthManager> sharedPointer();
    // The next use makes a new manager.
    static void resetForTesting();
    SNSOauthManager();

    std::shared_ptr<NaverOauthLinkage> NaverOauth;
    std::shared_ptr<KakaoOauthLinkage> KakaoOauth;
    std::shared_ptr<FirebaseOauthLinkage> FirebaseOauth;
    std::optional<SNSOauthType> oauthType;
    std::weak_ptr<platform::ViewController> rootViewController;
    std::weak_ptr<QZAlertviewDelegate> viewDelegate;

    // The stored page callback ("" when none).
    std::string callbackFn() const;

    // Bridge operations (main thread).
    void login(const std::string& callbackFn, const std::string& snsType);
    void logout(const std::string& callbackFn, const std::string& snsType);
    void disconnect(const std::string& callbackFn, const std::string& snsType);
    void kakaoSignup();
    // A page's SNS call past its operation's bound on the calls on their way (the bridge's
    // table, OperationHolds) fails as a provider's client failure does (an empty message), to
    // the refused call's own callback; the callback stored for the calls on their way stays.
    // Set by the controller that serves the page's calls.
    static void answerCallsPastTheirBound();

    // Answers.
    void sendLoginSuccess(const std::optional<std::string>& id, const std::optional<std::string>& name,
                          const std::optional<std::string>& email, const std::string& snsType);
    void sendAppleLoginSuccess(const std::optional<std::string>& id);
    void sendSnsFailure(const std::string& message);
    void sendLogoutSuccess(const std::string& snsType);
    void sendSnsResult(const platform::Json& result);

    // Sign in with Apple.
    void handleLogInWithAppleIDButtonPress();
    void handleAppleAuthorization(const platform::AppleIDCredential& credential);
    void didCompleteWithAuthorization(platform::AuthorizationController&,
                                      const platform::AuthorizationCredential& credential) override;
    void didCompleteWithError(platform::AuthorizationController&, const platform::ProviderError& error) override;
    std::shared_ptr<platform::Window> presentationAnchor(platform::AuthorizationController&) override;

private:
    void setUp();
    void store(const std::string& callbackFn);
    // On the main thread.
    void answer(const std::string& callbackFn, const platform::Json& result);

    mutable std::mutex mutex_;
    std::optional<std::string> webCallbackFuncName_;
    std::shared_ptr<platform::VelmoraLogger> logger_;
};

}  // namespace app
