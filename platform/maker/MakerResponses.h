#pragma once
#include <string>

#include "platform/PlatformExport.h"
#include "platform/foundation/Json.h"

namespace platform {

// The maker framework's own server answers ("checkVersion", "requestHospitalList") reach
// the application delegate when it is a velmoraHttpDelegate. Tests and scenarios deliver
// one here as the framework would, on the main thread. False when no delegate takes it.
PLATFORM_EXPORT bool deliverMakerResponse(const std::string& reqType, const Json& response);

}  // namespace platform
