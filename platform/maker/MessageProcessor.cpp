#include "platform/maker/MessageProcessor.h"

#include "platform/foundation/Log.h"

namespace platform {

void MessageProcessor::setMessageDelegate(std::weak_ptr<messageDelegate> delegate) {
    std::lock_guard lock(mutex_);
    messageDelegate_ = std::move(delegate);
}

void MessageProcessor::setPaymentDelegate(std::weak_ptr<paymentDelegate> delegate) {
    std::lock_guard lock(mutex_);
    paymentDelegate_ = std::move(delegate);
}

std::shared_ptr<messageDelegate> MessageProcessor::getMessageDelegate() const {
    std::lock_guard lock(mutex_);
    return messageDelegate_.lock();
}

std::shared_ptr<paymentDelegate> MessageProcessor::getPaymentDelegate() const {
    std::lock_guard lock(mutex_);
    return paymentDelegate_.lock();
}

void MessageProcessor::handleUrl(const std::string& urlText) {
    // The command decoding is not in yet: nothing is called.
    logWarning("MessageProcessor", "no command decoding yet; dropped " + urlText.substr(0, 80));
}

}  // namespace platform
