/*
 * Ranges beacon regions and discovers Bluetooth devices on behalf of one delegate. make installs
 * the new manager as delegate of its own location manager and Bluetooth central, whose callbacks
 * are then passed on with this manager as the sender. Discovery runs until stopDiscovery, while
 * ranging is started and stopped region by region. The mutex guards the delegate, the discovery
 * flag and the device list, and is released before the outer delegate is called.
 */
#include "platform/location/BeaconRanging.h"

namespace platform {

std::shared_ptr<BeaconRangingManager> BeaconRangingManager::make(std::weak_ptr<BeaconRangingDelegate> delegate) {
    std::shared_ptr<BeaconRangingManager> manager(new BeaconRangingManager());
    manager->delegate_ = std::move(delegate);
    manager->location_ = CLLocationManager::make();
    // The location manager keeps only a weak reference to its delegate, so owning it here makes no
    // ownership cycle.
    manager->location_->setDelegate(manager);
    manager->central_ = CBCentralManager::make(manager);
    // If the radio is not on yet, the scan is left to centralManagerDidUpdateState, which looks at
    // this flag.
    manager->discovering_ = true;
    // Discovery scans once the radio reports itself powered on.
    if (manager->central_->state() == CBManagerState::PoweredOn) manager->central_->scanForPeripherals();
    return manager;
}

BeaconRangingManager::~BeaconRangingManager() {
    if (location_) {
        // rangedRegions returns a copy, so removing regions inside the loop does not disturb the
        // iteration.
        for (const auto& region : location_->rangedRegions()) location_->stopRangingBeaconsInRegion(region);
        location_->setDelegate({});
    }
    if (central_) {
        central_->stopScan();
        central_->setDelegate({});
    }
}

std::shared_ptr<BeaconRangingDelegate> BeaconRangingManager::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void BeaconRangingManager::setDelegate(std::weak_ptr<BeaconRangingDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

void BeaconRangingManager::requestWhenInUseAuthorization() { location_->requestWhenInUseAuthorization(); }

void BeaconRangingManager::startRangingBeaconsInRegion(const std::shared_ptr<CLBeaconRegion>& region) {
    location_->startRangingBeaconsInRegion(region);
}

void BeaconRangingManager::stopRangingBeaconsInRegion(const std::shared_ptr<CLBeaconRegion>& region) {
    location_->stopRangingBeaconsInRegion(region);
}

std::vector<std::shared_ptr<CLBeaconRegion>> BeaconRangingManager::rangedRegions() const {
    return location_->rangedRegions();
}

void BeaconRangingManager::stopDiscovery() {
    {
        std::lock_guard lock(mutex_);
        discovering_ = false;
        // Cleared under the same lock as the flag, so an advertisement handled later finds
        // discovery off and adds nothing.
        devices_.clear();
    }
    central_->stopScan();
}

bool BeaconRangingManager::isDiscovering() const {
    std::lock_guard lock(mutex_);
    return discovering_;
}

void BeaconRangingManager::didRangeBeacons(CLLocationManager&, const std::vector<CLBeacon>& beacons,
                                           const CLBeaconRegion& region) {
    if (auto d = delegate()) d->didRangeBeacons(*this, beacons, region);
}

void BeaconRangingManager::didChangeAuthorizationStatus(CLLocationManager&, CLAuthorizationStatus status) {
    if (auto d = delegate()) d->didChangeAuthorizationStatus(*this, status);
}

void BeaconRangingManager::didDetermineState(CLLocationManager&, CLRegionState state, const CLBeaconRegion& region) {
    if (auto d = delegate()) d->didDetermineState(*this, state, region);
}

void BeaconRangingManager::didEnterRegion(CLLocationManager&, const CLBeaconRegion& region) {
    if (auto d = delegate()) d->didEnterRegion(*this, region);
}

void BeaconRangingManager::didExitRegion(CLLocationManager&, const CLBeaconRegion& region) {
    if (auto d = delegate()) d->didExitRegion(*this, region);
}

void BeaconRangingManager::centralManagerDidUpdateState(CBCentralManager& central) {
    // The isScanning test keeps a repeated power-on report from starting a second scan; after
    // stopDiscovery a radio coming back on starts none.
    if (central.state() == CBManagerState::PoweredOn && isDiscovering() && !central.isScanning())
        central.scanForPeripherals();
}

void BeaconRangingManager::didDiscoverPeripheral(CBCentralManager&, const CBPeripheral& peripheral,
                                                 const CBAdvertisementData&, int rssi) {
    std::vector<DiscoveredDevice> devices;
    {
        std::lock_guard lock(mutex_);
        if (!discovering_) return;
        devices_.push_back({peripheral.identifier, peripheral.name, rssi});
        // The copy lets the mutex go before the delegate is called: delegate() locks the same
        // non-recursive mutex, so calling it in this block would deadlock.
        devices = devices_;
    }
    if (auto d = delegate()) d->didDiscoverDevices(*this, devices);
}

}  // namespace platform
