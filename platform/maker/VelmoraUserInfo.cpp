/*
 * Holds the latest message text per patient id in memory, in one shared instance made on first
 * use. One mutex guards the instance pointer, another the map inside it.
 */
#include "platform/maker/VelmoraUserInfo.h"

namespace platform {
namespace {
std::mutex userInfoMutex;
std::shared_ptr<VelmoraUserInfo> userInfoInstance;
}  // namespace

std::shared_ptr<VelmoraUserInfo> VelmoraUserInfo::getInstance() {
    std::lock_guard lock(userInfoMutex);
    if (!userInfoInstance) userInfoInstance = std::make_shared<VelmoraUserInfo>();
    return userInfoInstance;
}

void VelmoraUserInfo::resetForTesting() {
    std::lock_guard lock(userInfoMutex);
    // Whoever still holds the earlier instance keeps using it; the next getInstance() makes a new,
    // empty one.
    userInfoInstance.reset();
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
