/*
 * Keeps the authorisation status, the pending requests and the records of played arrivals and
 * responses in memory. deliverInForeground and respond each store a record, then call the
 * delegate, whose completion writes into that same record, so the caller can watch the answer
 * appear. Added requests are only listed; no code here fires them. The mutex guards the members
 * and is released before a delegate is called or a completion is queued.
 */
#include "platform/notifications/UserNotifications.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"

namespace platform {

// Allocated once and never deleted, so background work still running at process exit does not find
// it destroyed.
UserNotificationCenter& UserNotificationCenter::current() {
    static auto* center = new UserNotificationCenter();
    return *center;
}

// Records a test still holds stay alive, and a late completion still writes to its old record,
// which is no longer listed.
void UserNotificationCenter::resetForTesting() {
    auto& c = current();
    std::lock_guard<std::mutex> lock(c.mutex_);
    c.delegate_.reset();
    c.status_ = AuthorizationStatus::NotDetermined;
    c.answer_ = true;
    c.pending_.clear();
    c.presents_.clear();
    c.responses_.clear();
}

// Null when none was set or it has been destroyed. The strong pointer keeps the delegate alive
// while a caller uses it.
std::shared_ptr<UserNotificationCenterDelegate> UserNotificationCenter::delegate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return delegate_.lock();
}

void UserNotificationCenter::setDelegate(std::weak_ptr<UserNotificationCenterDelegate> delegate) {
    std::lock_guard<std::mutex> lock(mutex_);
    delegate_ = std::move(delegate);
}

void UserNotificationCenter::requestAuthorization(
    unsigned, std::function<void(bool granted, std::optional<std::string> error)> completion) {
    bool granted;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Once decided, the patient is not asked again.
        if (status_ == AuthorizationStatus::NotDetermined)
            status_ = answer_ ? AuthorizationStatus::Authorized : AuthorizationStatus::Denied;
        // Taken from the status, not from answer_: after a denial, setting the scripted answer to
        // true still gives false here until resetForTesting.
        granted = status_ == AuthorizationStatus::Authorized;
    }
    if (completion)
        DispatchQueue::global().async([completion = std::move(completion), granted] { completion(granted, std::nullopt); });
}

UserNotificationCenter::AuthorizationStatus UserNotificationCenter::authorizationStatus() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}

void UserNotificationCenter::setAuthorizationAnswerForTesting(bool granted) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = granted;
}

void UserNotificationCenter::add(const UserNotificationRequest& request,
                                 std::function<void(std::optional<std::string> error)> completion) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Appended without looking at the identifier, so two requests with the same one are both
        // listed, in the order added.
        pending_.push_back(request);
    }
    // Queued after the request is stored, so a completion that reads pendingRequests can find it
    // there.
    if (completion) DispatchQueue::global().async([completion = std::move(completion)] { completion(std::nullopt); });
}

std::vector<UserNotificationRequest> UserNotificationCenter::pendingRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_;
}

void UserNotificationCenter::removeAllPendingRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.clear();
}

std::shared_ptr<UserNotificationCenter::PresentRecord> UserNotificationCenter::deliverInForeground(
    const UserNotificationContent& content, const std::string& identifier) {
    auto record = std::make_shared<PresentRecord>();
    record->notification = UserNotification{UserNotificationRequest{identifier, content, std::nullopt},
                                            Clock::current().wallSeconds()};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Stored before the delegate is asked, so an arrival is on record even with no delegate.
        presents_.push_back(record);
    }
    if (auto d = delegate()) {
        // The lambda shares ownership of the record, so the answer may come after this method
        // returns. completionCalls 0 means no answer yet, 1 with options 0 means answered with
        // kNone, and 2 means answered twice, with the later options kept.
        d->willPresent(*this, record->notification, [record](unsigned options) {
            ++record->completionCalls;
            record->options = options;
        });
    }
    return record;
}

// The notification is built from the arguments; nothing requires it to have been delivered or
// pending before.
std::shared_ptr<UserNotificationCenter::ResponseRecord> UserNotificationCenter::respond(
    const UserNotificationContent& content, const std::string& actionIdentifier, const std::string& identifier) {
    auto record = std::make_shared<ResponseRecord>();
    record->response.notification = UserNotification{UserNotificationRequest{identifier, content, std::nullopt},
                                                     Clock::current().wallSeconds()};
    record->response.actionIdentifier = actionIdentifier;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        responses_.push_back(record);
    }
    if (auto d = delegate()) d->didReceive(*this, record->response, [record] { ++record->completionCalls; });
    return record;
}

// The list is a copy but the records are shared, so later answers show up in it.
std::vector<std::shared_ptr<UserNotificationCenter::PresentRecord>> UserNotificationCenter::presentRecords() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return presents_;
}

std::vector<std::shared_ptr<UserNotificationCenter::ResponseRecord>> UserNotificationCenter::responseRecords() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return responses_;
}

}  // namespace platform
