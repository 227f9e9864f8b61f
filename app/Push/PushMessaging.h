#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Json.h"

namespace app {

class Messaging;

// A data message of the push platform's messaging client.
struct MessagingRemoteMessage {
    platform::Json appData = platform::Json::object();
};

// The push platform's messaging delegate.
class MessagingDelegate {
public:
    virtual ~MessagingDelegate() = default;
    // messaging:didReceiveRegistrationToken:
    virtual void messaging(Messaging& /*messaging*/, const std::optional<std::string>& /*fcmToken*/) {}
    // messaging:didReceiveMessage:
    virtual void messaging(Messaging& /*messaging*/, const MessagingRemoteMessage& /*remoteMessage*/) {}
};

// The push platform's messaging client, as far as the application meets it: one shared
// client with a weakly held delegate. A test (or a scenario) plays the platform's side:
// a new registration token, a data message. Calls reach the delegate on the caller's
// thread.
class Messaging {
public:
    static Messaging& messaging();
    static void resetForTesting();

    std::shared_ptr<MessagingDelegate> delegate() const;
    void setDelegate(std::weak_ptr<MessagingDelegate> delegate);

    // The platform's side. False when there is no delegate to tell.
    bool deliverRegistrationToken(const std::optional<std::string>& token);
    bool deliverMessage(const MessagingRemoteMessage& message);

private:
    mutable std::mutex mutex_;
    std::weak_ptr<MessagingDelegate> delegate_;
};

// A registration token as the debug console may show it: its first six characters and its
// length; the token itself is a credential for sending pushes to this device.
std::string maskedToken(const std::optional<std::string>& token);

}  // namespace app
