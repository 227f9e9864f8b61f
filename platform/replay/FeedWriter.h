#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/PlatformExport.h"
#include "platform/bluetooth/Bluetooth.h"
#include "platform/location/Location.h"
#include "platform/replay/FeedReplay.h"

namespace platform::replay {

// A beacon heard along one leg of a walk, its RSSI moving evenly from `rssiFrom` to `rssiTo`.
struct BeaconRamp {
    std::string uuid;
    uint16_t major = 0;
    uint16_t minor = 0;
    int rssiFrom = -70;
    int rssiTo = -70;
    CLProximity proximity = CLProximity::Near;
};

// One leg of a walk: how long it lasts and what is heard.
struct WalkLeg {
    double seconds = 1;
    std::vector<BeaconRamp> beacons;
};

// Writes recorded feeds from C++ (for tests, scenarios and the demo).
class PLATFORM_EXPORT FeedWriter {
public:
    FeedWriter& fix(double t, double latitude, double longitude);
    FeedWriter& heading(double t, double trueHeading, double magneticHeading, double accuracy);
    FeedWriter& beacons(double t, const std::vector<CLBeacon>& batch);
    FeedWriter& authorization(double t, CLAuthorizationStatus status);
    FeedWriter& bluetooth(double t, CBManagerState state);
    FeedWriter& advertisement(double t, const CBPeripheral& peripheral, const CBAdvertisementData& data, int rssi);
    FeedWriter& accel(double t, double x, double y, double z);
    FeedWriter& yaw(double t, double radians);
    // A ranging batch every `period` seconds from `start`, leg after leg; within a leg each
    // beacon's RSSI moves linearly from its first to its last value (rounded to whole dBm).
    FeedWriter& walk(const std::vector<WalkLeg>& legs, double start = 0, double period = 1.0);
    FeedWriter& add(FeedEvent event);

    const std::vector<FeedEvent>& events() const { return events_; }
    std::string text() const { return write(events_); }

private:
    std::vector<FeedEvent> events_;
};

}  // namespace platform::replay
