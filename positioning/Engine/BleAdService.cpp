/*
 * Filtered readings are turned into content callbacks on the main queue. BeaconContentDelivery
 * hands a reading to the current BleAdService, which compares its beacon with the tracker's
 * strongest one, and HandleScenarios then selects the due records of that beacon's history and
 * posts them to deliver. Histories live in BeaconHistoryManager, whose recursive lock keeps table
 * reloads and selections apart. The two delegates are shared by all service instances and have a
 * lock of their own. Authorisation has to come before processing, because it creates and loads the
 * history that the selection merely looks up.
 */
#include "positioning/Engine/BleAdService.h"

#include <algorithm>
#include <cctype>

#include "platform/foundation/MainQueue.h"
#include "positioning/BaseUtil/Format.h"
#include "positioning/BaseUtil/Util.h"

namespace tavro {
namespace {

// The lambda takes unsigned char because std::toupper is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string adUpper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// An absent text becomes a literal, so that %s is not given a null pointer. The result points into
// t and is valid only while t lives unchanged.
const char* adText(const Text& t) { return t ? t->c_str() : "(null)"; }

// What every content service shares.
struct Shared {
    std::mutex lock;
    std::shared_ptr<BeaconContentDetectDelegate> contentDelegate;
    std::shared_ptr<BeaconUpdateListenerDelegate> beaconUpdateDelegate;
};

// The function-local static is built on first use, and the language makes that first use
// thread-safe, so no start-up order matters.
Shared& shared() {
    static Shared s;
    return s;
}

// Last step of a delivery. The delegate is looked up now and not at selection, so one installed
// while the item was queued receives it. Without a delegate the item is just logged; its show time
// was already stamped by needToShow, so the interval runs all the same.
void deliver(const std::shared_ptr<BeaconContent>& item) {
    // The local copy keeps the delegate alive through the callback, and the shared lock is already
    // released, so the callback may itself replace the delegate without deadlocking.
    auto delegate = BleAdService::sharedContentDelegate();
    std::string name = adText(item->conName);
    if (delegate) {
        std::string line = sformat("AD - onBeaconContentDetected - codeNum:%ld, conName:%s, conNum:%ld",
                                   static_cast<long>(item->codeNum), name.c_str(), static_cast<long>(item->conNum));
        Util::log(Util::DEBUG_COUPON(), line);
        FileLogger::sharedInstance().log(line);
        delegate->onBeaconContentDetected(item->getContentInfo());
    } else {
        Util::log(Util::DEBUG_COUPON(),
                  sformat("AD - BleAdService.sharedContentDelegate is nil - codeNum:%ld, conName:%s, conNum:%ld",
                          static_cast<long>(item->codeNum), name.c_str(), static_cast<long>(item->conNum)));
    }
}

}  // namespace

// ---------------------------------------------------------------- visit history

std::shared_ptr<BeaconVisitHistory> BeaconVisitHistory::make(const std::string& beaconId, const std::string& uuid,
                                                             int64_t major, int64_t minor) {
    // The private constructor rules out std::make_shared. The object must be owned by a shared_ptr
    // before loadContentData runs, since that calls shared_from_this.
    std::shared_ptr<BeaconVisitHistory> history(new BeaconVisitHistory());
    history->beaconId = beaconId;
    history->uuid = uuid;
    history->major = major;
    history->minor = minor;
    history->contentProvider = ContentProvider::sharedInstance();
    // No table is read here; the flag makes the first getBeaconData do the loading.
    history->dirty = true;
    history->resetStayCount();
    return history;
}

// Once a load has found the beacon, later calls return the cached record. Table changes do not go
// through the dirty flag: resetAll calls resetData directly.
std::shared_ptr<BeaconInfo> BeaconVisitHistory::getBeaconData() {
    if (dirty || !curBeacon) {
        resetData();
        dirty = false;
    }
    return curBeacon;
}

// Starts a new stay. BeaconContent::reset clears couponShowTime but keeps lastCouponShowTime, so
// returning to a beacon does not shorten the wait between two shows.
void BeaconVisitHistory::resetStayCount() {
    vistStartTime = Util::nowAsSeconds();
    for (const auto& [key, record] : contents) record->reset();
}

void BeaconVisitHistory::resetData() {
    Util::log(Util::DEBUG_COUPON(), "resetData called");
    // The beacon comes first: loadContentData gives up without it and copies its number and
    // description into new records.
    curBeacon = contentProvider->getBeacon(uuid, major, minor);
    loadContentData();
}

void BeaconVisitHistory::loadContentData() {
    if (!curBeacon) return;
    // Runs before the loop because new records copy codeNum. With no action found, codeNum keeps
    // its previous value, initially 0.
    if (auto action = contentProvider->getCodeAction(uuid, major, minor)) {
        codeNum = action->codeNum;
        Util::log(Util::DEBUG_COUPON(), sformat("codeNum: %ld", static_cast<long>(codeNum)));
    } else {
        Util::log(Util::DEBUG_COUPON(), "codeAct is nil");
    }
    auto list = contentProvider->getBeaconContentsList(uuid, major, minor);
    if (!list) return;
    auto& manager = BeaconContentManager::sharedInstance();
    for (const auto& item : *list) {
        if (!item) continue;
        int64_t eventNum = contentProvider->getEvtNum(uuid, major, minor, item->conNum);
        // Records are shared by content number across beacons, so the show interval is shared too:
        // content 7 shown at one beacon is not due at another until the interval has passed.
        auto record = manager.getContent(item->conNum);
        if (record) {
            Util::log(Util::DEBUG_COUPON(),
                      sformat("Exist New - minor: %ld, conName: %s", static_cast<long>(minor), adText(item->conName)));
        } else {
            record = std::make_shared<BeaconContent>(shared_from_this(), *item, codeNum, eventNum, curBeacon->beaconNum,
                                                     curBeacon->beaconDesc);
            Util::log(Util::DEBUG_COUPON(),
                      sformat("Create New - minor: %ld, conName: %s", static_cast<long>(minor), adText(item->conName)));
        }
        // For uuid "U", major 1, minor 2 and content 7 the key is "U_1_2_7". A content listed
        // twice for the beacon lands in the same slot, so it is not selected twice in one pass.
        contents[sformat("%s_%ld_%ld_%ld", uuid.c_str(), static_cast<long>(major), static_cast<long>(minor),
                         static_cast<long>(item->conNum))] = record;
        manager.addContent(item->conNum, record);
    }
}

// Asking changes state, because needToShow stamps the records it accepts; call this only when the
// result will be delivered. The order is that of the text keys, so content 10 comes before content
// 9.
std::vector<std::shared_ptr<BeaconContent>> BeaconVisitHistory::getShowingItems(int64_t rssi) {
    std::vector<std::shared_ptr<BeaconContent>> items;
    for (const auto& [key, record] : contents)
        if (record->needToShow(rssi)) items.push_back(record);
    return items;
}

std::string BeaconVisitHistory::toString() const {
    return sformat("beaconId:%s, codeNum:%ld, contents:%ld", beaconId.c_str(), static_cast<long>(codeNum),
                   static_cast<long>(contents.size()));
}

// ---------------------------------------------------------------- history manager

std::shared_ptr<BeaconVisitHistory> BeaconHistoryManager::findMakeHistory(const std::string& key,
                                                                          const std::string& uuid, int64_t major,
                                                                          int64_t minor) {
    // The mutex is recursive because isAuthorizedBeacon and checkBeaconVisit call this while
    // already holding it.
    std::lock_guard guard(lock_);
    // The key alone identifies a history; uuid, major and minor matter just when it is first made.
    // Indexing inserts a null slot for a new key, which the next line fills.
    auto& slot = beaconVisitList[key];
    if (!slot) slot = BeaconVisitHistory::make(key, uuid, major, minor);
    return slot;
}

// Authorised means that the beacon table has a record for it. The lock spans creation and loading,
// so a table reload cannot run in between.
bool BeaconHistoryManager::isAuthorizedBeacon(const std::string& key, const std::string& uuid, int64_t major,
                                              int64_t minor) {
    std::lock_guard guard(lock_);
    if (findMakeHistory(key, uuid, major, minor)->getBeaconData()) return true;
    Util::log(Util::DEBUG_COUPON(), "getBeaconData is nil");
    return false;
}

// A pure lookup by key: an unknown beacon gives null and no history is created, unlike
// findMakeHistory.
std::shared_ptr<BeaconVisitHistory> BeaconHistoryManager::getVisitHistory(const std::string& key, const std::string&,
                                                                          int64_t, int64_t, const std::string&) {
    std::lock_guard guard(lock_);
    auto it = beaconVisitList.find(key);
    return it == beaconVisitList.end() ? nullptr : it->second;
}

std::shared_ptr<BeaconInfo> BeaconHistoryManager::checkBeaconVisit(const std::string& key, const std::string& uuid,
                                                                   int64_t major, int64_t minor, int64_t,
                                                                   const std::string&) {
    std::lock_guard guard(lock_);
    auto history = findMakeHistory(key, uuid, major, minor);
    // Compares with the previously checked beacon. For the sequence A, A, B, A the stay restarts
    // at the first A, at B and at the last A, but not at the second.
    if (history != lastCheckedHistory) {
        history->resetStayCount();
        Util::log(Util::DEBUG_COUPON(), "===== CHANGED: " + key);
    }
    lastCheckedHistory = history;
    return history->getBeaconData();
}

// Reloads at once on the calling thread with the lock held, so readings wait until every history
// has been refreshed.
void BeaconHistoryManager::resetAll() {
    std::lock_guard guard(lock_);
    for (const auto& [key, history] : beaconVisitList) history->resetData();
}

// The uuid is ignored and all histories are reloaded, because each one combines data from both the
// beacon and the content tables.
void BeaconHistoryManager::onBeaconDBUpdateCompleted(const std::string&) {
    Util::log(Util::DEBUG_COUPON(), "onBeaconDBUpdateCompleted");
    resetAll();
}

void BeaconHistoryManager::onContentDBUpdateCompleted(const std::string&) {
    Util::log(Util::DEBUG_COUPON(), "onContentDBUpdateCompleted");
    resetAll();
}

void BeaconHistoryManager::clearAllHistory() {
    std::lock_guard guard(lock_);
    beaconVisitList.clear();
    // Without this the last checked history would stay alive after the list is emptied.
    lastCheckedHistory.reset();
}

size_t BeaconHistoryManager::historyCount() const {
    std::lock_guard guard(lock_);
    return beaconVisitList.size();
}

// ---------------------------------------------------------------- scenarios

HandleScenarios::HandleScenarios(std::shared_ptr<BeaconHistoryManager> manager, const std::string& id,
                                 const std::string& uuidText, int64_t majorNum, int64_t minorNum)
    : beaconId(id), uuid(uuidText), major(majorNum), minor(minorNum), beaconManager(std::move(manager)) {}

// Runs one selection. The manager's lock is held from lookup to the end of the selection, so a
// reload cannot change the contents map while it is iterated; getVisitHistory locks again, which
// the recursive mutex allows.
void HandleScenarios::Process(const std::string& addr, int64_t readingRssi, const std::optional<std::string>&) {
    // Stored before the lock is taken, which relies on readings arriving one at a time.
    // ProcessScenarios takes the strength from this field.
    rssi = readingRssi;
    macAddr = addr;
    std::lock_guard guard(beaconManager->lock());
    auto history = beaconManager->getVisitHistory(beaconId, uuid, major, minor, macAddr);
    if (!history) {
        Util::log(Util::DEBUG_COUPON(), sformat("history of (%s) is nil", beaconId.c_str()));
        return;
    }
    if (history->getContentCount() == 0) {
        Util::log(Util::DEBUG_COUPON(), sformat("Contents of (%s) - count: 0", beaconId.c_str()));
        return;
    }
    ProcessScenarios(*history);
}

void HandleScenarios::ProcessScenarios(BeaconVisitHistory& history) {
    // The lambda captures the shared_ptr by value, so the record outlives the queue wait even if
    // the histories or the content manager are cleared meanwhile.
    for (const auto& item : history.getShowingItems(rssi)) platform::dispatchMain([item] { deliver(item); });
}

// ---------------------------------------------------------------- content service

BleAdService::BleAdService(std::weak_ptr<StrongestBeaconTracker> tavroBleService)
    : tavroBleService_(std::move(tavroBleService)) {
    // Publishes this service's manager for table update callbacks, replacing that of an earlier
    // service. The member initialiser has already created beaconManager_ when this body runs.
    std::lock_guard guard(shared().lock);
    shared().beaconUpdateDelegate = beaconManager_;
}

void BleAdService::handleScanResult(const std::string& key, const std::string& uuid, int64_t major, int64_t minor,
                                    int64_t, int64_t rssi, double) {
    // The map serves as a set of known keys: the tracker is asked to follow a beacon on its first
    // reading and not again. The key is recorded even if the tracker is gone.
    if (!couponBeaconList.count(key)) {
        if (auto tracker = tavroBleService_.lock())
            tracker->runStrongestBeacon(uuid, std::to_string(major), std::to_string(minor));
        couponBeaconList[key] = key;
    }
    auto strongest = getStrongestBeacon("");
    if (!strongest) {
        Util::log(Util::DEBUG_COUPON(), "strongestBeaconId is nil");
        return;
    }
    // The check also makes and loads the beacon's history.
    bool authorised = beaconManager_->isAuthorizedBeacon(key, uuid, major, minor);
    // Both sides are upper case, so key "ab_1_2" matches a strongest id "AB_1_2". Authorisation is
    // checked for weaker beacons too, so their histories are loaded before they become the
    // strongest.
    if (authorised && adUpper(key) == *strongest) processAdvertisementBeacon(key, uuid, major, minor, rssi, *strongest, "");
}

void BleAdService::processAdvertisementBeacon(const std::string& key, const std::string& uuid, int64_t major,
                                              int64_t minor, int64_t rssi, const std::string& strongestBeaconId,
                                              const std::string& addr) {
    // One scenario per key, built from the first reading's uuid, major and minor and then reused;
    // later readings pass in just strength and address.
    auto& scenario = scenarioList[key];
    if (!scenario) scenario = std::make_shared<HandleScenarios>(beaconManager_, key, uuid, major, minor);
    scenario->Process(addr, rssi, strongestBeaconId);
}

// Empty when the tracker has been destroyed or has no strongest beacon yet. The id is upper-cased
// for the comparison in handleScanResult.
std::optional<std::string> BleAdService::getStrongestBeacon(const std::string&) const {
    auto tracker = tavroBleService_.lock();
    if (!tracker) return std::nullopt;
    auto id = tracker->getStrongestBeacon();
    if (!id) return std::nullopt;
    return adUpper(*id);
}

bool BleAdService::checkIfCouponBeacon(int64_t, int64_t) { return true; }

// Although called on an instance, this changes the delegate of all instances, and it survives a
// restart of the service. Null switches callbacks off.
void BleAdService::setBeaconContentInfoDelegate(std::shared_ptr<BeaconContentDetectDelegate> delegate) {
    Util::log(Util::DEBUG_COUPON(), sformat(">>>>>> %s", __func__));
    std::lock_guard guard(shared().lock);
    shared().contentDelegate = std::move(delegate);
}

void BleAdService::setAdvertiseUUID(const std::optional<std::string>& uuid) { uuidForAd_ = uuid; }

std::shared_ptr<BeaconContentDetectDelegate> BleAdService::sharedContentDelegate() {
    std::lock_guard guard(shared().lock);
    return shared().contentDelegate;
}

std::shared_ptr<BeaconUpdateListenerDelegate> BleAdService::sharedBeaconUpdateDelegate() {
    std::lock_guard guard(shared().lock);
    return shared().beaconUpdateDelegate;
}

// The term is in milliseconds and takes effect for existing records as well, since they read it at
// each check.
void BleAdService::setCouponNotiTerm(int termMs) {
    Util::log(Util::DEBUG_COUPON(), sformat(">>>>>> %s calling", __func__));
    BeaconContent::setCouponDuration(termMs);
}

// Drops the manager's references. Histories keep the records they already hold, and their next
// load finds none here and makes new ones.
void BleAdService::clearAllCouponNotis() { BeaconContentManager::sharedInstance().clear(); }

// Running services keep their own managers, but none is published for table updates until another
// service is constructed.
void BleAdService::resetForTesting() {
    {
        std::lock_guard guard(shared().lock);
        shared().contentDelegate.reset();
        shared().beaconUpdateDelegate.reset();
    }
    BeaconContent::setCouponDuration(BeaconContent::kDefaultCouponShowDelayMs);
}

// ---------------------------------------------------------------- the engine's service

void BeaconContentDelivery::startBleAdService() {
    // Built before lock_ is taken, because the constructor takes the shared delegate lock; the two
    // locks are thus not nested here. The new service begins with no histories or scenarios.
    auto made = std::make_shared<BleAdService>(tracker_);
    std::lock_guard guard(lock_);
    service_ = std::move(made);
}

// Returns a counted copy, so a service replaced by a restart stays alive until the call using it
// ends.
std::shared_ptr<BleAdService> BeaconContentDelivery::current() const {
    std::lock_guard guard(lock_);
    return service_;
}

void BeaconContentDelivery::handleScanResult(const std::string& key, const std::string& uuid, int64_t major,
                                             int64_t minor, int64_t avrRssi, int64_t rssi, double sensorValue) {
    // Readings that arrive before the first start are dropped.
    if (auto service = current()) service->handleScanResult(key, uuid, major, minor, avrRssi, rssi, sensorValue);
}

void BeaconContentDelivery::setBeaconContentDetectDelegate(std::shared_ptr<BeaconContentDetectDelegate> delegate) {
    // Needs a started service; before that the delegate is discarded, not remembered.
    if (auto service = current()) service->setBeaconContentInfoDelegate(std::move(delegate));
}

void BeaconContentDelivery::setAdvertiseUUID(const std::optional<std::string>& uuid) {
    // The uuid belongs to the current service, so it has to be set again after each start.
    if (auto service = current()) service->setAdvertiseUUID(uuid);
}

std::shared_ptr<BeaconUpdateListenerDelegate> BeaconContentDelivery::sharedBeaconUpdateDelegate() const {
    return BleAdService::sharedBeaconUpdateDelegate();
}

// Works without a started service, as the interval is global.
void BeaconContentDelivery::setCouponNotiTerm(int term) { BleAdService::setCouponNotiTerm(term); }

void BeaconContentDelivery::clearAllCouponNotis() { BleAdService::clearAllCouponNotis(); }

}  // namespace tavro
