#pragma once
#include <string>

namespace platform {

// The version of the simulated system: one setting that the interface model (Device) and
// the security stand-ins (DeviceModel) both read.
inline constexpr const char kDefaultSystemVersion[] = "14.2";
std::string currentSystemVersion();
void setCurrentSystemVersion(const std::string& version);

}  // namespace platform
