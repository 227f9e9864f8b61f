/*
 * Keeps one process-wide network status and a list of weak references to the monitors that run.
 * Monitors enter the list through startNotifier and leave it through stopNotifier or their
 * destructor. A status change is stored under the device's mutex, but told to the monitors only
 * after that mutex is released. A monitor's own mutex and the device's are taken one after the
 * other, never nested.
 */
#include "platform/foundation/Reachability.h"

#include <algorithm>
#include <vector>

#include "platform/foundation/NotificationCenter.h"

namespace platform {

namespace {

struct Device {
    std::mutex mutex;
    Reachability::Status status = Reachability::ReachableViaWiFi;
    std::vector<std::weak_ptr<Reachability>> running;
};

Device& device() {
    static Device* d = new Device;  // outlives monitors destroyed at exit
    return *d;
}

}  // namespace

std::shared_ptr<Reachability> Reachability::reachabilityForInternetConnection() {
    return std::shared_ptr<Reachability>(new Reachability);
}

Reachability::~Reachability() {
    Device& d = device();
    std::lock_guard lock(d.mutex);
    std::erase_if(d.running, [](const std::weak_ptr<Reachability>& w) { return w.expired(); });
}

Reachability::Status Reachability::currentReachabilityStatus() const {
    Device& d = device();
    std::lock_guard lock(d.mutex);
    return d.status;
}

bool Reachability::startNotifier() {
    {
        std::lock_guard lock(mutex_);
        if (notifying_) return true;
        notifying_ = true;
    }
    Device& d = device();
    std::lock_guard lock(d.mutex);
    // Weak, so the list keeps no monitor alive; weak_from_this works because the factory puts each
    // monitor in a shared_ptr.
    d.running.push_back(weak_from_this());
    return true;
}

void Reachability::stopNotifier() {
    {
        std::lock_guard lock(mutex_);
        notifying_ = false;
    }
    Device& d = device();
    std::lock_guard lock(d.mutex);
    std::erase_if(d.running, [this](const std::weak_ptr<Reachability>& w) {
        auto monitor = w.lock();
        return !monitor || monitor.get() == this;
    });
}

bool Reachability::isNotifying() const {
    std::lock_guard lock(mutex_);
    return notifying_;
}

void Reachability::setStatusForTesting(Status status) {
    // Declared outside the lock's scope: if one of these becomes the last reference, the
    // destructor it runs takes the device's mutex again.
    std::vector<std::shared_ptr<Reachability>> toTell;
    {
        Device& d = device();
        std::lock_guard lock(d.mutex);
        if (d.status == status) return;
        d.status = status;
        for (const auto& w : d.running)
            if (auto monitor = w.lock()) toTell.push_back(monitor);
    }
    for (const auto& monitor : toTell) {
        // Asked again here, as a monitor may have been stopped since the list was copied.
        if (monitor->isNotifying()) NotificationCenter::defaultCenter().post(kReachabilityChangedNotification, monitor);
    }
}

void Reachability::resetForTesting() {
    Device& d = device();
    std::lock_guard lock(d.mutex);
    d.status = ReachableViaWiFi;
    d.running.clear();
}

}  // namespace platform
