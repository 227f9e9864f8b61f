#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "fido-authenticator/connectors/AuthenticatorInterface.h"

namespace fidoasm {

// Makes the connector of an authenticator index (0-7); none for other indices and for a
// connector whose device or engine is missing.
class ZOR_FIDO_AuthenticatorControlFactory {
public:
    static std::shared_ptr<ZOR_FIDO_AuthenticatorInterface> createAuthenticator(int32_t index);
    static uint8_t getAuthenticatorCount() { return 8; }

    // Tests: every index yields a connector; where the real one cannot be made, one that only
    // answers its table row's metadata.
    static void setMakeAllForTesting(bool all);
};

// The persistent failure counters, one user-defaults entry per name.
class ZOR_FIDO_FailCounter {
public:
    // The new count; -1 with no name.
    static int32_t increaseFailCountWithName(const std::optional<std::string>& name);
    static bool resetFailCountWithName(const std::optional<std::string>& name);
    // Base64url without "=" of SHA-256 of the text's UTF-8 bytes.
    static std::optional<std::string> hash(const std::optional<std::string>& text);
    static std::string Base64URLencodeFromDatatoNSString(const Bytes& data);
};

// Records the hash of an enrolled biometric set for offline authentication.
class OfflineUtil {
public:
    // The entry name: AppID text, base64 of the key id with "/" -> "_" and "+" -> "-" and its
    // "=" kept, then "offline-biometrics-hash".
    static std::string entryName(const Bytes& appId, const Bytes& keyId);
    static bool saveHashForOfflineAuthentication(const std::optional<std::string>& enrolledSetId, const Bytes& appId,
                                                 const Bytes& keyId);
};

}  // namespace fidoasm
