/*
 * Holds the edition's settings as one JSON object behind a mutex. The first call of shared()
 * creates it and merges settings.json from the resource folder, if there is one. Later reads look
 * keys up at the top level and fall back to the caller's default.
 */
#include "platform/foundation/Settings.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"

namespace platform {

EditionSettings& EditionSettings::shared() {
    static EditionSettings* settings = [] {
        auto* s = new EditionSettings();  // outlives late readers
        std::string root = Bundle::main().resourcePath();
        if (!root.empty()) {
            std::string path = fs::joinPath(root, "settings.json");
            // A missing file passes silently; only one that exists and fails to load is logged.
            if (fs::fileExists(path) && !s->loadFile(path)) logWarning("Settings", "unreadable settings file: " + path);
        }
        return s;
    }();
    return *settings;
}

void EditionSettings::resetForTesting() {
    EditionSettings& s = shared();
    std::lock_guard<std::mutex> lock(s.mutex_);
    s.values_ = Json::object();
}

std::string EditionSettings::string(const std::string& key, const std::string& defaultValue) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = values_.find(key);
    // A number or a null under the key gives the default too, as nothing is converted to text.
    return it != values_.end() && it->is_string() ? it->get<std::string>() : defaultValue;
}

Json EditionSettings::value(const std::string& key, Json defaultValue) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = values_.find(key);
    return it != values_.end() ? *it : defaultValue;
}

bool EditionSettings::has(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_.contains(key);
}

void EditionSettings::set(const std::string& key, Json value) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Setting null removes the key, so has() then answers false.
    if (value.is_null()) {
        values_.erase(key);
    } else {
        values_[key] = std::move(value);
    }
}

bool EditionSettings::loadFile(const std::string& path) {
    auto text = fs::readTextFile(path);
    if (!text) return false;
    auto parsed = json::parseObject(*text);
    if (!parsed) return false;
    // Locked only after reading and parsing, so readers don't wait for the disk. Top-level values
    // are replaced whole: {"a":{"x":1}} over {"a":{"y":2}} leaves only x.
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = parsed->begin(); it != parsed->end(); ++it) values_[it.key()] = it.value();
    return true;
}

}  // namespace platform
