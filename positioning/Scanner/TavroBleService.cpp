/*
 * Runs the beacon scanning service: it walks through Bluetooth and location approval, ranges
 * beacon regions, and feeds what is heard to listeners and to a filter. Control starts in
 * beginStartupChecks, goes on when the central manager reports its state, and reaches
 * startLocationManager, after which results arrive through the platform callbacks. Ranged beacons
 * pass through the bounded beaconScanMap and then, in batches, through a mutex-guarded backlog
 * that one background operation empties. Bluetooth advertisements add hardware addresses to the
 * scan entries, and orientations from SensorsManager go out to the same listeners.
 */
#include "platform/foundation/TextEncoding.h"
#include "positioning/Scanner/TavroBleService.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/notifications/UserNotifications.h"
#include "platform/ui/Application.h"
#include "positioning/BaseUtil/Format.h"
#include "positioning/BaseUtil/Util.h"
#include "positioning/Scanner/ScanFiltering.h"
#include "positioning/SdkCommon/PresenceConfig.h"

namespace tavro {
namespace {

constexpr const char kRegionPrefix[] = "P-BEACON_";
constexpr const char kPermissionMessage[] =
    "서비스를 위해 어플리케이션의 '위치 서비스'를 켜고 '사용하는 동안'or'항상 허용'으로 설정해 주세요.";

// Keys beaconScanMap. The UUID must come first, since getStrongestUUID cuts the key at the first
// underscore; major 1 and minor 2 give UUID_1_2.
std::string scanKey(const platform::CLBeacon& b) {
    return sformat("%s_%ld_%ld", b.proximityUUID.c_str(), static_cast<long>(b.major), static_cast<long>(b.minor));
}

void authLog(const std::string& line) { Util::log(Util::DEBUG_AUTH(), line); }

}  // namespace

std::string BeaconScanInfo::toString() const {
    return sformat("[  uuid : %s  major : %ld  minor : %ld  macAddress: %s registedTime: %f  ]\n", textOrNull(uuid),
                   static_cast<long>(major), static_cast<long>(minor), textOrNull(macAddress), registedTime);
}

// The platform objects get weak_from_this() as their delegate, which works only once a shared_ptr
// owns the service. For the same reason the constructor cannot start them, and start-up is a
// separate call.
std::shared_ptr<TavroBleService> TavroBleService::make(PresenceEngine* engine) {
    return std::shared_ptr<TavroBleService>(new TavroBleService(engine));
}

TavroBleService::TavroBleService(PresenceEngine* engine)
    : presenceMonSvc(engine), queue_(std::make_unique<platform::OperationQueue>("TavroBleService.filter")),
      sensorMgr_(std::make_unique<SensorsManager>(this)) {
    queue_->setMaxConcurrentOperationCount(1);
}

TavroBleService::~TavroBleService() {
    if (mTimerBeaconScanMap) mTimerBeaconScanMap->invalidate();
    // Cancelling comes first, so the wait is at most for the batch being filtered and not for the
    // whole backlog.
    cancelAllOperations();
    queue_->waitUntilAllOperationsAreFinished();
}

// --- Start-up steps ---

void TavroBleService::beginStartupChecks() {
    // Only the Bluetooth step is started here; centralManagerDidUpdateState moves the status to
    // Location and runs the next step once Bluetooth is reported on or off.
    approvalStatus_ = ApprovalStatus::Bluetooth;
    startCentralManager();
}

void TavroBleService::runNextApprovalStep() {
    switch (approvalStatus_) {
        case ApprovalStatus::Bluetooth: startCentralManager(); break;
        case ApprovalStatus::Location: startLocationManager(); break;
        case ApprovalStatus::AuthorizationRequested: checkAuthorization(); break;
        case ApprovalStatus::Authorized: break;
    }
}

void TavroBleService::checkSettingStatus() {
    if (!bluetoothEnabled()) startCentralManager();
}

// checkLocationServiceStatus may change approvalStatus_, so the status is read after it. If
// permission is denied during start-up, the status stays at an earlier step and nothing is
// started.
void TavroBleService::checkAndStartLocationService() {
    if (!presenceServiceAvailable()) return;
    checkLocationServiceStatus();
    if (approvalStatus_ == ApprovalStatus::AuthorizationRequested || approvalStatus_ == ApprovalStatus::Authorized)
        startLocationManager();
}

bool TavroBleService::presenceServiceAvailable() const {
    if (!presenceMonSvc) return false;
    auto uuid = presenceMonSvc->getPresenceUUID();
    return uuid && !uuid->empty();
}

void TavroBleService::startCentralManager() {
    Util::log("Init Central MAnager ");
    // strtod reads the leading number, so 16.4.1 counts as 16.4. Text without a number gives 0 and
    // ends here, like versions below 7.
    if (std::strtod(Util::getOSVersion().c_str(), nullptr) < 7.0) return;
    centralManager_ =
        platform::CBCentralManager::make(weak_from_this(), platform::CallbackQueue::main(), {/*showPowerAlert*/ true});
}

void TavroBleService::configureLocationManager() {
    locationManager_->setDelegate(weak_from_this());
    locationManager_->setDesiredAccuracy(platform::kCLLocationAccuracyBest);
    locationManager_->setDistanceFilter(platform::kCLDistanceFilterNone);
    locationManager_->setPausesLocationUpdatesAutomatically(false);
}

void TavroBleService::createLocationManager() {
    if (locationManager_) return;
    locationManager_ = platform::CLLocationManager::make();
    configureLocationManager();
    // The manager itself keeps this off unless the background mode lists "location".
    locationManager_->setAllowsBackgroundLocationUpdates(true);
}

void TavroBleService::startLocationManager() {
    // The manager must exist before the check, because checkAuthorization sends its permission
    // request through it. A request that is still unanswered is enough to go on: monitoring and
    // ranging are set up while the user decides.
    createLocationManager();
    checkLocationServiceStatus();
    if (approvalStatus_ != ApprovalStatus::AuthorizationRequested && approvalStatus_ != ApprovalStatus::Authorized)
        return;
    configureLocationManager();
    locationManager_->startUpdatingLocation();
    // Standing alone, the service scans for the attendance UUID; otherwise the engine's presence
    // UUID is used. Without a UUID, location updates run but this call adds no region.
    std::optional<std::string> uuid = bleServiceAlone ? uuidForAttendance
                                                      : (presenceMonSvc ? presenceMonSvc->getPresenceUUID()
                                                                        : std::nullopt);
    if (!uuid) return;
    if (auto region = getBeaconRegion(uuid)) {
        locationManager_->startMonitoringForRegion(region);
        locationManager_->startRangingBeaconsInRegion(region);
        scanList_[*uuid] = *uuid;
        startTimerToCheckExpireOfBeaconScanMap();
    }
}

void TavroBleService::checkLocationServiceStatus() {
    Util::log(sformat("CLLocationManager.locationServicesEnabled(): %d)",
                      platform::CLLocationManager::locationServicesEnabled() ? 1 : 0));
    checkAuthorization();
}

void TavroBleService::checkAuthorization() {
    using platform::CLAuthorizationStatus;
    auto status = platform::CLLocationManager::authorizationStatus();
    switch (status) {
        // approvalStatus_ is left as it was here, so a start-up still at the Location step stops
        // in startLocationManager. The alert offers the way to the settings.
        case CLAuthorizationStatus::Restricted:
        case CLAuthorizationStatus::Denied:
            authLog(sformat(" checkAuthorization: Restricted or Denied :%d", static_cast<int>(status)));
            permissionAlert_ = platform::AlertView::make(std::string(), std::string(kPermissionMessage),
                                                         weak_from_this(), std::string("취소"), {"설정"});
            permissionAlert_->show();
            break;
        case CLAuthorizationStatus::AuthorizedAlways:
        case CLAuthorizationStatus::AuthorizedWhenInUse:
            authLog(" checkAuthorization: Authorized");
            approvalStatus_ = ApprovalStatus::Authorized;
            break;
        case CLAuthorizationStatus::NotDetermined:
            authLog(" checkAuthorization: NotDetermined");
            approvalStatus_ = ApprovalStatus::AuthorizationRequested;
            if (locationManager_) locationManager_->requestAlwaysAuthorization();
            break;
    }
}

void TavroBleService::clickedButtonAtIndex(platform::AlertView& alert, int buttonIndex) {
    // Index 0 is the cancel button and 1 the button added after it, which opens the app's
    // settings.
    if (buttonIndex != 1) return;
    platform::Application::shared().openURL(platform::Application::kOpenSettingsUrl);
    alert.dismissWithClickedButtonIndex(-1, true);
}

void TavroBleService::didChangeAuthorizationStatus(platform::CLLocationManager&,
                                                   platform::CLAuthorizationStatus status) {
    authLog(sformat(" didChangeAuthorizationStatus %d", static_cast<int>(status)));
    if (status == platform::CLAuthorizationStatus::AuthorizedAlways ||
        status == platform::CLAuthorizationStatus::AuthorizedWhenInUse)
        authLog("didChangeAuthorizationStatus: AuthorizedAlways or AuthorizedWhenInUse");
}

void TavroBleService::centralManagerDidUpdateState(platform::CBCentralManager& central) {
    using platform::CBManagerState;
    Util::log("CBCentralManagerDelegate.centralManagerDidUpdateState");
    switch (central.state()) {
        case CBManagerState::Unknown: authLog(" Unknown"); break;
        case CBManagerState::Resetting: authLog(" Powered Resseting"); break;
        case CBManagerState::Unsupported: authLog(" Unsupported"); break;
        case CBManagerState::Unauthorized: authLog(" Unauthorized"); break;
        case CBManagerState::PoweredOff:
            authLog(" Powered Off");
            // 1 stands for off and 2 for on. Both lead to the location step, so start-up does not
            // wait for Bluetooth to be switched on; once the status is Authorized, later switches
            // do not run that step again.
            bluetoothStaus = 1;
            if (approvalStatus_ != ApprovalStatus::Authorized) {
                approvalStatus_ = ApprovalStatus::Location;
                runNextApprovalStep();
            }
            break;
        case CBManagerState::PoweredOn:
            authLog(" Powered On");
            bluetoothReady = true;
            bluetoothStaus = 2;
            if (approvalStatus_ != ApprovalStatus::Authorized) {
                approvalStatus_ = ApprovalStatus::Location;
                runNextApprovalStep();
            }
            break;
    }
    // bluetoothReady stays true after the first power-on, so bluetoothStaus is needed as well to
    // notice a later power-off.
    if (bluetoothReady && bluetoothStaus == 2) discoverDevices();
}

// --- Regions ---

std::shared_ptr<platform::CLBeaconRegion> TavroBleService::getBeaconRegion(const std::optional<std::string>& uuid) {
    if (!uuid) return nullptr;
    auto region = platform::CLBeaconRegion::make(*uuid, kRegionPrefix + *uuid);
    // Keeps the system from reporting the region again when the display is switched on inside it.
    if (region) region->notifyEntryStateOnDisplay = false;
    return region;
}

std::shared_ptr<platform::CLBeaconRegion> TavroBleService::getBeaconRegion(const std::optional<std::string>& uuid,
                                                                           int64_t major, int64_t minor) {
    if (!uuid) return nullptr;
    // Region numbers are 16 bits wide, so only the low 16 bits count: a major of 65537 becomes 1,
    // while the identifier keeps 65537.
    auto region = platform::CLBeaconRegion::make(
        *uuid, static_cast<uint16_t>(major & 0xFFFF), static_cast<uint16_t>(minor & 0xFFFF),
        sformat("%s%s_%ld_%ld", kRegionPrefix, uuid->c_str(), static_cast<long>(major), static_cast<long>(minor)));
    if (region) region->notifyEntryStateOnDisplay = false;
    return region;
}

void TavroBleService::addScan(const std::optional<std::string>& uuid) {
    if (uuid) restartLocationManager(uuid);
}

void TavroBleService::removeScan(const std::optional<std::string>& uuid) {
    // Batches still waiting may hold beacons of the removed UUID, so the whole backlog is dropped
    // with it, including readings for other UUIDs.
    stopLocationManager(uuid);
    cancelAllOperations();
}

void TavroBleService::removeScanAll() {
    // stopLocationManager erases from scanList_, so the UUIDs are copied out first; erasing inside
    // a loop over the map would invalidate its iterator.
    std::vector<std::string> sites;
    for (const auto& [key, value] : scanList_) sites.push_back(value);
    for (const auto& uuid : sites) stopLocationManager(uuid);
    // With nothing listed from the start, the loop above does nothing, and this call is what stops
    // location updates.
    if (scanList_.empty()) stopLocationManager(std::nullopt);
    cancelAllOperations();
}

void TavroBleService::addScanList(const std::vector<std::string>& uuids) {
    for (const auto& uuid : uuids) startMonitoringForRegion(uuid);
}

void TavroBleService::startMonitoringForRegion(const std::optional<std::string>& uuid) {
    // Monitors and ranges the region only; location updates are not started here, unlike in
    // restartLocationManager.
    createLocationManager();
    if (!uuid) return;
    if (auto region = getBeaconRegion(uuid)) {
        locationManager_->startMonitoringForRegion(region);
        locationManager_->startRangingBeaconsInRegion(region);
        scanList_[*uuid] = *uuid;
    }
}

void TavroBleService::restartLocationManager(const std::optional<std::string>& uuid) {
    if (locationManager_) {
        configureLocationManager();
        locationManager_->startUpdatingLocation();
    }
    if (!uuid) return;
    if (auto region = getBeaconRegion(uuid)) {
        if (locationManager_) {
            locationManager_->startMonitoringForRegion(region);
            locationManager_->startRangingBeaconsInRegion(region);
        }
        scanList_[*uuid] = *uuid;
    }
}

void TavroBleService::stopLocationManager(const std::optional<std::string>& uuid) {
    // Location updates belong to the manager, not to one region, so stopping one UUID ends them
    // for the others too. The scan map is also emptied as a whole, and entries of UUIDs still
    // being ranged return with their next readings.
    if (locationManager_) locationManager_->stopUpdatingLocation();
    if (!uuid) return;
    auto region = getBeaconRegion(uuid);
    if (!region) return;
    if (locationManager_) {
        locationManager_->stopRangingBeaconsInRegion(region);
        locationManager_->stopMonitoringForRegion(region);
    }
    scanList_.erase(*uuid);
    if (mTimerBeaconScanMap) {
        mTimerBeaconScanMap->invalidate();
        mTimerBeaconScanMap.reset();
    }
    beaconScanMap.clear();
    // The timer was ended directly above; this second stop goes through the main queue and so can
    // also catch a timer whose start was still waiting there.
    stopTimerToCheckExpireOfBeaconScanMap();
}

// --- Filtering support ---

void TavroBleService::setBatchFilter(std::shared_ptr<ScanBatchFilter> filter) { batchFilter_ = std::move(filter); }
// Drops the waiting batches and makes the running drain give up. Raising round is what reaches
// that drain: holding 3 while the backlog says 4, it returns before taking another batch. draining
// is cleared here because a drain cancelled before it ran cannot clear it, and queueBatch would
// then start no other.
void TavroBleService::cancelAllOperations() {
    {
        std::lock_guard lock(backlog_->mutex);
        backlog_->batches.clear();
        backlog_->draining = false;
        ++backlog_->round;
    }
    queue_->cancelAllOperations();
}

uint64_t TavroBleService::droppedBatches() const {
    std::lock_guard lock(backlog_->mutex);
    return backlog_->dropped;
}

void TavroBleService::queueBatch(std::vector<platform::CLBeacon> batch) {
    uint64_t round = 0;
    {
        std::lock_guard lock(backlog_->mutex);
        backlog_->batches.push_back(std::move(batch));
        // A slow filter costs the oldest batch rather than growing memory or the newest readings.
        // With a limit of n, pushing batch n+1 removes the front one.
        if (backlog_->batches.size() > kMaxWaitingBatches) {
            backlog_->batches.pop_front();
            ++backlog_->dropped;
            platform::logWarning("TavroBleService", "filtering falls behind: dropped the oldest waiting batch (" +
                                                        std::to_string(backlog_->dropped) + " dropped so far)");
        }
        // The running drain looks at the backlog again after each batch and will find this one, so
        // a second operation is not needed.
        if (backlog_->draining) return;
        backlog_->draining = true;
        round = backlog_->round;
    }
    // One drain at a time takes the batches in arrival order.
    std::weak_ptr<ScanBatchFilter> filter = batchFilter_;
    // The operation captures the shared backlog and a weak filter but not this, so it keeps
    // neither the service nor the filter alive.
    queue_->addOperation([backlog = backlog_, filter, round] { drain(backlog, filter, round); });
}

void TavroBleService::drain(const std::shared_ptr<Backlog>& backlog, const std::weak_ptr<ScanBatchFilter>& filter,
                            uint64_t round) {
    for (;;) {
        std::vector<platform::CLBeacon> batch;
        {
            std::lock_guard lock(backlog->mutex);
            // A cancel since this drain began means that draining may already belong to a newer
            // drain, so it is left untouched.
            if (backlog->round != round) return;
            // The empty check and the clearing of draining share one lock. Otherwise a batch
            // pushed between them would count on a running drain and then lie there with nobody to
            // take it.
            if (backlog->batches.empty()) {
                backlog->draining = false;
                return;
            }
            batch = std::move(backlog->batches.front());
            backlog->batches.pop_front();
        }
        // Filtering runs outside the lock, so queueBatch is not held up by it. If the filter is
        // gone, the batches are taken and discarded.
        if (auto f = filter.lock()) f->filterBatch(batch);
    }
}
void TavroBleService::insertBeacon(const std::string& beaconId) {
    if (batchFilter_) batchFilter_->insertBeacon(beaconId);
}
void TavroBleService::deleteBeacon(const std::string& beaconId) {
    if (batchFilter_) batchFilter_->deleteBeacon(beaconId);
}
void TavroBleService::runStrongestBeacon(const std::string& uuid, const std::string& major, const std::string& minor) {
    if (batchFilter_) batchFilter_->runStrongestBeacon(Versatile::makeID2(uuid, major, minor));
}
std::optional<std::string> TavroBleService::getStrongestBeacon() const {
    return batchFilter_ ? batchFilter_->getStrongestBeacon() : std::nullopt;
}

std::optional<std::string> TavroBleService::getStrongestUUID() const {
    // -200 lies below real beacon readings, so a first entry wins over it. Equal strengths keep
    // the one met first, and an empty map gives no UUID.
    int64_t maxRssi = -200;
    std::optional<std::string> strongest;
    for (const auto& [key, info] : beaconScanMap)
        if (info.rssi > maxRssi) {
            maxRssi = info.rssi;
            strongest = key.substr(0, key.find('_'));
        }
    return strongest;
}

// --- Orientation and listeners ---

void TavroBleService::broadcastOrientation(const std::string& direction, double degree,
                                           const std::string& directionWithoutMagnetic, double degreeWithoutMagnetic,
                                           int32_t accuracy) {
    Util::log(Util::DEBUG_CHAOS(), sformat("broadcastOrientation [%s:%f] , [%s:%f]", direction.c_str(), degree,
                                           directionWithoutMagnetic.c_str(), degreeWithoutMagnetic));
    if (!presenceMonSvc) return;
    presenceMonSvc->checkDirection(direction, degree, directionWithoutMagnetic, degreeWithoutMagnetic);
    if (presenceMonSvc->getUseOrientationSensorWithoutMagnetic()) {
        sendOrientation(directionWithoutMagnetic, degreeWithoutMagnetic);
        // Listeners hear of the accuracy only when it changes: levels 1, 1, 2 cause no notice for
        // the second 1.
        if (accuracy != currentDirectionAccuracy_) {
            currentDirectionAccuracy_ = accuracy;
            notifyOrientationAccuracy(accuracy);
        }
    } else {
        sendOrientation(direction, degree);
    }
}

template <typename Call>
void TavroBleService::toListeners(Call call) {
    // Delivery happens on the main queue, possibly after the caller has returned, so the callables
    // carry copies of their data and the listeners are those registered by then. One registered
    // both under a key and as the single listener is called twice.
    std::weak_ptr<TavroBleService> weak = weak_from_this();
    platform::dispatchMain([weak, call] {
        auto self = weak.lock();
        if (!self) return;
        for (const auto& [key, listener] : self->locationDelegates)
            if (listener) call(*listener);
        if (self->locationListenerDelegate) call(*self->locationListenerDelegate);
    });
}

void TavroBleService::sendOrientation(const std::string& direction, double degree) {
    toListeners([direction, degree](LocationListenerDelegate& l) { l.onOrientationChanged(direction, degree); });
}

void TavroBleService::notifyOrientationAccuracy(int32_t level) {
    toListeners([level](LocationListenerDelegate& l) { l.onOrientationAccuracyChanged(level); });
}

void TavroBleService::sendBeaconList(const std::vector<platform::CLBeacon>& beacons) {
    toListeners([beacons](LocationListenerDelegate& l) { l.onBeaconListReceived(beacons); });
}

void TavroBleService::setLocationListener(std::shared_ptr<LocationListenerDelegate> listener) {
    locationListenerDelegate = std::move(listener);
}
void TavroBleService::addLocationDelegate(const std::string& key, std::shared_ptr<LocationListenerDelegate> listener) {
    locationDelegates[key] = std::move(listener);
}
void TavroBleService::removeLocationDelegate(const std::string& key) { locationDelegates.erase(key); }

void TavroBleService::sendLocalNotificationWithMessage(const std::string& message, bool) {
    FileLogger::sharedInstance().log(message);
    platform::UserNotificationRequest request;
    request.identifier = "tavro.local." + std::to_string(static_cast<int64_t>(Util::now()));
    request.content.body = message;
    platform::UserNotificationCenter::current().add(request);
}

// --- Platform callbacks ---

void TavroBleService::didRangeBeacons(platform::CLLocationManager&, const std::vector<platform::CLBeacon>& beacons,
                                      const platform::CLBeaconRegion& region) {
    if (!beacons.empty()) {
        sendBeaconList(beacons);
        onLeScanCallback(beacons);
        // 0 is the unknown proximity and does not overwrite the last known one. A lastProximity_
        // other than 0 thus means that beacons were in reach.
        auto proximity = static_cast<int64_t>(beacons.front().proximity);
        if (proximity != lastProximity_ && proximity != 0) lastProximity_ = proximity;
        return;
    }
    // Only the first empty result after such a reading goes on to the floor clearing. With
    // proximities 2, 0 and then two empty results, the value stays at 2, drops to 0 at the first
    // empty one, and the second ends here.
    if (lastProximity_ == 0) return;
    lastProximity_ = 0;
    auto site = presenceMonSvc ? presenceMonSvc->getPresenceUUID() : std::nullopt;
    // UUID text may differ in letter case, so case is ignored. An empty result for another region
    // does not clear the floors.
    if (site && platform::equalsIgnoringAsciiCase(region.proximityUUID(), *site)) presenceMonSvc->ClearAllFloor();
}

void TavroBleService::didEnterRegion(platform::CLLocationManager& manager, const platform::CLBeaconRegion& region) {
    std::string text = "didEnterRegion: " + region.identifier();
    FileLogger::sharedInstance().log(text);
    Util::log(Util::DEBUG_LOCATION_TRACE(), text);
    Util::log(Util::DEBUG_REGION_EVENT(), text);
    if (Util::DEBUG_REGION_EVENT() || Util::DEBUG_BACKGROUND()) sendLocalNotificationWithMessage(text, false);
    for (const auto& monitored : manager.monitoredRegions())
        if (*monitored == region) manager.startRangingBeaconsInRegion(monitored);
    manager.startUpdatingLocation();
}

void TavroBleService::didExitRegion(platform::CLLocationManager& manager, const platform::CLBeaconRegion& region) {
    std::string text = "didExitRegion: " + region.identifier();
    FileLogger::sharedInstance().log(text);
    Util::log(Util::DEBUG_LOCATION_TRACE(), text);
    Util::log(Util::DEBUG_REGION_EVENT(), text);
    if (Util::DEBUG_REGION_EVENT() || Util::DEBUG_BACKGROUND()) sendLocalNotificationWithMessage(text, false);
    // Undoes the ranging begun in didEnterRegion; monitoring goes on, so a later entry can start
    // it again.
    for (const auto& ranged : manager.rangedRegions())
        if (*ranged == region) manager.stopRangingBeaconsInRegion(ranged);
    manager.stopUpdatingLocation();
}

void TavroBleService::didUpdateLocations(platform::CLLocationManager&, const std::vector<platform::CLLocation>& fixes) {
    if (fixes.empty()) return;
    const auto& l = fixes.back();
    Util::log(Util::DEBUG_LOCATION_TRACE(),
              sformat("location: %f, %f (%f, %f) %f", l.coordinate.latitude, l.coordinate.longitude,
                      l.horizontalAccuracy, l.verticalAccuracy, l.timestamp));
}

void TavroBleService::didUpdateHeading(platform::CLLocationManager& manager, const platform::CLHeading& heading) {
    if (heading.headingAccuracy < 0) return;
    auto old = manager.heading();
    Util::log(sformat("heading: %f -> %f", old ? old->trueHeading : 0.0, heading.trueHeading));
}

// --- Scan map ---

void TavroBleService::onLeScanCallback(const std::vector<platform::CLBeacon>& beacons) {
    if (!bleServiceAlone && !presenceMonSvc) return;
    double now = Util::now();
    std::vector<platform::CLBeacon> admitted;
    auto capacity = static_cast<size_t>(std::max<int64_t>(0, Config::BLE_COUNT()));
    for (const auto& beacon : beacons) {
        std::string key = scanKey(beacon);
        // An RSSI of 0 means that the strength could not be measured; taken as a number it would
        // look stronger than real readings, which are negative.
        if (beacon.rssi == 0) {
            Util::log(Util::DEBUG_SCAN(), [&] { return sformat("rssi is 0 skip... %s, %ld", key.c_str(), 0L); });
            continue;
        }
        Util::log(Util::DEBUG_SCAN(), [&] { return sformat("Scan: %s, %ld", key.c_str(), static_cast<long>(beacon.rssi)); });
        std::optional<std::string> mac;
        auto found = deviceInfoList.find(sformat("%ld_%ld", static_cast<long>(beacon.major), static_cast<long>(beacon.minor)));
        if (found != deviceInfoList.end()) mac = found->second;
        // Each stored sighting carries the present time, so expiry counts from the last one.
        BeaconScanInfo info(beacon.proximityUUID, beacon.major, beacon.minor, beacon.rssi, mac, now);
        if (beaconScanMap.count(key) || beaconScanMap.size() < capacity) {
            beaconScanMap[key] = info;
            admitted.push_back(beacon);
            continue;
        }
        // In a full map a new beacon gets in only by displacing the weakest entry, and only if it
        // is strictly stronger. With entries at -90 and -70, a new -80 removes the -90, while a
        // new -90 or -95 is turned away.
        int64_t bound = beacon.rssi;
        std::optional<std::string> weakest;
        for (const auto& [k, entry] : beaconScanMap)
            if (entry.rssi < bound) {
                bound = entry.rssi;
                weakest = k;
            }
        Util::log(Util::DEBUG_SCANMAP(), [&] { return "weakestId = " + weakest.value_or("nil"); });
        if (!weakest) continue;
        beaconScanMap.erase(*weakest);
        beaconScanMap[key] = info;
        admitted.push_back(beacon);
    }
    Util::log(Util::DEBUG_SCANMAP(),
              [&] { return sformat("onLeScanCallback .. clBeacons count : %ld", static_cast<long>(admitted.size())); });
    std::vector<platform::CLBeacon> batch;
    // With up to five admitted beacons, the ranging result goes on just as it came, with the
    // skipped ones in it. From six on, the five strongest go, and the stable sort keeps arrival
    // order among equals.
    if (admitted.size() < 6) {
        batch = beacons;
    } else {
        std::stable_sort(admitted.begin(), admitted.end(),
                         [](const platform::CLBeacon& a, const platform::CLBeacon& b) { return a.rssi > b.rssi; });
        batch.assign(admitted.begin(), admitted.begin() + 5);
    }
    queueBatch(std::move(batch));
}

void TavroBleService::startTimerToCheckExpireOfBeaconScanMap() {
    std::weak_ptr<TavroBleService> weak = weak_from_this();
    platform::dispatchMain([weak] {
        auto self = weak.lock();
        if (!self) return;
        Util::log(Util::DEBUG_SCANMAP(), "startTimerToCheckExpireOfBeaconScanMap() called");
        // Ends an earlier timer, so repeated starts leave a single one.
        if (self->mTimerBeaconScanMap) self->mTimerBeaconScanMap->invalidate();
        // The timer counts in seconds: a setting of 10000 gives a tick every 10.
        double interval = static_cast<double>(Config::BEACON_SCAN_MAP_EXPIRE_TIME() / 1000);
        self->mTimerBeaconScanMap = platform::MainQueue::shared().scheduleTimer(interval, true, [weak](platform::Timer&) {
            if (auto s = weak.lock()) s->TimerTaskToCheckExpireOfBeaconScanMap();
        });
    });
}

void TavroBleService::stopTimerToCheckExpireOfBeaconScanMap() {
    std::weak_ptr<TavroBleService> weak = weak_from_this();
    platform::dispatchMain([weak] {
        auto self = weak.lock();
        if (!self || !self->mTimerBeaconScanMap) return;
        self->mTimerBeaconScanMap->invalidate();
        self->mTimerBeaconScanMap.reset();
    });
}

// beaconScanMap has no lock. This task runs from a main queue timer, so other users of the map
// belong on that queue too.
void TavroBleService::TimerTaskToCheckExpireOfBeaconScanMap() {
    Util::log(Util::DEBUG_SCANMAP(), "TimerTaskToCheckExpireOfBeaconScanMap() called");
    double now = Util::now();
    // Erasing waits until the loop is over, because it would invalidate the iterator in use.
    std::vector<std::string> expired;
    for (const auto& [key, info] : beaconScanMap)
        if (now - info.registedTime > static_cast<double>(Config::BEACON_SCAN_MAP_EXPIRE_TIME())) {
            Util::log(Util::DEBUG_SCANMAP(), "beaconScanMap remove id = " + key);
            expired.push_back(key);
        }
    for (const auto& key : expired) beaconScanMap.erase(key);
}

bool TavroBleService::hasExpiryTimer() const { return mTimerBeaconScanMap && mTimerBeaconScanMap->isValid(); }

// --- Attendance beacons ---

void TavroBleService::discoverDevices() {
    Util::log("start discover");
    if (centralManager_) centralManager_->scanForPeripherals();
}

void TavroBleService::didDiscoverPeripheral(platform::CBCentralManager&, const platform::CBPeripheral& peripheral,
                                            const platform::CBAdvertisementData& data, int rssi) {
    Util::log("CBCentralManagerDelegate.didDiscoverPeripheral with advertisementData");
    if (peripheral.name) Util::log("peripheral.name: " + *peripheral.name + " ");
    Util::log(sformat("RSSI : %d", rssi));
    // 180A is the Bluetooth Device Information service; advertisements without data for it are
    // only logged.
    auto info = data.serviceData.find("180A");
    if (info != data.serviceData.end()) parseDeviceInfo(info->second);
}

void TavroBleService::parseDeviceInfo(const std::vector<uint8_t>& data) {
    // Anyone nearby can advertise this record: read nothing past its length.
    if (data.size() <= 10) {
        Util::log(Util::DEBUG_COREBLUETOOTH(), "Inavlid Device Info");
        platform::logDebug("Tavro", "Inavlid Device Info");
        return;
    }
    // Low byte first: bytes 1 and 2 give 1 + 2 * 256 = 513. Index 10 is the last one read, which
    // is why 11 bytes are required above.
    int major = data[7] | (data[8] << 8);
    int minor = data[9] | (data[10] << 8);
    if (std::find(attendanceMajorList.begin(), attendanceMajorList.end(), major) == attendanceMajorList.end()) {
        Util::log(Util::DEBUG_COREBLUETOOTH(), sformat("%d is not attendance beacon.", major));
        return;
    }
    // The address arrives in reverse, so byte 5 is printed first.
    std::string mac = sformat("%02X:%02X:%02X:%02X:%02X:%02X", data[5], data[4], data[3], data[2], data[1], data[0]);
    Util::log(Util::DEBUG_COREBLUETOOTH(), "macAddress: " + mac);
    // Six pairs of digits and five colons make 17 characters. The key has the form in which
    // onLeScanCallback looks the address up, and a repeated advertisement overwrites its entry.
    if (mac.size() == 17 && major != 0 && minor != 0) {
        std::string key = sformat("%d_%d", major, minor);
        deviceInfoList[key] = mac;
        Util::log(Util::DEBUG_COREBLUETOOTH(), "Add data to device list - key: " + key + ", value: " + mac);
    }
}

void TavroBleService::onAttendanceBeaconUpdate(const std::string& beaconId) {
    attendanceBeaconList.push_back(beaconId);
    insertBeacon(beaconId);
}

void TavroBleService::registerRegionBeacon(const std::vector<RegionBeaconInfo>& list) {
    std::vector<RegionBeaconInfo> copy = list;
    if (!locationManager_) return;
    for (const auto& region : locationManager_->monitoredRegions()) {
        // Regions without major and minor are the UUID-wide ones used for scanning; they must keep
        // running, so only the beacon-level ones are replaced.
        if (!region->major() || !region->minor()) continue;
        locationManager_->stopRangingBeaconsInRegion(region);
        locationManager_->stopMonitoringForRegion(region);
        Util::log(Util::DEBUG_BACKGROUND(), "stopped region: " + region->identifier());
    }
    for (const auto& entry : copy) {
        Util::log(Util::DEBUG_BACKGROUND(), "RegionBeaconInfo: " + entry.uuid);
        // These regions are monitored but not ranged here; didEnterRegion starts the ranging on
        // entry.
        if (auto region = getBeaconRegion(entry.uuid, entry.major, entry.minor))
            locationManager_->startMonitoringForRegion(region);
    }
}

}  // namespace tavro
