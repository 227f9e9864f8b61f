#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "positioning/SdkCommon/SiteRecords.h"

namespace tavro {

class BeaconContentDetectDelegate;
class BeaconUpdateListenerDelegate;

// The process-wide store of the site's contents (beacons, code actions and mappings are
// filled by the parsers directly).
class SiteContentTable {
public:
    virtual ~SiteContentTable() = default;
    virtual void setContentsList(const std::map<int64_t, std::shared_ptr<ContentInfo>>& contents) = 0;
    virtual std::shared_ptr<ContentInfo> getContent(int64_t conNum) const = 0;
};

// Beacon content delivery: every filtered reading is offered to it; it decides for itself
// whether the beacon concerns it.
class BeaconContentService {
public:
    virtual ~BeaconContentService() = default;
    // Starts delivery (made by the scanning service on first start).
    virtual void startBleAdService() = 0;
    virtual void handleScanResult(const std::string& key, const std::string& uuid, int64_t major, int64_t minor,
                                  int64_t avrRssi, int64_t rssi, double sensorValue) = 0;
    virtual void setBeaconContentDetectDelegate(std::shared_ptr<BeaconContentDetectDelegate> delegate) = 0;
    virtual void setAdvertiseUUID(const std::optional<std::string>& uuid) = 0;
    // Class-wide in the content service.
    virtual std::shared_ptr<BeaconUpdateListenerDelegate> sharedBeaconUpdateDelegate() const = 0;
    virtual void setCouponNotiTerm(int term) = 0;
    virtual void clearAllCouponNotis() = 0;
};

}  // namespace tavro
