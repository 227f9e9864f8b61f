#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Json.h"

namespace pemblo {

using platform::Json;

// An operation another application asks for by opening a URL: its parameters travel as
// JSON encrypted under a one-time code, with an encrypted signature.
class PembloMessage {
public:
    using Text = std::optional<std::string>;
    using TextList = std::optional<std::vector<std::string>>;

    PembloMessage(Text operation, Text tenant, Text app, Text serviceId, Text userId, Text clientId, Text deviceId,
                  TextList authenticators, Text transactionIdHash, std::optional<Json> httpHeaderValues);
    PembloMessage(Text operation, Text tenant, Text app, Text serviceId, Text userId, Text clientId, Text deviceId,
                  TextList authenticators, Text transactionIdHash, Text txData, Text tcType,
                  std::optional<Json> httpHeaderValues);

    void setAuthorizationCode(Text code) { authorizationCode_ = std::move(code); }
    // Only a confirmation carries an OTP identifier: false (and nothing set) otherwise.
    bool setOtpId(Text otpId);

    // The encrypted message text; none when it cannot be written.
    std::optional<std::string> parseMessage() const;
    // "operation|userId|serviceId" encrypted under the signature seed's code.
    std::optional<std::string> makeSignature() const;
    // The plain JSON object before encryption (signature included).
    std::optional<Json> plainMessage() const;

    const Text& operation() const { return operation_; }
    const Text& userId() const { return userId_; }
    const Text& serviceId() const { return serviceId_; }
    const TextList& authenticators() const { return authenticators_; }
    const Text& clientId() const { return clientId_; }
    const Text& deviceId() const { return deviceId_; }
    const Text& authorizationCode() const { return authorizationCode_; }
    const Text& tenant() const { return tenant_; }
    const Text& app() const { return app_; }
    const Text& txData() const { return txData_; }
    const Text& tcType() const { return tcType_; }
    const Text& otpId() const { return otpId_; }
    const Text& transactionIdHash() const { return transactionIdHash_; }
    const std::optional<Json>& httpHeaderValues() const { return httpHeaderValues_; }

private:
    Text operation_, userId_, serviceId_;
    TextList authenticators_;
    Text clientId_, deviceId_, authorizationCode_, tenant_, app_, txData_, tcType_, otpId_, transactionIdHash_;
    std::optional<Json> httpHeaderValues_;
};

class PembloClientSdk {
public:
    // Opens "<destUrl>://operation?<base64url of {"message", "srcUrl"}>" on a background
    // queue when some application handles it; always true.
    static bool openUrl(const std::string& message, const std::string& srcUrl, const std::string& destUrl);
    // The URL openUrl opens.
    static std::string operationUrl(const std::string& message, const std::string& srcUrl,
                                    const std::string& destUrl);
};

}  // namespace pemblo
