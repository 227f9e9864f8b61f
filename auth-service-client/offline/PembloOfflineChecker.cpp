/*
 * Translates between offline authenticator types and user-verification codes through one table,
 * and answers whether the device has Face ID and whether a verified enrolled set matches the
 * registered one. The functions keep no state, and both converters scan the table from the top and
 * compare whole texts. The match check puts the id through digestText, the form the record has to
 * hold.
 */
#include "auth-service-client/offline/PembloOfflineChecker.h"

#include "auth-service-client/parameters/PembloConstants.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/SystemVersion.h"
#include "platform/localauth/LAContext.h"
#include "platform/security/DeviceModel.h"

namespace pemblo {

namespace {

constexpr char kFaceIdAaid[] = "7E2A#2323";

struct TypeCode {
    const char* type;
    const char* code;
};

// Listed so that a code maps back to the first type that uses it.
constexpr TypeCode kTypes[] = {{kOfflineFingerprint, "2"}, {kOfflineFace, "16"},    {kOfflineVoice, "8"},
                               {kOfflineFaceVoice, "1048"}, {kOfflinePasscode, "4"}, {kOfflineFaceId, "16"}};

}  // namespace

std::string PembloOfflineChecker::convertUserVerificationTypeToOfflineAuthenticatorType(
    const std::string& code, const std::optional<std::string>& aaid) {
    if (aaid && *aaid == kFaceIdAaid) return kOfflineFaceId;
    for (const auto& entry : kTypes) {
        // The first match wins: 16 belongs to both face types and yields kOfflineFace, so
        // kOfflineFaceId comes back only through the AAID above. Codes are not taken apart into
        // bits, so 24 gives an empty text.
        if (code == entry.code) return entry.type;
    }
    return "";
}

std::string PembloOfflineChecker::convertOfflineAuthenticatorTypeToUserVerificationType(const std::string& type) {
    for (const auto& entry : kTypes) {
        if (type == entry.type) return entry.code;
    }
    return "";
}

bool PembloOfflineChecker::isSupportFaceId() {
    if (platform::compareVersions(platform::currentSystemVersion(), "11.0") < 0) return false;
    platform::LAContext context;
    // Only the biometry type matters; asking is what makes the context read it.
    context.canEvaluatePolicy(platform::LAPolicyDeviceOwnerAuthenticationWithBiometrics);
    return context.biometryType() == platform::LABiometryTypeFaceID;
}

std::string PembloOfflineChecker::getBundleId() { return platform::Bundle::main().identifier(); }

std::string PembloOfflineChecker::digestText(const std::string& text) {
    return platform::base64UrlEncode(platform::crypto::sha256(platform::bytesOf(text)));
}

bool PembloOfflineChecker::isCorrectFingerprintHash(const std::shared_ptr<PembloOfflineTemplateInfo>& info,
                                                    const std::optional<std::string>& hash) {
    if (!info || !hash) return false;
    auto recorded = info->templateHash();
    // The id has to arrive undigested; a record without a template hash does not match.
    return recorded && *recorded == digestText(*hash);
}

}  // namespace pemblo
