#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

// Receives the outcome of a Google sign-in; the sign-in linkage adopts it.
class GoogleSignInDelegate {
public:
    virtual ~GoogleSignInDelegate() = default;
};

// The Google account sign-in client: its client identifier and delegate.
class GoogleSignIn {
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
    // sign-in callback (a scheme beginning "com.googleusercontent.apps.").
    bool handleUrl(const std::string& url);

private:
    mutable std::mutex mutex_;
    std::optional<std::string> clientID_;
    std::weak_ptr<GoogleSignInDelegate> delegate_;
};

}  // namespace platform
