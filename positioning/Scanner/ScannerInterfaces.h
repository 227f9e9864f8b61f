#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/location/Location.h"

namespace tavro {

// What the map screen and other listeners hear from the scanning service, on the main queue.
class LocationListenerDelegate {
public:
    virtual ~LocationListenerDelegate() = default;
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
};

// Filters one ranging batch; runs on the scanning service's serial queue, one batch at a
// time in arrival order. Also keeps the per-beacon signal filters and strongest-beacon
// windows the engine registers beacons with.
class ScanBatchFilter {
public:
    virtual ~ScanBatchFilter() = default;
    virtual void filterBatch(const std::vector<platform::CLBeacon>& batch) = 0;
    virtual void insertBeacon(const std::string& /*beaconId*/) {}
    virtual void deleteBeacon(const std::string& /*beaconId*/) {}
    virtual void stopAll() {}
    virtual std::optional<std::string> getStrongestBeacon() const { return std::nullopt; }
};

}  // namespace tavro
