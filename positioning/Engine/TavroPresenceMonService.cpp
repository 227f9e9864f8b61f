// The engine: its making and life, the site data the sync hands in, and loading on demand.
#include "positioning/Engine/PresenceEngineInternal.h"

#include "platform/foundation/Bundle.h"
#include "positioning/Scanner/Sensors.h"
#include "positioning/Scanner/TavroBleService.h"

namespace tavro {

using namespace presence_engine;

// ---------------------------------------------------------------- creation and life

std::shared_ptr<TavroPresenceMonService> TavroPresenceMonService::make(const EngineParts& parts) {
    // Setup takes two steps because create() calls weak_from_this(), which yields an empty pointer
    // until a shared_ptr owns the object. Run from the constructor, the sensor callback would
    // never reach the engine.
    std::shared_ptr<TavroPresenceMonService> engine(new TavroPresenceMonService(parts));
    engine->create(parts);
    return engine;
}

TavroPresenceMonService::TavroPresenceMonService(const EngineParts&)
    : OFFSET(PresenceConfig::DIFF1()), DEADEND_EXIT_OFFSET(15 * PresenceConfig::DIFF1()),
      JUMP_OFFSET(20 * PresenceConfig::DIFF1()) {}

// Each part is built after the ones it is handed: the ad service needs the scanning service, and
// the filter needs both. Keep this order when adding a part.
void TavroPresenceMonService::create(const EngineParts& parts) {
    naviPathInfo_ = std::make_unique<NaviPathInfo>();
    contentProvider_ = parts.contentProvider();
    bleService_ = TavroBleService::make(this);
    adService_ = parts.contentService(bleService_);
    filter_ = std::make_shared<ScanFilter>(this, bleService_, adService_);
    bleService_->setBatchFilter(filter_);
    bleServerSync_ = parts.makeServerSync(*this, Util::getDeviceId());
    bleServerSync_->setDataLoadCompletedListener(this);
    // The callback holds the engine weakly, so the sensor neither keeps it alive nor calls into it
    // once it is gone.
    std::weak_ptr<TavroPresenceMonService> weak = weak_from_this();
    mAccSensor = AccSensor::make([weak](const std::vector<double>& values) {
        if (auto self = weak.lock()) self->onSensorCallback(values);
    });
    mAccSensor->registerSensor();
    geofencingManager_ = parts.geofencingInstance(*this);
    inOut_ = parts.makeInOut(*this);
}

TavroPresenceMonService::~TavroPresenceMonService() {
    if (mAccSensor) mAccSensor->unregisterSensor();
    if (bleService_) {
        // No batch may reach this engine once it is gone.
        bleService_->setBatchFilter(nullptr);
        // Cancelling is followed by a wait so that an operation already running can finish before
        // the members it may use are destroyed.
        bleService_->cancelAllOperations();
        bleService_->queue().waitUntilAllOperationsAreFinished();
    }
}

// Repeats the initial values given where these atomics are defined, so change both places
// together. They are shared by every engine in the process.
void TavroPresenceMonService::resetProcessValues() {
    gFloorChangeCount = 4;
    gFloorChangeMargin = 4.0;
    gOutPathMax = 10.0;
}

// Starts without choosing a site: a UUID set earlier stays, no scan is added and no server check
// is made. Like the other starts it calls methods that may lock mutex_ again, so that mutex has to
// be recursive.
void TavroPresenceMonService::startPresenceService() {
    say(">>>>>> startPresenceService");
    std::lock_guard lock(mutex_);
    inOut_->resetWelByeInOut();
    bleService_->beginStartupChecks();
    bleService_->startSensor();
    bleService_->removeScanAll();
    geofencingManager_->startGeofenceDetecting();
}

void TavroPresenceMonService::startPresenceService(const std::string& uuid) {
    say(">>>>>> startPresenceService:");
    std::lock_guard lock(mutex_);
    inOut_->resetWelByeInOut();
    bleService_->beginStartupChecks();
    bleService_->startSensor();
    bleService_->removeScanAll();
    // The UUID must be set before the server check, which returns at once without one. The ad
    // service starts before the check too, so its listener is in place when the sync reports
    // replaced data.
    setPresenceUUID(uuid);
    bleService_->addScan(uuid);
    startBleAdService();
    checkServerLastModified(PresenceConfig::CHECK_SERVER_ALL());
    geofencingManager_->startGeofenceDetecting();
}

// Scans already registered stay as they are. The in/out state is not reset, and neither the ad
// service nor geofence detection is started.
void TavroPresenceMonService::startPresenceServiceWithoutScan(const std::string& uuid) {
    say(">>>>>> startPresenceServiceWithoutScan:");
    std::lock_guard lock(mutex_);
    bleService_->beginStartupChecks();
    bleService_->startSensor();
    setPresenceUUID(uuid);
    checkServerLastModified(PresenceConfig::CHECK_SERVER_ALL());
}

// Asks the server for nothing, so the site's data has to come in through the file or resource
// loaders. The ad service is not started either.
void TavroPresenceMonService::startPresenceServiceNoServer(const std::string& uuid) {
    say(">>>>>> startPresenceServiceNoServer:");
    std::lock_guard lock(mutex_);
    bleService_->beginStartupChecks();
    bleService_->startSensor();
    bleService_->removeScanAll();
    setPresenceUUID(uuid);
    bleService_->addScan(uuid);
    geofencingManager_->startGeofenceDetecting();
}

void TavroPresenceMonService::stopPresenceService() {
    std::lock_guard lock(mutex_);
    bleService_->stopSensor();
    bleService_->removeScanAll();
    clearPresenceVariables();
    // Must follow clearPresenceVariables(): that runs initialize(), which resumes the in/out
    // machine and would undo an earlier suspension.
    inOut_->suspendWelByeInOut();
    geofencingManager_->stopGeofenceDetecting(false);
}

void TavroPresenceMonService::stopPresenceService(const std::string& uuid) {
    std::lock_guard lock(mutex_);
    bleService_->stopSensor();
    bleService_->removeScan(uuid);
    clearPresenceVariables();
    inOut_->suspendWelByeInOut();
    geofencingManager_->stopGeofenceDetecting(false);
    // The site is dropped last, so the steps above still see the old UUID. The stop without an
    // argument leaves the UUID set.
    setPresenceUUID(std::string());
}

void TavroPresenceMonService::changePresenceBranch(const std::string& uuid) {
    std::lock_guard lock(mutex_);
    bleService_->removeScanAll();
    bleService_->cancelAllOperations();
    geofencingManager_->stopGeofenceDetecting(false);
    setPresenceUUID(uuid);
    inOut_->resetWelByeInOut();
    // Has to run before the server check below, because it stops all server exchanges and would
    // otherwise end the new site's downloads. It also sets the floor to 0, so the next
    // setCurrentFloor() with another floor does a full switch.
    clearPresenceVariables();
    bleService_->addScan(uuid);
    startBleAdService();
    checkServerLastModified(PresenceConfig::CHECK_SERVER_ALL());
    geofencingManager_->startGeofenceDetecting();
}

bool TavroPresenceMonService::startBleAdService() {
    say(">>>>>> startBleAdService");
    std::lock_guard lock(mutex_);
    // With the ad service disabled nothing is touched: neither the content delegate nor the sync's
    // completion listener is set.
    if (!bleAdServiceOn) return false;
    say(sformat(">>>>>> startBleAdService bleAdServiceOn:%d", bleAdServiceOn ? 1 : 0));
    adService_->startBleAdService();
    adService_->setBeaconContentDetectDelegate(contentDetectDelegate());
    bleServerSync_->setSyncCompletedListener(adService_->sharedBeaconUpdateDelegate());
    return true;
}

// Only records the choice, which startBleAdService() reads at its next call. Switching it off does
// not stop an ad service that is already running.
void TavroPresenceMonService::setEnableAdService(bool on) {
    std::lock_guard lock(mutex_);
    bleAdServiceOn = on;
}

void TavroPresenceMonService::setCurrentFloor(int32_t f) {
    Util::log(Util::DEBUG_FLOOR(), [&] { return sformat("setCurrentFloor: %ld", static_cast<long>(f)); });
    std::lock_guard lock(mutex_);
    // A real change resets the position and then switches beacons, graph, geofences and path data.
    // For example, going from 3 to 4 does all of this, while setting 3 again keeps the position
    // and only sends the host the floor's beacons once more. The floor fields are set first, so
    // whatever runs below already reads the new floor.
    if (f != mSettingFloor) {
        mDetectFloor = f;
        mSettingFloor = f;
        mPendingFloor = f;
        initialize();
        changeFloorBeacon(f);
        changeFloorGraph(f);
        geofencingManager_->changeFloorGeofence(f);
        naviPathInfo_->setFloor(f);
        return;
    }
    // An absent or empty list is not reported, so the host gets no call for a floor whose beacons
    // have not arrived.
    auto beacons = getFloorBeacons(f);
    if (!beacons || beacons->empty()) return;
    toSlot(&TavroPresenceMonService::beaconInfoDelegate_,
           [beacons](BeaconInfoDelegate& d) { d.onPresenceBeaconLoaded(beacons); });
}

void TavroPresenceMonService::changeFloorGraph(int32_t f) {
    std::lock_guard lock(mutex_);
    // The map is replaced as a whole by atomic stores, and clearGraphMap() does so without taking
    // the lock itself. This local pointer keeps one map alive for the lookup.
    auto graphs = std::atomic_load(&mGraphMap);
    if (!graphs) {
        say(sformat("No graph map exists - floor :%d", f));
        return;
    }
    auto found = graphs->find(f);
    std::shared_ptr<Graph> current = found == graphs->end() ? nullptr : found->second;
    // Stored even when null, so a floor without a graph does not go on using the previous floor's.
    std::atomic_store(&mGraph, current);
    if (!current) {
        say(sformat("No graph exists - floor :%d", f));
        return;
    }
    // One block, so the node slot hears of the graph before the host's status slot.
    std::weak_ptr<TavroPresenceMonService> weak = weak_from_this();
    platform::dispatchMain([weak, current] {
        auto self = weak.lock();
        if (!self) return;
        auto node = self->nodeInfoDelegate();
        if (node) node->onNodeLoaded(current);
        auto status = self->statusListenerDelegate();
        if (status) {
            auto info = std::make_shared<StatusInfo>();
            info->setStatusType(StatusInfo::STATUS_NODE_LOADED());
            status->onStatusChanged(info);
        }
    });
}

// Full reset shared by both stops and the site change. The UUID is left alone, so callers set or
// drop it themselves.
void TavroPresenceMonService::clearPresenceVariables() {
    std::lock_guard lock(mutex_);
    inOut_->endInOut();
    clearWholeBeaconsMap();
    clearPresenceMap();
    initialize();
    initializeForStop();
    clearGraph();
    clearGraphMap();
    clearShortestPath();
    bleServerSync_->stopAllServerSync();
    inOut_->stopOldSignalRemover();
    lastFacilityIdx = -1;
}

// Forgets the position but not the floor: setCurrentFloor() has already stored the new floor when
// it calls this, and a full reset zeroes it separately in initializeForStop().
void TavroPresenceMonService::initialize() {
    std::lock_guard lock(mutex_);
    clearAllBeacons();
    prevPos_ = Pos(0, 0);
    currentPos_.reset();
    mLastIdx = -1;
    Util::log([&] { return sformat("initialize - lastIdx: %d", mLastIdx); });
    lastMoveTime = 0;
    lastFacilityIdx = -1;
    inOut_->resumeWelByeInOut();
    // Server exchanges are left running: a floor is set right after a site change, and the
    // site's data and floor images it asked for must still arrive. A site change and a stop
    // stop them (clearPresenceVariables).
}

// At floor 0, setCurrentFloor(0) counts as no change, while any other floor triggers the full
// switch.
void TavroPresenceMonService::initializeForStop() {
    std::lock_guard lock(mutex_);
    mPendingFloor = mDetectFloor = 0;
    mSettingFloor = 0;
    pendingStartTime = 0;
}

// Empties the Graph object in place, so everyone sharing the pointer sees it emptied. mGraph
// itself is not reset.
void TavroPresenceMonService::clearGraph() {
    if (auto g = graph()) g->clearGraph();
}

void TavroPresenceMonService::clearGraphMap() {
    // An empty map rather than null, so changeFloorGraph() still runs its lookup, finds no graph
    // and clears the current one.
    std::atomic_store(&mGraphMap, std::shared_ptr<GraphMap>(std::make_shared<GraphMap>()));
}

void TavroPresenceMonService::setPresenceUUID(const std::optional<std::string>& uuid) {
    std::lock_guard lock(mutex_);
    // The list is dropped only when one site replaces a different one. Going from "ab12" to "AB12"
    // keeps it, as do the first UUID set and a change to none.
    if (uuid && uuidForPresence && !sameIgnoringCase(*uuid, *uuidForPresence)) floorChangeList.clear();
    uuidForPresence = uuid;
    uuidForBranchChange.reset();
    adService_->setAdvertiseUUID(uuid);
}

std::optional<std::string> TavroPresenceMonService::getPresenceUUID() const {
    // Returns a copy made under the lock, so the caller can keep it while another thread changes
    // the site.
    std::lock_guard lock(mutex_);
    return uuidForPresence;
}

int32_t TavroPresenceMonService::getCurrentFloor() const {
    std::lock_guard lock(mutex_);
    return mSettingFloor;
}

// ---------------------------------------------------------------- data entry

void TavroPresenceMonService::clearWholeBeaconsMap() {
    std::lock_guard lock(mutex_);
    wholeBeaconsMap.clear();
}

void TavroPresenceMonService::addBeacon(const std::string& key, int64_t major, double lat, double lng, int64_t weight) {
    std::lock_guard lock(mutex_);
    // Filed by major, then by key. A key repeated under the same major replaces the earlier
    // beacon, while the same key under two majors gives two entries.
    wholeBeaconsMap[major][key] = std::make_shared<TavroBeacon>(key, major, lat, lng, weight);
}

void TavroPresenceMonService::beaconUpdateCompleted() {
    std::lock_guard lock(mutex_);
    // addBeacon() fills only the whole-site map, so the current floor is refreshed here, once for
    // the complete list instead of once per beacon.
    changeFloorBeacon(mSettingFloor);
}

void TavroPresenceMonService::setGraphs(const GraphMap& graphs, const std::shared_ptr<Graph>& totalGraph) {
    std::lock_guard lock(mutex_);
    // Copies the map but shares the graphs in it. It must be stored before changeFloorGraph(),
    // which looks up the current floor in it.
    std::atomic_store(&mGraphMap, std::make_shared<GraphMap>(graphs));
    naviPathInfo_->setGraphInfo(graphs, totalGraph, mSettingFloor);
    changeFloorGraph(mSettingFloor);
}

void TavroPresenceMonService::setContents(const ContentMap& contents) {
    // The contents are handed over before the event is queued, so a host reacting to it does not
    // run ahead of them.
    contentProvider_->setContentsList(contents);
    toSlot(&TavroPresenceMonService::statusListenerDelegate_, [](StatusListenerDelegate& d) {
        auto info = std::make_shared<StatusInfo>();
        info->setStatusType(StatusInfo::STATUS_CONTENTS_LOADED());
        d.onStatusChanged(info);
    });
}

void TavroPresenceMonService::setGeofenceDataMap(const GeofenceDataMap& map) {
    geofencingManager_->setGeofenceDataMap(map);
}

void TavroPresenceMonService::mapDownloadCompleted() {
    // Uses the map's own status slot, so a delegate set only in the general status slot does not
    // hear of it.
    toSlot(&TavroPresenceMonService::statusListenerDelegateForMap_, [](StatusListenerDelegate& d) {
        auto info = std::make_shared<StatusInfo>();
        info->setStatusType(StatusInfo::STATUS_MAP_DOWNLOADED());
        d.onStatusChanged(info);
    });
}

// ---------------------------------------------------------------- server addresses and loading

void TavroPresenceMonService::setLastModifiedURL(const std::string& u) { bleServerSync_->setLastModifiedURL(u); }
void TavroPresenceMonService::setMapInfoURL(const std::string& u) { bleServerSync_->setMapInfoURL(u); }
void TavroPresenceMonService::setChaosInfoURL(const std::string& u) { bleServerSync_->setChaosInfoURL(u); }
void TavroPresenceMonService::setPresenceBeaconInfoURL(const std::string& u) { bleServerSync_->setPresenceBeaconInfoURL(u); }
void TavroPresenceMonService::setNodeInfoURL(const std::string& u) { bleServerSync_->setNodeInfoURL(u); }
void TavroPresenceMonService::setGeofenceInfoURL(const std::string& u) { bleServerSync_->setGeofenceInfoURL(u); }
void TavroPresenceMonService::setBeaconInfoURL(const std::string& u) { bleServerSync_->setBeaconInfoURL(u); }
void TavroPresenceMonService::setContentInfoURL(const std::string& u) { bleServerSync_->setContentInfoURL(u); }
void TavroPresenceMonService::setLocationSendURL(const std::string& u) { bleServerSync_->setLocationSendURL(u); }
void TavroPresenceMonService::setTrackingFenceContentURL(const std::string& u) {
    bleServerSync_->setTrackingFenceContentURL(u);
}
void TavroPresenceMonService::setTrackingWBIOURL(const std::string& u) { bleServerSync_->setTrackingWBIOURL(u); }
void TavroPresenceMonService::setPresenceParameterInfoURL(const std::string& u) {
    bleServerSync_->setPresenceParameterInfoURL(u);
}

void TavroPresenceMonService::checkServerLastModified(int which) {
    std::lock_guard lock(mutex_);
    // Stops only a check for this one kind. CHECK_SERVER_ALL is passed on whatever useChaos says.
    if (which == PresenceConfig::CHECK_SERVER_CHAOS() && !useChaos) return;
    if (!bleServerSync_ || !uuidForPresence) return;
    bleServerSync_->checkServerLastModified(upperText(*uuidForPresence), which);
}

void TavroPresenceMonService::loadPresenceBeaconInfo(bool fromServer) {
    std::lock_guard lock(mutex_);
    if (!uuidForPresence) return;
    if (fromServer) {
        checkServerLastModified(PresenceConfig::CHECK_SERVER_PRESENCE_BEACON());
        return;
    }
    auto documents = Util::applicationDocumentDirectory();
    if (!documents) {
        bleServerSync_->loadPresenceBeaconInfo(upperText(*uuidForPresence));
        return;
    }
    // The name is built from the upper-case UUID: "ab12" in "/docs" gives "/docs/AB12" plus the
    // suffix. Without a documents directory the sync's own loader is used instead.
    std::string path = *documents + "/" + upperText(*uuidForPresence) + ServerConfig::PRESENCE_BEACON_FILE_SUFFIX();
    say("fullFilePath: " + path);
    loadPresenceBeaconInfoFromFile(path);
}

// The file name takes the UUID exactly as given, so "ab12" looks for "ab12_presence_info.txt", but
// the data is loaded for the current site. True means the file was found, not that it was read:
// with no site set the loader returns without doing anything.
bool TavroPresenceMonService::loadPresenceBeaconInfoFromResource(const std::string& uuid) {
    std::optional<std::string> path;
    if (auto library = platform::Bundle::pathForIdentifier("com.tavro.beacon.TavroBleFramework")) {
        path = platform::Bundle(*library).pathForResource(uuid + "_presence_info", "txt");
    }
    say("loadPresenceBeaconInfoFromResource useLocalFile : get filepath : " + path.value_or("(null)") +
        " filename: " + uuid + "_presence_info");
    if (!path) return false;
    loadPresenceBeaconInfoFromFile(*path);
    return true;
}

void TavroPresenceMonService::loadPresenceBeaconInfoFromFile(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (!uuidForPresence) return;
    bleServerSync_->loadPresenceBeaconInfoFromFile(path, upperText(*uuidForPresence));
}

void TavroPresenceMonService::loadNodeInfo() {
    std::lock_guard lock(mutex_);
    if (!uuidForPresence) return;
    bleServerSync_->loadNodeInfo(*uuidForPresence);
}

bool TavroPresenceMonService::loadNodeInfoFromResource(const std::string& uuid) {
    // The route data ships in the library's bundle, as the presence beacons do.
    std::optional<std::string> path;
    if (auto library = platform::Bundle::pathForIdentifier("com.tavro.beacon.TavroBleFramework")) {
        path = platform::Bundle(*library).pathForResource(uuid + "_route_info", "txt");
    }
    say("loadNodeInfoFromResource useLocalFile : get filepath : " + path.value_or("(null)") + " filename: " + uuid +
        "_route_info");
    if (!path) return false;
    // Loaded for the current site, whatever UUID named the file, and dropped when no site is set.
    // The result is still true then.
    loadNodeInfoFromFile(*path);
    return true;
}

void TavroPresenceMonService::loadNodeInfoFromFile(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (!uuidForPresence) return;
    bleServerSync_->loadNodeInfoFromFile(path, upperText(*uuidForPresence));
}

void TavroPresenceMonService::loadGeofenceData() {
    std::lock_guard lock(mutex_);
    if (!uuidForPresence) return;
    // The answer reaches the engine through setGeofenceDataMap(), which passes it to the
    // geofencing manager.
    bleServerSync_->loadGeofenceInfo(*uuidForPresence);
}

// Each check takes the lock and reads the UUID for itself, so a site change on another thread can
// fall between the two. Without a site both do nothing.
void TavroPresenceMonService::checkServerSync() {
    checkServerLastModified(PresenceConfig::CHECK_SERVER_CONTENTS());
    checkServerLastModified(PresenceConfig::CHECK_SERVER_BEACON());
}

}  // namespace tavro
