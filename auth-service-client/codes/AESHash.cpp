/*
 * Encrypts and decrypts with AES-CBC under a text key and offers the SHA-256 hex digest.
 * PembloAESHash does the work and reports failure only through an empty optional; AESHash gives
 * the same results and adds a log line on failure. The string forms carry the cipher as Base64.
 */
#include "auth-service-client/codes/AESHash.h"

#include "platform/crypto/Crypto.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Url.h"

namespace pemblo {

namespace {

constexpr char kAESHashTag[] = "AESHash";

// Fills a shorter key with zero bytes up to the 32 of AES-256, so a 6-character key gets 26 of
// them. A longer key is refused, not cut; the count is in bytes, not characters.
std::optional<Bytes> keyBytes(const std::string& key) {
    if (key.size() > 32) return std::nullopt;
    Bytes bytes = platform::bytesOf(key);
    bytes.resize(32, 0);
    return bytes;
}

// Both directions must use the same vector, otherwise the first 16-byte block would decrypt
// wrongly.
const Bytes& zeroIv() {
    static const Bytes iv(16, 0);
    return iv;
}

}  // namespace

std::string PembloAESHash::hashStringWithString(const std::string& text) {
    return platform::hexEncode(platform::crypto::sha256(platform::bytesOf(text)));
}

std::optional<Bytes> PembloAESHash::aesEncrypt(const Bytes& plain, const std::string& key) {
    auto k = keyBytes(key);
    if (!k) return std::nullopt;
    return platform::crypto::aesCbcEncrypt(*k, zeroIv(), plain);
}

std::optional<Bytes> PembloAESHash::aesDecrypt(const Bytes& cipher, const std::string& key) {
    auto k = keyBytes(key);
    if (!k) return std::nullopt;
    return platform::crypto::aesCbcDecrypt(*k, zeroIv(), cipher);
}

std::optional<std::string> PembloAESHash::aesEncryptWithString(const std::string& plain, const std::string& key) {
    auto cipher = aesEncrypt(platform::bytesOf(plain), key);
    if (!cipher) return std::nullopt;
    return platform::base64Encode(*cipher);
}

std::optional<std::string> PembloAESHash::aesDecryptWithString(const std::string& base64, const std::string& key) {
    auto cipher = platform::base64Decode(base64);
    if (!cipher) return std::nullopt;
    auto plain = aesDecrypt(*cipher, key);
    if (!plain) return std::nullopt;
    std::string text = platform::textOf(*plain);
    // Decrypting with the wrong key can still yield bytes; those that are not UTF-8 are turned
    // away here, so callers get valid text or nothing.
    if (!platform::isValidUtf8(text)) return std::nullopt;
    return text;
}

std::optional<Bytes> AESHash::aesEncrypt(const Bytes& plain, const std::string& key) {
    auto cipher = PembloAESHash::aesEncrypt(plain, key);
    if (!cipher) platform::logError(kAESHashTag, "Cryptographic(Encryption) is failed(-1).");
    return cipher;
}

std::optional<Bytes> AESHash::aesDecrypt(const Bytes& cipher, const std::string& key) {
    auto plain = PembloAESHash::aesDecrypt(cipher, key);
    if (!plain) platform::logError(kAESHashTag, "Cryptographic(Decryption) is failed(-1).");
    return plain;
}

std::optional<std::string> AESHash::aesEncryptWithString(const std::string& plain, const std::string& key) {
    // This calls the logging aesEncrypt of the same class, so a failure is already logged and
    // needs no second line here.
    auto cipher = aesEncrypt(platform::bytesOf(plain), key);
    if (!cipher) return std::nullopt;
    return platform::base64Encode(*cipher);
}

std::optional<std::string> AESHash::aesDecryptWithString(const std::string& base64, const std::string& key) {
    // Goes straight to PembloAESHash, so bad Base64, a failed decryption and invalid UTF-8 all end
    // in the one log line below.
    auto text = PembloAESHash::aesDecryptWithString(base64, key);
    // The key text stays out of the log: it is the one-time code that opens the message.
    if (!text) platform::logError(kAESHashTag, "aesDecryptWithString-ERROR: the text does not decrypt");
    return text;
}

}  // namespace pemblo
