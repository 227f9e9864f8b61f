/*
 * Carries the data side of phone verification, from the carrier table to the portal calls. An
 * SMSVerificationObject is encrypted field by field into a request record, which becomes JSON and
 * is posted by QZHttpRequest; the parsed answer is read back into a typed message. One key table
 * per data record drives both writing and reading, which keeps the two directions in step. After
 * confirmation the same object is turned into the result for the page, including the age check.
 * Completions of portal calls run on the main queue.
 */
#include "app/SMSVerification/SMSVerification.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "app/AppConfig.h"
#include "app/AppLog.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Http.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/Url.h"
#include "platform/maker/VelmoraLogger.h"

namespace app {
namespace {

using platform::Json;

std::shared_ptr<platform::VelmoraLogger> logger() {
    // Made on the first call and shared from then on; initialisation of a local static is
    // thread-safe.
    static auto shared = std::make_shared<platform::VelmoraLogger>();
    return shared;
}

struct CarrierRow {
    TelecomName name;
    std::string text;
    int code;
};

const std::vector<CarrierRow>& carrierTable() {
    // The row order is the picker's order. Texts must be unique because telecomNamed searches by
    // them, and the table must not be empty because rawText falls back to its first row. Codes are
    // not row positions: 4 is not used, so the sixth row has code 7.
    static const std::vector<CarrierRow> table = {
        {TelecomName::SKT, "SKT", 1},           {TelecomName::KT, "KT", 2},
        {TelecomName::LG, "LG", 3},             {TelecomName::SKT_A, "SKT(알뜰폰)", 5},
        {TelecomName::KT_A, "KT(알뜰폰)", 6}, {TelecomName::LG_A, "LGU+(알뜰폰)", 7},
    };
    return table;
}

void putText(Json& object, const char* key, const std::optional<std::string>& value) {
    // A missing value leaves its key out of the object; null is not written.
    if (value) object[key] = *value;
}

// False when the key holds something other than text; an absent or null key reads as none.
bool readText(const Json& object, const char* key, std::optional<std::string>& out) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

bool readRequired(const Json& object, const char* key, std::string& out) {
    std::optional<std::string> value;
    // Stricter than readText: an absent or null key fails here too, since no value was filled in.
    if (!readText(object, key, value) || !value) return false;
    out = *value;
    return true;
}

// The nested record under "data": none when absent or null, failure when not an object.
const Json* nestedData(const Json& object, bool& ok) {
    ok = true;
    auto it = object.find("data");
    if (it == object.end() || it->is_null()) return nullptr;
    if (!it->is_object()) ok = false;
    // The pointer leads into the caller's JSON value, so it may be used only while that value
    // lives. Null alone does not tell absent from malformed; the caller has to look at ok.
    return ok ? &*it : nullptr;
}

// The text fields of a message's data record by key: one table serves writing and reading.
template <class Data>
struct SmsTextField {
    const char* key;
    // A pointer to member names the field without naming an object, so the same row can read it
    // from one record and write it into another.
    std::optional<std::string> Data::*member;
};

// Each data record needs a specialisation of this function; a new record type without one has no
// table for readData and messageDictionary to walk.
template <class Data>
const std::vector<SmsTextField<Data>>& dataFields();

template <>
const std::vector<SmsTextField<QZSMSReqestData>>& dataFields() {
    static const std::vector<SmsTextField<QZSMSReqestData>> fields = {{"korRegId", &QZSMSReqestData::korRegId},
                                                                   {"custName", &QZSMSReqestData::custName},
                                                                   {"telecomType", &QZSMSReqestData::telecomType},
                                                                   {"custHp", &QZSMSReqestData::custHp}};
    return fields;
}

template <>
const std::vector<SmsTextField<QZSMSConfirmRequestData>>& dataFields() {
    static const std::vector<SmsTextField<QZSMSConfirmRequestData>> fields = {
        {"smsRequestSeq", &QZSMSConfirmRequestData::smsRequestSeq},
        {"smsResponseSeq", &QZSMSConfirmRequestData::smsResponseSeq},
        {"smsAuthNum", &QZSMSConfirmRequestData::smsAuthNum}};
    return fields;
}

template <>
const std::vector<SmsTextField<QZSMSResponseData>>& dataFields() {
    static const std::vector<SmsTextField<QZSMSResponseData>> fields = {
        {"smsRequestSeq", &QZSMSResponseData::smsRequestSeq}, {"smsResponseSeq", &QZSMSResponseData::smsResponseSeq}};
    return fields;
}

template <>
const std::vector<SmsTextField<QZSMSConfirmResponseData>>& dataFields() {
    static const std::vector<SmsTextField<QZSMSConfirmResponseData>> fields = {{"ci", &QZSMSConfirmResponseData::ci},
                                                                            {"di", &QZSMSConfirmResponseData::di}};
    return fields;
}

// Reads "data" into the message: false when it is there but no readable record.
template <class Message>
bool readData(const Json& value, Message& message) {
    using Data = typename decltype(message.data)::value_type;
    bool ok = true;
    if (const Json* data = nestedData(value, ok)) {
        Data record;
        for (const auto& field : dataFields<Data>())
            if (!readText(*data, field.key, record.*field.member)) return false;
        // Assigned only after each field was read. One value of the wrong type, such as a number
        // where text belongs, fails the whole message and leaves no partial record behind.
        message.data = record;
    }
    return ok;
}

// A request read back keeps its fixed texts and takes only "data".
template <class Request>
std::optional<Request> readRequest(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    Request request;
    if (!readData(value, request)) return std::nullopt;
    return request;
}

template <class Response>
std::optional<Response> readResponse(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    Response response;
    // channelCode is the one key that has to be there. The other texts may be absent and then stay
    // unset, but a responseCode sent as a number makes the whole answer unreadable.
    if (!readRequired(value, "channelCode", response.channelCode)) return std::nullopt;
    if (!readText(value, "transactionCode", response.transactionCode) ||
        !readText(value, "encryption", response.encryption) ||
        !readText(value, "responseCode", response.responseCode))
        return std::nullopt;
    if (!readData(value, response)) return std::nullopt;
    return response;
}

std::string seal(const RSAManager* rsaManager, const std::string& text) {
    // A missing manager and a failed encryption are treated alike: the event is logged and an
    // empty text takes the field's place. The plain value is never returned.
    std::optional<std::string> sealed = rsaManager ? rsaManager->encrypt(text) : std::nullopt;
    if (!sealed) {
        APP_LOG(logger(), "makeSmsRequest(_:rsaManager:)", "don't encrypted");
        return "";
    }
    return *sealed;
}

std::string baseOf(const std::string& url) {
    auto parsed = platform::Url::parse(url);
    // Text that does not parse as a URL is given back unchanged; otherwise path and query are
    // dropped.
    if (!parsed) return url;
    return parsed->scheme + "://" + parsed->hostAndPort();
}

// Days since 1970-01-01 of a proleptic Gregorian date.
long long daysFromCivil(long long y, unsigned m, unsigned d) {
    // The year is counted from March, so January and February belong to the year before and the
    // leap day falls at the very end.
    y -= m <= 2;
    // An era is 400 years, which is 146097 days. The correction for negative years makes the
    // division round down, so yoe stays within 0 to 399.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1 January 1970 the shifted year is 1969: era 4, yoe 369, doy 306, doe 135080. Then
    // 584388 + 135080 - 719468 gives 0.
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

bool isLeap(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysIn(long long y, unsigned m) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be 1 to 12, because it indexes the array; isUnder14 tests the month before it
    // calls this.
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

}  // namespace

// ---- Carriers ----

const std::string& rawText(TelecomName name) {
    for (const auto& row : carrierTable())
        if (row.name == name) return row.text;
    return carrierTable().front().text;
}

int carrierCode(TelecomName name) {
    for (const auto& row : carrierTable())
        if (row.name == name) return row.code;
    // No row uses 0, so it marks a name that the table does not have.
    return 0;
}

std::optional<TelecomName> telecomNamed(std::string_view text) {
    // The whole text has to match exactly: "LGU+(알뜰폰)" is found, "LGU+" alone is not.
    for (const auto& row : carrierTable())
        if (row.text == text) return row.name;
    return std::nullopt;
}

const std::vector<TelecomName>& allTelecoms() {
    // The list is derived from the table once, so a row added there shows up in the picker without
    // a change here.
    static const std::vector<TelecomName> list = [] {
        std::vector<TelecomName> names;
        for (const auto& row : carrierTable()) names.push_back(row.name);
        return names;
    }();
    return list;
}

// ---- Messages ----

namespace {

// What every request and answer carries around its data: a request always has its three
// fixed texts, an answer those it received and its response code.
template <class Message>
Json messageDictionary(const Message& value) {
    using Data = typename decltype(value.data)::value_type;
    Json out = {{"channelCode", value.channelCode}};
    putText(out, "transactionCode", value.transactionCode);
    putText(out, "encryption", value.encryption);
    // The test is made at compile time: request types have no responseCode member, and the line
    // disappears for them.
    if constexpr (requires { value.responseCode; }) putText(out, "responseCode", value.responseCode);
    // An absent record leaves "data" out, while a record with no filled fields is written as an
    // empty object.
    if (value.data) {
        Json data = Json::object();
        for (const auto& field : dataFields<Data>()) putText(data, field.key, (*value.data).*field.member);
        out["data"] = std::move(data);
    }
    return out;
}

// The page's result; the resident number only in the mode that has one.
template <class Result>
Json resultDictionary(const Result& value) {
    Json out = Json::object();
    putText(out, "name", value.name);
    putText(out, "birthDate", value.birthDate);
    // Written as a JSON boolean, unlike the texts around it; an unset value leaves the key out.
    if (value.under14Yn) out["under14Yn"] = *value.under14Yn;
    putText(out, "mobileNo", value.mobileNo);
    putText(out, "ci", value.ci);
    putText(out, "di", value.di);
    // Only a result type that has an rrn member gets this key.
    if constexpr (requires { value.rrn; }) putText(out, "rrn", value.rrn);
    return out;
}

}  // namespace

Json QZClassConverter::toDictionary(const QZSMSRequest& value) { return messageDictionary(value); }

Json QZClassConverter::toDictionary(const QZSMSConfirmRequest& value) { return messageDictionary(value); }

Json QZClassConverter::toDictionary(const QZSMSResponse& value) { return messageDictionary(value); }

Json QZClassConverter::toDictionary(const QZSMSConfirmResponse& value) { return messageDictionary(value); }

Json QZClassConverter::toDictionary(const SMSVerificationResult& value) { return resultDictionary(value); }

Json QZClassConverter::toDictionary(const SMSVerificationResultForDigit7& value) { return resultDictionary(value); }

template <>
std::optional<QZSMSRequest> QZClassConverter::toObject<QZSMSRequest>(const Json& value) {
    return readRequest<QZSMSRequest>(value);
}

template <>
std::optional<QZSMSConfirmRequest> QZClassConverter::toObject<QZSMSConfirmRequest>(const Json& value) {
    return readRequest<QZSMSConfirmRequest>(value);
}

template <>
std::optional<QZSMSResponse> QZClassConverter::toObject<QZSMSResponse>(const Json& value) {
    return readResponse<QZSMSResponse>(value);
}

template <>
std::optional<QZSMSConfirmResponse> QZClassConverter::toObject<QZSMSConfirmResponse>(const Json& value) {
    return readResponse<QZSMSConfirmResponse>(value);
}

std::optional<std::string> publicKeyOfAnswer(const Json& answer) {
    if (!answer.is_object()) return std::nullopt;
    // The answer must hold nothing but texts. A single number or nested object rejects it, even
    // next to a good publicKey. This check is also what lets the get below run without a type
    // error.
    for (const auto& [key, value] : answer.items())
        if (!value.is_string()) return std::nullopt;
    auto key = answer.find("publicKey");
    if (key == answer.end()) return std::nullopt;
    return key->get<std::string>();
}

// ---- Sealing ----

RSAManager::RSAManager(std::string keyText) : strPublicKey(std::move(keyText)) {
    // The key text is parsed once, here. Unreadable text still gives a usable object, but without
    // a key, and encrypt then returns nothing on each call.
    publicKey = platform::crypto::RsaKey::fromPublicPem(strPublicKey);
    if (!publicKey) APP_LOG(logger(), "init(publicKey:)", "error occured");
}

std::optional<std::string> RSAManager::encrypt(const std::string& text) const {
    if (!publicKey) return std::nullopt;
    // PKCS #1 v1.5 padding takes at least 11 bytes, so a 2048-bit key can hold 245 bytes of text
    // and longer input fails. The padding is random, so equal texts give different results.
    auto sealed = publicKey->encryptPkcs1v15(platform::Bytes(text.begin(), text.end()));
    if (!sealed) {
        APP_LOG(logger(), "encrypt(_:)", "error occured");
        return std::nullopt;
    }
    // The encrypted bytes are binary; Base64 turns them into text that fits in a JSON string.
    return platform::base64Encode(*sealed);
}

QZSMSRequest makeSmsRequest(const SMSVerificationObject& object, const RSAManager* rsaManager) {
    // Only the first back digit leaves the device, in both modes.
    const std::string registration = object.jumin1 + object.jumin2.substr(0, object.jumin2.empty() ? 0 : 1);
    QZSMSReqestData data;
    // Each field is encrypted on its own. The carrier goes as its number, so SKT_A becomes the
    // text "5" before encryption.
    data.korRegId = seal(rsaManager, registration);
    data.custName = seal(rsaManager, object.name);
    data.telecomType = seal(rsaManager, std::to_string(carrierCode(object.carrier.name)));
    data.custHp = seal(rsaManager, object.phoneNum);
    QZSMSRequest request;
    request.data = data;
    return request;
}

QZSMSConfirmRequest makeConfirmRequest(const SMSVerificationObject& object, const RSAManager* rsaManager) {
    QZSMSConfirmRequestData data;
    // A value that is not there yet is passed on as empty text, so all three keys are present in
    // the message.
    data.smsRequestSeq = seal(rsaManager, object.smsRequestSeq.value_or(""));
    data.smsResponseSeq = seal(rsaManager, object.smsResponseSeq.value_or(""));
    data.smsAuthNum = seal(rsaManager, object.smsAuthNum.value_or(""));
    QZSMSConfirmRequest request;
    request.data = data;
    return request;
}

std::optional<bool> isUnder14(const std::string& birthDate) {
    // The form is YYYYMMDD. Anything else, and a day that the calendar lacks such as 20230229,
    // gives no answer instead of false; the caller decides what that means.
    if (birthDate.size() != 8) return std::nullopt;
    // With only digits left, the number conversions below cannot throw.
    for (char c : birthDate)
        if (c < '0' || c > '9') return std::nullopt;
    const long long year = std::stoll(birthDate.substr(0, 4));
    const unsigned month = static_cast<unsigned>(std::stoi(birthDate.substr(4, 2)));
    const unsigned day = static_cast<unsigned>(std::stoi(birthDate.substr(6, 2)));
    if (month < 1 || month > 12 || day < 1 || day > daysIn(year, month)) return std::nullopt;
    // Start of the birth day in seconds; the comparison at the end brings it to milliseconds.
    const long long birth = daysFromCivil(year, month, day) * 86400;

    // Now minus fourteen years on the calendar: the same day and time of day, 29 February
    // falling back to the 28th.
    const int64_t nowMs = platform::Clock::current().wallMs();
    long long days = nowMs / 86400000;
    long long msOfDay = nowMs % 86400000;
    // Division rounds toward zero, so a time before 1970 leaves a negative rest. For -1 ms this
    // turns day 0 and rest -1 into day -1 and rest 86399999.
    if (msOfDay < 0) {
        msOfDay += 86400000;
        --days;
    }
    // Civil date of the day count.
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March as 0, so 0 to 9 are March to December, and 10 and 11 are January
    // and February of the next calendar year.
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const long long y = static_cast<long long>(yoe) + era * 400 + (m <= 2);
    const long long earlierYear = y - 14;
    // On 29 February 2024 the year becomes 2010, which has no such day, so the 28th is used.
    const unsigned earlierDay = std::min(d, daysIn(earlierYear, m));
    const long long fourteenYearsAgoMs = daysFromCivil(earlierYear, m, earlierDay) * 86400000 + msOfDay;
    // For a birth date of 20100615, the limit on 14 June 2024 lies within 14 June 2010, so the
    // birth is later and the result is true. From the start of 15 June 2024 it is false, because
    // equal times do not count.
    return birth * 1000 > fourteenYearsAgoMs;
}

Json makeVerificationResult(const SMSVerificationObject& object) {
    const char first = object.jumin2.empty() ? '\0' : object.jumin2.front();
    // The first back digit tells the century: 1, 2, 5 and 6 mean 19, anything else, a missing
    // digit included, means 20. So 050312 with a back part starting in 3 becomes 20050312.
    const bool nineteenth = first == '1' || first == '2' || first == '5' || first == '6';
    const std::string birthDate = (nineteenth ? "19" : "20") + object.jumin1;
    // A date that is no calendar day (nothing checks it in the seven-digit mode) still
    // gives a result; it counts as not under 14.
    const bool under14 = isUnder14(birthDate).value_or(false);
    // The two result types differ in rrn: SMSVerificationResult carries the encoded back part and
    // serves the full-number mode, while SMSVerificationResultForDigit7 serves the one-digit mode.
    if (AppConfig::USE_DIGIT7_VERIFICATION()) {
        // The values are matched to the members by position. Several of them are texts, so a
        // swapped pair would compile and end up under the wrong keys.
        SMSVerificationResult result{object.name, birthDate, under14, object.phoneNum, object.ciValue, object.diValue,
                                     platform::base64Encode(platform::Bytes(object.jumin2.begin(), object.jumin2.end()))};
        return QZClassConverter::toDictionary(result);
    }
    SMSVerificationResultForDigit7 result{object.name,     birthDate,       under14,
                                          object.phoneNum, object.ciValue, object.diValue};
    return QZClassConverter::toDictionary(result);
}

// ---- Portal calls ----

namespace {
// Atomic, because calls may start on one thread while the count is lowered on the main queue.
std::atomic<int> requestsInFlight{0};
}

void QZHttpRequest::request(const std::string& url, const std::string& method, const std::optional<Json>& parameters,
                            Completion completion) {
    platform::HttpRequest request;
    request.method = method;
    request.url = url;
    // A call without parameters, such as the one for the public key, goes out with no body and no
    // content type.
    if (parameters) {
        const std::string body = platform::json::compact(*parameters);
        request.body.assign(body.begin(), body.end());
        request.setHeader("Content-Type", "application/json");
    }
    // Raised before the task starts, so a quick answer cannot lower the count first.
    ++requestsInFlight;
    platform::HttpSession::shared().dataTask(
        std::move(request), [completion = std::move(completion)](const platform::HttpResponse& response) {
            // The result starts as a failure and is replaced when the response is good. A good
            // response whose body does not parse becomes a failure with its own text, so callers
            // have just two cases to handle.
            Result result = HttpFailure{response.errorDescription};
            if (response.ok()) {
                auto value = platform::json::parse(
                    std::string_view(reinterpret_cast<const char*>(response.body.data()), response.body.size()));
                if (value)
                    result = HttpAnswer{std::move(*value), response.body};
                else
                    result = HttpFailure{"the answer is not JSON"};
            }
            // Completions touch views, so they are moved to the main queue. The result is moved
            // into the block because the response is only borrowed here.
            platform::dispatchMain([completion, result = std::move(result)] {
                // Lowered before the completion runs, so a completion that asks inFlight() no
                // longer counts its own call.
                --requestsInFlight;
                if (completion) completion(result);
            });
        });
}

int QZHttpRequest::inFlight() { return requestsInFlight.load(); }

std::string publicKeyUrl() { return AppConfig::PORTAL_LOGIN_URL() + "/admin/api/rsa/getPublicKey"; }
std::string smsRequestUrl() { return AppConfig::PORTAL_LOGIN_URL() + "/auth/zuridivavid/channel/interface/main"; }
std::string smsDevelopmentUrl() {
    // Only scheme, host and port of the arrival target are kept; its own path is replaced.
    return baseOf(AppConfig::ARRIVAL_TARGET_URL()) + "/mobile-ui/auth/zuridivavid/channel/interface/main";
}

std::string customerServicePhone() {
    auto& settings = platform::EditionSettings::shared();
    const std::string word = settings.string("customerServiceEditionWord", "dalvo2");
    // A search for an empty word succeeds in any text, so an empty setting is excluded first;
    // otherwise it would select the edition's number for each bundle.
    if (!word.empty() && bundleIdentifier().find(word) != std::string::npos)
        return settings.string("customerServicePhoneOfEdition", "1577-0114");
    return settings.string("customerServicePhone", "1588-0120");
}

}  // namespace app
