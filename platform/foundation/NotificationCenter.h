#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/PlatformExport.h"
#include "platform/foundation/Json.h"

namespace platform {

struct Notification {
    std::string name;
    std::shared_ptr<void> object;
    Json userInfo;
    // Set when the object was posted as a dictionary (postObject): `object` then holds a Json.
    bool objectIsJson = false;

    // The object when it is a dictionary posted with postObject; none for any other object.
    const Json* jsonObject() const { return objectIsJson ? static_cast<const Json*>(object.get()) : nullptr; }
};

// Names the application posts for its own life cycle and the keyboard.
inline constexpr const char kAppDidBecomeActive[] = "UIApplicationDidBecomeActiveNotification";
inline constexpr const char kAppDidEnterBackground[] = "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char kAppWillEnterForeground[] = "UIApplicationWillEnterForegroundNotification";
inline constexpr const char kAppWillTerminate[] = "UIApplicationWillTerminateNotification";
inline constexpr const char kKeyboardWillShow[] = "UIKeyboardWillShowNotification";
inline constexpr const char kKeyboardWillHide[] = "UIKeyboardWillHideNotification";

// Delivers posts synchronously on the posting thread, to observers in the order they
// registered. An observer tied to an owner stops hearing anything once the owner is gone.
class PLATFORM_EXPORT NotificationCenter {
public:
    using Token = uint64_t;
    using Handler = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();
    // Forgets every observer of the default centre.
    static void resetForTesting();

    NotificationCenter() = default;

    // `object`, when given, limits delivery to posts whose object is that pointer.
    Token addObserver(const std::string& name, std::weak_ptr<void> owner, Handler handler,
                      const void* object = nullptr);
    // No owner: observes until removed.
    Token addObserver(const std::string& name, Handler handler);

    void removeObserver(Token token);
    void removeObservers(const std::weak_ptr<void>& owner);
    void removeObservers(const void* owner);
    // Only the owner's observers of one name.
    void removeObservers(const void* owner, const std::string& name);

    void post(const std::string& name, std::shared_ptr<void> object = nullptr, Json userInfo = nullptr);
    // Posts a dictionary (or any JSON value) as the notification's object.
    void postObject(const std::string& name, Json object, Json userInfo = nullptr);

    size_t observerCount() const;

private:
    struct Entry;
    void deliver(const std::string& name, std::shared_ptr<void> object, Json userInfo, bool objectIsJson);
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Entry>> entries_;
    Token nextToken_ = 1;
};

}  // namespace platform
