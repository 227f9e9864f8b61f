#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/PlatformExport.h"
#include "platform/foundation/CallbackQueue.h"

namespace platform {

// Acceleration in g along the device's axes (z is -1 lying flat, screen up).
struct CMAcceleration {
    double x = 0;
    double y = 0;
    double z = 0;
};

struct CMAccelerometerData {
    CMAcceleration acceleration;
    // Monotonic seconds of the sample.
    double timestamp = 0;
};

// Radians.
struct CMAttitude {
    double roll = 0;
    double pitch = 0;
    double yaw = 0;
};

struct CMDeviceMotion {
    CMAttitude attitude;
    double timestamp = 0;
};

// Handlers get none when the device had no reading at the sample time.
using CMAccelerometerHandler = std::function<void(const std::optional<CMAccelerometerData>&)>;
using CMDeviceMotionHandler = std::function<void(const std::optional<CMDeviceMotion>&)>;

// The platform's motion manager. Each running update samples the device's current reading
// every interval (on the main run loop's clock) and hands it to the handler on the queue
// given at start.
class PLATFORM_EXPORT CMMotionManager : public std::enable_shared_from_this<CMMotionManager> {
public:
    static std::shared_ptr<CMMotionManager> make();

    bool isAccelerometerAvailable() const;
    double accelerometerUpdateInterval() const;
    void setAccelerometerUpdateInterval(double seconds);
    void startAccelerometerUpdates(CallbackQueue queue, CMAccelerometerHandler handler);
    void stopAccelerometerUpdates();
    bool isAccelerometerActive() const;
    // The latest sample of this manager, none before the first.
    std::optional<CMAccelerometerData> accelerometerData() const;

    bool isDeviceMotionAvailable() const;
    double deviceMotionUpdateInterval() const;
    void setDeviceMotionUpdateInterval(double seconds);
    void startDeviceMotionUpdates(CallbackQueue queue, CMDeviceMotionHandler handler);
    void stopDeviceMotionUpdates();
    bool isDeviceMotionActive() const;
    std::optional<CMDeviceMotion> deviceMotion() const;

private:
    CMMotionManager() = default;
    struct Stream {
        double interval = 0.01;
        bool active = false;
        uint64_t generation = 0;
        double startedAt = 0;
        uint64_t count = 0;
    };
    void scheduleNext(bool accelerometer, uint64_t generation);
    void sample(bool accelerometer, uint64_t generation);

    mutable std::mutex mutex_;
    Stream accel_;
    Stream motion_;
    CallbackQueue accelQueue_;
    CallbackQueue motionQueue_;
    CMAccelerometerHandler accelHandler_;
    CMDeviceMotionHandler motionHandler_;
    std::optional<CMAccelerometerData> lastAccel_;
    std::optional<CMDeviceMotion> lastMotion_;
};

// The simulated sensors: what the device reads now. Tests, scenarios and replays set it.
class PLATFORM_EXPORT MotionDevice {
public:
    static MotionDevice& shared();
    // Both sensors available, lying flat and still (0, 0, -1) g, yaw 0.
    static void resetForTesting();

    bool accelerometerAvailable() const;
    void setAccelerometerAvailable(bool available);
    bool deviceMotionAvailable() const;
    void setDeviceMotionAvailable(bool available);

    // None: the sensor gives no reading (handlers get none).
    std::optional<CMAcceleration> acceleration() const;
    void setAcceleration(std::optional<CMAcceleration> value);
    std::optional<CMAttitude> attitude() const;
    void setAttitude(std::optional<CMAttitude> value);
    void setYaw(double radians);

private:
    MotionDevice() = default;
    mutable std::mutex mutex_;
    bool accelAvailable_ = true;
    bool motionAvailable_ = true;
    std::optional<CMAcceleration> acceleration_ = CMAcceleration{0, 0, -1};
    std::optional<CMAttitude> attitude_ = CMAttitude{};
};

}  // namespace platform
