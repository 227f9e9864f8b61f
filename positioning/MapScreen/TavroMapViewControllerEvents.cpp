// The engine's events on the map screen.
#include "positioning/Engine/TavroPresenceMonService.h"
#include "positioning/MapScreen/TavroMapViewController.h"

namespace tavro {

// Passes the engine's events on to the map screen. A loaded graph refreshes the node display, a
// detected floor switches the plan, a finished map download reloads the map, and a position moves
// the marker and, outside navigation, the camera. The other events are ignored.
void TavroMapViewController::onNodeLoaded(const std::shared_ptr<Graph>&) { updateNodeInfo(true); }

void TavroMapViewController::onPresenceBeaconLoaded(const std::shared_ptr<BeaconMap>&) {}

void TavroMapViewController::onFloorChangedDetected(int64_t floor) {
    if (floor != currentFloor) changeFloor(floor, true);
    // Recorded even when the floor is already shown, because onClickFloorBtn compares against it
    // to choose between resuming and pausing positioning.
    lastChangedFloor = floor;
}

void TavroMapViewController::onGeofenceDataLoaded(const std::shared_ptr<GeofenceData>&) {}
void TavroMapViewController::onGeofenceEntered(const GeofenceInfo&, const std::shared_ptr<ContentInfo>&) {}
void TavroMapViewController::onGeofenceOuted(const GeofenceInfo&, const std::shared_ptr<ContentInfo>&) {}
void TavroMapViewController::onGeofenceStayed(const GeofenceInfo&, int64_t, const std::shared_ptr<ContentInfo>&) {}
void TavroMapViewController::onGeofenceSeatAlarmDetected(const GeofenceInfo&, int64_t) {}

void TavroMapViewController::onStatusChanged(const std::shared_ptr<StatusInfo>& status) {
    if (!status || status->statusType != StatusInfo::STATUS_MAP_DOWNLOADED()) return;
    loadMapAndSetMapInfo();
    updateLocation();
}

void TavroMapViewController::onChangeServiceSettingsFinished(bool) {}

void TavroMapViewController::onLocationChanged(const Pos& pos, int64_t idx, bool) {
    // A zero in either coordinate is taken as no position, so the marker stays where it was.
    if (pos.x == 0 || pos.y == 0) return;
    if (idx >= 0) currentNodeIdx = idx;
    // This has to run before moveToCurrentPosition overwrites the marker's old position. Clearing
    // the flag here also lets moveToCenterCamera, which returns early while it is set, follow the
    // new position.
    if (!locMarker || locMarker->position.latitude != pos.x || locMarker->position.longitude != pos.y) {
        pendingAutoMove = false;
    }
    const platform::CLLocationCoordinate2D coordinate{pos.x, pos.y};
    moveToCurrentPosition(coordinate);
    if (presenceMonSvc) lastFloor = presenceMonSvc->getCurrentFloor();
    if (!presenceMonSvc || !presenceMonSvc->isNaviMode()) moveToCenterCamera(coordinate);
}

void TavroMapViewController::onAreaChanged(const std::optional<AreaInfo>&, const std::optional<AreaInfo>&) {}
void TavroMapViewController::onBeaconListReceived(const std::vector<platform::CLBeacon>&) {}
void TavroMapViewController::onOrientationChanged(const std::string&, double) {}
void TavroMapViewController::onOrientationAccuracyChanged(int64_t) {}

}  // namespace tavro
