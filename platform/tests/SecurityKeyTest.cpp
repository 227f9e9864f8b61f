/*
 * Exercises key generation, keychain look-up, signing, unpadded RSA, access control and random
 * bytes through the SecKey and SecItem calls. In the key tests a pair is generated into the
 * keychain, the private half is found again by label or tag, and the reference from that look-up
 * does the signing or decrypting. Two of them reload the keychain in between, so the key used has
 * to come from what was stored. Device model, keychain and random hook are shared by the whole
 * process, so the fixture resets the first two around a test and clears the hook after it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/crypto/Crypto.h"
#include "platform/security/DeviceModel.h"
#include "platform/security/Keychain.h"
#include "platform/security/SecKey.h"
#include "platform/testing/PlatformTest.h"

namespace platform {
namespace {

class SecurityKeyTest : public testing::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        DeviceModel::resetForTesting();
        Keychain::reloadForTesting();
    }
    void TearDown() override {
        // AccessControlAndRandomBytes leaves its hook installed and relies on this line; otherwise
        // later tests would draw fixed bytes as random ones.
        crypto::setRandomHookForTesting(nullptr);
        DeviceModel::resetForTesting();
        Keychain::reloadForTesting();
        PlatformTest::TearDown();
    }

    // A secure-enclave pair labelled `label`, as the authenticator makes it.
    static OSStatus makeEnclaveKey(const std::string& label, SecKeyRef* pub) {
        SecAttributes attributes;
        attributes.accessControl = SecAccessControlCreateWithFlags(SecAttrAccessible::WhenPasscodeSetThisDeviceOnly,
                                                                   kSecAccessControlPrivateKeyUsage);
        // Set on the private attributes alone, so the public half is not stored. The RSA test sets
        // it on the pair's parameters instead, and there both halves are kept.
        attributes.isPermanent = true;
        attributes.label = SecAttrValue(label);
        SecKeyPairParameters parameters;
        parameters.keyType = SecAttrKeyType::EC;
        parameters.keySizeInBits = 256;
        parameters.tokenID = SecAttrTokenID::SecureEnclave;
        // Only a pointer is handed over, so the attributes must live until SecKeyGeneratePair
        // returns.
        parameters.privateKeyAttributes = &attributes;
        // No private reference is asked for: callers get the public key here and find the private
        // one through enclaveQuery().
        return SecKeyGeneratePair(parameters, pub, nullptr);
    }

    // Sets no return flags; callers add the ones they need, or use the result as it is to delete
    // or add an item.
    static SecAttributes enclaveQuery(const std::string& label) {
        SecAttributes query;
        query.secClass = SecClass::Key;
        query.keyClass = SecAttrKeyClass::Private;
        query.label = SecAttrValue(label);
        return query;
    }
};

TEST_F(SecurityKeyTest, EnclaveKeySignsButNeverLeavesAsData) {
    SecKeyRef pub;
    ASSERT_EQ(makeEnclaveKey("key-1", &pub), errSecSuccess);
    auto point = SecKeyCopyExternalRepresentation(pub);
    ASSERT_TRUE(point);
    // An uncompressed P-256 point: the marker byte 0x04, then two coordinates of 32 bytes, 1 + 32
    // + 32 = 65.
    ASSERT_EQ(point->size(), 65u);
    EXPECT_EQ((*point)[0], 0x04);

    SecAttributes query = enclaveQuery("key-1");
    query.returnData = true;
    query.returnAttributes = true;
    query.returnRef = true;
    SecItemResult found;
    // Asking for data that may not leave does not fail the whole look-up: it succeeds with the
    // attributes and the reference, and data stays empty.
    ASSERT_EQ(SecItemCopyMatching(query, &found), errSecSuccess);
    EXPECT_FALSE(found.data);
    ASSERT_TRUE(found.attributes);
    EXPECT_FALSE(found.attributes->valueData);
    EXPECT_EQ(found.attributes->tokenID, SecAttrTokenID::SecureEnclave);
    EXPECT_EQ(found.attributes->keySizeInBits, 256);
    ASSERT_TRUE(found.ref);
    EXPECT_FALSE(SecKeyCopyExternalRepresentation(found.ref));
    // Only the private key of an enclave pair is kept.
    EXPECT_EQ(Keychain::itemCountForTesting(), 1u);

    // It keeps signing after a restart, and OpenSSL accepts the DER signature.
    Keychain::reloadForTesting();
    // Replaces the reference from before the reload. The public key is still the one from
    // generation, so the checks below also show that the stored private key belongs to the same
    // pair.
    ASSERT_EQ(SecItemCopyMatching(query, &found), errSecSuccess);
    Bytes digest = crypto::sha256(bytesOf("data to sign"));
    Bytes signature;
    ASSERT_EQ(SecKeyRawSign(found.ref, SecPadding::PKCS1, digest, &signature), errSecSuccess);
    EXPECT_EQ(signature[0], 0x30);
    // The upper bound of a P-256 signature in DER: each integer has 2 header bytes and up to 33 of
    // value (32 and a leading zero that keeps it positive), so 2 + 2 * 35 = 72.
    EXPECT_LE(signature.size(), 72u);
    EXPECT_TRUE(crypto::EcKeyPair::verifyDigestDer(*point, digest, signature));
    EXPECT_EQ(SecKeyRawVerify(pub, SecPadding::PKCS1, digest, signature), errSecSuccess);
    // One flipped bit makes another digest of the same length, so the failure comes from the
    // mismatch and not from a malformed argument.
    digest[0] ^= 1;
    EXPECT_EQ(SecKeyRawVerify(pub, SecPadding::PKCS1, digest, signature), errSecVerifyFailed);
    Bytes tooSmall;
    // A DER signature cannot fit in the 8 bytes given as the last argument.
    EXPECT_EQ(SecKeyRawSign(found.ref, SecPadding::PKCS1, digest, &tooSmall, 8), errSecParam);
    // A public key cannot sign.
    EXPECT_EQ(SecKeyRawSign(pub, SecPadding::PKCS1, digest, &tooSmall), errSecParam);
}

TEST_F(SecurityKeyTest, EnclaveRefusesKeysWithoutPasscodeAndCallsTheDelayHook) {
    std::mutex mutex;
    std::vector<std::string> steps;
    // The callback holds this test's locals by reference, so it must not be called once the body
    // has returned. The lock keeps the list whole if steps are reported from another thread.
    DeviceModel::shared().setSecureEnclaveHook([&](std::string_view step) {
        std::lock_guard<std::mutex> lock(mutex);
        steps.emplace_back(step);
    });
    DeviceModel::shared().setPasscodeSet(false);
    SecKeyRef pub;
    EXPECT_EQ(makeEnclaveKey("key-1", &pub), errSecAuthFailed);
    EXPECT_FALSE(pub);
    EXPECT_EQ(Keychain::itemCountForTesting(), 0u);

    DeviceModel::shared().setPasscodeSet(true);
    ASSERT_EQ(makeEnclaveKey("key-1", &pub), errSecSuccess);
    SecAttributes query = enclaveQuery("key-1");
    query.returnRef = true;
    SecItemResult found;
    ASSERT_EQ(SecItemCopyMatching(query, &found), errSecSuccess);
    Bytes signature;
    ASSERT_EQ(SecKeyRawSign(found.ref, SecPadding::PKCS1, Bytes(32, 1), &signature), errSecSuccess);
    SecAttributes removal = enclaveQuery("key-1");
    removal.tokenID = SecAttrTokenID::SecureEnclave;
    EXPECT_EQ(SecItemDelete(removal), errSecSuccess);
    EXPECT_EQ(SecItemDelete(removal), errSecItemNotFound);
    // Failed requests are reported too: the first "generate" is the one refused for the missing
    // passcode, the second "delete" the one that found nothing. The look-up adds no step.
    EXPECT_EQ(steps, (std::vector<std::string>{"generate", "generate", "sign", "delete", "delete"}));

    // Enclave items come only from key generation.
    SecAttributes forged = enclaveQuery("forged");
    forged.tokenID = SecAttrTokenID::SecureEnclave;
    forged.valueData = Bytes(97, 4);
    EXPECT_EQ(SecItemAdd(forged), errSecParam);
}

TEST_F(SecurityKeyTest, RsaRawBlocksWithoutPadding) {
    SecAttributes privateAttributes;
    privateAttributes.applicationTag = bytesOf("wrap.private");
    SecAttributes publicAttributes;
    publicAttributes.applicationTag = bytesOf("wrap.public");
    SecKeyPairParameters parameters;
    parameters.keyType = SecAttrKeyType::RSA;
    parameters.keySizeInBits = 2048;
    parameters.isPermanent = true;
    parameters.privateKeyAttributes = &privateAttributes;
    parameters.publicKeyAttributes = &publicAttributes;
    // With no references returned, the tags are the only way to reach the two keys.
    ASSERT_EQ(SecKeyGeneratePair(parameters, nullptr, nullptr), errSecSuccess);
    Keychain::reloadForTesting();

    auto lookUp = [](const char* tag, SecAttrKeyClass keyClass) {
        SecAttributes query;
        query.secClass = SecClass::Key;
        query.keyClass = keyClass;
        query.keyType = SecAttrKeyType::RSA;
        query.applicationTag = bytesOf(tag);
        query.returnRef = true;
        SecItemResult found;
        // EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value.
        // A failed look-up is stopped by the check of both references below.
        EXPECT_EQ(SecItemCopyMatching(query, &found), errSecSuccess);
        return found.ref;
    };
    SecKeyRef pub = lookUp("wrap.public", SecAttrKeyClass::Public);
    SecKeyRef priv = lookUp("wrap.private", SecAttrKeyClass::Private);
    ASSERT_TRUE(pub && priv);
    EXPECT_EQ(SecKeyGetBlockSize(pub), 256u);
    EXPECT_EQ(pub->keySizeInBits(), 2048);

    // A short chunk is a small number: it comes back as a full block with leading zeros.
    Bytes chunk = bytesOf("QUJDRA==");
    Bytes cipher;
    ASSERT_EQ(SecKeyEncrypt(pub, SecPadding::None, chunk, &cipher), errSecSuccess);
    ASSERT_EQ(cipher.size(), 256u);
    Bytes plain;
    ASSERT_EQ(SecKeyDecrypt(priv, SecPadding::None, cipher, &plain), errSecSuccess);
    ASSERT_EQ(plain.size(), 256u);
    // 256 - 8 = 248 zeros come first. Without padding nothing marks where the text starts, so the
    // reader has to know its length.
    EXPECT_TRUE(std::all_of(plain.begin(), plain.end() - 8, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(Bytes(plain.end() - 8, plain.end()), chunk);

    // A full block of text (below 0x80 per byte) stays under the modulus; larger inputs do not.
    Bytes block(256, 'z');
    ASSERT_EQ(SecKeyEncrypt(pub, SecPadding::None, block, &cipher), errSecSuccess);
    ASSERT_EQ(SecKeyDecrypt(priv, SecPadding::None, cipher, &plain), errSecSuccess);
    EXPECT_EQ(plain, block);
    // The right length but too large a number: 256 bytes of 0xFF are 2^2048 - 1, which no 2048-bit
    // modulus exceeds. 'z' is 0x7A, so its block has the top bit clear, while the modulus has it
    // set.
    EXPECT_EQ(SecKeyEncrypt(pub, SecPadding::None, Bytes(256, 0xFF), &cipher), errSecParam);
    EXPECT_EQ(SecKeyEncrypt(pub, SecPadding::None, Bytes(257, 'a'), &cipher), errSecParam);
    // Unlike the input of an encryption, a ciphertext shorter than the block is refused.
    EXPECT_EQ(SecKeyDecrypt(priv, SecPadding::None, Bytes(100, 1), &plain), errSecParam);
    EXPECT_EQ(SecKeyDecrypt(pub, SecPadding::None, cipher, &plain), errSecParam);

    // The private key of a software pair may be read back (PKCS#1), unlike an enclave key.
    SecAttributes query;
    query.secClass = SecClass::Key;
    query.applicationTag = bytesOf("wrap.private");
    query.returnData = true;
    SecItemResult found;
    ASSERT_EQ(SecItemCopyMatching(query, &found), errSecSuccess);
    ASSERT_TRUE(found.data);
    EXPECT_TRUE(crypto::RsaKey::fromPrivateDer(*found.data));
    // Generating again under the same tags is a second pair, not a duplicate.
    ASSERT_EQ(SecKeyGeneratePair(parameters, nullptr, nullptr), errSecSuccess);
    // Two pairs with both halves stored: 2 * 2 = 4 items.
    EXPECT_EQ(Keychain::itemCountForTesting(), 4u);
}

TEST_F(SecurityKeyTest, AccessControlAndRandomBytes) {
    OSStatus status = 0;
    auto control = SecAccessControlCreateWithFlags(SecAttrAccessible::WhenPasscodeSetThisDeviceOnly,
                                                   kSecAccessControlPrivateKeyUsage, &status);
    ASSERT_TRUE(control);
    EXPECT_EQ(status, errSecSuccess);
    EXPECT_EQ(control->flags, 0x40000000u);
    // A flag that is not accepted gives a null result, and the status changes from the success
    // left by the call above.
    EXPECT_FALSE(SecAccessControlCreateWithFlags(SecAttrAccessible::WhenUnlocked, 1u << 20, &status));
    EXPECT_EQ(status, errSecParam);

    crypto::setRandomHookForTesting([](size_t n) { return Bytes(n, 0xAB); });
    uint8_t buffer[4] = {0};
    EXPECT_EQ(SecRandomCopyBytes(sizeof buffer, buffer), 0);
    EXPECT_EQ(Bytes(buffer, buffer + 4), Bytes(4, 0xAB));
    EXPECT_EQ(SecRandomCopyBytes(4, nullptr), -1);
}

}  // namespace
}  // namespace platform
