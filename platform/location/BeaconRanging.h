#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/PlatformExport.h"
#include "platform/bluetooth/Bluetooth.h"
#include "platform/location/Location.h"

namespace platform {

class BeaconRangingManager;

// A device the ranging package's discovery heard advertising.
struct DiscoveredDevice {
    std::string identifier;
    std::optional<std::string> name;
    int rssi = 0;
    bool operator==(const DiscoveredDevice&) const = default;
};

// Every call arrives on the main queue. The region state, entry, exit and connection reports
// exist so that a delegate may take them; the package sends them as the platform does and
// nothing obliges a delegate to act on them.
class BeaconRangingDelegate {
public:
    virtual ~BeaconRangingDelegate() = default;
    // One ranging round of one region (possibly no beacon): UUID, major, minor, RSSI,
    // distance (the accuracy estimate) and power of each.
    virtual void didRangeBeacons(BeaconRangingManager&, const std::vector<CLBeacon>& /*beacons*/,
                                 const CLBeaconRegion& /*region*/) {}
    // Every device discovered since the discovery started, newest last.
    virtual void didDiscoverDevices(BeaconRangingManager&, const std::vector<DiscoveredDevice>& /*devices*/) {}
    virtual void didChangeAuthorizationStatus(BeaconRangingManager&, CLAuthorizationStatus) {}
    virtual void didDetermineState(BeaconRangingManager&, CLRegionState, const CLBeaconRegion&) {}
    virtual void didEnterRegion(BeaconRangingManager&, const CLBeaconRegion&) {}
    virtual void didExitRegion(BeaconRangingManager&, const CLBeaconRegion&) {}
    virtual void didConnectDevice(BeaconRangingManager&, const DiscoveredDevice&) {}
};

// The beacon ranging package: ranges iBeacon regions through the platform's location
// service and, from its creation until stopDiscovery, discovers advertising devices over
// Bluetooth. Made and used on the main thread; the delegate is held weakly. Fed, like the
// rest of the platform, by the simulated location and Bluetooth devices and their replays
// ("beacons", "advertisement", "bluetooth", "authorization").
class PLATFORM_EXPORT BeaconRangingManager : public std::enable_shared_from_this<BeaconRangingManager>,
                             public CLLocationManagerDelegate,
                             public CBCentralManagerDelegate {
public:
    static std::shared_ptr<BeaconRangingManager> make(std::weak_ptr<BeaconRangingDelegate> delegate);
    ~BeaconRangingManager() override;

    std::shared_ptr<BeaconRangingDelegate> delegate() const;
    void setDelegate(std::weak_ptr<BeaconRangingDelegate> delegate);

    static CLAuthorizationStatus authorizationStatus() { return CLLocationManager::authorizationStatus(); }
    void requestWhenInUseAuthorization();

    void startRangingBeaconsInRegion(const std::shared_ptr<CLBeaconRegion>& region);
    void stopRangingBeaconsInRegion(const std::shared_ptr<CLBeaconRegion>& region);
    std::vector<std::shared_ptr<CLBeaconRegion>> rangedRegions() const;

    // Ends the device discovery (and forgets what it found); ranging goes on.
    void stopDiscovery();
    bool isDiscovering() const;

    // CLLocationManagerDelegate
    void didRangeBeacons(CLLocationManager&, const std::vector<CLBeacon>& beacons, const CLBeaconRegion& region) override;
    void didChangeAuthorizationStatus(CLLocationManager&, CLAuthorizationStatus status) override;
    void didDetermineState(CLLocationManager&, CLRegionState state, const CLBeaconRegion& region) override;
    void didEnterRegion(CLLocationManager&, const CLBeaconRegion& region) override;
    void didExitRegion(CLLocationManager&, const CLBeaconRegion& region) override;
    // CBCentralManagerDelegate
    void centralManagerDidUpdateState(CBCentralManager& central) override;
    void didDiscoverPeripheral(CBCentralManager&, const CBPeripheral& peripheral, const CBAdvertisementData&,
                               int rssi) override;

private:
    BeaconRangingManager() = default;

    mutable std::mutex mutex_;
    std::weak_ptr<BeaconRangingDelegate> delegate_;
    std::shared_ptr<CLLocationManager> location_;
    std::shared_ptr<CBCentralManager> central_;
    bool discovering_ = false;
    std::vector<DiscoveredDevice> devices_;
};

}  // namespace platform
