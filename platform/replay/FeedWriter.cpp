/*
 * Builds a feed event by event in the value shapes that the replay side reads. The methods for
 * single kinds, and walk by way of beacons, end in add, which appends and returns the writer so
 * calls can be chained. Events stay in call order and are not sorted by time.
 */
#include "platform/replay/FeedWriter.h"

#include <cmath>

namespace platform::replay {
namespace {

std::string toHex(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The columns are told apart by position alone, so their order must stay the one the feed format
// lists.
Json beaconRow(const CLBeacon& b) {
    return Json::array({b.proximityUUID, b.major, b.minor, b.rssi, static_cast<int>(b.proximity), b.accuracy});
}

}  // namespace

FeedWriter& FeedWriter::add(FeedEvent event) {
    events_.push_back(std::move(event));
    return *this;
}

FeedWriter& FeedWriter::fix(double t, double latitude, double longitude) {
    return add({t, "fix", Json::array({latitude, longitude})});
}

FeedWriter& FeedWriter::heading(double t, double trueHeading, double magneticHeading, double accuracy) {
    return add({t, "heading", Json::array({trueHeading, magneticHeading, accuracy})});
}

FeedWriter& FeedWriter::beacons(double t, const std::vector<CLBeacon>& batch) {
    Json rows = Json::array();
    for (const auto& b : batch) rows.push_back(beaconRow(b));
    return add({t, "beacons", rows});
}

FeedWriter& FeedWriter::authorization(double t, CLAuthorizationStatus status) {
    return add({t, "authorization", static_cast<int>(status)});
}

FeedWriter& FeedWriter::bluetooth(double t, CBManagerState state) {
    return add({t, "bluetooth", static_cast<int>(state)});
}

// Unset optional fields and empty lists are left out of the object instead of written as null; id
// and rssi are written every time.
FeedWriter& FeedWriter::advertisement(double t, const CBPeripheral& peripheral, const CBAdvertisementData& data,
                                      int rssi) {
    Json v = Json::object();
    v["id"] = peripheral.identifier;
    if (peripheral.name) v["name"] = *peripheral.name;
    if (data.localName) v["localName"] = *data.localName;
    if (data.txPowerLevel) v["txPower"] = *data.txPowerLevel;
    if (!data.serviceData.empty()) {
        Json sd = Json::object();
        for (const auto& [uuid, bytes] : data.serviceData) sd[uuid] = toHex(bytes);
        v["serviceData"] = sd;
    }
    if (!data.serviceUUIDs.empty()) v["services"] = data.serviceUUIDs;
    v["rssi"] = rssi;
    return add({t, "advertisement", v});
}

FeedWriter& FeedWriter::accel(double t, double x, double y, double z) {
    return add({t, "accel", Json::array({x, y, z})});
}

FeedWriter& FeedWriter::yaw(double t, double radians) { return add({t, "yaw", radians}); }

FeedWriter& FeedWriter::walk(const std::vector<WalkLeg>& legs, double start, double period) {
    double legStart = start;
    for (const auto& leg : legs) {
        // The small addend makes up for rounding in the division: 0.3 / 0.1 comes out just under 3
        // and would otherwise floor to 2. A leg shorter than one period still gives one batch.
        int steps = std::max(1, static_cast<int>(std::floor(leg.seconds / period + 1e-9)));
        for (int i = 0; i < steps; ++i) {
            // Runs from 0 at the first batch to 1 at the last; a single batch stays at rssiFrom
            // and avoids dividing by zero.
            double share = steps > 1 ? static_cast<double>(i) / (steps - 1) : 0.0;
            std::vector<CLBeacon> batch;
            for (const auto& ramp : leg.beacons) {
                CLBeacon b;
                b.proximityUUID = ramp.uuid;
                b.major = ramp.major;
                b.minor = ramp.minor;
                // From -70 to -60 in four steps gives -70, -67, -63, -60.
                b.rssi = static_cast<int>(std::lround(ramp.rssiFrom + (ramp.rssiTo - ramp.rssiFrom) * share));
                b.proximity = ramp.proximity;
                batch.push_back(b);
            }
            beacons(legStart + i * period, batch);
        }
        // The next leg starts after the full duration, not after the last batch: with a period of
        // 1, a 2.5 second leg has batches at 0 and 1, and the next begins at 2.5.
        legStart += leg.seconds;
    }
    return *this;
}

}  // namespace platform::replay
