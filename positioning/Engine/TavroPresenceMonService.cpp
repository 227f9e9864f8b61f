#include "positioning/Engine/TavroPresenceMonService.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Image.h"
#include "positioning/DataMining/LocationMiningDataManager.h"
#include "positioning/BaseUtil/Format.h"
#include "positioning/BaseUtil/Util.h"
#include "positioning/Scanner/Sensors.h"
#include "positioning/Scanner/TavroBleService.h"
#include "positioning/SdkCommon/PresenceConfig.h"

namespace tavro {
namespace {

constexpr const char kTavroPresenceMonServiceTag[] = "Tavro";

// Process-wide values of the engine.
std::atomic<int> gFloorChangeCount{4};
std::atomic<double> gFloorChangeMargin{4.0};
std::atomic<double> gOutPathMax{10.0};

constexpr double kFloorChangeMinMs = 2000;
constexpr double kJumpDegrees = 300;  // x DIFF1
constexpr double kNoAverage = -200.0;

void say(const std::string& line) { platform::logDebug(kTavroPresenceMonServiceTag, line); }

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

bool sameIgnoringCase(const std::string& a, const std::string& b) { return upper(a) == upper(b); }

double planar(double x0, double y0, double x1, double y1) { return std::hypot(x0 - x1, y0 - y1); }

}  // namespace

// ---------------------------------------------------------------- creation and life

std::shared_ptr<TavroPresenceMonService> TavroPresenceMonService::make(const EngineParts& parts) {
    std::shared_ptr<TavroPresenceMonService> engine(new TavroPresenceMonService(parts));
    engine->create(parts);
    return engine;
}

TavroPresenceMonService::TavroPresenceMonService(const EngineParts&)
    : OFFSET(PresenceConfig::DIFF1()), DEADEND_EXIT_OFFSET(15 * PresenceConfig::DIFF1()),
      JUMP_OFFSET(20 * PresenceConfig::DIFF1()) {}

void TavroPresenceMonService::create(const EngineParts& parts) {
    naviPathInfo_ = std::make_unique<NaviPathInfo>();
    contentProvider_ = parts.contentProvider();
    bleService_ = TavroBleService::make(this);
    adService_ = parts.contentService(bleService_);
    filter_ = std::make_shared<ScanFilter>(this, bleService_, adService_);
    bleService_->setBatchFilter(filter_);
    bleServerSync_ = parts.makeServerSync(*this, Util::getDeviceId());
    bleServerSync_->setDataLoadCompletedListener(this);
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
        bleService_->cancelAllOperations();
        bleService_->queue().waitUntilAllOperationsAreFinished();
    }
}

void TavroPresenceMonService::resetProcessValues() {
    gFloorChangeCount = 4;
    gFloorChangeMargin = 4.0;
    gOutPathMax = 10.0;
}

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
    setPresenceUUID(uuid);
    bleService_->addScan(uuid);
    startBleAdService();
    checkServerLastModified(PresenceConfig::CHECK_SERVER_ALL());
    geofencingManager_->startGeofenceDetecting();
}

void TavroPresenceMonService::startPresenceServiceWithoutScan(const std::string& uuid) {
    say(">>>>>> startPresenceServiceWithoutScan:");
    std::lock_guard lock(mutex_);
    bleService_->beginStartupChecks();
    bleService_->startSensor();
    setPresenceUUID(uuid);
    checkServerLastModified(PresenceConfig::CHECK_SERVER_ALL());
}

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
    setPresenceUUID(std::string());
}

void TavroPresenceMonService::changePresenceBranch(const std::string& uuid) {
    std::lock_guard lock(mutex_);
    bleService_->removeScanAll();
    bleService_->cancelAllOperations();
    geofencingManager_->stopGeofenceDetecting(false);
    setPresenceUUID(uuid);
    inOut_->resetWelByeInOut();
    clearPresenceVariables();
    bleService_->addScan(uuid);
    startBleAdService();
    checkServerLastModified(PresenceConfig::CHECK_SERVER_ALL());
    geofencingManager_->startGeofenceDetecting();
}

bool TavroPresenceMonService::startBleAdService() {
    say(">>>>>> startBleAdService");
    std::lock_guard lock(mutex_);
    if (!bleAdServiceOn) return false;
    say(sformat(">>>>>> startBleAdService bleAdServiceOn:%d", bleAdServiceOn ? 1 : 0));
    adService_->startBleAdService();
    adService_->setBeaconContentDetectDelegate(contentDetectDelegate());
    bleServerSync_->setSyncCompletedListener(adService_->sharedBeaconUpdateDelegate());
    return true;
}

void TavroPresenceMonService::setEnableAdService(bool on) {
    std::lock_guard lock(mutex_);
    bleAdServiceOn = on;
}

void TavroPresenceMonService::setCurrentFloor(int32_t f) {
    Util::log(Util::DEBUG_FLOOR(), sformat("setCurrentFloor: %ld", static_cast<long>(f)));
    std::lock_guard lock(mutex_);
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
    auto beacons = getFloorBeacons(f);
    if (!beacons || beacons->empty()) return;
    toSlot(&TavroPresenceMonService::beaconInfoDelegate_,
           [beacons](BeaconInfoDelegate& d) { d.onPresenceBeaconLoaded(beacons); });
}

void TavroPresenceMonService::changeFloorGraph(int32_t f) {
    std::lock_guard lock(mutex_);
    auto graphs = std::atomic_load(&mGraphMap);
    if (!graphs) {
        say(sformat("No graph map exists - floor :%d", f));
        return;
    }
    auto found = graphs->find(f);
    std::shared_ptr<Graph> current = found == graphs->end() ? nullptr : found->second;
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

void TavroPresenceMonService::initialize() {
    std::lock_guard lock(mutex_);
    clearAllBeacons();
    prevPos_ = Pos(0, 0);
    currentPos_.reset();
    mLastIdx = -1;
    Util::log(sformat("initialize - lastIdx: %d", mLastIdx));
    lastMoveTime = 0;
    lastFacilityIdx = -1;
    inOut_->resumeWelByeInOut();
    // Server exchanges are left running: a floor is set right after a site change, and the
    // site's data and floor images it asked for must still arrive. A site change and a stop
    // stop them (clearPresenceVariables).
}

void TavroPresenceMonService::initializeForStop() {
    std::lock_guard lock(mutex_);
    mPendingFloor = mDetectFloor = 0;
    mSettingFloor = 0;
    pendingStartTime = 0;
}

void TavroPresenceMonService::clearGraph() {
    if (auto g = graph()) g->clearGraph();
}

void TavroPresenceMonService::clearGraphMap() {
    std::atomic_store(&mGraphMap, std::shared_ptr<GraphMap>(std::make_shared<GraphMap>()));
}

void TavroPresenceMonService::setPresenceUUID(const std::optional<std::string>& uuid) {
    std::lock_guard lock(mutex_);
    if (uuid && uuidForPresence && !sameIgnoringCase(*uuid, *uuidForPresence)) floorChangeList.clear();
    uuidForPresence = uuid;
    uuidForBranchChange.reset();
    adService_->setAdvertiseUUID(uuid);
}

std::optional<std::string> TavroPresenceMonService::getPresenceUUID() const {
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
    wholeBeaconsMap[major][key] = std::make_shared<TavroBeacon>(key, major, lat, lng, weight);
}

void TavroPresenceMonService::beaconUpdateCompleted() {
    std::lock_guard lock(mutex_);
    changeFloorBeacon(mSettingFloor);
}

void TavroPresenceMonService::setGraphs(const GraphMap& graphs, const std::shared_ptr<Graph>& totalGraph) {
    std::lock_guard lock(mutex_);
    std::atomic_store(&mGraphMap, std::make_shared<GraphMap>(graphs));
    naviPathInfo_->setGraphInfo(graphs, totalGraph, mSettingFloor);
    changeFloorGraph(mSettingFloor);
}

void TavroPresenceMonService::setContents(const ContentMap& contents) {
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
    toSlot(&TavroPresenceMonService::statusListenerDelegateForMap_, [](StatusListenerDelegate& d) {
        auto info = std::make_shared<StatusInfo>();
        info->setStatusType(StatusInfo::STATUS_MAP_DOWNLOADED());
        d.onStatusChanged(info);
    });
}

// ---------------------------------------------------------------- parameters

// Site parameters come from the server: each is held to a range the estimate can work with.
#define BOUNDED_SET(name, field, type, bound, lo, hi)         \
    void TavroPresenceMonService::name(type value) {          \
        auto held = PresenceConfig::bound(#name, value, lo, hi); \
        std::lock_guard lock(mutex_);                         \
        field = held;                                         \
    }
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
    std::lock_guard lock(mutex_);
    return floorChangeList;
}

void TavroPresenceMonService::setPrevPos(const Pos& pos) {
    std::lock_guard lock(mutex_);
    prevPos_ = pos;
}

void TavroPresenceMonService::setDirectionMeter(double metres) {
    double held = PresenceConfig::bounded("setDirectionMeter", metres, 0, 100000);
    std::lock_guard lock(mutex_);
    DIRECTION_METER = ORIG_DIRECTION_METER = held;
}

void TavroPresenceMonService::setWelcomeByeStayTerm(int ms) { inOut_->setWelcomeByeStayTerm(ms); }
void TavroPresenceMonService::setWelcomeTerm(int ms) { inOut_->setWelcomeTerm(ms); }
void TavroPresenceMonService::setGOODBYE_TERM(double ms) { inOut_->setGOODBYE_TERM(ms); }
void TavroPresenceMonService::setIN_TERM(int ms) { inOut_->setIN_TERM(ms); }
void TavroPresenceMonService::setOUT_TERM(int ms) { inOut_->setOUT_TERM(ms); }
void TavroPresenceMonService::setCouponNotiTerm(int value) { adService_->setCouponNotiTerm(value); }
void TavroPresenceMonService::setArrivalMeter(int metres) { PresenceConfig::setSHORTEST_PATH_THRESHOLD_VALUE(metres); }
int TavroPresenceMonService::getArrivalMeter() const { return PresenceConfig::SHORTEST_PATH_THRESHOLD_VALUE(); }
void TavroPresenceMonService::setJUMP_DELAY(int value) { PresenceConfig::setJUMP_DELAY(value); }
void TavroPresenceMonService::setBroadcastTerm(int value) { PresenceConfig::setBROADCAST_TERM(value); }
void TavroPresenceMonService::setSigMax(double value) { PresenceConfig::setSIG_MAX_VAR(value); }
double TavroPresenceMonService::getSigMax() const { return PresenceConfig::SIG_MAX_VAR(); }
void TavroPresenceMonService::setSigMin(double value) { PresenceConfig::setSIG_MIN_VAR(value); }
double TavroPresenceMonService::getSigMin() const { return PresenceConfig::SIG_MIN_VAR(); }
void TavroPresenceMonService::setSigMaxNum(double value) { PresenceConfig::setSIG_MAX(value); }
double TavroPresenceMonService::getSigMaxNum() const { return PresenceConfig::SIG_MAX(); }
void TavroPresenceMonService::setSigRemoveTime(double value) {
    PresenceConfig::setSIG_REMOVE_TIME(PresenceConfig::boundedInt("setSigRemoveTime", value, 0, PresenceConfig::kMaxTermMs));
}
void TavroPresenceMonService::setGEFOENCE_START_HEARTBEAT_DELAY(int v) { PresenceConfig::setGEFOENCE_START_HEARTBEAT_DELAY(v); }
void TavroPresenceMonService::setGEFOENCE_START_HEARTBEAT_PEROID(double v) {
    PresenceConfig::setGEFOENCE_START_HEARTBEAT_PEROID(v);
}
void TavroPresenceMonService::setGEFOENCE_DETECT_DELAY(int v) { PresenceConfig::setGEFOENCE_DETECT_DELAY(v); }
void TavroPresenceMonService::setChangeFloorParams(double margin, int count) {
    gFloorChangeCount = count;
    gFloorChangeMargin = margin;
}
double TavroPresenceMonService::floorChangeMargin() { return gFloorChangeMargin; }
int TavroPresenceMonService::floorChangeCount() { return gFloorChangeCount; }
void TavroPresenceMonService::setNaviParams(double backstepDistance, double outPathMaxMetres) {
    NaviPathInfo::setPermitBackstepDistance(backstepDistance);
    gOutPathMax = outPathMaxMetres;
}
double TavroPresenceMonService::outPathMax() { return gOutPathMax; }
void TavroPresenceMonService::setPhoneNumber(const std::string& number) { Util::setPhoneNumber(number); }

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
    if (which == PresenceConfig::CHECK_SERVER_CHAOS() && !useChaos) return;
    if (!bleServerSync_ || !uuidForPresence) return;
    bleServerSync_->checkServerLastModified(upper(*uuidForPresence), which);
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
        bleServerSync_->loadPresenceBeaconInfo(upper(*uuidForPresence));
        return;
    }
    std::string path = *documents + "/" + upper(*uuidForPresence) + ServerConfig::PRESENCE_BEACON_FILE_SUFFIX();
    say("fullFilePath: " + path);
    loadPresenceBeaconInfoFromFile(path);
}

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
    bleServerSync_->loadPresenceBeaconInfoFromFile(path, upper(*uuidForPresence));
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
    loadNodeInfoFromFile(*path);
    return true;
}

void TavroPresenceMonService::loadNodeInfoFromFile(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (!uuidForPresence) return;
    bleServerSync_->loadNodeInfoFromFile(path, upper(*uuidForPresence));
}

void TavroPresenceMonService::loadGeofenceData() {
    std::lock_guard lock(mutex_);
    if (!uuidForPresence) return;
    bleServerSync_->loadGeofenceInfo(*uuidForPresence);
}

void TavroPresenceMonService::checkServerSync() {
    checkServerLastModified(PresenceConfig::CHECK_SERVER_CONTENTS());
    checkServerLastModified(PresenceConfig::CHECK_SERVER_BEACON());
}

// ---------------------------------------------------------------- route planning

std::string TavroPresenceMonService::calculateNaviPath(const std::optional<std::string>& start,
                                                       const std::optional<std::vector<std::string>>& destination,
                                                       int64_t strIdx, bool isTour) {
    if (!destination) return "Fail";
    if (strIdx != 0)
        naviPathInfo_->clearNaviPathForRestart();
    else
        naviPathInfo_->clearNaviPathList();
    std::vector<std::string> copy = *destination;
    return naviPathInfo_->getPath(start, copy, static_cast<int32_t>(strIdx), isTour);
}

std::shared_ptr<Node> TavroPresenceMonService::getStartNodeInfo() const { return naviPathInfo_->getStartNode(); }
std::shared_ptr<Node> TavroPresenceMonService::getDestinationNodeInfo() const { return naviPathInfo_->getDestinationNode(); }

std::optional<PathList> TavroPresenceMonService::getPathInfoOnCurrentFloor() const {
    if (naviPathInfo_->getNaviPathListCount() == 0) return std::nullopt;
    return naviPathInfo_->getNaviPathOnFloor(getCurrentFloor());
}

bool TavroPresenceMonService::isNaviMode() const { return naviPathInfo_->getNaviPathListCount() > 0; }
std::shared_ptr<NaviDirectionInfo> TavroPresenceMonService::getDirec() { return naviPathInfo_->calculateDirec(); }
std::shared_ptr<NaviDirectionInfo> TavroPresenceMonService::getNextDirec(int32_t node) {
    return naviPathInfo_->calculateNextDirec(node);
}
Text TavroPresenceMonService::getFloorOrder() const { return naviPathInfo_->getFloorOrder(); }
std::optional<Segments> TavroPresenceMonService::getVertextInfo() const {
    PathList vertex = naviPathInfo_->getVertex();
    if (vertex.empty()) return std::nullopt;
    return NaviPathInfo::dividePathInfo(vertex);
}
int TavroPresenceMonService::checkArriveDestination(int32_t node) {
    return naviPathInfo_->calculateArriveDestination(getCurrentFloor(), node);
}
bool TavroPresenceMonService::checkOutOfPath(int32_t node) {
    return naviPathInfo_->calculateOutOfPath(node, getCurrentFloor());
}
std::optional<Segments> TavroPresenceMonService::getPassPath(int32_t node) { return naviPathInfo_->getPassPath(node); }
std::optional<Segments> TavroPresenceMonService::getRemainPath(int32_t node) { return naviPathInfo_->getRemainPath(node); }
std::optional<std::vector<std::string>> TavroPresenceMonService::getDestination() const {
    return naviPathInfo_->extractDestination();
}
void TavroPresenceMonService::setWheelChairMode(bool on) { naviPathInfo_->setWheelChairMode(on); }
void TavroPresenceMonService::setDistinguishEsUpNDown(bool on) { naviPathInfo_->setDistinguishEsUpDown(on); }
void TavroPresenceMonService::clearVariableForPlaceChange() { naviPathInfo_->clearVariablesForPlaceChange(); }
bool TavroPresenceMonService::isCrossroadNode(int32_t node) const { return naviPathInfo_->isCrossroadNode(node); }

void TavroPresenceMonService::clearShortestPath() {
    std::lock_guard lock(mutex_);
    naviPathInfo_->clearNaviPathList();
    mLastIdx = -1;
    lastPos.reset();
    lastIdx_ = 0;
}

double TavroPresenceMonService::getDegree(double srcLat, double srcLng, double desLat, double desLng) {
    return Util::getDegree(srcLat, srcLng, desLat, desLng);
}

// ---------------------------------------------------------------- geofencing, contents, scanning

void TavroPresenceMonService::geofenceBroadcastReceive(bool on) { geofencingManager_->setGeofenceBroadcastOn(on); }
std::optional<GeofenceInfo> TavroPresenceMonService::getCurrentGeofenceInfo() const {
    return geofencingManager_->getCurrentGeofenceInfo();
}
std::vector<GeofenceInfo> TavroPresenceMonService::getCurrentGeofenceInfos() const {
    return geofencingManager_->getCurrentGeofenceInfos();
}
std::shared_ptr<GeofenceData> TavroPresenceMonService::getGeofenceData() const { return geofencingManager_->getGeofenceData(); }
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
void TavroPresenceMonService::setBeaconContentDetectDelegate(std::shared_ptr<BeaconContentDetectDelegate> d) {
    say(">>>>>> setBeaconContentDetectDelegate:");
    {
        std::lock_guard lock(slotsMutex_);
        contentDetectDelegate_ = d;
    }
    adService_->setBeaconContentDetectDelegate(std::move(d));
}
void TavroPresenceMonService::setRegionBeaconContentDetectDelegate(std::shared_ptr<BeaconContentDetectDelegate> d) {
    adService_->setBeaconContentDetectDelegate(std::move(d));
}

void TavroPresenceMonService::addScan(const std::string& uuid) { bleService_->addScan(uuid); }
void TavroPresenceMonService::removeScan(const std::string& uuid) { bleService_->removeScan(uuid); }
void TavroPresenceMonService::removeScanAll() { bleService_->removeScanAll(); }
void TavroPresenceMonService::checkSettingStatus() { bleService_->checkSettingStatus(); }
void TavroPresenceMonService::runNextApprovalStep() { bleService_->runNextApprovalStep(); }
std::optional<bool> TavroPresenceMonService::checkBluetoothEnabled() const {
    if (!bleService_) return std::nullopt;
    return bleService_->bluetoothEnabled();
}
void TavroPresenceMonService::onSensorManagerEnable(bool on) { bleService_->onSensorManagerEnable(on); }
void TavroPresenceMonService::addRegionBeacons(const std::vector<RegionBeaconInfo>& list) {
    bleService_->registerRegionBeacon(list);
}
void TavroPresenceMonService::setLocationListenerForMap(std::shared_ptr<LocationListenerDelegate> listener) {
    {
        std::lock_guard lock(slotsMutex_);
        locationDelegateForMap_ = listener;
    }
    bleService_->setLocationListener(std::move(listener));
}

void TavroPresenceMonService::checkDirection(const std::string& direction, double degree,
                                             const std::string& directionWithoutMagnetic, double degreeWithoutMagnetic) {
    Util::log(Util::DEBUG_CHAOS(), sformat("Not USE CHAOS .. degree : [%f]", degree));
    std::lock_guard lock(mutex_);
    if (mUseOrientationSensorWithoutMagnetic) {
        mLastDirection = directionWithoutMagnetic;
        mLastDegree = degreeWithoutMagnetic;
    } else {
        mLastDirection = direction;
        mLastDegree = degree;
    }
}

// ---------------------------------------------------------------- queries

bool TavroPresenceMonService::isDetectedBeaconAround() const {
    // The ranked table has its own lock, so any thread reads it directly; waiting for main
    // here would hang a caller that main is itself waiting for.
    if (!platform::isMainThread()) say("isDetectedBeaconAround called from not main Queue!!");
    std::lock_guard lock(presenceMutex_);
    return !presenceArray.empty();
}

size_t TavroPresenceMonService::presenceCount() const {
    std::lock_guard lock(presenceMutex_);
    return presenceArray.size();
}

std::vector<PresenceBeacon> TavroPresenceMonService::presenceTable() const {
    std::lock_guard lock(presenceMutex_);
    return presenceArray;
}

std::shared_ptr<Graph> TavroPresenceMonService::getGraph() const { return graph(); }

std::optional<std::vector<std::shared_ptr<Node>>> TavroPresenceMonService::getFloorNodes(int32_t floor) const {
    auto graphs = std::atomic_load(&mGraphMap);
    if (!graphs) return std::nullopt;
    auto found = graphs->find(floor);
    if (found == graphs->end() || !found->second) return std::nullopt;
    return found->second->getNodes();
}

std::shared_ptr<BeaconMap> TavroPresenceMonService::getFloorBeacons(int32_t floor) const {
    std::lock_guard lock(mutex_);
    auto result = std::make_shared<BeaconMap>();
    auto found = wholeBeaconsMap.find(floor + PresenceConfig::FLOOR_BASE());
    if (found != wholeBeaconsMap.end()) *result = found->second;
    return result;
}

std::shared_ptr<platform::Image> TavroPresenceMonService::getMapFloorImage(int32_t floor) const {
    // Keyed as the sync stored it: by the site UUID's file-name form.
    auto site = Util::siteUuidForFileName(getPresenceUUID().value_or(""));
    if (!site) return nullptr;
    std::string key = Util::createKeyStrForMapFile(*site, floor);
    say("key: " + key);
    auto bookmark = platform::UserDefaults::standard().data(key);
    std::optional<std::string> path;
    if (!bookmark)
        say("bookmark nil");
    else
        path = Util::getPathFromBookmark(*bookmark);
    say("filePath: " + path.value_or("(null)"));
    if (!path) {
        say("getMapFloorImage filePath nil");
        return nullptr;
    }
    std::shared_ptr<platform::Image> image;
    if (auto bytes = platform::readFile(*path)) image = platform::Image::fromData(*bytes);
    say(image ? "getMapFloorImage image good" : "getMapFloorImage image nil");
    return image;
}

int TavroPresenceMonService::getCurrentPresenceFloor() const { return inOut_->getCurrentPresenceFloor(); }

std::optional<std::string> TavroPresenceMonService::getUserDestinationPOI() const {
    auto value = platform::UserDefaults::standard().string("UD_PARK_NODE_NAME");
    return value;
}

// ---------------------------------------------------------------- delegate slots

template <typename Slot, typename Call>
void TavroPresenceMonService::toSlot(Slot TavroPresenceMonService::*slot, Call call) {
    std::weak_ptr<TavroPresenceMonService> weak = weak_from_this();
    platform::dispatchMain([weak, slot, call] {
        auto self = weak.lock();
        if (!self) return;
        Slot delegate;
        {
            std::lock_guard lock(self->slotsMutex_);
            delegate = (*self).*slot;
        }
        if (delegate) call(*delegate);
    });
}

#define SLOT(setter, getter, field, type)                                                \
    void TavroPresenceMonService::setter(std::shared_ptr<type> d) {                      \
        std::lock_guard lock(slotsMutex_);                                               \
        field = std::move(d);                                                            \
    }                                                                                    \
    std::shared_ptr<type> TavroPresenceMonService::getter() const {                      \
        std::lock_guard lock(slotsMutex_);                                               \
        return field;                                                                    \
    }
SLOT(setLocationDelegate, locationDelegate, locationDelegate_, LocationListenerDelegate)
SLOT(setLocationDelegateForMap, locationDelegateForMap, locationDelegateForMap_, LocationListenerDelegate)
SLOT(setFloorDetectedDelegate, floorDetectedDelegate, floorDetectedDelegate_, FloorDetectedDelegate)
SLOT(setFloorDetectedDelegateForMap, floorDetectedDelegateForMap, floorDetectedDelegateForMap_, FloorDetectedDelegate)
SLOT(setInOutDelegate, inOutDelegate, inOutDelegate_, InOutDelegate)
SLOT(setStatusListenerDelegate, statusListenerDelegate, statusListenerDelegate_, StatusListenerDelegate)
SLOT(setStatusListenerDelegateForMap, statusListenerDelegateForMap, statusListenerDelegateForMap_, StatusListenerDelegate)
SLOT(setBeaconInfoDelegate, beaconInfoDelegate, beaconInfoDelegate_, BeaconInfoDelegate)
SLOT(setNodeInfoDelegate, nodeInfoDelegate, nodeInfoDelegate_, NodeInfoDelegate)
SLOT(setStrongestListenerDelegate, strongestListenerDelegate, strongestListenerDelegate_, StrongestListenerDelegate)
SLOT(setBranchInfoDelegate, branchInfoDelegate, branchInfoDelegate_, BranchInfoDelegate)
SLOT(setBranchInfoDelegateForMap, branchInfoDelegateForMap, branchInfoDelegateForMap_, BranchInfoDelegate)
#undef SLOT

std::shared_ptr<BeaconContentDetectDelegate> TavroPresenceMonService::contentDetectDelegate() const {
    std::lock_guard lock(slotsMutex_);
    return contentDetectDelegate_;
}

void TavroPresenceMonService::sendInOutEvent(const std::string& type, const std::shared_ptr<ContentInfo>& content) {
    toSlot(&TavroPresenceMonService::inOutDelegate_,
           [type, content](InOutDelegate& d) { d.onInOutDetected(type, content); });
}

// ---------------------------------------------------------------- readings and floor decision

void TavroPresenceMonService::handleScanResult(const std::string& key, int64_t avrRssi, int64_t rssi, double) {
    std::shared_ptr<PresenceBeacon> pb;
    double now = 0;
    uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (!decideFloor(key, rssi, now, pb)) return;
        if (avrRssi == 0 || !pb) return;
        generation = beaconGeneration_;
    }
    // The in/out machine decides on the aged table before this reading joins it. It stores its
    // state in the user defaults (a disk flush) and calls back into this engine and geofencing:
    // not under the engine lock, which main's events and queries wait for.
    removeOldSignals();
    std::lock_guard lock(mutex_);
    // A stop, a site or a floor change emptied the table meanwhile: the reading is stale.
    if (generation != beaconGeneration_ || pausePresenceService) return;
    pb->setRSSI(avrRssi);
    setPresenceBeacon(*pb);
    Pos p = calcNPosition();
    Util::log("[IMP]pos: " + loggedPosition(p.x, p.y));
    acceptPosition(p, now);
}

bool TavroPresenceMonService::decideFloor(const std::string& key, int64_t rssi, double& now,
                                          std::shared_ptr<PresenceBeacon>& pb) {
    std::lock_guard lock(mutex_);
    if (pausePresenceService) return false;
    now = Util::now();
    pb = checkIfPresenceBeacon(key);
    auto strongest = bleService_->getStrongestBeacon();
    if (strongest) {
        std::string copy = *strongest;
        toSlot(&TavroPresenceMonService::strongestListenerDelegate_,
               [copy](StrongestListenerDelegate& d) { d.onStrongestChanged(copy); });
    } else {
        floorChangeList[mSettingFloor] = kNoAverage;
    }

    // Floor decision.
    int32_t f = getFloor(key);
    int32_t fs = getFloor(strongest);
    if (new_floor_candidate == 0) new_floor_candidate = mSettingFloor;
    if (checkValidFloor(f) && (!strongest || f != fs || sameIgnoringCase(key, *strongest))) {
        auto found = floorChangeList.find(f);
        floorChangeList[f] = found == floorChangeList.end() ? static_cast<double>(rssi)
                                                            : (found->second + static_cast<double>(rssi)) / 2;
        int32_t leader = findStrongestFloor(mSettingFloor);
        if (leader == mSettingFloor || leader != new_floor_candidate) {
            new_floor_candidate = leader;
            mChangeFloorCount = 0;
            pendingStartTime = now;
        } else {
            mChangeFloorCount += 1;
        }
        Util::log(Util::DEBUG_FLOOR(), sformat("mChangeFloorCount: %d, Util.now() - pendingStartTime: %f",
                                               mChangeFloorCount, now - pendingStartTime));
        if (mChangeFloorCount >= gFloorChangeCount && now - pendingStartTime > kFloorChangeMinMs) {
            pendingStartTime = 0;
            if (checkFloor2(new_floor_candidate)) return false;
            mChangeFloorCount = 0;
        }
    }
    return true;
}

std::shared_ptr<PresenceBeacon> TavroPresenceMonService::checkIfPresenceBeacon(const std::string& key) const {
    Util::log("checkIfPresenceBeacon: " + key);
    std::lock_guard lock(mutex_);
    auto found = presenceDictionary.find(upper(key));
    return found == presenceDictionary.end() ? nullptr : found->second;
}

int32_t TavroPresenceMonService::getFloor(const std::optional<std::string>& key) const {
    if (!key) return 0;
    std::lock_guard lock(mutex_);
    auto floor = static_cast<int32_t>(Util::toInt(Versatile::getMajor(*key)) - PresenceConfig::FLOOR_BASE());
    auto uuid = Versatile::getUuid(*key);
    if (uuidForPresence && (!uuid || !sameIgnoringCase(*uuid, *uuidForPresence))) floor = -10000;
    Util::log(Util::DEBUG_STRONGEST(), sformat("[StrongestID_floor] getFloor = %d", floor));
    return floor;
}

bool TavroPresenceMonService::checkUuidForPresence(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto uuid = Versatile::getUuid(key);
    Util::log(Util::DEBUG_STRONGEST(), "[StrongestID_floor] checkUuidForPresence:id = " + key +
                                           " , uuidForPresence = " + uuidForPresence.value_or("(null)"));
    return uuid && uuidForPresence && upper(*uuid) == upper(*uuidForPresence);
}

bool TavroPresenceMonService::checkValidFloor(int32_t floor) { return PresenceConfig::isValidFloor(floor); }

bool TavroPresenceMonService::checkPendingFloor(int32_t floor) const {
    std::lock_guard lock(mutex_);
    return floor == mPendingFloor;
}

int32_t TavroPresenceMonService::findStrongestFloor(int32_t currentFloor) const {
    std::lock_guard lock(mutex_);
    auto current = floorChangeList.find(currentFloor);
    double max = current == floorChangeList.end() ? -400.0 : current->second;
    int32_t leader = currentFloor;
    double margin = gFloorChangeMargin;
    for (const auto& [floor, average] : floorChangeList)
        if (average - margin >= max) {
            leader = floor;
            max = average;
        }
    return leader;
}

bool TavroPresenceMonService::checkFloor2(int32_t floor) {
    say(sformat("checkFloor(%d))", floor));
    std::lock_guard lock(mutex_);
    if (!checkValidFloor(floor) || floor == mPendingFloor) return false;
    mPendingFloor = 0;
    if (floor == mDetectFloor) return false;
    changeFloor(floor);
    return true;
}

void TavroPresenceMonService::changeFloor(int32_t floor) {
    std::lock_guard lock(mutex_);
    mPendingFloor = floor;
    inOut_->setLastInOut(Util::now());
    say(sformat("StrongestID_floor , Change floor to : %d", floor));
    mDetectFloor = floor;
    mPendingFloor = 0;
    setCurrentFloor(floor);
    clearOtherFloor(floor);
    // Host first, then the map screen, in one block.
    int64_t detected = mDetectFloor;
    std::weak_ptr<TavroPresenceMonService> weak = weak_from_this();
    platform::dispatchMain([weak, detected] {
        auto self = weak.lock();
        if (!self) return;
        if (auto host = self->floorDetectedDelegate()) host->onFloorChangedDetected(detected);
        if (auto map = self->floorDetectedDelegateForMap()) map->onFloorChangedDetected(detected);
    });
}

void TavroPresenceMonService::clearOtherFloor(int32_t floor) {
    say("clearOtherFloor");
    std::lock_guard lock(mutex_);
    for (auto& [f, average] : floorChangeList)
        if (f != floor) average = kNoAverage;
}

void TavroPresenceMonService::ClearAllFloor() {
    say("ClearAllFloor");
    std::lock_guard lock(mutex_);
    for (auto& entry : floorChangeList) entry.second = kNoAverage;
}

// ---------------------------------------------------------------- presence beacons of a floor

void TavroPresenceMonService::changeFloorBeacon(int32_t floor) {
    std::lock_guard lock(mutex_);
    clearAllBeacons();
    if (wholeBeaconsMap.empty()) return;
    auto found = wholeBeaconsMap.find(floor + PresenceConfig::FLOOR_BASE());
    if (found == wholeBeaconsMap.end()) return;
    for (const auto& [key, beacon] : found->second) addLocation(key, beacon->lat, beacon->lng, beacon->rssi_weight);
    auto copy = std::make_shared<BeaconMap>(found->second);
    toSlot(&TavroPresenceMonService::beaconInfoDelegate_, [copy](BeaconInfoDelegate& d) { d.onPresenceBeaconLoaded(copy); });
}

void TavroPresenceMonService::addLocation(const std::string& key, double x, double y, int64_t rssiWeight) {
    std::string k = upper(key);
    std::lock_guard lock(mutex_);
    auto found = presenceDictionary.find(k);
    if (found != presenceDictionary.end()) {
        found->second->x = x;
        found->second->y = y;
        found->second->rssi_weight = rssiWeight;
    } else {
        presenceDictionary[k] = std::make_shared<PresenceBeacon>(k, x, y, rssiWeight);
        if (presenceDictionary.size() == 1) prevPos_ = Pos(x, y);
    }
    bleService_->deleteBeacon(k);
    bleService_->insertBeacon(k);
    Util::log("addLocation: " + k);
}

void TavroPresenceMonService::clearAllBeacons() {
    std::lock_guard lock(mutex_);
    ++beaconGeneration_;
    bleService_->cancelAllOperations();
    for (const auto& entry : presenceDictionary) bleService_->deleteBeacon(entry.first);
    {
        std::lock_guard table(presenceMutex_);
        presenceArray.clear();
    }
    inOut_->setLastInOut(Util::now());
    presenceDictionary.clear();
}

void TavroPresenceMonService::clearPresenceMap() { clearAllBeacons(); }

// ---------------------------------------------------------------- ranked table

int TavroPresenceMonService::findIndex(const std::vector<PresenceBeacon>& list, const PresenceBeacon& beacon) {
    for (size_t i = 0; i < list.size(); ++i)
        if (sameIgnoringCase(list[i].id, beacon.id)) return static_cast<int>(i);
    return -1;
}

void TavroPresenceMonService::setPresenceBeacon(const PresenceBeacon& beacon) {
    int keep = std::max(0, getNumOfBeaconForCalculation() + PresenceConfig::BUF());
    std::lock_guard lock(presenceMutex_);
    int i = findIndex(presenceArray, beacon);
    if (i < 0)
        presenceArray.push_back(beacon);
    else
        presenceArray[static_cast<size_t>(i)] = beacon;
    std::stable_sort(presenceArray.begin(), presenceArray.end(),
                     [](const PresenceBeacon& a, const PresenceBeacon& b) { return a.rssi > b.rssi; });
    while (presenceArray.size() > static_cast<size_t>(keep)) presenceArray.pop_back();
}

void TavroPresenceMonService::removeOldSignals() {
    double now = Util::now();
    size_t removed = 0;
    {
        std::lock_guard lock(presenceMutex_);
        auto limit = static_cast<double>(PresenceConfig::SIG_REMOVE_TIME());
        for (auto it = presenceArray.begin(); it != presenceArray.end();) {
            if (now - it->time > limit) {
                Util::log(Util::DEBUG_SCAN(), sformat("remove old signal: %s, diff is: %f", it->id.c_str(), now - it->time));
                it = presenceArray.erase(it);
                ++removed;
            } else {
                ++it;
            }
        }
    }
    if (removed) inOut_->setLastInOut(now);
    inOut_->checkInOut();
}

// ---------------------------------------------------------------- estimate and acceptance

Pos TavroPresenceMonService::calcNPosition() {
    std::lock_guard lock(mutex_);
    selectedBeaconArray.clear();
    calcPointArray.clear();
    // Estimate over a snapshot: the old-signal timer may shrink the table meanwhile.
    std::vector<PresenceBeacon> table = presenceTable();
    if (table.size() >= 2 && prevPos_.x != 0 && prevPos_.y != 0) {
        double d0 = calcDistance(prevPos_.x, prevPos_.y, table[0].x, table[0].y);
        double d1 = calcDistance(prevPos_.x, prevPos_.y, table[1].x, table[1].y);
        if (d0 >= 2 * EXCLUDE_METER && d1 < EXCLUDE_METER) {
            {
                std::lock_guard tableLock(presenceMutex_);
                int at = findIndex(presenceArray, table[0]);
                if (at >= 0) presenceArray.erase(presenceArray.begin() + at);
            }
            say("[WANNING] CalcNPostion, Remove 1st beacon id =" + table[0].id);
            table.erase(table.begin());
        }
    }
    size_t used = std::min(table.size(), static_cast<size_t>(std::max(NUM, 0)));
    // No beacons to estimate from (an empty table or NUM 0): no estimate.
    if (used == 0) return Pos(0, 0);
    const PresenceBeacon& strongest = table[0];
    Pos f(strongest.x, strongest.y);
    selectedBeaconArray.push_back(f);
    calcPointArray.push_back(f);
    for (size_t i = 1; i < used; ++i) {
        const PresenceBeacon& b = table[i];
        if (calcDistance(prevPos_.x, prevPos_.y, b.x, b.y) >= EXCLUDE_METER) {
            say("Exclude beacon id: " + b.id);
            continue;
        }
        double deficit = static_cast<double>(strongest.rssi - b.rssi);
        if (deficit > SOLE_THRESHOLD) {
            deficit = SOLE_THRESHOLD;
        } else {
            selectedBeaconArray.push_back(Pos(b.x, b.y));
        }
        // A threshold of 0 collapses every weaker beacon onto the strongest.
        double pull = SOLE_THRESHOLD > 0 ? deficit / SOLE_THRESHOLD : (deficit > 0 ? 1.0 : 0.0);
        calcPointArray.push_back(Pos(b.x - (b.x - f.x) * pull, b.y - (b.y - f.y) * pull));
    }
    Pos sum(0, 0);
    for (const Pos& p : calcPointArray) {
        sum.x += p.x;
        sum.y += p.y;
    }
    auto n = static_cast<double>(calcPointArray.size());
    return Pos(sum.x / n, sum.y / n);
}

double TavroPresenceMonService::calcDistance(double lat0, double lng0, double lat1, double lng1) {
    double d = Util::calcDistance(lat0, lng0, lat1, lng1);
    Util::log(sformat("distance: %f", d));
    return d;
}

double TavroPresenceMonService::stepLimit() const {
    const double diff = PresenceConfig::DIFF1();
    int limit = MOVE_LIMIT;
    if (limit == 0 || limit == 6) return 0;
    if (limit <= 1) return diff;
    if (limit <= 5) return diff * limit;
    if (moveCount < limit / 2) return diff;
    if (moveCount < 2 * (limit / 3)) return 4 * diff;
    if (moveCount < 3 * (limit / 4)) return 8 * diff;
    return 0;
}

void TavroPresenceMonService::acceptPosition(Pos p, double now) {
    if (prevPos_.x == 0 && prevPos_.y == 0) prevPos_ = p;
    if (p.x == 0 || p.y == 0) return;
    double s = stepLimit();
    if (std::fabs(p.x - prevPos_.x) + std::fabs(p.y - prevPos_.y) >= kJumpDegrees * PresenceConfig::DIFF1()) {
        timeNow = now;
        currentPos_ = p;
        prevPos_ = p;
        say("Jump to remote location");
        return;
    }
    if (s > 0) {
        if (p.x - prevPos_.x > s)
            p.x = prevPos_.x + s;
        else if (prevPos_.x - p.x > s)
            p.x = prevPos_.x - s;
        if (p.y - prevPos_.y > s)
            p.y = prevPos_.y + s;
        else if (prevPos_.y - p.y > s)
            p.y = prevPos_.y - s;
    }
    if (lastMoveTime != 0 && static_cast<int64_t>(now - lastMoveTime) >= PresenceConfig::SUSTAIN_TIME()) {
        say(sformat("No Move: diff=%f", now - lastMoveTime));
        timeNow = now;
        currentPos_ = prevPos_;
    } else {
        timeNow = now;
        currentPos_ = p;
        prevPos_ = p;
        moveCount = 0;
    }
}

void TavroPresenceMonService::onSensorCallback(const std::vector<double>& values) {
    bool moving = std::any_of(values.begin(), values.end(), [](double v) { return v != 0; });
    if (!moving) return;
    std::lock_guard lock(mutex_);
    Util::log(Util::DEBUG_SENSOR(),
              sformat("[onSensorCallback] MOVING : lastMoveTime : %f , moveCount : %d", lastMoveTime, moveCount));
    lastMoveTime = Util::now();
    moveCount = 0;
}

// ---------------------------------------------------------------- broadcast

void TavroPresenceMonService::processBroadcastAndSend() {
    std::lock_guard lock(mutex_);
    if (pausePresenceService || !currentPos_) return;
    Pos pos = *currentPos_;
    double t = timeNow;
    sendBroadcast(pos, t);
    sendLocation(pos, t);
}

void TavroPresenceMonService::sendBroadcast(const Pos& e, double t) {
    std::lock_guard lock(mutex_);
    if (t - prevBroadcastTime < PresenceConfig::BROADCAST_TERM()) {
        say(sformat("SKIP broadcast. diff=%f", t - prevBroadcastTime));
        return;
    }
    auto g = graph();
    if (!g || g->getNoOfNodes() == 0) {
        currentRawPosForGeofence = e;
        currentLocation = e;
        sendBroadcastRaw(e, 0, false, t);
        return;
    }
    bool navi = isNaviMode();
    bool snapToRoute = false, outOfPath = false;
    Pos nearest;
    if (navi) {
        auto points = getPathInfoOnCurrentFloor();
        if (points && !points->empty()) {
            double best = -1;
            for (const auto& point : *points) {
                double d = calcDistance(e.x, e.y, point->latitude, point->longitude);
                if (best < 0 || d < best) {
                    best = d;
                    nearest = Pos(point->latitude, point->longitude);
                }
            }
            snapToRoute = best < gOutPathMax;
        }
        outOfPath = !snapToRoute;
    }
    Pos base = snapToRoute ? nearest : e;
    int32_t idx = findNearestPoint(base.x, base.y);
    Util::log(sformat("newIdx: %d", idx));
    std::shared_ptr<Node> node = idx == kNoNode ? nullptr : g->getNode(idx);
    if (!node) return;
    Pos r = (!navi && useRawGPS_) ? e : node->getPosition();
    Util::log("newPos: " + loggedPosition(r.x, r.y));
    currentRawPosForGeofence = e;
    currentLocation = r;
    if (bBroadcastRawPosForGeofence) {
        sendBroadcastRaw(*currentRawPosForGeofence, -1, false, t);
        return;
    }
    if (navi) {
        if (naviPathInfo_->isBackStep(mLastIdx, idx)) {
            if (lastPos && lastIdx_ != 0)
                sendBroadcastRaw(*lastPos, lastIdx_, outOfPath, t);
            else
                sendBroadcastRaw(r, idx, outOfPath, t);
            Util::log(sformat("sendBroadcast - lastIdx: %d", mLastIdx));
            return;
        }
        lastPos = r;
        lastIdx_ = idx;
    }
    sendBroadcastRaw(r, idx, outOfPath, t);
    mLastIdx = idx;
    prevPos_ = r;
    Util::log(sformat("sendBroadcast - lastIdx: %d", mLastIdx));
}

void TavroPresenceMonService::sendBroadcastRaw(const Pos& pos, int32_t idx, bool isOutOfPath, double t) {
    std::lock_guard lock(mutex_);
    if (t - prevBroadcastTime < PresenceConfig::BROADCAST_TERM()) {
        say(sformat("SKIP broadcast. diff=%f", t - prevBroadcastTime));
        return;
    }
    sendLocationData(pos, idx, isOutOfPath);
    prevBroadcastTime = t;
}

void TavroPresenceMonService::sendLocationData(const std::optional<Pos>& pos, int32_t idx, bool isOutOfPath) {
    if (!pos || pos->x == 0 || pos->y == 0) return;
    updateAreaInfo(idx);
    Pos p = *pos;
    int64_t floor = mDetectFloor;
    std::weak_ptr<TavroPresenceMonService> weak = weak_from_this();
    platform::dispatchMain([weak, p, idx, isOutOfPath, floor] {
        auto self = weak.lock();
        if (!self) return;
        self->setCurrentNodeIndex(idx);
        if (auto map = self->locationDelegateForMap()) map->onLocationChanged(p, idx, isOutOfPath);
        if (auto host = self->locationDelegate()) {
            say(sformat("onLocationChanged - pos.x: %f, pos.y: %f, idx: %ld \n", p.x, p.y, static_cast<long>(idx)));
            host->onLocationChanged(p, idx, isOutOfPath);
        }
        // Location data mining records the delivered positions once a host has created its
        // manager (and turned DATA_MINING_ENABLE on); without one nothing happens.
        if (auto mining = LocationMiningDataManager::existingInstance()) mining->onLocationChanged(floor, p);
    });
}

void TavroPresenceMonService::setCurrentNodeIndex(int32_t idx) { naviPathInfo_->setCurrentNodeIndex(idx); }

int32_t TavroPresenceMonService::findNearestPoint(double x, double y) {
    std::lock_guard lock(mutex_);
    auto g = graph();
    int32_t last = mLastIdx;
    if (!g || g->getNoOfNodes() == 0) return last;
    if (last < 0) return findNearestPointFromGraph(x, y);
    auto current = g->getNode(last);
    if (!current) return last;
    const auto& edges = current->getEdges();
    Pos c = current->getPosition();
    double dC = planar(x, y, c.x, c.y);
    if (edges.size() == 1) {
        auto neighbour = g->getNode(edges[0]->getNeighbourIndex(last));
        if (!neighbour) return last;
        Pos n = neighbour->getPosition();
        double dN = planar(x, y, n.x, n.y);
        if (OFFSET + dN < dC) return static_cast<int32_t>(neighbour->getNodeId());
        if (dC >= DEADEND_EXIT_OFFSET) return findNearestPointFromGraph(x, y);
        return last;
    }
    if (edges.empty()) return dC >= JUMP_OFFSET ? findNearestPointFromGraph(x, y) : last;
    int32_t best = last;
    double bestD = dC;
    for (const auto& edge : edges) {
        auto neighbour = g->getNode(edge->getNeighbourIndex(last));
        if (!neighbour) return last;
        Pos n = neighbour->getPosition();
        double dN = planar(x, y, n.x, n.y);
        if (OFFSET + dN < bestD) {
            best = static_cast<int32_t>(neighbour->getNodeId());
            bestD = dN;
        }
    }
    if (bestD >= JUMP_OFFSET) return findNearestPointFromGraph(x, y);
    return best;
}

int32_t TavroPresenceMonService::findNearestPointFromGraph(double x, double y) const {
    auto g = graph();
    if (!g || g->getNodes().empty()) return kNoNode;
    int32_t best = kNoNode;
    double bestD = 0;
    for (const auto& node : g->getNodes()) {
        Pos p = node->getPosition();
        double d = planar(x, y, p.x, p.y);
        if (best == kNoNode || d < bestD) {
            best = static_cast<int32_t>(node->getNodeId());
            bestD = d;
        }
    }
    return best;
}

void TavroPresenceMonService::sendLocation(const Pos& pos, double t) {
    std::lock_guard lock(mutex_);
    if (!mIsServerOn || !uuidForPresence || !bleServerSync_) return;
    if (t - prevSendTime < PresenceConfig::SERVER_SEND_TERM()) {
        say(sformat("SKIP send, %f", t - prevSendTime));
        return;
    }
    Pos sent = pos;
    int64_t idx = 0;
    auto g = graph();
    if (g && g->getNoOfNodes() > 0 && !useRawGPS_) {
        int32_t nearest = findNearestPoint(pos.x, pos.y);
        auto node = nearest >= 0 && nearest != kNoNode ? g->getNode(nearest) : nullptr;
        if (node) {
            sent = node->getPosition();
            idx = nearest;
        }
    }
    bleServerSync_->sendLocation(upper(*uuidForPresence), sent, mDetectFloor, idx,
                                 geofencingManager_->getCurrentGeofenceInfo());
    prevSendTime = t;
}

void TavroPresenceMonService::sendGeofenceInfo(const std::string& uuid, int32_t fcNum, const std::string& evtType,
                                               int32_t conNum, int32_t floor) {
    std::lock_guard lock(mutex_);
    if (!mTrackingFenceContentOn) return;
    bleServerSync_->sendGeofenceInfo(uuid, fcNum, evtType, conNum, floor);
}

// ---------------------------------------------------------------- areas

void TavroPresenceMonService::updateAreaInfo(int32_t idx) { processAreaChanged(idx); }

std::optional<AreaInfo> TavroPresenceMonService::getCurrentAreaInfo(int32_t idx) const {
    auto g = graph();
    if (!g || inOut_->inOutState() != PresenceConfig::IN()) return std::nullopt;
    auto node = g->getNode(idx);
    if (!node || !node->getAreaName()) return std::nullopt;
    return AreaInfo::fromNodeText(*node->getAreaName());
}

void TavroPresenceMonService::processAreaChanged(int32_t idx) {
    if (inOut_->inOutState() != PresenceConfig::IN()) return;
    std::lock_guard lock(mutex_);
    mPrevAreaInfo = mCurrentAreaInfo;
    mCurrentAreaInfo = getCurrentAreaInfo(idx);
    if (!mPrevAreaInfo && !mCurrentAreaInfo) return;
    bool changed = !mPrevAreaInfo || !mCurrentAreaInfo || mPrevAreaInfo->areaId != mCurrentAreaInfo->areaId ||
                   mPrevAreaInfo->areaName != mCurrentAreaInfo->areaName;
    if (changed) sendAreaChangedWithPrev(mPrevAreaInfo, mCurrentAreaInfo);
}

void TavroPresenceMonService::sendAreaChangedWithPrev(const std::optional<AreaInfo>& previous,
                                                      const std::optional<AreaInfo>& current) {
    toSlot(&TavroPresenceMonService::locationDelegate_,
           [previous, current](LocationListenerDelegate& d) { d.onAreaChanged(previous, current); });
}

std::optional<std::string> TavroPresenceMonService::getCurrentAreaName() const {
    std::lock_guard lock(mutex_);
    return mCurrentAreaInfo ? mCurrentAreaInfo->areaName : std::nullopt;
}

AreaInfo TavroPresenceMonService::getCurrentAreaInfo() const {
    std::lock_guard lock(mutex_);
    return mCurrentAreaInfo ? *mCurrentAreaInfo : AreaInfo();
}

void TavroPresenceMonService::clearAreaInfo() {
    std::lock_guard lock(mutex_);
    mPrevAreaInfo.reset();
    mCurrentAreaInfo.reset();
}

}  // namespace tavro
