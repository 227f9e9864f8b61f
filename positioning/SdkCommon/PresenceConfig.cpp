/*
 * Keeps the process-wide values behind PresenceConfig and Config: one atomic for each number or
 * flag, and four texts that share one mutex. Apart from the RSSI corrections, which are stored as
 * given, a number passes through bounded or boundedInt on its way in, so readers find it already
 * within its range. Each setting stands alone: a caller that reads several while another thread
 * writes may see a mix of old and new. The two reset functions put back the start values, and each
 * covers only its own class. Endpoint texts are put together on each call from the edition's host
 * and a fixed path.
 */
#include "positioning/SdkCommon/PresenceConfig.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "platform/foundation/Log.h"
#include "platform/foundation/Settings.h"

namespace tavro {
namespace {

// Any beacon UUID serves until the engine has a site; nothing depends on this one.
constexpr const char kDefaultUuid[] = "24DDF411-8CF1-440C-87CD-E368DAF9C93E";

// The setting is asked for on each call and nothing is kept here. The paths joined to it below
// begin with a slash, so a host value that itself ended in one would give a double slash in the
// endpoint.
std::string apiHost() {
    return platform::EditionSettings::shared().string("positioningApiBase", "https://api.tavro-presence.com");
}

// Guards the four texts below, because copying a std::string while another thread assigns it is a
// data race. It is not recursive: code that holds it must not call a text getter or setter, or the
// thread blocks on itself.
std::mutex textMutex;
// The start values from here on are written a second time in resetTuningValues, so a new default
// has to be entered in both places. They are constants given to constexpr constructors, so they
// are in place before any dynamic initialisation can read them.
std::atomic<int> v_JUMP_DELAY{2000};
std::atomic<int> v_SUSTAIN_TIME{3000};
std::atomic<int> v_SERVER_SEND_TERM{3000};
std::atomic<int> v_BROADCAST_TERM{0};
std::atomic<int> v_SIG_REMOVE_TIME{10000};
std::atomic<int> v_SHORTEST_PATH_THRESHOLD_VALUE{6};
std::atomic<int> v_GEFOENCE_START_HEARTBEAT_DELAY{3};
std::atomic<int> v_GEFOENCE_DETECT_DELAY{3};
std::atomic<int> v_FLOOR_BEACON_RSSI_CORRECTION_VALUE{0};
std::atomic<int> v_FLOOR_BEACON_RSSI_CORRECTION_VALUE_A{8};
std::atomic<int> v_FLOOR_BEACON_RSSI_CORRECTION_VALUE_B{11};
std::atomic<int> v_FLOOR_BEACON_RSSI_CORRECTION_VALUE_C{8};
std::atomic<int> v_FLOOR_BEACON_RSSI_CORRECTION_VALUE_D{11};
// Held as a double although its getter returns an int; the fraction stays in the store and is
// dropped only on reading.
std::atomic<double> v_SIG_MAX{4.0};
std::atomic<double> v_NOISE{0.01};
std::atomic<double> v_SIG_MIN_VAR{1.0};
std::atomic<double> v_SIG_MAX_VAR{5.0};
std::atomic<double> v_SIG_AMP{5.0};
std::atomic<double> v_ARRIVAL_METER{3.0};
std::atomic<double> v_GEFOENCE_START_HEARTBEAT_PEROID{1.0};
std::atomic<bool> v_FLOOR_BEACON_DISABLE_A{false};
std::atomic<bool> v_FLOOR_BEACON_DISABLE_B{false};
std::atomic<bool> v_FLOOR_BEACON_DISABLE_C{false};
std::atomic<bool> v_FLOOR_BEACON_DISABLE_D{false};
std::atomic<bool> v_BOOTH_BEACON_DISABLE_A{false};
std::atomic<bool> v_BOOTH_BEACON_DISABLE_B{false};
std::atomic<bool> v_BOOTH_BEACON_DISABLE_C{false};
std::atomic<bool> v_BOOTH_BEACON_DISABLE_D{false};
std::string v_ACCESS_TOKEN = "";
std::string v_INSTANCE_ID = "";
std::string v_DEVICE_ID = "";
// Starts at the built-in UUID so that UUID() has one to return before setUUID is first called.
std::string v_UUID = kDefaultUuid;
// This flag and the count below belong to Config, so they are put back by
// Config::resetTuningValues and not by the PresenceConfig one.
std::atomic<bool> v_bIsScanListSuspended{false};
std::atomic<int64_t> v_BLE_COUNT{10};

// Ceiling for the millisecond settings: 24 * 60 * 60 * 1000 = 86400000, which fits an int with
// room to spare.
constexpr int kDayMs = 86400000;
// The same day counted in seconds, for the GEFOENCE delay and period settings. Swapping the two
// constants would shift a ceiling by a factor of 1000.
constexpr int kDaySeconds = 86400;

}  // namespace

// NaN is tested first because its comparisons are false, so std::clamp would hand it back
// unchanged. With the range 0 to 10000, 12000 becomes 10000, -3 becomes 0, NaN becomes 0 and plus
// infinity becomes 10000. lo must not be above hi, as std::clamp is undefined then.
double PresenceConfig::bounded(const char* name, double value, double lo, double hi) {
    double held = std::isnan(value) ? lo : std::clamp(value, lo, hi);
    // NaN differs from every number, so this one comparison also reports the NaN case. A value
    // already in range passes without a log line.
    if (held != value) {
        platform::logWarning("Tavro", std::string("refused ") + name + " = " + std::to_string(value) + "; held at " +
                                          std::to_string(held));
    }
    return held;
}

// The clamp comes before the cast because converting a double outside the int range is undefined.
// The cast drops a fraction silently: 7.9 within 0 to 10000 gives 7 with no log line, since only
// the range is checked.
int PresenceConfig::boundedInt(const char* name, double value, int lo, int hi) {
    return static_cast<int>(bounded(name, value, lo, hi));
}

int PresenceConfig::JUMP_DELAY() { return v_JUMP_DELAY.load(); }
// The int widens to double without loss, so bounding changes nothing in range: 2500 stays 2500, -5
// is held at 0 and 90000000 at 86400000. The other millisecond setters work the same way.
void PresenceConfig::setJUMP_DELAY(int value) { v_JUMP_DELAY.store(boundedInt("JUMP_DELAY", value, 0, kDayMs)); }
int PresenceConfig::SUSTAIN_TIME() { return v_SUSTAIN_TIME.load(); }
void PresenceConfig::setSUSTAIN_TIME(int value) { v_SUSTAIN_TIME.store(boundedInt("SUSTAIN_TIME", value, 0, kDayMs)); }
int PresenceConfig::SERVER_SEND_TERM() { return v_SERVER_SEND_TERM.load(); }
void PresenceConfig::setSERVER_SEND_TERM(int value) { v_SERVER_SEND_TERM.store(boundedInt("SERVER_SEND_TERM", value, 0, kDayMs)); }
int PresenceConfig::BROADCAST_TERM() { return v_BROADCAST_TERM.load(); }
// Zero is accepted here and is also the start value, so a reader must be ready for it, for
// instance before dividing by it.
void PresenceConfig::setBROADCAST_TERM(int value) { v_BROADCAST_TERM.store(boundedInt("BROADCAST_TERM", value, 0, kDayMs)); }
int PresenceConfig::SIG_REMOVE_TIME() { return v_SIG_REMOVE_TIME.load(); }
void PresenceConfig::setSIG_REMOVE_TIME(int value) { v_SIG_REMOVE_TIME.store(boundedInt("SIG_REMOVE_TIME", value, 0, kDayMs)); }
int PresenceConfig::SHORTEST_PATH_THRESHOLD_VALUE() { return v_SHORTEST_PATH_THRESHOLD_VALUE.load(); }
// The ceiling is a plain 10000 and not a day, as this setting is not held to a time range.
void PresenceConfig::setSHORTEST_PATH_THRESHOLD_VALUE(int value) { v_SHORTEST_PATH_THRESHOLD_VALUE.store(boundedInt("SHORTEST_PATH_THRESHOLD_VALUE", value, 0, 10000)); }
int PresenceConfig::GEFOENCE_START_HEARTBEAT_DELAY() { return v_GEFOENCE_START_HEARTBEAT_DELAY.load(); }
// Held to a day in seconds, unlike the settings above: 3000 passes unchanged and means fifty
// minutes here, but three seconds in setJUMP_DELAY.
void PresenceConfig::setGEFOENCE_START_HEARTBEAT_DELAY(int value) { v_GEFOENCE_START_HEARTBEAT_DELAY.store(boundedInt("GEFOENCE_START_HEARTBEAT_DELAY", value, 0, kDaySeconds)); }
int PresenceConfig::GEFOENCE_DETECT_DELAY() { return v_GEFOENCE_DETECT_DELAY.load(); }
void PresenceConfig::setGEFOENCE_DETECT_DELAY(int value) { v_GEFOENCE_DETECT_DELAY.store(boundedInt("GEFOENCE_DETECT_DELAY", value, 0, kDaySeconds)); }
int PresenceConfig::FLOOR_BEACON_RSSI_CORRECTION_VALUE() { return v_FLOOR_BEACON_RSSI_CORRECTION_VALUE.load(); }
// Stored without bounds, negative numbers included, and so are the four lettered corrections
// below. Code that adds them to a reading must cope with any int.
void PresenceConfig::setFLOOR_BEACON_RSSI_CORRECTION_VALUE(int value) { v_FLOOR_BEACON_RSSI_CORRECTION_VALUE.store(value); }
int PresenceConfig::FLOOR_BEACON_RSSI_CORRECTION_VALUE_A() { return v_FLOOR_BEACON_RSSI_CORRECTION_VALUE_A.load(); }
void PresenceConfig::setFLOOR_BEACON_RSSI_CORRECTION_VALUE_A(int value) { v_FLOOR_BEACON_RSSI_CORRECTION_VALUE_A.store(value); }
int PresenceConfig::FLOOR_BEACON_RSSI_CORRECTION_VALUE_B() { return v_FLOOR_BEACON_RSSI_CORRECTION_VALUE_B.load(); }
void PresenceConfig::setFLOOR_BEACON_RSSI_CORRECTION_VALUE_B(int value) { v_FLOOR_BEACON_RSSI_CORRECTION_VALUE_B.store(value); }
int PresenceConfig::FLOOR_BEACON_RSSI_CORRECTION_VALUE_C() { return v_FLOOR_BEACON_RSSI_CORRECTION_VALUE_C.load(); }
void PresenceConfig::setFLOOR_BEACON_RSSI_CORRECTION_VALUE_C(int value) { v_FLOOR_BEACON_RSSI_CORRECTION_VALUE_C.store(value); }
int PresenceConfig::FLOOR_BEACON_RSSI_CORRECTION_VALUE_D() { return v_FLOOR_BEACON_RSSI_CORRECTION_VALUE_D.load(); }
void PresenceConfig::setFLOOR_BEACON_RSSI_CORRECTION_VALUE_D(int value) { v_FLOOR_BEACON_RSSI_CORRECTION_VALUE_D.store(value); }
// Truncation goes toward zero, so a stored 4.9 reads as 4 and 0.9 as 0. The setter's range of 0 to
// 1000 keeps the cast within int.
int PresenceConfig::SIG_MAX() { return static_cast<int>(std::trunc(v_SIG_MAX.load())); }
void PresenceConfig::setSIG_MAX(double value) { v_SIG_MAX.store(bounded("SIG_MAX", value, 0, 1000)); }
double PresenceConfig::NOISE() { return v_NOISE.load(); }
void PresenceConfig::setNOISE(double value) { v_NOISE.store(bounded("NOISE", value, 0, 1000)); }
double PresenceConfig::SIG_MIN_VAR() { return v_SIG_MIN_VAR.load(); }
// Held to its own range only and not compared with SIG_MAX_VAR, so the two setters may be called
// in either order.
void PresenceConfig::setSIG_MIN_VAR(double value) { v_SIG_MIN_VAR.store(bounded("SIG_MIN_VAR", value, 0, 10000)); }
double PresenceConfig::SIG_MAX_VAR() { return v_SIG_MAX_VAR.load(); }
void PresenceConfig::setSIG_MAX_VAR(double value) { v_SIG_MAX_VAR.store(bounded("SIG_MAX_VAR", value, 0, 10000)); }
double PresenceConfig::SIG_AMP() { return v_SIG_AMP.load(); }
void PresenceConfig::setSIG_AMP(double value) { v_SIG_AMP.store(bounded("SIG_AMP", value, 0, 10000)); }
double PresenceConfig::ARRIVAL_METER() { return v_ARRIVAL_METER.load(); }
void PresenceConfig::setARRIVAL_METER(double value) { v_ARRIVAL_METER.store(bounded("ARRIVAL_METER", value, 0, 10000)); }
double PresenceConfig::GEFOENCE_START_HEARTBEAT_PEROID() { return v_GEFOENCE_START_HEARTBEAT_PEROID.load(); }
// Fractions survive, unlike in the int delay settings: 0.5 is stored as 0.5. Zero is accepted too.
void PresenceConfig::setGEFOENCE_START_HEARTBEAT_PEROID(double value) { v_GEFOENCE_START_HEARTBEAT_PEROID.store(bounded("GEFOENCE_START_HEARTBEAT_PEROID", value, 0, kDaySeconds)); }
bool PresenceConfig::FLOOR_BEACON_DISABLE_A() { return v_FLOOR_BEACON_DISABLE_A.load(); }
void PresenceConfig::setFLOOR_BEACON_DISABLE_A(bool value) { v_FLOOR_BEACON_DISABLE_A.store(value); }
bool PresenceConfig::FLOOR_BEACON_DISABLE_B() { return v_FLOOR_BEACON_DISABLE_B.load(); }
void PresenceConfig::setFLOOR_BEACON_DISABLE_B(bool value) { v_FLOOR_BEACON_DISABLE_B.store(value); }
bool PresenceConfig::FLOOR_BEACON_DISABLE_C() { return v_FLOOR_BEACON_DISABLE_C.load(); }
void PresenceConfig::setFLOOR_BEACON_DISABLE_C(bool value) { v_FLOOR_BEACON_DISABLE_C.store(value); }
bool PresenceConfig::FLOOR_BEACON_DISABLE_D() { return v_FLOOR_BEACON_DISABLE_D.load(); }
void PresenceConfig::setFLOOR_BEACON_DISABLE_D(bool value) { v_FLOOR_BEACON_DISABLE_D.store(value); }
bool PresenceConfig::BOOTH_BEACON_DISABLE_A() { return v_BOOTH_BEACON_DISABLE_A.load(); }
void PresenceConfig::setBOOTH_BEACON_DISABLE_A(bool value) { v_BOOTH_BEACON_DISABLE_A.store(value); }
bool PresenceConfig::BOOTH_BEACON_DISABLE_B() { return v_BOOTH_BEACON_DISABLE_B.load(); }
void PresenceConfig::setBOOTH_BEACON_DISABLE_B(bool value) { v_BOOTH_BEACON_DISABLE_B.store(value); }
bool PresenceConfig::BOOTH_BEACON_DISABLE_C() { return v_BOOTH_BEACON_DISABLE_C.load(); }
void PresenceConfig::setBOOTH_BEACON_DISABLE_C(bool value) { v_BOOTH_BEACON_DISABLE_C.store(value); }
bool PresenceConfig::BOOTH_BEACON_DISABLE_D() { return v_BOOTH_BEACON_DISABLE_D.load(); }
void PresenceConfig::setBOOTH_BEACON_DISABLE_D(bool value) { v_BOOTH_BEACON_DISABLE_D.store(value); }
// The returned copy is made before the lock is released, so the caller owns a text that later
// setters cannot change.
std::string PresenceConfig::ACCESS_TOKEN() {
    std::lock_guard lock(textMutex);
    return v_ACCESS_TOKEN;
}
void PresenceConfig::setACCESS_TOKEN(const std::string& value) {
    std::lock_guard lock(textMutex);
    v_ACCESS_TOKEN = value;
}
std::string PresenceConfig::INSTANCE_ID() {
    std::lock_guard lock(textMutex);
    return v_INSTANCE_ID;
}
void PresenceConfig::setINSTANCE_ID(const std::string& value) {
    std::lock_guard lock(textMutex);
    v_INSTANCE_ID = value;
}
std::string PresenceConfig::DEVICE_ID() {
    std::lock_guard lock(textMutex);
    return v_DEVICE_ID;
}
void PresenceConfig::setDEVICE_ID(const std::string& value) {
    std::lock_guard lock(textMutex);
    v_DEVICE_ID = value;
}
std::string PresenceConfig::UUID() {
    std::lock_guard lock(textMutex);
    return v_UUID;
}
// Takes any text as it is, with no check of the UUID format.
void PresenceConfig::setUUID(const std::string& value) {
    std::lock_guard lock(textMutex);
    v_UUID = value;
}

// Stores directly instead of going through the setters, so nothing is clamped or logged. The reset
// is not one step: a thread reading meanwhile can find some numbers already reset and others not.
void PresenceConfig::resetTuningValues() {
    v_JUMP_DELAY.store(2000);
    v_SUSTAIN_TIME.store(3000);
    v_SERVER_SEND_TERM.store(3000);
    v_BROADCAST_TERM.store(0);
    v_SIG_REMOVE_TIME.store(10000);
    v_SHORTEST_PATH_THRESHOLD_VALUE.store(6);
    v_GEFOENCE_START_HEARTBEAT_DELAY.store(3);
    v_GEFOENCE_DETECT_DELAY.store(3);
    v_FLOOR_BEACON_RSSI_CORRECTION_VALUE.store(0);
    v_FLOOR_BEACON_RSSI_CORRECTION_VALUE_A.store(8);
    v_FLOOR_BEACON_RSSI_CORRECTION_VALUE_B.store(11);
    v_FLOOR_BEACON_RSSI_CORRECTION_VALUE_C.store(8);
    v_FLOOR_BEACON_RSSI_CORRECTION_VALUE_D.store(11);
    v_SIG_MAX.store(4.0);
    v_NOISE.store(0.01);
    v_SIG_MIN_VAR.store(1.0);
    v_SIG_MAX_VAR.store(5.0);
    v_SIG_AMP.store(5.0);
    v_ARRIVAL_METER.store(3.0);
    v_GEFOENCE_START_HEARTBEAT_PEROID.store(1.0);
    v_FLOOR_BEACON_DISABLE_A.store(false);
    v_FLOOR_BEACON_DISABLE_B.store(false);
    v_FLOOR_BEACON_DISABLE_C.store(false);
    v_FLOOR_BEACON_DISABLE_D.store(false);
    v_BOOTH_BEACON_DISABLE_A.store(false);
    v_BOOTH_BEACON_DISABLE_B.store(false);
    v_BOOTH_BEACON_DISABLE_C.store(false);
    v_BOOTH_BEACON_DISABLE_D.store(false);
    // Locked only now because the atomics above need no lock. The four texts change within one
    // hold, so no getter runs between them.
    std::lock_guard lock(textMutex);
    v_ACCESS_TOKEN = "";
    v_INSTANCE_ID = "";
    v_DEVICE_ID = "";
    v_UUID = kDefaultUuid;
}

std::string PresenceConfig::PRESENCE_BEACON_INFO_HOSTURL() { return apiHost() + "/beacon/contents/PRE/"; }
std::string PresenceConfig::NODE_INFO_HOSTURL() { return apiHost() + "/beacon/node/"; }
std::string PresenceConfig::GEOFENCE_INFO_HOSTURL() { return apiHost() + "/geofencing/info/"; }
std::string PresenceConfig::LAST_MODIFIED_HOSTURL() { return apiHost() + "/sync/info/"; }
std::string PresenceConfig::MAP_INFO_HOSTURL() { return apiHost() + "/floor/info/"; }
std::string PresenceConfig::CONTENT_INFO_HOSTURL() { return apiHost() + "/contents/info/"; }
std::string PresenceConfig::BEACON_INFO_HOSTURL() { return apiHost() + "/beacon/info/"; }
// Has no trailing slash, unlike most of the paths above, so a caller that appends a segment must
// mind which form it was given.
std::string PresenceConfig::LOCATION_SEND_HOSTURL() { return apiHost() + "/log/presence/beacon"; }
std::string PresenceConfig::CHAOS_INFO_HOSTURL() { return apiHost() + "/beacon/chaosarea/"; }
std::string PresenceConfig::GEOFENCE_INFO_SEND_HOSTURL() { return apiHost() + "/log/presence/exhibition/"; }
std::string PresenceConfig::INOUT_SEND_HOSTURL() { return apiHost() + "/log/presence/interaction"; }
// The three site UUIDs are constants: neither the edition's settings nor setUUID changes them.
std::string PresenceConfig::SITE_UUID_1() { return "8A3F1C52-6E0B-4D7A-9F21-3C5B7E9D1A04"; }
std::string PresenceConfig::SITE_UUID_2() { return "5D9E2B71-0C4A-4F38-B6E5-7A1D3F8C2B96"; }
std::string PresenceConfig::SITE_UUID_3() { return "F17C4A0E-93B2-48D5-A6C1-2E8B5D07F3A9"; }

std::string PresenceConfig::JSONOBJ_CPKEY_VALUE() {
    return platform::EditionSettings::shared().string("positioningClientKey", "QRX_LUMEN_DELTA7");
}
std::string PresenceConfig::JSONVAL_GROUP_NUM() { return "100001"; }
std::string PresenceConfig::JSONVAL_COM_NUM() { return "100001"; }

bool Config::bIsScanListSuspended() { return v_bIsScanListSuspended.load(); }
void Config::setbIsScanListSuspended(bool value) { v_bIsScanListSuspended.store(value); }
int64_t Config::BLE_COUNT() { return v_BLE_COUNT.load(); }
// Clamping happens while the count is still wide, so a huge value ends at 10000 instead of
// wrapping in a narrowing to int. The double is exact up to 2^53, and rounding beyond that cannot
// matter because such values are held at the limit anyway.
void Config::setBLE_COUNT(int64_t value) {
    v_BLE_COUNT.store(PresenceConfig::boundedInt("BLE_COUNT", static_cast<double>(value), 0, 10000));
}
// Covers just these two values; returning the whole library to its start state takes
// PresenceConfig::resetTuningValues as well.
void Config::resetTuningValues() {
    v_bIsScanListSuspended.store(false);
    v_BLE_COUNT.store(10);
}

}  // namespace tavro
