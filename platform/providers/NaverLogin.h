#pragma once
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Json.h"

namespace platform {

class Application;

// The Naver account login client's shared connection: only the configuration that the
// application hands it. Sign-in itself is driven by the sign-in linkage.
class NaverLoginConnection {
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
    // login callback (the service URL scheme).
    bool application(Application& application, const std::string& url, const Json& options);

private:
    mutable std::mutex mutex_;
    std::string serviceUrlScheme_;
    std::string consumerKey_;
    std::string consumerSecret_;
    std::optional<std::string> appName_;
    bool naverAppOauth_ = false;
    bool inAppOauth_ = false;
};

}  // namespace platform
