/*
 * Turns raw accelerometer, attitude and compass readings into movement differences and
 * orientations, gathers them and relays them on a timer. Platform callbacks enter Sensors, which
 * works out the values and hands them to its delegate; SensorsManager is that delegate, summing
 * movement and keeping the latest orientations under one mutex. A repeating timer then passes a
 * snapshot to TavroBleService. AccSensor stands apart from this chain and reports straight to its
 * callback. Sensors and AccSensor must be owned by a shared_ptr, as their motion callbacks hold
 * weak references.
 */
#include "positioning/Scanner/Sensors.h"

#include <cmath>

#include "platform/foundation/MainQueue.h"
#include "positioning/BaseUtil/Format.h"
#include "positioning/BaseUtil/Util.h"
#include "positioning/Scanner/TavroBleService.h"
#include "positioning/SdkCommon/PresenceConfig.h"

namespace tavro {
namespace {
constexpr double kPi = 3.141592653589793;
void sensorLog(const std::string& line) { Util::log(Util::DEBUG_SENSOR(), line); }
}  // namespace

// --- Sensors ---

std::shared_ptr<Sensors> Sensors::make(SensorsCBDelegate* delegate) {
    return std::shared_ptr<Sensors>(new Sensors(delegate));
}

Sensors::Sensors(SensorsCBDelegate* delegate)
    : mMotionManager(platform::CMMotionManager::make()),
      mLocationManager(platform::CLLocationManager::make()),
      mInitialized(delegate != nullptr),
      NOISE(PresenceConfig::NOISE()),
      mSensorCBDelegate(delegate),
      adjustedDegreeAccuracy(Config::SENSOR_ORI_ACCURACY_NOT_INITIALIZED()) {
    sensorLog("Sensors initWithSensorCB");
}

// Discards the alignment with the compass: a count of -1 together with the not-initialized level
// makes updateDeviceMotionData take a first offset from the next heading it sees. registerSensors
// calls this, so a restart does not reuse an old offset.
void Sensors::initialize() {
    headingAccuracyCount = -1;
    adjustedDegreeForHeading = 0;
    adjustedDegreeAccuracy = Config::SENSOR_ORI_ACCURACY_NOT_INITIALIZED();
    sensorLog("Sensors initialize");
}

void Sensors::registerSensors() {
    initialize();
    // The callbacks go to managers this object holds, so a strong capture would form a cycle and
    // keep it alive. With a weak one, a late callback finds nothing and returns.
    std::weak_ptr<Sensors> weak = weak_from_this();
    if (mMotionManager->isAccelerometerAvailable()) {
        mMotionManager->setAccelerometerUpdateInterval(SENSOR_UPDATE_INTERVAL);
        mMotionManager->startAccelerometerUpdates(
            platform::CallbackQueue::main(), [weak](const std::optional<platform::CMAccelerometerData>& data) {
                auto self = weak.lock();
                if (!self || !data) return;
                const auto& a = data->acceleration;
                sensorLog(sformat("[ACC_MOTION] : [%f, %f, %f]", a.x, a.y, a.z));
                self->updateMovement(a.x, a.y, a.z);
            });
    }
    mLocationManager->setDelegate(weak);
    mLocationManager->setPausesLocationUpdatesAutomatically(false);
    mLocationManager->setHeadingFilter(1.0);
    mLocationManager->startUpdatingHeading();
    if (mMotionManager->isDeviceMotionAvailable()) {
        mMotionManager->setDeviceMotionUpdateInterval(SENSOR_UPDATE_INTERVAL);
        mMotionManager->startDeviceMotionUpdates(platform::CallbackQueue::main(),
                                                 [weak](const std::optional<platform::CMDeviceMotion>& motion) {
                                                     auto self = weak.lock();
                                                     if (!self || !motion) return;
                                                     sensorLog(sformat("[DEVICE_MOTION] : [yaw: %f]",
                                                                       motion->attitude.yaw));
                                                     self->updateDeviceMotionData(*motion);
                                                 });
    }
    registerd = true;
}

void Sensors::unregisterSensors() {
    if (mMotionManager->isAccelerometerActive()) mMotionManager->stopAccelerometerUpdates();
    if (mMotionManager->isDeviceMotionActive()) mMotionManager->stopDeviceMotionUpdates();
    mLocationManager->stopUpdatingHeading();
    registerd = false;
}

// Noise decides for the whole sample, not for each axis: if one axis changes by NOISE or more, all
// three raw differences are passed on. With NOISE at 0.01, a step from (0.50, 0, 0) to (0.48,
// 0.001, 0) gives (0.02, -0.001, 0), while a lone step of 0.005 gives zeros.
void Sensors::updateMovement(double x, double y, double z) {
    if (!mInitialized) {
        mLastX = x;
        mLastY = y;
        mLastZ = z;
        mInitialized = true;
        return;
    }
    auto counted = [this](double change) { return change < NOISE ? 0.0 : change; };
    double ax = counted(std::fabs(mLastX - x)), ay = counted(std::fabs(mLastY - y)), az = counted(std::fabs(mLastZ - z));
    double dx = 0, dy = 0, dz = 0;
    if (ax != 0 || ay != 0 || az != 0) {
        dx = mLastX - x;
        dy = mLastY - y;
        dz = mLastZ - z;
    }
    // The baseline moves on even when the change was noise, so a drift that stays below NOISE per
    // sample is not reported as movement.
    mLastX = x;
    mLastY = y;
    mLastZ = z;
    if (mSensorCBDelegate) mSensorCBDelegate->onSensorChanged(dx, dy, dz);
}

double Sensors::toDegrees(double radians) { return radians * 180 / kPi; }
// Folds by one turn only, so the input must lie from -360 up to, but not including, 720 to end in
// [0, 360). For example, 350 plus an offset of 30 is 380 and becomes 20.
double Sensors::adjustDegree(double degrees) {
    if (degrees >= 360) return degrees - 360;
    if (degrees < 0) return degrees + 360;
    return degrees;
}
double Sensors::toTrueDgrees(double radians) { return adjustDegree(toDegrees(radians)); }

// Gives an orientation that follows the attitude and is tied to the compass by a stored offset.
// The first heading sets the offset at once; after that a long run of good readings is needed for
// a new one. headingAccuracyCount holds both runs, good readings above zero and bad ones below,
// and a change of kind restarts it.
void Sensors::updateDeviceMotionData(const platform::CMDeviceMotion& motion) {
    // Yaw grows counterclockwise and compass degrees clockwise, hence the minus: a yaw of pi/2
    // gives -90 and then 270.
    double pure = toTrueDgrees(-motion.attitude.yaw);
    auto heading = mLocationManager->heading();
    if (heading) {
        if (adjustedDegreeAccuracy == Config::SENSOR_ORI_ACCURACY_NOT_INITIALIZED() && headingAccuracyCount == -1) {
            adjustedDegreeAccuracy = Config::SENSOR_ORI_ACCURACY_INITIALIZED();
            // The offset leads from the attitude angle to the true heading: heading 100 with pure
            // 270 gives -170, and a later pure of 280 then yields 110.
            adjustedDegreeForHeading = heading->trueHeading - pure;
            sensorLog(sformat("CHANGED FIRST ... adjustedDegreeForHeading : %f", adjustedDegreeForHeading));
        } else {
            double accuracy = heading->headingAccuracy;
            // The accuracy is the possible error in degrees, so smaller is better, and a negative
            // value marks an invalid heading.
            bool good = accuracy > 0 && accuracy <= 10;
            if (good) {
                if (headingAccuracyCount < 0) headingAccuracyCount = 0;
                ++headingAccuracyCount;
                // The tenth good reading in a row lifts the level, but a higher level already
                // reached is kept.
                if (headingAccuracyCount >= 10 &&
                    adjustedDegreeAccuracy <= Config::SENSOR_ORI_ACCURACY_INITIALIZED())
                    adjustedDegreeAccuracy = Config::SENSOR_ORI_ACCURACY_GETTING_GOOD();
            } else {
                // A bad run starts at -2, as the count is set to -1 and then lowered. Nine bad
                // readings in a row therefore reach -10 and take a raised level back to
                // initialized; the offset stays in use.
                if (headingAccuracyCount >= 0) headingAccuracyCount = -1;
                --headingAccuracyCount;
                if (headingAccuracyCount <= -10 && adjustedDegreeAccuracy > Config::SENSOR_ORI_ACCURACY_INITIALIZED())
                    adjustedDegreeAccuracy = Config::SENSOR_ORI_ACCURACY_INITIALIZED();
            }
            // A hundred good readings in a row, about ten seconds at the 0.1 s interval, earn a
            // new offset. The count restarts at 0, so each further full run renews it.
            if (headingAccuracyCount >= HEADING_ACCURACY_MAX_COUNT) {
                adjustedDegreeForHeading = heading->trueHeading - pure;
                headingAccuracyCount = 0;
                adjustedDegreeAccuracy = Config::SENSOR_ORI_ACCURACY_PRETY_GOOD();
                sensorLog(sformat("CHANGED ... adjustedDegreeForHeading : %f , adjustedDegreeAccuracy : %d",
                                  adjustedDegreeForHeading, adjustedDegreeAccuracy));
            }
        }
    }
    // A negative trueHeading means that true north is not known, so the magnetic heading is passed
    // on instead of the aligned angle. With no heading at all, the last stored offset applies,
    // which is 0 after initialize.
    double degree = (!heading || heading->trueHeading >= 0) ? adjustDegree(pure + adjustedDegreeForHeading)
                                                             : heading->magneticHeading;
    if (headingAccuracyCount % 10 == 0)
        sensorLog(sformat("adjusted : %f , pure : %f... accuracy: %d, accuracyCount: %d", degree, pure,
                          adjustedDegreeAccuracy, headingAccuracyCount));
    if (mSensorCBDelegate)
        mSensorCBDelegate->onSensorChangedForDirectionByAttitude(adjustedDegreeAccuracy,
                                                                 Util::getDirectionFromTrueDegree(degree), degree);
}

void Sensors::updateDirection(const std::optional<platform::CLHeading>&, const platform::CLHeading& heading) {
    // Negative accuracy becomes the marker word that SensorsManager drops, so an invalid heading
    // does not replace the last usable one.
    std::string direction =
        heading.headingAccuracy < 0 ? "abnormal" : Util::getDirectionFromTrueDegree(heading.trueHeading);
    sensorLog(sformat("updateDirection Heading: heading: %f, ture: %f, mag: %f", heading.headingAccuracy,
                      heading.trueHeading, heading.magneticHeading));
    if (mSensorCBDelegate) mSensorCBDelegate->onSensorChangedForDirection(direction, heading.trueHeading);
}

void Sensors::didUpdateHeading(platform::CLLocationManager& manager, const platform::CLHeading& heading) {
    if (registerd) updateDirection(manager.heading(), heading);
}

// --- SensorsManager ---

SensorsManager::SensorsManager(TavroBleService* service) : mTavroBleService(service), mSensors(Sensors::make(this)) {
    sensorLog("SensorsManager initWithBleservice");
}

SensorsManager::~SensorsManager() {
    if (mTimer) mTimer->invalidate();
}

void SensorsManager::startSensor() {
    mSensors->registerSensors();
    sendOrientationInfo();
}

void SensorsManager::sendOrientationInfo() {
    // The manager has no weak_from_this, so this token shows whether it still exists: it dies with
    // the manager, and a tick that finds it gone does not touch this.
    std::weak_ptr<int> alive = alive_;
    mTimer = platform::MainQueue::shared().scheduleTimer(0.4, true, [this, alive](platform::Timer&) {
        if (alive.lock()) timerUpdate();
    });
    sensorLog("sendOrientationInfo called");
}

void SensorsManager::stopSensor() {
    if (mTimer) mTimer->invalidate();
    if (mSensors) mSensors->unregisterSensors();
}

std::vector<double> SensorsManager::getMovement() const {
    std::lock_guard lock(mutex_);
    return {mX, mY, mZ};
}

void SensorsManager::clearMovement() {
    std::lock_guard lock(mutex_);
    sensorLog(sformat("[mX: %f, mY: %f, mZ: %f ... now clear", mX, mY, mZ));
    mX = mY = mZ = 0;
}

std::vector<double> SensorsManager::takeMovement() {
    std::lock_guard lock(mutex_);
    std::vector<double> sums{mX, mY, mZ};
    mX = mY = mZ = 0;
    return sums;
}

std::optional<std::string> SensorsManager::getDirection() const {
    std::lock_guard lock(mutex_);
    return mDirection;
}
// 0 stands both for north and for no reading yet; getDirection tells them apart, as it is empty in
// the second case.
double SensorsManager::getDegree() const {
    std::lock_guard lock(mutex_);
    return mDegree;
}
std::optional<std::string> SensorsManager::getDirectionWithoutMagnetic() const {
    std::lock_guard lock(mutex_);
    return mDirectionWithoutMagnetic;
}
double SensorsManager::getDegreeWithoutMagnetic() const {
    std::lock_guard lock(mutex_);
    return mDegreeWithoutMagnetic;
}
// Emptying the two directions also silences timerUpdate until both kinds have been reported again.
void SensorsManager::clearDirection() {
    std::lock_guard lock(mutex_);
    mDirection.reset();
    mDirectionWithoutMagnetic.reset();
    mDegree = mDegreeWithoutMagnetic = 0;
}

// The sums are signed, so opposite movements cancel: +0.05 followed by -0.05 leaves 0. All-zero
// reports, which Sensors sends for noise, end before the lock is taken.
void SensorsManager::onSensorChanged(double dx, double dy, double dz) {
    if (dx == 0 && dy == 0 && dz == 0) {
        sensorLog("no movement");
        return;
    }
    std::lock_guard lock(mutex_);
    mX += dx;
    mY += dy;
    mZ += dz;
    sensorLog(sformat("movement sums: %f, %f, %f", mX, mY, mZ));
}

void SensorsManager::onSensorChangedForDirection(const std::string& direction, double degree) {
    if (direction == "abnormal") {
        sensorLog("compass direction abnormal");
        return;
    }
    std::lock_guard lock(mutex_);
    mDirection = direction;
    mDegree = degree;
}

void SensorsManager::onSensorChangedForDirectionByAttitude(int32_t accuracy, const std::string& direction,
                                                           double degree) {
    // An abnormal direction leaves the earlier direction, degree and accuracy together as they
    // were.
    if (direction == "abnormal") {
        sensorLog("attitude direction abnormal");
        return;
    }
    std::lock_guard lock(mutex_);
    mDirectWithoutMagneticAccuracy = accuracy;
    mDirectionWithoutMagnetic = direction;
    mDegreeWithoutMagnetic = degree;
}

void SensorsManager::timerUpdate() {
    std::string direction, withoutMagnetic;
    double degree, degreeWithoutMagnetic;
    int32_t accuracy;
    {
        // The values are copied under the lock and sent after its release. The mutex is not
        // recursive, so a receiver that called a getter of this manager during the broadcast would
        // otherwise deadlock.
        std::lock_guard lock(mutex_);
        if (!mDirection || !mDirectionWithoutMagnetic) return;
        direction = *mDirection;
        withoutMagnetic = *mDirectionWithoutMagnetic;
        degree = mDegree;
        degreeWithoutMagnetic = mDegreeWithoutMagnetic;
        accuracy = mDirectWithoutMagneticAccuracy;
    }
    sensorLog(sformat("[timerUpdate] dir: %s, degree: %f, dirWithoutMag: %s, degWithoutMag: %f, dirWithoutMagAcc: %d",
                      direction.c_str(), degree, withoutMagnetic.c_str(), degreeWithoutMagnetic, accuracy));
    if (mTavroBleService)
        mTavroBleService->broadcastOrientation(direction, degree, withoutMagnetic, degreeWithoutMagnetic, accuracy);
}

// --- AccSensor ---

std::shared_ptr<AccSensor> AccSensor::make(Callback callback) {
    return std::shared_ptr<AccSensor>(new AccSensor(std::move(callback)));
}

void AccSensor::registerSensor() {
    if (!mMotionManager->isAccelerometerAvailable()) return;
    mMotionManager->setAccelerometerUpdateInterval(0.5);
    std::weak_ptr<AccSensor> weak = weak_from_this();
    mMotionManager->startAccelerometerUpdates(platform::CallbackQueue::main(),
                                              [weak](const std::optional<platform::CMAccelerometerData>& data) {
                                                  auto self = weak.lock();
                                                  if (self && data)
                                                      self->onSample(data->acceleration.x, data->acceleration.y,
                                                                     data->acceleration.z);
                                              });
}

void AccSensor::unregisterSensor() {
    if (mMotionManager->isAccelerometerActive()) mMotionManager->stopAccelerometerUpdates();
}

// The first sample only sets the baseline and causes no callback. Later ones are reported whether
// or not the device moved, with signed differences for movement and three zeros for stillness.
void AccSensor::onSample(double x, double y, double z) {
    if (!mInitialized) {
        mLastX = x;
        mLastY = y;
        mLastZ = z;
        mInitialized = true;
        return;
    }
    double noise = PresenceConfig::NOISE();
    auto amount = [noise](double change) { return change < noise ? 0.0 : change; };
    // Amounts below the noise limit count as 0. With a limit of 0.01, changes of 0.03, 0.03 and
    // 0.02 are still, while 0, 0 and 0.05 are movement.
    double ax = amount(std::fabs(mLastX - x)), ay = amount(std::fabs(mLastY - y)), az = amount(std::fabs(mLastZ - z));
    // As the rule stands: equal x and y amounts with a z amount no larger count as still.
    bool moved = !(ax == ay && az <= ax);
    std::vector<double> report = moved ? std::vector<double>{mLastX - x, mLastY - y, mLastZ - z}
                                       : std::vector<double>{0, 0, 0};
    mLastX = x;
    mLastY = y;
    mLastZ = z;
    if (mCallback) mCallback(report);
}

}  // namespace tavro
