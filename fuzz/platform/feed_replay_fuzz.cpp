// Recorded sensor feeds come from files: whatever they hold, reading must not crash, and what
// reads must write back to text that reads to the same events.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/replay/FeedReplay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    auto events = platform::replay::parse(text);
    if (!events) return 0;
    std::string written = platform::replay::write(*events);
    auto again = platform::replay::parse(written);
    if (!again || platform::replay::write(*again) != written) std::abort();
    return 0;
}
