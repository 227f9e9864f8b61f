#pragma once
#include <string>

namespace platform {

// The Kakao account login client: recognises and takes the account-login callback URL
// ("kakao<app key>://oauth?..."). Sign-in itself is driven by the sign-in linkage.
class KakaoLogin {
public:
    static void setAppKey(const std::string& appKey);
    static std::string appKey();
    static void resetForTesting();

    // Whether the URL is this application's Kakao account-login callback.
    static bool isKakaoAccountLoginUrl(const std::string& url);
    // Takes the callback; true when it was one.
    static bool handleOpenUrl(const std::string& url);
};

}  // namespace platform
