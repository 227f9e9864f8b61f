/*
 * Keeps one process-wide messaging client that passes tokens and data messages to its delegate:
 * each delivery locks the weak pointer under the mutex, then calls the delegate with the mutex
 * released, so the delegate may call back into the client without deadlock.
 */
#include "app/Push/PushMessaging.h"

namespace app {

Messaging& Messaging::messaging() {
    static Messaging instance;
    return instance;
}

void Messaging::resetForTesting() { messaging().setDelegate({}); }

std::shared_ptr<MessagingDelegate> Messaging::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void Messaging::setDelegate(std::weak_ptr<MessagingDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

bool Messaging::deliverRegistrationToken(const std::optional<std::string>& token) {
    auto target = delegate();
    if (!target) return false;
    target->messaging(*this, token);
    return true;
}

bool Messaging::deliverMessage(const MessagingRemoteMessage& message) {
    auto target = delegate();
    if (!target) return false;
    target->messaging(*this, message);
    return true;
}

std::string maskedToken(const std::optional<std::string>& token) {
    if (!token) return "(none)";
    constexpr size_t kShown = 6;
    // A token this short would be shown whole by its prefix, so it is starred out: "abcd" gives
    // "**** (4)".
    if (token->size() <= kShown) return std::string(token->size(), '*') + " (" + std::to_string(token->size()) + ")";
    return token->substr(0, kShown) + "... (" + std::to_string(token->size()) + ")";
}

}  // namespace app
