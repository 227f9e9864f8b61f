/*
 * Serves a resource folder: its Info.json values, file paths and localized strings. Info.json is
 * read when the folder is set, string tables on first use, and both are then answered from memory,
 * where setters can override them. One mutex per bundle guards path, info and tables; methods
 * ending in Locked expect the caller to hold it, while the public accessors take it themselves and
 * so must not be called with it held.
 */
#include "platform/foundation/Bundle.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"

namespace platform {

namespace {

constexpr const char kDefaultTable[] = "Localizable";

std::string defaultResourcePath() {
    if (const char* chosen = std::getenv("VELMORA_BUNDLE"); chosen && *chosen) return chosen;
    char buf[PATH_MAX];
    // readlink() adds no terminator, so the string below is built from the returned length.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    std::string exe(buf, static_cast<size_t>(n));
    size_t slash = exe.find_last_of('/');
    // A program at /opt/app/run gets /opt/app/Resources.
    return fs::joinPath(slash == std::string::npos ? "." : exe.substr(0, slash), "Resources");
}

// Names from callers are file names inside the bundle, never a way out of it.
bool safeRelativeName(const std::string& name) {
    if (name.empty() || name.front() == '/') return false;
    size_t start = 0;
    // Checks the name one segment at a time: "a/../b" is refused at its second segment, while
    // "a..b" passes because ".." has to be a whole segment. The last segment ends at size(), which
    // moves start past it and ends the loop.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

Bundle& Bundle::main() {
    static Bundle* bundle = new Bundle(defaultResourcePath());  // outlives late readers
    return *bundle;
}

std::optional<std::string> Bundle::checkChosenFolder() {
    // Reads the environment directly instead of calling main(), so the check does not load the
    // shared bundle.
    const char* chosen = std::getenv("VELMORA_BUNDLE");
    if (!chosen || !*chosen) return std::nullopt;
    const std::string folder = chosen;
    if (!fs::isDirectory(folder)) return "the bundle folder " + folder + " (VELMORA_BUNDLE) does not exist";
    if (!fs::fileExists(fs::joinPath(folder, "Info.json")))
        return "the bundle folder " + folder + " (VELMORA_BUNDLE) holds no Info.json";
    return std::nullopt;
}

void Bundle::resetForTesting() {
    Bundle& b = main();
    std::lock_guard<std::mutex> lock(b.mutex_);
    // With an empty path, later lookups read no files until setResourcePath() names a folder
    // again.
    b.resourcePath_.clear();
    b.info_ = Json::object();
    b.tables_ = Json::object();
}

Bundle::Bundle(std::string resourcePath) : resourcePath_(std::move(resourcePath)) {
    std::lock_guard<std::mutex> lock(mutex_);
    loadLocked();
}

// Call with mutex_ held. Starts from empty objects, so values set by hand and cached tables of the
// previous folder are dropped too, and a missing or broken Info.json leaves an empty dictionary.
void Bundle::loadLocked() {
    info_ = Json::object();
    tables_ = Json::object();
    if (resourcePath_.empty()) return;
    std::string infoPath = fs::joinPath(resourcePath_, "Info.json");
    if (auto text = fs::readTextFile(infoPath)) {
        if (auto parsed = json::parseObject(*text)) {
            info_ = std::move(*parsed);
        } else {
            logWarning("Bundle", "unreadable info dictionary: " + infoPath);
        }
    }
}

std::optional<std::string> Bundle::pathForIdentifier(const std::string& identifier) {
    // identifier() returns an empty string for a bundle without one, so an empty search would
    // match the first such bundle.
    if (identifier.empty()) return std::nullopt;
    Bundle& mainBundle = main();
    const std::string root = mainBundle.resourcePath();
    if (root.empty()) return std::nullopt;
    if (mainBundle.identifier() == identifier) return root;
    auto hasSuffix = [](const std::string& name, const std::string& suffix) {
        // Strictly longer, so a folder named just ".bundle" does not count.
        return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    for (const std::string& folder : {root, fs::joinPath(root, "Frameworks")}) {
        for (const std::string& name : fs::listDirectory(folder)) {
            if (!hasSuffix(name, ".bundle") && !hasSuffix(name, ".framework")) continue;
            const std::string path = fs::joinPath(folder, name);
            if (!fs::isDirectory(path)) continue;
            // The temporary bundle reads just Info.json, since string tables wait for first use.
            // The first match wins, with the root searched before Frameworks.
            if (Bundle(path).identifier() == identifier) return path;
        }
    }
    return std::nullopt;
}

std::string Bundle::identifier() const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = info_.find("CFBundleIdentifier");
    return it != info_.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void Bundle::setIdentifier(const std::string& identifier) { setInfoValue("CFBundleIdentifier", identifier); }

Json Bundle::infoDictionary() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return info_;
}

std::optional<Json> Bundle::object(const std::string& infoKey) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = info_.find(infoKey);
    if (it == info_.end()) return std::nullopt;
    return *it;
}

void Bundle::setInfoValue(const std::string& key, Json value) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Null removes the key, so object() then reports none rather than a null value.
    if (value.is_null()) {
        info_.erase(key);
    } else {
        info_[key] = std::move(value);
    }
}

std::string Bundle::resourcePath() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return resourcePath_;
}

void Bundle::setResourcePath(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    resourcePath_ = path;
    loadLocked();
}

std::optional<std::string> Bundle::pathForResource(const std::string& name, const std::string& type) const {
    std::string file = type.empty() ? name : name + "." + type;
    if (!safeRelativeName(file)) return std::nullopt;
    // resourcePath() takes the lock itself, so this method must not hold it here.
    std::string root = resourcePath();
    if (root.empty()) return std::nullopt;
    std::string path = fs::joinPath(root, file);
    if (!fs::fileExists(path)) return std::nullopt;
    return path;
}

// Call with mutex_ held, and keep holding it while using the result, which points into tables_ and
// is invalidated by a reload.
const Json* Bundle::tableLocked(const std::string& table) const {
    const std::string name = table.empty() ? kDefaultTable : table;
    if (!tables_.contains(name)) {
        // Read on first use; a missing or broken table is remembered as empty.
        Json loaded = Json::object();
        if (!resourcePath_.empty() && safeRelativeName(name)) {
            if (auto text = fs::readTextFile(fs::joinPath(resourcePath_, "strings/" + name + ".json"))) {
                if (auto parsed = json::parseObject(*text)) loaded = std::move(*parsed);
            }
        }
        tables_[name] = std::move(loaded);
    }
    return &tables_[name];
}

std::string Bundle::localizedString(const std::string& key, const std::string& defaultValue,
                                    const std::string& table) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Json* strings = tableLocked(table);
    // An entry that is missing or not a string falls back to the default, and without a default to
    // the key itself.
    if (auto it = strings->find(key); it != strings->end() && it->is_string()) return it->get<std::string>();
    return defaultValue.empty() ? key : defaultValue;
}

void Bundle::setLocalizedString(const std::string& key, const std::string& value, const std::string& table) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Loads the table from its file first. Otherwise the new entry would create the table,
    // tableLocked() would take it as already read, and the file's other strings would not appear.
    tableLocked(table);
    tables_[table.empty() ? kDefaultTable : table][key] = value;
}

}  // namespace platform
