#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "positioning/Engine/ContentProvider.h"
#include "positioning/Engine/ContentServices.h"
#include "positioning/Engine/PresenceDelegates.h"
#include "positioning/Scanner/ScannerInterfaces.h"

namespace tavro {

// One beacon's visit: its record in the beacon table and the delivery records of the
// contents mapped to it. Reached only through its BeaconHistoryManager, under the manager's
// lock.
class BeaconVisitHistory : public std::enable_shared_from_this<BeaconVisitHistory> {
public:
    static std::shared_ptr<BeaconVisitHistory> make(const std::string& beaconId, const std::string& uuid, int64_t major,
                                                    int64_t minor);

    // The beacon's record, reloaded while it has none (a beacon missing from the table is
    // looked up again on every query).
    std::shared_ptr<BeaconInfo> getBeaconData();
    void resetStayCount();
    void resetData();
    void loadContentData();
    // The records due for a reading of this strength; each one selected counts as shown.
    std::vector<std::shared_ptr<BeaconContent>> getShowingItems(int64_t rssi);
    size_t getContentCount() const { return contents.size(); }
    std::string toString() const;

    bool dirty = true;
    std::string beaconId;
    std::string uuid;
    int64_t major = 0;
    int64_t minor = 0;
    std::shared_ptr<BeaconInfo> curBeacon;
    int64_t codeNum = 0;
    double vistStartTime = 0;
    std::map<std::string, std::shared_ptr<BeaconContent>> contents;
    std::shared_ptr<ContentProvider> contentProvider;

private:
    BeaconVisitHistory() = default;
};

// The visit histories of one content service, reloaded when the site tables change. The
// sync parsers reload from their threads while readings select on the filtering queue; one
// lock keeps the two apart.
class BeaconHistoryManager : public BeaconUpdateListenerDelegate {
public:
    std::shared_ptr<BeaconVisitHistory> findMakeHistory(const std::string& key, const std::string& uuid, int64_t major,
                                                        int64_t minor);
    bool isAuthorizedBeacon(const std::string& key, const std::string& uuid, int64_t major, int64_t minor);
    std::shared_ptr<BeaconVisitHistory> getVisitHistory(const std::string& key, const std::string& uuid, int64_t major,
                                                        int64_t minor, const std::string& macAddr);
    std::shared_ptr<BeaconInfo> checkBeaconVisit(const std::string& key, const std::string& uuid, int64_t major,
                                                 int64_t minor, int64_t rssi, const std::string& macAddr);
    void onBeaconDBUpdateCompleted(const std::string& uuid) override;
    void onContentDBUpdateCompleted(const std::string& uuid) override;
    void clearAllHistory();
    size_t historyCount() const;

    // Held while a selection reads a history.
    std::recursive_mutex& lock() const { return lock_; }

private:
    void resetAll();

    mutable std::recursive_mutex lock_;
    std::map<std::string, std::shared_ptr<BeaconVisitHistory>> beaconVisitList;
    std::shared_ptr<BeaconVisitHistory> lastCheckedHistory;
};

// The selection for one beacon: the records due at a reading are delivered on main.
class HandleScenarios {
public:
    HandleScenarios(std::shared_ptr<BeaconHistoryManager> manager, const std::string& beaconId,
                    const std::string& uuid, int64_t major, int64_t minor);
    void Process(const std::string& addr, int64_t rssi, const std::optional<std::string>& strongestBeaconId);
    void ProcessScenarios(BeaconVisitHistory& history);

    std::string beaconId;
    std::string uuid;
    int64_t major = 0;
    int64_t minor = 0;
    std::string macAddr;
    int64_t rssi = 0;
    std::shared_ptr<BeaconHistoryManager> beaconManager;
};

// One started content service: takes every filtered reading and delivers the contents of
// the strongest authorised beacon. Readings arrive on the filtering queue, one at a time.
class BleAdService {
public:
    explicit BleAdService(std::weak_ptr<StrongestBeaconTracker> tavroBleService);

    void handleScanResult(const std::string& key, const std::string& uuid, int64_t major, int64_t minor,
                          int64_t avrRssi, int64_t rssi, double sensorValue);
    void processAdvertisementBeacon(const std::string& key, const std::string& uuid, int64_t major, int64_t minor,
                                    int64_t rssi, const std::string& strongestBeaconId, const std::string& addr);
    std::optional<std::string> getStrongestBeacon(const std::string& appId) const;
    static bool checkIfCouponBeacon(int64_t major, int64_t minor);
    void setBeaconContentInfoDelegate(std::shared_ptr<BeaconContentDetectDelegate> delegate);
    void setAdvertiseUUID(const std::optional<std::string>& uuid);

    // Shared by every instance.
    static std::shared_ptr<BeaconContentDetectDelegate> sharedContentDelegate();
    static std::shared_ptr<BeaconUpdateListenerDelegate> sharedBeaconUpdateDelegate();
    static void setCouponNotiTerm(int termMs);
    static void clearAllCouponNotis();
    // No shared delegates and the start show interval (tests).
    static void resetForTesting();

    const std::shared_ptr<BeaconHistoryManager>& beaconManager() const { return beaconManager_; }
    std::optional<std::string> uuidForAd() const { return uuidForAd_; }

private:
    std::weak_ptr<StrongestBeaconTracker> tavroBleService_;
    std::optional<std::string> uuidForAd_;
    std::shared_ptr<BeaconHistoryManager> beaconManager_ = std::make_shared<BeaconHistoryManager>();
    std::map<std::string, std::string> couponBeaconList;
    std::map<std::string, std::shared_ptr<HandleScenarios>> scenarioList;
};

// The engine's content service: each start makes a new BleAdService in place of the last;
// readings go to the current one.
class BeaconContentDelivery : public BeaconContentService {
public:
    explicit BeaconContentDelivery(std::weak_ptr<StrongestBeaconTracker> tracker) : tracker_(std::move(tracker)) {}

    void startBleAdService() override;
    void handleScanResult(const std::string& key, const std::string& uuid, int64_t major, int64_t minor,
                          int64_t avrRssi, int64_t rssi, double sensorValue) override;
    void setBeaconContentDetectDelegate(std::shared_ptr<BeaconContentDetectDelegate> delegate) override;
    void setAdvertiseUUID(const std::optional<std::string>& uuid) override;
    std::shared_ptr<BeaconUpdateListenerDelegate> sharedBeaconUpdateDelegate() const override;
    void setCouponNotiTerm(int term) override;
    void clearAllCouponNotis() override;

    std::shared_ptr<BleAdService> current() const;

private:
    std::weak_ptr<StrongestBeaconTracker> tracker_;
    mutable std::mutex lock_;
    std::shared_ptr<BleAdService> service_;
};

}  // namespace tavro
