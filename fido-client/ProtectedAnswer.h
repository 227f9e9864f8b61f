#pragma once
#include <optional>
#include <string>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Json.h"

namespace fidoclient {

using platform::Bytes;
using platform::Json;

// Answers travel as a flattened JSON Web Encryption object: "dir" key agreement,
// A128CBC-HS256 (RFC 7518 5.2), an unprotected header only, no additional data. The 32-byte
// answer key splits into the MAC key (first half) and the AES key (second half).

// The client half seals.
class ZOR_FIDO_JWEncryption {
public:
    // The JWE object as compact JSON bytes. When the IV cannot be drawn or the cipher fails
    // (a key that is not 32 bytes, say) the object carries only what could be made, so the
    // reader reports it as unreadable.
    static Bytes getBase64EncodedJWE(const std::optional<std::string>& answerKey, const std::string& plaintext);
    static Json generateJWEHeaderJson();
    static std::optional<Bytes> encryptedWithAES(const Bytes& plain, const Bytes& key, const Bytes& iv);
    static std::optional<Bytes> blockInitializationVectorOfLength(size_t count);
    static std::optional<Bytes> hash(const std::optional<Bytes>& data);
};

// The answer-key slot of the relying-party half: the key of the last transport URL built.
// Opening an answer empties it to "0", so each answer opens once.
class ZOR_FIDO_AnswerKeySlot {
public:
    static std::string get();
    static void set(const std::string& key);
};

// The relying-party half opens.
class ZOR_FIDO_SeckeyManager {
public:
    // A fresh answer key: 32 secure random bytes as 43 base64url characters.
    static std::string generateRandomNumber();
    // The answer document, or none on any failure.
    static std::optional<Json> getDecriptedClientResponse(const std::optional<std::string>& json);
    // The answer document, or {"errorCode":255,"vantrellStatusCode":0x40301} on any failure.
    static Json getDecriptedClientResponseWithErrorCode(const std::optional<std::string>& json);
    // Opens a JWE object with the slot's key; on failure none, or the failure document when
    // withErrorCode is set.
    static std::optional<Json> decryption(const Json& jwe, bool withErrorCode);
    static std::optional<Bytes> decryptedWithAES(const Bytes& cipher, const Bytes& key, const Bytes& iv);
    static Bytes hash(const Bytes& data);
};

}  // namespace fidoclient
