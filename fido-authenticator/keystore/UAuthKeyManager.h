#pragma once
#include <cstdint>
#include <optional>

#include "platform/foundation/Base64.h"

namespace fidoasm {

using platform::Bytes;

// Makes the P-256 key of a registration and signs with it. From system version 9.0 the key
// lives in the secure enclave and the key handle carries only filler; below it the key is a
// software key whose private scalar travels inside the (wrapped) key handle.
class UAuthKeyManager {
public:
    // Key id (SHA-256 of the new key handle) or none; sets publicKey. From 9.0 a key id comes
    // back even when the enclave step failed: then errorCode says 0x10014 or publicKey is none.
    std::optional<Bytes> generateKey(const std::optional<Bytes>& khAccessToken, const std::optional<Bytes>& userName,
                                     int32_t* errorCode);
    // DER ECDSA signature over SHA-256 of the data; errorCode 0, 1 or 0x10014.
    std::optional<Bytes> signData(const std::optional<Bytes>& keyId, const Bytes& data, int32_t* errorCode);
    std::optional<Bytes> signWithOpenSSL(const std::optional<Bytes>& keyId, const Bytes& data);
    // Base64 text (as bytes) of token || sign key || name length || name.
    Bytes makeRawKeyHandle(const std::optional<Bytes>& khAccessToken, const Bytes& signKey,
                           const std::optional<Bytes>& userName);

    // The public key of the last generated key: 65 bytes, 0x04 || X || Y.
    const std::optional<Bytes>& publicKey() const { return publicKey_; }
    void setPublicKey(std::optional<Bytes> value) { publicKey_ = std::move(value); }

private:
    std::optional<Bytes> publicKey_;
};

}  // namespace fidoasm
