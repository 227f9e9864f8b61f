#pragma once
#include <optional>
#include <string>

#include "platform/foundation/Base64.h"

namespace pemblo {

using platform::Bytes;

// The text cipher of the app-to-app messages: AES-256-CBC, zero IV, PKCS#7, key = the key
// text's UTF-8 bytes padded with zeros to 32 bytes. The peer application decrypts with the
// same rules, so they stay as they are. Key texts longer than 32 bytes are refused.
class PembloAESHash {
public:
    // 64 lower-case hex digits of the SHA-256 of the text's UTF-8 bytes.
    static std::string hashStringWithString(const std::string& text);
    // Standard base64 of the cipher text.
    static std::optional<std::string> aesEncryptWithString(const std::string& plain, const std::string& key);
    // The plain text; none when it does not decode, decrypt or read as UTF-8.
    static std::optional<std::string> aesDecryptWithString(const std::string& base64, const std::string& key);
    static std::optional<Bytes> aesEncrypt(const Bytes& plain, const std::string& key);
    static std::optional<Bytes> aesDecrypt(const Bytes& cipher, const std::string& key);
};

// The same cipher, with a log line for every failure (the key never appears in it).
class AESHash {
public:
    static std::string hashStringWithString(const std::string& text) { return PembloAESHash::hashStringWithString(text); }
    static std::optional<std::string> aesEncryptWithString(const std::string& plain, const std::string& key);
    static std::optional<std::string> aesDecryptWithString(const std::string& base64, const std::string& key);
    static std::optional<Bytes> aesEncrypt(const Bytes& plain, const std::string& key);
    static std::optional<Bytes> aesDecrypt(const Bytes& cipher, const std::string& key);
};

}  // namespace pemblo
