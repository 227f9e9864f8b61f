#pragma once
#include <mutex>
#include <optional>
#include <string>

#include "platform/PlatformExport.h"
#include "platform/foundation/Json.h"

namespace platform {

// The application's bundle: an identifier, an info dictionary and a resource folder.
// At start the folder is $VELMORA_BUNDLE, else "Resources" beside the executable; its
// "Info.json" is the info dictionary and "strings/<table>.json" (an object of key to text)
// the localised strings of a table ("Localizable" when no table is named).
class PLATFORM_EXPORT Bundle {
public:
    static Bundle& main();
    // A resource folder chosen by VELMORA_BUNDLE must exist and hold Info.json: a message
    // naming the folder when it does not, none when it does or when nothing was chosen.
    static std::optional<std::string> checkChosenFolder();
    // An empty bundle with no resource folder, for the next test to fill.
    static void resetForTesting();

    Bundle() = default;
    explicit Bundle(std::string resourcePath);

    // The folder of the bundle with that identifier: the main bundle's own resource folder,
    // else a "<name>.bundle" or "<name>.framework" folder in it or in its "Frameworks"
    // folder whose Info.json names the identifier. None when no such bundle is there.
    static std::optional<std::string> pathForIdentifier(const std::string& identifier);

    // "CFBundleIdentifier" of the info dictionary.
    std::string identifier() const;
    void setIdentifier(const std::string& identifier);

    Json infoDictionary() const;
    std::optional<Json> object(const std::string& infoKey) const;
    void setInfoValue(const std::string& key, Json value);

    std::string resourcePath() const;
    // Also reloads the info dictionary and strings from the new folder.
    void setResourcePath(const std::string& path);
    // <resource folder>/<name>.<type> when that file exists (type may be empty).
    std::optional<std::string> pathForResource(const std::string& name, const std::string& type) const;

    // The table's text for the key; else defaultValue when not empty; else the key.
    std::string localizedString(const std::string& key, const std::string& defaultValue = "",
                                const std::string& table = "") const;
    void setLocalizedString(const std::string& key, const std::string& value, const std::string& table = "");

private:
    void loadLocked();
    const Json* tableLocked(const std::string& table) const;

    mutable std::mutex mutex_;
    std::string resourcePath_;
    Json info_ = Json::object();
    mutable Json tables_ = Json::object();
};

}  // namespace platform
