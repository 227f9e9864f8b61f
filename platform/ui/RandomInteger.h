#pragma once
#include <cstdint>
#include <functional>

#include "platform/PlatformExport.h"

namespace platform {

// A whole number drawn uniformly from [lowest, highest] (both included; swapped when given
// the wrong way round). Thread-safe. Tests install a source of their own to know the draw.
PLATFORM_EXPORT int64_t randomInteger(int64_t lowest, int64_t highest);

using RandomIntegerSource = std::function<int64_t(int64_t lowest, int64_t highest)>;
// None restores the system's generator. A source's answer outside the range is clamped.
PLATFORM_EXPORT void setRandomIntegerSourceForTesting(RandomIntegerSource source);

}  // namespace platform
