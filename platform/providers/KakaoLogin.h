#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/PlatformExport.h"
#include "platform/providers/ProviderThreads.h"

namespace platform {

// The Kakao account login client: recognises and takes the account-login callback URL
// ("kakao<app key>://oauth?..."). Sign-in itself is driven by the sign-in linkage.
class PLATFORM_EXPORT KakaoLogin {
public:
    static void setAppKey(const std::string& appKey);
    static std::string appKey();
    static void resetForTesting();

    // Whether the URL is this application's Kakao account-login callback.
    static bool isKakaoAccountLoginUrl(const std::string& url);
    // Takes the callback; true when it was one. A session opening waits for it.
    static bool handleOpenUrl(const std::string& url);
};

// The user the user API answers with.
struct KakaoUser {
    std::optional<std::string> id;
    std::optional<std::string> nickname;
    std::optional<std::string> email;
};

// What the client's next calls give; every field a test leaves alone is a success.
struct KakaoScript {
    // Login: none = success; code 2 = the user cancelled.
    std::optional<ProviderError> loginError;
    // User information: an error, a user, or (both none) neither.
    std::optional<ProviderError> meError;
    std::optional<KakaoUser> me = KakaoUser{"1234567890", "카카오", "kakao@example.com"};
    // Logout-and-close: success, or an error, or (false and none) neither.
    bool logoutSuccess = true;
    std::optional<ProviderError> logoutError;
    std::optional<ProviderError> unlinkError;
    std::optional<ProviderError> signupError;
};

// The Kakao client's login session and user API. Completions run on the client's own
// threads unless a test chooses the main queue.
class PLATFORM_EXPORT KakaoSession {
public:
    using ErrorCompletion = std::function<void(const std::optional<ProviderError>&)>;

    static KakaoSession& shared();
    static void resetForTesting();

    bool isOpen() const;
    void close();
    // Opens through the provider's application or web page; completes at the callback URL.
    void open(ErrorCompletion completion);

    void requestMe(const std::vector<std::string>& propertyKeys,
                   std::function<void(const std::optional<ProviderError>&, const std::optional<KakaoUser>&)> completion);
    void logoutAndClose(std::function<void(bool success, const std::optional<ProviderError>&)> completion);
    void unlink(ErrorCompletion completion);
    void signup(const std::optional<std::vector<std::pair<std::string, std::string>>>& properties,
                ErrorCompletion completion);

    // --- Test surface ---
    KakaoScript script;
    CompletionThread completionThread = CompletionThread::Background;
    bool isOpenPending() const;
    // Ends the waiting opening as its callback URL would.
    bool completePendingOpen();
    std::vector<std::string> lastPropertyKeys() const;

private:
    bool open_ = false;
    ErrorCompletion pendingOpen_;
    std::vector<std::string> lastKeys_;
};

}  // namespace platform
