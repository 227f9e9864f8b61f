// The engine: site parameters (held to ranges) and tuning values.
#include "positioning/Engine/PresenceEngineInternal.h"

namespace tavro {

using namespace presence_engine;

// ---------------------------------------------------------------- parameters

// Site parameters come from the server: each is held to a range the estimate can work with.
#define BOUNDED_SET(name, field, type, bound, lo, hi)         \
    void TavroPresenceMonService::name(type value) {          \
        auto held = PresenceConfig::bound(#name, value, lo, hi); \
        std::lock_guard lock(mutex_);                         \
        field = held;                                         \
    }
// The macro passes the setter's own name to the bounding call and does that work before taking
// mutex_, so the lock covers just the store. The lower bound of 0 is a legal setting that later
// code must cope with: NUM at 0 makes calcNPosition return Pos(0, 0), and MOVE_LIMIT at 0 makes
// stepLimit return 0, which acceptPosition reads as no limit on a step.
BOUNDED_SET(setNumOfBeaconForCalculation, NUM, int, boundedInt, 0, 100)
BOUNDED_SET(setMovingSpeed, MOVE_LIMIT, int, boundedInt, 0, 10000)
BOUNDED_SET(setSoleRssi, SOLE_THRESHOLD, int, boundedInt, 0, 200)
BOUNDED_SET(setExcludeMeter, EXCLUDE_METER, double, boundedInt, 0, 100000)
BOUNDED_SET(setJumpOffSet, JUMP_OFFSET, double, bounded, 0, 360)
BOUNDED_SET(setDeadEndExitOffSet, DEADEND_EXIT_OFFSET, double, bounded, 0, 360)
#undef BOUNDED_SET

#define LOCKED_SET(name, field, type)                \
    void TavroPresenceMonService::name(type value) { \
        std::lock_guard lock(mutex_);                \
        field = value;                               \
    }
LOCKED_SET(useRawGPS, useRawGPS_, bool)
LOCKED_SET(setPausePresenceService, pausePresenceService, bool)
LOCKED_SET(setUploadLocationToServer, mIsServerOn, bool)
LOCKED_SET(setTrackingFenceContentOn, mTrackingFenceContentOn, bool)

bool TavroPresenceMonService::uploadLocationToServer() const {
    // The lock pairs with the one in setUploadLocationToServer. The answer is a snapshot: another
    // thread may change the flag as soon as this returns.
    std::lock_guard lock(mutex_);
    return mIsServerOn;
}

bool TavroPresenceMonService::trackingFenceContentOn() const {
    std::lock_guard lock(mutex_);
    return mTrackingFenceContentOn;
}

// Outside the engine lock: the in/out machine takes its own lock and calls back into the
// engine.
void TavroPresenceMonService::endInOut() { inOut_->endInOut(); }
LOCKED_SET(setBroadcastRawPosForGeofence, bBroadcastRawPosForGeofence, bool)
LOCKED_SET(setUseOrientationSensorWithoutMagnetic, mUseOrientationSensorWithoutMagnetic, bool)
LOCKED_SET(setDataMiningEnable, dataMiningEnable, bool)
LOCKED_SET(setDataMiningUseLte, dataMiningUseLte, bool)
LOCKED_SET(setDataMiningUseWifi, dataMiningUseWifi, bool)
LOCKED_SET(setDataMiningServerUrl1, dataMiningServerUrl1, const std::optional<std::string>&)
LOCKED_SET(setDataMiningServerUrl2, dataMiningServerUrl2, const std::optional<std::string>&)
#undef LOCKED_SET

#define LOCKED_GET(name, field, type)                 \
    type TavroPresenceMonService::name() const {      \
        std::lock_guard lock(mutex_);                 \
        return field;                                 \
    }
LOCKED_GET(getNumOfBeaconForCalculation, NUM, int)
LOCKED_GET(getMovingSpeed, MOVE_LIMIT, int)
LOCKED_GET(getSoleRssi, SOLE_THRESHOLD, int)
LOCKED_GET(getExcludeMeter, EXCLUDE_METER, int)
LOCKED_GET(getPausePresenceService, pausePresenceService, bool)
LOCKED_GET(getUseOrientationSensorWithoutMagnetic, mUseOrientationSensorWithoutMagnetic, bool)
LOCKED_GET(lastDirection, mLastDirection, std::optional<std::string>)
LOCKED_GET(lastDegree, mLastDegree, double)
LOCKED_GET(getDataMiningEnable, dataMiningEnable, bool)
LOCKED_GET(getDataMiningUseLte, dataMiningUseLte, bool)
LOCKED_GET(getDataMiningUseWifi, dataMiningUseWifi, bool)
LOCKED_GET(getDataMiningServerUrl1, dataMiningServerUrl1, std::optional<std::string>)
LOCKED_GET(getDataMiningServerUrl2, dataMiningServerUrl2, std::optional<std::string>)
LOCKED_GET(detectFloor, mDetectFloor, int32_t)
LOCKED_GET(pendingFloor, mPendingFloor, int32_t)
LOCKED_GET(currentPos, currentPos_, std::optional<Pos>)
LOCKED_GET(prevPos, prevPos_, Pos)
LOCKED_GET(getCalcPointList, calcPointArray, std::vector<Pos>)
LOCKED_GET(getSelectedBeaconList, selectedBeaconArray, std::vector<Pos>)
LOCKED_GET(getCurrentLocation, currentLocation, std::optional<Pos>)
LOCKED_GET(getCurrentRawPosForGeofence, currentRawPosForGeofence, std::optional<Pos>)
LOCKED_GET(lastIdx, mLastIdx, int32_t)
#undef LOCKED_GET

std::map<int32_t, double> TavroPresenceMonService::floorAverages() const {
    // The return value is copied while the lock is still held, so a caller can walk the map
    // without a lock while the engine goes on changing its own.
    std::lock_guard lock(mutex_);
    return floorChangeList;
}

// prevPos_ is the reference for the next estimate: calcNPosition measures beacon distances from
// it, and acceptPosition measures the jump and the step from it. Setting Pos(0, 0) clears that
// reference, and acceptPosition then takes the next estimate as its own starting point.
void TavroPresenceMonService::setPrevPos(const Pos& pos) {
    std::lock_guard lock(mutex_);
    prevPos_ = pos;
}

// Written out by hand instead of through BOUNDED_SET because one held value goes into two fields.
void TavroPresenceMonService::setDirectionMeter(double metres) {
    double held = PresenceConfig::bounded("setDirectionMeter", metres, 0, 100000);
    std::lock_guard lock(mutex_);
    // Both fields are written under one lock, so no thread that takes mutex_ can see them disagree
    // halfway through the change.
    DIRECTION_METER = ORIG_DIRECTION_METER = held;
}

// This setter and the four after it forward to the in/out part without taking mutex_, for the same
// reason as endInOut: that part has its own lock and calls back into the engine. Nothing is
// range-checked at this level, and with the inert part the values are simply dropped.
void TavroPresenceMonService::setWelcomeByeStayTerm(int ms) { inOut_->setWelcomeByeStayTerm(ms); }
void TavroPresenceMonService::setWelcomeTerm(int ms) { inOut_->setWelcomeTerm(ms); }
void TavroPresenceMonService::setGOODBYE_TERM(double ms) { inOut_->setGOODBYE_TERM(ms); }
void TavroPresenceMonService::setIN_TERM(int ms) { inOut_->setIN_TERM(ms); }
void TavroPresenceMonService::setOUT_TERM(int ms) { inOut_->setOUT_TERM(ms); }
void TavroPresenceMonService::setCouponNotiTerm(int value) { adService_->setCouponNotiTerm(value); }
// From here on, most setters write to PresenceConfig through static calls. Such values do not
// belong to one engine object, so a change made through one engine shows in another, and mutex_
// plays no part in guarding them.
void TavroPresenceMonService::setArrivalMeter(int metres) { PresenceConfig::setSHORTEST_PATH_THRESHOLD_VALUE(metres); }
int TavroPresenceMonService::getArrivalMeter() const { return PresenceConfig::SHORTEST_PATH_THRESHOLD_VALUE(); }
void TavroPresenceMonService::setJUMP_DELAY(int value) { PresenceConfig::setJUMP_DELAY(value); }
void TavroPresenceMonService::setBroadcastTerm(int value) { PresenceConfig::setBROADCAST_TERM(value); }
void TavroPresenceMonService::setSigMax(double value) { PresenceConfig::setSIG_MAX_VAR(value); }
double TavroPresenceMonService::getSigMax() const { return PresenceConfig::SIG_MAX_VAR(); }
void TavroPresenceMonService::setSigMin(double value) { PresenceConfig::setSIG_MIN_VAR(value); }
double TavroPresenceMonService::getSigMin() const { return PresenceConfig::SIG_MIN_VAR(); }
// Mind the pairing of names: setSigMaxNum and getSigMaxNum work on SIG_MAX, while setSigMax and
// getSigMax work on SIG_MAX_VAR. Swapping them compiles without complaint, since both setters take
// a double.
void TavroPresenceMonService::setSigMaxNum(double value) { PresenceConfig::setSIG_MAX(value); }
double TavroPresenceMonService::getSigMaxNum() const { return PresenceConfig::SIG_MAX(); }
// The one setter in this PresenceConfig group that bounds its value here, from 0 to kMaxTermMs.
// removeOldSignals compares the stored limit with a difference of Util::now() readings, so it must
// be in the same unit as that clock. With a limit of 0, each row stamped earlier than the current
// reading is dropped.
void TavroPresenceMonService::setSigRemoveTime(double value) {
    PresenceConfig::setSIG_REMOVE_TIME(PresenceConfig::boundedInt("setSigRemoveTime", value, 0, PresenceConfig::kMaxTermMs));
}
void TavroPresenceMonService::setGEFOENCE_START_HEARTBEAT_DELAY(int v) { PresenceConfig::setGEFOENCE_START_HEARTBEAT_DELAY(v); }
void TavroPresenceMonService::setGEFOENCE_START_HEARTBEAT_PEROID(double v) {
    PresenceConfig::setGEFOENCE_START_HEARTBEAT_PEROID(v);
}
void TavroPresenceMonService::setGEFOENCE_DETECT_DELAY(int v) { PresenceConfig::setGEFOENCE_DETECT_DELAY(v); }
// Both values are replaced on each call, so a caller that wants to change one must pass the
// current value of the other, which floorChangeMargin and floorChangeCount return.
void TavroPresenceMonService::setChangeFloorParams(double margin, int count) {
    gFloorChangeCount = count;
    gFloorChangeMargin = margin;
}
double TavroPresenceMonService::floorChangeMargin() { return gFloorChangeMargin; }
int TavroPresenceMonService::floorChangeCount() { return gFloorChangeCount; }
// The two arguments end up in different places: the backstep distance goes to NaviPathInfo through
// a static call, while the second value stays here and is read back through outPathMax.
void TavroPresenceMonService::setNaviParams(double backstepDistance, double outPathMaxMetres) {
    NaviPathInfo::setPermitBackstepDistance(backstepDistance);
    gOutPathMax = outPathMaxMetres;
}
double TavroPresenceMonService::outPathMax() { return gOutPathMax; }
void TavroPresenceMonService::setPhoneNumber(const std::string& number) { Util::setPhoneNumber(number); }

}  // namespace tavro
