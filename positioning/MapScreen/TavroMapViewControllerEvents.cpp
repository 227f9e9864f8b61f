// The engine's events on the map screen: route data and beacons loaded, positions (marker,
// camera, area text, route progress), compass heading and accuracy, the map file arriving,
// detected floors, geofence and in/out events. The engine delivers every one on main.
#include <utility>

#include "positioning/BaseUtil/Format.h"
#include "positioning/Engine/TavroPresenceMonService.h"
#include "positioning/MapScreen/TavroMapViewController.h"
#include "positioning/MapSite/Location.h"
#include "positioning/SdkCommon/PresenceConfig.h"

namespace tavro {

void TavroMapViewController::onNodeLoaded(const std::shared_ptr<Graph>& /*graph*/) { updateNodeInfo(true); }

void TavroMapViewController::onPresenceBeaconLoaded(const std::shared_ptr<BeaconMap>& beacons) {
    if (!beacons) return;
    beaconArray.clear();
    for (const auto& [key, beacon] : *beacons) beaconArray.push_back(beacon);
}

void TavroMapViewController::onLocationChanged(const Pos& pos, int64_t idx, bool isOutOfPath) {
    // Zero stands for no position.
    if (pos.x == 0 || pos.y == 0) return;
    if (idx >= 0) currentNodeIdx = idx;
    if (!locMarker || locMarker->position.latitude != pos.x || locMarker->position.longitude != pos.y)
        pendingAutoMove = false;
    auto start = startPosTxtEdit;
    if (idx != 0 && start && start->text().empty() && !start->isEditing()) {
        start->setText(kCurrentPositionName);
        firstEnter = false;
    }
    if (isShowNaviPathImmediately) {
        // Only the first position after the screen opened may start the caller's route.
        if (nowMs() - lastLaunchedTiem < 5000) onclearPosNaviBtnClick(nullptr);
        isShowNaviPathImmediately = false;
    }
    auto engine = presenceMonSvc;
    bool guiding = engine && engine->isNaviMode();
    if (guiding) {
        // Without its direction box the guidance view shows the route alone.
        if (directionContainView && directionContainView->isHidden()) {
            if (locMarker) locMarker->setMap(nullptr);
            return;
        }
        if (locMarker) locMarker->setMap(mapView);
    }
    if (auto area = makeAreaInfomationStr(currentNodeIdx)) {
        if (auto label = areaInfoLabel) {
            label->setText(*area);
            adjustAreaLabelWidthToTextWith();
            label->setHidden(false);
        }
    } else if (auto label = areaInfoLabel) {
        label->setHidden(true);
    }
    platform::CLLocationCoordinate2D coordinate{pos.x, pos.y};
    moveToCurrentPosition(coordinate);
    if (engine) lastFloor = engine->getCurrentFloor();
    if (!guiding)
        moveToCenterCamera(coordinate);
    else
        drawPositionOnPath(idx, isOutOfPath);
}

void TavroMapViewController::onOrientationChanged(const std::string& direction, double degree) {
    lastDirectionBySensor = direction;
    lastDegreeBySensor = degree;
    if (rotationMapOption == 3) {
        if (autoRotateFlag) updateBearing(degree);
    } else if (rotationMapOption == 2) {
        if (autoRotateFlag && direction != prev_direction) {
            updateBearing(getAdjustDegree(degree));
            prev_direction = direction;
        }
    }
}

void TavroMapViewController::onOrientationAccuracyChanged(int64_t level) {
    if (level <= 0)
        showSensorAdjustingAlertView();
    else
        dismissSensorAdjustingAlertAlertView();
}

void TavroMapViewController::onStatusChanged(const std::shared_ptr<StatusInfo>& status) {
    if (!status || status->statusType != StatusInfo::STATUS_MAP_DOWNLOADED()) return;
    loadMapAndSetMapInfo();
    updateLocation();
}

void TavroMapViewController::onFloorChangedDetected(int64_t floor) {
    if (floor != currentFloor) changeFloor(floor, true);
    lastChangedFloor = floor;
}

void TavroMapViewController::onGeofenceDataLoaded(const std::shared_ptr<GeofenceData>& data) { currentGeofenceData = data; }

std::string TavroMapViewController::geofenceMessage(const std::string& kind, const GeofenceInfo& info,
                                                    std::optional<int64_t> staySeconds,
                                                    const std::shared_ptr<ContentInfo>& content) {
    std::string message = sformat("[%s] fcName: %s, fcNum: %ld", kind.c_str(), textOrNull(info.fcName),
                                  static_cast<long>(info.fcNum));
    if (staySeconds) message += sformat(", staySec: %d", static_cast<int>(*staySeconds));
    if (content && content->conName)
        message = sformat("%s (conName: %s, conNum: %ld)", message.c_str(), content->conName->c_str(),
                          static_cast<long>(content->conNum));
    const std::pair<const char*, const Text*> fields[] = {
        {"field1", &info.field1}, {"field2", &info.field2}, {"field3", &info.field3},
        {"field4", &info.field4}, {"field5", &info.field5},
    };
    for (const auto& [name, value] : fields)
        if (*value && !(*value)->empty()) message = sformat("%s (%s: %s)", message.c_str(), name, (*value)->c_str());
    return message;
}

namespace {
const char* naviContentName(const std::shared_ptr<ContentInfo>& content) {
    return content ? textOrNull(content->conName) : "(null)";
}
}  // namespace

void TavroMapViewController::onGeofenceEntered(const GeofenceInfo& info, const std::shared_ptr<ContentInfo>& content) {
    MapUtil::log(sformat("MapViewController.onGeofenceEntered() fcName: %s conName: %s", textOrNull(info.fcName),
                         naviContentName(content)));
    showGeofenceToastMessage(geofenceMessage("ENTERED", info, std::nullopt, content));
}

void TavroMapViewController::onGeofenceOuted(const GeofenceInfo& info, const std::shared_ptr<ContentInfo>& content) {
    MapUtil::log(sformat("MapViewController.onGeofenceOuted() fcName: %s conName: %s", textOrNull(info.fcName),
                         naviContentName(content)));
    showGeofenceToastMessage(geofenceMessage("OUTED", info, std::nullopt, content));
}

void TavroMapViewController::onGeofenceStayed(const GeofenceInfo& info, int64_t stayedSeconds,
                                              const std::shared_ptr<ContentInfo>& content) {
    MapUtil::log(sformat("MapViewController.onGeofenceStayed() fcName: %s conName: %s stay: %d",
                         textOrNull(info.fcName), naviContentName(content), static_cast<int>(stayedSeconds)));
    showGeofenceToastMessage(geofenceMessage("STAYED", info, stayedSeconds, content));
}

void TavroMapViewController::onGeofenceSeatAlarmDetected(const GeofenceInfo& /*info*/, int64_t /*stayedSeconds*/) {}

void TavroMapViewController::showGeofenceToastMessage(const std::string& message) {
    if (!showGeofenceToast) return;
    showToast("[GEOFENCE]", message, 5.0);
}

void TavroMapViewController::onInOutDetected(const std::string& type, const std::shared_ptr<ContentInfo>& /*content*/) {
    if (type.empty()) return;
    const std::string site = location ? location->name : std::string();
    std::string message;
    if (type == PresenceConfig::TYPE_WELCOME())
        message = sformat("WELCOME to %s", site.c_str());
    else if (type == PresenceConfig::TYPE_GOODBYE())
        message = sformat("GOODBYE from %s", site.c_str());
    else if (type == PresenceConfig::TYPE_IN())
        message = sformat("Came In  to %s", site.c_str());
    else if (type == PresenceConfig::TYPE_OUT())
        message = sformat("OUT to %s", site.c_str());
    else
        return;
    auto alert = platform::AlertController::make(std::string("InOut"), message);
    alert->addAction(platform::AlertAction::make("확인", platform::AlertAction::Style::Default));
    present(alert, true);
}

void TavroMapViewController::onChangeServiceSettingsFinished(bool) {}
void TavroMapViewController::onAreaChanged(const std::optional<AreaInfo>&, const std::optional<AreaInfo>&) {}
// The ranged beacons are the engine's business.
void TavroMapViewController::onBeaconListReceived(const std::vector<platform::CLBeacon>&) {}

}  // namespace tavro
