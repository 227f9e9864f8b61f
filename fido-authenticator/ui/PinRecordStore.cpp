/*
 * Keeps a PIN record in the keychain, encrypted under a key derived from the PIN, so that checking
 * a PIN means trying to decrypt the record. The plain text is a check value computed from the
 * account, followed by a random unique id. setPinCode writes it and returns the id;
 * evaluatePinCode returns the same id when the PIN opens the record. Service and account are
 * derived from the ids in the same way in each operation, which is how they all reach the same
 * item.
 */
#include "fido-authenticator/ui/PinRecordStore.h"

#include <algorithm>

#include "platform/crypto/Crypto.h"
#include "platform/foundation/Log.h"
#include "platform/security/CommonCrypto.h"
#include "platform/security/Keychain.h"

namespace fidoasm {

namespace {

const char* const kPinRecordStoreTag = "PinRecordStore";
// Together with the salt, hash and key length this fixes the derived key; changing it leaves
// records already stored undecryptable.
constexpr unsigned kRounds = 10000;
// Base64 turns the 32 bytes of a SHA-256 digest into 44 characters, the length of checkValue's
// result.
constexpr size_t kCheckLength = 44;

// Finding, deleting and adding all start from this query, so an item that was added can be found
// again.
platform::SecAttributes itemQuery(const std::string& service, const std::string& account) {
    platform::SecAttributes query;
    query.secClass = platform::SecClass::GenericPassword;
    query.service = service;
    query.account = account;
    query.generic = platform::SecAttrValue(account);
    query.useNoAuthenticationUI = true;
    return query;
}

std::string checkValue(const Bytes& account) { return platform::base64Encode(platform::crypto::sha256(account)); }

}  // namespace

// With both ids the account is AppID followed by key id and the digest plays no part, so a new PIN
// replaces the record of the old one. Otherwise the digest is the account, and null comes back if
// that is missing too.
std::optional<Bytes> ZOR_FIDO_PinRecordStore::accountData(const std::optional<Bytes>& pinDigest) const {
    if (appId_ && keyId_) {
        Bytes account = *appId_;
        account.insert(account.end(), keyId_->begin(), keyId_->end());
        return account;
    }
    return pinDigest;
}

Bytes ZOR_FIDO_PinRecordStore::iv() const {
    // The first 16 bytes of the AppID; a shorter AppID is padded with zeros.
    Bytes iv(platform::kCCBlockSizeAES128, 0);
    if (appId_) std::copy_n(appId_->begin(), std::min(appId_->size(), iv.size()), iv.begin());
    return iv;
}

// Stretches the PIN with PBKDF2 into a 32-byte AES-256 key. The callers here pass the AppID as
// salt, so the same PIN gives different keys under different AppIDs.
std::optional<Bytes> ZOR_FIDO_PinRecordStore::generateKey(const std::string& pin, const Bytes& salt) {
    Bytes key(platform::kCCKeySizeAES256);
    const int status = platform::CCKeyDerivationPBKDF(platform::kCCPBKDF2, pin.data(), pin.size(), salt.data(),
                                                      salt.size(), platform::kCCPRFHmacAlgSHA256, kRounds, key.data(),
                                                      key.size());
    if (status != 0) return std::nullopt;
    return key;
}

namespace {

std::optional<Bytes> crypt(platform::CCOperation op, const Bytes& key, const Bytes& iv, const Bytes& in) {
    // PKCS7 adds 1 to 16 bytes, so one extra block is always enough room. A record's 88 plain
    // bytes become 96; the resize below then drops the unused tail.
    Bytes out(in.size() + platform::kCCBlockSizeAES128);
    size_t moved = 0;
    const platform::CCCryptorStatus status =
        platform::CCCrypt(op, platform::kCCAlgorithmAES, platform::kCCOptionPKCS7Padding, key.data(), key.size(),
                          iv.data(), in.data(), in.size(), out.data(), out.size(), &moved);
    if (status != platform::kCCSuccess) return std::nullopt;
    out.resize(moved);
    return out;
}

}  // namespace

std::optional<Bytes> ZOR_FIDO_PinRecordStore::encryptData(const Bytes& plain, const std::string& pin) const {
    if (!appId_) return std::nullopt;
    auto key = generateKey(pin, *appId_);
    if (!key) return std::nullopt;
    return crypt(platform::kCCEncrypt, *key, iv(), plain);
}

std::optional<Bytes> ZOR_FIDO_PinRecordStore::decryptData(const Bytes& cipher, const std::string& pin) const {
    if (!appId_) return std::nullopt;
    auto key = generateKey(pin, *appId_);
    if (!key) return std::nullopt;
    return crypt(platform::kCCDecrypt, *key, iv(), cipher);
}

// Returns the new unique id, or null if there is no AppID or if encryption or a keychain step
// fails.
std::optional<Bytes> ZOR_FIDO_PinRecordStore::setPinCode(const Bytes& pinDigest, const std::string& pin) const {
    auto account = accountData(pinDigest);
    if (!appId_ || !account) {
        platform::logError(kPinRecordStoreTag, "No AppID for the PIN record.");
        return std::nullopt;
    }
    const std::string uniqueId = platform::base64Encode(platform::crypto::randomBytes(32));
    // Two base64 texts of 44 characters each: the check value first, then the unique id.
    const Bytes plain = platform::bytesOf(checkValue(*account) + uniqueId);
    auto cipher = encryptData(plain, pin);
    if (!cipher) return std::nullopt;

    const std::string service = platform::base64Encode(*appId_);
    const std::string accountText = platform::base64Encode(*account);
    const platform::SecAttributes query = itemQuery(service, accountText);
    // A record already under this account is deleted first, because the keychain refuses to add a
    // duplicate item.
    if (platform::SecItemCopyMatching(query) == platform::errSecSuccess &&
        platform::SecItemDelete(query) != platform::errSecSuccess) {
        return std::nullopt;
    }
    platform::SecAttributes add = query;
    add.valueData = platform::bytesOf(platform::base64Encode(*cipher));
    if (platform::SecItemAdd(add) != platform::errSecSuccess) return std::nullopt;
    return platform::bytesOf(uniqueId);
}

// Null stands for a missing record, a keychain error and a wrong PIN alike; callers cannot tell
// them apart.
std::optional<Bytes> ZOR_FIDO_PinRecordStore::evaluatePinCode(const Bytes& pinDigest, const std::string& pin) const {
    auto account = accountData(pinDigest);
    if (!appId_ || !account) return std::nullopt;
    platform::SecAttributes query = itemQuery(platform::base64Encode(*appId_), platform::base64Encode(*account));
    query.returnData = true;
    platform::SecItemResult found;
    if (platform::SecItemCopyMatching(query, &found) != platform::errSecSuccess || !found.data) return std::nullopt;
    auto cipher = platform::base64Decode(platform::textOf(*found.data));
    if (!cipher) return std::nullopt;
    auto plain = decryptData(*cipher, pin);
    if (!plain) return std::nullopt;
    // A wrong key usually fails on the padding, but now and then random output ends in valid
    // padding; comparing the check value catches that. The size is tested first because std::equal
    // would read past a shorter plain text.
    const Bytes check = platform::bytesOf(checkValue(*account));
    if (plain->size() < check.size() || !std::equal(check.begin(), check.end(), plain->begin())) return std::nullopt;
    // Skips the 44 check characters; of 88 bytes the last 44 are the unique id that setPinCode
    // returned.
    return Bytes(plain->begin() + static_cast<std::ptrdiff_t>(kCheckLength), plain->end());
}

// Needs no PIN, only the account. False also covers the case where there was no record to delete.
bool ZOR_FIDO_PinRecordStore::removePinCode(const std::optional<Bytes>& pinDigest) const {
    auto account = accountData(pinDigest);
    if (!appId_ || !account) return false;
    return platform::SecItemDelete(itemQuery(platform::base64Encode(*appId_), platform::base64Encode(*account))) ==
           platform::errSecSuccess;
}

}  // namespace fidoasm
