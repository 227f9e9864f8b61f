#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <functional>
#include <string>

#include "platform/PlatformExport.h"
#include "platform/foundation/CallWork.h"
#include "platform/providers/ProviderThreads.h"

namespace platform {

class ViewController;

struct GoogleAuthentication {
    std::string idToken;
    std::string accessToken;
};

struct GoogleUser {
    std::optional<GoogleAuthentication> authentication;
};

// Receives the outcome of a Google sign-in; the sign-in linkage adopts it. Main queue.
class GoogleSignInDelegate {
public:
    virtual ~GoogleSignInDelegate() = default;
    virtual void didSignIn(const std::optional<GoogleUser>& /*user*/, const std::optional<ProviderError>& /*error*/) {}
    virtual void didDisconnect(const std::optional<ProviderError>& /*error*/) {}
};

// What the next sign-in and disconnect give.
struct GoogleScript {
    // Sign-in: an error (the user closed the screen: code -5), else the user.
    std::optional<ProviderError> signInError;
    GoogleUser user{GoogleAuthentication{"google-id-token", "google-access-token"}};
    std::optional<ProviderError> disconnectError;
};

// The Google account sign-in client: its client identifier and delegate.
class PLATFORM_EXPORT GoogleSignIn {
public:
    // None while a test has made the client unavailable.
    static GoogleSignIn* sharedInstance();
    static void resetForTesting();
    static void setAvailableForTesting(bool available);

    void setClientID(const std::optional<std::string>& clientID);
    std::optional<std::string> clientID() const;
    void setDelegate(std::weak_ptr<GoogleSignInDelegate> delegate);
    std::shared_ptr<GoogleSignInDelegate> delegate() const;
    // Takes a URL the system opened in the application: true when it is the client's
    // sign-in callback (a scheme beginning "com.googleusercontent.apps."). A sign-in
    // waiting for it ends with the scripted outcome.
    bool handleUrl(const std::string& url);

    bool hasPreviousSignIn() const;
    void signOut();
    void setPresentingViewController(std::weak_ptr<ViewController> controller);
    std::shared_ptr<ViewController> presentingViewController() const;
    // Shows the sign-in screen; it ends at the callback URL.
    void signIn();
    void disconnect();

    // --- Test surface ---
    GoogleScript script;
    bool isSignInPending() const;
    bool completePendingSignIn();
    int signOutCount() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> clientID_;
    std::weak_ptr<GoogleSignInDelegate> delegate_;
    std::weak_ptr<ViewController> presenting_;
    bool signedIn_ = false;
    bool pending_ = false;
    // The page's call the waiting sign-in serves.
    std::optional<CallWork> pendingCall_;
    int signOuts_ = 0;
};

// The push platform's hosted user-authentication service.
struct AuthCredential {
    std::string provider;
    std::string idToken;
    std::string accessToken;
};

struct AuthUser {
    std::string uid;
    std::optional<std::string> displayName;
    std::optional<std::string> email;
};

struct AuthScript {
    std::optional<ProviderError> signInError;
    std::optional<AuthUser> user = AuthUser{"hosted-uid-1", "구글사용자", "google@example.com"};
};

class PLATFORM_EXPORT HostedAuth {
public:
    static HostedAuth& auth();
    static void resetForTesting();

    static AuthCredential googleCredential(const std::string& idToken, const std::string& accessToken);
    // Completion on the service's own thread unless a test chooses the main queue; the
    // result is the signed-in user.
    void signIn(const AuthCredential& credential,
                std::function<void(const std::optional<AuthUser>&, const std::optional<ProviderError>&)> completion);
    std::optional<AuthUser> currentUser() const;

    // --- Test surface ---
    AuthScript script;
    CompletionThread completionThread = CompletionThread::Background;
    std::optional<AuthCredential> lastCredential() const;
    void setCurrentUserForTesting(std::optional<AuthUser> user);

private:
    mutable std::mutex mutex_;
    std::optional<AuthUser> current_;
    std::optional<AuthCredential> lastCredential_;
};

}  // namespace platform
