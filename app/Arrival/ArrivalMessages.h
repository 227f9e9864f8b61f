#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Json.h"

namespace app {

// One arrival target of the patient for the day, as the arrival server lists it.
struct APIResponseArrivalTargetList {
    std::string visitDt;
    std::string reservationTm;
    std::string deptCd;
    std::string deptNm;
    std::optional<std::string> doctorId;
    std::string doctorNm;
    // "R" marks a target whose arrival may be registered.
    std::string visitStatusCd;
    std::optional<std::string> receiptNo;
    std::optional<std::string> centerCd;

    static std::optional<APIResponseArrivalTargetList> fromJson(const platform::Json& value, std::string* error);
    platform::Json toJson() const;
    bool operator==(const APIResponseArrivalTargetList&) const = default;
};

// The outcome of a reception request.
struct APIResponseConfirmArrival {
    std::string returnCd;
    std::string returnMsg;

    static std::optional<APIResponseConfirmArrival> fromJson(const platform::Json& value, std::string* error);
    platform::Json toJson() const;
    bool operator==(const APIResponseConfirmArrival&) const = default;
};

// The arrival server's envelope around a list of records of one kind. Decoding is strict:
// every required key present and of its type, numbers never taken for texts, one bad body
// element failing the whole envelope. An absent or null "body" is no body, distinct from an
// empty list.
template <typename T>
struct APIResponseArray {
    int64_t elapsedTime = 0;
    std::string status;
    std::vector<std::string> errors;
    std::string message;
    std::string timestamp;
    std::string bodyType;
    std::optional<std::vector<T>> body;

    // The envelope of a response body; none with the reason in `error`.
    static std::optional<APIResponseArray> decode(std::string_view data, std::string* error = nullptr);
    static std::optional<APIResponseArray> fromJson(const platform::Json& value, std::string* error);
    platform::Json toJson() const;
    bool operator==(const APIResponseArray&) const = default;
};

using ArrivalTargetsResponse = APIResponseArray<APIResponseArrivalTargetList>;
using ConfirmArrivalResponse = APIResponseArray<APIResponseConfirmArrival>;

// The third beacon detector's spot: a site beacon with the department, building and floor
// it stands for and the signal threshold above which it counts. Text fields are none in a
// record made empty, "" when the spot object lacks the key, and none for a null or non-text
// value. Integer fields read a number or the leading integer of a text.
class Item_ZVSpotData {
public:
    // An empty record: every field absent (the stand-in when no spot is handed in).
    Item_ZVSpotData() = default;
    explicit Item_ZVSpotData(const platform::Json& spot);
    // A copy filled again from the copied record's own spot object.
    Item_ZVSpotData copy() const { return Item_ZVSpotData(savedData); }

    using Text = std::optional<std::string>;
    Text spot_id, hos_dept, spot_code, spot_name, spot_desc, spot_building, spot_floor, dept_code, spot_type,
        center_code, center_name, serviceCode, serviceName;
    int64_t rssiOffset = -90;
    int64_t spot_major = -1;
    int64_t spot_minor = -1;
    Text temp_field01, temp_field02, temp_field03, temp_field04, temp_field05, temp_field06, temp_field07,
        temp_field08, temp_field09, temp_field10;
    platform::Json savedData = platform::Json::object();

    const Text& getId() const { return spot_id; }
    const Text& getHos_dept() const { return hos_dept; }
    const Text& getSpotCode() const { return spot_code; }
    const Text& getSpotName() const { return spot_name; }
    const Text& getSpotDescription() const { return spot_desc; }
    const Text& getBuildingName() const { return spot_building; }
    const Text& getFloorName() const { return spot_floor; }
    const Text& getDeptCode() const { return dept_code; }
    const Text& getDeptType() const { return spot_type; }
    const Text& getCenterCode() const { return center_code; }
    const Text& getCenterName() const { return center_name; }
    const Text& getServiceCode() const { return serviceCode; }
    const Text& getServiceName() const { return serviceName; }
    // The threshold, not a measured signal.
    int64_t getRssi() const { return rssiOffset; }
    int64_t getMajor() const { return spot_major; }
    int64_t getMinor() const { return spot_minor; }

    // "major,minor" in decimal, as ranged beacons are matched against spots.
    std::string spotKey() const;
    static std::string spotKey(int64_t major, int64_t minor);
};

}  // namespace app
