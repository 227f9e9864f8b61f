// Every text the platform's JSON reader accepts nests no deeper than the bound, and the
// platform's own compact text of the value reads back to the same value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        platform::Log::setSink([](platform::LogLevel, const std::string&, const std::string&) {});
        return true;
    }();
    (void)quiet;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto value = platform::json::parse(text);
    if (!value) return 0;
    const std::string written = platform::json::compact(*value);
    if (platform::json::nestsTooDeep(written)) __builtin_trap();
    auto again = platform::json::parse(written);
    if (!again || *again != *value) __builtin_trap();
    return 0;
}
