#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/location/Location.h"
#include "positioning/BaseUtil/Pos.h"
#include "positioning/SdkCommon/PresenceRecords.h"

namespace tavro {

class BeaconContentDetectDelegate;
class BeaconUpdateListenerDelegate;

// Location events, on the main queue: positions and areas from the engine, beacon lists and
// orientation from the scanning service. Every operation is optional.
class LocationListenerDelegate {
public:
    virtual ~LocationListenerDelegate() = default;
    // idx: node index, -1 for a raw position, 0 without a route graph.
    virtual void onLocationChanged(const Pos& /*pos*/, int64_t /*idx*/, bool /*isOutOfPath*/) {}
    virtual void onAreaChanged(const std::optional<AreaInfo>& /*previous*/, const std::optional<AreaInfo>& /*current*/) {}
    virtual void onBeaconListReceived(const std::vector<platform::CLBeacon>&) {}
    virtual void onOrientationChanged(const std::string& /*direction*/, double /*degree*/) {}
    virtual void onOrientationAccuracyChanged(int64_t /*level*/) {}
};

// The positioning engine as the scanning service and the sensors call it.
class PresenceEngine {
public:
    virtual ~PresenceEngine() = default;
    virtual std::optional<std::string> getPresenceUUID() const = 0;
    virtual void ClearAllFloor() {}
    virtual void checkDirection(const std::string& /*direction*/, double /*degree*/,
                                const std::string& /*directionWithoutMagnetic*/, double /*degreeWithoutMagnetic*/) {}
    virtual bool getUseOrientationSensorWithoutMagnetic() const { return true; }
    // One filtered reading (full key, smoothed and raw RSSI, movement since the last batch).
    virtual void handleScanResult(const std::string& /*key*/, int64_t /*avrRssi*/, int64_t /*rssi*/,
                                  double /*sensorValue*/) {}
    // End of a batch that held a beacon other than a coupon beacon.
    virtual void processBroadcastAndSend() {}
};

// Filters one ranging batch; runs on the scanning service's serial queue, one batch at a
// time in arrival order. Also keeps the per-beacon signal filters and strongest-beacon
// windows the engine registers beacons with.
class ScanBatchFilter {
public:
    virtual ~ScanBatchFilter() = default;
    virtual void filterBatch(const std::vector<platform::CLBeacon>& batch) = 0;
    virtual void insertBeacon(const std::string& /*beaconId*/) {}
    // A strongest-beacon window alone, without a signal filter.
    virtual void runStrongestBeacon(const std::string& /*beaconId*/) {}
    virtual void deleteBeacon(const std::string& /*beaconId*/) {}
    virtual void stopAll() {}
    virtual std::optional<std::string> getStrongestBeacon() const { return std::nullopt; }
};

// The strongest-beacon tracker as content delivery reaches it through the scanning service.
class StrongestBeaconTracker {
public:
    virtual ~StrongestBeaconTracker() = default;
    // Gives the beacon a window (UUID, major and minor as decimal text) unless it has one.
    virtual void runStrongestBeacon(const std::string& uuid, const std::string& major, const std::string& minor) = 0;
    // The key of the current strongest beacon, or none.
    virtual std::optional<std::string> getStrongestBeacon() const = 0;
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
