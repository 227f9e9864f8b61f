#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/PlatformExport.h"
#include "platform/foundation/Json.h"

namespace platform {

// Applies one location event ({"fix":...}, {"beacons":...}, ...) to the simulated location
// device (defined beside it).
void applyLocationFeedEvent(const Json& event);

namespace replay {

// One timed event of a recorded feed: seconds from the start of the playback, and one kind
// with its value.
struct FeedEvent {
    double t = 0;
    std::string kind;
    Json value;
    bool operator==(const FeedEvent&) const = default;
};

// A recorded feed is JSON lines, one object per line of exactly "t" and one kind; blank lines
// and lines starting with "#" are skipped. Kinds:
//   location:  {"t":0,"fix":[lat,lon]}  {"t":1,"error":code}
//              {"t":2,"heading":[true,magnetic,accuracy]}
//              {"t":3,"beacons":[[uuid,major,minor,rssi,proximity,accuracy,power],...]}
//              (the trailing values may be left off: proximity unknown, no accuracy, power 0)
//              {"t":4,"enter":"id"}  {"t":5,"exit":"id"}  {"t":6,"services":true}
//              {"t":7,"authorization":4}
//   Bluetooth: {"t":0,"bluetooth":5}  (0 unknown .. 4 powered off, 5 powered on)
//              {"t":1,"advertisement":{"id":"...","name":"...","localName":"...","txPower":-59,
//                                      "serviceData":{"180A":"112233..."},"rssi":-60}}
//   motion:    {"t":0,"accel":[x,y,z]} (g; null: no reading)  {"t":0,"yaw":radians}
// Kinds this player does not know are skipped when played. None (with the line in
// `problem`) when a line does not read or nests deeper than a few levels.
PLATFORM_EXPORT std::optional<std::vector<FeedEvent>> parse(const std::string& text, std::string* problem = nullptr);
// The lines of the events, in order, in the platform's compact JSON.
PLATFORM_EXPORT std::string write(const std::vector<FeedEvent>& events);

// Plays the events on the main queue, each at its offset from now. False (and nothing
// scheduled) when the text does not read.
PLATFORM_EXPORT bool schedule(const std::string& text, std::string* problem = nullptr);
// Applies one event now (to the location, Bluetooth or motion device).
PLATFORM_EXPORT void apply(const FeedEvent& event);

}  // namespace replay
}  // namespace platform
