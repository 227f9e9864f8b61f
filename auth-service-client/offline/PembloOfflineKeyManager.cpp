/*
 * Keeps an offline signing key and a seed for a combination of tenant, app, client and user, and
 * sign counters under names the caller gives. Keys go to fidoasm's CSKeyManager under a digested
 * name; the seed, the counters and a flag that the key was made go to CSSecureStorage under plain
 * names. generateOfflineKeyPair sets the flag, removeOfflineKey clears it, and isOfflineKeyExist
 * reads only the flag, not the key, so the two have to change together.
 */
#include "auth-service-client/offline/PembloOfflineKeyManager.h"

#include "fido-authenticator/securestore/CSKeyManager.h"
#include "fido-authenticator/securestore/CSSecureStorage.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/Log.h"

namespace pemblo {

using fidoasm::CSKeyManager;
using fidoasm::CSSecureStorage;

namespace {
constexpr char kPembloOfflineKeyManagerTag[] = "PembloOfflineKeyManager";
constexpr char kFlagValue[] = "true";
}  // namespace

std::string PembloOfflineKeyManager::keyText(const std::string& tenant, const std::string& app,
                                             const std::string& clientId, const std::string& userId) {
    // The closing word keeps the key, flag and seed names of one user apart. Names are rebuilt on
    // each call, so another order or suffix would lose what is already stored.
    return tenant + app + clientId + userId + "keyName";
}

std::string PembloOfflineKeyManager::keyFlagName(const std::string& tenant, const std::string& app,
                                                 const std::string& clientId, const std::string& userId) {
    return tenant + app + clientId + userId + "offlineKeyExist";
}

std::string PembloOfflineKeyManager::seedName(const std::string& tenant, const std::string& app,
                                              const std::string& clientId, const std::string& userId) {
    return tenant + app + clientId + userId + "seedName";
}

Bytes PembloOfflineKeyManager::getKeyName(const std::string& text) {
    // Whatever the length of the text, the name is 43 ASCII characters: 32 digest bytes in
    // unpadded base64url.
    return platform::bytesOf(platform::base64UrlEncode(platform::crypto::sha256(platform::bytesOf(text))));
}

std::optional<Bytes> PembloOfflineKeyManager::generateKeyPair(const std::string& text) {
    return CSKeyManager().generateKey(getKeyName(text));
}

std::optional<Bytes> PembloOfflineKeyManager::signData(const std::string& text, const Bytes& data) {
    return CSKeyManager().signData(getKeyName(text), data);
}

bool PembloOfflineKeyManager::isKeyExist(const std::string& text) { return CSKeyManager().isDataExist(getKeyName(text)); }

bool PembloOfflineKeyManager::removeKey(const std::string& text) { return CSKeyManager().removeData(getKeyName(text)); }

Bytes PembloOfflineKeyManager::hmacSha(const std::string& message, const std::string& key) {
    // The arguments change places here: callers give the message first, the HMAC function takes
    // the key first. Both are texts, so a swap would compile unnoticed.
    return platform::crypto::hmacSha256(platform::bytesOf(key), platform::bytesOf(message));
}

std::optional<Json> PembloOfflineKeyManager::generateOfflineKeyPair(const std::string& tenant, const std::string& app,
                                                                    const std::string& clientId,
                                                                    const std::string& userId,
                                                                    const std::string& contextId) {
    // A second call for the same user returns none and leaves the existing key in place;
    // removeOfflineKey has to come first to get a new one.
    if (isOfflineKeyExist(tenant, app, clientId, userId)) return std::nullopt;
    const std::string text = keyText(tenant, app, clientId, userId);
    auto publicKey = generateKeyPair(text);
    if (!publicKey) {
        platform::logWarning(kPembloOfflineKeyManagerTag, "The offline key pair could not be made");
        return std::nullopt;
    }
    // Set only once the pair exists, so a failed generation leaves no flag that would block the
    // next attempt.
    CSSecureStorage::storeData(keyFlagName(tenant, app, clientId, userId), platform::bytesOf(kFlagValue));
    // Made with the new private key, so a holder of offlinePubKey can check that its counterpart
    // signed contextId.
    auto signature = signData(text, platform::bytesOf(contextId));
    Json extension = Json::object();
    extension["offlinePubKey"] = platform::base64UrlEncode(*publicKey);
    extension["keyAlg"] = "256";
    extension["regAssertion"] = platform::base64UrlEncode(signature.value_or(Bytes{}));
    return extension;
}

bool PembloOfflineKeyManager::isOfflineKeyExist(const std::string& tenant, const std::string& app,
                                                const std::string& clientId, const std::string& userId) {
    auto flag = CSSecureStorage::getData(keyFlagName(tenant, app, clientId, userId));
    return flag && platform::textOf(*flag) == kFlagValue;
}

bool PembloOfflineKeyManager::removeOfflineKey(const std::string& tenant, const std::string& app,
                                               const std::string& clientId, const std::string& userId) {
    // The flag goes first, and only the removal of the key decides the result.
    CSSecureStorage::removeData(keyFlagName(tenant, app, clientId, userId));
    return removeKey(keyText(tenant, app, clientId, userId));
}

bool PembloOfflineKeyManager::storeOfflineSeed(const std::string& seed, const std::string& tenant,
                                               const std::string& app, const std::string& clientId,
                                               const std::string& userId) {
    return CSSecureStorage::storeData(seedName(tenant, app, clientId, userId), platform::bytesOf(seed));
}

std::optional<Bytes> PembloOfflineKeyManager::getOfflineSeed(const std::string& tenant, const std::string& app,
                                                             const std::string& clientId, const std::string& userId) {
    return CSSecureStorage::getData(seedName(tenant, app, clientId, userId));
}

bool PembloOfflineKeyManager::removeOfflineSeed(const std::string& tenant, const std::string& app,
                                                const std::string& clientId, const std::string& userId) {
    return CSSecureStorage::removeData(seedName(tenant, app, clientId, userId));
}

// Reads, advances and stores the counter in one call, so each call uses up a number. A missing
// entry, or one under four bytes, starts at 1.
int32_t PembloOfflineKeyManager::getSignCounter(const std::string& entryName) {
    int32_t next = 1;
    auto stored = CSSecureStorage::getData(entryName);
    if (stored && stored->size() >= 4) {
        uint32_t value = 0;
        // Little-endian, read from the last byte down: 01 02 00 00 is 513, so 514 is returned and
        // 02 02 00 00 written back.
        for (int i = 3; i >= 0; --i) value = (value << 8) | (*stored)[static_cast<size_t>(i)];
        // Wraps as the 32-bit counter on file does.
        next = static_cast<int32_t>(value + 1u);
    }
    const uint32_t bits = static_cast<uint32_t>(next);
    Bytes out{static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits >> 16),
              static_cast<uint8_t>(bits >> 24)};
    CSSecureStorage::storeData(entryName, out);
    return next;
}

}  // namespace pemblo
