#include "platform/providers/NaverLogin.h"

#include <atomic>
#include <memory>

#include "platform/providers/StandInRecorder.h"

namespace platform {
namespace {

std::mutex naverMutex;
std::unique_ptr<NaverLoginConnection> naverInstance;
std::atomic<bool> naverAvailable{true};

void note(const std::string& entry) { StandInRecorder::shared().record("naver." + entry); }

}  // namespace

NaverLoginConnection* NaverLoginConnection::getSharedInstance() {
    if (!naverAvailable.load()) return nullptr;
    std::lock_guard lock(naverMutex);
    if (!naverInstance) naverInstance = std::make_unique<NaverLoginConnection>();
    return naverInstance.get();
}

void NaverLoginConnection::resetForTesting() {
    std::lock_guard lock(naverMutex);
    naverInstance.reset();
    naverAvailable.store(true);
}

void NaverLoginConnection::setAvailableForTesting(bool isAvailable) { naverAvailable.store(isAvailable); }

bool NaverLoginConnection::application(Application&, const std::string& url, const Json&) {
    std::string scheme = serviceUrlScheme();
    if (scheme.empty() || url.rfind(scheme + "://", 0) != 0) return false;
    // The callback carries an authorisation code: only its kind is recorded.
    note("openUrl");
    return true;
}

void NaverLoginConnection::setServiceUrlScheme(const std::string& scheme) {
    {
        std::lock_guard lock(mutex_);
        serviceUrlScheme_ = scheme;
    }
    note("serviceUrlScheme=" + scheme);
}

std::string NaverLoginConnection::serviceUrlScheme() const {
    std::lock_guard lock(mutex_);
    return serviceUrlScheme_;
}

void NaverLoginConnection::setConsumerKey(const std::string& key) {
    {
        std::lock_guard lock(mutex_);
        consumerKey_ = key;
    }
    note("consumerKey");
}

std::string NaverLoginConnection::consumerKey() const {
    std::lock_guard lock(mutex_);
    return consumerKey_;
}

void NaverLoginConnection::setConsumerSecret(const std::string& secret) {
    {
        std::lock_guard lock(mutex_);
        consumerSecret_ = secret;
    }
    note("consumerSecret");
}

std::string NaverLoginConnection::consumerSecret() const {
    std::lock_guard lock(mutex_);
    return consumerSecret_;
}

void NaverLoginConnection::setAppName(const std::optional<std::string>& name) {
    {
        std::lock_guard lock(mutex_);
        appName_ = name;
    }
    note("appName=" + name.value_or("(none)"));
}

std::optional<std::string> NaverLoginConnection::appName() const {
    std::lock_guard lock(mutex_);
    return appName_;
}

void NaverLoginConnection::setIsNaverAppOauthEnable(bool enable) {
    {
        std::lock_guard lock(mutex_);
        naverAppOauth_ = enable;
    }
    note(std::string("naverAppOauth=") + (enable ? "true" : "false"));
}

bool NaverLoginConnection::isNaverAppOauthEnable() const {
    std::lock_guard lock(mutex_);
    return naverAppOauth_;
}

void NaverLoginConnection::setIsInAppOauthEnable(bool enable) {
    {
        std::lock_guard lock(mutex_);
        inAppOauth_ = enable;
    }
    note(std::string("inAppOauth=") + (enable ? "true" : "false"));
}

bool NaverLoginConnection::isInAppOauthEnable() const {
    std::lock_guard lock(mutex_);
    return inAppOauth_;
}

}  // namespace platform
