#pragma once
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/location/Location.h"
#include "positioning/Scanner/ScannerInterfaces.h"

namespace tavro {

class BeaconContentService;
class SensorsManager;
class TavroBleService;

// Beacon keys ("UUID_major_minor") and two RSSI-to-distance formulas.
class Versatile {
public:
    // The first, second or third "_"-separated part; none unless there are exactly three.
    static std::optional<std::string> getUuid(const std::string& key);
    static std::optional<std::string> getMajor(const std::string& key);
    static std::optional<std::string> getMinor(const std::string& key);
    static std::string makeID2(const std::string& uuid, const std::string& major, const std::string& minor);
    static std::string makeID(const std::string& uuid, int64_t major, int64_t minor);
    static double getDistance(int64_t rssi, int64_t txPower, int64_t max, int64_t min);
    static double getDistance(int64_t rssi, int64_t txPower, int64_t correction);
};

// Smooths one beacon's RSSI: each sample may move at most max_var dB from the previous one
// (a bound that follows the device's movement when a movement list is given), and the
// reported value is the mean of the last SIG_MAX + 1 clamped samples.
class SignalManager {
public:
    static constexpr double NO_PREV = -300.0;
    explicit SignalManager(std::string beaconId);
    void addData(int64_t rssi, const std::optional<std::vector<double>>& move);
    double getAverageSignal() const;
    void initialize() { signalArray.clear(); }

    int count = 0;
    double max_var;
    double prevValue = NO_PREV;
    std::deque<double> signalArray;
    std::string beaconId;
};

class SignalManagerFactory {
public:
    std::shared_ptr<SignalManager> getSM(const std::string& key) const;
    void addSM(const std::string& key);
    void removeSM(const std::string& key);
    void removeAllSM();
    size_t size() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<SignalManager>> smDictionary;
};

// Window of one beacon's smoothed RSSI for the strongest choice: 5 weighted values, or 50
// values for majors of 65000 and above (weighted at 65000, equal weights above).
class StrongestBeacon {
public:
    static constexpr int64_t MIN_RSSI = std::numeric_limits<int64_t>::min();
    StrongestBeacon() = default;
    explicit StrongestBeacon(const std::string& key);
    void addData(int64_t rssi);
    int64_t getProximity() const;
    void clearData() { rssi_array.clear(); }

    std::deque<int64_t> rssi_array;
    std::string id;
    double lastAddTime = 0;
    int64_t major = 0;
    static constexpr int reflect[5] = {1, 3, 5, 7, 9};
};

// The strongest-beacon windows, under one lock: the filtering thread reads and feeds them at
// every reading, and the engine registers beacons from its own threads.
class StrongestBeaconFactory {
public:
    std::shared_ptr<StrongestBeacon> GetSB(const std::string& key);
    bool AddSB(const std::string& key);
    bool RemoveSB(const std::string& key);
    size_t RemoveAllSB();
    // Adds a sample to the key's window when it has one.
    void addData(const std::string& key, int64_t rssi);
    // The strongest beacon that is not idle: a later window takes the lead only when it is
    // at least STRONGEST_GUARD_VALUE dB stronger; windows idle for more than 10 s are emptied.
    std::optional<std::string> GetStrongestID();

private:
    // Under mutex_.
    std::shared_ptr<StrongestBeacon> find(const std::string& key) const;

    std::mutex mutex_;
    // Kept in insertion order, which decides ties within the guard.
    std::vector<std::pair<std::string, std::shared_ptr<StrongestBeacon>>> map_;
};

// Filters one ranging batch: smooths each accepted beacon, feeds its strongest window, hands
// the reading to the engine and to content delivery, then asks the engine once to broadcast.
class MyOperation {
public:
    MyOperation(std::vector<platform::CLBeacon> clBeacons, std::shared_ptr<SignalManagerFactory> smf,
                std::shared_ptr<StrongestBeaconFactory> sbf, PresenceEngine* presenceMonSvc,
                std::shared_ptr<TavroBleService> bleService, std::shared_ptr<BeaconContentService> adService);
    void main();
    void cancel() { cancelled_ = true; }
    void broadcastUpdate(const std::string& uuid, int64_t major, int64_t minor, int64_t rssi, double avrRssi,
                         double sensorValue);

    double sm_rssi = 0;
    double lastBroadcast = 0;
    double sensorValue = 0;

private:
    void deliver(const std::string& fullKey, const std::string& uuid, int64_t major, int64_t minor, int64_t rssi,
                 double avrRssi, double sensorValue);

    std::vector<platform::CLBeacon> clBeacons;
    std::shared_ptr<SignalManagerFactory> smf;
    std::shared_ptr<StrongestBeaconFactory> sbf;
    PresenceEngine* presenceMonSvc;
    std::shared_ptr<TavroBleService> bleService;
    std::shared_ptr<BeaconContentService> adService;
    bool cancelled_ = false;
};

// The scanning service's batch filter: owns the two per-beacon tables.
class ScanFilter : public ScanBatchFilter {
public:
    ScanFilter(PresenceEngine* engine, std::weak_ptr<TavroBleService> bleService,
               std::shared_ptr<BeaconContentService> adService);
    void filterBatch(const std::vector<platform::CLBeacon>& batch) override;
    void insertBeacon(const std::string& beaconId) override;
    void runStrongestBeacon(const std::string& beaconId) override;
    void deleteBeacon(const std::string& beaconId) override;
    void stopAll() override;
    std::optional<std::string> getStrongestBeacon() const override;

    SignalManagerFactory& signals() { return *smf_; }
    StrongestBeaconFactory& strongest() { return *sbf_; }

private:
    PresenceEngine* engine_;
    std::weak_ptr<TavroBleService> bleService_;
    std::shared_ptr<BeaconContentService> adService_;
    std::shared_ptr<SignalManagerFactory> smf_ = std::make_shared<SignalManagerFactory>();
    std::shared_ptr<StrongestBeaconFactory> sbf_ = std::make_shared<StrongestBeaconFactory>();
};

}  // namespace tavro
