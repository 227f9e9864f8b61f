/*
 * Turns ranged beacon batches into confirmed spot visits. startController requests a spot list
 * over HTTP, and a list with spots, fresh or stored, leads to startService, which brings up
 * location, ranging and the Bluetooth state. didRangeBeacons then looks the beacons of a batch up
 * in dic_SpotDatas, picks one spot and lets checkArriveChanged count repeated picks before the
 * delegate hears of it. The confirmed key and item outlive stopService, so a restart carries on
 * from the last spot. The list address has to be set before the start, because the request reads
 * it at once.
 */
#include "app/Arrival/ZVBeaconController.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "app/Arrival/WayvellManager.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Url.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"

namespace app {
namespace {

// Guards the shared pointer only. The fields of the controller and the two offsets below are not
// covered by it. It is not recursive, so nothing called under it may ask for sharedController
// again.
std::mutex& zvSharedMutex() {
    static std::mutex mutex;
    return mutex;
}
std::shared_ptr<ZVBeaconController>& zvSharedInstance() {
    static std::shared_ptr<ZVBeaconController> instance;
    return instance;
}

constexpr const char kZvLogTag[] = "ZVBeaconController";
constexpr int64_t kZvDefaultScanOffset = 2;
constexpr int64_t kZvDefaultPresenceOffset = 10;
// Both offsets belong to the process, not to a controller, so they keep their values when
// resetSharedController drops the instance. The scan offset counts picks, the presence offset
// counts seconds.
int64_t zvScanOffset = kZvDefaultScanOffset;
int64_t zvPresenceOffset = kZvDefaultPresenceOffset;

// "result" as a truth value: true, a non-zero number, or a text whose first character after
// blanks, signs and zeros is Y, T or a digit 1 to 9. Null and anything else are false.
bool zvResultIsTrue(const platform::Json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0;
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    // The three skips run in a fixed order: blanks, signs, zeros. " +01" stops at the 1 and is
    // true. "-0" runs off the end and is false, and "0.5" stops at the point and is false as well.
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    while (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < text.size() && text[i] == '0') ++i;
    if (i >= text.size()) return false;
    const char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// A spot list answer that lists spots, none at all counting: only such an answer replaces the
// stored one.
bool zvListsSpots(const platform::Json& answer) {
    if (!answer.is_object()) return false;
    auto spots = answer.find("spot_data");
    return spots != answer.end() && spots->is_array();
}

std::string zvLower(std::string text) {
    // The character is taken as unsigned because std::tolower is undefined for negative values,
    // which bytes above 127 would be where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

void zvPostProgress(const char* name) { platform::NotificationCenter::defaultCenter().post(name); }

// One observer for the whole process: it stays registered when the shared controller is dropped
// and made anew.
ZVBeaconController::MessageObserver& zvMessageObserver() {
    static ZVBeaconController::MessageObserver observer;
    return observer;
}

}  // namespace

// ---------------------------------------------------------------- ZVHTTPRequest

void ZVHTTPRequest::setDelegate(std::weak_ptr<void> target, BodyHandler selector) {
    target_ = std::move(target);
    selector_ = std::move(selector);
}

void ZVHTTPRequest::setDelegate_err(std::weak_ptr<void> target, ErrorHandler selector) {
    target_err_ = std::move(target);
    selector_err_ = std::move(selector);
}

bool ZVHTTPRequest::requestUrl(const std::string& url, const platform::Json&) {
    if (url.empty() || !platform::Url::parse(url)) return false;
    platform::HttpRequest request;
    request.url = url;
    request.method = "GET";
    request.timeoutSeconds = kTimeoutSeconds;
    request.deadlineSeconds = arrivalExchangeDeadlineSeconds();
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    request.setHeader("Accept", "application/x-www-form-urlencoded");
    // The completion lambda holds the request, so it lives until its answer is handled even though
    // postSpotDataToServer keeps no pointer to it.
    auto self = shared_from_this();
    // The begin is paired with the endOnMain that follows finished. The early returns above come
    // before it, so a refused address leaves no activity open.
    ArrivalActivity::begin();
    platform::HttpSession::shared().dataTask(std::move(request), [self](const platform::HttpResponse& response) {
        self->finished(response);
        ArrivalActivity::endOnMain();
    });
    return true;
}

void ZVHTTPRequest::finished(const platform::HttpResponse& response) {
    // A main loop that stops before it takes the block never will: the program is ending,
    // and the hand-over gives up rather than hold this thread.
    auto& main = platform::MainQueue::shared();
    if (!response.ok()) {
        // The receiver is looked at twice: here, to spare the main thread a block nobody needs,
        // and again inside the block, because it may go away while the block is waiting its turn.
        if (!target_err_.expired() && selector_err_) {
            auto description = response.errorDescription;
            main.syncUnlessStopped([this, description] {
                if (!target_err_.expired()) selector_err_(description);
            });
        }
        return;
    }
    // The status is not looked at: every answer is handed on, one without a body as well
    // (it reads as no spot list, which falls back to the stored one).
    if (target_.expired()) return;
    // Stored before the handler is checked, so the body can be read from the request even when no
    // handler was set.
    receivedData = response.body;
    if (!selector_) return;
    main.syncUnlessStopped([this] {
        if (!target_.expired()) selector_(receivedData);
    });
}

// ---------------------------------------------------------------- shared controller

std::shared_ptr<ZVBeaconController> ZVBeaconController::sharedController() {
    std::lock_guard lock(zvSharedMutex());
    auto& instance = zvSharedInstance();
    // The constructor is private, so make_shared cannot reach it. The object has to be owned by a
    // shared_ptr from the start, because the services register it through weak_from_this.
    if (!instance) instance = std::shared_ptr<ZVBeaconController>(new ZVBeaconController());
    return instance;
}

void ZVBeaconController::resetSharedController() {
    // The instance is swapped out under the lock but stopped after the lock is released. Stopping
    // sends messages, and an observer or delegate that calls sharedController in reply would
    // otherwise lock the same mutex a second time.
    std::shared_ptr<ZVBeaconController> dropped;
    {
        std::lock_guard lock(zvSharedMutex());
        dropped.swap(zvSharedInstance());
    }
    if (dropped) {
        dropped->stopLocationService();
        dropped->stopBeaconService();
    }
}

void ZVBeaconController::resetProcessSettingsForTesting() {
    zvScanOffset = kZvDefaultScanOffset;
    zvPresenceOffset = kZvDefaultPresenceOffset;
}

ZVBeaconController::~ZVBeaconController() {
    if (centralManager) centralManager->setDelegate({});
    if (locationManager) locationManager->setDelegate({});
    if (beaconManager) beaconManager->setDelegate({});
}

// The floor of 1 is needed by the equality test in checkArriveChanged. With a target of 0 the
// first pick would count to 1, step past the target without matching it, and be refused however
// often it was repeated.
void ZVBeaconController::setControlerScanOffset(int64_t offset) { zvScanOffset = offset >= 1 ? offset : 1; }
int64_t ZVBeaconController::scanOffset() { return zvScanOffset; }
void ZVBeaconController::setControllerIsThereBeaconOffset(int64_t offset) {
    // 10 seconds is the minimum as well as the default: 5 becomes 10, while 30 stays 30.
    zvPresenceOffset = offset > kZvDefaultPresenceOffset ? offset : kZvDefaultPresenceOffset;
}
int64_t ZVBeaconController::isThereBeaconOffset() { return zvPresenceOffset; }

// The text is its own key, compared exactly, so the same UUID in other letter case makes a second
// entry. No region is made here: a UUID added while ranging runs is picked up by the next
// startBeaconService.
void ZVBeaconController::addControllerTargetUUID(const std::string& uuid) {
    if (!dicTargetUUID) dicTargetUUID.emplace();
    if (!dicTargetRegion) dicTargetRegion.emplace();
    if (!dicTargetUUID->count(uuid)) (*dicTargetUUID)[uuid] = uuid;
    if (documentsDirectoryPath.empty()) documentsDirectoryPath = platform::ApplicationHome::documentsPath();
}

// Also false when the delegate is gone, so callers need no separate null test to decide whether to
// go on.
bool ZVBeaconController::delegateHas(ZVBeaconControllerDelegate::Operation operation) const {
    auto d = delegate();
    return d && d->respondsTo(operation);
}

void ZVBeaconController::setMessageObserver(MessageObserver observer) { zvMessageObserver() = std::move(observer); }

void ZVBeaconController::sendMSG(const std::string& message) {
    if (auto& observer = zvMessageObserver()) observer(message);
    auto d = delegate();
    if (d && d->respondsTo(ZVBeaconControllerDelegate::Operation::SendMSG)) d->ZVBeaconControllerSendMSG(message);
}

std::optional<Item_ZVSpotData> ZVBeaconController::getLastArrivedItem() const {
    if (!lastConfirmArrivedItem) return std::nullopt;
    return lastConfirmArrivedItem->copy();
}

// ---------------------------------------------------------------- life cycle

void ZVBeaconController::startController() {
    sendMSG("=== addNotification ====");
    postSpotDataToServer();
}

void ZVBeaconController::stopController() {
    sendMSG("=== removeNotification ====");
    stopService();
}

void ZVBeaconController::startService() {
    sendMSG("=== >>> startService <<< ====");
    startLocationService();
    startBeaconService();
    // Made once and kept through stopService. Its state report is what sets canDeviceBLE, and
    // until that is true didRangeBeacons updates the presence flag but picks no spot.
    if (!centralManager) centralManager = platform::CBCentralManager::make(weak_from_this());
}

void ZVBeaconController::stopService() {
    stopLocationService();
    stopBeaconService();
    // Cleared by hand, since no further batch will arrive to let the presence time run out. The
    // confirmation state is left alone, so getLastArrivedItem still answers after a stop.
    isThereBeacon = false;
    sendMSG("=== >>> stopService <<< ====");
}

void ZVBeaconController::startLocationService() {
    sendMSG("=== startLocationService ====");
    // A manager from an earlier start is detached before it is replaced, so that it cannot go on
    // reporting beside the new one.
    if (locationManager) locationManager->setDelegate({});
    locationManager = platform::CLLocationManager::make();
    locationManager->setDistanceFilter(platform::kCLDistanceFilterNone);
    locationManager->setDesiredAccuracy(platform::kCLLocationAccuracyBest);
    locationManager->setDelegate(weak_from_this());
    locationManager->requestWhenInUseAuthorization();
    locationManager->startUpdatingLocation();
    locationManager->startUpdatingHeading();
}

void ZVBeaconController::stopLocationService() {
    if (!locationManager) return;
    locationManager->stopUpdatingLocation();
    locationManager->stopUpdatingHeading();
    locationManager->setDelegate({});
    locationManager.reset();
    sendMSG("=== stopLocationService ====");
}

void ZVBeaconController::updateLocationService() {
    if (!locationManager) {
        startLocationService();
        return;
    }
    // Stopping and starting on the same manager restarts the updates while keeping its delegate
    // and accuracy settings.
    locationManager->stopUpdatingLocation();
    locationManager->startUpdatingLocation();
    locationManager->stopUpdatingHeading();
    locationManager->startUpdatingHeading();
}

// Answers from the ranging manager's location authorisation. Whether Bluetooth is switched on is a
// separate matter, held in canDeviceBLE.
bool ZVBeaconController::checkAuthorizationBLE() const {
    auto status = platform::BeaconRangingManager::authorizationStatus();
    return status == platform::CLAuthorizationStatus::AuthorizedAlways ||
           status == platform::CLAuthorizationStatus::AuthorizedWhenInUse;
}

// Can be run repeatedly: an existing manager and existing regions are reused.
// didChangeAuthorizationStatus relies on this when it calls in again after the permission changes.
void ZVBeaconController::startBeaconService() {
    if (!beaconManager) {
        beaconManager = platform::BeaconRangingManager::make(weak_from_this());
        sendMSG("=== startBeaconService ====");
    }
    if (!dicTargetRegion) dicTargetRegion.emplace();
    arr_CatchBeacons.clear();
    if (!dicTargetUUID || dicTargetUUID->empty()) {
        sendMSG("=== No TargetUUID ====");
        return;
    }
    for (const auto& [uuid, text] : *dicTargetUUID) {
        // Regions stay in dicTargetRegion across stops, so a restart ranges the same region
        // objects and only new UUIDs get one made.
        if (dicTargetRegion->count(uuid)) continue;
        // A text that is no UUID gives no region; the others are ranged.
        if (auto region = platform::CLBeaconRegion::make(text, "ZV_" + text)) (*dicTargetRegion)[uuid] = region;
    }
    beaconManager->requestWhenInUseAuthorization();
    switch (platform::BeaconRangingManager::authorizationStatus()) {
        case platform::CLAuthorizationStatus::AuthorizedAlways:
        case platform::CLAuthorizationStatus::AuthorizedWhenInUse:
            for (const auto& [uuid, region] : *dicTargetRegion) beaconManager->startRangingBeaconsInRegion(region);
            return;
        case platform::CLAuthorizationStatus::Denied:
            showLocationAlert("ZV_ALERT_TITLE_LOCATION_DENIED", "ZV_ALERT_MESSAGE_LOCATION_DENIED");
            return;
        case platform::CLAuthorizationStatus::Restricted:
            showLocationAlert("ZV_ALERT_TITLE_LOCATION_NOT_AVAILABLE", "ZV_ALERT_MESSAGE_LOCATION_NOT_AVAILABLE");
            return;
        case platform::CLAuthorizationStatus::NotDetermined:
            // The patient's answer arrives as an authorisation change, which starts again.
            beaconManager->requestWhenInUseAuthorization();
            return;
    }
}

// Ranging is ended region by region while the manager still exists, and the delegate is cleared
// before the pointer is released, in case something else still holds the manager.
void ZVBeaconController::stopBeaconService() {
    if (!beaconManager) return;
    if (dicTargetRegion)
        for (const auto& [uuid, region] : *dicTargetRegion) beaconManager->stopRangingBeaconsInRegion(region);
    beaconManager->stopDiscovery();
    beaconManager->setDelegate({});
    beaconManager.reset();
    sendMSG("=== stopBeaconService ====");
}

void ZVBeaconController::showLocationAlert(const std::string& titleKey, const std::string& messageKey) {
    auto& bundle = platform::Bundle::main();
    auto text = [&bundle](const std::string& key) {
        auto value = bundle.localizedString(key, "");
        // A key without a translation is shown as it is, so the alert never comes up with a blank
        // title or message.
        return value.empty() ? key : value;
    };
    platform::AlertView::make(text(titleKey), text(messageKey), {}, text("ZV_ALERT_CONFIRM"), {})->show();
}

// ---------------------------------------------------------------- platform reports

void ZVBeaconController::didChangeAuthorizationStatus(platform::BeaconRangingManager&, platform::CLAuthorizationStatus) {
    // The reported status is not used: startBeaconService asks for the current one itself and
    // chooses between ranging, an alert and a new request.
    startBeaconService();
}

void ZVBeaconController::didDiscoverDevices(platform::BeaconRangingManager&,
                                            const std::vector<platform::DiscoveredDevice>& devices) {
    beaconsArray = devices;
}

void ZVBeaconController::didUpdateLocations(platform::CLLocationManager&,
                                            const std::vector<platform::CLLocation>& locations) {
    if (locations.empty()) return;
    const auto& newest = locations.back();
    auto d = delegate();
    if (d && d->respondsTo(ZVBeaconControllerDelegate::Operation::DidUpdateLocation))
        d->ZVBeaconControllerDidUpdateLocation(newest);
    // Stored after the delegate was told, so a delegate that reads this field during the call
    // still finds the previous position.
    location = newest;
}

void ZVBeaconController::centralManagerDidUpdateState(platform::CBCentralManager& central) {
    switch (central.state()) {
        case platform::CBManagerState::PoweredOn:
            canDeviceBLE = true;
            centralState = static_cast<int64_t>(central.state());
            return;
        case platform::CBManagerState::PoweredOff:
        case platform::CBManagerState::Unsupported:
            canDeviceBLE = false;
            centralState = static_cast<int64_t>(central.state());
            return;
        // Any other state keeps the last decided values: after PoweredOn, canDeviceBLE stays true
        // until PoweredOff or Unsupported is reported.
        default:
            return;
    }
}

void ZVBeaconController::didRangeBeacons(platform::BeaconRangingManager&,
                                         const std::vector<platform::CLBeacon>& beacons,
                                         const platform::CLBeaconRegion&) {
    const double now = platform::Clock::current().wallSeconds();
    // lastMilisecond holds wall-clock seconds. The first batch sets it even when empty, so the
    // presence time is measured from there and not from zero.
    if (lastMilisecond <= 0) lastMilisecond = now;
    if (!beacons.empty()) {
        isThereBeacon = true;
        lastMilisecond = now;
    } else if (now - lastMilisecond > static_cast<double>(zvPresenceOffset)) {
        isThereBeacon = false;
    }
    // Presence is settled before this return, so it follows the batches even while Bluetooth is
    // not known to be on.
    if (!canDeviceBLE) return;

    arr_CatchBeacons.clear();
    for (const auto& beacon : beacons) {
        Item_ZVBeaconData item;
        item.proximityUUID = beacon.proximityUUID;
        item.str_UUID = beacon.proximityUUID;
        item.major = beacon.major;
        item.minor = beacon.minor;
        item.rssi = beacon.rssi;
        item.distance = beacon.accuracy;
        item.power = beacon.power;
        arr_CatchBeacons.push_back(item);
    }

    // Starts below any real signal strength, so the first beacon that passes its threshold is
    // taken. With thresholds of -80, beacons at -75 and -60 leave the -60 one as the pick, and one
    // at -85 is passed over. A reading of 0 or more never counts, and on a tie the earlier beacon
    // stays.
    int64_t best = -1000;
    const Item_ZVSpotData* pick = nullptr;
    for (const auto& beacon : arr_CatchBeacons) {
        // The lookup uses major and minor alone, so beacons of two target UUIDs with the same pair
        // lead to the same spot.
        auto found = dic_SpotDatas.find(Item_ZVSpotData::spotKey(beacon.major, beacon.minor));
        if (found == dic_SpotDatas.end()) continue;
        if (beacon.rssi < 0 && beacon.rssi > found->second.rssiOffset && beacon.rssi > best) {
            pick = &found->second;
            best = beacon.rssi;
        }
    }
    if (!pick) return;
    // A copy, because the pointer leads into dic_SpotDatas, which postSpotDataToServer clears.
    const Item_ZVSpotData picked = *pick;

    using Op = ZVBeaconControllerDelegate::Operation;
    bool welcomeKind = false;
    if (lastConfirmArrivedItem) {
        needToSkipWelcome = true;
    } else {
        needToSkipWelcome = false;
        auto d = delegate();
        // A delegate without the welcome gets its first spot through the arrival branch. With no
        // delegate at all the welcome branch is chosen, and the test there returns before anything
        // is counted.
        if (d && !d->respondsTo(Op::Welcome)) needToSkipWelcome = true;
        else welcomeKind = true;
    }
    if (welcomeKind) {
        // The delegate is asked first because checkArriveChanged changes state: it reports a
        // confirmation once, and with nobody to receive it that one report would be lost.
        if (!delegateHas(Op::Welcome) || !checkArriveChanged(picked.spotKey())) return;
        lastConfirmArrivedItem = picked.copy();
        auto sent = lastConfirmArrivedItem->copy();
        if (auto d = delegate()) d->ZVBeaconControllerWelcome(sent);
        return;
    }
    if (!delegateHas(Op::Arrived) || !checkArriveChanged(picked.spotKey())) return;
    // Both comparisons read lastConfirmArrivedItem, so they have to come before it is overwritten.
    // Afterwards the spot would be compared with itself and no change would ever show.
    const bool building = checkBuildingChanged(picked.spot_building);
    const bool floor = checkFloorChanged(picked.spot_floor);
    lastConfirmArrivedItem = picked.copy();
    auto sent = lastConfirmArrivedItem->copy();
    if (auto d = delegate()) d->ZVBeaconControllerArrived(sent, building, floor);
}

// ---------------------------------------------------------------- pick and confirmation

std::optional<std::string> ZVBeaconController::trim(const Item_ZVSpotData::Text& text) {
    if (!text) return std::nullopt;
    const auto& s = *text;
    const auto first = s.find_first_not_of(" \t");
    // Text made only of blanks gives an empty string, while absent text gives nullopt. Only spaces
    // and tabs are cut: " A1 " becomes "A1", but a line break stays.
    if (first == std::string::npos) return std::string();
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

bool ZVBeaconController::isEmptyString(const Item_ZVSpotData::Text& text) {
    auto trimmed = trim(text);
    // The word null in any letter case counts as empty too, so a list that spells out a missing
    // value as text is treated like one that leaves it out.
    return !trimmed || trimmed->empty() || zvLower(*trimmed) == "null";
}

// Counts picks of the same spot and returns true once, at the moment the count reaches the target.
// With a target of 2, the first spot needs two picks (1, 2). A later spot needs three, because the
// pick that switches to it sets the count to 0 (0, 1, 2). A different spot in between starts the
// run again.
bool ZVBeaconController::checkArriveChanged(const std::string& rawKey) {
    if (isEmptyString(rawKey)) return false;
    // The dereference depends on the check above, which has already turned away absent text. Lower
    // case makes keys that differ only in letter case count as one spot.
    const std::string key = zvLower(*trim(rawKey));
    const int64_t target = zvScanOffset;
    if (tempArrivedKey.empty()) {
        tempArrivedKey = key;
        ++countToChange;
    } else if (lastConfirmArrivedKey.empty()) {
        if (tempArrivedKey == key) {
            ++countToChange;
        } else {
            tempArrivedKey = key;
            countToChange = 0;
        }
    } else if (lastConfirmArrivedKey == key) {
        tempArrivedKey = key;
        // One past the target, so that the equality test below does not confirm a spot that is
        // already confirmed. The clamp then brings the count back to the target.
        countToChange = target + 1;
    } else if (tempArrivedKey == key) {
        ++countToChange;
    } else {
        tempArrivedKey = key;
        countToChange = 0;
    }
    if (countToChange == target) {
        lastConfirmArrivedKey = tempArrivedKey;
        return true;
    }
    if (countToChange > target) countToChange = target;
    return false;
}

namespace {
// Blank new text is never a change, but it still becomes the previous value once the spot is
// stored. Going from building A to a spot without a building and back to A gives false, then true.
// "Hall A" and " hall a" are equal here.
bool zvValueChanged(const Item_ZVSpotData::Text& now, const std::optional<Item_ZVSpotData>& previous,
                    Item_ZVSpotData::Text Item_ZVSpotData::*field) {
    if (ZVBeaconController::isEmptyString(now)) return false;
    if (!previous) return true;
    const auto& before = (*previous).*field;
    if (ZVBeaconController::isEmptyString(before)) return true;
    return zvLower(*ZVBeaconController::trim(now)) != zvLower(*ZVBeaconController::trim(before));
}
}  // namespace

bool ZVBeaconController::checkBuildingChanged(const Item_ZVSpotData::Text& building) const {
    return zvValueChanged(building, lastConfirmArrivedItem, &Item_ZVSpotData::spot_building);
}

bool ZVBeaconController::checkFloorChanged(const Item_ZVSpotData::Text& floor) const {
    return zvValueChanged(floor, lastConfirmArrivedItem, &Item_ZVSpotData::spot_floor);
}

// ---------------------------------------------------------------- spot list

void ZVBeaconController::postSpotDataToServer() {
    // The old spots are dropped before the request leaves, so no beacon matches and nothing can be
    // confirmed until a list has been loaded, even if ranging is already running.
    arr_SpotDatas.clear();
    dic_SpotDatas.clear();
    platform::Application::shared().setNetworkActivityIndicatorVisible(true);
    zvPostProgress(kProgressShow);
    auto request = ZVHTTPRequest::make();
    // Held weakly, so a running request does not keep a dropped controller alive. The lock inside
    // the handlers keeps it alive while an answer is being processed.
    std::weak_ptr<ZVBeaconController> weak = weak_from_this();
    request->setDelegate(weak, [weak](const platform::Bytes& data) {
        if (auto self = weak.lock()) self->didReceiveFinished_Json(data);
    });
    request->setDelegate_err(weak, [weak](const std::optional<std::string>& error) {
        if (auto self = weak.lock()) self->didReceiveError_Json(error);
    });
    request->requestUrl(cmsURL);
}

void ZVBeaconController::didReceiveFinished_Json(const platform::Bytes& data) {
    // A stored copy that does not read either ends here: it is not handed on again.
    auto handle = [this](const platform::Bytes& bytes) {
        auto answer = platform::json::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        if (answer && answer->is_object()) {
            if (answer->contains("result") && zvResultIsTrue((*answer)["result"])) {
                sendMSG("Data isReady");
                if (!zvListsSpots(*answer))
                    // No list at all says nothing about the site: the last good list stays for
                    // the next failure. An empty list does say the site has no spots.
                    platform::logInfo(kZvLogTag, "the answer holds no spot list: the stored spot list is kept");
                else if (writeJsonToFile(bytes, kCacheFileName))
                    sendMSG("Data stored");
                processJsonData(*answer);
            }
            return true;
        }
        return answer.has_value();  // parsed, but no object: nothing to load
    };
    auto finish = [] {
        platform::Application::shared().setNetworkActivityIndicatorVisible(false);
        zvPostProgress(kProgressHide);
    };
    if (!handle(data)) {
        if (auto stored = readJsonToFile(kCacheFileName)) {
            sendMSG("Data error, try to use stored previous data");
            handle(*stored);
            finish();
        } else {
            sendMSG("Data error, there is no stored previous data");
        }
    }
    finish();
}

void ZVBeaconController::didReceiveError_Json(const std::optional<std::string>& errorDescription) {
    platform::Application::shared().setNetworkActivityIndicatorVisible(false);
    sendMSG(errorDescription ? "===error : " + *errorDescription : std::string("error"));
    if (auto stored = readJsonToFile(kCacheFileName)) {
        sendMSG("Data error with connection, try to use stored previous data");
        // The stored copy takes the same path as a fresh answer, so it is checked for "result",
        // loaded and followed by the hide notification in the same way.
        didReceiveFinished_Json(*stored);
    } else {
        sendMSG("Data error with connection, there is no stored previous data");
    }
}

void ZVBeaconController::processJsonData(const platform::Json& answer) {
    // An empty list ends here without starting the services.
    if (!zvListsSpots(answer) || answer["spot_data"].empty()) return;
    for (const auto& element : answer["spot_data"]) {
        Item_ZVSpotData spot(element);
        // Copied into the map before the move below empties it. If two elements share a key, the
        // later one wins in the map, while arr_SpotDatas keeps both. Nothing is cleared here;
        // postSpotDataToServer has done that.
        dic_SpotDatas[spot.spotKey()] = spot;
        arr_SpotDatas.push_back(std::move(spot));
    }
    startService();
}

bool ZVBeaconController::writeJsonToFile(const std::optional<platform::Bytes>& data, const std::string& fileName) {
    if (!data) return false;
    if (documentsDirectoryPath.empty()) documentsDirectoryPath = platform::ApplicationHome::documentsPath();
    return platform::fs::writeFileAtomic(documentsDirectoryPath + "/" + fileName, *data);
}

std::optional<platform::Bytes> ZVBeaconController::readJsonToFile(const std::string& fileName) {
    if (documentsDirectoryPath.empty()) documentsDirectoryPath = platform::ApplicationHome::documentsPath();
    const std::string path = documentsDirectoryPath + "/" + fileName;
    // A missing file gives nullopt, which the callers take as having no stored list.
    if (!platform::fs::fileExists(path)) return std::nullopt;
    return platform::fs::readFile(path);
}

// ---------------------------------------------------------------- ZVBeaconManager

void ZVBeaconManager::setDelegate(std::weak_ptr<ZVBeaconControllerDelegate> delegate) {
    // Reaching the controller creates it if need be, so the settings can be made in any order
    // before startManager.
    ZVBeaconController::sharedController()->setDelegate(std::move(delegate));
}
void ZVBeaconManager::setCmsURL(const std::string& url) { ZVBeaconController::sharedController()->setControllerCmsURL(url); }
// Goes to a process-wide setting and creates no controller, so it also applies to an instance made
// later.
void ZVBeaconManager::setScanOffset(int64_t offset) { ZVBeaconController::setControlerScanOffset(offset); }
void ZVBeaconManager::addTargetUUID(const std::string& uuid) {
    ZVBeaconController::sharedController()->addControllerTargetUUID(uuid);
}
void ZVBeaconManager::setIsThereBeaconOffset(int64_t offset) { ZVBeaconController::setControllerIsThereBeaconOffset(offset); }
void ZVBeaconManager::startManager() { ZVBeaconController::sharedController()->startController(); }
void ZVBeaconManager::managerSwitftStart() { startManager(); }
void ZVBeaconManager::stopManager() { ZVBeaconController::sharedController()->stopController(); }
void ZVBeaconManager::managerSwitftStop() { stopManager(); }
std::optional<Item_ZVSpotData> ZVBeaconManager::getLastZVSpotData() {
    return ZVBeaconController::sharedController()->getLastArrivedItem();
}
bool ZVBeaconManager::isThereBeacon() { return ZVBeaconController::sharedController()->getControllerIsThereBeacon(); }

}  // namespace app
