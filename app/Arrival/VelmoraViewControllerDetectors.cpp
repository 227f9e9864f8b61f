// The main controller as the delegate of the beacon detectors: the third detector's welcome
// and arrival, the positioning library's in/out, area, floor, geofence and content events,
// and the wayfinding framework's map events. Most only leave a line in the log; the welcome
// and "IN" greet, and the detections of a spot ask for the day's arrival targets.

#include "app/AppConfig.h"
#include "app/Arrival/WayvellManager.h"
#include "app/VelmoraViewController.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"

namespace app {
namespace {

// Turns detector and map callbacks into log lines through the detectorSay helpers, and starts
// follow-up work for a few of them. A welcome greets at once and calls requestArrivalTargets after
// a delay, while an arrival calls it directly; both skip it in one service mode. Beacon content
// takes a separate path, requestContentArrivalTargets, chosen by the bundle identifier. The end of
// a navigation stops the wayvell scan and its countdown, so a later startScan begins from rest.
constexpr const char kDetectorTag[] = "VelmoraViewController";
constexpr double kWelcomeQueryDelay = 3.0;
// At 2, the welcome and arrival handlers stop before requestArrivalTargets but have already
// logged, and the welcome has already greeted; any other value goes on to the query.
constexpr int kModeWithoutQueries = 2;

void detectorSay(const std::string& line) { platform::logInfo(kDetectorTag, line); }

std::string spotText(const Item_ZVSpotData::Text& text) { return text.value_or(""); }

std::string spotMajorMinor(const char* lead, const Item_ZVSpotData& spot) {
    return std::string(lead) + "major : " + std::to_string(spot.spot_major) +
           ", minor : " + std::to_string(spot.spot_minor);
}

void logSpotDetails(const Item_ZVSpotData& spot) {
    detectorSay("=====> 다른정보 실과명 : " + spotText(spot.spot_name) + ", 실과코드 : " + spotText(spot.spot_code) +
                ", 실과층 : " + spotText(spot.spot_floor) + ", 센터코드 : " + spotText(spot.center_code));
}

// Keeps two cases apart in the log: no area gives "(null)", while an area without id and name
// gives "[areaId : (null), areaName: (null)]".
std::string areaText(const std::optional<tavro::AreaInfo>& area) {
    if (!area) return "(null)";
    return "[areaId : " + area->areaId.value_or("(null)") + ", areaName: " + area->areaName.value_or("(null)") + "]";
}

// One geofence event: its header, the fence line and, when the fence has one, the content
// of its action.
void logGeofenceEvent(const char* header, const std::string& lead, const tavro::GeofenceInfo& info,
                      const std::shared_ptr<tavro::ContentInfo>& content, const char* action) {
    detectorSay(header);
    std::string line = lead + info.fcName.value_or("(null)") + ", fcNum: " + std::to_string(info.fcNum);
    if (content)
        line += ", conName: " + content->conName.value_or("(null)") + ", conNum: " + std::to_string(content->conNum);
    detectorSay(line + "\n");
    // The action word picks the content to print: ENTER, LEAVE or STAY, as the three callers pass
    // it. A fence with nothing for that word gets no third line.
    if (auto act = info.getContentForAction(std::string(action)))
        detectorSay("codeAction -  code: " + act->code.value_or("(null)") + ", codeNum: " + std::to_string(act->codeNum) +
                    ", codeName: " + act->codeName.value_or("(null)") + ", codeType: " +
                    act->codeType.value_or("(null)") + ", evtNum: " + std::to_string(act->evtNum) + "\n");
}

}  // namespace

// ---------------------------------------------------------------- third detector

bool VelmoraViewController::respondsTo(ZVBeaconControllerDelegate::Operation operation) const {
    // Answers yes for every operation but DidUpdateLocation, so an operation added to the enum
    // counts as handled until it is excluded here.
    return operation != ZVBeaconControllerDelegate::Operation::DidUpdateLocation;
}

void VelmoraViewController::ZVBeaconControllerWelcome(const Item_ZVSpotData& spot) {
    detectorSay("\n");
    detectorSay(spotMajorMinor("=====> 환영메시지 ", spot));
    showWelcomeMessage();
    logSpotDetails(spot);
    if (AppConfig::ARRIVAL_SERVICE_TYPE() == kModeWithoutQueries) return;
    std::weak_ptr<VelmoraViewController> weak = selfPointer();
    // The closure keeps its own copy of the spot, since the reference may be gone 3 seconds later,
    // and a weak pointer, so the wait does not keep the controller alive. If the controller has
    // gone by then, no query is made.
    platform::MainQueue::shared().asyncAfter(kWelcomeQueryDelay, [weak, spot] {
        if (auto self = weak.lock()) self->requestArrivalTargets(spot);
    });
}

void VelmoraViewController::ZVBeaconControllerArrived(const Item_ZVSpotData& spot, bool buildingChanged,
                                                      bool floorChanged) {
    detectorSay("\n");
    detectorSay(spotMajorMinor("=====> 도착로그 ", spot) + ", 건물변화 : " + (buildingChanged ? "YES" : "NO") +
                ", 층변화 " + (floorChanged ? "YES" : "NO"));
    logSpotDetails(spot);
    if (AppConfig::ARRIVAL_SERVICE_TYPE() == kModeWithoutQueries) return;
    // Asks at once, without the welcome's delay; the building and floor flags reach the log and do
    // not affect the query.
    requestArrivalTargets(spot);
}

void VelmoraViewController::ZVBeaconControllerSendMSG(const std::string& message) { detectorSay(message); }

// ---------------------------------------------------------------- positioning library

void VelmoraViewController::onInOutDetected(const std::string& code, const std::shared_ptr<tavro::ContentInfo>&) {
    detectorSay("- onInOutDetected : " + code);
    // The match is exact and case-sensitive: "in" or any other code is logged without a greeting.
    if (code == "IN") showWelcomeMessage();
    detectorSay("[ " + code + "  ] Event Received");
}

void VelmoraViewController::onLocationChanged(const tavro::Pos&, int64_t, bool) {}

void VelmoraViewController::onAreaChanged(const std::optional<tavro::AreaInfo>& previous,
                                          const std::optional<tavro::AreaInfo>& current) {
    detectorSay("- onAreaChanged -  prevAreaInfo : " + areaText(previous) + " , currentAreaInfo : " + areaText(current) +
                " ");
}

void VelmoraViewController::onFloorChangedDetected(int64_t floor) {
    detectorSay("- onFloorChangedDetected - floor: " + std::to_string(floor));
}

void VelmoraViewController::onGeofenceDataLoaded(const std::shared_ptr<tavro::GeofenceData>&) {
    detectorSay("- onGeofenceDataLoaded");
}

void VelmoraViewController::onGeofenceEntered(const tavro::GeofenceInfo& info,
                                              const std::shared_ptr<tavro::ContentInfo>& content) {
    logGeofenceEvent("- onGeofenceEntered", "onGeofenceEntered - fcName: ", info, content, "ENTER");
}

void VelmoraViewController::onGeofenceOuted(const tavro::GeofenceInfo& info,
                                            const std::shared_ptr<tavro::ContentInfo>& content) {
    logGeofenceEvent("- onGeofenceOuted", "onGeofenceOuted - fcName: ", info, content, "LEAVE");
}

void VelmoraViewController::onGeofenceStayed(const tavro::GeofenceInfo& info, int64_t stayedSeconds,
                                             const std::shared_ptr<tavro::ContentInfo>& content) {
    logGeofenceEvent("- onGeofenceStayed", "onGeofenceStayed -seconds: " + std::to_string(stayedSeconds) + ", fcName: ",
                     info, content, "STAY");
}

void VelmoraViewController::onBeaconContentDetected(const std::shared_ptr<tavro::ContentInfo>& content) {
    detectorSay("- onBeaconContentDetected :" + (content ? content->conName.value_or("") : std::string()));
    const std::string word = AppConfig::BEACON_CONTENT_EDITION_WORD();
    // find returns 0 for an empty word, so without the empty check every bundle identifier would
    // match. The request does not depend on the content: it is sent for a null one too.
    if (!word.empty() && bundleIdentifier().find(word) != std::string::npos) requestContentArrivalTargets();
}

// ---------------------------------------------------------------- wayfinding map events

void VelmoraViewController::mapDidChange(int mapIdx) {
    // The checks run left to right, so isThereBeacon is reached when both the manager and its
    // facade exist; if either is absent the line says false.
    const bool checked = wayvell && wayvell->_beacon && wayvell->_beacon->isThereBeacon();
    detectorSay("MapIdx: " + std::to_string(mapIdx) + ", checked : " + (checked ? "true" : "false"));
}

void VelmoraViewController::locationDidUpdate(const platform::Json& info) {
    // Where the patient is: the line keeps it redacted.
    if (!info.is_null()) detectorSay("locationDidUpdate : " + platform::redact(platform::json::compact(info)));
}

void VelmoraViewController::naviModeDidFinish(const platform::Json& info) {
    // The destination is a department the patient walked to, health information: redacted.
    if (!info.is_null()) detectorSay("naviModeDidFinish : " + platform::redact(platform::json::compact(info)));
    // A null info skips the log line above, not the stop below.
    if (!wayvell) return;
    if (wayvell->_beacon) {
        wayvell->_beacon->stopScan();
        // Stopping the scan is not enough here: the countdown has its own repeating timer.
        // invalidateWatch ends it and puts the count back to 6, the value startScan needs before
        // it creates a new timer.
        wayvell->invalidateWatch();
    } else {
        detectorSay("비콘이 존재하지 않습니다. startScan을 눌러 인스턴스를 새로 생성해 주세요.");
    }
}

}  // namespace app
