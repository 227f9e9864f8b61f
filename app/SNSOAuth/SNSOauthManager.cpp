#include "app/SNSOAuth/SNSOauthManager.h"

#include "platform/providers/StandInRecorder.h"

namespace app {

SNSOauthManager& SNSOauthManager::shared() {
    static SNSOauthManager instance;
    return instance;
}

void SNSOauthManager::resetForTesting() { shared().store(""); }

std::string SNSOauthManager::callbackFn() const {
    std::lock_guard lock(mutex_);
    return callbackFn_;
}

void SNSOauthManager::store(const std::string& callbackFn) {
    std::lock_guard lock(mutex_);
    callbackFn_ = callbackFn;
}

void SNSOauthManager::login(const std::string& callbackFn, const std::string& snsType) {
    store(callbackFn);
    platform::StandInRecorder::shared().record("sns.login callbackFn=" + callbackFn + " snsType=" + snsType);
}

void SNSOauthManager::logout(const std::string& callbackFn, const std::string& snsType) {
    store(callbackFn);
    platform::StandInRecorder::shared().record("sns.logout callbackFn=" + callbackFn + " snsType=" + snsType);
}

void SNSOauthManager::disconnect(const std::string& callbackFn, const std::string& snsType) {
    store(callbackFn);
    platform::StandInRecorder::shared().record("sns.disconnect callbackFn=" + callbackFn + " snsType=" + snsType);
}

void SNSOauthManager::kakaoSignup() { platform::StandInRecorder::shared().record("sns.kakaoSignup"); }

}  // namespace app
