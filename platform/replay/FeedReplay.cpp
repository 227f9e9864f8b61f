/*
 * Turns recorded feed text into timed events and back, and plays them into the simulated devices.
 * schedule parses the whole text before it queues anything, and each queued event later reaches
 * apply, which picks the device by kind. Errors are treated in two ways: a line that does not read
 * rejects the whole text, while a badly shaped value inside a readable event only drops that event
 * at playback.
 */
#include "platform/replay/FeedReplay.h"

#include <cmath>
#include <sstream>

#include "platform/bluetooth/Bluetooth.h"
#include "platform/foundation/MainQueue.h"
#include "platform/motion/Motion.h"

namespace platform::replay {
namespace {

// Deepest nesting a feed line needs: {"beacons":[[...]]} and advertisement service data.
constexpr int kMaxDepth = 4;

// Takes two digits per byte, high one first, in either case: "1a" gives 1 * 16 + 10 = 26. An odd
// length or any other character fails the whole string; empty text gives no bytes.
std::optional<std::vector<uint8_t>> fromHex(const std::string& text) {
    if (text.size() % 2) return std::nullopt;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < text.size(); i += 2) {
        auto nibble = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return bytes;
}

// Only "id" is required: without it at() throws, and apply drops the whole advertisement. An
// optional field of the wrong type is passed over, and so is a service data entry whose hex does
// not read.
void applyAdvertisement(const Json& v) {
    CBPeripheral peripheral;
    peripheral.identifier = v.at("id").get<std::string>();
    if (v.contains("name") && v["name"].is_string()) peripheral.name = v["name"].get<std::string>();
    CBAdvertisementData data;
    if (v.contains("localName") && v["localName"].is_string()) data.localName = v["localName"].get<std::string>();
    if (v.contains("txPower") && v["txPower"].is_number_integer()) data.txPowerLevel = v["txPower"].get<int>();
    if (v.contains("serviceData") && v["serviceData"].is_object())
        for (const auto& [uuid, hex] : v["serviceData"].items())
            if (hex.is_string())
                if (auto bytes = fromHex(hex.get<std::string>())) data.serviceData[uuid] = *bytes;
    if (v.contains("services") && v["services"].is_array())
        for (const auto& s : v["services"])
            if (s.is_string()) data.serviceUUIDs.push_back(s.get<std::string>());
    int rssi = v.contains("rssi") && v["rssi"].is_number_integer() ? v["rssi"].get<int>() : -127;
    BluetoothDevice::shared().advertise(peripheral, data, rssi);
}

}  // namespace

std::optional<std::vector<FeedEvent>> parse(const std::string& text, std::string* problem) {
    std::vector<FeedEvent> events;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        auto start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos || line[start] == '#') continue;
        std::optional<Json> event;
        // The depth is checked before the parser sees the line; a line that nests too deep leaves
        // the event empty and is refused below like a malformed one.
        if (!json::nestsTooDeep(line, kMaxDepth)) event = json::parse(line, false);
        // Exactly two keys with "t" among them leaves one kind, so the loop below sets it once.
        // {"t":1,"yaw":0,"accel":null} has three and is refused, as is a negative time.
        bool usable = event && event->is_object() && event->size() == 2 && event->contains("t") &&
                      (*event)["t"].is_number() && (*event)["t"].get<double>() >= 0 &&
                      std::isfinite((*event)["t"].get<double>());
        if (!usable) {
            // The number counts blank and comment lines too, so it matches the line in the text.
            if (problem) *problem = "line " + std::to_string(number) + ": " + line;
            return std::nullopt;
        }
        FeedEvent e;
        e.t = (*event)["t"].get<double>();
        for (const auto& [key, value] : event->items())
            if (key != "t") {
                e.kind = key;
                e.value = value;
            }
        events.push_back(std::move(e));
    }
    return events;
}

std::string write(const std::vector<FeedEvent>& events) {
    std::string out;
    for (const auto& e : events) {
        Json line = Json::object();
        line["t"] = e.t;
        line[e.kind] = e.value;
        out += json::compact(line);
        out += "\n";
    }
    return out;
}

bool schedule(const std::string& text, std::string* problem) {
    auto events = parse(text, problem);
    if (!events) return false;
    // Each callback holds its own copy of the event, since the parsed list is gone by the time it
    // runs.
    for (auto& e : *events) MainQueue::shared().asyncAfter(e.t, [e = e] { apply(e); });
    return true;
}

void apply(const FeedEvent& e) {
    // A malformed value inside a known kind is dropped rather than stopping the playback.
    try {
        if (e.kind == "bluetooth") {
            int raw = e.value.get<int>();
            // Numbers outside the known states are dropped before the cast.
            if (raw >= 0 && raw <= 5) BluetoothDevice::shared().setState(static_cast<CBManagerState>(raw));
        } else if (e.kind == "advertisement") {
            applyAdvertisement(e.value);
        } else if (e.kind == "accel") {
            // Null clears the reading. An array that is too short throws while the arguments are
            // built, so the earlier reading stays.
            if (e.value.is_null())
                MotionDevice::shared().setAcceleration(std::nullopt);
            else
                MotionDevice::shared().setAcceleration(CMAcceleration{
                    e.value.at(0).get<double>(), e.value.at(1).get<double>(), e.value.at(2).get<double>()});
        } else if (e.kind == "yaw") {
            MotionDevice::shared().setYaw(e.value.get<double>());
        } else {
            // Any other kind goes on to the location device, put back into the object shape it had
            // on its line.
            applyLocationFeedEvent(Json{{"t", e.t}, {e.kind, e.value}});
        }
    } catch (const Json::exception&) {
    }
}

}  // namespace platform::replay
