#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/PlatformExport.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Json.h"

namespace platform {

// The standard defaults store: text, numbers, Booleans, data (Json binary), lists and
// dictionaries by key. Every change is written to <home>/Library/Preferences/defaults.json
// at once, atomically, so the next launch sees it; the disk has it a moment later (at once
// with synchronize()). Thread-safe.
class PLATFORM_EXPORT UserDefaults {
public:
    using WriteObserver = std::function<void(const std::string& key, const std::optional<Json>& value)>;

    static UserDefaults& standard();
    // Drops what the standard store holds in memory (and its registered defaults and write
    // observer) and reloads it from the current application home.
    static void resetForTesting();

    // A store kept in the given file.
    explicit UserDefaults(std::string filePath);

    std::optional<Json> object(const std::string& key) const;
    void set(const std::string& key, const Json& value);
    // Stores data; the same as setData.
    void set(const std::string& key, const Bytes& data);
    void remove(const std::string& key);
    bool has(const std::string& key) const;

    // Text; a number gives its decimal text; anything else none.
    std::optional<std::string> string(const std::string& key) const;
    // Numbers (truncated), Booleans, and text that starts with a number; otherwise 0.
    int64_t integer(const std::string& key) const;
    double doubleValue(const std::string& key) const;
    // Booleans, numbers other than 0, and text starting with Y, y, T, t or 1-9.
    bool boolean(const std::string& key) const;
    void setData(const std::string& key, const Bytes& data);
    std::optional<Bytes> data(const std::string& key) const;
    std::optional<Json> array(const std::string& key) const;
    std::optional<Json> dictionary(const std::string& key) const;

    // A date, in seconds since 1970 (UTC). It is its own kind of value: a number, a text or
    // data stored under the key is no date, and a date is none of those.
    void setDate(const std::string& key, double secondsSince1970);
    std::optional<double> date(const std::string& key) const;
    // The value setDate stores, for a date inside a list or dictionary; dateOf reads one back.
    static Json dateValue(double secondsSince1970);
    static std::optional<double> dateOf(const Json& value);

    // Values seen when a key has none of its own; never written to the file.
    void registerDefaults(const Json& dictionary);

    // Writes the store to its file and waits for the disk; false when the write failed.
    bool synchronize();

    // Told about every set and remove (removal: none), after the change, outside the lock.
    void setWriteObserver(WriteObserver observer);

    const std::string& filePath() const { return filePath_; }

private:
    void load();
    bool writeLocked(bool flushNow);
    void notify(const std::string& key, const std::optional<Json>& value);

    std::string filePath_;
    mutable std::mutex mutex_;
    Json values_ = Json::object();
    Json registered_ = Json::object();
    WriteObserver observer_;
};

}  // namespace platform
