#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/location/Location.h"
#include "platform/motion/Motion.h"

namespace platform {
class Timer;
}

namespace tavro {

class TavroBleService;

// Receives what Sensors derives.
class SensorsCBDelegate {
public:
    virtual ~SensorsCBDelegate() = default;
    virtual void onSensorChanged(double dx, double dy, double dz) = 0;
    virtual void onSensorChangedForDirection(const std::string& direction, double degree) = 0;
    virtual void onSensorChangedForDirectionByAttitude(int32_t accuracy, const std::string& direction,
                                                       double degree) = 0;
};

// Accelerometer and device motion every 0.1 s, compass on every change of a degree: movement
// differences, the compass orientation, and an orientation from the attitude aligned with the
// compass (the orientation without magnetometer) with its accuracy level.
class Sensors : public platform::CLLocationManagerDelegate, public std::enable_shared_from_this<Sensors> {
public:
    static std::shared_ptr<Sensors> make(SensorsCBDelegate* delegate);

    void initialize();
    void registerSensors();
    void unregisterSensors();
    bool isRegistered() const { return registerd; }

    void updateMovement(double x, double y, double z);
    void updateDeviceMotionData(const platform::CMDeviceMotion& motion);
    void updateDirection(const std::optional<platform::CLHeading>& previous, const platform::CLHeading& heading);
    void didUpdateHeading(platform::CLLocationManager& manager, const platform::CLHeading& heading) override;

    static double toTrueDgrees(double radians);
    static double toDegrees(double radians);
    static double adjustDegree(double degrees);

    int32_t accuracyLevel() const { return adjustedDegreeAccuracy; }
    double adjustedOffset() const { return adjustedDegreeForHeading; }
    platform::CLLocationManager& locationManager() { return *mLocationManager; }

    static constexpr double SENSOR_UPDATE_INTERVAL = 0.1;
    static constexpr int32_t HEADING_ACCURACY_MAX_COUNT = 100;

private:
    explicit Sensors(SensorsCBDelegate* delegate);
    std::shared_ptr<platform::CMMotionManager> mMotionManager;
    std::shared_ptr<platform::CLLocationManager> mLocationManager;
    double mLastX = 0, mLastY = 0, mLastZ = 0;
    bool mInitialized = false;
    double NOISE = 0.01;
    SensorsCBDelegate* mSensorCBDelegate = nullptr;
    bool registerd = false;
    int32_t headingAccuracyCount = -1;
    double adjustedDegreeForHeading = 0;
    int32_t adjustedDegreeAccuracy = -1;
};

// Sums the movement for the filtering operations, keeps the latest orientations and relays
// them to the scanning service every 0.4 s once both kinds have arrived.
class SensorsManager : public SensorsCBDelegate {
public:
    explicit SensorsManager(TavroBleService* service);
    ~SensorsManager() override;

    void startSensor();
    void stopSensor();
    void sendOrientationInfo();
    // The three sums; clearMovement sets them to 0. takeMovement reads and clears in one step
    // (a report arriving between a separate read and clear would be lost).
    std::vector<double> getMovement() const;
    void clearMovement();
    std::vector<double> takeMovement();
    std::optional<std::string> getDirection() const;
    double getDegree() const;
    std::optional<std::string> getDirectionWithoutMagnetic() const;
    double getDegreeWithoutMagnetic() const;
    void clearDirection();

    void onSensorChanged(double dx, double dy, double dz) override;
    void onSensorChangedForDirection(const std::string& direction, double degree) override;
    void onSensorChangedForDirectionByAttitude(int32_t accuracy, const std::string& direction,
                                               double degree) override;
    void timerUpdate();
    Sensors& sensors() { return *mSensors; }

private:
    mutable std::mutex mutex_;
    double mX = 0, mY = 0, mZ = 0;
    std::optional<std::string> mDirection;
    double mDegree = 0;
    int32_t mDirectWithoutMagneticAccuracy = -1;
    std::optional<std::string> mDirectionWithoutMagnetic;
    double mDegreeWithoutMagnetic = 0;
    std::shared_ptr<platform::Timer> mTimer;
    TavroBleService* mTavroBleService;
    std::shared_ptr<Sensors> mSensors;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// The engine's movement watcher: every 0.5 s, reports whether the device moved.
class AccSensor : public std::enable_shared_from_this<AccSensor> {
public:
    using Callback = std::function<void(const std::vector<double>&)>;
    static std::shared_ptr<AccSensor> make(Callback callback);
    void registerSensor();
    void unregisterSensor();
    // One sample through the movement test.
    void onSample(double x, double y, double z);

private:
    explicit AccSensor(Callback callback) : mCallback(std::move(callback)) {}
    double mLastX = 0, mLastY = 0, mLastZ = 0;
    std::shared_ptr<platform::CMMotionManager> mMotionManager = platform::CMMotionManager::make();
    bool mInitialized = false;
    Callback mCallback;
};

}  // namespace tavro
