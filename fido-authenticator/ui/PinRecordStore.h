#pragma once
#include <optional>
#include <string>

#include "platform/foundation/Base64.h"

namespace fidoasm {

using platform::Bytes;

// The keychain record of one PIN registration: a random identifier encrypted under a key
// derived from the PIN, so that neither the PIN nor a hash of it is kept. A PIN is right when
// the record decrypts under its key and begins with the check value of its account. Both
// PIN controllers read and write the same record through these operations.
//
// The inputs of one controller: the AppID (required), the key id (optional) and the PIN text.
class ZOR_FIDO_PinRecordStore {
public:
    ZOR_FIDO_PinRecordStore(std::optional<Bytes> appId, std::optional<Bytes> keyId)
        : appId_(std::move(appId)), keyId_(std::move(keyId)) {}

    // Stores a new record for the PIN (replacing one of the same account); the unique id
    // (44 bytes of base64 text) or none.
    std::optional<Bytes> setPinCode(const Bytes& pinDigest, const std::string& pin) const;
    // The record's unique id when the PIN opens it; none for a wrong PIN or no record.
    std::optional<Bytes> evaluatePinCode(const Bytes& pinDigest, const std::string& pin) const;
    // True when an item was deleted. The digest addresses the item only without AppID or key id.
    bool removePinCode(const std::optional<Bytes>& pinDigest) const;

    // PBKDF2-HMAC-SHA256, 10,000 iterations, 32 bytes.
    static std::optional<Bytes> generateKey(const std::string& pin, const Bytes& salt);
    std::optional<Bytes> encryptData(const Bytes& plain, const std::string& pin) const;
    std::optional<Bytes> decryptData(const Bytes& cipher, const std::string& pin) const;

    // AppID followed by the key id, or the digest when either is missing; none when nothing
    // addresses the record.
    std::optional<Bytes> accountData(const std::optional<Bytes>& pinDigest) const;

private:
    Bytes iv() const;

    std::optional<Bytes> appId_;
    std::optional<Bytes> keyId_;
};

}  // namespace fidoasm
