/*
 * Holds the library's common helpers: debug switches, device facts, geographic directions, storage
 * keys, lenient JSON reading, stored preferences and a log file. The switches and the phone number
 * are process-wide state, kept in atomics and behind a mutex, and the general log method reads its
 * switch on each call. The JSON readers differ in strictness on purpose of their results: some
 * fall back to 0 or false, others return none, so they are not interchangeable. SdkPreference goes
 * straight to the user defaults without a cache. FileLogger decides once, when first used, whether
 * it writes at all.
 */
#include "positioning/BaseUtil/Util.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Bookmark.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DateFormat.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/location/Location.h"
#include "platform/ui/Device.h"

namespace tavro {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr const char kUtilTag[] = "Tavro";

// Each switch can be read and set from different threads without a lock. They are independent of
// one another, so a reader may see one changed before the next.
std::atomic<bool> debugAuth{false};
std::atomic<bool> debugServerSync{false};
std::atomic<bool> debugScan{false};
std::atomic<bool> debugRssiWeight{false};
std::atomic<bool> debugRegionEvent{false};
std::mutex phoneMutex;
std::string phoneNumber;

// A number's decimal text as the platform writes it: integers without a fraction, other
// values in the shortest form that reads back the same.
std::string numberText(const platform::Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
    if (value.is_number_integer()) return std::to_string(value.get<int64_t>());
    if (value.is_number_unsigned()) return std::to_string(value.get<uint64_t>());
    double d = value.get<double>();
    char buffer[64];
    // Tries 15, 16, then 17 significant digits and stops at the first text that reads back as the
    // same double. 0.1 stops at 15 as "0.1"; the sum 0.1 + 0.2 needs 17 and prints
    // "0.30000000000000004". 17 digits are enough for any finite double.
    for (int precision = 15; precision <= 17; ++precision) {
        std::snprintf(buffer, sizeof buffer, "%.*g", precision, d);
        if (std::strtod(buffer, nullptr) == d) break;
    }
    return buffer;
}

}  // namespace

bool Util::DEBUG_AUTH() { return debugAuth.load(); }
void Util::setDEBUG_AUTH(bool on) { debugAuth.store(on); }
bool Util::DEBUG_SERVER_SYNC() { return debugServerSync.load(); }
// Server logging drives two switches, so turning it off also turns off an auth switch that was set
// on its own.
void Util::setServerLogOn(bool on) {
    debugServerSync.store(on);
    debugAuth.store(on);
}
bool Util::DEBUG_SCAN() { return debugScan.load(); }
void Util::setDEBUG_SCAN(bool on) { debugScan.store(on); }
bool Util::DEBUG_RSSI_WEIGHT() { return debugRssiWeight.load(); }
void Util::DEBUG_RSSI_WEIGHT(bool on) { debugRssiWeight.store(on); }
bool Util::DEBUG_REGION_EVENT() { return debugRegionEvent.load(); }
void Util::setDEBUG_REGION_EVENT(bool on) { debugRegionEvent.store(on); }

// Puts the state held in this namespace back to its starting values; stored preferences and the
// file logger are left as they are.
void Util::resetForTesting() {
    debugAuth.store(false);
    debugServerSync.store(false);
    debugScan.store(false);
    debugRssiWeight.store(false);
    debugRegionEvent.store(false);
    std::lock_guard lock(phoneMutex);
    phoneNumber.clear();
}

void Util::log(const std::string& message) { log(DEBUG_LOG(), message); }
void Util::log(bool flag, const std::string& message) {
    if (flag) platform::logInfo(kUtilTag, message);
}

double Util::now() { return static_cast<double>(platform::Clock::current().wallMs()); }
double Util::nowAsSeconds() { return platform::Clock::current().wallSeconds(); }

std::string Util::getPhoneNumber() {
    // The number is copied out while the lock is held, so the caller's text does not change under
    // a later set.
    std::lock_guard lock(phoneMutex);
    return phoneNumber;
}
void Util::setPhoneNumber(const std::string& number) {
    std::lock_guard lock(phoneMutex);
    phoneNumber = number;
}

std::string Util::getFullId(const std::string& uuid, int64_t major, int64_t minor) {
    std::string upper = uuid;
    // Upper case gives one spelling per beacon: "ab-1" with 3 and 4 becomes "AB-1_3_4", the form
    // MapUtil's major and minor readers split. The lambda takes unsigned char because toupper is
    // undefined for negative char values.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    return upper + "_" + std::to_string(major) + "_" + std::to_string(minor);
}

std::optional<std::string> Util::getDeviceId() {
    auto id = platform::Device::current().identifierForVendor();
    log("DeviceId: " + id.value_or("(null)"));
    return id;
}

std::string Util::getOSVersion() { return platform::Device::current().systemVersion(); }
std::string Util::getOSVersionInfoStr() { return "I_" + getOSVersion(); }

std::string Util::deviceModelName(const std::string& machine) {
    static const std::map<std::string, std::string> table = {
        {"i386", "Simulator"},         {"x86_64", "Simulator"},          {"iPod1,1", "iPod Touch"},
        {"iPod2,1", "iPod Touch"},     {"iPod3,1", "iPod Touch"},        {"iPod4,1", "iPod Touch"},
        {"iPod7,1", "iPod Touch"},     {"iPhone1,1", "iPhone"},          {"iPhone1,2", "iPhone"},
        {"iPhone2,1", "iPhone"},       {"iPad1,1", "iPad"},              {"iPad3,1", "iPad"},
        {"iPad3,4", "iPad"},           {"iPad2,1", "iPad 2"},            {"iPad2,5", "iPad Mini"},
        {"iPad4,4", "iPad Mini"},      {"iPad4,5", "iPad Mini"},         {"iPad4,7", "iPad Mini"},
        {"iPad4,1", "iPad Air"},       {"iPad4,2", "iPad Air"},          {"iPad6,7", "iPad Pro (12.9\")"},
        {"iPad6,8", "iPad Pro (12.9\")"}, {"iPad6,3", "iPad Pro (9.7\")"}, {"iPad6,4", "iPad Pro (9.7\")"},
        {"iPhone3,1", "iPhone 4"},     {"iPhone3,3", "iPhone 4"},        {"iPhone4,1", "iPhone 4S"},
        {"iPhone5,1", "iPhone 5"},     {"iPhone5,2", "iPhone 5"},        {"iPhone5,3", "iPhone 5c"},
        {"iPhone5,4", "iPhone 5c"},    {"iPhone6,1", "iPhone 5s"},       {"iPhone6,2", "iPhone 5s"},
        {"iPhone7,1", "iPhone 6 Plus"}, {"iPhone7,2", "iPhone 6"},       {"iPhone8,1", "iPhone 6S"},
        {"iPhone8,2", "iPhone 6S Plus"}, {"iPhone8,4", "iPhone SE"},     {"iPhone9,1", "iPhone 7"},
        {"iPhone9,3", "iPhone 7"},     {"iPhone9,2", "iPhone 7 Plus"},   {"iPhone9,4", "iPhone 7 Plus"},
        {"iPhone10,1", "iPhone 8"},    {"iPhone10,4", "iPhone 8"},       {"iPhone10,2", "iPhone 8 Plus"},
        {"iPhone10,5", "iPhone 8 Plus"}, {"iPhone10,3", "iPhone X"},     {"iPhone10,6", "iPhone X"},
    };
    auto it = table.find(machine);
    // An identifier that is not in the table comes back unchanged, so a newer device still has a
    // model text.
    return it == table.end() ? machine : it->second;
}

std::string Util::getDeviceModel() { return deviceModelName(platform::Device::current().machineIdentifier()); }

std::string Util::getAppId() {
    std::string id = platform::Bundle::main().identifier();
    log("bundleIdentifier : " + id);
    return id;
}

uint64_t Util::getFreeDiskspace() {
    std::string documents = platform::ApplicationHome::documentsPath();
    auto free = platform::freeDiskSpace(documents);
    // A failed query is logged and reported as 0, which a caller cannot tell from a full disk.
    if (!free) {
        platform::logError(kUtilTag, "Error Obtaining System Memory Info: Domain = NSPOSIXErrorDomain, Code = 2");
        return 0;
    }
    return *free;
}

double Util::calcDistance(double fromLat, double fromLng, double toLat, double toLng) {
    return platform::geodesicDistance({fromLat, fromLng}, {toLat, toLng});
}

double Util::getDegree(double srcLat, double srcLng, double desLat, double desLng) {
    return platform::geodesicBearing({srcLat, srcLng}, {desLat, desLng});
}

std::string Util::getDirectionFromTrueDegree(double degree, double bearing) {
    // A negative degree gives an empty text before bearing is added, so callers must allow for no
    // direction.
    if (degree < 0) return "";
    double a = degree + bearing;
    // Sectors are 45 degrees wide around their compass point and include their lower bound: a sum
    // of 22.4 is N, 22.5 is NE.
    if (a >= 337.5 || a < 22.5) return "N";
    if (a < 67.5) return "NE";
    if (a < 112.5) return "E";
    if (a < 157.5) return "SE";
    if (a < 202.5) return "S";
    if (a < 247.5) return "SW";
    if (a < 292.5) return "W";
    return "NW";
}

std::string Util::getOrientation(double srcLat, double srcLng, double desLat, double desLng, double bearing) {
    return getDirectionFromTrueDegree(getDegree(srcLat, srcLng, desLat, desLng), bearing);
}

double Util::degreesToRadians(double x) { return x * kPi / 180; }
double Util::radiansToDegrees(double x) { return x * 180 / kPi; }

std::optional<std::string> Util::applicationDocumentDirectory() {
    std::string path = platform::ApplicationHome::documentsPath();
    if (path.empty()) return std::nullopt;
    return path;
}

std::optional<platform::Bytes> Util::getBookmarkFromPath(const std::string& path) {
    return platform::bookmarkDataForPath(path);
}

std::optional<std::string> Util::getPathFromBookmark(const platform::Bytes& data) {
    return platform::resolveBookmark(data);
}

std::string Util::createKeyStrForMapFile(const std::string& uuid, int64_t floor) {
    // MapUtil builds the same key from its own suffix, so the two spellings must change together
    // or a key made by one no longer matches the other.
    return uuid + "_floor_image" + std::to_string(floor);
}

std::string Util::createKeyStrForMapFileModDate(const std::string& uuid, int64_t floor) {
    // Unlike the image key, no underscore follows the UUID: "AB" and 2 give
    // "ABfloor_image_mod_date2".
    return uuid + "floor_image_mod_date" + std::to_string(floor);
}

std::optional<std::string> Util::siteUuidForFileName(const std::string& uuid) {
    // Only hexadecimal digits and dashes pass, so the name cannot hold a path separator or a dot.
    // Length and dash positions are not checked: "ab-1" passes and becomes "AB-1". The empty test
    // is needed because all_of is true for an empty text.
    bool usable = !uuid.empty() && std::all_of(uuid.begin(), uuid.end(), [](unsigned char c) {
        return std::isxdigit(c) || c == '-';
    });
    if (!usable) {
        // The text itself stays out of the log: it came from outside.
        platform::logWarning(kUtilTag, "refused a site UUID as a file name (" + std::to_string(uuid.size()) + " bytes)");
        return std::nullopt;
    }
    // One spelling per site: the host may give the UUID in either case, and the files and
    // floor-image keys it names must be found again whichever it gave.
    std::string upper = uuid;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper;
}

std::optional<platform::Json> Util::JSONSerializationFromData(const platform::Bytes& data) {
    // Fragments are allowed, so a bare number or string parses as well as an object or array.
    return platform::json::parse(std::string(data.begin(), data.end()), true);
}

platform::Bytes Util::dataWithJSONObject(const platform::Json& object) {
    std::string text = platform::json::compact(object);
    return platform::Bytes(text.begin(), text.end());
}

bool Util::FileManagerRemoveItemAtPath(const std::optional<std::string>& path) {
    // False covers both a missing path and a failed removal; only the second leaves a log line,
    // and only while general logging is on.
    if (!path) return false;
    if (!platform::fs::removeItem(*path)) {
        log("FileManagerRemoveItemAtPath fail : ERROR " + *path);
        return false;
    }
    return true;
}

// Reads as much of a leading integer as there is: " 42abc" gives 42, "-7.9" gives -7, and text
// without leading digits gives 0. Callers cannot tell that 0 from a real one.
int64_t Util::toInt(const std::optional<std::string>& text) {
    if (!text || text->empty()) return 0;
    const std::string& s = *text;
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    int64_t value = 0;
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
        value = value * 10 + (s[i] - '0');
        // One past INT_MAX is let through because "-2147483648" needs it. Anything larger ends the
        // loop, which keeps value from overflowing int64_t, and the clamp settles the result:
        // "9999999999" becomes 2147483647.
        if (value > static_cast<int64_t>(INT_MAX) + 1) break;
    }
    if (negative) value = -value;
    return std::clamp<int64_t>(value, INT_MIN, INT_MAX);
}

std::optional<double> Util::getNumberFromJsonObject(const platform::Json& value) {
    if (value.is_number() || value.is_boolean()) {
        if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
        return value.get<double>();
    }
    if (!value.is_string()) return std::nullopt;
    const std::string& text = value.get_ref<const std::string&>();
    // strtod skips leading white space by itself, so it has to be refused beforehand.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
    char* end = nullptr;
    double d = std::strtod(text.c_str(), &end);
    // The whole text must be used up, which refuses "12px", and the result must be finite, which
    // refuses "1e400". "0x10" gets past this test as 16 and falls to the character check below.
    if (end != text.c_str() + text.size() || !std::isfinite(d)) return std::nullopt;
    // Hexadecimal and "inf"/"nan" spellings are not numbers in the device's number format.
    for (char c : text)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' || c == 'e' ||
              c == 'E'))
            return std::nullopt;
    return d;
}

std::optional<int64_t> Util::buildingFloorFromJsonObject(const platform::Json& value) {
    int64_t floor = 0;
    if (value.is_number_unsigned()) {
        const auto number = value.get<uint64_t>();
        // Compared while still unsigned, since a value above the int64_t range would not survive
        // the cast.
        if (number > static_cast<uint64_t>(kHighestBuildingFloor)) return std::nullopt;
        floor = static_cast<int64_t>(number);
    } else if (value.is_number_integer()) {
        floor = value.get<int64_t>();
    } else if (value.is_number_float()) {
        // A fraction is accepted only when it is whole: 3.0 gives 3, 3.5 gives none. The range
        // test is written as a negation so that NaN, for which both comparisons are false, is
        // refused too.
        const double number = value.get<double>();
        // Range first, so that the conversion below is always defined.
        if (!(number >= static_cast<double>(kLowestBuildingFloor) && number <= static_cast<double>(kHighestBuildingFloor)) ||
            std::trunc(number) != number)
            return std::nullopt;
        floor = static_cast<int64_t>(number);
    } else if (value.is_string()) {
        // from_chars takes an optional "-" and decimal digits only, and says when they overflow.
        const std::string& text = value.get_ref<const std::string&>();
        const char* end = text.data() + text.size();
        auto [stop, error] = std::from_chars(text.data(), end, floor);
        // "-2" passes, while "+2", an empty text and a number too large for int64_t set an error.
        // "2F" parses as 2 but stops before the end, so it is refused as well.
        if (error != std::errc() || stop != end) return std::nullopt;
    } else {
        return std::nullopt;
    }
    // Integer and text values get their range check here; the limits themselves are allowed.
    if (floor < kLowestBuildingFloor || floor > kHighestBuildingFloor) return std::nullopt;
    return floor;
}

std::optional<std::string> Util::getStringFromJsonObject(const platform::Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number() || value.is_boolean()) return numberText(value);
    return std::nullopt;
}

// Skips white space, one sign and leading zeros, then judges by a single character. "Yes", "true"
// and "007" are true; "0", "no" and an empty text are false. "0.5" is also false, because the
// character after the zero is a dot.
bool Util::textBoolValue(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < text.size() && text[i] == '0') ++i;
    if (i >= text.size()) return false;
    char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

bool Util::getBooleanFromJsonObject(const platform::Json& value) {
    if (value.is_string()) return textBoolValue(value.get_ref<const std::string&>());
    if (value.is_boolean()) return value.get<bool>();
    // Any non-zero number counts as true, so the number 0.5 is true although the text "0.5" is
    // not.
    if (value.is_number()) return value.get<double>() != 0;
    return false;
}

bool Util::checkIfCouponBeacon(int64_t major, int64_t minor) {
    // Integer division drops minor's last digit: major 123 with minor 1234 gives q 123 and
    // matches. The second form adds 65000 first, so major 65012 matches minor 125, where q is 12.
    // Equal values are refused, which rules out 0 with 0.
    int64_t q = minor / 10;
    return major != minor && (q == major || q + 65000 == major);
}

// --- SdkPreference ---

void SdkPreference::put(const Key& key, const platform::Json& strValue) {
    // A missing key makes each put a silent no-op, and each getter answers it with none or the
    // caller's default.
    if (key) platform::UserDefaults::standard().set(*key, strValue);
}
void SdkPreference::putBool(const Key& key, bool value) {
    if (key) platform::UserDefaults::standard().set(*key, value);
}
void SdkPreference::putInt(const Key& key, int value) {
    if (key) platform::UserDefaults::standard().set(*key, value);
}
void SdkPreference::putDouble(const Key& key, double value) {
    if (key) platform::UserDefaults::standard().set(*key, value);
}
std::optional<platform::Json> SdkPreference::getStrValue(const Key& key) {
    if (!key) return std::nullopt;
    return platform::UserDefaults::standard().object(*key);
}
bool SdkPreference::getBoolValue(const Key& key, bool dftValue) {
    // Presence is asked first so that a stored false is returned as false; only an absent key
    // gives dftValue. The int and double getters follow the same rule for a stored 0.
    if (!key || !platform::UserDefaults::standard().has(*key)) return dftValue;
    return platform::UserDefaults::standard().boolean(*key);
}
int SdkPreference::getIntValue(const Key& key, int dftValue) {
    if (!key || !platform::UserDefaults::standard().has(*key)) return dftValue;
    return static_cast<int>(platform::UserDefaults::standard().integer(*key));
}
double SdkPreference::getDoubleValue(const Key& key, double dftValue) {
    if (!key || !platform::UserDefaults::standard().has(*key)) return dftValue;
    return platform::UserDefaults::standard().doubleValue(*key);
}

// --- FileLogger ---

FileLogger& FileLogger::sharedInstance() {
    static FileLogger logger;
    return logger;
}

// The whole identifier must match one of the listed ones, ignoring case; a longer identifier that
// merely starts with one does not count.
bool FileLogger::enabledForBundle(const std::string& bundleId) {
    static const char* const kProducts[] = {"com.tavro.presence.demo", "com.tavro.presence.showroom",
                                            "com.tavro.presence.exhibition", "com.tavro.presence.retail"};
    std::string lower = bundleId;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return std::any_of(std::begin(kProducts), std::end(kProducts), [&](const char* p) { return lower == p; });
}

FileLogger::FileLogger() {
    // Decided once for the life of the shared logger. When it is off, no path is set and no file
    // is created, so log must test enabled_ before using path_.
    enabled_ = enabledForBundle(platform::Bundle::main().identifier());
    if (!enabled_) return;
    path_ = platform::fs::joinPath(platform::ApplicationHome::documentsPath(), "application.log");
    // An existing log is kept and added to; only a missing one is created empty.
    if (!platform::fs::fileExists(path_)) platform::fs::writeFile(path_, {});
}

std::string FileLogger::formatDate() {
    return platform::DateFormatter("yyyy/MM/dd HH:mm:ss").format(platform::Clock::current().wallSeconds());
}

void FileLogger::log(const std::string& message) {
    if (!enabled_) return;
    std::string text;
    // The banner marks where a run begins in a file that collects several runs. It is joined to
    // the first message, so both go out in one write.
    if (isFirstLog_) {
        text = "\n\n===[LOGGING START]" + std::string(42, '=') + "\n\n\n";
        isFirstLog_ = false;
    }
    text += formatDate() + ": " + message + "\n";
    // Opening in append mode and closing after each message keeps earlier lines and leaves no
    // handle open between calls. If the file cannot be opened, the message is dropped without a
    // report.
    if (FILE* f = std::fopen(path_.c_str(), "ab")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fflush(f);
        std::fclose(f);
    }
}

}  // namespace tavro
