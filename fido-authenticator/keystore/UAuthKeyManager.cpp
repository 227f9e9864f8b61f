/*
 * Makes registration keys and signs with them, on one of two paths chosen by the system version.
 * Either path of generateKey packs token, sign key and user name into a raw handle, wraps it,
 * hashes the wrapped handle into the key id and files the handle under that id. signData fetches
 * the handle again, which also moves the sign counter on, then signs with the enclave key labelled
 * by the id or, through signWithOpenSSL, with the scalar read back from the handle. Key ids and
 * signatures are held back until the keychain writes are done.
 */
#include "fido-authenticator/keystore/UAuthKeyManager.h"

#include <algorithm>
#include <cctype>

#include "fido-authenticator/keystore/KeyChainAuthKey.h"
#include "fido-authenticator/keystore/SecureDataManager.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/Log.h"
#include "platform/security/DeviceModel.h"
#include "platform/security/Keychain.h"
#include "platform/security/SecKey.h"

namespace fidoasm {

namespace {

const char* const kKeyManagerTag = "UAuthKeyManager";
constexpr size_t kTokenSize = 32;
// Counted in handle bytes: a 32-byte scalar written as hex digits, two per byte, fills the field
// exactly.
constexpr size_t kSignKeySize = 64;

// generateKey and signData must branch on the same test, because the software path makes no
// enclave key and the enclave path puts no scalar in the handle.
bool keyManagerSystemBelow9() { return platform::DeviceModel::shared().systemVersionBelow("9.0"); }

// Reads the leading hexadecimal digits of the sign-key field as a big-endian scalar, the way a
// big-number parse of the text does.
std::optional<Bytes> scalarFromHexField(const Bytes& field) {
    std::string digits;
    for (uint8_t c : field) {
        if (!std::isxdigit(c)) break;
        digits += static_cast<char>(c);
    }
    // The upper limit also protects the subtraction below: more than 64 digits would decode to
    // over 32 bytes, and 32 minus that size would wrap to a huge length.
    if (digits.empty() || digits.size() > 64) return std::nullopt;
    if (digits.size() % 2 != 0) digits.insert(digits.begin(), '0');
    auto bytes = platform::hexDecode(digits);
    if (!bytes) return std::nullopt;
    // Zero bytes go in front to restore the full width. The digits "ABC" become "0ABC", decode to
    // 0A BC, and end up behind 30 zero bytes.
    Bytes scalar(32 - bytes->size(), 0);
    scalar.insert(scalar.end(), bytes->begin(), bytes->end());
    return scalar;
}

}  // namespace

Bytes UAuthKeyManager::makeRawKeyHandle(const std::optional<Bytes>& khAccessToken, const Bytes& signKey,
                                        const std::optional<Bytes>& userName) {
    // With a 32-byte token and a 5-byte name the raw handle is 32 + 64 + 1 + 5 = 102 bytes, which
    // gives 136 Base64 characters. signWithOpenSSL reads the sign key back by fixed offset, so the
    // order of these fields must not change.
    Bytes raw = khAccessToken.value_or(Bytes{});
    raw.insert(raw.end(), signKey.begin(), signKey.end());
    const Bytes name = userName.value_or(Bytes{});
    raw.push_back(static_cast<uint8_t>(name.size() & 0xFF));
    raw.insert(raw.end(), name.begin(), name.end());
    return platform::bytesOf(platform::base64Encode(raw));
}

std::optional<Bytes> UAuthKeyManager::generateKey(const std::optional<Bytes>& khAccessToken,
                                                  const std::optional<Bytes>& userName, int32_t* errorCode) {
    // What this call files is written once, together, before the key id leaves.
    platform::Keychain::WriteBehind written;
    if (keyManagerSystemBelow9()) {
        auto pair = platform::crypto::EcKeyPair::generate();
        if (!pair) {
            platform::logError(kKeyManagerTag, "ECDSA generation keypair is failed.");
            return std::nullopt;
        }
        // The scalar as 64 upper-case hex digits, zero-padded on the left.
        std::string hex = platform::hexEncode(pair->privateScalar(), true);
        // signWithOpenSSL takes exactly 64 bytes from the sign-key field. A 62-digit scalar left
        // unpadded would pull the length byte and the first name byte into that field.
        if (hex.size() < kSignKeySize) hex.insert(hex.begin(), kSignKeySize - hex.size(), '0');
        Bytes raw = makeRawKeyHandle(khAccessToken, platform::bytesOf(hex), userName);
        auto keyHandle = ZOR_FIDO_SecureDataManager::wrapKeyHandle(raw);
        auto keyId = ZOR_FIDO_SecureDataManager::hash(keyHandle);
        if (!ZOR_FIDO_SecureDataManager::setData(keyId, keyHandle)) return std::nullopt;
        publicKey_ = pair->publicKeyRaw();
        if (!written.wait()) return std::nullopt;
        return keyId;
    }

    // Only the first 32 bytes are filled below and the rest stay zero, so the field keeps the same
    // width as on the software path and the name starts at the same offset.
    Bytes signKey(kSignKeySize, 0);
    platform::SecRandomCopyBytes(32, signKey.data());
    Bytes raw = makeRawKeyHandle(khAccessToken, signKey, userName);
    auto keyHandle = ZOR_FIDO_SecureDataManager::wrapKeyHandle(raw);
    auto keyId = ZOR_FIDO_SecureDataManager::hash(keyHandle);
    if (!keyId || !ZOR_FIDO_SecureDataManager::setData(keyId, keyHandle)) return std::nullopt;
    // The enclave pair comes after the handle is filed, so a failed filing leaves no enclave key
    // behind. Its label is the Base64 text of the key id, and signData has to build the same label
    // to find it.
    publicKey_ = ZOR_FIDO_KeyChainAuthKey::generateKeyPair(platform::base64Encode(*keyId), errorCode);
    if (!written.wait()) return std::nullopt;
    return keyId;
}

std::optional<Bytes> UAuthKeyManager::signData(const std::optional<Bytes>& keyId, const Bytes& data,
                                               int32_t* errorCode) {
    // The fetch's new counter is written while the signature is made; the signature leaves
    // only once the counter is in the file system, so that no crash can hand its counter out
    // again.
    platform::Keychain::WriteBehind counterWritten(platform::Keychain::WriteBehind::Start::WhenFree);
    if (keyManagerSystemBelow9()) {
        auto signature = signWithOpenSSL(keyId, data);
        if (signature && !counterWritten.wait()) signature.reset();
        if (errorCode) *errorCode = signature ? kKeyChainAuthKeySuccess : kKeyChainAuthKeyFailure;
        return signature;
    }
    // The handle's content is not needed on this path. The fetch shows that the id is filed and
    // takes the next counter value, which stays used up even when signing fails afterwards.
    if (!keyId || !ZOR_FIDO_SecureDataManager::getData(keyId)) {
        platform::logError(kKeyManagerTag, "### [ZOR_FIDO_SecureDataManager getData:key]  invalid.");
        if (errorCode) *errorCode = kKeyChainAuthKeyFailure;
        return std::nullopt;
    }
    int32_t code = kKeyChainAuthKeySuccess;
    auto signature = ZOR_FIDO_KeyChainAuthKey::signData(platform::base64Encode(*keyId), data, &code);
    // Only a plain failure leads to a second try; an enclave timeout is reported as it is. The id
    // must be pure ASCII to serve as a text label, so one byte of 0x80 or more rules the retry
    // out.
    if (!signature && code == kKeyChainAuthKeyFailure &&
        std::none_of(keyId->begin(), keyId->end(), [](uint8_t b) { return b >= 0x80; })) {
        // Keys of older installations are labelled with the key-id bytes themselves.
        signature = ZOR_FIDO_KeyChainAuthKey::signData(platform::textOf(*keyId), data, &code);
    }
    if (signature && !counterWritten.wait()) {
        signature.reset();
        code = kKeyChainAuthKeyFailure;
    }
    if (errorCode) *errorCode = code;
    return signature;
}

std::optional<Bytes> UAuthKeyManager::signWithOpenSSL(const std::optional<Bytes>& keyId, const Bytes& data) {
    // This method can also be called directly, so it waits for the counter write itself and does
    // not rely on signData to do so.
    platform::Keychain::WriteBehind counterWritten(platform::Keychain::WriteBehind::Start::WhenFree);
    auto keyHandle = ZOR_FIDO_SecureDataManager::getData(keyId);
    auto text = ZOR_FIDO_SecureDataManager::unwrapKeyHandle(keyHandle);
    auto raw = text ? platform::base64Decode(platform::textOf(*text)) : std::nullopt;
    // At least 96 bytes are needed, token plus sign key. The name length and name behind them are
    // not read for signing.
    if (!raw || raw->size() < kTokenSize + kSignKeySize) return std::nullopt;
    Bytes field(raw->begin() + kTokenSize, raw->begin() + kTokenSize + kSignKeySize);
    auto scalar = scalarFromHexField(field);
    auto pair = scalar ? platform::crypto::EcKeyPair::fromPrivateScalar(*scalar) : std::nullopt;
    if (!pair) {
        platform::logError(kKeyManagerTag, "ECDSA setting group is failed.");
        return std::nullopt;
    }
    auto signature = pair->signDigestDer(platform::crypto::sha256(data));
    if (!signature) {
        platform::logError(kKeyManagerTag, "Signing data is failed, 0");
        return std::nullopt;
    }
    if (!counterWritten.wait()) return std::nullopt;
    return signature;
}

}  // namespace fidoasm
