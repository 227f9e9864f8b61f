#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Json.h"

namespace tavro {

// One recorded position of location data mining.
class MiningDataRecordObject {
public:
    int64_t floor = 0;
    double lat = 0;
    double lng = 0;
    int64_t nodeId = 0;
    double regDate = 0;  // seconds since 1970
    int64_t fcNum = 0;
    std::string fcName;  // never absent: no name is the empty text

    void setFcName(const std::optional<std::string>& name) { fcName = name.value_or(""); }
    // "floor", "lat", "lng", "nodeId", "regDate" (whole seconds, toward zero), "fcNum", "fcName".
    platform::Json toDictionary() const;
    // Compact JSON; none when the record cannot be written as JSON (a coordinate that is not
    // a finite number).
    std::optional<std::string> toJsonStr() const;
    MiningDataRecordObject copy() const { return *this; }
};

inline constexpr int64_t MINING_STATE_FULL = 1;     // closed, archived, waiting for upload
inline constexpr int64_t MINING_STATE_WRITING = 2;  // receiving records

class MiningDataStateObject {
public:
    explicit MiningDataStateObject(std::string fileName, int64_t state = MINING_STATE_WRITING)
        : miningFileName(std::move(fileName)), miningState(state) {}
    std::string miningFileName;  // without extension
    int64_t miningState;
    bool operator==(const MiningDataStateObject&) const = default;
};

// The ordered list of mining files, oldest first (the last one is being written), kept in
// the user defaults under "<site UUID>_PREF_KEY_MINING_DATA_STATE" as a JSON text.
class MiningDataStateManager {
public:
    // Loads the persisted list of the site.
    explicit MiningDataStateManager(std::string siteUuid);

    // Marks the current last entry full, appends the name as being written, persists.
    void addNewMiningDataStateObjectWithFileName(const std::string& name);
    std::optional<MiningDataStateObject> pickMiningDataStateObjectAtFirst() const;
    std::optional<MiningDataStateObject> pickMiningDataStateObjectAtLast() const;
    // Removes the last entry of that name, persists and reloads; false when there is none.
    bool removeMiningDataStateObjectByFileName(const std::string& name);
    // Marks the last entry full and persists at once, so that a closed file is never taken
    // for one still being written after a restart.
    void markLastFull();
    size_t count() const { return objects_.size(); }
    const std::vector<MiningDataStateObject>& objects() const { return objects_; }

    bool putAllToPreference();
    void getAllFromPreference();
    std::string makePreferenceKey() const;
    static std::string makeJsonStringWithMiningDataStateObjects(const std::vector<MiningDataStateObject>& objects);
    static bool putJsonStringToPreference(const std::string& text, const std::string& key);
    std::optional<std::string> getJsonStringFromPreference() const;
    // A JSON array: one entry per element that is an object with a "MINING_FILE_NAME" text
    // that is a plain file name and a "MINING_STATE" number; other elements are skipped. Any
    // other text gives an empty list.
    static std::vector<MiningDataStateObject> parseMiningDataStateInfosWithJsonStr(std::string_view text);
    // A name the list may hold: a plain file name (platform::fs::isPlainFileName) of at most 200 bytes.
    static bool isPlainFileName(std::string_view name);

private:
    std::string siteUuid_;
    std::vector<MiningDataStateObject> objects_;
};

}  // namespace tavro
