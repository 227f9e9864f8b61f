/*
 * Declares the service that takes location, Bluetooth and alert callbacks through its delegate
 * bases and offers the engine start-up, region, filtering, listener and attendance calls. Shared
 * ownership is part of the design: instances come from make, and the class can hand out pointers
 * to itself. The members have no lock of their own, so they belong to the main queue, while what
 * the filtering queue needs sits apart in Backlog behind a mutex. Several getters return
 * references to live members rather than copies, so their results follow later changes and must
 * not outlive the service.
 */
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/bluetooth/Bluetooth.h"
#include "platform/foundation/Dispatch.h"
#include "platform/location/Location.h"
#include "platform/ui/AlertView.h"
#include "positioning/Scanner/ScannerInterfaces.h"
#include "positioning/Scanner/Sensors.h"

namespace platform {
// A forward declaration is enough because the class only holds a shared_ptr to the timer. Code
// that creates the timer or calls it needs the full type.
class Timer;
}

namespace tavro {

// One scan-map entry: a beacon heard lately.
class BeaconScanInfo {
public:
    // Leaves both texts unset and the numbers at zero. A default constructor is also what lets a
    // map create an entry through operator[].
    BeaconScanInfo() = default;
    // Takes both texts by value and moves them in, so a caller passing temporaries pays for no
    // copy. Inside the initialisers the names mean the parameters, not the members.
    BeaconScanInfo(std::optional<std::string> uuid, int64_t major, int64_t minor, int64_t rssi,
                   std::optional<std::string> macAddress, double registedTime)
        : uuid(std::move(uuid)), major(major), minor(minor), rssi(rssi), macAddress(std::move(macAddress)),
          registedTime(registedTime) {}
    std::string toString() const;

    // Unset is a different state from an empty string, so check for a value before reading it.
    std::optional<std::string> uuid;
    // Major and minor are 64 bits wide here but 32 bits in RegionBeaconInfo, so passing them from
    // one to the other narrows them.
    int64_t major = 0;
    int64_t minor = 0;
    int64_t rssi = 0;
    std::optional<std::string> macAddress;
    double registedTime = 0;
};

// One beacon to monitor as a region of its own.
class RegionBeaconInfo {
public:
    // Unlike a scan entry, a region beacon must have a uuid, and there is no default constructor.
    // A map of these therefore can't use operator[] to add one.
    RegionBeaconInfo(std::string uuid, int32_t major, int32_t minor) : uuid(std::move(uuid)), major(major), minor(minor) {}
    std::string uuid;
    int32_t major = 0;
    int32_t minor = 0;
};

// The engine's contact with the beacon facilities: start-up checks (Bluetooth, location
// permission), the site's beacon region, the scan map, batch selection for filtering, the
// orientation relay and the attendance-beacon discovery. Platform callbacks, timers and
// listener calls run on the main queue; batches are filtered on one serial queue.
class TavroBleService : public platform::CLLocationManagerDelegate,
                        public platform::CBCentralManagerDelegate,
                        public platform::AlertViewDelegate,
                        public StrongestBeaconTracker,
                        public std::enable_shared_from_this<TavroBleService> {
public:
    enum class ApprovalStatus { Bluetooth, Location, AuthorizationRequested, Authorized };

    // The way in for outside code, as the constructor is private. An object must already be owned
    // by a shared_ptr before shared_from_this works, so set-up that needs a pointer to the service
    // can't run inside the constructor.
    static std::shared_ptr<TavroBleService> make(PresenceEngine* engine);
    ~TavroBleService() override;

    // --- Start-up steps ---
    void beginStartupChecks();
    void runNextApprovalStep();
    void checkSettingStatus();
    // Only the value 2 counts as enabled. The field starts at 0, so this is false until a state
    // has been recorded.
    bool bluetoothEnabled() const { return bluetoothStaus == 2; }
    void checkAndStartLocationService();
    bool presenceServiceAvailable() const;
    void startCentralManager();
    void startLocationManager();
    void createLocationManager();
    void checkLocationServiceStatus();
    void checkAuthorization();

    // --- Regions ---
    void addScan(const std::optional<std::string>& uuid);
    void removeScan(const std::optional<std::string>& uuid);
    void removeScanAll();
    void addScanList(const std::vector<std::string>& uuids);
    void startMonitoringForRegion(const std::optional<std::string>& uuid);
    void restartLocationManager(const std::optional<std::string>& uuid);
    void stopLocationManager(const std::optional<std::string>& uuid);
    static std::shared_ptr<platform::CLBeaconRegion> getBeaconRegion(const std::optional<std::string>& uuid);
    static std::shared_ptr<platform::CLBeaconRegion> getBeaconRegion(const std::optional<std::string>& uuid,
                                                                     int64_t major, int64_t minor);

    // --- Filtering support ---
    // Batches waiting for the filter: when they arrive faster than they are filtered, the
    // oldest waiting one gives way (counted in the log), so the backlog stays bounded.
    static constexpr size_t kMaxWaitingBatches = 16;
    void setBatchFilter(std::shared_ptr<ScanBatchFilter> filter);
    // Drops the waiting batches; a batch being filtered ends as it is.
    void cancelAllOperations();
    void insertBeacon(const std::string& beaconId);
    void deleteBeacon(const std::string& beaconId);
    void runStrongestBeacon(const std::string& uuid, const std::string& major, const std::string& minor) override;
    std::optional<std::string> getStrongestBeacon() const override;
    std::optional<std::string> getStrongestUUID() const;
    // Returns the live map, not a snapshot. Read it on the main queue, and don't keep iterators
    // across calls that may remove entries.
    const std::map<std::string, BeaconScanInfo>& getBeaconScanMap() const { return beaconScanMap; }
    // Dereferences without a check, as startSensor and stopSensor do, so the sensor manager has to
    // exist before any of them is called.
    SensorsManager& sensorMgr() { return *sensorMgr_; }
    bool isUsingSensorManager() const { return isUsingSensorManager_; }
    // Sets the flag and nothing else; starting or stopping the sensors takes a separate call to
    // startSensor or stopSensor.
    void onSensorManagerEnable(bool on) { isUsingSensorManager_ = on; }
    platform::OperationQueue& queue() { return *queue_; }
    // Batches dropped from a full backlog since this service was made.
    uint64_t droppedBatches() const;

    // --- Sensors and orientation ---
    void startSensor() { sensorMgr_->startSensor(); }
    void stopSensor() { sensorMgr_->stopSensor(); }
    void broadcastOrientation(const std::string& direction, double degree, const std::string& directionWithoutMagnetic,
                              double degreeWithoutMagnetic, int32_t accuracy);
    void sendOrientation(const std::string& direction, double degree);
    void notifyOrientationAccuracy(int32_t level);

    // --- Listeners ---
    void setLocationListener(std::shared_ptr<LocationListenerDelegate> listener);
    void addLocationDelegate(const std::string& key, std::shared_ptr<LocationListenerDelegate> listener);
    void removeLocationDelegate(const std::string& key);
    void sendBeaconList(const std::vector<platform::CLBeacon>& beacons);
    void sendLocalNotificationWithMessage(const std::string& message, bool playSound);

    // --- Attendance beacons ---
    void discoverDevices();
    void parseDeviceInfo(const std::vector<uint8_t>& data);
    const std::map<std::string, std::string>& getDeviceInfoList() const { return deviceInfoList; }
    // Appends without looking for duplicates, so adding the same major twice leaves two entries in
    // the list.
    void addAttendanceMajor(int64_t major) { attendanceMajorList.push_back(major); }
    void onAttendanceBeaconUpdate(const std::string& beaconId);
    void registerRegionBeacon(const std::vector<RegionBeaconInfo>& list);

    // --- Platform callbacks (main queue) ---
    void didRangeBeacons(platform::CLLocationManager&, const std::vector<platform::CLBeacon>& beacons,
                         const platform::CLBeaconRegion& region) override;
    void didEnterRegion(platform::CLLocationManager&, const platform::CLBeaconRegion& region) override;
    void didExitRegion(platform::CLLocationManager&, const platform::CLBeaconRegion& region) override;
    void didUpdateLocations(platform::CLLocationManager&, const std::vector<platform::CLLocation>&) override;
    void didUpdateHeading(platform::CLLocationManager&, const platform::CLHeading&) override;
    void didChangeAuthorizationStatus(platform::CLLocationManager&, platform::CLAuthorizationStatus status) override;
    void centralManagerDidUpdateState(platform::CBCentralManager& central) override;
    void didDiscoverPeripheral(platform::CBCentralManager&, const platform::CBPeripheral&,
                               const platform::CBAdvertisementData& data, int rssi) override;
    void clickedButtonAtIndex(platform::AlertView& alert, int buttonIndex) override;

    // --- Scan map ---
    void onLeScanCallback(const std::vector<platform::CLBeacon>& beacons);
    void startTimerToCheckExpireOfBeaconScanMap();
    void stopTimerToCheckExpireOfBeaconScanMap();
    void TimerTaskToCheckExpireOfBeaconScanMap();

    // State, for the engine and tests.
    ApprovalStatus approvalStatus() const { return approvalStatus_; }
    int32_t bluetoothStatus() const { return bluetoothStaus; }
    int64_t lastProximity() const { return lastProximity_; }
    const std::map<std::string, std::string>& scanList() const { return scanList_; }
    std::shared_ptr<platform::CLLocationManager> locationManager() const { return locationManager_; }
    std::shared_ptr<platform::CBCentralManager> centralManager() const { return centralManager_; }
    bool hasExpiryTimer() const;
    int64_t currentDirectionAccuracy() const { return currentDirectionAccuracy_; }

private:
    explicit TavroBleService(PresenceEngine* engine);
    void configureLocationManager();
    // The callable is a template parameter, so a lambda can be passed without wrapping it. The
    // body must be visible wherever this is instantiated.
    template <typename Call>
    void toListeners(Call call);
    // Takes the batch by value, so a caller that is done with its vector can move it in instead of
    // copying every beacon.
    void queueBatch(std::vector<platform::CLBeacon> batch);

    // The filtering backlog, shared with the one drain that runs on the filtering queue.
    struct Backlog {
        // Guards all the fields below, which are touched from both the main queue and the
        // filtering queue.
        std::mutex mutex;
        std::deque<std::vector<platform::CLBeacon>> batches;
        // Must be read and changed under the same lock as the deque. Otherwise a batch could be
        // added just as a drain finds the deque empty and ends, and it would wait with nothing
        // running to take it.
        bool draining = false;
        // Moves on at each cancel: a drain of an earlier round stops taking batches.
        uint64_t round = 0;
        // With 16 batches waiting, a 17th pushes out the oldest and raises this by one.
        uint64_t dropped = 0;
    };
    // Static, with everything passed in, so a queued drain need not keep the service alive: it
    // shares the backlog and only watches the filter, which may be gone by the time it runs. The
    // round is the one the drain began in; a drain begun in round 3 that finds 4 after a cancel
    // takes no more batches.
    static void drain(const std::shared_ptr<Backlog>& backlog, const std::weak_ptr<ScanBatchFilter>& filter,
                      uint64_t round);

    std::shared_ptr<platform::CLLocationManager> locationManager_;
    std::shared_ptr<platform::CBCentralManager> centralManager_;
    // One listener per key, held strongly. A listener that itself holds a shared_ptr to this
    // service forms a cycle that lasts until its entry is removed.
    std::map<std::string, std::shared_ptr<LocationListenerDelegate>> locationDelegates;
    // Not owned: a raw pointer that keeps nothing alive, so the engine has to outlive every use
    // made of it here.
    PresenceEngine* presenceMonSvc;
    bool bluetoothReady = false;
    int64_t lastProximity_ = 0;
    std::map<std::string, std::string> scanList_;
    bool bleServiceAlone = false;
    std::optional<std::string> uuidForAttendance;
    std::vector<std::string> attendanceBeaconList;
    std::map<std::string, std::string> deviceInfoList;
    std::vector<int64_t> attendanceMajorList;
    std::map<std::string, BeaconScanInfo> beaconScanMap;
    std::shared_ptr<platform::Timer> mTimerBeaconScanMap;
    // Start-up begins with the Bluetooth step, the first value of the enum.
    ApprovalStatus approvalStatus_ = ApprovalStatus::Bluetooth;
    std::unique_ptr<platform::OperationQueue> queue_;
    // Held through a pointer so that a drain can outlast the service, and so that a const method
    // such as droppedBatches can still lock the mutex.
    std::shared_ptr<Backlog> backlog_ = std::make_shared<Backlog>();
    int32_t bluetoothStaus = 0;
    int64_t currentDirectionAccuracy_ = -1;
    std::unique_ptr<SensorsManager> sensorMgr_;
    std::shared_ptr<LocationListenerDelegate> locationListenerDelegate;
    std::shared_ptr<ScanBatchFilter> batchFilter_;
    bool isUsingSensorManager_ = false;
    std::shared_ptr<platform::AlertView> permissionAlert_;
};

}  // namespace tavro
