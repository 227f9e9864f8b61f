#include "platform/providers/KakaoLogin.h"

#include <mutex>

#include "platform/foundation/Url.h"
#include "platform/providers/StandInRecorder.h"

namespace platform {
namespace {
std::mutex keyMutex;
std::string& key() {
    static std::string value;
    return value;
}
}  // namespace

void KakaoLogin::setAppKey(const std::string& appKey) {
    std::lock_guard lock(keyMutex);
    key() = appKey;
}

std::string KakaoLogin::appKey() {
    std::lock_guard lock(keyMutex);
    return key();
}

void KakaoLogin::resetForTesting() { setAppKey(""); }

bool KakaoLogin::isKakaoAccountLoginUrl(const std::string& url) {
    auto parsed = Url::parse(url);
    if (!parsed || parsed->host != "oauth") return false;
    const std::string expected = "kakao" + appKey();
    // Without a configured key any "kakao…" scheme is the client's.
    return appKey().empty() ? parsed->scheme.rfind("kakao", 0) == 0 : parsed->scheme == expected;
}

bool KakaoLogin::handleOpenUrl(const std::string& url) {
    if (!isKakaoAccountLoginUrl(url)) return false;
    // The callback carries an authorisation code: only its kind is recorded.
    StandInRecorder::shared().record("kakao.handleOpenUrl");
    return true;
}

}  // namespace platform
