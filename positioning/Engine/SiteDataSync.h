#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "positioning/BaseUtil/Pos.h"
#include "positioning/SdkCommon/Geofence.h"

namespace tavro {

class StatusListenerDelegate;
class BeaconUpdateListenerDelegate;

// The engine's site-data synchronisation: server addresses, modification-date checks,
// downloads and cached files (answered through the engine's data entry points), and the
// location, geofence and in/out uploads.
class SiteDataSync {
public:
    virtual ~SiteDataSync() = default;

    // Kept; nothing is told.
    virtual void setDataLoadCompletedListener(StatusListenerDelegate* listener) = 0;
    virtual void setSyncCompletedListener(std::shared_ptr<BeaconUpdateListenerDelegate> listener) = 0;

    virtual void setLastModifiedURL(const std::string& url) = 0;
    virtual void setMapInfoURL(const std::string& url) = 0;
    virtual void setChaosInfoURL(const std::string& url) = 0;
    virtual void setPresenceBeaconInfoURL(const std::string& url) = 0;
    virtual void setNodeInfoURL(const std::string& url) = 0;
    virtual void setGeofenceInfoURL(const std::string& url) = 0;
    virtual void setBeaconInfoURL(const std::string& url) = 0;
    virtual void setContentInfoURL(const std::string& url) = 0;
    virtual void setLocationSendURL(const std::string& url) = 0;
    virtual void setTrackingFenceContentURL(const std::string& url) = 0;
    virtual void setTrackingWBIOURL(const std::string& url) = 0;
    virtual void setPresenceParameterInfoURL(const std::string& url) = 0;

    // One modification-date check (CHECK_SERVER_* code; CHECK_SERVER_ALL every kind at once).
    virtual void checkServerLastModified(const std::string& uuid, int which) = 0;
    virtual void loadPresenceBeaconInfo(const std::string& uuid) = 0;
    virtual void loadPresenceBeaconInfoFromFile(const std::string& path, const std::string& uuid) = 0;
    virtual void loadNodeInfo(const std::string& uuid) = 0;
    virtual void loadNodeInfoFromFile(const std::string& path, const std::string& uuid) = 0;
    virtual void loadGeofenceInfo(const std::string& uuid) = 0;
    // Asks every registered worker to stop.
    virtual void stopAllServerSync() = 0;

    virtual void sendLocation(const std::string& uuid, const Pos& pos, int64_t floor, int64_t nodeIdx,
                              const std::optional<GeofenceInfo>& geofence) = 0;
    virtual void sendGeofenceInfo(const std::string& uuid, int64_t fcNum, const std::string& evtType, int64_t conNum,
                                  int64_t floor) = 0;
    virtual void sendInOutInfo(const std::string& uuid, const std::string& intType) = 0;
};

}  // namespace tavro
