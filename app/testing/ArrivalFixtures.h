#pragma once
// What the wayfinding resource server, the portal's arrival push path and the arrival server
// answer in the arrival scenarios: the scenario tests and the local servers serve the same text.
#include <string>

#include "platform/foundation/Json.h"

namespace app::testing {

inline constexpr const char kTargetsPath[] = "/mobile-ui/user/api/arrival/v3/";
inline constexpr const char kReceptionPath[] = "/mobile-ui/user/api/arrival/v2/";
inline constexpr const char kPushPath[] = "/mobile/login/user/api/arrival/push/v1";

// The resource server's site: version 7, its spot list and its (opaque) map file.
inline constexpr const char kWayvellVersionPath[] = "/Wayvell/pages/getversion.jsp";
inline constexpr const char kWayvellMapPath[] = "/Wayvell/upload/50/map_7.lbs";
inline constexpr const char kWayvellSpotsPath[] = "/Wayvell/upload/50/map_7.json";
inline constexpr const char kWayvellVersion[] =
    R"({"result":0,"uuid_list":[{"uuid":"E2C56DB5-DFFB-48D2-B060-D0F5A71096E0"}],)"
    R"("link":"L","jsonlink":"J","current_version":7,"list":[]})";
inline constexpr const char kWayvellMap[] = "site seven";
inline constexpr const char kWayvellSpots[] =
    R"({"spot_data":[{"id":"A1","major":"100","minor":"23","target_code":"GS,IM","status":"활성"},)"
    R"({"id":"B1","major":"100","minor":"24","target_code":"OS","status":"비활성"}]})";

// The third detector's spot list, served at the beacon server's base: spot A (1/1) of the
// internal medicine department and spot B (1/2) of orthopaedics, one floor up.
inline constexpr const char kDetectorSpots[] =
    R"({"result":true,"spot_data":[)"
    R"({"id":"S1","major":1,"minor":1,"dept_name":"내과","dept_code":"IM","dept_building":"본관","dept_floor":"1","rssiOffsetIos":-90},)"
    R"({"id":"S2","major":1,"minor":2,"dept_name":"정형외과","dept_code":"OS","dept_building":"본관","dept_floor":"2","rssiOffsetIos":-90}]})";

// The positioning server's site (the default site of the settings) on the beacon server:
// three presence beacons along a corridor of floor 1 (major 60001), the route nodes under
// them, the one content every beacon carries, and floor 1's plan.
inline constexpr const char kPositioningSite[] = "3D7C1A9E-5F2B-4C8D-A6E1-9B0F2D4C6E8A";
inline constexpr double kPositioningSiteLngs[3] = {126.99990, 127.00000, 127.00010};
inline std::string positioningSiteSync() {
    platform::Json dates = platform::Json::array();
    for (const char* kind : {"BEACON", "CONTENTS", "NODE", "FLOOR"}) dates.push_back({{"syncType", kind}, {"modDate", "1"}});
    return platform::Json{{"result", "success"}, {"data", dates}}.dump();
}
inline std::string positioningSitePresenceBeacons() {
    platform::Json list = platform::Json::array();
    for (int minor = 1; minor <= 3; ++minor)
        list.push_back({{"uuid", kPositioningSite}, {"majorVer", 60001}, {"minorVer", minor}, {"lat", 37.5},
                        {"lng", kPositioningSiteLngs[minor - 1]}, {"txPower", -59}});
    return platform::Json{{"result", "success"}, {"data", list}}.dump();
}
// Floor 1 within the south-west and north-east corners, its plan at the image address.
inline std::string positioningSiteFloorInfo(const std::string& imageUrl, double south, double west, double north,
                                            double east) {
    return platform::Json{{"result", "success"},
                          {"code", 0},
                          {"data", platform::Json::array({{{"uuid", kPositioningSite},
                                                           {"floor", 1},
                                                           {"swLat", south},
                                                           {"swLng", west},
                                                           {"neLat", north},
                                                           {"neLng", east},
                                                           {"deg", 0},
                                                           {"imgURL", imageUrl}}})}}
        .dump();
}
inline std::string positioningSiteBeaconMapping() {
    platform::Json list = platform::Json::array();
    for (int minor = 1; minor <= 3; ++minor)
        list.push_back({{"uuid", kPositioningSite}, {"majorVer", 60001}, {"minorVer", minor}, {"beaconNum", 100 + minor},
                        {"contents", platform::Json::array({{{"conNum", 7}, {"evtNum", 70}, {"conType", "CPN"}}})}});
    return platform::Json{{"result", "success"}, {"data", list}}.dump();
}
inline std::string positioningSiteContents() {
    return platform::Json{{"result", "success"},
                          {"data", platform::Json::array({{{"conNum", 7}, {"conName", "진료 도착 안내"},
                                                           {"conType", "CPN"}, {"rssi", -90}}})}}
        .dump();
}

// The portal's answer to the arrival push notice.
inline constexpr const char kPushAnswer[] = R"({"body":[{"returnCd":"0","returnMsg":"P1님 도착을 알렸습니다."}]})";

// An envelope of the arrival server with the given status and body list.
inline std::string arrivalEnvelope(const platform::Json& body, const std::string& status = "OK",
                                   const platform::Json& errors = platform::Json::array()) {
    platform::Json j = {{"elapsedTime", 3},     {"status", status},        {"errors", errors},
                        {"message", ""},        {"timestamp", "20260105"}, {"bodyType", "list"},
                        {"body", body}};
    return j.dump();
}

// The day's arrival targets: a department the spot serves and one it does not.
inline std::string scenarioArrivalTargets() {
    return arrivalEnvelope(platform::Json::array(
        {{{"visitDt", "20260105"}, {"reservationTm", "0930"}, {"deptCd", "IM"}, {"deptNm", "내과"},
          {"doctorNm", "김의사"}, {"visitStatusCd", "R"}},
         {{"visitDt", "20260105"}, {"reservationTm", "1030"}, {"deptCd", "OS"}, {"deptNm", "정형외과"},
          {"doctorNm", "박의사"}, {"visitStatusCd", "R"}}}));
}

// The reception, accepted.
inline std::string scenarioReceptionAnswer() {
    return arrivalEnvelope(platform::Json::array({{{"returnCd", "0"}, {"returnMsg", "접수되었습니다."}}}));
}

}  // namespace app::testing
