/*
 * Checks the key store from making a key to deleting it, on both signing paths. generateKey packs
 * the access token, a 64-byte key field, a name length byte and the user name into a raw handle,
 * turns that into base64 text, wraps it with an RSA pair and files the result under its SHA-256,
 * which is the key id. Signing finds the handle by that id and steps the stored counter on the
 * way. State passes between calls through the keychain, so a fresh UAuthKeyManager can use a key
 * that another one made. The last test covers the hash and base64 helpers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <thread>
#include <vector>

#include "fido-authenticator/keystore/KeyStoreUtil.h"
#include "fido-authenticator/keystore/SecureDataManager.h"
#include "fido-authenticator/keystore/UAuthKeyManager.h"
#include "fido-authenticator/tests/KeyStoreTestSupport.h"

namespace fidoasm {
namespace {

using platform::crypto::EcKeyPair;
using platform::crypto::sha256;

// The parameter is the system version, which decides where the private key lives.
class KeyStoreKeyHandleTest : public testing::KeyStoreTest, public ::testing::WithParamInterface<const char*> {};

// Both key paths: the secure enclave from 9.0, software keys inside the key handle below.
TEST_P(KeyStoreKeyHandleTest, GenerateSignAndCountOnBothPaths) {
    useSystemVersion(GetParam());
    const Bytes token(32, 0x11);
    struct Case {
        size_t nameLength;
        // The name lengths sit on both sides of a block boundary. A raw handle is 97 bytes plus
        // the name, and base64 turns 3 bytes into 4 characters: 95 gives 192 bytes and 256
        // characters, which fit one 256-byte block, while 96 gives 193 bytes and 260 characters
        // and needs two. 287 gives 384 bytes and 512 characters, the most two blocks hold.
        size_t handleLength;
    } cases[] = {{0, 256}, {95, 256}, {96, 512}, {287, 512}};
    for (const Case& c : cases) {
        const Bytes name(c.nameLength, 'n');
        UAuthKeyManager manager;
        int32_t code = 0;
        auto keyId = manager.generateKey(token, name, &code);
        ASSERT_TRUE(keyId) << c.nameLength;
        EXPECT_EQ(code, 0);
        auto handle = storedHandle(*keyId);
        ASSERT_TRUE(handle);
        EXPECT_EQ(handle->size(), c.handleLength) << c.nameLength;
        // The id is the hash of the wrapped handle, so a handle that changes in any byte no longer
        // belongs to its id.
        EXPECT_EQ(*keyId, sha256(*handle));
        ASSERT_TRUE(manager.publicKey());
        ASSERT_EQ(manager.publicKey()->size(), 65u);
        // An uncompressed P-256 point: the 0x04 marker, then 32 bytes each for X and Y, 65 in all.
        EXPECT_EQ((*manager.publicKey())[0], 0x04);

        // The name length byte wraps at 256; the name is read from the tail regardless.
        EXPECT_EQ(ZOR_FIDO_SecureDataManager::getUserName(*handle), name);
        EXPECT_TRUE(ZOR_FIDO_SecureDataManager::isValidKHAccessToken(token, *handle));
        EXPECT_FALSE(ZOR_FIDO_SecureDataManager::isValidKHAccessToken(Bytes(32, 0x12), *handle));
        // A missing token or a missing handle counts as a mismatch, not as an error to handle
        // separately.
        EXPECT_FALSE(ZOR_FIDO_SecureDataManager::isValidKHAccessToken(std::nullopt, *handle));
        EXPECT_FALSE(ZOR_FIDO_SecureDataManager::isValidKHAccessToken(token, std::nullopt));
        EXPECT_TRUE(ZOR_FIDO_SecureDataManager::isDataExist(*keyId));
        EXPECT_EQ(ZOR_FIDO_SecureDataManager::getSignCounter(*keyId), 1u);
    }

    // Counter: 1 when filed, each fetch adds one (the signature's fetch, then the response's).
    UAuthKeyManager manager;
    int32_t code = 0;
    auto keyId = manager.generateKey(token, Bytes{'u'}, &code);
    ASSERT_TRUE(keyId);
    const Bytes data = platform::bytesOf("KRD to sign");
    // A nonzero start value proves that signData itself writes 0 on success.
    code = 7;
    auto signature = UAuthKeyManager().signData(*keyId, data, &code);
    ASSERT_TRUE(signature);
    EXPECT_EQ(code, 0);
    // 0x30 is the DER SEQUENCE tag. The longest P-256 signature has two 33-byte integers with 2
    // header bytes each, plus 2 for the sequence: 72.
    EXPECT_EQ((*signature)[0], 0x30);
    EXPECT_LE(signature->size(), 72u);
    EXPECT_TRUE(EcKeyPair::verifyDigestDer(*manager.publicKey(), sha256(data), *signature));
    // Reading the counter does not step it; only fetching the handle does, once inside signData
    // and once through getData below.
    EXPECT_EQ(ZOR_FIDO_SecureDataManager::getSignCounter(*keyId), 2u);
    // storedHandle looks at the item without counting, so this line moves the counter by one, from
    // 2 to 3.
    EXPECT_EQ(ZOR_FIDO_SecureDataManager::getData(*keyId), storedHandle(*keyId));
    EXPECT_EQ(ZOR_FIDO_SecureDataManager::getSignCounter(*keyId), 3u);

    // The key and its counter outlive a restart.
    platform::Keychain::reloadForTesting();
    signature = UAuthKeyManager().signData(*keyId, data, &code);
    ASSERT_TRUE(signature);
    EXPECT_TRUE(EcKeyPair::verifyDigestDer(*manager.publicKey(), sha256(data), *signature));
    // The count goes on from the stored 3 and does not start again at 1 after the reload.
    EXPECT_EQ(ZOR_FIDO_SecureDataManager::getSignCounter(*keyId), 4u);

    // Unknown key id.
    const Bytes unknown(32, 0x77);
    // All ones is the answer for a key that is not there, so callers must test for it before using
    // the value as a counter.
    EXPECT_EQ(ZOR_FIDO_SecureDataManager::getSignCounter(unknown), 0xFFFFFFFFu);
    EXPECT_FALSE(ZOR_FIDO_SecureDataManager::getData(unknown));
    EXPECT_FALSE(ZOR_FIDO_SecureDataManager::isDataExist(unknown));
    code = 0;
    EXPECT_FALSE(UAuthKeyManager().signData(unknown, data, &code));
    EXPECT_EQ(code, 1);
}

TEST_P(KeyStoreKeyHandleTest, NoPasscodeNoKey) {
    useSystemVersion(GetParam());
    platform::DeviceModel::shared().setPasscodeSet(false);
    UAuthKeyManager manager;
    int32_t code = 0;
    EXPECT_FALSE(manager.generateKey(Bytes(32, 1), Bytes{'u'}, &code));
    // The public key stays empty too, so a failed generation cannot be mistaken for a finished
    // one.
    EXPECT_FALSE(manager.publicKey());
}

// Several threads signing with one key at once: every signature's fetch files its own
// counter (none is lost to another thread's, so none repeats), each thread sees the counter
// only grow, and the last one is on file after a restart.
TEST_P(KeyStoreKeyHandleTest, ConcurrentSignersWithOneKeyNeverRepeatACounter) {
    useSystemVersion(GetParam());
    UAuthKeyManager manager;
    int32_t code = 0;
    auto keyId = manager.generateKey(Bytes(32, 0x21), Bytes{'c'}, &code);
    ASSERT_TRUE(keyId);
    constexpr int kThreads = 4, kSignatures = 25;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            uint32_t last = 0;
            for (int i = 0; i < kSignatures; ++i) {
                int32_t status = 0;
                if (!UAuthKeyManager().signData(*keyId, platform::bytesOf("challenge"), &status) || status != 0) {
                    // The counter is atomic because gtest's fatal assertions would only leave this
                    // lambda, and the total is checked once after the joins.
                    ++failures;
                    continue;
                }
                const uint32_t seen = ZOR_FIDO_SecureDataManager::getSignCounter(*keyId);
                // Other threads may have signed since, so the value can jump by more than one, but
                // it can never stay equal or fall.
                if (seen <= last || seen == 0xFFFFFFFFu) ++failures;
                last = seen;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    // One from filing plus one for each signature: 1 + 4 * 25 = 101. A lost update would leave the
    // total lower.
    const uint32_t expected = 1 + kThreads * kSignatures;
    EXPECT_EQ(ZOR_FIDO_SecureDataManager::getSignCounter(*keyId), expected);
    platform::Keychain::reloadForTesting();
    EXPECT_EQ(ZOR_FIDO_SecureDataManager::getSignCounter(*keyId), expected);
}

// 9.0 is the first version on the enclave path, so it is tested beside 8.4, which is below the
// boundary.
INSTANTIATE_TEST_SUITE_P(SystemVersions, KeyStoreKeyHandleTest, ::testing::Values("12.0", "9.0", "8.4"));

class KeyStoreFieldTest : public testing::KeyStoreTest {
protected:
    // Undoes the two outer layers, RSA and base64, to reach the raw fields: token at 0 to 31, key
    // field at 32 to 95, name length at 96, name from 97.
    static Bytes rawOf(const Bytes& handle) {
        auto text = ZOR_FIDO_SecureDataManager::unwrapKeyHandle(handle);
        EXPECT_TRUE(text);
        auto raw = platform::base64Decode(platform::textOf(text.value_or(Bytes{})));
        EXPECT_TRUE(raw);
        return raw.value_or(Bytes{});
    }
};

TEST_F(KeyStoreFieldTest, BelowNineTheHandleCarriesTheScalarAsUpperCaseHex) {
    useSystemVersion("8.4");
    UAuthKeyManager manager;
    int32_t code = 0;
    auto keyId = manager.generateKey(Bytes(32, 0x22), platform::bytesOf("user"), &code);
    ASSERT_TRUE(keyId);
    Bytes raw = rawOf(*storedHandle(*keyId));
    // Checked with ASSERT because the slices below would run past the end of a shorter buffer.
    ASSERT_EQ(raw.size(), 97u + 4u);
    EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 32), Bytes(32, 0x22));
    std::string field(raw.begin() + 32, raw.begin() + 96);
    EXPECT_TRUE(std::all_of(field.begin(), field.end(),
                            [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'); }))
        << field;
    EXPECT_EQ(raw[96], 4);
    // Rebuilding the pair from the hex field proves that it is the real private key and not
    // filler.
    auto pair = EcKeyPair::fromPrivateScalar(*platform::hexDecode(field));
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->publicKeyRaw(), manager.publicKey());
    // No secure-enclave key is made on this path.
    platform::SecAttributes enclave;
    enclave.secClass = platform::SecClass::Key;
    enclave.tokenID = platform::SecAttrTokenID::SecureEnclave;
    EXPECT_EQ(countKeys(enclave), 0u);

    // A scalar whose top byte is zero is written with leading "00" and still signs. It must be
    // another key than the one stored above (whose top byte may be zero already), or its
    // handle would be that key's and be refused as a duplicate.
    const Bytes generated = *platform::hexDecode(field);
    Bytes scalar = generated;
    scalar[0] = 0;
    if (scalar == generated) scalar[31] ^= 0x01;
    auto small = EcKeyPair::fromPrivateScalar(scalar);
    ASSERT_TRUE(small);
    std::string smallField = platform::hexEncode(scalar, true);
    ASSERT_EQ(smallField.substr(0, 2), "00");
    // The handle is built by hand and filed directly, since generateKey offers no way to choose
    // the scalar.
    Bytes handle = *ZOR_FIDO_SecureDataManager::wrapKeyHandle(
        manager.makeRawKeyHandle(Bytes(32, 0x22), platform::bytesOf(smallField), platform::bytesOf("user")));
    Bytes smallId = *ZOR_FIDO_SecureDataManager::hash(handle);
    ASSERT_TRUE(ZOR_FIDO_SecureDataManager::setData(smallId, handle));
    auto signature = manager.signWithOpenSSL(smallId, platform::bytesOf("abc"));
    ASSERT_TRUE(signature);
    EXPECT_TRUE(EcKeyPair::verifyDigestDer(small->publicKeyRaw(), sha256(platform::bytesOf("abc")), *signature));

    // Deregistration below 9.0 deletes the key-handle item.
    code = 0;
    EXPECT_TRUE(ZOR_FIDO_SecureDataManager::removeData(*keyId, &code));
    EXPECT_FALSE(ZOR_FIDO_SecureDataManager::isDataExist(*keyId));
    // Removing twice is an ordinary failure with code 1, not a silent success.
    EXPECT_FALSE(ZOR_FIDO_SecureDataManager::removeData(*keyId, &code));
    EXPECT_EQ(code, 1);
    EXPECT_FALSE(ZOR_FIDO_SecureDataManager::removeData(std::nullopt, &code));
}

TEST_F(KeyStoreFieldTest, FromNineTheHandleCarriesOnlyFiller) {
    // Fixed random bytes make the filler predictable.
    platform::crypto::setRandomHookForTesting([](size_t n) { return Bytes(n, 0x5A); });
    UAuthKeyManager manager;
    int32_t code = 0;
    auto keyId = manager.generateKey(Bytes(32, 0x33), platform::bytesOf("user"), &code);
    ASSERT_TRUE(keyId);
    Bytes raw = rawOf(*storedHandle(*keyId));
    // The 64-byte key field is 32 random bytes followed by 32 zeros, which keeps the layout the
    // same on both paths.
    Bytes expected(32, 0x5A);
    expected.resize(64, 0);
    EXPECT_EQ(Bytes(raw.begin() + 32, raw.begin() + 96), expected);
    // The enclave pair is filed under the base64 text of the key id.
    EXPECT_EQ(ZOR_FIDO_KeyChainAuthKey::getPublicKey(platform::base64Encode(*keyId)), manager.publicKey());
}

TEST_F(KeyStoreFieldTest, WrappingEdges) {
    EXPECT_FALSE(ZOR_FIDO_SecureDataManager::wrapKeyHandle(std::nullopt));
    // No wrapping pair yet: nothing unwraps.
    EXPECT_FALSE(ZOR_FIDO_SecureDataManager::unwrapKeyHandle(Bytes(256, 1)));
    EXPECT_FALSE(ZOR_FIDO_SecureDataManager::getUserName(Bytes(256, 1)));

    // The first wrap makes the pair, once.
    auto handle = ZOR_FIDO_SecureDataManager::wrapKeyHandle(platform::bytesOf("QUJD"));
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->size(), 256u);
    auto again = ZOR_FIDO_SecureDataManager::wrapKeyHandle(platform::bytesOf("QUJD"));
    EXPECT_EQ(again, handle);  // raw RSA is deterministic: same pair, same block
    platform::SecAttributes rsa;
    rsa.secClass = platform::SecClass::Key;
    rsa.keyType = platform::SecAttrKeyType::RSA;
    // One public and one private key. A new pair on the second wrap would make this 4.
    EXPECT_EQ(countKeys(rsa), 2u);
    EXPECT_EQ(ZOR_FIDO_SecureDataManager::unwrapKeyHandle(*handle), platform::bytesOf("QUJD"));
    // A short raw handle has no name; a cut handle does not unwrap.
    EXPECT_EQ(ZOR_FIDO_SecureDataManager::getUserName(*handle), Bytes{});
    // "QUJD" decodes to the 3 bytes "ABC", too short to contain a 32-byte token, so the check must
    // refuse it instead of reading past the end.
    EXPECT_FALSE(ZOR_FIDO_SecureDataManager::isValidKHAccessToken(Bytes(32, 0), *handle));
    Bytes cut(handle->begin(), handle->begin() + 200);
    EXPECT_FALSE(ZOR_FIDO_SecureDataManager::unwrapKeyHandle(cut));
    EXPECT_FALSE(ZOR_FIDO_SecureDataManager::setData(std::nullopt, *handle));
}

TEST(KeyStoreUtilTest, HashesAndBase64Texts) {
    EXPECT_FALSE(ZOR_FIDO_SecureDataManager::hash(std::nullopt));
    EXPECT_FALSE(ZOR_FIDO_KeyIDsManager::generateKeyId(std::nullopt));
    EXPECT_FALSE(ZOR_FIDO_KeyChainAuthKey::hash(std::nullopt));
    // Unlike the three helpers above, this one treats missing input as empty input and returns a
    // real digest.
    EXPECT_EQ(ZOR_FIDO_Sha256_BIO::hash(std::nullopt), sha256(Bytes{}));
    EXPECT_EQ(ZOR_FIDO_Sha256_BIO::hash(platform::bytesOf("abc")),
              *platform::hexDecode("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));

    // No value in out means that decoding must fail, which differs from decoding to an empty text.
    struct Case {
        std::optional<std::string> in;
        std::optional<std::string> out;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"", ""},
        {"YQ", "a"},        // length mod 4 == 2: "==" restored
        {"YWI", "ab"},      // mod 4 == 3: "=" restored
        {"YWJj", "abc"},
        {"YWJjZ", std::nullopt},  // mod 4 == 1 cannot decode
        {"Pz4_", "?>?"},          // "_" is "/"
        {"Pj4-", ">>>"},          // "-" is "+"
        {"_w", std::nullopt},     // decodes to 0xFF: not UTF-8
        {"w6k", "\xc3\xa9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZOR_FIDO_Base64Util::Base64URLdecodetoNSString(c.in), c.out) << c.in.value_or("(none)");
    }
    // The bits of FB FF split into 62, 63 and 60, which are "-", "_" and "8" in the URL alphabet;
    // the "=" is dropped.
    EXPECT_EQ(ZOR_FIDO_Base64Util::Base64URLencodetoNSData(Bytes{0xFB, 0xFF}), "-_8");
    EXPECT_EQ(ZOR_FIDO_Base64Util::Base64URLencodetoNSString("ab"), "YWI");
    EXPECT_EQ(ZOR_FIDO_SecureDataManager::encode("ab"), "YWI");
    // The random text uses plain base64, not the URL form, and stands for 32 bytes.
    auto random = platform::base64Decode(ZOR_FIDO_SecureDataManager::generateRandomNumber());
    ASSERT_TRUE(random);
    EXPECT_EQ(random->size(), 32u);
}

}  // namespace
}  // namespace fidoasm
