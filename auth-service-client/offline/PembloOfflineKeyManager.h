#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Json.h"

namespace pemblo {

using platform::Bytes;
using platform::Json;

// The offline key of an account (tenant T, app A, client C, user U), its seed and its sign
// counter, over the offline secure store. The key text of an account is T A C U "keyName".
class PembloOfflineKeyManager {
public:
    // UTF-8 of the unpadded base64url SHA-256 of the text: the store's key name.
    static Bytes getKeyName(const std::string& keyText);
    // The 65-byte public key, or none.
    static std::optional<Bytes> generateKeyPair(const std::string& keyText);
    static std::optional<Bytes> signData(const std::string& keyText, const Bytes& data);
    static bool isKeyExist(const std::string& keyText);
    static bool removeKey(const std::string& keyText);
    static Bytes hmacSha(const std::string& message, const std::string& key);

    // {"offlinePubKey", "keyAlg": "256", "regAssertion"} for a new key that signed the context
    // id; none (and nothing changed) when the account already has a key.
    static std::optional<Json> generateOfflineKeyPair(const std::string& tenant, const std::string& app,
                                                      const std::string& clientId, const std::string& userId,
                                                      const std::string& contextId);
    static bool isOfflineKeyExist(const std::string& tenant, const std::string& app, const std::string& clientId,
                                  const std::string& userId);
    // The flag goes first (its result does not count), then the key.
    static bool removeOfflineKey(const std::string& tenant, const std::string& app, const std::string& clientId,
                                 const std::string& userId);
    static bool storeOfflineSeed(const std::string& seed, const std::string& tenant, const std::string& app,
                                 const std::string& clientId, const std::string& userId);
    static std::optional<Bytes> getOfflineSeed(const std::string& tenant, const std::string& app,
                                               const std::string& clientId, const std::string& userId);
    static bool removeOfflineSeed(const std::string& tenant, const std::string& app, const std::string& clientId,
                                  const std::string& userId);
    // Advances the counter kept under the entry and gives its new value (1 for a new one).
    static int32_t getSignCounter(const std::string& entryName);

    // Entry names of the account.
    static std::string keyText(const std::string& tenant, const std::string& app, const std::string& clientId,
                               const std::string& userId);
    static std::string keyFlagName(const std::string& tenant, const std::string& app, const std::string& clientId,
                                   const std::string& userId);
    static std::string seedName(const std::string& tenant, const std::string& app, const std::string& clientId,
                                const std::string& userId);
};

}  // namespace pemblo
