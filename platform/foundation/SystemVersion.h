#pragma once
#include <string>

#include "platform/PlatformExport.h"

namespace platform {

// The version of the simulated system: one setting that the interface model (Device) and
// the security stand-ins (DeviceModel) both read.
inline constexpr const char kDefaultSystemVersion[] = "14.2";
PLATFORM_EXPORT std::string currentSystemVersion();
PLATFORM_EXPORT void setCurrentSystemVersion(const std::string& version);

}  // namespace platform
