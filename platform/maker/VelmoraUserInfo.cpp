#include "platform/maker/VelmoraUserInfo.h"

namespace platform {
namespace {
std::mutex instanceMutex;
std::shared_ptr<VelmoraUserInfo> instance;
}  // namespace

std::shared_ptr<VelmoraUserInfo> VelmoraUserInfo::getInstance() {
    std::lock_guard lock(instanceMutex);
    if (!instance) instance = std::make_shared<VelmoraUserInfo>();
    return instance;
}

void VelmoraUserInfo::resetForTesting() {
    std::lock_guard lock(instanceMutex);
    instance.reset();
}

std::optional<std::string> VelmoraUserInfo::getRecentMessage(const std::string& patientId) const {
    std::lock_guard lock(mutex_);
    auto it = messages_.find(patientId);
    if (it == messages_.end()) return std::nullopt;
    return it->second;
}

void VelmoraUserInfo::setRecentMessage(const std::string& patientId, const std::optional<std::string>& message) {
    std::lock_guard lock(mutex_);
    if (message)
        messages_[patientId] = *message;
    else
        messages_.erase(patientId);
}

}  // namespace platform
