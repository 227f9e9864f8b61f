/*
 * Drives the keychain through its add, copy, update and delete calls and checks the status codes,
 * the matching, and what ends up on disk. The fixture gives tests a home folder in which the
 * keychain file and its key are made, and the device model and the keychain are shared by the
 * whole process, so both are reset around each test. Keychain::reloadForTesting plays the part of
 * a restart, making the next access read the file again; DeviceModel::resetForTesting does the
 * same for the key. Tests that move to another home or change the key file call these in between,
 * or they would see what is still in memory. The version test at the end runs without the fixture
 * and resets the device model itself.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <mutex>

#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Settings.h"
#include "platform/security/DeviceModel.h"
#include "platform/security/Keychain.h"
#include "platform/testing/PlatformTest.h"

namespace platform {
namespace {

// Fixture for the keychain tests. It holds the captured error lines and builders for items,
// queries and whole keychain files; home, testRoot and switchHome come from PlatformTest.
class SecurityKeychainTest : public testing::PlatformTest {
protected:
    // The base class goes first, so that the device model and the keychain start over in the home
    // it has prepared.
    void SetUp() override {
        PlatformTest::SetUp();
        DeviceModel::resetForTesting();
        Keychain::reloadForTesting();
    }
    void TearDown() override {
        // The sink holds a pointer to this fixture, so it has to go before the fixture does; a
        // later log message would otherwise write into a destroyed object.
        Log::setSink({});
        DeviceModel::resetForTesting();
        Keychain::reloadForTesting();
        PlatformTest::TearDown();
    }

    // Keeps error messages only, each as "tag: message", for errorWith to search. The lock is
    // there because a message may be logged from another thread.
    void captureLog() {
        Log::setSink([this](LogLevel level, const std::string& tag, const std::string& message) {
            std::lock_guard<std::mutex> lock(logMutex);
            if (level == LogLevel::Error) errors.push_back(tag + ": " + message);
        });
    }
    // Gives the first captured line that contains the text, or an empty string when there is none,
    // so a test checks for a message by comparing with "".
    std::string errorWith(const std::string& text) {
        std::lock_guard<std::mutex> lock(logMutex);
        for (const auto& line : errors)
            if (line.find(text) != std::string::npos) return line;
        return "";
    }

    // The mask drops the file type and keeps the permission bits along with the set-id and sticky
    // bits. A failed stat gives 0xFFFF, which is above 07777 and so can't equal the mode of a real
    // file.
    static unsigned modeOf(const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0xFFFFu;
    }

    // The keychain file as the store writes it (AES-256-GCM under the installation's key),
    // holding the given JSON text.
    static Bytes sealedFile(const std::string& text) {
        const Bytes magic = {'V', 'K', 'C', 'H', 1};
        // The key is dereferenced unchecked, so this needs a home where the key can be read or
        // made. It also means that calling this makes the key file of a new home.
        Bytes key = *DeviceModel::shared().keychainKey();
        // Twelve bytes is the nonce length GCM takes by default, so no length has to be set on the
        // context.
        Bytes nonce(12);
        RAND_bytes(nonce.data(), 12);
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int len = 0;
        EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data());
        // With no output buffer the magic is taken as additional authenticated data: it stays
        // readable in the file, yet changing it makes the tag fail. This has to come before the
        // text is encrypted.
        EVP_EncryptUpdate(ctx, nullptr, &len, magic.data(), static_cast<int>(magic.size()));
        Bytes out = magic;
        out.insert(out.end(), nonce.begin(), nonce.end());
        // GCM gives as many bytes as it takes, so the 16 spare ones stay unused and the resize
        // below cuts them off.
        Bytes body(text.size() + 16);
        EVP_EncryptUpdate(ctx, body.data(), &len, reinterpret_cast<const uint8_t*>(text.data()),
                          static_cast<int>(text.size()));
        int total = len;
        // The tag exists only once encryption is finished, so this comes before the tag is
        // fetched, even though GCM adds no bytes here.
        EVP_EncryptFinal_ex(ctx, body.data() + total, &len);
        total += len;
        body.resize(static_cast<size_t>(total));
        Bytes tag(16);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data());
        EVP_CIPHER_CTX_free(ctx);
        // The file is the magic (5 bytes), the nonce (12), the encrypted text and the tag (16), 33
        // bytes more than the text. The order matters, as a reader finds the parts by position.
        out.insert(out.end(), body.begin(), body.end());
        out.insert(out.end(), tag.begin(), tag.end());
        return out;
    }

    // Guards errors, which the log sink fills and the tests read and clear.
    std::mutex logMutex;
    std::vector<std::string> errors;

    // Sets the class and the two attributes that identify a password, and no data, so the result
    // serves as a query as well as the start of an item to add.
    static SecAttributes password(const std::string& service, const std::string& account) {
        SecAttributes a;
        a.secClass = SecClass::GenericPassword;
        a.service = service;
        a.account = account;
        return a;
    }

    // The same for a private EC key, told apart by its tag. It sets no size, which one test relies
    // on.
    static SecAttributes keyItem(const Bytes& tag) {
        SecAttributes a;
        a.secClass = SecClass::Key;
        a.keyClass = SecAttrKeyClass::Private;
        a.keyType = SecAttrKeyType::EC;
        a.applicationTag = tag;
        return a;
    }

    // The query is taken by value, so asking for the data does not change the caller's copy. Any
    // status but success gives nullopt, so a test that cares why a read failed must call
    // SecItemCopyMatching itself.
    static std::optional<Bytes> readData(SecAttributes query) {
        query.returnData = true;
        SecItemResult result;
        if (SecItemCopyMatching(query, &result) != errSecSuccess) return std::nullopt;
        return result.data;
    }
};

// Takes two passwords with the same account through the four calls and checks the status of each,
// both when the item exists and when it does not.
TEST_F(SecurityKeychainTest, StatusCodesOfAddReadUpdateAndDelete) {
    SecAttributes item = password("svc", "alice");
    item.valueData = bytesOf("secret-1");
    EXPECT_EQ(SecItemAdd(item), errSecSuccess);
    EXPECT_EQ(SecItemAdd(item), errSecDuplicateItem);
    // Identity of a password is service + account: the same account under another service is new.
    SecAttributes other = password("svc2", "alice");
    other.valueData = bytesOf("secret-2");
    EXPECT_EQ(SecItemAdd(other), errSecSuccess);

    EXPECT_EQ(readData(password("svc", "alice")), bytesOf("secret-1"));
    EXPECT_EQ(readData(password("svc", "bob")), std::nullopt);
    SecItemResult ignored;
    // readData hides the status, so the call is made directly to see that it is "not found" and no
    // other error.
    EXPECT_EQ(SecItemCopyMatching(password("svc", "bob"), &ignored), errSecItemNotFound);
    EXPECT_EQ(SecItemDelete(password("svc", "bob")), errSecItemNotFound);

    SecAttributes change;
    // A change names only what is to be replaced; service and account are left out and stay as
    // they were.
    change.valueData = bytesOf("secret-3");
    EXPECT_EQ(SecItemUpdate(password("svc", "alice"), change), errSecSuccess);
    EXPECT_EQ(readData(password("svc", "alice")), bytesOf("secret-3"));
    EXPECT_EQ(SecItemUpdate(password("svc", "bob"), change), errSecItemNotFound);
    // Renaming onto an existing identity is refused.
    SecAttributes rename;
    rename.service = "svc2";
    EXPECT_EQ(SecItemUpdate(password("svc", "alice"), rename), errSecDuplicateItem);

    EXPECT_EQ(SecItemDelete(password("svc", "alice")), errSecSuccess);
    EXPECT_EQ(SecItemDelete(password("svc", "alice")), errSecItemNotFound);
    // The other item still has its own data, so neither the refused rename nor the deletion
    // touched it.
    EXPECT_EQ(readData(password("svc2", "alice")), bytesOf("secret-2"));

    SecAttributes noClass;
    noClass.account = "alice";
    // An item without a class is refused as a bad parameter, whatever else it has.
    EXPECT_EQ(SecItemAdd(noClass), errSecParam);
}

// A query attribute that is set must match in value and in type; one that is not set does not
// narrow the search.
TEST_F(SecurityKeychainTest, QueriesMatchOnlyTheGivenAttributesAndTypedLabels) {
    // Three keys with the same number label, told apart by a tag of 32 equal bytes and by one byte
    // of data, both taken from i.
    for (int i = 0; i < 3; ++i) {
        SecAttributes item = keyItem(Bytes(32, static_cast<uint8_t>(i)));
        item.label = SecAttrValue(int64_t{1});
        item.valueData = Bytes{static_cast<uint8_t>(i)};
        ASSERT_EQ(SecItemAdd(item), errSecSuccess);
    }
    // A number label is not the text of the number.
    SecAttributes byText = keyItem(Bytes(32, 1));
    byText.label = SecAttrValue(std::string("1"));
    EXPECT_EQ(readData(byText), std::nullopt);
    SecAttributes byNumber = keyItem(Bytes(32, 1));
    byNumber.label = SecAttrValue(int64_t{1});
    EXPECT_EQ(readData(byNumber), Bytes{1});

    // Only the class given: match limit all finds every key, one finds the oldest.
    SecAttributes all;
    all.secClass = SecClass::Key;
    all.returnAttributes = true;
    all.matchLimit = SecMatchLimit::All;
    std::vector<SecItemResult> results;
    ASSERT_EQ(SecItemCopyMatching(all, &results), errSecSuccess);
    ASSERT_EQ(results.size(), 3u);
    ASSERT_TRUE(results[2].attributes);
    // The third result is the third key added, so the results follow the order of adding.
    EXPECT_EQ(results[2].attributes->applicationTag, Bytes(32, 2));
    EXPECT_EQ(std::get<int64_t>(*results[2].attributes->label), 1);
    EXPECT_FALSE(results[2].data);  // not asked for
    all.matchLimit = SecMatchLimit::One;
    // The vector still holds three results from the call before; a size of 1 shows that they are
    // replaced, not added to.
    ASSERT_EQ(SecItemCopyMatching(all, &results), errSecSuccess);
    EXPECT_EQ(results.size(), 1u);

    // A key attribute the item does not carry (size) never matches.
    SecAttributes sized = keyItem(Bytes(32, 0));
    sized.keySizeInBits = 256;
    EXPECT_EQ(readData(sized), std::nullopt);

    // The counter lives in the label and can be rewritten.
    SecAttributes change;
    change.label = SecAttrValue(int64_t{2});
    EXPECT_EQ(SecItemUpdate(keyItem(Bytes(32, 1)), change), errSecSuccess);
    // The query with the old label 1 finds nothing now although its tag still fits, and with label
    // 2 it finds the same data again.
    EXPECT_EQ(readData(byNumber), std::nullopt);
    byNumber.label = SecAttrValue(int64_t{2});
    EXPECT_EQ(readData(byNumber), Bytes{1});
    // Texts need not be UTF-8.
    SecAttributes odd = password(std::string("\xff\x00svc", 5), "acct");
    // The length is given because these texts hold bytes a C string handles badly: without the 5,
    // the service above would end at its zero byte, after one character.
    odd.generic = SecAttrValue(std::string("\x80gen", 4));
    EXPECT_EQ(SecItemAdd(odd), errSecSuccess);
    // The reload makes the odd bytes go through the file and back, not just through memory.
    Keychain::reloadForTesting();
    SecAttributes oddQuery = password(std::string("\xff\x00svc", 5), "acct");
    oddQuery.generic = SecAttrValue(std::string("\x80gen", 4));
    // Without a place for a result the call answers only whether the item exists.
    EXPECT_EQ(SecItemCopyMatching(oddQuery), errSecSuccess);
}

// Looks at the raw bytes of the keychain file, then opens it under the right key, under a wrong
// one, and after damage.
TEST_F(SecurityKeychainTest, ItemsSurviveARestartInASealedFile) {
    const std::string secret = "the-plain-secret-value";
    SecAttributes item = password("svc", "acct");
    item.valueData = bytesOf(secret);
    item.label = SecAttrValue(std::string("visible-label"));
    ASSERT_EQ(SecItemAdd(item), errSecSuccess);

    auto file = fs::readFile(Keychain::filePath());
    ASSERT_TRUE(file);
    std::string text = textOf(*file);
    // Not only the secret but also the label and the account must be absent from the file, so
    // attributes are sealed along with the data.
    EXPECT_EQ(text.find(secret), std::string::npos);
    EXPECT_EQ(text.find("visible-label"), std::string::npos);
    EXPECT_EQ(text.find("acct"), std::string::npos);

    Keychain::reloadForTesting();
    EXPECT_EQ(readData(password("svc", "acct")), bytesOf(secret));
    // The restarted keychain knows the identity too, not just the data.
    EXPECT_EQ(SecItemAdd(item), errSecDuplicateItem);

    // Another device key cannot open the file: that device's keychain is empty.
    ASSERT_TRUE(DeviceModel::shared().setKeychainKey(Bytes(32, 0x42)));
    // A key must have 32 bytes; one of 16 is turned down.
    EXPECT_FALSE(DeviceModel::shared().setKeychainKey(Bytes(16, 0x42)));
    Keychain::reloadForTesting();
    EXPECT_EQ(Keychain::itemCountForTesting(), 0u);

    // A tampered file opens as empty too.
    DeviceModel::resetForTesting();
    // The damaged copy is made from the bytes read at the start, and the device model has gone
    // back to the installation's own key, so the flipped bit is all that keeps the file from
    // opening.
    Bytes damaged = *file;
    // One flipped bit is enough, since GCM's tag then no longer matches.
    damaged[damaged.size() / 2] ^= 0x01;
    ASSERT_TRUE(fs::writeFileAtomic(Keychain::filePath(), damaged));
    Keychain::reloadForTesting();
    EXPECT_EQ(Keychain::itemCountForTesting(), 0u);
}

// Checks where the key file lies, its size and its mode, and that a second home gets a different
// key.
TEST_F(SecurityKeychainTest, EachInstallationHasItsOwnPrivateKeyFile) {
    SecAttributes item = password("svc", "acct");
    item.valueData = bytesOf("one");
    ASSERT_EQ(SecItemAdd(item), errSecSuccess);
    const std::string keyFile = home + "/keychain.key";
    EXPECT_EQ(DeviceModel::keychainKeyPath(), keyFile);
    auto key = fs::readFile(keyFile);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), 32u);
    // The key and the keychain file are for the owner alone, and so is the home that holds them.
    EXPECT_EQ(modeOf(keyFile), 0600u);
    EXPECT_EQ(modeOf(Keychain::filePath()), 0600u);
    EXPECT_EQ(modeOf(home), 0700u);

    // Another installation makes its own random key.
    switchHome(testRoot + "/other-installation");
    // Forgets the first home's key, so that the add below has to make one. From here on, home
    // names the new folder.
    DeviceModel::resetForTesting();
    ASSERT_EQ(SecItemAdd(item), errSecSuccess);
    auto otherKey = fs::readFile(home + "/keychain.key");
    ASSERT_TRUE(otherKey);
    EXPECT_NE(*otherKey, *key);

    // The key's place is a setting.
    const std::string chosen = testRoot + "/keys/velmora.key";
    // The setting is made before the switch and the reset, so it is in place when the third home
    // first needs its key.
    EditionSettings::shared().set("KeychainKeyPath", chosen);
    switchHome(testRoot + "/third-installation");
    DeviceModel::resetForTesting();
    ASSERT_EQ(SecItemAdd(item), errSecSuccess);
    EXPECT_EQ(modeOf(chosen), 0600u);
    // The key went to the chosen place instead of the usual one, not to both.
    EXPECT_FALSE(fs::fileExists(home + "/keychain.key"));
}

TEST_F(SecurityKeychainTest, AKeyFileOthersMayReadIsRefused) {
    captureLog();
    SecAttributes item = password("svc", "acct");
    item.valueData = bytesOf("one");
    ASSERT_EQ(SecItemAdd(item), errSecSuccess);
    const auto stored = fs::readFile(Keychain::filePath());
    const std::string keyFile = DeviceModel::keychainKeyPath();
    // 0644 lets the group and others read the file. The key is then forgotten, as one still in
    // memory would hide the change.
    ASSERT_EQ(::chmod(keyFile.c_str(), 0644), 0);
    DeviceModel::resetForTesting();
    Keychain::reloadForTesting();
    EXPECT_EQ(readData(password("svc", "acct")), std::nullopt);
    // A write fails too, rather than starting over with a new key, which would leave the stored
    // items unreadable.
    EXPECT_EQ(SecItemAdd(password("svc", "other")), errSecNotAvailable);
    EXPECT_NE(errorWith(keyFile), "");
    EXPECT_EQ(fs::readFile(Keychain::filePath()), stored) << "the keychain file is left as it was";

    // Nothing is reset after the mode is put right, so the refusal must not be remembered: the
    // next read tries the key file again.
    ASSERT_EQ(::chmod(keyFile.c_str(), 0600), 0);
    EXPECT_EQ(readData(password("svc", "acct")), bytesOf("one"));
}

// Sets up a home that has a keychain file but not the key it was sealed with, as when only part of
// a home is copied.
TEST_F(SecurityKeychainTest, AHomeCopiedWithoutItsKeyOpensEmptyAndKeepsTheFile) {
    captureLog();
    SecAttributes item = password("svc", "acct");
    item.valueData = bytesOf("one");
    ASSERT_EQ(SecItemAdd(item), errSecSuccess);
    const auto stored = fs::readFile(Keychain::filePath());
    ASSERT_TRUE(stored);

    const std::string copy = testRoot + "/copied-home";
    switchHome(copy);
    DeviceModel::resetForTesting();
    ASSERT_TRUE(fs::createDirectory(copy + "/Library/Keychains", true));
    ASSERT_TRUE(fs::writeFile(Keychain::filePath(), *stored));
    // This read is the first access in the copied home, and with it the file that cannot be opened
    // is set aside under another name.
    EXPECT_EQ(readData(password("svc", "acct")), std::nullopt);
    EXPECT_EQ(Keychain::itemCountForTesting(), 0u);

    // The name ends in a time, so comparing it exactly needs a clock that stands still during the
    // test.
    const std::string kept = Keychain::filePath() + ".unreadable-20260101T000000Z";
    EXPECT_EQ(fs::readFile(kept), stored);
    const std::string line = errorWith(kept);
    EXPECT_NE(line, "");
    EXPECT_NE(line.find("key"), std::string::npos) << line;
    // The empty keychain works under the copy's own new key.
    ASSERT_EQ(SecItemAdd(item), errSecSuccess);
    // The new keychain file is written beside the one set aside, which keeps its bytes.
    EXPECT_EQ(fs::readFile(kept), stored);
}

// One bad entry must cost only itself: the good one is still read, and each bad one is logged with
// its position.
TEST_F(SecurityKeychainTest, BadEntriesAreSkippedAndLogged) {
    captureLog();
    // The texts are base64: c3Zj is "svc", YWNjdA== is "acct" and b2s= is "ok", the values looked
    // up below.
    const std::string good = R"({"class":"genp","svce":"c3Zj","acct":"YWNjdA==","data":"b2s="})";
    // Each entry breaks one rule: a member of the wrong type, an access control that is incomplete
    // or out of range, an unknown enumeration value, text that is not base64, a key without its
    // type, no class, or no object at all.
    const std::vector<std::string> bad = {
        R"({"class":3,"accc":{}})",
        R"({"class":"genp","accc":{}})",
        R"({"class":"genp","accc":{"p":1}})",
        R"({"class":"genp","accc":[1,2]})",
        R"({"class":"genp","accc":{"p":99,"f":0}})",
        R"({"class":"key","kcls":7})",
        R"({"class":"key","type":"EC"})",
        R"({"class":"genp","svce":5})",
        R"({"class":"genp","svce":"***"})",
        R"({"class":"genp","gena":{"n":"x"}})",
        R"({"class":"genp","perm":"yes"})",
        R"({"class":"key","hkey":true})",
        R"({"svce":"c3Zj"})",
        R"("genp")",
    };
    // The good entry comes first and takes position 0, so the bad ones are at 1 to 14 and bad[i -
    // 1] is the entry at position i.
    std::string items = good;
    for (const auto& entry : bad) items += "," + entry;
    ASSERT_TRUE(fs::createDirectory(home + "/Library/Keychains", true));
    ASSERT_TRUE(fs::writeFile(Keychain::filePath(), sealedFile(R"({"version":1,"items":[)" + items + "]}")));
    Keychain::reloadForTesting();
    EXPECT_EQ(Keychain::itemCountForTesting(), 1u);
    EXPECT_EQ(readData(password("svc", "acct")), bytesOf("ok"));
    // The word after the number keeps position 1 from being found in the line for 11.
    for (size_t i = 1; i <= bad.size(); ++i)
        EXPECT_NE(errorWith("keychain entry " + std::to_string(i) + " skipped"), "") << bad[i - 1];
}

TEST_F(SecurityKeychainTest, EachHomeHasItsOwnKeychain) {
    SecAttributes item = password("svc", "acct");
    item.valueData = bytesOf("one");
    ASSERT_EQ(SecItemAdd(item), errSecSuccess);
    std::string first = home;
    switchHome(testRoot + "/other-device");
    EXPECT_EQ(readData(password("svc", "acct")), std::nullopt);
    // Going back finds the item again, so the switch neither carried it into the other home nor
    // lost it in the first.
    switchHome(first);
    EXPECT_EQ(readData(password("svc", "acct")), bytesOf("one"));
}

// A write whose home is gone (a late write after a test removed its folder, a home a user
// removed) fails and is logged: the keychain makes its own folder in the home and its key in
// the home, never the home itself. So it is whether the keychain was read in that home
// before, forgotten since, or its key is read again.
TEST_F(SecurityKeychainTest, AWriteWhoseHomeIsGoneFailsAndMakesNoHomeAgain) {
    captureLog();
    SecAttributes item = password("svc", "acct");
    item.valueData = bytesOf("late");
    // The function runs after the home is removed and before the write, and sets how much is still
    // in memory at that point; logged is part of the message expected then.
    struct Case {
        const char* name;
        std::function<void()> afterRemoval;
        const char* logged;
    };
    // In the first two cases the key is still in memory, so the write gets as far as the
    // keychain's folder. In the third the key is forgotten as well, and the write already fails at
    // making it.
    const Case cases[] = {
        {"read in that home before", [] {}, "keychain file cannot be written: its folder "},
        {"forgotten since", [] { Keychain::reloadForTesting(); }, "keychain file cannot be written: its folder "},
        {"its key read again",
         [] {
             DeviceModel::resetForTesting();
             Keychain::reloadForTesting();
         },
         "/keychain.key cannot be created"},
    };
    int made = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a home of its own, gone-0 to gone-2, so nothing is left over from the one
        // before.
        switchHome(testRoot + "/gone-" + std::to_string(made++));
        // Read: the keychain of this home is loaded, and its key made; it has no file yet.
        EXPECT_EQ(readData(password("svc", "acct")), std::nullopt);
        ASSERT_TRUE(fs::fileExists(home + "/keychain.key"));
        ASSERT_TRUE(fs::removeItem(home));
        c.afterRemoval();
        {
            // The braces release the lock before the add. The sink takes the same mutex, which is
            // not recursive, so holding it while the add logs would block for good. Clearing the
            // lines matters because the first two cases expect the same message.
            std::lock_guard<std::mutex> lock(logMutex);
            errors.clear();
        }
        EXPECT_NE(SecItemAdd(item), errSecSuccess);
        EXPECT_FALSE(fs::fileExists(home)) << "the write made its home again";
        EXPECT_NE(errorWith(c.logged), "") << "not logged";
    }
}

// Look-ups go through an index of the items' attributes: it must follow removals in the
// middle of the list, renames, refused renames and a restart, and keep the oldest-first order.
TEST_F(SecurityKeychainTest, LookUpsFollowRemovalsRenamesAndARestart) {
    // What the keychain should hold, kept by the test in step with its own calls and in the order
    // of adding.
    struct Expected {
        std::string service, account;
        uint8_t data;
    };
    std::vector<Expected> passwords;
    for (int i = 0; i < 40; ++i) {
        // Ten accounts for each of four services: i = 6 gives svc2 and acct6. No account name
        // occurs twice, so an account alone also finds one item.
        Expected e{"svc" + std::to_string(i % 4), "acct" + std::to_string(i), static_cast<uint8_t>(i)};
        SecAttributes item = password(e.service, e.account);
        item.valueData = Bytes{e.data};
        ASSERT_EQ(SecItemAdd(item), errSecSuccess);
        passwords.push_back(e);
    }
    std::vector<std::pair<Bytes, std::string>> keys;  // tag, text label
    for (int i = 0; i < 20; ++i) {
        SecAttributes item = keyItem(Bytes(32, static_cast<uint8_t>(i)));
        item.label = SecAttrValue("L" + std::to_string(i));
        // Key data starts at 100, clear of the passwords' 0 to 39, so a look-up that lands on the
        // wrong class shows in the data.
        item.valueData = Bytes{static_cast<uint8_t>(100 + i)};
        ASSERT_EQ(SecItemAdd(item), errSecSuccess);
        keys.emplace_back(Bytes(32, static_cast<uint8_t>(i)), "L" + std::to_string(i));
    }

    // Removals from the middle: one service's items, one key.
    SecAttributes byService;
    byService.secClass = SecClass::GenericPassword;
    byService.service = "svc1";
    ASSERT_EQ(SecItemDelete(byService), errSecSuccess);
    std::erase_if(passwords, [](const Expected& e) { return e.service == "svc1"; });
    ASSERT_EQ(SecItemDelete(keyItem(keys[7].first)), errSecSuccess);
    // Copied before the erase below, after which keys[7] is another key.
    const Bytes removedTag = keys[7].first;
    keys.erase(keys.begin() + 7);
    EXPECT_EQ(SecItemDelete(keyItem(removedTag)), errSecItemNotFound);
    // Near the end and at the end (where only the lists of the items that moved change).
    ASSERT_EQ(SecItemDelete(keyItem(keys[keys.size() - 3].first)), errSecSuccess);
    // After the first removal 19 keys are left, so this is index 16, the key with tag 17. With the
    // last one removed too, 17 remain.
    keys.erase(keys.end() - 3);
    ASSERT_EQ(SecItemDelete(keyItem(keys.back().first)), errSecSuccess);
    keys.pop_back();

    // A rename, a rename onto an existing identity (refused, nothing changes), a new label.
    SecAttributes rename;
    rename.account = "renamed";
    ASSERT_EQ(SecItemUpdate(password("svc2", "acct6"), rename), errSecSuccess);
    for (Expected& e : passwords) {
        if (e.account == "acct6") e.account = "renamed";
    }
    SecAttributes clash;
    // acct0 and acct4 are both under svc0 (0 % 4 and 4 % 4), so the rename would give two items
    // one identity.
    clash.account = "acct4";
    EXPECT_EQ(SecItemUpdate(password("svc0", "acct0"), clash), errSecDuplicateItem);
    SecAttributes relabel;
    relabel.label = SecAttrValue(std::string("relabelled"));
    ASSERT_EQ(SecItemUpdate(keyItem(keys[2].first), relabel), errSecSuccess);
    keys[2].second = "relabelled";
    // The new name is taken as firmly as if the item had been added under it.
    SecAttributes duplicate = password("svc2", "renamed");
    EXPECT_EQ(SecItemAdd(duplicate), errSecDuplicateItem);

    // Compares the keychain with the test's own lists, which it sees by reference. It runs on the
    // live index and again after a restart; a failed ASSERT inside leaves only this lambda, not
    // the test.
    auto checkAll = [&] {
        for (const Expected& e : passwords) {
            SCOPED_TRACE(e.account);
            EXPECT_EQ(readData(password(e.service, e.account)), Bytes{e.data});
            // The same item by account alone, so that a look-up with fewer attributes has to agree
            // with the one by service and account.
            SecAttributes byAccount;
            byAccount.secClass = SecClass::GenericPassword;
            byAccount.account = e.account;
            EXPECT_EQ(readData(byAccount), Bytes{e.data});
        }
        // Names that no longer exist must find nothing: acct1 went with its service, and acct6 was
        // renamed.
        EXPECT_EQ(readData(password("svc1", "acct1")), std::nullopt);
        EXPECT_EQ(readData(password("svc2", "acct6")), std::nullopt);
        for (size_t i = 0; i < keys.size(); ++i) {
            SCOPED_TRACE(keys[i].second);
            auto data = readData(keyItem(keys[i].first));
            ASSERT_TRUE(data);
            SecAttributes byLabel;
            byLabel.secClass = SecClass::Key;
            byLabel.label = SecAttrValue(keys[i].second);
            EXPECT_EQ(readData(byLabel), data);
        }
        SecAttributes oldLabel;
        oldLabel.secClass = SecClass::Key;
        // L2 was the label of the key that is now "relabelled"; finding it would mean that the
        // index kept the old value.
        oldLabel.label = SecAttrValue(std::string("L2"));
        EXPECT_EQ(readData(oldLabel), std::nullopt);
        EXPECT_EQ(readData(keyItem(removedTag)), std::nullopt);
        // Every item of one service, oldest first.
        SecAttributes all;
        all.secClass = SecClass::GenericPassword;
        all.service = "svc2";
        all.returnData = true;
        all.matchLimit = SecMatchLimit::All;
        std::vector<SecItemResult> found;
        ASSERT_EQ(SecItemCopyMatching(all, &found), errSecSuccess);
        std::vector<Bytes> expected, got;
        for (const Expected& e : passwords) {
            if (e.service == "svc2") expected.push_back(Bytes{e.data});
        }
        // A result without data becomes an empty entry, so it fails the comparison instead of
        // throwing.
        for (const auto& r : found) got.push_back(r.data.value_or(Bytes{}));
        // For svc2 this is 2, 6, 10 and so on up to 38. The renamed item, 6, keeps its place as
        // the second oldest.
        EXPECT_EQ(got, expected);
    };
    checkAll();
    // 30 passwords and 17 keys, 47 in all: the refused rename and the refused add left nothing
    // behind.
    EXPECT_EQ(Keychain::itemCountForTesting(), passwords.size() + keys.size());
    Keychain::reloadForTesting();
    checkAll();
    EXPECT_EQ(Keychain::itemCountForTesting(), passwords.size() + keys.size());
}

// Tries each way into the passcode class while no passcode is set, then repeats the adds with one
// set.
TEST_F(SecurityKeychainTest, PasscodeBoundItemsNeedAPasscode) {
    DeviceModel::shared().setPasscodeSet(false);
    SecAttributes bound = keyItem(Bytes(32, 7));
    bound.accessible = SecAttrAccessible::WhenPasscodeSetThisDeviceOnly;
    bound.valueData = bytesOf("handle");
    EXPECT_EQ(SecItemAdd(bound), errSecAuthFailed);

    SecAttributes controlled = password("svc", "acct");
    // Here the class is given by the access control and the accessible attribute is left unset, so
    // looking at that attribute alone would miss it.
    controlled.accessControl = SecAccessControlCreateWithFlags(SecAttrAccessible::WhenPasscodeSetThisDeviceOnly,
                                                               kSecAccessControlPrivateKeyUsage);
    ASSERT_TRUE(controlled.accessControl);
    EXPECT_EQ(SecItemAdd(controlled), errSecAuthFailed);

    // An update may not move an item into the passcode class either.
    SecAttributes plain = password("svc", "plain");
    ASSERT_EQ(SecItemAdd(plain), errSecSuccess);
    SecAttributes change;
    change.accessible = SecAttrAccessible::WhenPasscodeSetThisDeviceOnly;
    EXPECT_EQ(SecItemUpdate(password("svc", "plain"), change), errSecAuthFailed);
    // Only the plain item is there; the two refused adds stored nothing.
    EXPECT_EQ(Keychain::itemCountForTesting(), 1u);

    DeviceModel::shared().setPasscodeSet(true);
    // The same attributes that were refused above are accepted now, so the passcode alone made the
    // difference.
    EXPECT_EQ(SecItemAdd(bound), errSecSuccess);
    EXPECT_EQ(SecItemAdd(controlled), errSecSuccess);
    SecItemResult result;
    SecAttributes query = keyItem(Bytes(32, 7));
    query.returnAttributes = true;
    ASSERT_EQ(SecItemCopyMatching(query, &result), errSecSuccess);
    EXPECT_EQ(result.attributes->accessible, SecAttrAccessible::WhenPasscodeSetThisDeviceOnly);
}

// Versions are compared part by part as numbers. As text, "12.0" would come before "9.0".
TEST(SecurityDeviceModelTest, VersionsCompareNumerically) {
    // The expected value is the sign of the comparison. A version with fewer parts is lower when
    // the rest is equal, so "9" is below "9.0", while a leading zero changes nothing: "09.0"
    // equals "9.0".
    struct Case {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"12.0", "9.0", 1}, {"8.4", "9.0", -1}, {"9.0", "9.0", 0},   {"9.0.1", "9.0", 1},
        {"10", "9.0", 1},   {"9", "9.0", -1},   {"09.0", "9.0", 0}, {"11.4", "11.0", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    }
    DeviceModel::resetForTesting();
    // 14.2 is what a reset device model reports, and by number it is not below 9.0.
    EXPECT_EQ(DeviceModel::shared().systemVersion(), "14.2");
    EXPECT_FALSE(DeviceModel::shared().systemVersionBelow("9.0"));
    DeviceModel::shared().setSystemVersion("8.4");
    EXPECT_TRUE(DeviceModel::shared().systemVersionBelow("9.0"));
    // The device model is shared by the process, so 8.4 would otherwise stay in force for whatever
    // runs next.
    DeviceModel::resetForTesting();
}

}  // namespace
}  // namespace platform
