#pragma once
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/PlatformExport.h"
#include "platform/providers/ProviderThreads.h"

namespace platform {

class Window;

enum class AuthorizationScope { FullName, Email };

struct AppleIDAuthorizationRequest {
    std::vector<AuthorizationScope> requestedScopes;
};

struct AppleIDCredential {
    std::string user;
    std::optional<std::string> givenName;
    std::optional<std::string> familyName;
    std::optional<std::string> email;
    int realUserStatus = 2;  // likely real
    std::optional<std::string> identityToken;
};

struct PasswordCredential {
    std::string user;
    std::string password;
};

// Any other kind of credential the system may hand over.
struct OtherCredential {};

using AuthorizationCredential = std::variant<AppleIDCredential, PasswordCredential, OtherCredential>;

class AuthorizationController;

class AuthorizationControllerDelegate {
public:
    virtual ~AuthorizationControllerDelegate() = default;
    virtual void didCompleteWithAuthorization(AuthorizationController&, const AuthorizationCredential&) {}
    virtual void didCompleteWithError(AuthorizationController&, const ProviderError&) {}
};

class AuthorizationPresentationContextProviding {
public:
    virtual ~AuthorizationPresentationContextProviding() = default;
    virtual std::shared_ptr<Window> presentationAnchor(AuthorizationController&) = 0;
};

// What the system's Sign in with Apple sheet gives next: a credential or an error (the
// user's cancel is error 1001).
struct AppleIDScript {
    std::variant<AuthorizationCredential, ProviderError> outcome =
        AuthorizationCredential{AppleIDCredential{"001234.apple-user", "길동", "홍", "apple@example.com", 2,
                                                  "apple-identity-token"}};
};

// One authorisation of Apple ID requests. performRequests shows the system sheet; its
// outcome reaches the delegate on the main queue (or the thread a test chooses).
class PLATFORM_EXPORT AuthorizationController : public std::enable_shared_from_this<AuthorizationController> {
public:
    explicit AuthorizationController(std::vector<AppleIDAuthorizationRequest> requests)
        : requests_(std::move(requests)) {}

    const std::vector<AppleIDAuthorizationRequest>& requests() const { return requests_; }
    std::weak_ptr<AuthorizationControllerDelegate> delegate;
    std::weak_ptr<AuthorizationPresentationContextProviding> presentationContextProvider;
    void performRequests();

    // --- Test surface ---
    static AppleIDScript& script();
    static CompletionThread& completionThread();
    // How many sheets were shown, and the anchor the last one asked for.
    static int performedCount();
    static std::shared_ptr<Window> lastAnchor();
    static void resetForTesting();

private:
    std::vector<AppleIDAuthorizationRequest> requests_;
};

class AppleIDProvider {
public:
    AppleIDAuthorizationRequest createRequest() const { return {}; }
};

}  // namespace platform
