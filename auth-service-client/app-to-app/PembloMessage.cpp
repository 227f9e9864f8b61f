/*
 * Builds the request one application sends another by URL. The fields given to the constructor and
 * setters are gathered by plainMessage(), which adds the signature; parseMessage() encrypts that
 * JSON, and PembloClientSdk wraps the resulting text in an envelope and opens it. Signature and
 * message are encrypted under one-time codes from two different seeds, so the receiver needs both
 * seeds. Failures travel up as empty optionals, while openUrl() reports nothing about the outcome.
 */
#include "auth-service-client/app-to-app/PembloMessage.h"

#include "auth-service-client/app-to-app/AppToAppSettings.h"
#include "auth-service-client/codes/AESHash.h"
#include "auth-service-client/codes/Base64.h"
#include "auth-service-client/codes/TimeBasedOTP.h"
#include "auth-service-client/parameters/PembloConstants.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Settings.h"
#include "platform/ui/Application.h"

namespace pemblo {

namespace {
constexpr char kPembloMessageTag[] = "PembloMessage";
}

std::string appToAppMessageSeed() {
    return platform::EditionSettings::shared().string(kMessageSeedSetting, kDefaultMessageSeed);
}

std::string appToAppSignatureSeed() {
    return platform::EditionSettings::shared().string(kSignatureSeedSetting, kDefaultSignatureSeed);
}

// The first seven parameters share the type Text and come in another order than the members, so
// swapped arguments compile without a warning.
PembloMessage::PembloMessage(Text operation, Text tenant, Text app, Text serviceId, Text userId, Text clientId,
                             Text deviceId, TextList authenticators, Text transactionIdHash,
                             std::optional<Json> httpHeaderValues)
    : operation_(std::move(operation)),
      userId_(std::move(userId)),
      serviceId_(std::move(serviceId)),
      authenticators_(std::move(authenticators)),
      clientId_(std::move(clientId)),
      deviceId_(std::move(deviceId)),
      tenant_(std::move(tenant)),
      app_(std::move(app)),
      transactionIdHash_(std::move(transactionIdHash)),
      httpHeaderValues_(std::move(httpHeaderValues)) {}

PembloMessage::PembloMessage(Text operation, Text tenant, Text app, Text serviceId, Text userId, Text clientId,
                             Text deviceId, TextList authenticators, Text transactionIdHash, Text txData, Text tcType,
                             std::optional<Json> httpHeaderValues)
    : PembloMessage(std::move(operation), std::move(tenant), std::move(app), std::move(serviceId), std::move(userId),
                    std::move(clientId), std::move(deviceId), std::move(authenticators), std::move(transactionIdHash),
                    std::move(httpHeaderValues)) {
    // A constructor that delegates cannot also initialize members, so these two are assigned once
    // the other constructor has finished.
    txData_ = std::move(txData);
    tcType_ = std::move(tcType);
}

// A message without an operation is refused as well. On a confirmation, passing no value clears an
// earlier identifier and still returns true.
bool PembloMessage::setOtpId(Text otpId) {
    if (!operation_ || *operation_ != kOperationConfirmation) return false;
    otpId_ = std::move(otpId);
    return true;
}

std::optional<std::string> PembloMessage::makeSignature() const {
    // Absent fields become empty text but keep their separators: operation "op" and service "s1"
    // without a user give "op||s1". The receiver has to build the same text to compare.
    std::string text = operation_.value_or("") + "|" + userId_.value_or("") + "|" + serviceId_.value_or("");
    return PembloAESHash::aesEncryptWithString(text, PembloTimeBasedOTP::getPasswordWithSeed(appToAppSignatureSeed(), 1));
}

std::optional<Json> PembloMessage::plainMessage() const {
    Json m = Json::object();
    auto put = [&m](const char* key, const Text& v) {
        // Absent fields are left out of the object, not written as null; an empty string is still
        // written.
        if (v) m[key] = *v;
    };
    put("operation", operation_);
    put("userId", userId_);
    put("serviceId", serviceId_);
    put("tenant", tenant_);
    put("app", app_);
    if (authenticators_) m["authenticators"] = *authenticators_;
    put("clientId", clientId_);
    put("deviceId", deviceId_);
    put("authorizationCode", authorizationCode_);
    put("txData", txData_);
    put("tcType", tcType_);
    put("otpId", otpId_);
    put("transactionIdHash", transactionIdHash_);
    if (httpHeaderValues_) m["httpHeaderValues"] = *httpHeaderValues_;
    auto signature = makeSignature();
    // If the signature cannot be encrypted, the message goes on without the "signature" key.
    if (signature) m["signature"] = *signature;
    // Texts that are not UTF-8 cannot be written as JSON.
    try {
        (void)m.dump();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return m;
}

// Despite its name this produces the message. The code is computed at the time of the call, so
// equal fields can give different text later.
std::optional<std::string> PembloMessage::parseMessage() const {
    auto m = plainMessage();
    if (!m) {
        platform::logError(kPembloMessageTag, "Failed to parse the message.");
        return std::nullopt;
    }
    return PembloAESHash::aesEncryptWithString(platform::json::compact(*m),
                                               PembloTimeBasedOTP::getPasswordWithSeed(appToAppMessageSeed(), 1));
}

std::string PembloClientSdk::operationUrl(const std::string& message, const std::string& srcUrl,
                                          const std::string& destUrl) {
    // The message is already Base64 and may hold "+", "/" or "="; encoding the whole envelope as
    // unpadded base64url keeps these out of the query.
    Json envelope{{"message", message}, {"srcUrl", srcUrl}};
    return destUrl + "://operation?" +
           Base64::stringWithBase64URLEncodedStringWithoutPadding(platform::json::compact(envelope));
}

bool PembloClientSdk::openUrl(const std::string& message, const std::string& srcUrl, const std::string& destUrl) {
    std::string url = operationUrl(message, srcUrl, destUrl);
    // The block can run after this function has returned, so it holds its own copies of both
    // strings.
    platform::DispatchQueue::global().async([url, destUrl] {
        auto& app = platform::Application::shared();
        if (app.canOpenURL(url)) {
            app.openURL(url);
            // Only the target scheme is logged, because the full URL carries the message.
            platform::logInfo(kPembloMessageTag, "Open the specific UrlScheme : " + destUrl);
        } else {
            platform::logInfo(kPembloMessageTag, "Can not open the specific UrlScheme : " + destUrl);
        }
    });
    return true;
}

}  // namespace pemblo
