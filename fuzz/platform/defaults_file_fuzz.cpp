// The user-defaults file lies in the application's home, where anything may have damaged
// it. Whatever it holds, every value reads through every accessor, and what the store writes
// back reads as the same values.
#include <string>

#include "fuzz/platform/FuzzSupport.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/UserDefaults.h"

using fuzzing::require;

namespace {

std::string folder() {
    static const std::string path = fuzzing::makeTempFolder();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = platform::fs::joinPath(folder(), "defaults.json");
    require(platform::fs::writeFile(path, platform::Bytes(data, data + size)), "the file is written");

    platform::Json seen = platform::Json::object();
    {
        platform::UserDefaults defaults(path);
        const auto text = platform::fs::readTextFile(path);
        const auto parsed = text ? platform::json::parseObject(*text) : std::nullopt;
        if (!parsed) return 0;
        for (const auto& [key, ignored] : parsed->items()) {
            (void)ignored;
            const auto value = defaults.object(key);
            defaults.string(key);
            defaults.integer(key);
            defaults.doubleValue(key);
            defaults.boolean(key);
            defaults.data(key);
            defaults.array(key);
            defaults.dictionary(key);
            if (value) seen[key] = *value;
        }
        require(defaults.synchronize(), "the store writes its file");
    }
    platform::UserDefaults reread(path);
    for (const auto& [key, value] : seen.items())
        require(reread.object(key).has_value() && fuzzing::sameAfterWriting(value, *reread.object(key)),
                "a value reads the same after the store wrote it");
    return 0;
}
