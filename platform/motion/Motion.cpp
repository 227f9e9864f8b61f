/*
 * Runs the accelerometer and device-motion streams as chains of one-shot delayed tasks on the main
 * queue. A start opens a stream, scheduleNext works out the delay to the next sample, and sample
 * reads the device, posts the result to the stream's queue and calls scheduleNext again. Each
 * start that gets through and each stop raises the stream's generation, so tasks holding an older
 * number drop out. The manager's mutex is released before a handler is called; sample takes the
 * device's mutex inside it, never the reverse.
 */
#include "platform/motion/Motion.h"

#include <algorithm>

#include "platform/foundation/Clock.h"
#include "platform/foundation/MainQueue.h"

namespace platform {
namespace {
// Samples are due at start + k * interval; computed by multiplication (no drift) and queued
// a hair early so that rounding never pushes one past the clock time it belongs to.
constexpr double kSlack = 1e-9;
}  // namespace

// The tasks reach the manager through weak_from_this, which stays empty unless a shared_ptr owns
// the object; the private constructor rules out std::make_shared.
std::shared_ptr<CMMotionManager> CMMotionManager::make() {
    return std::shared_ptr<CMMotionManager>(new CMMotionManager());
}

bool CMMotionManager::isAccelerometerAvailable() const { return MotionDevice::shared().accelerometerAvailable(); }
bool CMMotionManager::isDeviceMotionAvailable() const { return MotionDevice::shared().deviceMotionAvailable(); }

double CMMotionManager::accelerometerUpdateInterval() const {
    std::lock_guard lock(mutex_);
    return accel_.interval;
}
void CMMotionManager::setAccelerometerUpdateInterval(double seconds) {
    std::lock_guard lock(mutex_);
    // Zero, negative and smaller values are raised to the floor: 0.002 becomes 0.01.
    accel_.interval = std::max(0.01, seconds);
}
double CMMotionManager::deviceMotionUpdateInterval() const {
    std::lock_guard lock(mutex_);
    return motion_.interval;
}
void CMMotionManager::setDeviceMotionUpdateInterval(double seconds) {
    std::lock_guard lock(mutex_);
    motion_.interval = std::max(0.01, seconds);
}

void CMMotionManager::startAccelerometerUpdates(CallbackQueue queue, CMAccelerometerHandler handler) {
    // An unavailable sensor leaves all state as it was. Availability is checked only here, so
    // losing it later does not end a running stream.
    if (!isAccelerometerAvailable()) return;
    uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        accel_.active = true;
        // A restart without a stop must not leave two chains running: if the first start got 1 and
        // this one gets 2, the task still waiting with 1 returns without rearming.
        generation = ++accel_.generation;
        accel_.startedAt = Clock::current().monotonicSeconds();
        accel_.count = 0;
        accelQueue_ = std::move(queue);
        accelHandler_ = std::move(handler);
    }
    // Called after the lock is released because scheduleNext takes the same non-recursive mutex. A
    // stop slipping in between changes the generation, and scheduleNext then does nothing.
    scheduleNext(true, generation);
}

void CMMotionManager::stopAccelerometerUpdates() {
    std::lock_guard lock(mutex_);
    accel_.active = false;
    // Also drops samples already posted but not yet delivered. A handler that was copied out
    // before this point may still run. The last sample stays readable through accelerometerData.
    ++accel_.generation;
    accelHandler_ = nullptr;
}

bool CMMotionManager::isAccelerometerActive() const {
    std::lock_guard lock(mutex_);
    return accel_.active;
}

std::optional<CMAccelerometerData> CMMotionManager::accelerometerData() const {
    std::lock_guard lock(mutex_);
    return lastAccel_;
}

void CMMotionManager::startDeviceMotionUpdates(CallbackQueue queue, CMDeviceMotionHandler handler) {
    if (!isDeviceMotionAvailable()) return;
    uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        motion_.active = true;
        generation = ++motion_.generation;
        motion_.startedAt = Clock::current().monotonicSeconds();
        motion_.count = 0;
        motionQueue_ = std::move(queue);
        motionHandler_ = std::move(handler);
    }
    scheduleNext(false, generation);
}

void CMMotionManager::stopDeviceMotionUpdates() {
    std::lock_guard lock(mutex_);
    motion_.active = false;
    ++motion_.generation;
    motionHandler_ = nullptr;
}

bool CMMotionManager::isDeviceMotionActive() const {
    std::lock_guard lock(mutex_);
    return motion_.active;
}

std::optional<CMDeviceMotion> CMMotionManager::deviceMotion() const {
    std::lock_guard lock(mutex_);
    return lastMotion_;
}

void CMMotionManager::scheduleNext(bool accelerometer, uint64_t generation) {
    double delay;
    {
        std::lock_guard lock(mutex_);
        Stream& s = accelerometer ? accel_ : motion_;
        if (!s.active || s.generation != generation) return;
        // The first sample falls one interval after the start, hence count + 1. With startedAt
        // 100, interval 0.1 and count 2, the next is due at 100.3; at clock 100.21 the delay is
        // about 0.09. A due time already past gives delay 0, so late samples are caught up one
        // after another, not skipped.
        double due = s.startedAt + static_cast<double>(s.count + 1) * s.interval;
        delay = std::max(0.0, due - Clock::current().monotonicSeconds() - kSlack);
    }
    // A waiting task does not keep the manager alive; once the last owner lets go, the chain ends
    // by itself.
    std::weak_ptr<CMMotionManager> weak = weak_from_this();
    MainQueue::shared().asyncAfter(delay, [weak, accelerometer, generation] {
        if (auto self = weak.lock()) self->sample(accelerometer, generation);
    });
}

void CMMotionManager::sample(bool accelerometer, uint64_t generation) {
    auto& device = MotionDevice::shared();
    double now = Clock::current().monotonicSeconds();
    {
        std::lock_guard lock(mutex_);
        Stream& s = accelerometer ? accel_ : motion_;
        // The stream may have been stopped or restarted during the delay.
        if (!s.active || s.generation != generation) return;
        // Counted even when the device has no reading, so that scheduleNext moves on to the
        // following slot.
        ++s.count;
        std::weak_ptr<CMMotionManager> weak = weak_from_this();
        if (accelerometer) {
            std::optional<CMAccelerometerData> data;
            if (auto a = device.acceleration()) data = CMAccelerometerData{*a, now};
            // A missing reading goes to the handler as none but leaves the previous sample in
            // place for accelerometerData.
            if (data) lastAccel_ = data;
            accelQueue_.post([weak, generation, data] {
                auto self = weak.lock();
                if (!self) return;
                CMAccelerometerHandler handler;
                {
                    std::lock_guard inner(self->mutex_);
                    // Checked again at delivery, since a stop or restart can come between the post
                    // and the moment the queue runs it.
                    if (!self->accel_.active || self->accel_.generation != generation) return;
                    // Copied so that the call happens unlocked: a handler may then stop or restart
                    // this manager, which would otherwise block on the mutex.
                    handler = self->accelHandler_;
                }
                // With an empty handler the stream still runs and can be polled through
                // accelerometerData.
                if (handler) handler(data);
            });
        } else {
            std::optional<CMDeviceMotion> data;
            if (auto a = device.attitude()) data = CMDeviceMotion{*a, now};
            if (data) lastMotion_ = data;
            // Follows the same steps with motion_'s own generation, so stopping the accelerometer
            // does not affect these deliveries.
            motionQueue_.post([weak, generation, data] {
                auto self = weak.lock();
                if (!self) return;
                CMDeviceMotionHandler handler;
                {
                    std::lock_guard inner(self->mutex_);
                    if (!self->motion_.active || self->motion_.generation != generation) return;
                    handler = self->motionHandler_;
                }
                if (handler) handler(data);
            });
        }
    }
    scheduleNext(accelerometer, generation);
}

MotionDevice& MotionDevice::shared() {
    static MotionDevice device;
    return device;
}

// Managers are not touched: a running stream carries on and reads these values at its next sample.
void MotionDevice::resetForTesting() {
    auto& d = shared();
    std::lock_guard lock(d.mutex_);
    d.accelAvailable_ = true;
    d.motionAvailable_ = true;
    d.acceleration_ = CMAcceleration{0, 0, -1};
    d.attitude_ = CMAttitude{};
}

bool MotionDevice::accelerometerAvailable() const {
    std::lock_guard lock(mutex_);
    return accelAvailable_;
}
void MotionDevice::setAccelerometerAvailable(bool available) {
    std::lock_guard lock(mutex_);
    accelAvailable_ = available;
}
bool MotionDevice::deviceMotionAvailable() const {
    std::lock_guard lock(mutex_);
    return motionAvailable_;
}
void MotionDevice::setDeviceMotionAvailable(bool available) {
    std::lock_guard lock(mutex_);
    motionAvailable_ = available;
}
std::optional<CMAcceleration> MotionDevice::acceleration() const {
    std::lock_guard lock(mutex_);
    return acceleration_;
}
void MotionDevice::setAcceleration(std::optional<CMAcceleration> value) {
    std::lock_guard lock(mutex_);
    acceleration_ = value;
}
std::optional<CMAttitude> MotionDevice::attitude() const {
    std::lock_guard lock(mutex_);
    return attitude_;
}
void MotionDevice::setAttitude(std::optional<CMAttitude> value) {
    std::lock_guard lock(mutex_);
    attitude_ = value;
}
void MotionDevice::setYaw(double radians) {
    std::lock_guard lock(mutex_);
    // Roll and pitch are kept. If there was no attitude, this starts from zeros, so the sensor
    // gives readings again. Reading and writing under one lock keeps a concurrent setAttitude from
    // being lost in between.
    CMAttitude a = attitude_.value_or(CMAttitude{});
    a.yaw = radians;
    attitude_ = a;
}

}  // namespace platform
