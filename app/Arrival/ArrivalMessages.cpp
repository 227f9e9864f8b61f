/*
 * Converts the arrival service's answers between JSON and typed records, and reads spot objects
 * into Item_ZVSpotData. The two halves differ in strictness. Answers are decoded field by field,
 * and the first missing or mistyped field rejects the whole answer with a text naming the problem.
 * Spot objects are read leniently: a bad field becomes empty or takes a default, and the rest is
 * kept. The envelope decodes its own fields first and then passes each body element to the record
 * type's fromJson.
 */
#include "app/Arrival/ArrivalMessages.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace app {
namespace {

// Answers false in every case, so a reader can report and fail in one return statement. Callers
// that do not want the reason may pass a null error.
bool messageDecodeFails(std::string* error, std::string why) {
    if (error) *error = std::move(why);
    return false;
}

// A required text: present, not null, a JSON string.
bool requiredMessageText(const platform::Json& object, const char* key, std::string& out, std::string* error) {
    auto it = object.find(key);
    // A key present with null counts as missing, but an empty string passes as a value.
    if (it == object.end() || it->is_null()) return messageDecodeFails(error, std::string("missing \"") + key + "\"");
    if (!it->is_string()) return messageDecodeFails(error, std::string("\"") + key + "\" is not a string");
    out = it->get<std::string>();
    return true;
}

// An optional text: missing or null leaves it absent; any other type fails.
bool optionalMessageText(const platform::Json& object, const char* key, std::optional<std::string>& out,
                  std::string* error) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        out.reset();
        return true;
    }
    if (!it->is_string()) return messageDecodeFails(error, std::string("\"") + key + "\" is not a string");
    out = it->get<std::string>();
    return true;
}

// Accepts a number written with a fraction point if it is whole: 12 and 12.0 both give 12, while
// 12.5 and the text "12" fail.
bool requiredMessageInteger(const platform::Json& object, const char* key, int64_t& out, std::string* error) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return messageDecodeFails(error, std::string("missing \"") + key + "\"");
    if (it->is_number_integer()) {
        // Tested before the signed read, because an unsigned value above the signed maximum would
        // come out as a different number.
        if (it->is_number_unsigned() && it->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
            return messageDecodeFails(error, std::string("\"") + key + "\" does not fit 64 bits");
        out = it->get<int64_t>();
        return true;
    }
    if (it->is_number_float()) {
        double value = it->get<double>();
        // An integral value within the signed 64-bit range (2^63 itself is outside).
        if (std::isfinite(value) && std::trunc(value) == value && value >= -9223372036854775808.0 &&
            value < 9223372036854775808.0) {
            out = static_cast<int64_t>(value);
            return true;
        }
    }
    return messageDecodeFails(error, std::string("\"") + key + "\" is not an integer");
}

// An absent value leaves its key out instead of writing null; optionalMessageText reads both as
// absent.
void putOptionalMessageText(platform::Json& object, const char* key, const std::optional<std::string>& value) {
    if (value) object[key] = *value;
}

// A text field of a spot object: "" when the key is absent, none for null or a value that
// is not text.
std::optional<std::string> spotFieldText(const platform::Json& spot, const char* key) {
    auto it = spot.find(key);
    if (it == spot.end()) return std::string();
    if (!it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// An integer field of a spot object: a number (truncated), or the leading integer of a text;
// the default for anything else.
int64_t spotInteger(const platform::Json& spot, const char* key, int64_t fallback) {
    auto it = spot.find(key);
    if (it == spot.end()) return fallback;
    if (it->is_number_integer()) {
        // Unlike requiredMessageInteger, which fails here, an oversized value is held at the
        // maximum.
        if (it->is_number_unsigned() && it->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
            return std::numeric_limits<int64_t>::max();
        return it->get<int64_t>();
    }
    if (it->is_number_float()) {
        double value = it->get<double>();
        if (!std::isfinite(value)) return fallback;
        // 9.2e18 lies a little below 2^63, about 9.223e18, so the cast below stays within range.
        // Casting a double outside the range would be undefined behaviour.
        if (value >= 9.2e18) return std::numeric_limits<int64_t>::max();
        if (value <= -9.2e18) return std::numeric_limits<int64_t>::min();
        return static_cast<int64_t>(value);
    }
    if (it->is_string()) {
        const std::string& text = it->get_ref<const std::string&>();
        size_t i = 0;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
        // Text without a leading number gives 0 and not the fallback, so "" and "abc" read as 0.
        // "12abc" reads as 12 and " -90" as -90.
        if (i >= text.size() || text[i] < '0' || text[i] > '9') return 0;
        int64_t value = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            int digit = text[i] - '0';
            // Tests for overflow before multiplying. At 922337203685477580 a next digit of 7 still
            // fits and gives the maximum; with 8 the limit drops to 922337203685477579, so the
            // result is held at the maximum, or at the minimum for a negative text.
            if (value > (std::numeric_limits<int64_t>::max() - digit) / 10)
                return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
            value = value * 10 + digit;
        }
        return negative ? -value : value;
    }
    return fallback;
}

}  // namespace

// The record is returned only when each field has passed. The chain of checks stops at the first
// failure, so error names that field and the partly filled record is discarded.
std::optional<APIResponseArrivalTargetList> APIResponseArrivalTargetList::fromJson(const platform::Json& value,
                                                                                   std::string* error) {
    if (!value.is_object()) {
        messageDecodeFails(error, "an arrival target is not an object");
        return std::nullopt;
    }
    APIResponseArrivalTargetList t;
    if (!requiredMessageText(value, "visitDt", t.visitDt, error) ||
        !requiredMessageText(value, "reservationTm", t.reservationTm, error) ||
        !requiredMessageText(value, "deptCd", t.deptCd, error) || !requiredMessageText(value, "deptNm", t.deptNm, error) ||
        !optionalMessageText(value, "doctorId", t.doctorId, error) || !requiredMessageText(value, "doctorNm", t.doctorNm, error) ||
        !requiredMessageText(value, "visitStatusCd", t.visitStatusCd, error) ||
        !optionalMessageText(value, "receiptNo", t.receiptNo, error) || !optionalMessageText(value, "centerCd", t.centerCd, error))
        return std::nullopt;
    return t;
}

// The keys must stay the same as those fromJson reads, or a record written here could not be read
// back.
platform::Json APIResponseArrivalTargetList::toJson() const {
    platform::Json j = {{"visitDt", visitDt}, {"reservationTm", reservationTm}, {"deptCd", deptCd},
                        {"deptNm", deptNm}};
    putOptionalMessageText(j, "doctorId", doctorId);
    j["doctorNm"] = doctorNm;
    j["visitStatusCd"] = visitStatusCd;
    putOptionalMessageText(j, "receiptNo", receiptNo);
    putOptionalMessageText(j, "centerCd", centerCd);
    return j;
}

// Both texts are required, but their content is not judged: a result that reports a refusal
// decodes just as well as a success.
std::optional<APIResponseConfirmArrival> APIResponseConfirmArrival::fromJson(const platform::Json& value,
                                                                             std::string* error) {
    if (!value.is_object()) {
        messageDecodeFails(error, "a reception result is not an object");
        return std::nullopt;
    }
    APIResponseConfirmArrival r;
    if (!requiredMessageText(value, "returnCd", r.returnCd, error) || !requiredMessageText(value, "returnMsg", r.returnMsg, error))
        return std::nullopt;
    return r;
}

platform::Json APIResponseConfirmArrival::toJson() const { return {{"returnCd", returnCd}, {"returnMsg", returnMsg}}; }

// Text that does not parse is reported apart from valid JSON of the wrong shape, which fromJson
// rejects.
template <typename T>
std::optional<APIResponseArray<T>> APIResponseArray<T>::decode(std::string_view data, std::string* error) {
    auto value = platform::json::parse(data, false);
    if (!value) {
        messageDecodeFails(error, "the answer is not JSON");
        return std::nullopt;
    }
    return fromJson(*value, error);
}

template <typename T>
std::optional<APIResponseArray<T>> APIResponseArray<T>::fromJson(const platform::Json& value, std::string* error) {
    if (!value.is_object()) {
        messageDecodeFails(error, "the envelope is not an object");
        return std::nullopt;
    }
    APIResponseArray<T> envelope;
    if (!requiredMessageInteger(value, "elapsedTime", envelope.elapsedTime, error) ||
        !requiredMessageText(value, "status", envelope.status, error))
        return std::nullopt;
    // The list is required even when there is nothing to report: "errors": [] passes, while a
    // missing key or null fails.
    auto errors = value.find("errors");
    if (errors == value.end() || errors->is_null()) {
        messageDecodeFails(error, "missing \"errors\"");
        return std::nullopt;
    }
    if (!errors->is_array()) {
        messageDecodeFails(error, "\"errors\" is not a list");
        return std::nullopt;
    }
    for (const auto& text : *errors) {
        if (!text.is_string()) {
            messageDecodeFails(error, "\"errors\" holds a value that is not a string");
            return std::nullopt;
        }
        envelope.errors.push_back(text.get<std::string>());
    }
    if (!requiredMessageText(value, "message", envelope.message, error) ||
        !requiredMessageText(value, "timestamp", envelope.timestamp, error) ||
        !requiredMessageText(value, "bodyType", envelope.bodyType, error))
        return std::nullopt;
    // A missing or null body leaves the member without a value, whereas an empty list gives a
    // present, empty vector. Callers can tell the two apart.
    auto body = value.find("body");
    if (body != value.end() && !body->is_null()) {
        if (!body->is_array()) {
            messageDecodeFails(error, "\"body\" is not a list");
            return std::nullopt;
        }
        std::vector<T> records;
        records.reserve(body->size());
        for (const auto& element : *body) {
            // One bad record rejects the whole envelope, so a caller does not get a shortened
            // list. The error is the record's own text and does not say which element it was.
            auto record = T::fromJson(element, error);
            if (!record) return std::nullopt;
            records.push_back(std::move(*record));
        }
        envelope.body = std::move(records);
    }
    return envelope;
}

template <typename T>
platform::Json APIResponseArray<T>::toJson() const {
    platform::Json j = {{"elapsedTime", elapsedTime}, {"status", status}, {"errors", errors},
                        {"message", message}, {"timestamp", timestamp}, {"bodyType", bodyType}};
    // Keeps the difference fromJson makes: no body writes no key, an empty body writes an empty
    // list.
    if (body) {
        platform::Json list = platform::Json::array();
        for (const auto& record : *body) list.push_back(record.toJson());
        j["body"] = std::move(list);
    }
    return j;
}

// The member templates are defined in this source file, so other files can link only against the
// instances named here. A new record type needs a line of its own, and must offer fromJson and
// toJson.
template struct APIResponseArray<APIResponseArrivalTargetList>;
template struct APIResponseArray<APIResponseConfirmArrival>;

// Anything but an object leaves the members at their initial values. Several members take their
// value from a key of another name, such as spot_code from "mac" and spot_name from "dept_name".
Item_ZVSpotData::Item_ZVSpotData(const platform::Json& spot) {
    if (!spot.is_object()) return;
    // Keeps the whole object, including keys that no member below reads.
    savedData = spot;
    spot_id = spotFieldText(spot, "id");
    hos_dept = spotFieldText(spot, "hos_dept");
    spot_code = spotFieldText(spot, "mac");
    spot_name = spotFieldText(spot, "dept_name");
    spot_desc = spotFieldText(spot, "dept_desc");
    spot_building = spotFieldText(spot, "dept_building");
    spot_floor = spotFieldText(spot, "dept_floor");
    dept_code = spotFieldText(spot, "dept_code");
    spot_type = spotFieldText(spot, "dept_type");
    center_code = spotFieldText(spot, "center_code");
    center_name = spotFieldText(spot, "center_name");
    serviceCode = spotFieldText(spot, "serviceCode");
    serviceName = spotFieldText(spot, "serviceName");
    // The defaults apply when the key is absent or holds null, a flag, a list or an object. A text
    // is parsed instead, so "-75" gives -75.
    rssiOffset = spotInteger(spot, "rssiOffsetIos", -90);
    spot_major = spotInteger(spot, "major", -1);
    spot_minor = spotInteger(spot, "minor", -1);
    // The position in this table must match the number in the key: entry 0 is filled from
    // "temp_field01", entry 9 from "temp_field10".
    Text* temps[] = {&temp_field01, &temp_field02, &temp_field03, &temp_field04, &temp_field05,
                     &temp_field06, &temp_field07, &temp_field08, &temp_field09, &temp_field10};
    for (int i = 0; i < 10; ++i) {
        // The longest key takes 12 characters and a terminator, which fits the 16 bytes.
        char key[16];
        std::snprintf(key, sizeof key, "temp_field%02d", i + 1);
        *temps[i] = spotFieldText(spot, key);
    }
}

// A spot with neither number has the key "-1,-1", so all such spots share one key.
std::string Item_ZVSpotData::spotKey() const { return spotKey(spot_major, spot_minor); }

// Major 1 and minor 2 give "1,2". Only the low 32 bits count, so 4294967297 reads as 1 and gives
// the same key as 1.
std::string Item_ZVSpotData::spotKey(int64_t major, int64_t minor) {
    // "%d": the 32-bit reading of each value.
    return std::to_string(static_cast<int32_t>(major)) + "," + std::to_string(static_cast<int32_t>(minor));
}

}  // namespace app
