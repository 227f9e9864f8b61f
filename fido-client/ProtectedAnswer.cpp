/*
 * Seals an answer with AES-CBC and a truncated HMAC into a JSON object, and opens such an object
 * again. Sealing takes the key as an argument, while opening takes it from a process-wide slot
 * that must have been set beforehand. The two public opening calls unwrap base64url and JSON, then
 * share decryption and differ in how they report failure. Both directions split the key alike and
 * use computeTag, so a change to either has to be made on both sides.
 */
#include "fido-client/ProtectedAnswer.h"

#include <mutex>

#include "fido-client/Base64Url.h"
#include "fido-client/FidoStatus.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/Log.h"

namespace fidoclient {

namespace {

constexpr size_t kKeyLength = 32;
// Serves as the length of each key half and also as the IV length, which is the AES block size.
constexpr size_t kHalf = 16;
constexpr size_t kTagLength = 16;

// HMAC-SHA-256 over IV || ciphertext || AL, where AL is the 64-bit bit length of the
// (empty) additional data; the tag is the first half of the MAC.
Bytes computeTag(const Bytes& macKey, const Bytes& iv, const Bytes& cipher) {
    Bytes input;
    // A 16-byte IV and 32 bytes of ciphertext give 16 + 32 + 8 = 56 bytes of input. The 32-byte
    // MAC is then cut to 16.
    input.reserve(iv.size() + cipher.size() + 8);
    input.insert(input.end(), iv.begin(), iv.end());
    input.insert(input.end(), cipher.begin(), cipher.end());
    input.insert(input.end(), 8, 0);
    Bytes mac = platform::crypto::hmacSha256(macKey, input);
    mac.resize(kTagLength);
    return mac;
}

std::mutex& answerKeyMutex() {
    static std::mutex mutex;
    return mutex;
}

// Hands out a reference to shared state, so a caller must hold answerKeyMutex() for as long as it
// uses it.
std::string& slotValue() {
    static std::string value;
    return value;
}

std::optional<std::string> stringMember(const Json& object, const char* key) {
    auto it = object.find(key);
    // A member of another type is treated like a missing one, so get is reached only with a
    // string.
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

Json failureDocument() {
    return Json{{"errorCode", kUafUnknown}, {"vantrellStatusCode", kStatusAnswerUnreadable}};
}

}  // namespace

Bytes ZOR_FIDO_JWEncryption::getBase64EncodedJWE(const std::optional<std::string>& answerKey,
                                                 const std::string& plaintext) {
    Json jwe = Json::object();
    jwe["unprotected"] = generateJWEHeaderJson();

    std::optional<Bytes> key = answerKey ? base64UrlDecode(*answerKey) : std::nullopt;
    // A new IV is drawn for each answer, since CBC with a repeated key and IV reveals equal
    // beginnings of plaintexts.
    std::optional<Bytes> iv = blockInitializationVectorOfLength(kHalf);
    if (iv) jwe["iv"] = base64UrlEncode(*iv);
    // Ciphertext and tag are written together or not at all. Without them decryption stops at its
    // check for missing members.
    if (key && key->size() == kKeyLength && iv) {
        Bytes macKey(key->begin(), key->begin() + kHalf);
        Bytes encKey(key->begin() + kHalf, key->end());
        auto cipher = encryptedWithAES(platform::bytesOf(plaintext), encKey, *iv);
        if (cipher) {
            jwe["ciphertext"] = base64UrlEncode(*cipher);
            jwe["tag"] = base64UrlEncode(computeTag(macKey, *iv, *cipher));
        }
    }
    return platform::bytesOf(platform::json::compact(jwe));
}

// These values only describe the format: decryption does not read them, and computeTag does not
// cover them.
Json ZOR_FIDO_JWEncryption::generateJWEHeaderJson() { return Json{{"alg", "dir"}, {"enc", "A128CBC-HS256"}}; }

std::optional<Bytes> ZOR_FIDO_JWEncryption::encryptedWithAES(const Bytes& plain, const Bytes& key, const Bytes& iv) {
    return platform::crypto::aesCbcEncrypt(key, iv, plain);
}

std::optional<Bytes> ZOR_FIDO_JWEncryption::blockInitializationVectorOfLength(size_t count) {
    if (count == 0) return std::nullopt;
    Bytes iv = platform::crypto::randomBytes(count);
    // A short draw counts as a failure, so a caller gets either the full length or nothing.
    if (iv.size() != count) return std::nullopt;
    return iv;
}

std::optional<Bytes> ZOR_FIDO_JWEncryption::hash(const std::optional<Bytes>& data) {
    if (!data) return std::nullopt;
    return platform::crypto::sha256(*data);
}

std::string ZOR_FIDO_AnswerKeySlot::get() {
    std::lock_guard<std::mutex> lock(answerKeyMutex());
    // The copy is made before the lock is released.
    return slotValue();
}

void ZOR_FIDO_AnswerKeySlot::set(const std::string& key) {
    std::lock_guard<std::mutex> lock(answerKeyMutex());
    // Replaces any key still waiting, so an answer sealed for the earlier key can no longer be
    // opened from the slot.
    slotValue() = key;
}

std::string ZOR_FIDO_SeckeyManager::generateRandomNumber() {
    return base64UrlEncode(platform::crypto::randomBytes(kKeyLength));
}

std::optional<Json> ZOR_FIDO_SeckeyManager::getDecriptedClientResponse(const std::optional<std::string>& json) {
    if (!json) return std::nullopt;
    auto text = base64UrlDecodeText(*json);
    std::optional<Json> jwe = text ? platform::json::parse(*text) : std::nullopt;
    if (!jwe) {
        platform::logError(kFidoLogTag, "Encountered error parsing: answer is not a JWE JSON text");
        return std::nullopt;
    }
    return decryption(*jwe, false);
}

Json ZOR_FIDO_SeckeyManager::getDecriptedClientResponseWithErrorCode(const std::optional<std::string>& json) {
    if (!json) {
        logOccurredError(kStatusAnswerUnreadable);
        return failureDocument();
    }
    auto text = base64UrlDecodeText(*json);
    std::optional<Json> jwe = text ? platform::json::parse(*text) : std::nullopt;
    if (!jwe) {
        platform::logError(kFidoLogTag, occurredErrorText(kStatusAnswerUnreadable) + " , answer is not a JWE JSON text");
        return failureDocument();
    }
    auto document = decryption(*jwe, true);
    // With the flag set, decryption returns a document on failure too; the fallback merely covers
    // the optional return type.
    return document ? *document : failureDocument();
}

std::optional<Json> ZOR_FIDO_SeckeyManager::decryption(const Json& jwe, bool withErrorCode) {
    auto fail = [&]() -> std::optional<Json> {
        if (!withErrorCode) return std::nullopt;
        logOccurredError(kStatusAnswerUnreadable);
        return failureDocument();
    };
    if (!jwe.is_object()) return fail();
    auto ivText = stringMember(jwe, "iv");
    auto cipherText = stringMember(jwe, "ciphertext");
    auto tagText = stringMember(jwe, "tag");
    // Returns before the slot is touched, so an object lacking a member does not use up the key.
    if (!ivText || !cipherText || !tagText) return fail();

    auto iv = base64UrlDecode(*ivText);
    auto cipher = base64UrlDecode(*cipherText);
    auto tag = base64UrlDecode(*tagText);

    // The key serves one answer only, whatever happens next.
    std::optional<Bytes> key;
    {
        // Reading and resetting under one lock keeps two concurrent openings from both obtaining
        // the key. "0" cannot decode to 32 bytes, so a further attempt fails the length check
        // until a new key is set.
        std::lock_guard<std::mutex> lock(answerKeyMutex());
        key = base64UrlDecode(slotValue());
        slotValue() = "0";
    }
    // Checked after the reset, so a member that does not decode still costs the key.
    if (!iv || !cipher || !tag || !key || key->size() != kKeyLength) return fail();

    Bytes macKey(key->begin(), key->begin() + kHalf);
    Bytes aesKey(key->begin() + kHalf, key->end());
    // The tag is verified before anything is decrypted, so a wrong key or altered ciphertext ends
    // here and never reaches the padding check. The constant-time comparison does not reveal
    // through its duration how many bytes agreed.
    if (!platform::crypto::constantTimeEquals(computeTag(macKey, *iv, *cipher), *tag)) {
        platform::logError(kFidoLogTag, "\n JWEjson tag value isn't same with local computed hash value");
        return fail();
    }
    auto plain = decryptedWithAES(*cipher, aesKey, *iv);
    if (!plain) return fail();
    auto document = platform::json::parse(platform::textOf(*plain));
    if (!document || !document->is_object()) {
        platform::logError(kFidoLogTag, "Error parsing JSON:  : answer document is not a JSON object");
        return fail();
    }
    return document;
}

std::optional<Bytes> ZOR_FIDO_SeckeyManager::decryptedWithAES(const Bytes& cipher, const Bytes& key, const Bytes& iv) {
    if (cipher.empty() || key.empty()) return std::nullopt;
    // The IV goes into a zeroed block, so a short one is zero-extended.
    Bytes block(16, 0);
    // The minimum also stops a longer IV from running past the block; only its first 16 bytes are
    // used.
    std::copy_n(iv.begin(), std::min<size_t>(iv.size(), block.size()), block.begin());
    return platform::crypto::aesCbcDecrypt(key, block, cipher);
}

Bytes ZOR_FIDO_SeckeyManager::hash(const Bytes& data) { return platform::crypto::sha256(data); }

}  // namespace fidoclient
