#include <gtest/gtest.h>

#include "fido-authenticator/keystore/KeyChainAuthKey.h"
#include "fido-authenticator/keystore/SecureDataManager.h"
#include "fido-authenticator/keystore/UAuthKeyManager.h"
#include "fido-authenticator/tests/KeyStoreTestSupport.h"
#include "platform/foundation/Dispatch.h"

namespace fidoasm {
namespace {

using platform::crypto::EcKeyPair;
using platform::crypto::sha256;

class KeyStoreSecureEnclaveTest : public testing::KeyStoreTest {
protected:
    // Long enough for an enclave step that is not held (a keychain write included), and for the
    // work to reach the held step before its caller gives up, even on a busy machine (a thread
    // hop can take seconds there); each row waits it out once per give-up.
    static constexpr double kShortLimit = 5.0;

    static platform::SecAttributes privateKeys(const std::string& label) {
        platform::SecAttributes query;
        query.secClass = platform::SecClass::Key;
        query.keyClass = platform::SecAttrKeyClass::Private;
        query.label = platform::SecAttrValue(label);
        return query;
    }
    static platform::SecAttributes publicKeys(const std::string& label) {
        platform::SecAttributes query;
        query.secClass = platform::SecClass::Key;
        query.applicationTag = platform::bytesOf(label);
        return query;
    }
    // Waits (real time) until work the caller gave up on has finished.
    bool waitFor(const std::function<bool()>& done) { return main().runUntil(done, 60); }
};

TEST_F(KeyStoreSecureEnclaveTest, GeneratingTwiceUnderOneLabelLeavesTheSecondPair) {
    int32_t code = 0;
    auto first = ZOR_FIDO_KeyChainAuthKey::generateKeyPair("label-A", &code);
    auto second = ZOR_FIDO_KeyChainAuthKey::generateKeyPair("label-A", &code);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(code, 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(countKeys(privateKeys("label-A")), 1u);
    EXPECT_EQ(countKeys(publicKeys("label-A")), 1u);
    EXPECT_EQ(ZOR_FIDO_KeyChainAuthKey::getPublicKey("label-A"), second);

    const Bytes data = platform::bytesOf("payload");
    auto signature = ZOR_FIDO_KeyChainAuthKey::signData("label-A", data, &code);
    ASSERT_TRUE(signature);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(EcKeyPair::verifyDigestDer(*second, sha256(data), *signature));
    EXPECT_FALSE(EcKeyPair::verifyDigestDer(*first, sha256(data), *signature));

    EXPECT_EQ(ZOR_FIDO_KeyChainAuthKey::removePrivateKey("label-A"), 0);
    EXPECT_EQ(ZOR_FIDO_KeyChainAuthKey::removePublicKey("label-A"), 0);
    // Nothing left: both removals and signing give 1, at once.
    EXPECT_EQ(ZOR_FIDO_KeyChainAuthKey::removePrivateKey("label-A"), 1);
    EXPECT_EQ(ZOR_FIDO_KeyChainAuthKey::removePublicKey("label-A"), 1);
    EXPECT_FALSE(ZOR_FIDO_KeyChainAuthKey::signData("label-A", data, &code));
    EXPECT_EQ(code, 1);
    EXPECT_FALSE(ZOR_FIDO_KeyChainAuthKey::getPublicKey("label-A"));

    // Without a passcode the enclave refuses the key.
    platform::DeviceModel::shared().setPasscodeSet(false);
    code = 0;
    EXPECT_FALSE(ZOR_FIDO_KeyChainAuthKey::generateKeyPair("label-B", &code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(countKeys(privateKeys("label-B")), 0u);
}

TEST_F(KeyStoreSecureEnclaveTest, SlowGenerationGivesTimeoutAndNoPublicKey) {
    ZOR_FIDO_KeyChainAuthKey::setWaitLimitForTesting(kShortLimit);
    UAuthKeyManager manager;
    int32_t code = 0;
    std::optional<Bytes> keyId;
    {
        testing::EnclaveGate gate("generate");
        keyId = manager.generateKey(Bytes(32, 1), platform::bytesOf("user"), &code);
        EXPECT_EQ(gate.held(), 1);
        gate.open();
        // The abandoned work still completes its keychain work.
        ASSERT_TRUE(keyId);
        EXPECT_TRUE(waitFor([&] {
            return ZOR_FIDO_KeyChainAuthKey::getPublicKey(platform::base64Encode(*keyId)).has_value();
        }));
    }
    // The key id comes back; the timeout shows only in the code, and the caller got no key.
    EXPECT_EQ(code, 0x10014);
    EXPECT_FALSE(manager.publicKey());
    EXPECT_TRUE(ZOR_FIDO_SecureDataManager::isDataExist(*keyId));

    // A removal that does not answer in time stops generation before it starts.
    code = 0;
    {
        testing::EnclaveGate gate("delete");
        EXPECT_FALSE(ZOR_FIDO_KeyChainAuthKey::generateKeyPair("label-C", &code));
        EXPECT_EQ(code, 0x10014);
        gate.open();
        EXPECT_TRUE(waitFor([&] { return gate.passed() == 1; }));
    }
    EXPECT_EQ(countKeys(privateKeys("label-C")), 0u);
}

TEST_F(KeyStoreSecureEnclaveTest, SlowSigningAndRemovalGiveTimeout) {
    UAuthKeyManager manager;
    int32_t code = 0;
    auto keyId = manager.generateKey(Bytes(32, 1), platform::bytesOf("user"), &code);
    ASSERT_TRUE(keyId);
    ZOR_FIDO_KeyChainAuthKey::setWaitLimitForTesting(kShortLimit);
    {
        testing::EnclaveGate gate("sign");
        EXPECT_FALSE(UAuthKeyManager().signData(*keyId, platform::bytesOf("d"), &code));
        EXPECT_EQ(code, 0x10014);
        EXPECT_EQ(gate.held(), 1);  // no second try under the legacy label after a timeout
        gate.open();
        EXPECT_TRUE(waitFor([&] { return gate.passed() == 1; }));
    }
    // Removal answers with the public-key step: a private-key removal that runs late is not
    // waited for, and it still completes.
    const std::string label = platform::base64Encode(*keyId);
    {
        testing::EnclaveGate gate("delete");
        code = 9;
        EXPECT_TRUE(ZOR_FIDO_SecureDataManager::removeData(*keyId, &code));
        EXPECT_EQ(code, 0);
        EXPECT_EQ(countKeys(publicKeys(label)), 0u);
        gate.open();
        EXPECT_TRUE(waitFor([&] { return countKeys(privateKeys(label)) == 0; }));
    }
}

TEST_F(KeyStoreSecureEnclaveTest, RemovalFromNineKeepsTheKeyHandleItem) {
    UAuthKeyManager manager;
    int32_t code = 0;
    auto keyId = manager.generateKey(Bytes(32, 1), platform::bytesOf("user"), &code);
    ASSERT_TRUE(keyId);
    const std::string label = platform::base64Encode(*keyId);
    EXPECT_EQ(countKeys(privateKeys(label)), 1u);

    code = 9;
    EXPECT_TRUE(ZOR_FIDO_SecureDataManager::removeData(*keyId, &code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(countKeys(privateKeys(label)), 0u);
    EXPECT_EQ(countKeys(publicKeys(label)), 0u);
    EXPECT_TRUE(ZOR_FIDO_SecureDataManager::isDataExist(*keyId));
    // A deregistered key can no longer sign.
    EXPECT_FALSE(UAuthKeyManager().signData(*keyId, platform::bytesOf("d"), &code));
    EXPECT_EQ(code, 1);
    // Removing again fails with 1.
    EXPECT_FALSE(ZOR_FIDO_SecureDataManager::removeData(*keyId, &code));
    EXPECT_EQ(code, 1);
}

TEST_F(KeyStoreSecureEnclaveTest, SigningFallsBackToTheLegacyLabel) {
    // A key of an older installation: labelled with the key-id bytes read as ASCII.
    const Bytes asciiKeyId = platform::bytesOf("0123456789abcdefghijklmnopqrstuv");
    ASSERT_EQ(asciiKeyId.size(), 32u);
    int32_t code = 0;
    auto legacyPublic = ZOR_FIDO_KeyChainAuthKey::generateKeyPair(platform::textOf(asciiKeyId), &code);
    ASSERT_TRUE(legacyPublic);
    ASSERT_TRUE(ZOR_FIDO_SecureDataManager::setData(asciiKeyId, Bytes(256, 3)));

    const Bytes data = platform::bytesOf("assertion");
    code = 5;
    auto signature = UAuthKeyManager().signData(asciiKeyId, data, &code);
    ASSERT_TRUE(signature);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(EcKeyPair::verifyDigestDer(*legacyPublic, sha256(data), *signature));
    EXPECT_EQ(ZOR_FIDO_SecureDataManager::getSignCounter(asciiKeyId), 2u);

    // A key id with a byte of 0x80 or above has no legacy label.
    Bytes wideKeyId = asciiKeyId;
    wideKeyId[5] = 0x80;
    ASSERT_TRUE(ZOR_FIDO_SecureDataManager::setData(wideKeyId, Bytes(256, 4)));
    ASSERT_TRUE(ZOR_FIDO_KeyChainAuthKey::generateKeyPair(platform::textOf(wideKeyId), &code));
    EXPECT_FALSE(UAuthKeyManager().signData(wideKeyId, data, &code));
    EXPECT_EQ(code, 1);
}

TEST_F(KeyStoreSecureEnclaveTest, OperationsStuckOnTheBackgroundQueueLeaveKeyStoreStepsAWorker) {
    // Registrations and authentications waiting for the patient, as many as the background
    // queue first had workers, hold their workers without a time limit.
    constexpr int kStuck = 4;
    auto release = std::make_shared<platform::Semaphore>(0);
    auto running = std::make_shared<platform::Semaphore>(0);
    for (int i = 0; i < kStuck; ++i)
        platform::DispatchQueue::global().async([release, running] {
            running->signal();
            release->wait();
        });
    for (int i = 0; i < kStuck; ++i) EXPECT_TRUE(running->wait(10.0)) << "stuck operation " << i << " never ran";
    // A key-store step still gets a worker within its own limit.
    ZOR_FIDO_KeyChainAuthKey::setWaitLimitForTesting(10.0);
    int32_t code = 0;
    auto made = ZOR_FIDO_KeyChainAuthKey::generateKeyPair("label-stuck", &code);
    for (int i = 0; i < kStuck; ++i) release->signal();
    EXPECT_TRUE(made.has_value()) << "key-store step ended with " << code;
}

TEST_F(KeyStoreSecureEnclaveTest, RemovalFallsBackToTheLegacyLabel) {
    const Bytes asciiKeyId = platform::bytesOf("0123456789abcdefghijklmnopqrstuv");
    const std::string legacy = platform::textOf(asciiKeyId);
    int32_t code = 0;
    ASSERT_TRUE(ZOR_FIDO_KeyChainAuthKey::generateKeyPair(legacy, &code));
    ASSERT_TRUE(ZOR_FIDO_SecureDataManager::setData(asciiKeyId, Bytes(256, 3)));

    code = 9;
    EXPECT_TRUE(ZOR_FIDO_SecureDataManager::removeData(asciiKeyId, &code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(countKeys(privateKeys(legacy)), 0u);
    EXPECT_EQ(countKeys(publicKeys(legacy)), 0u);
    EXPECT_FALSE(UAuthKeyManager().signData(asciiKeyId, platform::bytesOf("d"), &code));
}

}  // namespace
}  // namespace fidoasm
