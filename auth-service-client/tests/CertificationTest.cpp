/*
 * Tests how PembloCertificationUtil builds its verification token and its signed assertion from
 * the shared operation data. Most tests run it over an in-memory key store whose failures can be
 * switched on; the last one uses the offline key store. A small TLV reader takes the results
 * apart, each item's end being the start of the next, so the tests pin the order of the items as
 * well as their content.
 */
#include <map>

#include "auth-service-client/certification/PembloCertificationUtil.h"
#include "fido-authenticator/securestore/CSKeyManager.h"
#include "auth-service-client/offline/PembloOfflineCertificationKeyStore.h"
#include "auth-service-client/tests/AuthTestSupport.h"
#include "fido-authenticator/tlv/TlvDecoder.h"
#include "platform/crypto/Crypto.h"

namespace pemblo::testing {
namespace {

// Software P-256 keys by name, with switches for a store that cannot make or sign.
class MemoryKeyStore : public CertificationKeyStore {
public:
    bool isDataExist(const Bytes& name) override { return keys.count(name) > 0; }
    std::optional<Bytes> generateKey(const Bytes& name) override {
        // Reports failure as a present but empty key, not as nullopt, so the code under test has
        // to notice an empty key too.
        if (failGenerate) return Bytes{};
        // emplace keeps an existing entry, so without the erase an old pair would stay while the
        // new public key is returned.
        keys.erase(name);
        auto pair = platform::crypto::EcKeyPair::generate();
        keys.emplace(name, *pair);
        return pair->publicKeyRaw();
    }
    bool removeData(const Bytes& name) override { return keys.erase(name) > 0; }
    std::optional<Bytes> signData(const Bytes& name, const Bytes& data) override {
        auto it = keys.find(name);
        if (it == keys.end() || failSign) return std::nullopt;
        return it->second.signDigestDer(platform::crypto::sha256(data));
    }
    std::map<Bytes, platform::crypto::EcKeyPair> keys;
    bool failGenerate = false;
    bool failSign = false;
};

// Reads one TLV item at `at`: tag, value, and the offset after it.
struct Item {
    uint16_t tag;
    Bytes value;
    size_t end;
};
// Tag and length are two bytes each, low byte first. The bytes 08 29 02 00 01 00 read as tag
// 0x2908, length 2, value 01 00 and end 6.
Item readItem(const Bytes& data, size_t at) {
    EXPECT_LE(at + 4, data.size());
    uint16_t tag = static_cast<uint16_t>(data[at] | (data[at + 1] << 8));
    size_t length = static_cast<size_t>(data[at + 2] | (data[at + 3] << 8));
    EXPECT_LE(at + 4 + length, data.size());
    return Item{tag, Bytes(data.begin() + at + 4, data.begin() + at + 4 + length), at + 4 + length};
}

class Certification : public AuthServiceTest {
protected:
    void SetUp() override {
        // The base SetUp resets the shared data, so it must run before the values below are set.
        AuthServiceTest::SetUp();
        auto& shared = PembloSharedData::sharedData();
        shared.setSystemGroup(std::string("group"));
        shared.setDeviceId(std::string("device"));
        shared.setUserId(std::string("user1"));
        shared.setTargetAuthenticators(Json({"uaf-face"}));
        shared.setContextId(std::string("context-identifier-from-the-server-0001"));
    }
    // Shared with util, so a test can flip the switches after util is built. It is declared first
    // because util's initializer uses it.
    std::shared_ptr<MemoryKeyStore> keys = std::make_shared<MemoryKeyStore>();
    PembloCertificationUtil util{keys};
};

TEST_F(Certification, VerificationTokenByFirstTarget) {
    // Decodes to item 0x290C of length 8 holding item 0x290B of length 4, whose value 0x10 is the
    // code 16 for "uaf-face".
    EXPECT_EQ(util.confirmationVerifyData(), "DCkIAAspBAAQAAAA");
    EXPECT_EQ(*platform::base64UrlDecode(util.confirmationVerifyData()),
              Bytes({0x0C, 0x29, 0x08, 0x00, 0x0B, 0x29, 0x04, 0x00, 0x10, 0x00, 0x00, 0x00}));
    struct Case {
        Json targets;
        uint32_t code;
    } cases[] = {{Json({"uaf-voice"}), 8}, {Json({"uaf-all", "uaf-face"}), 512}, {Json({"uaf-pin"}), 2},
                 {Json::array(), 2},       {Json(nullptr), 2}};
    // The first target decides: "uaf-all" before "uaf-face" gives 512. An empty list and an absent
    // one both give 2, the same as "uaf-pin".
    for (const auto& c : cases) {
        PembloSharedData::sharedData().setTargetAuthenticators(c.targets.is_null() ? std::nullopt
                                                                                    : std::optional<Json>(c.targets));
        Bytes token = *platform::base64UrlDecode(util.confirmationVerifyData());
        ASSERT_EQ(token.size(), 12u);
        // Bytes 8 and 9 are the low half of the code, low byte first: 512 is stored as 00 02 and
        // read back as 0 | 2 << 8.
        EXPECT_EQ(token[8] | (token[9] << 8), static_cast<int>(c.code)) << c.targets.dump();
    }
}

TEST_F(Certification, AssertionLayoutAndSignature) {
    auto text = util.generateAssertion();
    ASSERT_TRUE(text);
    Bytes assertion = *platform::base64UrlDecode(*text);
    Item outer = readItem(assertion, 0);
    EXPECT_EQ(outer.tag, 0x3923);
    // The outer item ends where the data ends, so no stray bytes follow it; the same is checked
    // for the signature and the key.
    EXPECT_EQ(outer.end, assertion.size());
    Item one = readItem(outer.value, 0);
    EXPECT_EQ(one.tag, 0x2908);
    EXPECT_EQ(one.value, Bytes({1, 0}));
    Item signedData = readItem(outer.value, one.end);
    EXPECT_EQ(signedData.tag, 0x3924);
    Item signature = readItem(outer.value, signedData.end);
    EXPECT_EQ(signature.tag, 0x290E);
    EXPECT_EQ(signature.end, outer.value.size());

    Item innerOne = readItem(signedData.value, 0);
    Item challenge = readItem(signedData.value, innerOne.end);
    Item counter = readItem(signedData.value, challenge.end);
    Item key = readItem(signedData.value, counter.end);
    EXPECT_EQ(innerOne.value, Bytes({1, 0}));
    EXPECT_EQ(challenge.tag, 0x290C);
    // The challenge is the first 32 characters of the context id's base64url text, not of the id
    // itself.
    EXPECT_EQ(platform::textOf(challenge.value),
              platform::base64UrlEncode(std::string("context-identifier-from-the-server-0001")).substr(0, 32));
    EXPECT_EQ(counter.tag, 0x2920);
    EXPECT_EQ(counter.value, Bytes({1, 0, 0, 0}));
    EXPECT_EQ(key.tag, 0x2917);
    ASSERT_EQ(key.value.size(), 65u);
    EXPECT_EQ(key.end, signedData.value.size());

    // The signature covers the whole signed item, head included.
    Bytes whole(outer.value.begin() + static_cast<long>(one.end), outer.value.begin() + static_cast<long>(signedData.end));
    EXPECT_TRUE(platform::crypto::EcKeyPair::verifyDigestDer(key.value, platform::crypto::sha256(whole), signature.value));
    EXPECT_TRUE(util.isPublicKeyExist());

    // Every assertion makes a new pair.
    Bytes second = *platform::base64UrlDecode(*util.generateAssertion());
    // The key starts at offset 68 (4 + 6 + 4 + 6 + 36 + 8 + 4), so the slice from 60 to 125 takes
    // in its first 57 bytes, where two pairs differ.
    EXPECT_NE(Bytes(second.begin() + 60, second.begin() + 125), Bytes(assertion.begin() + 60, assertion.begin() + 125));
    // Both assertions used the same key name, so the second pair replaced the first.
    EXPECT_EQ(keys->keys.size(), 1u);
    EXPECT_TRUE(util.removePublicKey());
    EXPECT_FALSE(util.isPublicKeyExist());
}

TEST_F(Certification, NoAssertionWithoutChallengeKeyOrSignature) {
    // 13 bytes give at most 20 base64url characters, too few for the 32 that the challenge needs.
    PembloSharedData::sharedData().setContextId(std::string("short-context"));
    EXPECT_FALSE(util.generateAssertion());
    PembloSharedData::sharedData().setContextId(std::nullopt);
    EXPECT_FALSE(util.generateAssertion());
    PembloSharedData::sharedData().setContextId(std::string(24, 'c'));  // exactly 32 characters of base64url
    EXPECT_TRUE(util.generateAssertion());
    keys->failSign = true;
    EXPECT_FALSE(util.generateAssertion());
    // Switched back so that the last refusal comes from key generation alone.
    keys->failSign = false;
    keys->failGenerate = true;
    EXPECT_FALSE(util.generateAssertion());
}

TEST_F(Certification, KeyNameFollowsTheOperation) {
    // The name must stay the same for one operation, or removePublicKey() could not find the key
    // that generateAssertion() made. Another user has to give another name.
    Bytes name = util.getKeyData();
    EXPECT_EQ(name.size(), 64u);
    EXPECT_EQ(util.getKeyData(), name);
    PembloSharedData::sharedData().setUserId(std::string("user2"));
    EXPECT_NE(util.getKeyData(), name);
}

}  // namespace
}  // namespace pemblo::testing

namespace pemblo::testing {
namespace {

using fidoasm::CSKeyManager;

// The assertion over the offline key store itself: its key is a real store key until removed.
TEST_F(Certification, AssertionOverTheOfflineKeyStore) {
    PembloCertificationUtil offline{std::make_shared<PembloOfflineCertificationKeyStore>()};
    auto text = offline.generateAssertion();
    ASSERT_TRUE(text);
    Bytes assertion = *platform::base64UrlDecode(*text);
    Item outer = readItem(assertion, 0);
    Item one = readItem(outer.value, 0);
    Item signedData = readItem(outer.value, one.end);
    Item signature = readItem(outer.value, signedData.end);
    Item challenge = readItem(signedData.value, readItem(signedData.value, 0).end);
    // Steps over the counter, which lies between the challenge and the key.
    Item key = readItem(signedData.value, readItem(signedData.value, challenge.end).end);
    Bytes whole(outer.value.begin() + static_cast<long>(one.end), outer.value.begin() + static_cast<long>(signedData.end));
    EXPECT_TRUE(platform::crypto::EcKeyPair::verifyDigestDer(key.value, platform::crypto::sha256(whole), signature.value));
    // Looks the key up through CSKeyManager directly, which shows that it lies in the real store
    // under the name getKeyData() gives.
    EXPECT_TRUE(CSKeyManager().isDataExist(offline.getKeyData()));
    EXPECT_TRUE(offline.removePublicKey());
    EXPECT_FALSE(offline.isPublicKeyExist());
}

}  // namespace
}  // namespace pemblo::testing
