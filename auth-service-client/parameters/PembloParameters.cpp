/*
 * Collects the parameters of an operation, from separate arguments or from a JSON dictionary, and
 * turns them into the dictionary that the library reads. Absent values stay absent all the way
 * through. The factories that accept transaction data give nullptr when a text of a limited type
 * is too long, so their callers must check the result.
 */
#include "auth-service-client/parameters/PembloParameters.h"

#include "auth-service-client/codes/Base64.h"
#include "auth-service-client/parameters/PembloConstants.h"

namespace pemblo {

// Counts every byte that begins a character. "a", a two-byte letter and a four-byte emoji are 7
// bytes but 1 + 1 + 2 = 4 units. The input is taken to be valid UTF-8; nothing is checked.
size_t utf16Length(const std::string& text) {
    size_t units = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) == 0x80) continue;  // continuation byte
        units += (c >= 0xF0) ? 2 : 1;      // four-byte sequences are surrogate pairs
    }
    return units;
}

// The limit holds only for the two types named below; with another type or none, any length
// passes. A text of exactly the maximum length is still accepted.
bool PembloParameters::transactionTooLong(const Text& plainText, const Text& tcType) {
    size_t length = plainText ? utf16Length(*plainText) : 0;
    if (length <= kMaxPlainTransactionLength || !tcType) return false;
    return *tcType == "exttc-text" || *tcType == "tc-text";
}

// Stores the values unchecked and always gives an object; the longer overload builds on it.
std::shared_ptr<PembloParameters> PembloParameters::initWithOperation(Text operation, Text tenant, Text app,
                                                                      Text serviceId, Text userId, Text clientId,
                                                                      Text deviceId, TextList authenticators,
                                                                      Text transactionIdHash,
                                                                      std::optional<Json> httpHeaderValues) {
    auto p = std::make_shared<PembloParameters>();
    p->operation_ = std::move(operation);
    p->tenant_ = std::move(tenant);
    p->app_ = std::move(app);
    p->serviceId_ = std::move(serviceId);
    p->userId_ = std::move(userId);
    p->clientId_ = std::move(clientId);
    p->deviceId_ = std::move(deviceId);
    p->targetAuthenticators_ = std::move(authenticators);
    p->transactionIdHash_ = std::move(transactionIdHash);
    p->httpHeaderValues_ = std::move(httpHeaderValues);
    return p;
}

std::shared_ptr<PembloParameters> PembloParameters::initWithOperation(Text operation, Text tenant, Text app,
                                                                      Text serviceId, Text userId, Text clientId,
                                                                      Text deviceId, TextList authenticators,
                                                                      Text transactionIdHash, Text txData, Text tcType,
                                                                      std::optional<Json> httpHeaderValues) {
    auto p = initWithOperation(std::move(operation), std::move(tenant), std::move(app), std::move(serviceId),
                               std::move(userId), std::move(clientId), std::move(deviceId), std::move(authenticators),
                               std::move(transactionIdHash), std::move(httpHeaderValues));
    // Copied, not moved, because the length check below still reads it.
    p->tcType_ = tcType;
    // The member keeps the converted text, while the check below measures the original, whose
    // length can differ.
    if (txData) p->txData_ = Base64::stringWithBase64URLEncodedStringWithoutPadding(*txData);
    if (transactionTooLong(txData, tcType)) return nullptr;
    return p;
}

namespace {

// A value of the wrong type is treated like a missing one, so it does not make the whole
// dictionary fail.
Text textAt(const Json& d, const char* key) {
    auto it = d.find(key);
    if (it == d.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// One element that is not a text discards the whole list rather than shortening it. An empty array
// stays an empty list, which is not the same as none.
TextList listAt(const Json& d, const char* key) {
    auto it = d.find(key);
    if (it == d.end() || !it->is_array()) return std::nullopt;
    std::vector<std::string> list;
    for (const auto& e : *it) {
        if (!e.is_string()) return std::nullopt;
        list.push_back(e.get<std::string>());
    }
    return list;
}

}  // namespace

// The input keys "userId" and "authenticators" differ from the "username" and
// "targetAuthenticators" that parameterDictionary writes, so its output is not a valid input here.
std::shared_ptr<PembloParameters> PembloParameters::initWithDictionary(const Json& d) {
    if (!d.is_object()) return nullptr;
    auto p = std::make_shared<PembloParameters>();
    p->operation_ = textAt(d, "operation");
    p->userId_ = textAt(d, "userId");
    p->serviceId_ = textAt(d, "serviceId");
    p->clientId_ = textAt(d, "clientId");
    p->deviceId_ = textAt(d, "deviceId");
    p->targetAuthenticators_ = listAt(d, "authenticators");
    p->authorizationCode_ = textAt(d, "authorizationCode");
    p->tenant_ = textAt(d, "tenant");
    p->app_ = textAt(d, "app");
    p->tcType_ = textAt(d, "tcType");
    p->otpId_ = textAt(d, "otpId");
    p->transactionIdHash_ = textAt(d, "transactionIdHash");
    auto headers = d.find("httpHeaderValues");
    // Headers of any other JSON type are ignored.
    if (headers != d.end() && headers->is_object()) p->httpHeaderValues_ = *headers;
    Text txData = textAt(d, "txData");
    if (txData) p->txData_ = Base64::stringWithBase64URLEncodedStringWithoutPadding(*txData);
    if (transactionTooLong(txData, p->tcType_)) return nullptr;
    return p;
}

// An absent value leaves its key out, while an empty text is written as "", so readers can tell
// the two apart.
Json PembloParameters::parameterDictionary() const {
    Json d = Json::object();
    auto put = [&d](const char* key, const Text& value) {
        if (value) d[key] = *value;
    };
    put(param::kOperation, operation_);
    put(param::kUsername, userId_);
    put(param::kServiceId, serviceId_);
    put(param::kClientId, clientId_);
    put(param::kDeviceId, deviceId_);
    put(param::kAuthorizationCode, authorizationCode_);
    if (targetAuthenticators_) d[param::kTargetAuthenticators] = *targetAuthenticators_;
    put(param::kTenant, tenant_);
    put(param::kApp, app_);
    // This is the converted text, not the plain one the caller passed in.
    put(param::kTxData, txData_);
    put(param::kTcType, tcType_);
    put(param::kOtpId, otpId_);
    put(param::kTransactionIdHash, transactionIdHash_);
    if (httpHeaderValues_) d[param::kHttpHeaderValues] = *httpHeaderValues_;
    return d;
}

}  // namespace pemblo
