#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/PlatformExport.h"
#include "platform/foundation/CallWork.h"
#include "platform/foundation/Json.h"

namespace platform {

class Application;

// The login client's events (on the main queue).
class NaverLoginDelegate {
public:
    virtual ~NaverLoginDelegate() = default;
    virtual void oauth20ConnectionDidFinishRequestACTokenWithAuthCode() {}
    virtual void oauth20ConnectionDidFinishRequestACTokenWithRefreshToken() {}
    virtual void oauth20ConnectionDidFinishDeleteToken() {}
    virtual void oauth20ConnectionDidFailWithError(const std::string& /*error*/) {}
    virtual void oauth20ConnectionDidFailAuthorizationWithReceiveType(int /*receiveType*/) {}
};

// What the next login gives when its callback URL comes back (or the test completes it).
struct NaverLoginOutcome {
    enum class Kind { Success, Cancel, Error };
    Kind kind = Kind::Success;
    std::string accessToken = "naver-access-token";
    double expiresIn = 3600;  // seconds from the moment of issue
};

// The Naver account login client's shared connection: only the configuration that the
// application hands it. Sign-in itself is driven by the sign-in linkage.
class PLATFORM_EXPORT NaverLoginConnection {
public:
    // None while a test has made the client unavailable.
    static NaverLoginConnection* getSharedInstance();
    static void resetForTesting();
    static void setAvailableForTesting(bool available);

    void setServiceUrlScheme(const std::string& scheme);
    std::string serviceUrlScheme() const;
    void setConsumerKey(const std::string& key);
    std::string consumerKey() const;
    void setConsumerSecret(const std::string& secret);
    std::string consumerSecret() const;
    void setAppName(const std::optional<std::string>& name);
    std::optional<std::string> appName() const;
    void setIsNaverAppOauthEnable(bool enable);
    bool isNaverAppOauthEnable() const;
    void setIsInAppOauthEnable(bool enable);
    bool isInAppOauthEnable() const;
    // Takes a URL the system opened in the application: true when it is this client's
    // login callback (the service URL scheme). A login waiting for it ends with the
    // scripted outcome.
    bool application(Application& application, const std::string& url, const Json& options);

    void setDelegate(std::weak_ptr<NaverLoginDelegate> delegate);
    // Forgets the tokens.
    void resetToken();
    // Starts a login in the provider's application or web page; it ends at the callback.
    void requestThirdPartyLogin();
    void removeNaverLoginCookie();
    // Deletes the token at the server; the delegate hears of it.
    void requestDeleteToken();
    bool isValidAccessTokenExpireTimeNow() const;
    std::string accessToken() const;

    // --- Test surface ---
    void scriptNextLogin(NaverLoginOutcome outcome);
    bool isLoginPending() const;
    // Ends the waiting login with the scripted outcome, as its callback URL would.
    bool completePendingLogin();
    // The client renews the access token with its refresh token.
    void refreshTokenForTesting();
    // Moves the token's expiry (seconds from now; negative: expired).
    void setAccessTokenExpiryForTesting(double secondsFromNow);
    int loginRequests() const;
    int tokenDeletions() const;

private:
    mutable std::mutex mutex_;
    std::string serviceUrlScheme_;
    std::string consumerKey_;
    std::string consumerSecret_;
    std::optional<std::string> appName_;
    bool naverAppOauth_ = false;
    bool inAppOauth_ = false;
    std::weak_ptr<NaverLoginDelegate> delegate_;
    std::string accessToken_;
    double expiresAt_ = 0;
    bool pending_ = false;
    // The page's call the waiting login serves.
    std::optional<CallWork> pendingCall_;
    NaverLoginOutcome next_;
    int loginRequests_ = 0;
    int tokenDeletions_ = 0;
};

}  // namespace platform
