#pragma once
#include <mutex>
#include <string>

namespace app {

// The one manager of the Naver, Kakao, Google and Apple sign-in linkages. This form records
// each request and keeps the page callback of its later answers.
class SNSOauthManager {
public:
    static SNSOauthManager& shared();
    static void resetForTesting();

    std::string callbackFn() const;

    // snsType "NAVER", "KAKAO", "GOOGLE" or "APPLE".
    void login(const std::string& callbackFn, const std::string& snsType);
    void logout(const std::string& callbackFn, const std::string& snsType);
    void disconnect(const std::string& callbackFn, const std::string& snsType);
    void kakaoSignup();

private:
    SNSOauthManager() = default;
    void store(const std::string& callbackFn);

    mutable std::mutex mutex_;
    std::string callbackFn_;
};

}  // namespace app
