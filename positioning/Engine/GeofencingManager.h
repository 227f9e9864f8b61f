#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <functional>
#include <string>
#include <vector>

#include "platform/foundation/MainQueue.h"
#include "positioning/Engine/GeofenceDetector.h"

namespace tavro {

// The detection state of one geofence: 0 outside, 1 entering, 2 inside, 3 leaving.
class GeofencingTriger {
public:
    explicit GeofencingTriger(const GeofenceInfo& target);

    enum class Event { None, Enter, Leave, Stay };
    // One heartbeat; the event it raises (a stay carries geofenceStayingSeconds).
    Event processGeofencing(const GeofenceInfo* inInfo, const GeofenceInfo* outInfo);

    int32_t geofenceTrigerCount = 0;
    bool terminateMe = false;
    int32_t geofenceStayingSeconds = 0;
    GeofenceInfo targetGeofenceInfo;
    int64_t geofenceState = 0;
    std::map<std::string, bool> extStayCheckingMap;

private:
    Event processStayingCount();
};

// Enter, stay and leave events for the current floor's geofences, from a heartbeat on main.
// Events are counted per geofence and action in the user defaults, need a content for the
// action, go to the engine for upload and to the host's and the map screen's delegates.
class GeofencingManager : public GeofenceDetector, public std::enable_shared_from_this<GeofencingManager> {
public:
    explicit GeofencingManager(GeofenceHost& host);
    // A new manager for the engine, which owns it; it becomes the shared one.
    static std::shared_ptr<GeofencingManager> initInstance(GeofenceHost& host);
    // The newest engine's manager while that engine lives, else none.
    static std::shared_ptr<GeofencingManager> sharedInstance();

    void setGeofenceDataMap(const std::map<int64_t, std::shared_ptr<GeofenceData>>& map) override;
    void changeFloorGeofence(int32_t floor) override;
    void startGeofenceDetecting() override;
    void stopGeofenceDetecting(bool reportLeaves) override;
    void restartGeofenceDetecting() override;
    void initGeofenceDetectStateValues(bool reportLeaves) override;
    void setGeofenceBroadcastOn(bool on) override;
    std::optional<GeofenceInfo> getCurrentGeofenceInfo() const override;
    std::vector<GeofenceInfo> getCurrentGeofenceInfos() const override;
    std::shared_ptr<GeofenceData> getGeofenceData() const override;
    std::shared_ptr<GeofenceData> getFloorGeofenceData(int32_t floor) const override;
    void setGeofenceInfoDelegate(std::shared_ptr<GeofenceInfoDelegate> delegate) override;
    void setGeofenceInfoDelegateForMap(std::shared_ptr<GeofenceInfoDelegate> delegate) override;

    void startGeofenceDetectHeartBeatTimer();
    void killGeofenceDetectHeartBeatTimer();
    void heartBeatTimerGeofenceExpired();
    void processGeofenceEnterAndOut(const Pos& pos);

    bool processGeofenceEventNumCounting(int64_t fcNum, const std::optional<std::string>& action, int64_t limit);
    static std::optional<std::string> makeGeofenceEventNumKey(int64_t fcNum, const std::optional<std::string>& action);
    void checkIfGeofencePreferenceExpired();

    bool geofenceBroadcastOn() const;
    std::optional<GeofenceInfo> nearestGeofenceInfo() const;

private:
    struct Pending {
        GeofencingTriger::Event event;
        GeofenceInfo info;
        int64_t seconds = 0;
    };
    std::vector<Pending> resetLocked(bool reportLeaves);
    void emit(const std::vector<Pending>& events);
    void emitOne(const Pending& p);
    void serveSlots(const std::function<void(GeofenceInfoDelegate&)>& call);

    GeofenceHost* host_;
    mutable std::recursive_mutex lock_;
    std::shared_ptr<platform::Timer> heartbeat_;
    uint64_t startGeneration_ = 0;
    std::map<std::string, std::shared_ptr<GeofencingTriger>> trigers_;
    bool broadcastOn_ = true;
    std::optional<std::map<int64_t, std::shared_ptr<GeofenceData>>> geofenceMap_;
    std::shared_ptr<GeofenceData> geofenceData_;
    std::shared_ptr<GeofenceInfoDelegate> delegate_;
    std::shared_ptr<GeofenceInfoDelegate> delegateForMap_;
    std::optional<GeofenceInfo> nearest_;
};

// Geometric queries over one floor's geofences (keys are "%d" of fcNum; a later geofence
// with the same number wins).
std::map<std::string, GeofenceInfo> containingGeofenceInfos(const GeofenceData& data, const Pos& p);
std::map<std::string, GeofenceInfo> containingOnlyBoundaryGeofenceInfos(const GeofenceData& data, const Pos& p);
// Under 10 m (strictly) by nearest vertex; the earlier one on a tie.
std::optional<GeofenceInfo> nearestGeofenceInfoFromNearestVertex(const GeofenceData& data, const Pos& p);

}  // namespace tavro
