#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/crypto/Crypto.h"
#include "platform/foundation/Json.h"

// What the two identity-verification screens share: the carriers, the working record, the
// portal's messages, their RSA sealing and the portal exchanges.
namespace app {

// ---- Carriers ----

enum class TelecomName { SKT, KT, LG, SKT_A, KT_A, LG_A };

// The text the carrier field shows ("SKT(알뜰폰)" ...).
const std::string& rawText(TelecomName name);
// The identity service's carrier code: 1, 2, 3, 5, 6, 7 (there is no 4).
int carrierCode(TelecomName name);
// The carrier whose raw text is exactly the text.
std::optional<TelecomName> telecomNamed(std::string_view text);
// All six, in table order; made once.
const std::vector<TelecomName>& allTelecoms();

struct TelecomInfo {
    TelecomName name;
    bool operator==(const TelecomInfo&) const = default;
};

// ---- Working record ----

// One verification from the form's request until both screens are gone. Holds identity
// numbers: never logged.
class SMSVerificationObject {
public:
    SMSVerificationObject(std::string name, std::string jumin1, std::string jumin2, TelecomInfo carrier,
                          std::string phoneNum)
        : name(std::move(name)),
          jumin1(std::move(jumin1)),
          jumin2(std::move(jumin2)),
          carrier(carrier),
          phoneNum(std::move(phoneNum)) {}

    std::string name;
    std::string jumin1;
    // All seven back digits in the full-number mode, the first one only otherwise.
    std::string jumin2;
    TelecomInfo carrier;
    std::string phoneNum;
    std::optional<std::string> publicKey;
    std::optional<std::string> smsRequestSeq;
    std::optional<std::string> smsResponseSeq;
    std::optional<std::string> smsAuthNum;
    std::optional<std::string> ciValue;
    std::optional<std::string> diValue;
};

// ---- Messages ----

struct QZSMSReqestData {
    std::optional<std::string> korRegId, custName, telecomType, custHp;
};

struct QZSMSRequest {
    std::string channelCode = "NICE";
    std::string transactionCode = "3100";
    std::string encryption = "01";
    std::optional<QZSMSReqestData> data;
};

struct QZSMSResponseData {
    std::optional<std::string> smsRequestSeq, smsResponseSeq;
};

struct QZSMSResponse {
    std::string channelCode;
    std::optional<std::string> transactionCode, encryption, responseCode;
    std::optional<QZSMSResponseData> data;
};

struct QZSMSConfirmRequestData {
    std::optional<std::string> smsRequestSeq, smsResponseSeq, smsAuthNum;
};

struct QZSMSConfirmRequest {
    std::string channelCode = "NICE";
    std::string transactionCode = "3110";
    std::string encryption = "01";
    std::optional<QZSMSConfirmRequestData> data;
};

struct QZSMSConfirmResponseData {
    std::optional<std::string> ci, di;
};

struct QZSMSConfirmResponse {
    std::string channelCode;
    std::optional<std::string> transactionCode, encryption, responseCode;
    std::optional<QZSMSConfirmResponseData> data;
};

// Results for the page; every field left out when absent.
struct SMSVerificationResult {
    std::optional<std::string> name, birthDate;
    std::optional<bool> under14Yn;
    std::optional<std::string> mobileNo, ci, di, rrn;
};

struct SMSVerificationResultForDigit7 {
    std::optional<std::string> name, birthDate;
    std::optional<bool> under14Yn;
    std::optional<std::string> mobileNo, ci, di;
};

// JSON of each record, and back. A reader gives none when a required key is missing or a
// value has the wrong type; keys it does not know are ignored. Reading a request back keeps
// its fixed values and takes only "data".
class QZClassConverter {
public:
    static platform::Json toDictionary(const QZSMSRequest& value);
    static platform::Json toDictionary(const QZSMSConfirmRequest& value);
    static platform::Json toDictionary(const QZSMSResponse& value);
    static platform::Json toDictionary(const QZSMSConfirmResponse& value);
    static platform::Json toDictionary(const SMSVerificationResult& value);
    static platform::Json toDictionary(const SMSVerificationResultForDigit7& value);

    template <class Record>
    static std::optional<Record> toObject(const platform::Bytes& body);
    template <class Record>
    static std::optional<Record> toObject(const platform::Json& value);
};

template <>
std::optional<QZSMSRequest> QZClassConverter::toObject<QZSMSRequest>(const platform::Json&);
template <>
std::optional<QZSMSConfirmRequest> QZClassConverter::toObject<QZSMSConfirmRequest>(const platform::Json&);
template <>
std::optional<QZSMSResponse> QZClassConverter::toObject<QZSMSResponse>(const platform::Json&);
template <>
std::optional<QZSMSConfirmResponse> QZClassConverter::toObject<QZSMSConfirmResponse>(const platform::Json&);

template <class Record>
std::optional<Record> QZClassConverter::toObject(const platform::Bytes& body) {
    auto value = platform::json::parse(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    if (!value) return std::nullopt;
    return toObject<Record>(*value);
}

// The text of the key the portal handed out, under "publicKey" of its answer; none when the
// answer is not a JSON object of texts holding one.
std::optional<std::string> publicKeyOfAnswer(const platform::Json& answer);

// ---- Sealing ----

// One per key the portal hands out; both screens seal with it.
class RSAManager {
public:
    explicit RSAManager(std::string keyText);

    std::string strPublicKey;
    std::optional<platform::crypto::RsaKey> publicKey;

    // Standard base64 of the RSA PKCS#1 v1.5 ciphertext of the text's UTF-8 bytes; none
    // without a key or when the text is too long for it.
    std::optional<std::string> encrypt(const std::string& text) const;
};

// Every personal field sealed; a field that cannot be sealed goes out as "" (never plain).
QZSMSRequest makeSmsRequest(const SMSVerificationObject& object, const RSAManager* rsaManager);
QZSMSConfirmRequest makeConfirmRequest(const SMSVerificationObject& object, const RSAManager* rsaManager);
// The page's result for a confirmed record, in the mode of USE_DIGIT7_VERIFICATION.
platform::Json makeVerificationResult(const SMSVerificationObject& object);
// True when the birth day (UTC midnight of yyyyMMdd) is later than now minus 14 years;
// none for a text that is not a calendar date.
std::optional<bool> isUnder14(const std::string& birthDate);

// ---- Portal calls ----

struct HttpFailure {
    std::string description;
};

struct HttpAnswer {
    platform::Json value;
    platform::Bytes body;
};

class QZHttpRequest {
public:
    using Result = std::variant<HttpAnswer, HttpFailure>;
    using Completion = std::function<void(const Result&)>;

    // POSTs the parameters as a JSON body (none when absent); the completion runs on the
    // main queue with the parsed answer, whatever its status, or the failure.
    static void request(const std::string& url, const std::string& method,
                        const std::optional<platform::Json>& parameters, Completion completion);
    // Requests sent and not yet answered on the main queue.
    static int inFlight();
};

// Portal base + the path of the public key and of the first "3100".
std::string publicKeyUrl();
std::string smsRequestUrl();
// The development host's exchange of the code screen (resend and "3110").
std::string smsDevelopmentUrl();
// The customer-service number of this edition.
std::string customerServicePhone();

}  // namespace app
