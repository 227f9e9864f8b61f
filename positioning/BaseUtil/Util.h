#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Json.h"

namespace tavro {

// Small helpers the whole positioning library shares.
class Util {
public:
    // --- Debug switches: all off in this application ---
    static bool DEBUG_LOG() { return false; }
    static bool DEBUG_AUTH();
    static void setDEBUG_AUTH(bool on);
    static bool DEBUG_SERVER_SYNC();
    static void setServerLogOn(bool on);
    static bool DEBUG_STRONGEST() { return false; }
    static bool DEBUG_NAVIGATION() { return false; }
    static bool DEBUG_NODE() { return false; }
    static bool DEBUG_COUPON() { return false; }
    static bool DEBUG_CONTENTS() { return false; }
    static bool DEBUG_INOUT() { return false; }
    static bool DEBUG_GEOFENCE() { return false; }
    static bool DEBUG_CHAOS() { return false; }
    static bool DEBUG_MAP_DOWN() { return false; }
    static bool DEBUG_SENSOR() { return false; }
    static bool DEBUG_FLOOR() { return false; }
    static bool DEBUG_COREBLUETOOTH() { return false; }
    static bool DEBUG_SCANMAP() { return false; }
    static bool DEBUG_SITE() { return false; }
    static bool DEBUG_LOGSENDER() { return false; }
    static bool DEBUG_VENUE_EXT() { return false; }
    static bool DEBUG_SCAN();
    static void setDEBUG_SCAN(bool on);
    static bool DEBUG_RSSI_WEIGHT();
    static void DEBUG_RSSI_WEIGHT(bool on);
    static bool DEBUG_LOCATION_TRACE() { return false; }
    static bool DEBUG_REGION_EVENT();
    static void setDEBUG_REGION_EVENT(bool on);
    static bool DEBUG_BACKGROUND() { return false; }
    static bool DEBUG_ATTENDANCE() { return false; }
    static bool DEBUG_DATA_MINING() { return false; }
    static bool DEBUG_TRANSFORM_BRANCH() { return false; }
    static bool DEBUG_STRONGEST_UUID() { return false; }
    // Every settable switch off and no phone number (tests; a new launch).
    static void resetForTesting();

    // Written to the system log when DEBUG_LOG / the flag is on.
    static void log(const std::string& message);
    static void log(bool flag, const std::string& message);
    // The same with the text made only when it is written: lines on the per-reading path
    // would otherwise format texts that are almost always thrown away.
    template <typename Make>
        requires std::is_invocable_r_v<std::string, Make>
    static void log(Make&& make) {
        if (DEBUG_LOG()) log(true, make());
    }
    template <typename Make>
        requires std::is_invocable_r_v<std::string, Make>
    static void log(bool flag, Make&& make) {
        if (flag) log(true, make());
    }

    // Milliseconds (fraction kept) and seconds since 1970 on the platform clock.
    static double now();
    static double nowAsSeconds();

    static std::string getPhoneNumber();
    static void setPhoneNumber(const std::string& number);

    // Upper-cased UUID, major and minor joined by "_".
    static std::string getFullId(const std::string& uuid, int64_t major, int64_t minor);
    static std::optional<std::string> getDeviceId();
    static std::string getOSVersion();
    static std::string getOSVersionInfoStr();
    // The marketing name of the machine identifier; an unknown identifier unchanged.
    static std::string getDeviceModel();
    static std::string deviceModelName(const std::string& machine);
    static std::string getAppId();
    static uint64_t getFreeDiskspace();

    static double calcDistance(double fromLat, double fromLng, double toLat, double toLng);
    static double getDegree(double srcLat, double srcLng, double desLat, double desLng);
    static std::string getDirectionFromTrueDegree(double degree, double bearing = 0);
    static std::string getOrientation(double srcLat, double srcLng, double desLat, double desLng, double bearing = 0);
    static double degreesToRadians(double x);
    static double radiansToDegrees(double x);

    // The Documents folder.
    static std::optional<std::string> applicationDocumentDirectory();
    static std::optional<platform::Bytes> getBookmarkFromPath(const std::string& path);
    static std::optional<std::string> getPathFromBookmark(const platform::Bytes& data);
    static std::string createKeyStrForMapFile(const std::string& uuid, int64_t floor);
    static std::string createKeyStrForMapFileModDate(const std::string& uuid, int64_t floor);
    // A site UUID as part of a file name or stored key, upper-cased so that every writer and
    // reader names a site alike: only hexadecimal digits and "-"; none (logged) for anything
    // else, so that no server text can steer a path.
    static std::optional<std::string> siteUuidForFileName(const std::string& uuid);

    static std::optional<platform::Json> JSONSerializationFromData(const platform::Bytes& data);
    static platform::Bytes dataWithJSONObject(const platform::Json& object);
    static bool FileManagerRemoveItemAtPath(const std::optional<std::string>& path);

    // Leading integer of a text (32-bit, saturating); 0 for none or empty.
    static int64_t toInt(const std::optional<std::string>& text);
    // Tolerant readers of JSON values: texts and numbers alike, none/NO for anything else.
    static std::optional<double> getNumberFromJsonObject(const platform::Json& value);
    static std::optional<std::string> getStringFromJsonObject(const platform::Json& value);
    static bool getBooleanFromJsonObject(const platform::Json& value);
    // The floors a building can have: a floor the server names outside them is refused.
    static constexpr int64_t kLowestBuildingFloor = -20;
    static constexpr int64_t kHighestBuildingFloor = 200;
    // A floor entry's "floor", read alike by the map information and the floor images: a JSON
    // number without a fraction, or a text of decimal digits after an optional "-", within the
    // building's floors. None for anything else (3.7, "3F", "0x10", "NaN", "", a Boolean):
    // such a value names no floor, and guessing one would put a plan or image on another.
    static std::optional<int64_t> buildingFloorFromJsonObject(const platform::Json& value);
    // The platform's reading of a text as a Boolean (leading Y, T or 1-9).
    static bool textBoolValue(const std::string& text);

    static bool checkIfCouponBeacon(int64_t major, int64_t minor);
};

// Typed access to the standard user defaults for the engine's in/out state. A missing key is
// ignored by every operation.
class SdkPreference {
public:
    using Key = std::optional<std::string>;
    static std::string LAST_WELCOME() { return "com.tavro.sdk.LAST_WELCOME"; }
    static std::string LAST_WELCOME_STATUS() { return "com.tavro.sdk.LAST_WELCOME_STATUS"; }
    static std::string LAST_GOODBYE() { return "com.tavro.sdk.LAST_GOODBYE"; }
    static std::string LAST_INOUT() { return "com.tavro.sdk.LAST_INOUT"; }
    static std::string LAST_INOUT_STATUS() { return "com.tavro.sdk.LAST_INOUT_STATUS"; }
    static std::string LAST_LOCATION() { return "com.tavro.sdk.LAST_LOCATION"; }

    static void put(const Key& key, const platform::Json& strValue);
    static void putBool(const Key& key, bool value);
    static void putInt(const Key& key, int value);
    static void putDouble(const Key& key, double value);
    static std::optional<platform::Json> getStrValue(const Key& key);
    static bool getBoolValue(const Key& key, bool dftValue);
    static int getIntValue(const Key& key, int dftValue);
    static double getDoubleValue(const Key& key, double dftValue);
};

// Appends time-stamped lines to Documents/application.log, for a few other products built on
// this library only; in this application it stays off and makes no file.
class FileLogger {
public:
    static FileLogger& sharedInstance();
    void log(const std::string& message);
    bool fileLogEnable() const { return enabled_; }
    // "yyyy/MM/dd HH:mm:ss" in the default time zone.
    static std::string formatDate();
    static bool enabledForBundle(const std::string& bundleId);

private:
    FileLogger();
    bool enabled_ = false;
    bool isFirstLog_ = true;
    std::string path_;
};

}  // namespace tavro
