#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Json.h"

namespace pemblo {

using platform::Json;
using Text = std::optional<std::string>;
using TextList = std::optional<std::vector<std::string>>;

// Who and what one operation is about, as the sign-in glue describes it.
class PembloParameters {
public:
    // The longest plain-text transaction ("tc-text", "exttc-text") accepted, in characters.
    static constexpr size_t kMaxPlainTransactionLength = 200;

    static std::shared_ptr<PembloParameters> initWithOperation(Text operation, Text tenant, Text app, Text serviceId,
                                                               Text userId, Text clientId, Text deviceId,
                                                               TextList authenticators, Text transactionIdHash,
                                                               std::optional<Json> httpHeaderValues);
    // Keeps txData base64url-encoded; none for a plain-text transaction that is too long.
    static std::shared_ptr<PembloParameters> initWithOperation(Text operation, Text tenant, Text app, Text serviceId,
                                                               Text userId, Text clientId, Text deviceId,
                                                               TextList authenticators, Text transactionIdHash,
                                                               Text txData, Text tcType,
                                                               std::optional<Json> httpHeaderValues);
    // Keys "operation", "userId", "serviceId", "clientId", "deviceId", "authenticators",
    // "authorizationCode", "tenant", "app", "tcType", "otpId", "transactionIdHash",
    // "httpHeaderValues", "txData"; values of another JSON type count as absent.
    static std::shared_ptr<PembloParameters> initWithDictionary(const Json& dictionary);

    // The parameter dictionary the rest of the library reads: every present field under its
    // key ("username" for the user id, "targetAuthenticators" for the list).
    Json parameterDictionary() const;

    const Text& getOperation() const { return operation_; }
    const Text& getUserId() const { return userId_; }
    const Text& getServiceId() const { return serviceId_; }
    const Text& getClientId() const { return clientId_; }
    const Text& getDeviceId() const { return deviceId_; }
    const Text& getAuthorizationCode() const { return authorizationCode_; }
    TextList getTargetAuthenticators() const { return targetAuthenticators_; }
    const Text& getTenant() const { return tenant_; }
    const Text& getApp() const { return app_; }
    const Text& getTxData() const { return txData_; }
    const Text& getTcType() const { return tcType_; }
    const Text& getOtpId() const { return otpId_; }
    const Text& getTransactionIdHash() const { return transactionIdHash_; }
    const std::optional<Json>& gethttpHeaderValues() const { return httpHeaderValues_; }

    void setOperation(Text v) { operation_ = std::move(v); }
    void setUserId(Text v) { userId_ = std::move(v); }
    void setServiceId(Text v) { serviceId_ = std::move(v); }
    void setClientId(Text v) { clientId_ = std::move(v); }
    void setDeviceId(Text v) { deviceId_ = std::move(v); }
    void setAuthorizationCode(Text v) { authorizationCode_ = std::move(v); }
    void setTargetAuthenticators(TextList v) { targetAuthenticators_ = std::move(v); }
    void setTenant(Text v) { tenant_ = std::move(v); }
    void setApp(Text v) { app_ = std::move(v); }
    // Stored as given (already encoded).
    void setTxData(Text v) { txData_ = std::move(v); }
    void setTcType(Text v) { tcType_ = std::move(v); }
    void setOtpId(Text v) { otpId_ = std::move(v); }
    void setTransactionIdHash(Text v) { transactionIdHash_ = std::move(v); }
    void setHttpHeaderValues(std::optional<Json> v) { httpHeaderValues_ = std::move(v); }

private:
    // The transaction text's length in the platform's characters (UTF-16 units).
    static bool transactionTooLong(const Text& plainText, const Text& tcType);

    Text operation_, userId_, serviceId_, clientId_, deviceId_, authorizationCode_;
    TextList targetAuthenticators_;
    Text tenant_, app_, txData_, tcType_, otpId_, transactionIdHash_;
    std::optional<Json> httpHeaderValues_;
};

// UTF-16 length of a UTF-8 text (what the platform's texts count as characters).
size_t utf16Length(const std::string& text);

}  // namespace pemblo
