/*
 * Keeps one process-wide version text, which starts at the default; both functions take the mutex
 * and hand over copies, never a reference to the text.
 */
#include "platform/foundation/SystemVersion.h"

#include <mutex>

namespace platform {
namespace {
std::mutex versionMutex;
std::string& version() {
    static std::string value = kDefaultSystemVersion;
    return value;
}
}  // namespace

std::string currentSystemVersion() {
    std::lock_guard lock(versionMutex);
    return version();
}

void setCurrentSystemVersion(const std::string& value) {
    std::lock_guard lock(versionMutex);
    version() = value;
}

}  // namespace platform
