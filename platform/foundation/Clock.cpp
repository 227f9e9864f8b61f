/*
 * Supplies the process-wide clock, created on first use under a lock, and the system-backed and
 * hand-moved clocks that can fill that place.
 */
#include "platform/foundation/Clock.h"

#include <chrono>

namespace platform {

namespace {
std::mutex gClockMutex;
std::shared_ptr<Clock> gClock;
}  // namespace

// The reference does not keep the clock alive: setCurrent gives up the share held here.
Clock& Clock::current() {
    std::lock_guard<std::mutex> lock(gClockMutex);
    if (!gClock) gClock = std::make_shared<SystemClock>();
    return *gClock;
}

void Clock::setCurrent(std::shared_ptr<Clock> clock) {
    std::lock_guard<std::mutex> lock(gClockMutex);
    gClock = clock ? std::move(clock) : std::make_shared<SystemClock>();
}

int64_t SystemClock::wallMs() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

double SystemClock::monotonicSeconds() const {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

ManualClock::ManualClock(int64_t startWallMs) : wallMs_(startWallMs) {}

int64_t ManualClock::wallMs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return wallMs_;
}

double ManualClock::monotonicSeconds() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return monotonic_;
}

void ManualClock::advance(double seconds) {
    if (seconds <= 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    monotonic_ += seconds;
    // Adding 0.5 rounds to the nearest millisecond: 0.0016 s gives 1.6 + 0.5, stored as 2, where
    // plain truncation would give 1.
    wallMs_ += static_cast<int64_t>(seconds * 1000.0 + 0.5);
}

// Moves the wall reading alone; delays measured on the monotonic one do not notice.
void ManualClock::setWallMs(int64_t ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    wallMs_ = ms;
}

}  // namespace platform
