/*
 * Turns push payloads into pushHandlerObject values on a queue of its own. processNotification
 * copies the payload into a task, and the task passes the result of parse to the caller's
 * completion on that queue. parse uses no shared state, so it can also be called directly. The
 * single instance is made on first use under one mutex, while another guards its set-up flag.
 */
#include "platform/maker/RemotePushManager.h"

#include <algorithm>
#include <atomic>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/maker/UserDefaultKey.h"
#include "platform/providers/StandInRecorder.h"

namespace platform {
namespace {

std::mutex pushManagerMutex;
std::unique_ptr<RemotePushManager> pushManagerInstance;

DispatchQueue& pushQueue() {
    static DispatchQueue queue("RemotePushManager");
    return queue;
}

// Gives true, false or none, where none means unreadable rather than false. Letter case is
// ignored: "Y" gives true, the integer 2 gives true, "yes" and 1.0 give none.
std::optional<bool> flagOf(const Json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number_integer()) return value.get<int64_t>() != 0;
    if (!value.is_string()) return std::nullopt;
    std::string text = value.get<std::string>();
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    if (text == "y" || text == "true" || text == "1") return true;
    if (text == "n" || text == "false" || text == "0") return false;
    return std::nullopt;
}

// The pointer leads into the payload and is valid only while that lives. The alert may be of any
// JSON type, so the caller checks it.
const Json* apsAlert(const Json& payload) {
    auto aps = payload.find("aps");
    if (aps == payload.end() || !aps->is_object()) return nullptr;
    auto alert = aps->find("alert");
    if (alert == aps->end()) return nullptr;
    return &*alert;
}

}  // namespace

RemotePushManager& RemotePushManager::shared() {
    std::lock_guard lock(pushManagerMutex);
    if (!pushManagerInstance) pushManagerInstance = std::make_unique<RemotePushManager>();
    return *pushManagerInstance;
}

void RemotePushManager::resetForTesting() {
    // Waits for the queued payloads before taking the lock; a completion that calls shared() would
    // otherwise wait for the mutex held here while this waits for it.
    pushQueue().sync([] {});
    std::lock_guard lock(pushManagerMutex);
    pushManagerInstance.reset();
}

void RemotePushManager::setUp() {
    {
        std::lock_guard lock(mutex_);
        setUp_ = true;
    }
    StandInRecorder::shared().record("push.setUp");
}

bool RemotePushManager::isSetUp() const {
    std::lock_guard lock(mutex_);
    return setUp_;
}

void RemotePushManager::setMessagingToken(const std::string& token) {
    UserDefaults::standard().set(USER_DEFAULT_KEY::DEVICE_TOKEN, Json(token));
    StandInRecorder::shared().record("push.token");
}

void RemotePushManager::processNotification(Application*, const Json& payload, bool activeApp,
                                            Completion completion) {
    StandInRecorder::shared().record(std::string("push.process active=") + (activeApp ? "true" : "false"));
    pushQueue().async([payload, activeApp, completion = std::move(completion)] {
        auto [object, error] = parse(payload, activeApp);
        if (completion) completion(object, error);
    });
}

bool RemotePushManager::waitUntilIdleForTesting(double timeoutSeconds) {
    // Shared with the task, which may signal only after the wait has timed out and this function
    // has returned.
    auto done = std::make_shared<Semaphore>(0);
    pushQueue().async([done] { done->signal(); });
    return done->wait(timeoutSeconds);
}

std::pair<std::shared_ptr<pushHandlerObject>, std::optional<MakerError>> RemotePushManager::parse(
    const Json& payload, bool activeApp) {
    if (!payload.is_object())
        return {nullptr, MakerError{"RemotePushManager", 1, "The push payload is not a dictionary."}};
    static const char* ours[] = {"notiType", "title", "message", "nameKey", "alertYn", "aps"};
    bool any = std::any_of(std::begin(ours), std::end(ours), [&](const char* key) { return payload.contains(key); });
    if (!any) return {nullptr, std::nullopt};

    std::optional<bool> type;
    if (auto it = payload.find("notiType"); it != payload.end()) type = flagOf(*it);

    const Json* alert = apsAlert(payload);
    auto title = json::textAt(payload, "title");
    if (!title && alert && alert->is_object()) title = json::textAt(*alert, "title");
    auto message = json::textAt(payload, "message");
    if (!message && alert) {
        if (alert->is_string())
            message = alert->get<std::string>();
        else if (alert->is_object())
            message = json::textAt(*alert, "body");
    }
    bool showAlert = activeApp;
    // An "alertYn" of "N" gives false even for an active application, while an unreadable one such
    // as "maybe" counts as absent and follows activeApp.
    if (auto it = payload.find("alertYn"); it != payload.end()) showAlert = flagOf(*it).value_or(activeApp);
    return {std::make_shared<pushHandlerObject>(type, title, message, json::textAt(payload, "nameKey"), showAlert),
            std::nullopt};
}

}  // namespace platform
