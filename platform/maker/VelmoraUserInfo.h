#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/PlatformExport.h"

namespace platform {

// The maker framework's record of what the hospital server last sent each patient.
class PLATFORM_EXPORT VelmoraUserInfo {
public:
    static std::shared_ptr<VelmoraUserInfo> getInstance();
    static void resetForTesting();

    // The patient's latest message text, or none.
    std::optional<std::string> getRecentMessage(const std::string& patientId) const;
    void setRecentMessage(const std::string& patientId, const std::optional<std::string>& message);

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> messages_;
};

}  // namespace platform
