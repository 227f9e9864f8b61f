#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/PlatformExport.h"
#include "platform/foundation/CallbackQueue.h"

namespace platform {

enum class CBManagerState : int {
    Unknown = 0,
    Resetting = 1,
    Unsupported = 2,
    Unauthorized = 3,
    PoweredOff = 4,
    PoweredOn = 5,
};

// A remote device as a scan sees it.
struct CBPeripheral {
    // Stable per device (a UUID text on the platform).
    std::string identifier;
    std::optional<std::string> name;
};

// What one advertisement carries. Service UUIDs are 16-bit ("180A") or full texts, upper case.
struct CBAdvertisementData {
    std::optional<std::string> localName;
    std::optional<int> txPowerLevel;
    std::map<std::string, std::vector<uint8_t>> serviceData;
    std::vector<std::string> serviceUUIDs;
    bool isConnectable = false;
};

class CBCentralManager;

// Called on the queue the central manager was made with.
class CBCentralManagerDelegate {
public:
    virtual ~CBCentralManagerDelegate() = default;
    virtual void centralManagerDidUpdateState(CBCentralManager&) {}
    virtual void didDiscoverPeripheral(CBCentralManager&, const CBPeripheral&, const CBAdvertisementData&,
                                       int /*rssi*/) {}
};

struct CBCentralManagerOptions {
    // The platform offers to switch Bluetooth on when a manager is made while it is off.
    bool showPowerAlert = false;
};

// The platform's central role. Its state arrives through the delegate soon after creation and
// on every change; scans report advertisements heard while powered on.
class PLATFORM_EXPORT CBCentralManager : public std::enable_shared_from_this<CBCentralManager> {
public:
    static std::shared_ptr<CBCentralManager> make(std::weak_ptr<CBCentralManagerDelegate> delegate,
                                                  CallbackQueue queue = CallbackQueue::main(),
                                                  CBCentralManagerOptions options = {});

    std::shared_ptr<CBCentralManagerDelegate> delegate() const;
    void setDelegate(std::weak_ptr<CBCentralManagerDelegate> delegate);
    CBManagerState state() const;
    bool showsPowerAlert() const { return options_.showPowerAlert; }

    // Empty service list: every peripheral. Without duplicates a peripheral is reported once
    // per scan, however often it advertises.
    void scanForPeripherals(std::vector<std::string> serviceUUIDs = {}, bool allowDuplicates = false);
    void stopScan();
    bool isScanning() const;

private:
    friend class BluetoothDevice;
    CBCentralManager(CallbackQueue queue, CBCentralManagerOptions options)
        : queue_(std::move(queue)), options_(options) {}
    void reportState();

    mutable std::mutex mutex_;
    std::weak_ptr<CBCentralManagerDelegate> delegate_;
    CallbackQueue queue_;
    CBCentralManagerOptions options_;
    bool scanning_ = false;
    bool allowDuplicates_ = false;
    std::vector<std::string> filter_;
    std::set<std::string> reported_;
};

// The simulated radio and the devices around it. Tests, scenarios and replays set its power
// state and play advertisements; central managers report them on their queues.
class PLATFORM_EXPORT BluetoothDevice {
public:
    static BluetoothDevice& shared();
    // Powered on, no power alert shown; managers still alive stay registered.
    static void resetForTesting();

    CBManagerState state() const;
    // Every manager hears of a change; leaving powered on ends running scans.
    void setState(CBManagerState state);
    // How many times the platform offered to switch Bluetooth on.
    int powerAlertsShown() const;

    // One advertisement heard now. Answers how many managers it was reported to.
    int advertise(const CBPeripheral& peripheral, const CBAdvertisementData& data, int rssi);

    std::vector<std::shared_ptr<CBCentralManager>> managers() const;

private:
    friend class CBCentralManager;
    BluetoothDevice() = default;
    void registerManager(const std::shared_ptr<CBCentralManager>& manager);

    mutable std::mutex mutex_;
    CBManagerState state_ = CBManagerState::PoweredOn;
    int powerAlerts_ = 0;
    std::vector<std::weak_ptr<CBCentralManager>> managers_;
};

}  // namespace platform
