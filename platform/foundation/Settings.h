#pragma once
#include <mutex>
#include <string>

#include "platform/PlatformExport.h"
#include "platform/foundation/Json.h"

namespace platform {

// The edition's settings (hosts, codes, keys): one JSON object read at start from
// <main bundle resource folder>/settings.json. Callers give the built-in default with every
// read, so a missing file or key falls back to it.
class PLATFORM_EXPORT EditionSettings {
public:
    static EditionSettings& shared();
    // Empty settings: every read gives its default until a test sets values.
    static void resetForTesting();

    // The text under key; defaultValue when absent or not text.
    std::string string(const std::string& key, const std::string& defaultValue) const;
    Json value(const std::string& key, Json defaultValue) const;
    bool has(const std::string& key) const;
    void set(const std::string& key, Json value);
    // Merges the file's top-level object over what is there; false when it is missing or
    // not a JSON object.
    bool loadFile(const std::string& path);

private:
    mutable std::mutex mutex_;
    Json values_ = Json::object();
};

}  // namespace platform
