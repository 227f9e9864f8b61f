/*
 * Keeps one process-wide, mutex-guarded list of entries that grows only while recording is
 * enabled.
 */
#include "platform/providers/StandInRecorder.h"

namespace platform {

StandInRecorder& StandInRecorder::shared() {
    static StandInRecorder recorder;
    return recorder;
}

void StandInRecorder::setEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    enabled_ = enabled;
}

bool StandInRecorder::enabled() const {
    std::lock_guard lock(mutex_);
    return enabled_;
}

void StandInRecorder::record(std::string entry) {
    std::lock_guard lock(mutex_);
    // The flag is tested under the same lock as the append, so nothing slips in after
    // setEnabled(false) has returned.
    if (enabled_) entries_.push_back(std::move(entry));
}

std::vector<std::string> StandInRecorder::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

void StandInRecorder::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

}  // namespace platform
