#pragma once
#include <memory>
#include <mutex>
#include <string>

#include "platform/PlatformExport.h"

namespace platform {

// Posted on the default notification centre, with the monitor as the object, whenever the
// network status changes while the monitor's notifier runs.
inline constexpr const char kReachabilityChangedNotification[] = "kNetworkReachabilityChangedNotification";

// The device's route to the internet. There is no radio here: the status is one process-wide
// value (Wi-Fi at start, as a desktop on a wired or wireless network) that tests set.
class PLATFORM_EXPORT Reachability : public std::enable_shared_from_this<Reachability> {
public:
    enum Status { NotReachable = 0, ReachableViaWiFi = 1, ReachableViaWWAN = 2 };

    // A monitor for the general internet connection.
    static std::shared_ptr<Reachability> reachabilityForInternetConnection();

    Status currentReachabilityStatus() const;
    // While started, every status change is posted (synchronously, on the thread that set it).
    bool startNotifier();
    void stopNotifier();
    bool isNotifying() const;

    // Changes the device's status; running monitors post the change when it differs.
    static void setStatusForTesting(Status status);
    // Back to Wi-Fi, without notifications.
    static void resetForTesting();

    ~Reachability();

private:
    Reachability() = default;
    mutable std::mutex mutex_;
    bool notifying_ = false;
};

}  // namespace platform
