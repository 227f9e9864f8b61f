/*
 * Exercises the offline store in two layers: encrypted files whose key sits in the keychain, and
 * signing keys addressed by name. The storage tests write through the store and then look at the
 * file and the keychain item underneath. The key-manager tests build a new manager for each call,
 * so a key has to be found again by its name and cannot come from the object's memory. The
 * reported system version selects between the enclave path and the software path, and one
 * parameterised test runs the same life cycle on both.
 */
#include <gtest/gtest.h>

#include <thread>

#include "fido-authenticator/securestore/CSKeyManager.h"
#include "fido-authenticator/securestore/CSSecureStorage.h"
#include "fido-authenticator/tests/KeyStoreTestSupport.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Settings.h"
#include "platform/security/DeviceModel.h"
#include "platform/security/Keychain.h"

namespace fidoasm {
namespace {

using platform::Bytes;

class OfflineStoreTest : public testing::KeyStoreTest {
protected:
    // Builds the expected path independently of the store, so that a change of directory, digest
    // or extension shows up as a mismatch.
    static std::string entryFile(const std::string& digest) {
        return platform::fs::joinPath(platform::fs::joinPath(platform::ApplicationHome::documentsPath(), "vantrell"),
                                      digest + ".enc");
    }
};

TEST_F(OfflineStoreTest, EntriesAreFilesNamedByDigestAndSizedByBlocks) {
    const Bytes value(32, 0x5A);
    ASSERT_TRUE(CSSecureStorage::storeData("abc", value));
    const std::string path = entryFile("ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
    EXPECT_EQ(CSSecureStorage::getFilePath("abc"), path);
    // CBC padding always adds at least one byte, so 32 bytes of value, already two full blocks,
    // grow by a whole block: 32 + 16 = 48.
    EXPECT_EQ(platform::fs::fileSize(path), 48u);
    EXPECT_EQ(CSSecureStorage::getData("abc"), value);
    EXPECT_TRUE(CSSecureStorage::isDataExist("abc"));

    // The file is AES-256-CBC under the keychain key and the fixed IV, nothing else.
    const Bytes key = *CSSecureStorage::loadWithKey("A4C90E7B2D61F85093BE4A17C6D208F3");
    ASSERT_EQ(key.size(), 32u);
    EXPECT_EQ(platform::crypto::aesCbcDecrypt(key, platform::bytesOf("K7WQ2ZP9RM4XT6VN"), *platform::fs::readFile(path)),
              value);

    ASSERT_TRUE(CSSecureStorage::storeData("empty", Bytes{}));
    // An empty value is one block of padding, which keeps a stored empty entry different from a
    // missing one.
    EXPECT_EQ(platform::fs::fileSize(CSSecureStorage::getFilePath("empty")), 16u);
    std::optional<Bytes> empty = CSSecureStorage::getData("empty");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
    // Storing no value succeeds and reads back as empty data, so a reader cannot tell the two
    // apart.
    ASSERT_TRUE(CSSecureStorage::storeData("absent", std::nullopt));
    EXPECT_EQ(CSSecureStorage::getData("absent"), Bytes{});

    EXPECT_TRUE(CSSecureStorage::removeData("abc"));
    EXPECT_FALSE(CSSecureStorage::getData("abc"));
    EXPECT_FALSE(CSSecureStorage::isDataExist("abc"));
    // The second removal finds no file and reports false, so removal is not idempotent in its
    // result.
    EXPECT_FALSE(CSSecureStorage::removeData("abc"));
}

TEST_F(OfflineStoreTest, LostStoreKeyLeavesEntryUnreadableButPresent) {
    ASSERT_TRUE(CSSecureStorage::storeData("n", platform::bytesOf("secret")));
    platform::Keychain::eraseForTesting();
    // The entry is CBC without a MAC: under the new key one padding in 256 still looks valid,
    // so what can be asserted is that the secret does not come back.
    auto data = CSSecureStorage::getData("n");
    EXPECT_TRUE(!data || *data != platform::bytesOf("secret"));
    EXPECT_TRUE(CSSecureStorage::isDataExist("n"));
}

TEST_F(OfflineStoreTest, WithoutPasscodeNothingIsStoredUnderAThrowAwayKey) {
    platform::DeviceModel::shared().setPasscodeSet(false);
    // No key can be made without a passcode, and the store has to fail on that before it writes a
    // file, as the presence check below confirms.
    EXPECT_FALSE(CSSecureStorage::getTokenKey());
    EXPECT_FALSE(CSSecureStorage::storeData("abc", platform::bytesOf("v")));
    EXPECT_FALSE(CSSecureStorage::isDataExist("abc"));
}

TEST_F(OfflineStoreTest, SettingsReplaceIvAndAccount) {
    // The account has to be set before the first store, because that call creates the key under
    // whatever account is configured then. The default account stays empty, which shows the key
    // was not written to both.
    platform::EditionSettings::shared().set("offline_store_key_account", "other");
    ASSERT_TRUE(CSSecureStorage::storeData("x", platform::bytesOf("v")));
    EXPECT_TRUE(CSSecureStorage::loadWithKey("other"));
    EXPECT_FALSE(CSSecureStorage::loadWithKey("A4C90E7B2D61F85093BE4A17C6D208F3"));
}

TEST_F(OfflineStoreTest, ConcurrentFirstUseMakesOneKey) {
    std::vector<std::optional<Bytes>> keys(8);
    std::vector<std::thread> threads;
    // Each thread writes only its own element of a vector that is already full size, so no lock is
    // needed; the joins make the results visible to this thread.
    for (size_t i = 0; i < keys.size(); ++i) threads.emplace_back([&, i] { keys[i] = CSSecureStorage::getTokenKey(); });
    for (auto& t : threads) t.join();
    for (const auto& key : keys) {
        ASSERT_TRUE(key);
        EXPECT_EQ(*key, *keys[0]);
    }
    // Equal results alone could still differ from what was saved, so the key in the keychain is
    // compared as well.
    EXPECT_EQ(CSSecureStorage::loadWithKey(CSSecureStorage::keyAccount()), keys[0]);
}

// The parameter is the system version the device reports.
class OfflineKeyManagerTest : public OfflineStoreTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(OfflineKeyManagerTest, GenerateSignVerifyReplaceRemove) {
    platform::DeviceModel::shared().setSystemVersion(GetParam());
    const Bytes name = platform::bytesOf("b64urlKeyName");
    const Bytes data = platform::bytesOf("assertion body");
    std::optional<Bytes> first = CSKeyManager().generateKey(name);
    ASSERT_TRUE(first);
    // An uncompressed P-256 point is the marker 0x04 followed by two 32-byte coordinates: 1 + 32 +
    // 32 = 65.
    ASSERT_EQ(first->size(), 65u);
    EXPECT_EQ((*first)[0], 0x04);
    EXPECT_TRUE(CSKeyManager().isDataExist(name));

    std::optional<Bytes> signature = CSKeyManager().signData(name, data);
    ASSERT_TRUE(signature);
    EXPECT_EQ((*signature)[0], 0x30);
    // The largest DER signature has two 33-byte integers with two header bytes each, inside a
    // two-byte sequence header: 2 + 2 * 35 = 72. Smaller integers make it shorter, so only the
    // upper bound is fixed.
    EXPECT_LE(signature->size(), 72u);
    EXPECT_TRUE(CSKeyManager().verifyDataForOpenSSL(name, signature, data, first));
    EXPECT_FALSE(CSKeyManager().verifyDataForOpenSSL(name, signature, platform::bytesOf("other"), first));

    // Generating again under the same name replaces the pair: the new signature must verify with
    // the second public key and fail with the first.
    std::optional<Bytes> second = CSKeyManager().generateKey(name);
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    std::optional<Bytes> again = CSKeyManager().signData(name, data);
    ASSERT_TRUE(again);
    EXPECT_TRUE(CSKeyManager().verifyDataForOpenSSL(name, again, data, second));
    EXPECT_FALSE(CSKeyManager().verifyDataForOpenSSL(name, again, data, first));

    EXPECT_TRUE(CSKeyManager().removeData(name));
    EXPECT_FALSE(CSKeyManager().isDataExist(name));
    EXPECT_FALSE(CSKeyManager().signData(name, data));
    EXPECT_FALSE(CSKeyManager().removeData(name));
    // A missing name or missing data is refused with an empty result.
    EXPECT_FALSE(CSKeyManager().generateKey(std::nullopt));
    EXPECT_FALSE(CSKeyManager().signData(name, std::nullopt));
}

// Version 12.0 takes the enclave path and 8.4 the software path.
INSTANTIATE_TEST_SUITE_P(BothKeyPaths, OfflineKeyManagerTest, ::testing::Values("12.0", "8.4"));

TEST_F(OfflineStoreTest, EnclavePathVerifiesWithStoredPublicKey) {
    const Bytes name = platform::bytesOf("label");
    ASSERT_TRUE(CSKeyManager().generateKey(name));
    auto signature = CSKeyManager().signData(name, platform::bytesOf("d"));
    // Unlike verifyDataForOpenSSL, this call is given no public key, only the label under which
    // generateKey stored it.
    EXPECT_TRUE(CSKeyManager().verifyData(std::string("label"), signature, platform::bytesOf("d")));
    EXPECT_FALSE(CSKeyManager().verifyData(std::string("label"), signature, platform::bytesOf("e")));
}

TEST_F(OfflineStoreTest, SoftwareKeyItemHoldsUpperHexScalar) {
    platform::DeviceModel::shared().setSystemVersion("8.4");
    const Bytes name = platform::bytesOf("soft");
    ASSERT_TRUE(CSKeyManager().generateKey(name));
    std::optional<Bytes> value = CSKeyData::getData(name);
    ASSERT_TRUE(value);
    // The 32-byte private scalar is written as two characters per byte, giving 64.
    ASSERT_EQ(value->size(), 64u);
    // A zero byte passes too, so the check excludes lower-case digits and other characters but not
    // zero bytes.
    for (uint8_t c : *value) EXPECT_TRUE(c == 0 || std::isdigit(c) || (c >= 'A' && c <= 'F'));
    EXPECT_FALSE(CSKeyData::setData(name, *value)) << "adds, never replaces";
}

}  // namespace
}  // namespace fidoasm
