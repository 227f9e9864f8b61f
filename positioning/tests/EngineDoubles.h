/*
 * Recording doubles take the place of the engine's collaborators, so that a test can see which
 * calls the engine makes and in what order. RecordingParts::parts() fills an EngineParts with
 * makers; when the engine calls one, it gets a double that writes to the shared CallJournal. An
 * entry is plain text, a prefix for the double and the method name, often followed by arguments
 * separated by spaces. The doubles do no real work: a test reads the journal, sets the public
 * fields that queries answer from, and uses the kept listeners and engine pointers to play the
 * collaborator's side.
 */
#pragma once
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "positioning/Engine/EngineParts.h"
#include "positioning/Engine/PresenceDelegates.h"
#include "positioning/SdkCommon/PresenceConfig.h"

namespace tavro::testing {

// One ordered record of the calls every double receives, shared by the set.
class CallJournal {
public:
    // The lock lets doubles be called from several threads; entries then stand in the order in
    // which the calls got the lock.
    void add(const std::string& call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
    }
    // Returns a copy made under the lock, so a test can walk through it while further calls are
    // being recorded.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Compares whole entries, arguments included: after "geofence.changeFloorGeofence 2", counting
    // "geofence.changeFloorGeofence" gives 0.
    size_t count(const std::string& call) const {
        std::lock_guard lock(mutex_);
        return static_cast<size_t>(std::count(calls_.begin(), calls_.end(), call));
    }
    // Drops the entries of every double that shares the journal. What the doubles hold in their
    // own fields, such as URLs or locations, stays.
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

private:
    // Mutable so that the const readers can lock it too.
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Load requests are recorded but load nothing and report nothing back, so a test that needs a
// completion has to call the kept listener or the engine itself.
class RecordingSync : public SiteDataSync {
public:
    explicit RecordingSync(std::shared_ptr<CallJournal> j) : journal(std::move(j)) {}
    // This listener is kept as a raw pointer and must outlive its use here, whereas the sync
    // listener below is shared and kept alive by the double.
    void setDataLoadCompletedListener(StatusListenerDelegate* l) override {
        dataLoadListener = l;
        journal->add("sync.setDataLoadCompletedListener");
    }
    void setSyncCompletedListener(std::shared_ptr<BeaconUpdateListenerDelegate> l) override {
        syncListener = std::move(l);
        journal->add("sync.setSyncCompletedListener");
    }
    void setLastModifiedURL(const std::string& u) override { url("LastModified", u); }
    void setMapInfoURL(const std::string& u) override { url("MapInfo", u); }
    void setChaosInfoURL(const std::string& u) override { url("ChaosInfo", u); }
    void setPresenceBeaconInfoURL(const std::string& u) override { url("PresenceBeaconInfo", u); }
    void setNodeInfoURL(const std::string& u) override { url("NodeInfo", u); }
    void setGeofenceInfoURL(const std::string& u) override { url("GeofenceInfo", u); }
    void setBeaconInfoURL(const std::string& u) override { url("BeaconInfo", u); }
    void setContentInfoURL(const std::string& u) override { url("ContentInfo", u); }
    void setLocationSendURL(const std::string& u) override { url("LocationSend", u); }
    void setTrackingFenceContentURL(const std::string& u) override { url("TrackingFenceContent", u); }
    void setTrackingWBIOURL(const std::string& u) override { url("TrackingWBIO", u); }
    void setPresenceParameterInfoURL(const std::string& u) override { url("PresenceParameterInfo", u); }
    void checkServerLastModified(const std::string& uuid, int which) override {
        journal->add("sync.checkServerLastModified " + uuid + " " + std::to_string(which));
    }
    void loadPresenceBeaconInfo(const std::string& uuid) override { journal->add("sync.loadPresenceBeaconInfo " + uuid); }
    // The path comes before the uuid in the entry, as in the parameters.
    void loadPresenceBeaconInfoFromFile(const std::string& path, const std::string& uuid) override {
        journal->add("sync.loadPresenceBeaconInfoFromFile " + path + " " + uuid);
    }
    void loadNodeInfo(const std::string& uuid) override { journal->add("sync.loadNodeInfo " + uuid); }
    void loadNodeInfoFromFile(const std::string& path, const std::string& uuid) override {
        journal->add("sync.loadNodeInfoFromFile " + path + " " + uuid);
    }
    void loadGeofenceInfo(const std::string& uuid) override { journal->add("sync.loadGeofenceInfo " + uuid); }
    void stopAllServerSync() override { journal->add("sync.stopAllServerSync"); }
    // The entry carries no arguments; uuid, position, floor and node go to locations instead, and
    // the geofence info is dropped.
    void sendLocation(const std::string& uuid, const Pos& pos, int64_t floor, int64_t nodeIdx,
                      const std::optional<GeofenceInfo>&) override {
        // Held across both steps, so locations and journal entries keep the same order. Taking the
        // journal's lock inside is harmless because the journal calls nothing back while holding
        // it. A test that reads locations while another thread may send should hold this mutex
        // too.
        std::lock_guard lock(mutex);
        locations.push_back({uuid, pos, floor, nodeIdx});
        journal->add("sync.sendLocation");
    }
    // With uuid U, fence 7, type IN, content 3 and floor 2 the entry reads "sync.sendGeofenceInfo
    // U 7 IN 3 2".
    void sendGeofenceInfo(const std::string& uuid, int64_t fcNum, const std::string& evtType, int64_t conNum,
                          int64_t floor) override {
        journal->add("sync.sendGeofenceInfo " + uuid + " " + std::to_string(fcNum) + " " + evtType + " " +
                     std::to_string(conNum) + " " + std::to_string(floor));
    }
    void sendInOutInfo(const std::string& uuid, const std::string& type) override {
        journal->add("sync.sendInOutInfo " + uuid + " " + type);
    }

    struct Sent {
        std::string uuid;
        Pos pos;
        int64_t floor;
        int64_t nodeIdx;
    };
    std::shared_ptr<CallJournal> journal;
    std::mutex mutex;
    std::vector<Sent> locations;
    // Keyed by the short name given to url(), for example "MapInfo", not by the setter's name.
    std::map<std::string, std::string> urls;
    StatusListenerDelegate* dataLoadListener = nullptr;
    std::shared_ptr<BeaconUpdateListenerDelegate> syncListener;
    // What the engine passed at creation.
    PresenceDataSink* engine = nullptr;
    // Empty when the engine passed no device id.
    std::optional<std::string> deviceId;

private:
    // For "MapInfo" this stores the URL under that key and records "sync.setMapInfoURL". The
    // address itself is not in the entry, so a test looks it up in urls; setting it again replaces
    // the address but adds a second entry.
    void url(const std::string& name, const std::string& u) {
        urls[name] = u;
        journal->add("sync.set" + name + "URL");
    }
};

// Detects nothing by itself: the current fence is whatever a test puts into current, and the other
// queries answer empty or null. Queries leave no entry in the journal.
class RecordingGeofencing : public GeofenceDetector {
public:
    explicit RecordingGeofencing(std::shared_ptr<CallJournal> j) : journal(std::move(j)) {}
    void setGeofenceDataMap(const std::map<int64_t, std::shared_ptr<GeofenceData>>& m) override {
        // The map is copied, but its GeofenceData objects remain shared with the caller.
        dataMap = m;
        journal->add("geofence.setGeofenceDataMap");
    }
    void changeFloorGeofence(int32_t floor) override {
        journal->add("geofence.changeFloorGeofence " + std::to_string(floor));
    }
    void startGeofenceDetecting() override { journal->add("geofence.startGeofenceDetecting"); }
    void stopGeofenceDetecting(bool leaves) override {
        // Flags are written as YES or NO, so a test must include the word when it counts this
        // call.
        journal->add(std::string("geofence.stopGeofenceDetecting ") + (leaves ? "YES" : "NO"));
    }
    void restartGeofenceDetecting() override { journal->add("geofence.restartGeofenceDetecting"); }
    void initGeofenceDetectStateValues(bool leaves) override {
        journal->add(std::string("geofence.initGeofenceDetectStateValues ") + (leaves ? "YES" : "NO"));
    }
    void setGeofenceBroadcastOn(bool on) override {
        journal->add(std::string("geofence.setGeofenceBroadcastOn ") + (on ? "YES" : "NO"));
    }
    std::optional<GeofenceInfo> getCurrentGeofenceInfo() const override { return current; }
    std::vector<GeofenceInfo> getCurrentGeofenceInfos() const override { return {}; }
    std::shared_ptr<GeofenceData> getGeofenceData() const override { return nullptr; }
    std::shared_ptr<GeofenceData> getFloorGeofenceData(int32_t) const override { return nullptr; }
    // The host's and the map's delegates are kept apart, so a test can tell which one was set and
    // call either on its own.
    void setGeofenceInfoDelegate(std::shared_ptr<GeofenceInfoDelegate> d) override {
        hostDelegate = std::move(d);
        journal->add("geofence.setGeofenceInfoDelegate");
    }
    void setGeofenceInfoDelegateForMap(std::shared_ptr<GeofenceInfoDelegate> d) override {
        mapDelegate = std::move(d);
        journal->add("geofence.setGeofenceInfoDelegateForMap");
    }

    std::shared_ptr<CallJournal> journal;
    std::map<int64_t, std::shared_ptr<GeofenceData>> dataMap;
    std::optional<GeofenceInfo> current;
    std::shared_ptr<GeofenceInfoDelegate> hostDelegate, mapDelegate;
    // Not owned; valid only while the engine that made this double lives.
    GeofenceHost* engine = nullptr;
};

// Records the calls but runs no in/out logic; inOutState() reports just what a test has put into
// state.
class RecordingInOut : public InOutTracker {
public:
    explicit RecordingInOut(std::shared_ptr<CallJournal> j) : journal(std::move(j)) {}
    // The answer is NO_INOUT whatever state holds, so a check through this double never reports a
    // change.
    int checkInOut() override {
        journal->add("inout.checkInOut");
        return PresenceConfig::NO_INOUT();
    }
    void resetWelByeInOut() override { journal->add("inout.resetWelByeInOut"); }
    void resumeWelByeInOut() override { journal->add("inout.resumeWelByeInOut"); }
    void suspendWelByeInOut() override { journal->add("inout.suspendWelByeInOut"); }
    void endInOut() override { journal->add("inout.endInOut"); }
    void startOldSignalRemover() override { journal->add("inout.startOldSignalRemover"); }
    void stopOldSignalRemover() override { journal->add("inout.stopOldSignalRemover"); }
    int getCurrentPresenceFloor() const override { return 0; }
    int inOutState() const override { return state; }
    // Leaves no trace in the journal, unlike the other setters here.
    void setLastInOut(double) override {}
    void setIN_TERM(int v) override { journal->add("inout.setIN_TERM " + std::to_string(v)); }
    void setOUT_TERM(int v) override { journal->add("inout.setOUT_TERM " + std::to_string(v)); }
    void setWelcomeTerm(int v) override { journal->add("inout.setWelcomeTerm " + std::to_string(v)); }
    // A double is printed with six decimals, so 30 is recorded as "inout.setGOODBYE_TERM
    // 30.000000", while the int setters would write plain "30".
    void setGOODBYE_TERM(double v) override { journal->add("inout.setGOODBYE_TERM " + std::to_string(v)); }
    void setWelcomeByeStayTerm(int v) override { journal->add("inout.setWelcomeByeStayTerm " + std::to_string(v)); }

    std::shared_ptr<CallJournal> journal;
    int state = PresenceConfig::NO_INOUT();
    InOutHost* engine = nullptr;
};

// Unlike the other doubles, this one really stores its data and answers lookups from it.
class RecordingContentTable : public SiteContentTable {
public:
    explicit RecordingContentTable(std::shared_ptr<CallJournal> j) : journal(std::move(j)) {}
    void setContentsList(const std::map<int64_t, std::shared_ptr<ContentInfo>>& c) override {
        // Replaces the whole table; contents from an earlier call are gone.
        contents = c;
        journal->add("content.setContentsList");
    }
    std::shared_ptr<ContentInfo> getContent(int64_t n) const override {
        // Uses find because the method is const and an unknown number must give null without
        // adding an entry.
        auto it = contents.find(n);
        return it == contents.end() ? nullptr : it->second;
    }
    std::shared_ptr<CallJournal> journal;
    std::map<int64_t, std::shared_ptr<ContentInfo>> contents;
};

// Records the scan results it is handed but detects no content; a test can call detectDelegate to
// play a detection.
class RecordingContentService : public BeaconContentService {
public:
    explicit RecordingContentService(std::shared_ptr<CallJournal> j) : journal(std::move(j)) {}
    void startBleAdService() override { journal->add("ad.startBleAdService"); }
    // Only the key, the average and the latest value passed as rssi are written: key K with -60
    // and -65 gives "ad.handleScanResult K -60 -65". The unnamed arguments are ignored.
    void handleScanResult(const std::string& key, const std::string&, int64_t, int64_t, int64_t avr, int64_t rssi,
                          double) override {
        journal->add("ad.handleScanResult " + key + " " + std::to_string(avr) + " " + std::to_string(rssi));
    }
    void setBeaconContentDetectDelegate(std::shared_ptr<BeaconContentDetectDelegate> d) override {
        detectDelegate = std::move(d);
        journal->add("ad.setBeaconContentDetectDelegate");
    }
    void setAdvertiseUUID(const std::optional<std::string>& uuid) override {
        // A missing uuid is recorded as "ad.setAdvertiseUUID nil", so clearing it can be checked
        // as well.
        journal->add("ad.setAdvertiseUUID " + uuid.value_or("nil"));
    }
    // Null until a test fills updateDelegate, and not recorded.
    std::shared_ptr<BeaconUpdateListenerDelegate> sharedBeaconUpdateDelegate() const override { return updateDelegate; }
    void setCouponNotiTerm(int term) override { journal->add("ad.setCouponNotiTerm " + std::to_string(term)); }
    void clearAllCouponNotis() override { journal->add("ad.clearAllCouponNotis"); }

    std::shared_ptr<CallJournal> journal;
    std::shared_ptr<BeaconContentDetectDelegate> detectDelegate;
    std::shared_ptr<BeaconUpdateListenerDelegate> updateDelegate;
};

// A full set of recording parts sharing one journal; the makers keep what they made.
struct RecordingParts {
    // Must stay the first member: members are initialised in declaration order, and contents and
    // contentService below take this pointer in their initialisers.
    std::shared_ptr<CallJournal> journal = std::make_shared<CallJournal>();
    // This pointer and the next two stay null until the engine calls the matching maker.
    std::shared_ptr<RecordingSync> sync;
    std::shared_ptr<RecordingGeofencing> geofencing;
    std::shared_ptr<RecordingInOut> inOut;
    std::shared_ptr<RecordingContentTable> contents = std::make_shared<RecordingContentTable>(journal);
    std::shared_ptr<RecordingContentService> contentService = std::make_shared<RecordingContentService>(journal);

    // The makers capture this object by pointer, so it must stay in place and outlive every use of
    // the returned parts. A copy of the struct would not receive what they make.
    EngineParts parts() {
        EngineParts p;
        p.makeServerSync = [this](PresenceDataSink& engine, const std::optional<std::string>& deviceId) {
            // Each call makes a new double and replaces the kept pointer, so after a second engine
            // is made the test sees only the newer double, while both still write to the same
            // journal.
            sync = std::make_shared<RecordingSync>(journal);
            sync->engine = &engine;
            sync->deviceId = deviceId;
            return sync;
        };
        p.geofencingInstance = [this](GeofenceHost& engine) {
            geofencing = std::make_shared<RecordingGeofencing>(journal);
            geofencing->engine = &engine;
            return geofencing;
        };
        p.makeInOut = [this](InOutHost& engine) {
            inOut = std::make_shared<RecordingInOut>(journal);
            inOut->engine = &engine;
            return inOut;
        };
        // The table and the content service exist before any engine does, so a test can fill them
        // in advance, and each call hands out the same object.
        p.contentProvider = [this] { return contents; };
        // The tracker is not used, so no strongest beacon ever reaches the double this way.
        p.contentService = [this](std::weak_ptr<StrongestBeaconTracker>) { return contentService; };
        return p;
    }
};

}  // namespace tavro::testing
