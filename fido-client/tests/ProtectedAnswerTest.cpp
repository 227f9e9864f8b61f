/*
 * Fixes the form of the protected answer, from the fresh key to the opened document. An answer is
 * JSON encrypted into a JWE object, which travels as base64url text. Opening takes the key from
 * ZOR_FIDO_AnswerKeySlot, compares the tag, decrypts and parses. The slot holds one key and a
 * complete object spends it, so a test must seal again or set the key again before it expects
 * another answer to open.
 */
#include <set>

#include "fido-client/tests/FidoClientTestSupport.h"

namespace fidoclient::testing {
namespace {

using platform::Bytes;

class ProtectedAnswerTest : public FidoClientTest {
protected:
    // Seals the document under a fresh key that the relying-party slot also holds.
    Json sealed(const Json& document, std::string* keyOut = nullptr) {
        // Every call replaces the key in the slot, so an object sealed earlier can no longer be
        // opened from it.
        std::string key = ZOR_FIDO_SeckeyManager::generateRandomNumber();
        ZOR_FIDO_AnswerKeySlot::set(key);
        if (keyOut) *keyOut = key;
        Bytes jwe = ZOR_FIDO_JWEncryption::getBase64EncodedJWE(key, platform::json::compact(document));
        return *platform::json::parseObject(platform::textOf(jwe));
    }
    static std::string encode(const Json& jwe) { return base64UrlEncodeText(platform::json::compact(jwe)); }
};

TEST_F(ProtectedAnswerTest, Base64UrlFollowsTheClientRules) {
    // fb ff bf: standard base64 "+/+/" style characters become "-" and "_".
    EXPECT_EQ(base64UrlEncode(Bytes{0xfb, 0xff, 0xbf}), "-_-_");
    EXPECT_EQ(base64UrlEncode(Bytes{0xff}), "_w");  // "/w==" without padding
    EXPECT_EQ(base64UrlDecode("_w"), (Bytes{0xff}));
    EXPECT_EQ(base64UrlDecode("_w=="), (Bytes{0xff}));
    EXPECT_EQ(base64UrlDecode("YWJj"), platform::bytesOf("abc"));
    EXPECT_EQ(base64UrlDecode(""), Bytes{});
    // One character left over after groups of four carries only 6 bits, too few for a byte, so
    // this length can never be valid.
    EXPECT_FALSE(base64UrlDecode("YWJjZ"));  // length 5
    EXPECT_FALSE(base64UrlDecode("YW Jj"));
    EXPECT_FALSE(base64UrlDecode("YW=j"));
    // c3 starts a two-byte UTF-8 sequence, but 28 is not a continuation byte.
    EXPECT_FALSE(base64UrlDecodeText(base64UrlEncode(Bytes{0xc3, 0x28})));  // not UTF-8
    EXPECT_EQ(ZOR_FIDO_Base64Decoder_Client::Base64URLdecodetoNSString(std::string("7ZWc")), "\xED\x95\x9C");
    EXPECT_FALSE(ZOR_FIDO_Base64Decoder_Client::Base64URLdecodetoNSData(std::nullopt));
}

TEST_F(ProtectedAnswerTest, AnswerKeyIs43Base64UrlCharactersOf32FreshBytes) {
    std::set<std::string> keys;
    for (int i = 0; i < 4; ++i) {
        std::string key = ZOR_FIDO_SeckeyManager::generateRandomNumber();
        // 32 bytes are 256 bits, and at 6 bits per character that takes 43 characters without
        // padding.
        EXPECT_EQ(key.size(), 43u);
        EXPECT_EQ(key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
        ASSERT_TRUE(base64UrlDecode(key));
        EXPECT_EQ(base64UrlDecode(key)->size(), 32u);
        keys.insert(key);
    }
    EXPECT_EQ(keys.size(), 4u);
}

TEST_F(ProtectedAnswerTest, SealThenOpenRoundTripsOnce) {
    // The message is itself JSON text with quotes, so the round trip also covers escaping.
    Json document{{"errorCode", 0}, {"message", "{\"uafProtocolMessage\":\"[]\"}"}};
    Json jwe = sealed(document);
    EXPECT_EQ(jwe["unprotected"], (Json{{"alg", "dir"}, {"enc", "A128CBC-HS256"}}));
    EXPECT_EQ(base64UrlDecode(jwe["iv"].get<std::string>())->size(), 16u);
    EXPECT_EQ(base64UrlDecode(jwe["tag"].get<std::string>())->size(), 16u);
    // AES-CBC works on whole blocks of 16 bytes, so any other length could not be decrypted.
    EXPECT_EQ(base64UrlDecode(jwe["ciphertext"].get<std::string>())->size() % 16, 0u);

    EXPECT_EQ(ZOR_FIDO_SeckeyManager::getDecriptedClientResponse(encode(jwe)), document);
    EXPECT_EQ(ZOR_FIDO_AnswerKeySlot::get(), "0");
    // The slot now holds "0": the same answer does not open again.
    EXPECT_FALSE(ZOR_FIDO_SeckeyManager::getDecriptedClientResponse(encode(jwe)));
    EXPECT_EQ(ZOR_FIDO_SeckeyManager::getDecriptedClientResponseWithErrorCode(encode(jwe)),
              (Json{{"errorCode", 255}, {"vantrellStatusCode", 262913}}));
}

TEST_F(ProtectedAnswerTest, KeyHalvesAreMacFirstThenAes) {
    std::string key;
    Json document{{"errorCode", 0}};
    Json jwe = sealed(document, &key);
    Bytes k = *base64UrlDecode(key);
    // The 32 key bytes are split in the middle: the first 16 authenticate and the last 16 encrypt.
    Bytes macKey(k.begin(), k.begin() + 16), aesKey(k.begin() + 16, k.end());
    Bytes iv = *base64UrlDecode(jwe["iv"].get<std::string>());
    Bytes cipher = *base64UrlDecode(jwe["ciphertext"].get<std::string>());

    // What a standard A128CBC-HS256 reader with an empty protected header computes.
    Bytes macInput = iv;
    macInput.insert(macInput.end(), cipher.begin(), cipher.end());
    // The MAC input ends with the bit length of the additional data as a 64-bit number. The
    // protected header is empty, so that is eight zero bytes.
    macInput.insert(macInput.end(), 8, 0);
    Bytes tag = platform::crypto::hmacSha256(macKey, macInput);
    // The hash has 32 bytes, but the tag keeps only the first 16.
    tag.resize(16);
    EXPECT_EQ(base64UrlEncode(tag), jwe["tag"].get<std::string>());
    EXPECT_EQ(platform::crypto::aesCbcDecrypt(aesKey, iv, cipher), platform::bytesOf(platform::json::compact(document)));

    // An answer sealed by another implementation with the halves the other way round fails.
    Bytes swappedCipher = *platform::crypto::aesCbcEncrypt(macKey, iv, platform::bytesOf("{\"errorCode\":0}"));
    Bytes swappedInput = iv;
    swappedInput.insert(swappedInput.end(), swappedCipher.begin(), swappedCipher.end());
    swappedInput.insert(swappedInput.end(), 8, 0);
    Bytes swappedTag = platform::crypto::hmacSha256(aesKey, swappedInput);
    swappedTag.resize(16);
    // The swapped object is consistent in itself, with a tag computed over its own ciphertext, so
    // only the order of the key halves can make it fail.
    Json swapped = jwe;
    swapped["ciphertext"] = base64UrlEncode(swappedCipher);
    swapped["tag"] = base64UrlEncode(swappedTag);
    ZOR_FIDO_AnswerKeySlot::set(key);
    EXPECT_FALSE(ZOR_FIDO_SeckeyManager::decryption(swapped, false));
}

TEST_F(ProtectedAnswerTest, OneFlippedBitInIvCiphertextOrTagOpensNothing) {
    for (const char* member : {"iv", "ciphertext", "tag"}) {
        // Bytes 0 and 15 are the two ends of the IV and the tag. They are also the ends of the
        // ciphertext, because the document is 15 characters long and is padded to one block of 16.
        for (size_t byte : {size_t{0}, size_t{15}}) {
            SCOPED_TRACE(std::string(member) + " byte " + std::to_string(byte));
            // A failed attempt spends the key as well, so each round seals a new object.
            Json jwe = sealed(Json{{"errorCode", 0}});
            Bytes value = *base64UrlDecode(jwe[member].get<std::string>());
            value[byte] ^= 0x01;
            jwe[member] = base64UrlEncode(value);
            // The status is the same for all three members, so the caller cannot tell from it
            // which one was changed.
            EXPECT_EQ(ZOR_FIDO_SeckeyManager::getDecriptedClientResponseWithErrorCode(encode(jwe)),
                      (Json{{"errorCode", 255}, {"vantrellStatusCode", 262913}}));
            EXPECT_TRUE(logged("\n JWEjson tag value isn't same with local computed hash value"));
        }
    }
}

TEST_F(ProtectedAnswerTest, OnlyTheLastKeyBuiltOpensAnAnswer) {
    Json first = sealed(Json{{"errorCode", 0}});
    ZOR_FIDO_AnswerKeySlot::set(ZOR_FIDO_SeckeyManager::generateRandomNumber());  // a second request
    EXPECT_FALSE(UafUtil::parseSecuredClientData(encode(first)));
}

TEST_F(ProtectedAnswerTest, MalformedObjectsFailAndOnlyCompleteOnesSpendTheKey) {
    Json jwe = sealed(Json{{"errorCode", 0}});
    std::string key = ZOR_FIDO_AnswerKeySlot::get();
    Json withoutTag = jwe;
    withoutTag.erase("tag");
    EXPECT_FALSE(ZOR_FIDO_SeckeyManager::getDecriptedClientResponse(encode(withoutTag)));
    // An object without a tag is turned away before the key is used, so the genuine answer can
    // still be opened below.
    EXPECT_EQ(ZOR_FIDO_AnswerKeySlot::get(), key);
    EXPECT_FALSE(ZOR_FIDO_SeckeyManager::getDecriptedClientResponse(std::nullopt));
    EXPECT_FALSE(ZOR_FIDO_SeckeyManager::getDecriptedClientResponse(std::string("not base64!")));
    EXPECT_FALSE(ZOR_FIDO_SeckeyManager::getDecriptedClientResponse(base64UrlEncodeText("not json")));
    EXPECT_EQ(ZOR_FIDO_AnswerKeySlot::get(), key);
    EXPECT_TRUE(ZOR_FIDO_SeckeyManager::getDecriptedClientResponse(encode(jwe)));

    // A plaintext that is a JSON list is no answer document.
    std::string listKey;
    Json list = sealed(Json::array({1, 2}), &listKey);
    EXPECT_FALSE(ZOR_FIDO_SeckeyManager::getDecriptedClientResponse(encode(list)));
    EXPECT_TRUE(logged("Error parsing JSON:  : answer document is not a JSON object"));
}

TEST_F(ProtectedAnswerTest, SealingWithoutAUsableKeyLeavesAnUnreadableObject) {
    // The unusable keys are a missing one, the "0" that marks a spent slot, and one that decodes
    // to 10 bytes instead of 32.
    for (std::optional<std::string> key : {std::optional<std::string>{}, std::optional<std::string>{"0"},
                                           std::optional<std::string>{base64UrlEncode(Bytes(10, 1))}}) {
        Json jwe = *platform::json::parseObject(platform::textOf(ZOR_FIDO_JWEncryption::getBase64EncodedJWE(key, "{}")));
        EXPECT_TRUE(jwe.contains("unprotected"));
        EXPECT_TRUE(jwe.contains("iv"));
        // Sealing still returns an object with header and IV. Without ciphertext and tag it is
        // incomplete, so a reader cannot take it for an answer.
        EXPECT_FALSE(jwe.contains("ciphertext"));
        EXPECT_FALSE(jwe.contains("tag"));
    }
    EXPECT_FALSE(ZOR_FIDO_JWEncryption::blockInitializationVectorOfLength(0));
    EXPECT_EQ(ZOR_FIDO_JWEncryption::hash(platform::bytesOf("abc"))->size(), 32u);
    EXPECT_FALSE(ZOR_FIDO_JWEncryption::hash(std::nullopt));
}

}  // namespace
}  // namespace fidoclient::testing
