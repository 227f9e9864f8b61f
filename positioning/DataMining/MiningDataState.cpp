#include "positioning/DataMining/MiningDataState.h"

#include <cmath>
#include <limits>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/UserDefaults.h"
#include "positioning/BaseUtil/Util.h"

namespace tavro {

namespace {

constexpr const char kFileNameKey[] = "MINING_FILE_NAME";
constexpr const char kStateKey[] = "MINING_STATE";


int64_t truncatedInteger(double seconds) {
    if (!std::isfinite(seconds)) return 0;
    double t = std::trunc(seconds);
    if (t >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (t <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(t);
}

}  // namespace

platform::Json MiningDataRecordObject::toDictionary() const {
    platform::Json d = platform::Json::object();
    d["floor"] = floor;
    d["lat"] = lat;
    d["lng"] = lng;
    d["nodeId"] = nodeId;
    d["regDate"] = truncatedInteger(regDate);
    d["fcNum"] = fcNum;
    d["fcName"] = fcName;
    return d;
}

std::optional<std::string> MiningDataRecordObject::toJsonStr() const {
    if (!std::isfinite(lat) || !std::isfinite(lng)) return std::nullopt;
    return platform::json::compact(toDictionary());
}

MiningDataStateManager::MiningDataStateManager(std::string siteUuid) : siteUuid_(std::move(siteUuid)) {
    getAllFromPreference();
}

void MiningDataStateManager::addNewMiningDataStateObjectWithFileName(const std::string& name) {
    Util::log(Util::DEBUG_DATA_MINING(), "[DataMining] addNewMiningDataStateObjectWithFileName: " + name);
    if (!objects_.empty()) objects_.back().miningState = MINING_STATE_FULL;
    objects_.emplace_back(name, MINING_STATE_WRITING);
    putAllToPreference();
}

std::optional<MiningDataStateObject> MiningDataStateManager::pickMiningDataStateObjectAtFirst() const {
    if (objects_.empty()) return std::nullopt;
    return objects_.front();
}

std::optional<MiningDataStateObject> MiningDataStateManager::pickMiningDataStateObjectAtLast() const {
    if (objects_.empty()) return std::nullopt;
    return objects_.back();
}

bool MiningDataStateManager::removeMiningDataStateObjectByFileName(const std::string& name) {
    Util::log(Util::DEBUG_DATA_MINING(), "[DataMining] removeMiningDataStateObjectByFileName: " + name);
    for (auto it = objects_.rbegin(); it != objects_.rend(); ++it) {
        if (it->miningFileName != name) continue;
        objects_.erase(std::next(it).base());
        putAllToPreference();
        getAllFromPreference();
        return true;
    }
    return false;
}

void MiningDataStateManager::markLastFull() {
    if (objects_.empty() || objects_.back().miningState == MINING_STATE_FULL) return;
    objects_.back().miningState = MINING_STATE_FULL;
    putAllToPreference();
}

bool MiningDataStateManager::putAllToPreference() {
    return putJsonStringToPreference(makeJsonStringWithMiningDataStateObjects(objects_), makePreferenceKey());
}

void MiningDataStateManager::getAllFromPreference() {
    auto text = getJsonStringFromPreference();
    if (!text || text->empty()) return;
    objects_ = parseMiningDataStateInfosWithJsonStr(*text);
}

std::string MiningDataStateManager::makePreferenceKey() const { return siteUuid_ + "_PREF_KEY_MINING_DATA_STATE"; }

std::string MiningDataStateManager::makeJsonStringWithMiningDataStateObjects(
    const std::vector<MiningDataStateObject>& objects) {
    platform::Json list = platform::Json::array();
    for (const auto& o : objects) {
        platform::Json entry = platform::Json::object();
        entry[kFileNameKey] = o.miningFileName;
        entry[kStateKey] = o.miningState;
        list.push_back(std::move(entry));
    }
    return platform::json::compact(list);
}

bool MiningDataStateManager::putJsonStringToPreference(const std::string& text, const std::string& key) {
    if (text.empty() || key.empty()) return false;
    auto& defaults = platform::UserDefaults::standard();
    defaults.set(key, platform::Json(text));
    return defaults.synchronize();
}

std::optional<std::string> MiningDataStateManager::getJsonStringFromPreference() const {
    return platform::UserDefaults::standard().string(makePreferenceKey());
}

bool MiningDataStateManager::isPlainFileName(std::string_view name) {
    return name.size() <= 200 && platform::fs::isPlainFileName(name);
}

std::vector<MiningDataStateObject> MiningDataStateManager::parseMiningDataStateInfosWithJsonStr(std::string_view text) {
    std::vector<MiningDataStateObject> out;
    auto parsed = platform::json::parse(text, false);
    if (!parsed || !parsed->is_array()) return out;
    for (const auto& element : *parsed) {
        if (!element.is_object()) continue;
        auto name = element.find(kFileNameKey);
        auto state = element.find(kStateKey);
        if (name == element.end() || !name->is_string() || state == element.end() || !state->is_number()) continue;
        const std::string& fileName = name->get_ref<const std::string&>();
        // The name becomes a path in Documents: a stored list must not steer it elsewhere.
        if (!isPlainFileName(fileName)) {
            Util::log(Util::DEBUG_DATA_MINING(), "[DataMining] stored entry skipped: not a plain file name");
            continue;
        }
        int64_t value = state->is_number_float() ? truncatedInteger(state->get<double>())
                        : state->is_number_unsigned()
                            ? static_cast<int64_t>(std::min<uint64_t>(state->get<uint64_t>(),
                                                                      std::numeric_limits<int64_t>::max()))
                            : state->get<int64_t>();
        out.emplace_back(fileName, value);
    }
    return out;
}

}  // namespace tavro
