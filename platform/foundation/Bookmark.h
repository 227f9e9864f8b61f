#pragma once
#include <optional>
#include <string>

#include "platform/PlatformExport.h"
#include "platform/foundation/Base64.h"

namespace platform {

// A file bookmark: a small record that finds a file again. It resolves to the file's path
// while the file exists, and to nothing once it is gone.
PLATFORM_EXPORT std::optional<Bytes> bookmarkDataForPath(const std::string& path);
PLATFORM_EXPORT std::optional<std::string> resolveBookmark(const Bytes& data);

// Free bytes of the file system holding the path (statvfs); none when it cannot be asked.
// Tests may fix the answer (none restores the real query).
PLATFORM_EXPORT std::optional<uint64_t> freeDiskSpace(const std::string& path);
PLATFORM_EXPORT void setFreeDiskSpaceForTesting(std::optional<std::optional<uint64_t>> answer);

}  // namespace platform
