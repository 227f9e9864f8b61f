#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Arrival/ArrivalMessages.h"
#include "platform/bluetooth/Bluetooth.h"
#include "platform/foundation/Http.h"
#include "platform/location/BeaconRanging.h"
#include "platform/location/Location.h"

namespace app {

// The minimal HTTP client of the third detector's spot list: one GET, its body or its
// transport error handed to the main thread, the caller waiting there until it is handled
// (or until the main loop stops, when it is dropped).
// Receivers are held weakly: a receiver gone by the time the answer comes gets nothing.
class ZVHTTPRequest : public std::enable_shared_from_this<ZVHTTPRequest> {
public:
    using BodyHandler = std::function<void(const platform::Bytes&)>;
    using ErrorHandler = std::function<void(const std::optional<std::string>& errorDescription)>;

    static constexpr double kTimeoutSeconds = 10;

    static std::shared_ptr<ZVHTTPRequest> make() { return std::shared_ptr<ZVHTTPRequest>(new ZVHTTPRequest()); }

    void setDelegate(std::weak_ptr<void> target, BodyHandler selector);
    void setDelegate_err(std::weak_ptr<void> target, ErrorHandler selector);
    // False, and no request, for an empty address or one that is no http(s) URL. The body
    // object is not sent.
    bool requestUrl(const std::string& url, const platform::Json& bodyObject = nullptr);

    platform::Bytes receivedData;

private:
    ZVHTTPRequest() = default;
    void finished(const platform::HttpResponse& response);

    std::weak_ptr<void> target_;
    BodyHandler selector_;
    std::weak_ptr<void> target_err_;
    ErrorHandler selector_err_;
};

// One ranged beacon, as the ranging package reported it.
struct Item_ZVBeaconData {
    std::string proximityUUID;
    std::string str_UUID;
    int64_t major = 0;
    int64_t minor = 0;
    int64_t rssi = 0;
    double distance = -1;
    int64_t power = 0;
};

// What the third detector tells its delegate, on the main thread. Every operation is
// optional: `respondsTo` says which ones the delegate has, and one it lacks is never sent
// (a delegate without the welcome gets its first confirmation as an arrival).
class ZVBeaconControllerDelegate {
public:
    enum class Operation { Welcome, Arrived, SendMSG, DidUpdateLocation };
    virtual ~ZVBeaconControllerDelegate() = default;
    virtual bool respondsTo(Operation) const { return true; }
    virtual void ZVBeaconControllerWelcome(const Item_ZVSpotData& /*spot*/) {}
    virtual void ZVBeaconControllerArrived(const Item_ZVSpotData& /*spot*/, bool /*buildingChanged*/,
                                           bool /*floorChanged*/) {}
    virtual void ZVBeaconControllerSendMSG(const std::string& /*message*/) {}
    virtual void ZVBeaconControllerDidUpdateLocation(const platform::CLLocation& /*location*/) {}
};

// The third beacon detector: loads its spot list (or the stored copy), ranges its target
// UUIDs, picks the strongest known beacon above its spot's threshold in every batch and
// confirms a spot after a run of picks: a welcome for the first, an arrival for every later
// change. Keeps a presence flag over the last non-empty batch. One per process, main thread
// only.
class ZVBeaconController : public std::enable_shared_from_this<ZVBeaconController>,
                           public platform::BeaconRangingDelegate,
                           public platform::CLLocationManagerDelegate,
                           public platform::CBCentralManagerDelegate {
public:
    static constexpr const char kCacheFileName[] = "localZVBeaconData";
    static constexpr const char kProgressShow[] = "NOTI_ZV_MBPROGRESS_SHOW";
    static constexpr const char kProgressHide[] = "NOTI_ZV_MBPROGRESS_HIDE";

    static std::shared_ptr<ZVBeaconController> sharedController();
    static void resetSharedController();
    // The process-wide scan offset and presence time-out back to 2 and 10 (tests).
    static void resetProcessSettingsForTesting();

    ~ZVBeaconController() override;

    // --- Configuration ---
    std::shared_ptr<ZVBeaconControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ZVBeaconControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    void setControllerCmsURL(const std::string& url) { cmsURL = url; }
    static void setControlerScanOffset(int64_t offset);
    static int64_t scanOffset();
    static void setControllerIsThereBeaconOffset(int64_t offset);
    static int64_t isThereBeaconOffset();
    void addControllerTargetUUID(const std::string& uuid);

    // --- Life cycle ---
    void startController();
    void stopController();
    void startService();
    void stopService();
    void startLocationService();
    void stopLocationService();
    void updateLocationService();
    void startBeaconService();
    void stopBeaconService();
    bool checkAuthorizationBLE() const;

    std::optional<Item_ZVSpotData> getLastArrivedItem() const;
    bool getControllerIsThereBeacon() const { return isThereBeacon; }
    void sendMSG(const std::string& message);
    // Told every message the detector sends (the scenario journal shows them).
    using MessageObserver = std::function<void(const std::string& message)>;
    static void setMessageObserver(MessageObserver observer);

    // --- Spot list ---
    void postSpotDataToServer();
    void didReceiveFinished_Json(const platform::Bytes& data);
    void didReceiveError_Json(const std::optional<std::string>& errorDescription);
    void processJsonData(const platform::Json& answer);
    bool writeJsonToFile(const std::optional<platform::Bytes>& data, const std::string& fileName);
    std::optional<platform::Bytes> readJsonToFile(const std::string& fileName);

    // --- Pick and confirmation ---
    bool checkArriveChanged(const std::string& key);
    bool checkBuildingChanged(const Item_ZVSpotData::Text& building) const;
    bool checkFloorChanged(const Item_ZVSpotData::Text& floor) const;
    static bool isEmptyString(const Item_ZVSpotData::Text& text);
    // Nothing, or the JSON null value.
    static bool isNullObject(const platform::Json* value) { return !value || value->is_null(); }
    int64_t getScanType() const { return scanType; }
    void setScanType(int64_t type) { scanType = type; }
    static std::optional<std::string> trim(const Item_ZVSpotData::Text& text);

    // --- Platform reports ---
    using platform::CLLocationManagerDelegate::didChangeAuthorizationStatus;
    using platform::CLLocationManagerDelegate::didRangeBeacons;
    void didRangeBeacons(platform::BeaconRangingManager&, const std::vector<platform::CLBeacon>& beacons,
                         const platform::CLBeaconRegion& region) override;
    void didDiscoverDevices(platform::BeaconRangingManager&, const std::vector<platform::DiscoveredDevice>& devices) override;
    void didChangeAuthorizationStatus(platform::BeaconRangingManager&, platform::CLAuthorizationStatus status) override;
    void didUpdateLocations(platform::CLLocationManager&, const std::vector<platform::CLLocation>& locations) override;
    void centralManagerDidUpdateState(platform::CBCentralManager& central) override;

    // --- Fields ---
    std::vector<Item_ZVSpotData> arr_SpotDatas;
    std::map<std::string, Item_ZVSpotData> dic_SpotDatas;
    std::vector<Item_ZVBeaconData> arr_CatchBeacons;
    bool canDeviceBLE = false;
    bool needToSkipWelcome = false;
    bool isThereBeacon = false;
    std::shared_ptr<platform::CLLocationManager> locationManager;
    std::optional<platform::CLLocation> location;
    std::shared_ptr<platform::BeaconRangingManager> beaconManager;
    std::vector<platform::DiscoveredDevice> beaconsArray;
    int64_t centralState = 0;
    std::shared_ptr<platform::CBCentralManager> centralManager;
    std::string cmsURL;
    std::optional<std::map<std::string, std::string>> dicTargetUUID;
    std::optional<std::map<std::string, std::shared_ptr<platform::CLBeaconRegion>>> dicTargetRegion;
    std::string tempArrivedKey;
    std::string lastConfirmArrivedKey;
    int64_t countToChange = 0;
    std::optional<Item_ZVSpotData> lastConfirmArrivedItem;
    double lastMilisecond = 0;
    std::string documentsDirectoryPath;
    // Kept for its accessors; nothing reads it.
    int64_t scanType = 0;

private:
    ZVBeaconController() = default;
    void showLocationAlert(const std::string& titleKey, const std::string& messageKey);
    bool delegateHas(ZVBeaconControllerDelegate::Operation operation) const;

    std::weak_ptr<ZVBeaconControllerDelegate> delegate_;
};

// The application's door to the third detector: no state of its own, every operation goes
// to the shared controller.
class ZVBeaconManager {
public:
    void setDelegate(std::weak_ptr<ZVBeaconControllerDelegate> delegate);
    void setCmsURL(const std::string& url);
    void setScanOffset(int64_t offset);
    void addTargetUUID(const std::string& uuid);
    void setIsThereBeaconOffset(int64_t offset);
    void startManager();
    void managerSwitftStart();
    void stopManager();
    void managerSwitftStop();
    std::optional<Item_ZVSpotData> getLastZVSpotData();
    bool isThereBeacon();
};

}  // namespace app
