/*
 * Plays a Bluetooth radio in memory: one process-wide device holds the power state and weak
 * references to the central managers, and each manager holds its own scan settings. A power change
 * or an advertisement goes from the device to the live managers, and from there through each
 * manager's queue to its delegate. Device and manager have a mutex each, and delegates are called
 * with neither held, so they may call back into both.
 */
#include "platform/bluetooth/Bluetooth.h"

#include <algorithm>

namespace platform {

// Registers before reporting, so a power change that falls in between still reaches the new
// manager.
std::shared_ptr<CBCentralManager> CBCentralManager::make(std::weak_ptr<CBCentralManagerDelegate> delegate,
                                                         CallbackQueue queue, CBCentralManagerOptions options) {
    auto manager = std::shared_ptr<CBCentralManager>(new CBCentralManager(std::move(queue), options));
    manager->delegate_ = std::move(delegate);
    BluetoothDevice::shared().registerManager(manager);
    manager->reportState();
    return manager;
}

std::shared_ptr<CBCentralManagerDelegate> CBCentralManager::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void CBCentralManager::setDelegate(std::weak_ptr<CBCentralManagerDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

CBManagerState CBCentralManager::state() const { return BluetoothDevice::shared().state(); }

// Calling this during a scan replaces the filter and forgets who was reported, so known
// peripherals are reported again.
void CBCentralManager::scanForPeripherals(std::vector<std::string> serviceUUIDs, bool allowDuplicates) {
    std::lock_guard lock(mutex_);
    scanning_ = true;
    allowDuplicates_ = allowDuplicates;
    filter_ = std::move(serviceUUIDs);
    reported_.clear();
}

void CBCentralManager::stopScan() {
    std::lock_guard lock(mutex_);
    scanning_ = false;
    reported_.clear();
}

bool CBCentralManager::isScanning() const {
    std::lock_guard lock(mutex_);
    return scanning_;
}

// The task carries no state: a delegate that asks state() gets the value at that moment, so after
// two quick changes both calls may show the later one. The weak pointer lets a manager die with a
// report still queued.
void CBCentralManager::reportState() {
    std::weak_ptr<CBCentralManager> weakSelf = weak_from_this();
    queue_.post([weakSelf] {
        auto self = weakSelf.lock();
        if (!self) return;
        if (auto d = self->delegate()) d->centralManagerDidUpdateState(*self);
    });
}

BluetoothDevice& BluetoothDevice::shared() {
    static BluetoothDevice device;
    return device;
}

// Sets the state directly, so managers get no report and running scans go on.
void BluetoothDevice::resetForTesting() {
    auto& d = shared();
    std::lock_guard lock(d.mutex_);
    d.state_ = CBManagerState::PoweredOn;
    d.powerAlerts_ = 0;
}

CBManagerState BluetoothDevice::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void BluetoothDevice::setState(CBManagerState state) {
    {
        std::lock_guard lock(mutex_);
        if (state_ == state) return;
        state_ = state;
    }
    // managers() takes the device's mutex, which is not recursive, so the block above has to
    // release it first.
    for (auto& manager : managers()) {
        if (state != CBManagerState::PoweredOn) manager->stopScan();
        manager->reportState();
    }
}

int BluetoothDevice::powerAlertsShown() const {
    std::lock_guard lock(mutex_);
    return powerAlerts_;
}

int BluetoothDevice::advertise(const CBPeripheral& peripheral, const CBAdvertisementData& data, int rssi) {
    if (state() != CBManagerState::PoweredOn) return 0;
    int reached = 0;
    for (auto& manager : managers()) {
        {
            std::lock_guard lock(manager->mutex_);
            if (!manager->scanning_) continue;
            if (!manager->filter_.empty()) {
                bool wanted = std::any_of(manager->filter_.begin(), manager->filter_.end(), [&](const std::string& s) {
                    return data.serviceData.count(s) ||
                           std::find(data.serviceUUIDs.begin(), data.serviceUUIDs.end(), s) != data.serviceUUIDs.end();
                });
                if (!wanted) continue;
            }
            // Comes after the filter so that an unwanted advertisement does not use up the
            // peripheral's one report: with filter 180A, a first advertisement without it is
            // skipped unrecorded, the next with it is reported, a third is not.
            if (!manager->allowDuplicates_ && !manager->reported_.insert(peripheral.identifier).second) continue;
        }
        ++reached;
        std::weak_ptr<CBCentralManager> weak = manager;
        manager->queue_.post([weak, peripheral, data, rssi] {
            auto self = weak.lock();
            if (!self) return;
            if (auto d = self->delegate()) d->didDiscoverPeripheral(*self, peripheral, data, rssi);
        });
    }
    return reached;
}

std::vector<std::shared_ptr<CBCentralManager>> BluetoothDevice::managers() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<CBCentralManager>> alive;
    for (const auto& weak : managers_)
        if (auto m = weak.lock()) alive.push_back(m);
    return alive;
}

void BluetoothDevice::registerManager(const std::shared_ptr<CBCentralManager>& manager) {
    std::lock_guard lock(mutex_);
    managers_.erase(std::remove_if(managers_.begin(), managers_.end(), [](const auto& w) { return w.expired(); }),
                    managers_.end());
    managers_.push_back(manager);
    if (manager->options_.showPowerAlert && state_ == CBManagerState::PoweredOff) ++powerAlerts_;
}

}  // namespace platform
