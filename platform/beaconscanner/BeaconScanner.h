#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "platform/PlatformExport.h"
#include "platform/bluetooth/Bluetooth.h"
#include "platform/foundation/MainQueue.h"
#include "platform/location/Location.h"

namespace platform {

// One beacon the scanner knows: integer values by index, as the scanning package hands
// them out (see Index), and the proximity UUID it was ranged under.
class ScannedBeacon {
public:
    enum Index {
        Kind = 0,
        Major = 2,
        Minor = 3,
        Proximity = 4,
        AccuracyCm = 5,
        Rssi = 7,
        Battery = 8,
        TxPower = 11,
        InRange = 12,
    };
    static constexpr int kValueCount = 13;

    std::string proximityUUID;
    std::array<int, kValueCount> values{};
    // Monotonic seconds of the last ranging round that heard it.
    double lastSeen = 0;

    // 0 for an index outside the record.
    int value(int index) const { return index >= 0 && index < kValueCount ? values[size_t(index)] : 0; }
};

class BeaconScanner;

// Every call arrives on the main queue.
class BeaconScannerDelegate {
public:
    virtual ~BeaconScannerDelegate() = default;
    virtual void beaconScannerDidRangeBeacons(BeaconScanner&, const std::vector<std::shared_ptr<const ScannedBeacon>>&) {}
    // 0 not usable, 1 powered on, 2 powered off or resetting.
    virtual void beaconScannerDidUpdateState(BeaconScanner&, int /*state*/) {}
    virtual void beaconScannerAppearBeacons(BeaconScanner&, const std::vector<std::shared_ptr<const ScannedBeacon>>&) {}
    virtual void beaconScannerDisappearBeacons(BeaconScanner&, const std::vector<std::shared_ptr<const ScannedBeacon>>&) {}
};

// The BLE beacon-scanning package: one shared scanner per process. It ranges one beacon
// region per UUID of the list it was started with (through the location service), keeps
// the beacons it heard, and reports all it knows once a second on the main queue. The
// Bluetooth state comes from a central manager of its own; every change of it is reported.
// Feeds reach it through the simulated location and Bluetooth devices (and their replays).
class PLATFORM_EXPORT BeaconScanner : public std::enable_shared_from_this<BeaconScanner>,
                      public CLLocationManagerDelegate,
                      public CBCentralManagerDelegate {
public:
    using UuidList = std::shared_ptr<std::vector<std::string>>;

    // Made on first use, on the main thread.
    static std::shared_ptr<BeaconScanner> shared();
    // Stops and drops the shared scanner; the next shared() makes a fresh one.
    static void resetForTesting();

    static constexpr double kReportInterval = 1.0;
    // A beacon silent for longer than this is dropped at the clean-up.
    static constexpr double kForgetAfter = 10.0;
    // The clean-up runs once in this many report ticks.
    static constexpr int kCleanupEvery = 10;

    std::shared_ptr<BeaconScannerDelegate> delegate() const;
    void setDelegate(std::weak_ptr<BeaconScannerDelegate> delegate);

    // 0 not usable (unknown, unsupported, unauthorised), 1 powered on, 2 off or resetting.
    int bluetoothState() const;

    // Keeps the list object itself: UUIDs appended to it later are ranged from the next
    // start. Texts that are not UUIDs are skipped. With background support off nothing is
    // reported while the application is in the background.
    void startScanning(UuidList uuids, bool backgroundSupport);
    void stopScanning();
    bool isScanning() const;

    // For tests: what the scanner ranges and knows now.
    std::vector<std::string> rangedUUIDs() const;
    std::vector<std::shared_ptr<const ScannedBeacon>> knownBeacons() const;
    UuidList uuidList() const;

    // CLLocationManagerDelegate / CBCentralManagerDelegate
    void didRangeBeacons(CLLocationManager&, const std::vector<CLBeacon>& beacons, const CLBeaconRegion&) override;
    void centralManagerDidUpdateState(CBCentralManager&) override;

private:
    BeaconScanner() = default;
    void setUp();
    void tick();
    void stopLocked();
    std::vector<std::shared_ptr<const ScannedBeacon>> snapshotLocked() const;

    using Key = std::tuple<std::string, int, int>;

    mutable std::recursive_mutex mutex_;
    std::weak_ptr<BeaconScannerDelegate> delegate_;
    std::shared_ptr<CLLocationManager> location_;
    std::shared_ptr<CBCentralManager> central_;
    CBManagerState lastState_ = CBManagerState::Unknown;
    UuidList uuids_;
    bool scanning_ = false;
    bool background_ = false;
    std::vector<std::shared_ptr<CLBeaconRegion>> regions_;
    std::shared_ptr<Timer> timer_;
    int ticks_ = 0;
    std::map<Key, std::shared_ptr<ScannedBeacon>> known_;
};

}  // namespace platform
