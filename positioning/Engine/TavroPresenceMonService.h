/*
 * Declares the engine that turns beacon readings into a floor, a position and the events that
 * follow, and holds the state it needs between readings. A reading enters at handleScanResult;
 * decideFloor either ends it there or supplies the time and the beacon for the work that follows.
 * Site data comes in through the overridden sink methods and fills the beacon map and the graphs
 * that floor and position lookups depend on. Results leave through the delegate slots, with
 * separate slots for the host and the map screen where both listen. Getters return values or
 * shared pointers, so a caller keeps what it got when the state moves on.
 */
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "positioning/BaseUtil/Pos.h"
#include "positioning/Engine/EngineParts.h"
#include "positioning/Engine/PresenceDelegates.h"
#include "positioning/Navigation/NaviPathInfo.h"
#include "positioning/Scanner/ScanFiltering.h"
#include "positioning/Scanner/ScannerInterfaces.h"
#include "positioning/Scanner/TavroBleService.h"
#include "positioning/SdkCommon/PresenceRecords.h"

namespace platform {
class Image;
}

namespace tavro {

// A forward declaration is enough for the shared_ptr member below, because a shared_ptr stores its
// deleter when it is created. A unique_ptr would need the full type wherever the destructor is
// compiled.
class AccSensor;

// The positioning engine: owns the scanning service, the site-data sync, the movement
// sensor and the route guidance, and is bound to geofencing, in/out and contents. Readings
// arrive on the scanning service's filtering queue; host and map-screen calls on main; the
// sync's data entry points on parser threads. One engine lock serialises the engine's state
// across these threads (no call under it waits for main, and the in/out decisions, which
// write to disk and call back in, run outside it); the ranked presence table has a lock of
// its own, and so have the delegate slots. Every delegate event is queued on the main queue and
// reads its slot there.
class TavroPresenceMonService : public PresenceEngine,
                                public PresenceDataSink,
                                public GeofenceHost,
                                public InOutHost,
                                public StatusListenerDelegate,
                                public std::enable_shared_from_this<TavroPresenceMonService> {
public:
    // The largest int32_t, so it compares greater than every other index and must be tested for
    // before an index is used for a lookup. It is not the -1 that mLastIdx starts with.
    static constexpr int32_t kNoNode = 2147483647;

    // The way to obtain an engine, since the constructor is private. The class can share itself
    // through enable_shared_from_this, which works only once a shared_ptr owns the object, so work
    // that needs that pointer can't run in the constructor. When parts is omitted,
    // EngineParts::installed() is evaluated anew at that call.
    static std::shared_ptr<TavroPresenceMonService> make(const EngineParts& parts = EngineParts::installed());
    ~TavroPresenceMonService() override;
    TavroPresenceMonService(const TavroPresenceMonService&) = delete;
    TavroPresenceMonService& operator=(const TavroPresenceMonService&) = delete;

    // --- Life ---
    void startPresenceService();
    void startPresenceService(const std::string& uuid);
    void startPresenceServiceWithoutScan(const std::string& uuid);
    void startPresenceServiceNoServer(const std::string& uuid);
    void stopPresenceService();
    void stopPresenceService(const std::string& uuid);
    void changePresenceBranch(const std::string& uuid);
    void setCurrentFloor(int32_t floor);
    // Clears the site's state and stops every running server exchange (site change, stop).
    void clearPresenceVariables();
    // Clears the position state for a new floor; server exchanges keep running.
    void initialize();
    void initializeForStop();
    // nullopt is a legal argument, so the site can be unset, and getPresenceUUID can answer
    // nullopt too. The getter returns a copy, which stays valid if another thread changes the
    // site.
    void setPresenceUUID(const std::optional<std::string>& uuid);
    std::optional<std::string> getPresenceUUID() const override;
    int32_t getCurrentFloor() const override;
    bool startBleAdService();
    void setEnableAdService(bool on);

    // --- Data entry from the sync ---
    void clearWholeBeaconsMap() override;
    // Latitude comes before longitude. Both are doubles, so swapped arguments would compile
    // without a warning.
    void addBeacon(const std::string& key, int64_t major, double lat, double lng, int64_t rssiWeight) override;
    void beaconUpdateCompleted() override;
    void setGraphs(const GraphMap& graphs, const std::shared_ptr<Graph>& totalGraph) override;
    void setContents(const ContentMap& contents) override;
    void setGeofenceDataMap(const GeofenceDataMap& map) override;
    void mapDownloadCompleted() override;

    // --- Site parameters and tuning ---
    void setNumOfBeaconForCalculation(int value) override;
    int getNumOfBeaconForCalculation() const;
    void setMovingSpeed(int value) override;
    int getMovingSpeed() const;
    // The distance comes in as a double, but getExcludeMeter and the field EXCLUDE_METER are int,
    // so a fraction doesn't survive the round trip: 5.5 can't be read back as 5.5.
    void setExcludeMeter(double metres) override;
    int getExcludeMeter() const;
    void setSoleRssi(int value) override;
    int getSoleRssi() const;
    void setJumpOffSet(double degrees) override;
    void setDeadEndExitOffSet(double degrees) override;
    void setDirectionMeter(double metres) override;
    void useRawGPS(bool on) override;
    void setWelcomeByeStayTerm(int ms) override;
    void setWelcomeTerm(int ms) override;
    // Takes a double where the neighbouring terms take an int. An int argument converts here
    // without loss, whereas a double such as 1500.9 given to one of the neighbours is cut to 1500.
    void setGOODBYE_TERM(double ms) override;
    void setIN_TERM(int ms) override;
    void setOUT_TERM(int ms) override;
    void setCouponNotiTerm(int value) override;
    void setArrivalMeter(int metres) override;
    int getArrivalMeter() const;
    void setJUMP_DELAY(int value);
    void setBroadcastTerm(int value);
    void setSigMax(double value);
    double getSigMax() const;
    void setSigMin(double value);
    double getSigMin() const;
    void setSigMaxNum(double value);
    double getSigMaxNum() const;
    void setSigRemoveTime(double value);
    void setGEFOENCE_START_HEARTBEAT_DELAY(int value);
    void setGEFOENCE_START_HEARTBEAT_PEROID(double value);
    void setGEFOENCE_DETECT_DELAY(int value);
    // RSSI margin first, then the confirmation count.
    void setChangeFloorParams(double margin, int count);
    // Static, because margin and count belong to the process and not to one engine. Values set
    // through one engine are seen by the others and outlast it until resetProcessValues is called.
    static double floorChangeMargin();
    static int floorChangeCount();
    void setNaviParams(double backstepDistance, double outPathMax);
    void setPhoneNumber(const std::string& number);
    // Accepts the host's value and keeps nothing, as setTestMode does, so getTestMode answers
    // false whatever was passed in.
    void setParkingNotiTerm(int) {}
    void setTestMode(bool) {}
    // Ends the welcome/goodbye in/out tracking.
    void endInOut();
    void registerBranchUUIDs(const std::vector<std::string>&) {}
    bool getTestMode() const { return false; }

    // --- Server addresses ---
    void setLastModifiedURL(const std::string& url);
    void setMapInfoURL(const std::string& url);
    void setChaosInfoURL(const std::string& url);
    void setPresenceBeaconInfoURL(const std::string& url);
    void setNodeInfoURL(const std::string& url);
    void setGeofenceInfoURL(const std::string& url);
    void setBeaconInfoURL(const std::string& url);
    void setContentInfoURL(const std::string& url);
    void setLocationSendURL(const std::string& url);
    void setTrackingFenceContentURL(const std::string& url);
    void setTrackingWBIOURL(const std::string& url);
    void setPresenceParameterInfoURL(const std::string& url);

    // --- Loading on demand ---
    void checkServerLastModified(int which);
    void loadPresenceBeaconInfo(bool fromServer);
    // Returns a result, as loadNodeInfoFromResource does, so a caller can fall back to another
    // source. The FromFile variants return void and report no outcome to their caller.
    bool loadPresenceBeaconInfoFromResource(const std::string& uuid);
    void loadPresenceBeaconInfoFromFile(const std::string& path);
    void loadNodeInfo();
    bool loadNodeInfoFromResource(const std::string& uuid);
    void loadNodeInfoFromFile(const std::string& path);
    void loadChaosInfo() {}
    void loadChaosInfoFromFile(const std::string&) {}
    void loadGeofenceData();
    void checkServerSync();

    // --- Route planning and guidance ---
    std::string calculateNaviPath(const std::optional<std::string>& start,
                                  const std::optional<std::vector<std::string>>& destination, int64_t strIdx, bool isTour);
    std::shared_ptr<Node> getStartNodeInfo() const;
    std::shared_ptr<Node> getDestinationNodeInfo() const;
    std::optional<PathList> getPathInfoOnCurrentFloor() const;
    bool isNaviMode() const;
    std::shared_ptr<NaviDirectionInfo> getDirec();
    std::shared_ptr<NaviDirectionInfo> getNextDirec(int32_t node);
    Text getFloorOrder() const;
    std::optional<Segments> getVertextInfo() const;
    int checkArriveDestination(int32_t node);
    bool checkOutOfPath(int32_t node);
    std::optional<Segments> getPassPath(int32_t node);
    std::optional<Segments> getRemainPath(int32_t node);
    std::optional<std::vector<std::string>> getDestination() const;
    void setWheelChairMode(bool on);
    void setDistinguishEsUpNDown(bool on);
    void clearVariableForPlaceChange();
    bool isCrossroadNode(int32_t node) const;
    void clearShortestPath();
    // Empty the current floor's graph / the whole graph map.
    void clearGraph();
    void clearGraphMap();
    static double getDegree(double srcLat, double srcLng, double desLat, double desLng);
    // Hands out the guidance object itself and takes no lock. The engine is its sole owner, so the
    // reference is good only while the caller keeps the engine alive; the same lifetime rule suits
    // the other accessors that return a reference to a part.
    NaviPathInfo& naviPathInfo() { return *naviPathInfo_; }

    // --- Geofencing ---
    void geofenceBroadcastReceive(bool on);
    std::optional<GeofenceInfo> getCurrentGeofenceInfo() const;
    std::vector<GeofenceInfo> getCurrentGeofenceInfos() const;
    std::shared_ptr<GeofenceData> getGeofenceData() const;
    std::shared_ptr<GeofenceData> getCurrentFloorGeofenceData() const;
    std::shared_ptr<GeofenceData> getFloorGeofenceData(int32_t floor) const;
    void restartGeofenceDetecting();
    // This class has no field for either geofence delegate, so slotsMutex_ and the slot fields
    // below don't cover them.
    void setGeofenceinfoDelegate(std::shared_ptr<GeofenceInfoDelegate> delegate);
    void setGeofenceInfoDelegateForMap(std::shared_ptr<GeofenceInfoDelegate> delegate);

    // --- Contents ---
    std::shared_ptr<ContentInfo> getContent(int64_t conNum) const;
    void clearAllCouponNotis();
    void setBeaconContentDetectDelegate(std::shared_ptr<BeaconContentDetectDelegate> delegate);
    // Only one content-detection slot exists among the fields, read by contentDetectDelegate().
    // The region delegate isn't held in a slot of this class.
    void setRegionBeaconContentDetectDelegate(std::shared_ptr<BeaconContentDetectDelegate> delegate);

    // --- Scanning ---
    void addScan(const std::string& uuid);
    void removeScan(const std::string& uuid);
    void removeScanAll();
    void checkSettingStatus();
    void runNextApprovalStep();
    std::optional<bool> checkBluetoothEnabled() const;
    void onSensorManagerEnable(bool on);
    void addRegionBeacons(const std::vector<RegionBeaconInfo>& list);
    void setLocationListenerForMap(std::shared_ptr<LocationListenerDelegate> listener);
    TavroBleService& bleService() { return *bleService_; }
    ScanFilter& scanFilter() { return *filter_; }

    // --- Orientation (scanning service) ---
    void checkDirection(const std::string& direction, double degree, const std::string& directionWithoutMagnetic,
                        double degreeWithoutMagnetic) override;
    bool getUseOrientationSensorWithoutMagnetic() const override;
    void setUseOrientationSensorWithoutMagnetic(bool on);
    std::optional<std::string> lastDirection() const;
    double lastDegree() const;

    // --- Queries ---
    bool isDetectedBeaconAround() const;
    std::shared_ptr<Graph> getGraph() const;
    std::optional<std::vector<std::shared_ptr<Node>>> getFloorNodes(int32_t floor) const;
    std::shared_ptr<BeaconMap> getFloorBeacons(int32_t floor) const;
    std::shared_ptr<platform::Image> getMapFloorImage(int32_t floor) const;
    int getCurrentPresenceFloor() const;
    std::optional<std::string> getUserDestinationPOI() const;
    void setDataMiningEnable(bool on);
    bool getDataMiningEnable() const;
    void setDataMiningUseLte(bool on);
    bool getDataMiningUseLte() const;
    void setDataMiningUseWifi(bool on);
    bool getDataMiningUseWifi() const;
    void setDataMiningServerUrl1(const std::optional<std::string>& url);
    std::optional<std::string> getDataMiningServerUrl1() const;
    void setDataMiningServerUrl2(const std::optional<std::string>& url);
    std::optional<std::string> getDataMiningServerUrl2() const;
    // Answers nullopt in every case, including after registerBranchUUIDs, which stores nothing.
    // Callers have to handle the empty answer.
    std::optional<std::string> findNearestBranchUUID() const { return std::nullopt; }

    // --- Delegate slots (strong until set again) ---
    void setLocationDelegate(std::shared_ptr<LocationListenerDelegate> d);
    void setLocationDelegateForMap(std::shared_ptr<LocationListenerDelegate> d);
    void setFloorDetectedDelegate(std::shared_ptr<FloorDetectedDelegate> d);
    void setFloorDetectedDelegateForMap(std::shared_ptr<FloorDetectedDelegate> d);
    void setInOutDelegate(std::shared_ptr<InOutDelegate> d);
    void setStatusListenerDelegate(std::shared_ptr<StatusListenerDelegate> d);
    void setStatusListenerDelegateForMap(std::shared_ptr<StatusListenerDelegate> d);
    void setBeaconInfoDelegate(std::shared_ptr<BeaconInfoDelegate> d);
    void setNodeInfoDelegate(std::shared_ptr<NodeInfoDelegate> d);
    void setStrongestListenerDelegate(std::shared_ptr<StrongestListenerDelegate> d);
    void setBranchInfoDelegate(std::shared_ptr<BranchInfoDelegate> d);
    void setBranchInfoDelegateForMap(std::shared_ptr<BranchInfoDelegate> d);
    // These getters return a shared_ptr by value, so the delegate stays alive for the caller even
    // when another thread replaces the slot right afterwards.
    std::shared_ptr<LocationListenerDelegate> locationDelegate() const;
    std::shared_ptr<LocationListenerDelegate> locationDelegateForMap() const;
    std::shared_ptr<FloorDetectedDelegate> floorDetectedDelegate() const;
    std::shared_ptr<FloorDetectedDelegate> floorDetectedDelegateForMap() const;
    std::shared_ptr<InOutDelegate> inOutDelegate() const;
    std::shared_ptr<StatusListenerDelegate> statusListenerDelegate() const;
    std::shared_ptr<StatusListenerDelegate> statusListenerDelegateForMap() const;
    std::shared_ptr<BeaconInfoDelegate> beaconInfoDelegate() const;
    std::shared_ptr<NodeInfoDelegate> nodeInfoDelegate() const;
    std::shared_ptr<StrongestListenerDelegate> strongestListenerDelegate() const;
    std::shared_ptr<BranchInfoDelegate> branchInfoDelegate() const;
    std::shared_ptr<BranchInfoDelegate> branchInfoDelegateForMap() const;
    std::shared_ptr<BeaconContentDetectDelegate> contentDetectDelegate() const;

    // --- Floor decision and position estimation ---
    void handleScanResult(const std::string& key, int64_t avrRssi, int64_t rssi, double sensorValue) override;
    std::shared_ptr<PresenceBeacon> checkIfPresenceBeacon(const std::string& key) const;
    int32_t getFloor(const std::optional<std::string>& key) const;
    bool checkUuidForPresence(const std::string& key) const;
    // Static, so it can judge a floor number only by the number itself and not by the engine's
    // current site or floor.
    static bool checkValidFloor(int32_t floor);
    bool checkPendingFloor(int32_t floor) const;
    int32_t findStrongestFloor(int32_t currentFloor) const;
    bool checkFloor2(int32_t floor);
    void changeFloor(int32_t floor);
    void clearOtherFloor(int32_t floor);
    void ClearAllFloor() override;
    void changeFloorBeacon(int32_t floor);
    void addLocation(const std::string& key, double x, double y, int64_t rssiWeight);
    void clearAllBeacons();
    void clearPresenceMap();
    void setPresenceBeacon(const PresenceBeacon& beacon);
    // Works on the list it is given and, being static, has no engine whose lock it could take. A
    // caller that passes presenceArray must already hold presenceMutex_.
    static int findIndex(const std::vector<PresenceBeacon>& list, const PresenceBeacon& beacon);
    void removeOldSignals() override;
    Pos calcNPosition();
    // Takes two points, each as latitude then longitude. All four arguments are doubles, so the
    // compiler can't catch a swapped pair.
    static double calcDistance(double lat0, double lng0, double lat1, double lng1);
    void onSensorCallback(const std::vector<double>& values);
    std::vector<Pos> getCalcPointList() const;
    std::vector<Pos> getSelectedBeaconList() const;
    void setPausePresenceService(bool on);
    bool getPausePresenceService() const;
    // Returns a copy of the table, so a caller can walk through it without holding presenceMutex_
    // while readings go on changing the original.
    std::vector<PresenceBeacon> presenceTable() const;
    std::map<int32_t, double> floorAverages() const;
    size_t presenceCount() const override;

    // Floor state, for the map screen and tests.
    int32_t detectFloor() const;
    int32_t pendingFloor() const;
    std::optional<Pos> currentPos() const;
    Pos prevPos() const;
    void setPrevPos(const Pos& pos);

    // --- Broadcast, node snapping and areas ---
    void processBroadcastAndSend() override;
    void sendBroadcast(const Pos& estimate, double time);
    void sendBroadcastRaw(const Pos& pos, int32_t idx, bool isOutOfPath, double time);
    void sendLocationData(const std::optional<Pos>& pos, int32_t idx, bool isOutOfPath);
    void setCurrentNodeIndex(int32_t idx);
    int32_t findNearestPoint(double x, double y);
    // Const, so it leaves the engine's ordinary fields as they were and suits a lookup that must
    // not disturb the tracking. findNearestPoint isn't const and gives no such promise.
    int32_t findNearestPointFromGraph(double x, double y) const;
    void sendLocation(const Pos& pos, double time);
    void sendGeofenceInfo(const std::string& uuid, int32_t fcNum, const std::string& evtType, int32_t conNum,
                          int32_t floor) override;
    void setUploadLocationToServer(bool on);
    void setTrackingFenceContentOn(bool on);
    bool uploadLocationToServer() const;
    bool trackingFenceContentOn() const;
    void setBroadcastRawPosForGeofence(bool on);
    std::optional<Pos> getCurrentLocation() const;
    std::optional<Pos> getCurrentRawPosForGeofence() const override;
    void updateAreaInfo(int32_t idx);
    void processAreaChanged(int32_t idx);
    std::optional<AreaInfo> getCurrentAreaInfo(int32_t idx) const;
    // Both areas are optional, which keeps three cases apart: entering from nowhere (no previous),
    // leaving for nowhere (no current) and moving from one area to another (both present).
    void sendAreaChangedWithPrev(const std::optional<AreaInfo>& previous, const std::optional<AreaInfo>& current);
    std::optional<std::string> getCurrentAreaName() const;
    // Unlike the overload that takes an index, this one returns a plain AreaInfo, so "no area"
    // can't be told from the return type and has to be read from the contents.
    AreaInfo getCurrentAreaInfo() const;
    void clearAreaInfo() override;
    void sendInOutEvent(const std::string& type, const std::shared_ptr<ContentInfo>& content) override;
    int32_t lastIdx() const;
    double offset() const { return OFFSET; }
    double deadEndExitOffset() const { return DEADEND_EXIT_OFFSET; }
    double jumpOffset() const { return JUMP_OFFSET; }
    static double outPathMax();
    // The process-wide floor-change count and margin and the out-of-path distance at their
    // start values (tests; a new launch).
    static void resetProcessValues();

    // The parts, for the map screen and tests.
    SiteDataSync& serverSync() { return *bleServerSync_; }
    GeofenceDetector& geofencing() { return *geofencingManager_; }
    InOutTracker& inOut() { return *inOut_; }

private:
    explicit TavroPresenceMonService(const EngineParts& parts);
    void create(const EngineParts& parts);
    void changeFloorGraph(int32_t floor);
    // Takes a pointer to the slot member instead of a delegate, so the queued event can look the
    // slot up when it runs. If delegate A is replaced by B between queueing and running, B
    // receives the event. The template is only declared here, so calls belong in the source file
    // that defines it.
    template <typename Slot, typename Call>
    void toSlot(Slot TavroPresenceMonService::*slot, Call call);
    void acceptPosition(Pos p, double now);
    // The floor decision for one reading, under the engine lock: false when the reading goes
    // no further (paused, or it changed the floor). Fills in the time and the presence beacon.
    bool decideFloor(const std::string& key, int64_t rssi, double& now, std::shared_ptr<PresenceBeacon>& pb);
    double stepLimit() const;
    // Reads mGraph atomically, so it needs no engine lock, and the returned copy keeps that graph
    // alive across a floor change. This holds only if writers use std::atomic_store or a relative:
    // a plain assignment to mGraph beside this load would be a data race.
    std::shared_ptr<Graph> graph() const { return std::atomic_load(&mGraph); }

    // Recursive, so a method that holds the lock can call another method that takes it on the same
    // thread. It is mutable so that const getters can lock it too.
    mutable std::recursive_mutex mutex_;
    // Not recursive: a thread that holds it must not call anything that locks it again, or it
    // blocks on itself. Keep its scope down to the access to presenceArray.
    mutable std::mutex presenceMutex_;
    // The delegate slots: every queued event reads its slot on main, which must not wait for
    // the filtering thread's work under the engine lock. Nothing is called under this lock.
    mutable std::mutex slotsMutex_;

    // Members are destroyed in reverse order of declaration: the state fields further down go
    // first, then the parts from adService_ back to this one, and the mutexes above last. Moving a
    // field changes what still exists while a part is being destroyed.
    std::shared_ptr<TavroBleService> bleService_;
    std::shared_ptr<ScanFilter> filter_;
    std::shared_ptr<SiteDataSync> bleServerSync_;
    std::shared_ptr<AccSensor> mAccSensor;
    std::unique_ptr<NaviPathInfo> naviPathInfo_;
    std::shared_ptr<GeofenceDetector> geofencingManager_;
    std::shared_ptr<InOutTracker> inOut_;
    std::shared_ptr<SiteContentTable> contentProvider_;
    std::shared_ptr<BeaconContentService> adService_;

    std::optional<std::string> uuidForPresence;
    std::optional<std::string> uuidForBranchChange;
    bool bleAdServiceOn = true;
    std::shared_ptr<GraphMap> mGraphMap;
    std::shared_ptr<Graph> mGraph;
    bool useChaos = false;
    bool mUseOrientationSensorWithoutMagnetic = true;
    // Empty until a direction is known, while mLastDegree starts at 0, which is also a real
    // heading. Test the direction first to tell "no heading yet" from a heading of 0 degrees.
    std::optional<std::string> mLastDirection;
    double mLastDegree = 0;
    double DIRECTION_METER = 5, ORIG_DIRECTION_METER = 5;
    int lastFacilityIdx = -1;
    bool dataMiningEnable = false, dataMiningUseLte = false, dataMiningUseWifi = true;
    std::optional<std::string> dataMiningServerUrl1, dataMiningServerUrl2;

    // Delegate slots, under slotsMutex_.
    std::shared_ptr<LocationListenerDelegate> locationDelegate_, locationDelegateForMap_;
    std::shared_ptr<FloorDetectedDelegate> floorDetectedDelegate_, floorDetectedDelegateForMap_;
    std::shared_ptr<InOutDelegate> inOutDelegate_;
    std::shared_ptr<StatusListenerDelegate> statusListenerDelegate_, statusListenerDelegateForMap_;
    std::shared_ptr<BeaconInfoDelegate> beaconInfoDelegate_;
    std::shared_ptr<NodeInfoDelegate> nodeInfoDelegate_;
    std::shared_ptr<StrongestListenerDelegate> strongestListenerDelegate_;
    std::shared_ptr<BranchInfoDelegate> branchInfoDelegate_, branchInfoDelegateForMap_;
    std::shared_ptr<BeaconContentDetectDelegate> contentDetectDelegate_;

    // Floor and position.
    std::map<int64_t, std::map<std::string, std::shared_ptr<TavroBeacon>>> wholeBeaconsMap;
    // A std::map iterates in key order and remembers no other. The separate presenceOrder_ list is
    // there for that, so an insertion or removal has to keep the two in step.
    std::map<std::string, std::shared_ptr<PresenceBeacon>> presenceDictionary;
    std::vector<std::string> presenceOrder_;
    // Holds beacons by value, whereas presenceDictionary holds shared pointers. The entries are
    // therefore copies, and a change to a dictionary beacon doesn't show here until the entry
    // itself is written again.
    std::vector<PresenceBeacon> presenceArray;  // under presenceMutex_
    std::vector<Pos> selectedBeaconArray;
    std::vector<Pos> calcPointArray;
    std::map<int32_t, double> floorChangeList;
    int32_t mSettingFloor = 0;
    int32_t mDetectFloor = 0;
    int32_t mPendingFloor = 0;
    int32_t new_floor_candidate = 0;
    // Counts the times the presence beacons were cleared, so a reading that was decided on
    // before a clear is not added after it.
    uint64_t beaconGeneration_ = 0;
    int32_t mChangeFloorCount = 0;
    double pendingStartTime = 0;
    Pos prevPos_;
    // Optional, so "no position yet" can be told apart. prevPos_ is a plain Pos that has a value
    // from the start, so its presence alone says nothing about an earlier fix.
    std::optional<Pos> currentPos_;
    double timeNow = 0;
    double lastMoveTime = 0;
    int moveCount = 0;
    int NUM = 3;
    int MOVE_LIMIT = 0;
    int EXCLUDE_METER = 5;
    int SOLE_THRESHOLD = 10;
    bool pausePresenceService = false;

    // Broadcast and areas.
    std::optional<Pos> currentLocation;
    std::optional<Pos> currentRawPosForGeofence;
    // A different field from lastIdx_ below, in spite of the names: this one starts at -1 and the
    // other at 0. Don't swap them, and compare neither with kNoNode to detect the starting state.
    int32_t mLastIdx = -1;
    std::optional<Pos> lastPos;
    int32_t lastIdx_ = 0;
    double prevBroadcastTime = 0;
    double prevSendTime = 0;
    bool useRawGPS_ = false;
    bool bBroadcastRawPosForGeofence = false;
    bool mIsServerOn = false;
    bool mTrackingFenceContentOn = false;
    // These three have no initialiser, unlike the fields around them, so the constructor must give
    // them values before anything reads them. Their accessors return them as they are, without
    // taking a lock.
    double OFFSET;
    double DEADEND_EXIT_OFFSET;
    double JUMP_OFFSET;
    std::optional<AreaInfo> mPrevAreaInfo, mCurrentAreaInfo;
};

}  // namespace tavro
