#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "positioning/BaseUtil/Pos.h"
#include "positioning/SdkCommon/Geofence.h"

namespace tavro {

class GeofenceInfoDelegate;

// The geofences of one floor, in the order the parser added them.
class GeofenceData {
public:
    void addGeofenceInfo(const std::shared_ptr<GeofenceInfo>& info) {
        if (info) geofenceInfos.push_back(info);
    }
    void clear() { geofenceInfos.clear(); }
    std::vector<std::shared_ptr<GeofenceInfo>> getGeofenceInfoArray() const { return geofenceInfos; }
    // A new record holding the same geofences.
    std::shared_ptr<GeofenceData> copy() const { return std::make_shared<GeofenceData>(*this); }

    std::vector<std::shared_ptr<GeofenceInfo>> geofenceInfos;
};

// What geofencing reads of the engine that owns it. The engine calls geofencing while it
// holds its own lock (from main, the filtering queue and parser threads), so call these
// without holding a lock of your own.
class GeofenceHost {
public:
    virtual ~GeofenceHost() = default;
    virtual std::optional<std::string> getPresenceUUID() const = 0;
    virtual int32_t getCurrentFloor() const = 0;
    // The last unsnapped estimate (a copy), or none.
    virtual std::optional<Pos> getCurrentRawPosForGeofence() const = 0;
    virtual void sendGeofenceInfo(const std::string& uuid, int32_t fcNum, const std::string& evtType, int32_t conNum,
                                  int32_t floor) = 0;
};

// Geofence detection over the engine's raw positions: per-floor data, the heartbeat, the
// host's and the map screen's geofence delegates.
class GeofenceDetector {
public:
    virtual ~GeofenceDetector() = default;
    virtual void setGeofenceDataMap(const std::map<int64_t, std::shared_ptr<GeofenceData>>& map) = 0;
    virtual void changeFloorGeofence(int32_t floor) = 0;
    virtual void startGeofenceDetecting() = 0;
    // reportLeaves: geofences the user is in report a leave first.
    virtual void stopGeofenceDetecting(bool reportLeaves) = 0;
    virtual void restartGeofenceDetecting() = 0;
    virtual void initGeofenceDetectStateValues(bool reportLeaves) = 0;
    virtual void setGeofenceBroadcastOn(bool on) = 0;
    virtual std::optional<GeofenceInfo> getCurrentGeofenceInfo() const = 0;
    virtual std::vector<GeofenceInfo> getCurrentGeofenceInfos() const = 0;
    virtual std::shared_ptr<GeofenceData> getGeofenceData() const = 0;
    virtual std::shared_ptr<GeofenceData> getFloorGeofenceData(int32_t floor) const = 0;
    virtual void setGeofenceInfoDelegate(std::shared_ptr<GeofenceInfoDelegate> delegate) = 0;
    virtual void setGeofenceInfoDelegateForMap(std::shared_ptr<GeofenceInfoDelegate> delegate) = 0;
};

}  // namespace tavro
