#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/PlatformExport.h"
#include "platform/foundation/Json.h"
#include "platform/maker/MakerError.h"
#include "platform/maker/PushHandlerObject.h"

namespace platform {

class Application;

// The maker's push handler. It takes the push platform's messaging token and turns push
// payloads into pushHandlerObject values.
//
// Payload keys (a JSON object):
//   "notiType"  Boolean, or text "Y"/"N" ("true"/"false", "1"/"0"): the push leads to a page
//   "title"     text; else "aps" -> "alert" -> "title"
//   "message"   text; else "aps" -> "alert" -> "body", or "aps" -> "alert" when that is text
//   "nameKey"   text: key of the portal's message page
//   "alertYn"   Boolean or text as for "notiType": show an alert first; when absent, an alert
//               is shown when the application was active and the push acts at once otherwise
// A payload with none of these keys (and no "aps") is not one of ours: no object, no error.
// Anything but a JSON object is an error.
class PLATFORM_EXPORT RemotePushManager {
public:
    using Completion = std::function<void(std::shared_ptr<pushHandlerObject>, std::optional<MakerError>)>;

    static RemotePushManager& shared();
    static void resetForTesting();

    // Once at launch, before anything else of the push road.
    void setUp();
    bool isSetUp() const;

    // Keeps the messaging token under DEVICE_TOKEN of the standard user defaults.
    void setMessagingToken(const std::string& token);

    // Parses on the push handler's own thread and completes there.
    void processNotification(Application* application, const Json& payload, bool activeApp, Completion completion);

    // Waits (real time, for tests) until every payload handed in so far has completed.
    bool waitUntilIdleForTesting(double timeoutSeconds = 5.0);

    // The parsing itself, without the thread hop.
    static std::pair<std::shared_ptr<pushHandlerObject>, std::optional<MakerError>> parse(const Json& payload,
                                                                                          bool activeApp);

private:
    mutable std::mutex mutex_;
    bool setUp_ = false;
};

}  // namespace platform
