// The engine: calls handed on to geofencing, contents and the scanning service.
#include "positioning/Engine/PresenceEngineInternal.h"

#include "positioning/Scanner/TavroBleService.h"

namespace tavro {

using namespace presence_engine;

// ---------------------------------------------------------------- geofencing, contents, scanning

void TavroPresenceMonService::geofenceBroadcastReceive(bool on) { geofencingManager_->setGeofenceBroadcastOn(on); }
// The calls passed straight on here do not take the engine mutex, so they do not wait for a
// reading in progress; any locking is up to the object called.
std::optional<GeofenceInfo> TavroPresenceMonService::getCurrentGeofenceInfo() const {
    return geofencingManager_->getCurrentGeofenceInfo();
}
std::vector<GeofenceInfo> TavroPresenceMonService::getCurrentGeofenceInfos() const {
    return geofencingManager_->getCurrentGeofenceInfos();
}
std::shared_ptr<GeofenceData> TavroPresenceMonService::getGeofenceData() const { return geofencingManager_->getGeofenceData(); }
// Gives the same answer as getGeofenceData, since the manager is asked without a floor number;
// getFloorGeofenceData is the one that names a floor.
std::shared_ptr<GeofenceData> TavroPresenceMonService::getCurrentFloorGeofenceData() const {
    return geofencingManager_->getGeofenceData();
}
std::shared_ptr<GeofenceData> TavroPresenceMonService::getFloorGeofenceData(int32_t floor) const {
    return geofencingManager_->getFloorGeofenceData(floor);
}
void TavroPresenceMonService::restartGeofenceDetecting() { geofencingManager_->restartGeofenceDetecting(); }
void TavroPresenceMonService::setGeofenceinfoDelegate(std::shared_ptr<GeofenceInfoDelegate> d) {
    geofencingManager_->setGeofenceInfoDelegate(std::move(d));
}
void TavroPresenceMonService::setGeofenceInfoDelegateForMap(std::shared_ptr<GeofenceInfoDelegate> d) {
    geofencingManager_->setGeofenceInfoDelegateForMap(std::move(d));
}

std::shared_ptr<ContentInfo> TavroPresenceMonService::getContent(int64_t conNum) const {
    return contentProvider_->getContent(conNum);
}
void TavroPresenceMonService::clearAllCouponNotis() { adService_->clearAllCouponNotis(); }
// The delegate is kept twice: in the slot, for contentDetectDelegate, and in adService_. The slot
// takes a copy first, and the move happens after slotsMutex_ is released, so adService_ is not
// called under that lock.
void TavroPresenceMonService::setBeaconContentDetectDelegate(std::shared_ptr<BeaconContentDetectDelegate> d) {
    say(">>>>>> setBeaconContentDetectDelegate:");
    {
        std::lock_guard lock(slotsMutex_);
        contentDetectDelegate_ = d;
    }
    adService_->setBeaconContentDetectDelegate(std::move(d));
}
// Reaches the same adService_ setter but leaves the slot alone, so contentDetectDelegate still
// returns the delegate set through the other method.
void TavroPresenceMonService::setRegionBeaconContentDetectDelegate(std::shared_ptr<BeaconContentDetectDelegate> d) {
    adService_->setBeaconContentDetectDelegate(std::move(d));
}

void TavroPresenceMonService::addScan(const std::string& uuid) { bleService_->addScan(uuid); }
void TavroPresenceMonService::removeScan(const std::string& uuid) { bleService_->removeScan(uuid); }
void TavroPresenceMonService::removeScanAll() { bleService_->removeScanAll(); }
void TavroPresenceMonService::checkSettingStatus() { bleService_->checkSettingStatus(); }
void TavroPresenceMonService::runNextApprovalStep() { bleService_->runNextApprovalStep(); }
std::optional<bool> TavroPresenceMonService::checkBluetoothEnabled() const {
    // None means there is no scanning service to ask, which differs from Bluetooth being off.
    if (!bleService_) return std::nullopt;
    return bleService_->bluetoothEnabled();
}
void TavroPresenceMonService::onSensorManagerEnable(bool on) { bleService_->onSensorManagerEnable(on); }
void TavroPresenceMonService::addRegionBeacons(const std::vector<RegionBeaconInfo>& list) {
    bleService_->registerRegionBeacon(list);
}
void TavroPresenceMonService::setLocationListenerForMap(std::shared_ptr<LocationListenerDelegate> listener) {
    {
        // Fills the same slot as setLocationDelegateForMap, but also gives the listener to the
        // scanning service. The plain setter does not do that.
        std::lock_guard lock(slotsMutex_);
        locationDelegateForMap_ = listener;
    }
    bleService_->setLocationListener(std::move(listener));
}

void TavroPresenceMonService::checkDirection(const std::string& direction, double degree,
                                             const std::string& directionWithoutMagnetic, double degreeWithoutMagnetic) {
    Util::log(Util::DEBUG_CHAOS(), [&] { return sformat("Not USE CHAOS .. degree : [%f]", degree); });
    std::lock_guard lock(mutex_);
    // Direction and degree are taken from the same source and stored under one lock, so a reader
    // holding mutex_ never sees the text of one heading with the angle of another.
    if (mUseOrientationSensorWithoutMagnetic) {
        mLastDirection = directionWithoutMagnetic;
        mLastDegree = degreeWithoutMagnetic;
    } else {
        mLastDirection = direction;
        mLastDegree = degree;
    }
}

}  // namespace tavro
