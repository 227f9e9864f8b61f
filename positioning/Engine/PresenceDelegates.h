#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "positioning/Navigation/Graph.h"
#include "positioning/Scanner/ScannerInterfaces.h"
#include "positioning/SdkCommon/Geofence.h"
#include "positioning/SdkCommon/PresenceRecords.h"
#include "positioning/SdkCommon/SiteRecords.h"

namespace tavro {

class GeofenceData;

// The delegate protocols of the positioning library. The engine queues every event on the
// main queue and reads its slot inside the queued block. Operations are optional (empty
// defaults) unless pure. LocationListenerDelegate lives with the scanning service.

using BeaconMap = std::map<std::string, std::shared_ptr<TavroBeacon>>;

class InOutDelegate {
public:
    virtual ~InOutDelegate() = default;
    // "WELCOME", "GOODBYE", "IN" or "OUT" with the welcome/goodbye content or an empty one.
    virtual void onInOutDetected(const std::string& /*type*/, const std::shared_ptr<ContentInfo>& /*content*/) {}
    virtual void onInOutDetected(const std::string& /*type*/, const std::shared_ptr<TavroBranchInfo>& /*branch*/,
                                 const std::shared_ptr<ContentInfo>& /*content*/) {}
};

class FloorDetectedDelegate {
public:
    virtual ~FloorDetectedDelegate() = default;
    virtual void onFloorChangedDetected(int64_t /*floor*/) {}
};

class GeofenceInfoDelegate {
public:
    virtual ~GeofenceInfoDelegate() = default;
    virtual void onGeofenceDataLoaded(const std::shared_ptr<GeofenceData>& /*data*/) {}
    virtual void onGeofenceEntered(const GeofenceInfo& /*info*/, const std::shared_ptr<ContentInfo>& /*content*/) {}
    virtual void onGeofenceOuted(const GeofenceInfo& /*info*/, const std::shared_ptr<ContentInfo>& /*content*/) {}
    virtual void onGeofenceStayed(const GeofenceInfo& /*info*/, int64_t /*stayedSeconds*/,
                                  const std::shared_ptr<ContentInfo>& /*content*/) {}
    virtual void onGeofenceSeatAlarmDetected(const GeofenceInfo& /*info*/, int64_t /*stayedSeconds*/) {}
};

class BeaconContentDetectDelegate {
public:
    virtual ~BeaconContentDetectDelegate() = default;
    virtual void onBeaconContentDetected(const std::shared_ptr<ContentInfo>& /*content*/) {}
};

class StatusListenerDelegate {
public:
    virtual ~StatusListenerDelegate() = default;
    virtual void onStatusChanged(const std::shared_ptr<StatusInfo>& /*status*/) {}
    virtual void onChangeServiceSettingsFinished(bool /*success*/) {}
};

class NodeInfoDelegate {
public:
    virtual ~NodeInfoDelegate() = default;
    virtual void onNodeLoaded(const std::shared_ptr<Graph>& /*graph*/) {}
};

class BeaconInfoDelegate {
public:
    virtual ~BeaconInfoDelegate() = default;
    // A new map made for the call: beacon key -> presence beacon of the current floor.
    virtual void onPresenceBeaconLoaded(const std::shared_ptr<BeaconMap>& beacons) = 0;
};

class StrongestListenerDelegate {
public:
    virtual ~StrongestListenerDelegate() = default;
    virtual void onStrongestChanged(const std::string& /*beaconKey*/) {}
};

// Declared for hosts; nothing is sent to it.
class BranchInfoDelegate {
public:
    virtual ~BranchInfoDelegate() = default;
};

// Told by the site-data parsers, on their thread, when the beacon mapping or the contents
// have been replaced.
class BeaconUpdateListenerDelegate {
public:
    virtual ~BeaconUpdateListenerDelegate() = default;
    virtual void onBeaconDBUpdateCompleted(const std::string& uuid) = 0;
    virtual void onContentDBUpdateCompleted(const std::string& uuid) = 0;
};

}  // namespace tavro
