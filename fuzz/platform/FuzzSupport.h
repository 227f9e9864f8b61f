#pragma once
// Small helpers shared by the fuzz targets.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <filesystem>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Url.h"

namespace fuzzing {

// A broken property ends the run like a crash, so libFuzzer saves the input.
inline void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

// Log lines cost more than most inputs; the targets drop them.
inline void quietLogs() {
    static const bool done = [] {
        platform::Log::setSink([](platform::LogLevel, const std::string&, const std::string&) {});
        return true;
    }();
    (void)done;
}

// A new folder under the temporary one, removed when the program ends. Its path is kept in
// memory that is never freed: static objects are gone when the removal runs. In memory
// (/dev/shm) where the machine has it: what the targets store is synced to its file on every
// write (user defaults, the keychain, the encrypted databases), and on a busy disk each sync
// costs a hundred times the input's own work.
inline std::string makeTempFolder() {
    const std::filesystem::path base =
        ::access("/dev/shm", W_OK | X_OK) == 0 ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
    std::string pattern = (base / "velmora-fuzz-XXXXXX").string();
    require(::mkdtemp(pattern.data()) != nullptr, "a temporary folder");
    static const char* folders[8] = {};
    static int count = 0;
    require(count < 8, "few temporary folders");
    folders[count++] = ::strdup(pattern.c_str());
    if (count == 1) {
        std::atexit([] {
            for (int i = 0; i < count; ++i) std::filesystem::remove_all(folders[i]);
        });
    }
    return pattern;
}

// Whether a character that turns a line around or breaks it starts at `at` of `s`: U+061C,
// U+200E, U+200F, U+2028..U+202E, U+2066..U+2069 as UTF-8.
inline bool layoutControlAt(std::string_view s, size_t at) {
    const auto b = [&](size_t i) { return at + i < s.size() ? static_cast<unsigned char>(s[at + i]) : 0u; };
    if (b(0) == 0xD8 && b(1) == 0x9C) return true;
    if (b(0) != 0xE2) return false;
    if (b(1) == 0x80) return b(2) == 0x8E || b(2) == 0x8F || (b(2) >= 0xA8 && b(2) <= 0xAE);
    return b(1) == 0x81 && b(2) >= 0xA6 && b(2) <= 0xA9;
}

// Whether the log and the journal write a text as it is: valid UTF-8 with no C0 control, DEL,
// C1 control (U+0080..U+009F) or layout control.
inline bool keptAsItIs(std::string_view s) {
    if (!platform::isValidUtf8(std::string(s))) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F || layoutControlAt(s, i)) return false;
        if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0) return false;
    }
    return true;
}

inline std::string_view textOf(const uint8_t* data, size_t size) {
    return std::string_view(reinterpret_cast<const char*>(data), size);
}

// Equality after a trip through the platform serialiser, which writes numbers that are
// not finite as null.
inline bool sameAfterWriting(const platform::Json& original, const platform::Json& reread) {
    using platform::Json;
    if (original.is_number_float() && !std::isfinite(original.get<double>())) return reread.is_null();
    if (original.is_object()) {
        if (!reread.is_object() || original.size() != reread.size()) return false;
        auto a = original.begin();
        auto b = reread.begin();
        for (; a != original.end(); ++a, ++b)
            if (a.key() != b.key() || !sameAfterWriting(a.value(), b.value())) return false;
        return true;
    }
    if (original.is_array()) {
        if (!reread.is_array() || original.size() != reread.size()) return false;
        for (size_t i = 0; i < original.size(); ++i)
            if (!sameAfterWriting(original[i], reread[i])) return false;
        return true;
    }
    return original == reread;
}

}  // namespace fuzzing
