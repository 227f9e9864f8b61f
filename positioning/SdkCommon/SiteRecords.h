#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Json.h"

namespace tavro {

using Text = std::optional<std::string>;

// One beacon of the site's beacon mapping.
class BeaconInfo {
public:
    BeaconInfo() = default;
    BeaconInfo(Text id, Text name) : id(std::move(id)), beaconName(std::move(name)) {}
    Text id;
    Text uuid;
    int64_t major = 0;
    int64_t minor = 0;
    Text beaconName;
    Text macAddr;
    int64_t proximityRssi = -55;
    double ltt = 0;
    double lng = 0;
    int64_t beaconNum = 0;
    int64_t comNum = 0;
    int64_t txPower = 0;
    int64_t battery = 0;
    Text beaconDesc;
    Text floor;
    double lastDate = 0;
    double modDate = 0;
    double regDate = 0;
    std::string description() const;
    void print() const;
};

class CodeAction {
public:
    CodeAction() = default;
    CodeAction(Text uuid, int64_t major, int64_t minor) : uuid(std::move(uuid)), major(major), minor(minor) {}
    Text uuid;
    int64_t major = 0;
    int64_t minor = 0;
    int64_t codeNum = 0;
    Text codeType;
    Text code;
    Text codeName;
    int64_t refNum = 0;
    Text refType;
    Text refSubType;
    double modDate = 0;
    double regDate = 0;
    std::string description() const;
    void print() const;
};

class ContentsMappingInfo {
public:
    ContentsMappingInfo() = default;
    ContentsMappingInfo(Text uuid, int64_t major, int64_t minor) : uuid(std::move(uuid)), major(major), minor(minor) {}
    Text uuid;
    int64_t major = 0;
    int64_t minor = 0;
    int64_t conNum = 0;
    int64_t evtNum = 0;
    Text conType;
    std::string description() const;
    void print() const;
};

class ContentInfo {
public:
    int64_t comNum = 0;
    int64_t conNum = 0;
    Text conType;
    Text conName;
    Text userID;
    int64_t acNum = 0;
    int64_t eventNum = 0;
    Text expFlag;
    int64_t rssi = 0;
    Text conDesc;
    double sDate = 0, eDate = 0, modDate = 0, regDate = 0;
    Text imgURL1, imgURL2, imgURL3, imgURL4, imgURL5;
    Text imgPath1, imgPath2, imgPath3, imgPath4, imgPath5;
    Text text1, text2, text3;
    Text url1, url2, url3;
    Text soundURL1, soundURL2, soundURL3;
    Text acName;
    std::string toString() const;
    void print() const;
};

class StatusInfo {
public:
    static int STATUS_NONE() { return 1; }
    static int STATUS_NODE_LOADED() { return 2; }
    static int STATUS_CONTENTS_LOADED() { return 3; }
    static int STATUS_MAP_DOWNLOADED() { return 4; }
    int32_t statusType = 1;
    void setStatusType(int32_t type) { statusType = type; }
    std::string getDesc() const;
};

class TavroBranchInfo {
public:
    TavroBranchInfo() = default;
    TavroBranchInfo(Text branchId, Text branchName, Text uuid, double lat, double lng)
        : branchId(std::move(branchId)), branchName(std::move(branchName)), uuid(std::move(uuid)), centerLat(lat),
          centerLng(lng) {}
    // The floor is kept only when it is a number.
    TavroBranchInfo(Text branchId, Text branchName, Text uuid, double lat, double lng, const platform::Json& dfFloor);
    Text branchId;
    Text branchName;
    Text uuid;
    double centerLat = 0;
    double centerLng = 0;
    std::optional<platform::Json> defaultFloor;
    std::string toString() const;
};

class BranchInfo {
public:
    int32_t defaultFloor = 0;
    Text name;
    double radius = 0;
    Text dwMapId;
    double positionLat = 0;
    double positionLng = 0;
    // The part of `name` tagged with the first preferred language ("ko:본관,en:Main Building").
    Text getLocalPositionName() const;
};

// The part of a language-tagged name that belongs to the first entry of "AppleLanguages"
// (cut at "-"): none without a name or a language list; the whole name without such a part.
Text localizedPart(const Text& name);
// The user's first preferred language without its region ("ko" of "ko-KR"); none when none is
// set. Read once, it serves many names through the form below.
std::optional<std::string> preferredLanguage();
Text localizedPart(const Text& name, const std::optional<std::string>& language);

}  // namespace tavro
