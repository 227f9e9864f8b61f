/*
 * Supplies the maker functions through which the engine gets its server sync, geofencing, in/out
 * tracking, content table and content delivery. One set makes inert objects that ignore what they
 * are told and answer with null, empty or neutral values, so their callers need no check for a
 * part that is absent. The process-wide set starts as a copy of the inert one and then has its
 * five makers replaced by those for the working parts. No part is built when a set is put
 * together; that happens when a maker is called.
 */
#include "positioning/Engine/EngineParts.h"

#include "positioning/Engine/TavroPresenceMonService.h"
#include "positioning/Engine/BleAdService.h"
#include "positioning/Engine/ContentProvider.h"
#include "positioning/Engine/GeofencingManager.h"
#include "positioning/Engine/InOutMachine.h"
#include "positioning/SdkCommon/PresenceConfig.h"
#include "positioning/ServerSync/TavroBleServerSync.h"

namespace tavro {
namespace {

// Neither listener is kept and the load calls return at once, so no completion callback ever comes
// from this object. Code that waits for a load to complete before going on will not go on with
// this part.
class InertSync : public SiteDataSync {
public:
    void setDataLoadCompletedListener(StatusListenerDelegate*) override {}
    void setSyncCompletedListener(std::shared_ptr<BeaconUpdateListenerDelegate>) override {}
    void setLastModifiedURL(const std::string&) override {}
    void setMapInfoURL(const std::string&) override {}
    void setChaosInfoURL(const std::string&) override {}
    void setPresenceBeaconInfoURL(const std::string&) override {}
    void setNodeInfoURL(const std::string&) override {}
    void setGeofenceInfoURL(const std::string&) override {}
    void setBeaconInfoURL(const std::string&) override {}
    void setContentInfoURL(const std::string&) override {}
    void setLocationSendURL(const std::string&) override {}
    void setTrackingFenceContentURL(const std::string&) override {}
    void setTrackingWBIOURL(const std::string&) override {}
    void setPresenceParameterInfoURL(const std::string&) override {}
    void checkServerLastModified(const std::string&, int) override {}
    void loadPresenceBeaconInfo(const std::string&) override {}
    void loadPresenceBeaconInfoFromFile(const std::string&, const std::string&) override {}
    void loadNodeInfo(const std::string&) override {}
    void loadNodeInfoFromFile(const std::string&, const std::string&) override {}
    void loadGeofenceInfo(const std::string&) override {}
    void stopAllServerSync() override {}
    void sendLocation(const std::string&, const Pos&, int64_t, int64_t, const std::optional<GeofenceInfo>&) override {}
    void sendGeofenceInfo(const std::string&, int64_t, const std::string&, int64_t, int64_t) override {}
    void sendInOutInfo(const std::string&, const std::string&) override {}
};

// Nothing is expressed in three ways here, and callers must handle each: an empty optional for the
// current fence, an empty vector for the list, and a null pointer for the fence data.
class InertGeofencing : public GeofenceDetector {
public:
    void setGeofenceDataMap(const std::map<int64_t, std::shared_ptr<GeofenceData>>&) override {}
    void changeFloorGeofence(int32_t) override {}
    void startGeofenceDetecting() override {}
    void stopGeofenceDetecting(bool) override {}
    void restartGeofenceDetecting() override {}
    void initGeofenceDetectStateValues(bool) override {}
    void setGeofenceBroadcastOn(bool) override {}
    std::optional<GeofenceInfo> getCurrentGeofenceInfo() const override { return std::nullopt; }
    std::vector<GeofenceInfo> getCurrentGeofenceInfos() const override { return {}; }
    std::shared_ptr<GeofenceData> getGeofenceData() const override { return nullptr; }
    std::shared_ptr<GeofenceData> getFloorGeofenceData(int32_t) const override { return nullptr; }
    void setGeofenceInfoDelegate(std::shared_ptr<GeofenceInfoDelegate>) override {}
    void setGeofenceInfoDelegateForMap(std::shared_ptr<GeofenceInfoDelegate>) override {}
};

class InertInOut : public InOutTracker {
public:
    // Gives the same neutral state as inOutState, so code that compares the two sees no
    // transition. removeOldSignals calls this on each run, whichever in/out part is in use.
    int checkInOut() override { return PresenceConfig::NO_INOUT(); }
    void resetWelByeInOut() override {}
    void resumeWelByeInOut() override {}
    void suspendWelByeInOut() override {}
    void endInOut() override {}
    void startOldSignalRemover() override {}
    void stopOldSignalRemover() override {}
    // The interface returns a plain int, so this 0 cannot be told apart from a real answer of 0.
    int getCurrentPresenceFloor() const override { return 0; }
    int inOutState() const override { return PresenceConfig::NO_INOUT(); }
    void setLastInOut(double) override {}
    void setIN_TERM(int) override {}
    void setOUT_TERM(int) override {}
    void setWelcomeTerm(int) override {}
    void setGOODBYE_TERM(double) override {}
    void setWelcomeByeStayTerm(int) override {}
};

class InertContentTable : public SiteContentTable {
public:
    void setContentsList(const std::map<int64_t, std::shared_ptr<ContentInfo>>&) override {}
    // Null for any id, including one that was just handed to setContentsList, because that list is
    // not stored.
    std::shared_ptr<ContentInfo> getContent(int64_t) const override { return nullptr; }
};

class InertContentService : public BeaconContentService {
public:
    void startBleAdService() override {}
    void handleScanResult(const std::string&, const std::string&, int64_t, int64_t, int64_t, int64_t, double) override {}
    void setBeaconContentDetectDelegate(std::shared_ptr<BeaconContentDetectDelegate>) override {}
    void setAdvertiseUUID(const std::optional<std::string>&) override {}
    // Callers can get null here and must check before they register or call the delegate.
    std::shared_ptr<BeaconUpdateListenerDelegate> sharedBeaconUpdateDelegate() const override { return nullptr; }
    void setCouponNotiTerm(int) override {}
    void clearAllCouponNotis() override {}
};

}  // namespace

// Each call returns a new, independent set, so a test can replace single makers in its copy
// without touching installed().
EngineParts EngineParts::inert() {
    EngineParts parts;
    parts.makeServerSync = [](PresenceDataSink&, const std::optional<std::string>&) {
        return std::make_shared<InertSync>();
    };
    // Makes a new object on each call, unlike the installed maker, which hands out the
    // process-wide manager. The host reference is ignored, so the inert detector has no tie to the
    // engine's lifetime.
    parts.geofencingInstance = [](GeofenceHost&) { return std::make_shared<InertGeofencing>(); };
    parts.makeInOut = [](InOutHost&) { return std::make_shared<InertInOut>(); };
    parts.contentProvider = [] { return std::make_shared<InertContentTable>(); };
    parts.contentService = [](std::weak_ptr<StrongestBeaconTracker>) { return std::make_shared<InertContentService>(); };
    return parts;
}

// The set is built once, on the first call, and the language makes that step thread-safe. The
// reference returned is mutable, and a maker replaced through it is what later callers get; such a
// replacement has no lock of its own.
EngineParts& EngineParts::installed() {
    static EngineParts parts = [] {
        // Starting from the inert set means a maker that is not overwritten below can still be
        // called. An empty std::function would throw std::bad_function_call instead.
        EngineParts p = inert();
        p.makeServerSync = [](PresenceDataSink& engine, const std::optional<std::string>& deviceId)
            -> std::shared_ptr<SiteDataSync> {
            // Held weakly where the engine is shared, so that a parse finishing after the
            // engine is gone hands nothing to it.
            if (auto* service = dynamic_cast<TavroPresenceMonService*>(&engine)) {
                // weak_from_this gives an expired pointer when no shared_ptr owns the engine,
                // which is also the case while its constructor is still running. The maker has to
                // be called after the engine is in its shared_ptr for the weak route to be taken.
                std::weak_ptr<TavroPresenceMonService> weak = service->weak_from_this();
                if (!weak.expired()) return TavroBleServerSync::create(weak, deviceId);
            }
            // Reached when the sink is not a TavroPresenceMonService, or is one that no shared_ptr
            // owns. The engine is then passed on as a plain reference.
            return TavroBleServerSync::createUnowned(engine, deviceId);
        };
        p.geofencingInstance = [](GeofenceHost& engine) {
            return std::static_pointer_cast<GeofenceDetector>(GeofencingManager::initInstance(engine));
        };
        p.makeInOut = [](InOutHost& engine) {
            // Builds a new machine per call, bound to the engine by reference, whereas the
            // geofencing and content table makers go through a shared instance.
            return std::static_pointer_cast<InOutTracker>(std::make_shared<InOutMachine>(engine));
        };
        p.contentProvider = [] { return std::static_pointer_cast<SiteContentTable>(ContentProvider::sharedInstance()); };
        p.contentService = [](std::weak_ptr<StrongestBeaconTracker> tracker) {
            // The tracker travels as a weak_ptr, so passing it here does not by itself keep the
            // scanning service's tracker alive.
            return std::static_pointer_cast<BeaconContentService>(std::make_shared<BeaconContentDelivery>(std::move(tracker)));
        };
        return p;
    }();
    return parts;
}

}  // namespace tavro
