#pragma once
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/PlatformExport.h"

namespace platform {

// Every "now" in the system reads this clock so that tests can move time by hand
// instead of sleeping.
class PLATFORM_EXPORT Clock {
public:
    virtual ~Clock() = default;
    // Wall time, milliseconds since 1970-01-01 UTC.
    virtual int64_t wallMs() const = 0;
    // Monotonic seconds; timers and delays are measured on it.
    virtual double monotonicSeconds() const = 0;

    double wallSeconds() const { return static_cast<double>(wallMs()) / 1000.0; }
    // Seconds since 2001-01-01 00:00 UTC (the reference date of the platform's Date).
    double referenceSeconds() const { return wallSeconds() - 978307200.0; }

    // The clock in use by the process. Defaults to the system clock.
    static Clock& current();
    static void setCurrent(std::shared_ptr<Clock> clock);
};

class SystemClock : public Clock {
public:
    int64_t wallMs() const override;
    double monotonicSeconds() const override;
};

// A clock that only moves when told to; the wall and monotonic readings move together.
class PLATFORM_EXPORT ManualClock : public Clock {
public:
    explicit ManualClock(int64_t startWallMs = 1767225600000LL /* 2026-01-01 */);
    int64_t wallMs() const override;
    double monotonicSeconds() const override;
    void advance(double seconds);
    void setWallMs(int64_t ms);

private:
    mutable std::mutex mutex_;
    int64_t wallMs_;
    double monotonic_ = 1000.0;
};

}  // namespace platform
