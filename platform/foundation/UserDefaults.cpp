/*
 * Keeps a key-value store in memory and mirrors it to one JSON file. Loading fills the stored
 * values from the file; each change that alters them rewrites the whole file while the mutex is
 * held, then tells the observer once the mutex is free. Reads go through object(), which looks at
 * stored values first and registered defaults second, and the typed getters convert what it
 * returns. Dates and data travel as tagged values, because plain JSON has no form for them.
 */
#include "platform/foundation/UserDefaults.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Log.h"

namespace platform {

namespace {

// Worked out afresh at each call, so resetForTesting() picks up a changed application home.
std::string standardFilePath() { return fs::joinPath(ApplicationHome::preferencesPath(), "defaults.json"); }

// The leading number of a text, as the platform's text-to-number reads do ("12abc" -> 12).
double leadingNumber(const std::string& text) {
    const char* start = text.c_str();
    while (*start && std::isspace(static_cast<unsigned char>(*start))) ++start;
    char* end = nullptr;
    double d = std::strtod(start, &end);
    // No digits at all ("abc") leaves end at start; "inf", "nan" and an overflow such as "1e999"
    // are not finite. Each of these reads as 0.
    if (end == start || !std::isfinite(d)) return 0;
    return d;
}

// Casting a double outside the int64_t range is undefined, so the ends are handled before the
// cast. The cast itself drops the fraction: 12.9 gives 12 and -12.9 gives -12.
int64_t clampToInt64(double d) {
    if (!std::isfinite(d)) return 0;
    // The constant is 2^63 as a double. The largest int64_t, 2^63 - 1, has no exact double, so the
    // test must include equality.
    if (d >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
    if (d <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

}  // namespace

// The file path is fixed at the first call; the static's initialisation lets only one thread
// create the store.
UserDefaults& UserDefaults::standard() {
    // Never destroyed: background work may still write while the process ends.
    static UserDefaults* instance = new UserDefaults(standardFilePath());
    return *instance;
}

void UserDefaults::resetForTesting() {
    UserDefaults& d = standard();
    {
        std::lock_guard<std::mutex> lock(d.mutex_);
        d.filePath_ = standardFilePath();
        d.values_ = Json::object();
        d.registered_ = Json::object();
        d.observer_ = nullptr;
    }
    // Called after the block above has released the mutex: load() takes it again, and std::mutex
    // is not recursive.
    d.load();
}

UserDefaults::UserDefaults(std::string filePath) : filePath_(std::move(filePath)) { load(); }

void UserDefaults::load() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Emptied first, so both early returns below leave an empty store. A missing file is an
    // ordinary first start and is not logged.
    values_ = Json::object();
    auto text = fs::readTextFile(filePath_);
    if (!text) return;
    auto parsed = json::parseObject(*text);
    if (!parsed) {
        // A store that cannot be read starts empty, but what it held is kept for whoever
        // can mend it: the next write would otherwise replace it.
        auto kept = fs::keepUnreadable(filePath_, Clock::current().wallSeconds());
        logError("UserDefaults", "unreadable defaults file " + filePath_ + (kept ? " kept as " + *kept : " (cannot be moved aside)") +
                                     "; starting empty");
        return;
    }
    values_ = json::decodeTagged(*parsed);
}

// The caller must hold mutex_. Writing under it keeps the file's versions in the order of the
// changes. When set() or remove() meets a failed write, the change stays in memory and goes out
// with the next write that succeeds.
bool UserDefaults::writeLocked(bool flushNow) {
    // "/a/b.json" creates "/a"; "b.json" and "/b.json" have no folder to create.
    size_t slash = filePath_.find_last_of('/');
    if (slash != std::string::npos && slash > 0) fs::createDirectory(filePath_.substr(0, slash), true);
    // Replaced whole, so a crash leaves the old or the new file. A change reaches the disk
    // with its folder a moment later, off the caller's path (start-up stores several values
    // before its first page); synchronize() waits for the disk.
    const Bytes text = bytesOf(json::pretty(json::encodeTagged(values_)));
    bool ok = flushNow ? fs::writeFileAtomic(filePath_, text) : fs::writeFileAtomicFlushingLater(filePath_, text);
    if (!ok) logError("UserDefaults", "cannot write " + filePath_);
    return ok;
}

void UserDefaults::notify(const std::string& key, const std::optional<Json>& value) {
    // Copied under the lock and called without it, so an observer may read or change the store
    // without deadlock.
    WriteObserver observer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        observer = observer_;
    }
    if (observer) observer(key, value);
}

// Returns a copy, so the result stays valid when another thread changes the store.
std::optional<Json> UserDefaults::object(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = values_.find(key); it != values_.end()) return *it;
    if (auto it = registered_.find(key); it != registered_.end()) return *it;
    return std::nullopt;
}

void UserDefaults::set(const std::string& key, const Json& value) {
    if (value.is_null()) {
        // Storing nothing is removing, as on the platform.
        remove(key);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = values_.find(key);
        // The same value again (start-up stores a few each time) leaves the file as it is:
        // rewriting and flushing it would only cost disk round trips.
        // A whole number read back from the file is unsigned where the caller's may be
        // signed: the same number either way.
        bool unchanged = it != values_.end() && *it == value &&
                         (it->type() == value.type() || (it->is_number_integer() && value.is_number_integer()));
        // A signed 5 over an unsigned 5 is skipped. 5 over 5.0 compares equal but is stored, since
        // its type differs.
        if (!unchanged) {
            values_[key] = value;
            writeLocked(false);
        }
    }
    // Reached for an unchanged value too, so the observer hears of every non-null set.
    notify(key, value);
}

void UserDefaults::set(const std::string& key, const Bytes& data) { setData(key, data); }

void UserDefaults::remove(const std::string& key) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A key that is absent, or has only a registered default, causes no write and no
        // notification. After a real removal the registered default shows through again.
        if (values_.erase(key) == 0) return;
        writeLocked(false);
    }
    notify(key, std::nullopt);
}

// True for a key that has only a registered default as well.
bool UserDefaults::has(const std::string& key) const { return object(key).has_value(); }

std::optional<std::string> UserDefaults::string(const std::string& key) const {
    auto v = object(key);
    if (!v) return std::nullopt;
    if (v->is_string()) return v->get<std::string>();
    if (v->is_number()) return json::compact(*v);
    return std::nullopt;
}

int64_t UserDefaults::integer(const std::string& key) const {
    auto v = object(key);
    if (!v) return 0;
    if (v->is_number_integer()) return v->get<int64_t>();
    if (v->is_number_unsigned()) return clampToInt64(static_cast<double>(v->get<uint64_t>()));
    if (v->is_number_float()) return clampToInt64(v->get<double>());
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    if (v->is_string()) return clampToInt64(leadingNumber(v->get<std::string>()));
    return 0;
}

double UserDefaults::doubleValue(const std::string& key) const {
    auto v = object(key);
    if (!v) return 0;
    if (v->is_number()) return v->get<double>();
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    if (v->is_string()) return leadingNumber(v->get<std::string>());
    return 0;
}

bool UserDefaults::boolean(const std::string& key) const {
    auto v = object(key);
    if (!v) return false;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number()) return v->get<double>() != 0;
    if (v->is_string()) {
        const std::string s = v->get<std::string>();
        size_t i = 0;
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        // One sign and any zeros are skipped before the deciding character: " -007" stops at 7 and
        // is true, "000" runs out and is false. "0.5" stops at the point and is false, although
        // the number 0.5 is true.
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        while (i < s.size() && s[i] == '0') ++i;
        if (i >= s.size()) return false;
        char c = s[i];
        return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
    }
    return false;
}

// Wrapped as binary so that data() can tell it from a list of numbers.
void UserDefaults::setData(const std::string& key, const Bytes& data) { set(key, Json::binary(data)); }

std::optional<Bytes> UserDefaults::data(const std::string& key) const {
    auto v = object(key);
    // A date is held as binary too, so it has to be ruled out here.
    if (!v || !v->is_binary() || json::isDate(*v)) return std::nullopt;
    const auto& b = v->get_binary();
    return Bytes(b.begin(), b.end());
}

void UserDefaults::setDate(const std::string& key, double secondsSince1970) { set(key, dateValue(secondsSince1970)); }

std::optional<double> UserDefaults::date(const std::string& key) const {
    auto v = object(key);
    if (!v) return std::nullopt;
    return dateOf(*v);
}

Json UserDefaults::dateValue(double secondsSince1970) { return json::makeDate(secondsSince1970); }

std::optional<double> UserDefaults::dateOf(const Json& value) { return json::dateSeconds(value); }

std::optional<Json> UserDefaults::array(const std::string& key) const {
    auto v = object(key);
    if (!v || !v->is_array()) return std::nullopt;
    return v;
}

std::optional<Json> UserDefaults::dictionary(const std::string& key) const {
    auto v = object(key);
    if (!v || !v->is_object()) return std::nullopt;
    return v;
}

void UserDefaults::registerDefaults(const Json& dictionary) {
    if (!dictionary.is_object()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Merges into earlier registrations: a repeated key takes the new value, other keys stay.
    for (auto it = dictionary.begin(); it != dictionary.end(); ++it) registered_[it.key()] = it.value();
}

bool UserDefaults::synchronize() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Writes even when nothing has changed, and other users of the store wait until the disk is
    // done.
    return writeLocked(true);
}

// An empty function turns notifications off.
void UserDefaults::setWriteObserver(WriteObserver observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    observer_ = std::move(observer);
}

}  // namespace platform
