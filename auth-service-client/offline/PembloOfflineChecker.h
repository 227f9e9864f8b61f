#pragma once
#include <memory>
#include <optional>
#include <string>

#include "auth-service-client/offline/PembloOfflineRecords.h"

namespace pemblo {

// The offline authenticator types, their user-verification codes and the device facts that
// decide which of them the device offers.
class PembloOfflineChecker {
public:
    // The AAID of the Face ID authenticator decides by itself; otherwise the code; "" for an
    // unknown code.
    static std::string convertUserVerificationTypeToOfflineAuthenticatorType(const std::string& code,
                                                                             const std::optional<std::string>& aaid);
    // "" for an unknown type.
    static std::string convertOfflineAuthenticatorTypeToUserVerificationType(const std::string& type);
    // From system 11, when the device's biometry is Face ID.
    static bool isSupportFaceId();
    static std::string getBundleId();
    // Whether the digest of the verified enrolled-set id is the one recorded at registration.
    static bool isCorrectFingerprintHash(const std::shared_ptr<PembloOfflineTemplateInfo>& info,
                                         const std::optional<std::string>& hash);
    // Base64url without padding of the SHA-256 of the text's UTF-8 bytes.
    static std::string digestText(const std::string& text);
};

}  // namespace pemblo
