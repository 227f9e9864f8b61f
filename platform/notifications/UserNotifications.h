#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/PlatformExport.h"
#include "platform/foundation/Json.h"

namespace platform {

struct UserNotificationContent {
    std::string title;
    std::string subtitle;
    std::string body;
    Json userInfo = Json::object();
    std::optional<int> badge;
    bool sound = false;
};

struct UserNotificationRequest {
    std::string identifier;
    UserNotificationContent content;
    // Seconds until it is shown; none: at once.
    std::optional<double> triggerSeconds;
};

struct UserNotification {
    UserNotificationRequest request;
    double dateWallSeconds = 0;
};

struct UserNotificationResponse {
    static constexpr const char* kDefaultActionIdentifier = "default";
    static constexpr const char* kDismissActionIdentifier = "dismiss";
    UserNotification notification;
    std::string actionIdentifier = kDefaultActionIdentifier;
};

// Bits of the presentation options a delegate answers with.
namespace PresentationOptions {
constexpr unsigned kNone = 0;
constexpr unsigned kBadge = 1;
constexpr unsigned kSound = 2;
constexpr unsigned kAlert = 4;
constexpr unsigned kList = 8;
constexpr unsigned kBanner = 16;
}  // namespace PresentationOptions

// Bits of the authorisation an application asks for.
namespace AuthorizationOptions {
constexpr unsigned kBadge = 1;
constexpr unsigned kSound = 2;
constexpr unsigned kAlert = 4;
}  // namespace AuthorizationOptions

class UserNotificationCenter;

class UserNotificationCenterDelegate {
public:
    virtual ~UserNotificationCenterDelegate() = default;
    // A notification arrives while the application is in the foreground. Without an
    // answer it is not shown.
    virtual void willPresent(UserNotificationCenter&, const UserNotification&,
                             std::function<void(unsigned options)> completion) {
        completion(PresentationOptions::kNone);
    }
    // The patient acted on a notification.
    virtual void didReceive(UserNotificationCenter&, const UserNotificationResponse&,
                            std::function<void()> completion) {
        completion();
    }
};

// The user-notification centre. Nothing reaches a screen: a test (or a scenario) plays
// arrivals and responses and reads what the delegate answered.
class PLATFORM_EXPORT UserNotificationCenter {
public:
    enum class AuthorizationStatus { NotDetermined, Denied, Authorized };

    static UserNotificationCenter& current();
    // No delegate, nothing pending, authorisation not determined, answers granted.
    static void resetForTesting();

    std::shared_ptr<UserNotificationCenterDelegate> delegate() const;
    void setDelegate(std::weak_ptr<UserNotificationCenterDelegate> delegate);

    // The completion runs on a background thread with the scripted answer.
    void requestAuthorization(unsigned options, std::function<void(bool granted, std::optional<std::string> error)> completion);
    AuthorizationStatus authorizationStatus() const;
    void setAuthorizationAnswerForTesting(bool granted);

    // Scheduled requests are kept; the completion runs on a background thread.
    void add(const UserNotificationRequest& request, std::function<void(std::optional<std::string> error)> completion = {});
    std::vector<UserNotificationRequest> pendingRequests() const;
    void removeAllPendingRequests();

    // --- Test surface (main thread) ---
    struct PresentRecord {
        UserNotification notification;
        int completionCalls = 0;
        unsigned options = PresentationOptions::kNone;
    };
    struct ResponseRecord {
        UserNotificationResponse response;
        int completionCalls = 0;
    };
    // A notification arrives in the foreground; the delegate's answer is recorded.
    std::shared_ptr<PresentRecord> deliverInForeground(const UserNotificationContent& content,
                                                       const std::string& identifier = "notification");
    // The patient taps a notification (or one of its actions).
    std::shared_ptr<ResponseRecord> respond(const UserNotificationContent& content,
                                            const std::string& actionIdentifier =
                                                UserNotificationResponse::kDefaultActionIdentifier,
                                            const std::string& identifier = "notification");
    std::vector<std::shared_ptr<PresentRecord>> presentRecords() const;
    std::vector<std::shared_ptr<ResponseRecord>> responseRecords() const;

private:
    UserNotificationCenter() = default;

    mutable std::mutex mutex_;
    std::weak_ptr<UserNotificationCenterDelegate> delegate_;
    AuthorizationStatus status_ = AuthorizationStatus::NotDetermined;
    bool answer_ = true;
    std::vector<UserNotificationRequest> pending_;
    std::vector<std::shared_ptr<PresentRecord>> presents_;
    std::vector<std::shared_ptr<ResponseRecord>> responses_;
};

}  // namespace platform
