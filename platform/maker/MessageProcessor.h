#pragma once
#include <memory>
#include <mutex>
#include <string>

#include "platform/maker/BridgeProtocols.h"

namespace platform {

// Turns one "jscall:" URL of a page into at most one operation of its delegates, on the
// main thread. One processor per web view controller; the delegates are held weakly.
class MessageProcessor {
public:
    MessageProcessor() = default;

    void setMessageDelegate(std::weak_ptr<messageDelegate> delegate);
    void setPaymentDelegate(std::weak_ptr<paymentDelegate> delegate);
    std::shared_ptr<messageDelegate> getMessageDelegate() const;
    std::shared_ptr<paymentDelegate> getPaymentDelegate() const;

    // Takes the whole text of a navigation URL that begins with "jscall:".
    void handleUrl(const std::string& urlText);

private:
    mutable std::mutex mutex_;
    std::weak_ptr<messageDelegate> messageDelegate_;
    std::weak_ptr<paymentDelegate> paymentDelegate_;
};

}  // namespace platform
