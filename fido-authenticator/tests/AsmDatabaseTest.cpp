/*
 * Exercises the encrypted registration database, the ASM token and the access token hash through
 * direct calls, with no operation or delegate in between. The database tests work on the file at
 * one path: the first call creates it with its table, and later calls read and change the same
 * rows. A row that is missing and a file that cannot be read must give different results, because
 * the operations turn the second into an error. The token test goes through the user defaults
 * instead, and the last test compares hashes of fixed inputs.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <thread>

#include "fido-authenticator/asm/AsmDatabase.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/PlatformTest.h"

namespace fidoasm {
namespace {

class AsmDatabaseTest : public platform::testing::PlatformTest {
protected:
    // The schema as stored, read through a connection opened with the given key (or none).
    static std::optional<std::string> schema(const std::optional<std::string>& key) {
        sqlite3* db = nullptr;
        if (sqlite3_open(ZOR_FIDO_ASMDBManager::databasePath().c_str(), &db) != SQLITE_OK) return std::nullopt;
        // The key has to be set before the first statement, since reading any page depends on it.
        // A wrong or absent key does not show up at open; it makes the prepare below fail, which
        // leaves sql unset.
        if (key) sqlite3_key(db, key->data(), static_cast<int>(key->size()));
        sqlite3_stmt* stmt = nullptr;
        std::optional<std::string> sql;
        if (sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE name='ASMDB'", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW) {
            // Copied into a string now, because the column's buffer does not outlive
            // sqlite3_finalize.
            sql = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        }
        // A failed prepare leaves stmt null, which sqlite3_finalize accepts, so success and
        // failure share this exit.
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return sql;
    }
    static bool insert(int index, const std::string& caller, const std::string& app, const std::string& handle,
                       const std::string& keyId, double stamp) {
        return ZOR_FIDO_ASMDBManager::insertRegisterData(index, caller, app, handle, keyId, stamp);
    }
};

// The first use here is a query, not an insert: it creates the file and the table and returns an
// empty vector, which is a result and not an error. The file is then opened past the manager with
// the right key, with none and with a wrong one.
TEST_F(AsmDatabaseTest, FirstUseCreatesTheKeyedTable) {
    EXPECT_FALSE(platform::fs::fileExists(ZOR_FIDO_ASMDBManager::databasePath()));
    EXPECT_EQ(ZOR_FIDO_ASMDBManager::selectKeyhandleDataWithoutKeyID(7, "app"), std::vector<std::string>{});
    EXPECT_EQ(schema("A4C90E7B2D61F85093BE4A17C6D208F3"),
              "CREATE TABLE ASMDB (id INTEGER PRIMARY KEY AUTOINCREMENT, AUTHENTICATOR_INDEX INTEGER, CALLER_ID TEXT, "
              "APP_ID TEXT, KEY_HANDLE TEXT, KEY_ID TEXT, TIMESTAMP REAL)");
    EXPECT_FALSE(schema(std::nullopt)) << "the file does not open without the key";
    EXPECT_FALSE(schema(std::string("another key")));
}

// Four rows spread over two authenticator indexes, two callers and two apps, so the queries have
// rows to leave out. KH1 and KH2 share kid1 on purpose.
TEST_F(AsmDatabaseTest, RowsQueriesAndDeletes) {
    ASSERT_TRUE(insert(7, "caller", "app", "KH1", "kid1", 1700000000.75));
    ASSERT_TRUE(insert(7, "caller", "app", "KH2", "kid1", 1700000005.0));
    ASSERT_TRUE(insert(7, "caller", "app2", "KH3", "kid3", 1.5));
    ASSERT_TRUE(insert(0, "other", "app", "KH4", "kid4", 2.0));

    // The fraction is dropped on reading: 1700000000.75 comes back as 1700000000.
    EXPECT_EQ(ZOR_FIDO_ASMDBManager::selectTimeStampData(7, "KH1"), 1700000000);
    // An unknown handle is skipped and not filled with 0, so three handles give two times. The
    // result can be shorter than the input, and positions then no longer match.
    EXPECT_EQ(ZOR_FIDO_ASMDBManager::selectTimeStampArray(7, {"KH1", "none", "KH2"}),
              (std::vector<int64_t>{1700000000, 1700000005}));
    // 0 means that no row matched; a database that cannot be read gives -1.
    EXPECT_EQ(ZOR_FIDO_ASMDBManager::selectTimeStampData(7, "none"), 0);

    // One key id can lead to several handles. An empty id list matches nothing; selecting by app
    // alone is a separate call.
    EXPECT_EQ(ZOR_FIDO_ASMDBManager::selectKeyhandleData(7, "app", {"kid1"}), (std::vector<std::string>{"KH1", "KH2"}));
    EXPECT_EQ(ZOR_FIDO_ASMDBManager::selectKeyhandleData(7, "app", {}), std::vector<std::string>{});
    EXPECT_EQ(ZOR_FIDO_ASMDBManager::selectKeyhandleDataWithoutKeyID(0, "app"), std::vector<std::string>{"KH4"});
    // Values are bound: a quote in a value is only a character.
    EXPECT_EQ(ZOR_FIDO_ASMDBManager::selectKeyhandleDataWithoutKeyID(7, "x' OR '1'='1"), std::vector<std::string>{});

    // Rows are grouped by app: the three rows of this caller become two entries, and kid1 appears
    // twice because equal ids are not merged.
    auto registrations = ZOR_FIDO_ASMDBManager::selectGetRegistrationsData(7, "caller");
    ASSERT_TRUE(registrations);
    ASSERT_EQ(registrations->size(), 2u);
    EXPECT_EQ((*registrations)[0].first, "app");
    EXPECT_EQ((*registrations)[0].second, (std::vector<std::string>{"kid1", "kid1"}));
    EXPECT_EQ((*registrations)[1].first, "app2");
    EXPECT_TRUE(ZOR_FIDO_ASMDBManager::selectGetRegistrationsData(7, "nobody")->empty());

    // One delete removes both rows that carry kid1, so KH1 and KH2 go together.
    EXPECT_TRUE(ZOR_FIDO_ASMDBManager::deleteDeregisterData(7, "app", "kid1"));
    EXPECT_EQ(ZOR_FIDO_ASMDBManager::selectKeyhandleData(7, "app", {"kid1"}), std::vector<std::string>{});
    EXPECT_TRUE(ZOR_FIDO_ASMDBManager::deleteDeregisterData(7, "app", "kid1")) << "nothing to delete is fine";
    EXPECT_TRUE(ZOR_FIDO_ASMDBManager::selectAllData());
    // A missing caller id refuses the insert.
    EXPECT_FALSE(ZOR_FIDO_ASMDBManager::insertRegisterData(7, std::nullopt, "app", "KH", "kid", 1.0));
}

// 4096 bytes of 'x' make a file that SQLite cannot read. Each call reports this in its own way:
// false, an unset optional or -1.
TEST_F(AsmDatabaseTest, AFileThatIsNoDatabaseFailsEveryQueryAndStays) {
    const Bytes garbage = platform::bytesOf(std::string(4096, 'x'));
    ASSERT_TRUE(platform::fs::writeFile(ZOR_FIDO_ASMDBManager::databasePath(), garbage));
    EXPECT_FALSE(ZOR_FIDO_ASMDBManager::insertRegisterData(7, "c", "a", "k", "i", 1.0));
    EXPECT_FALSE(ZOR_FIDO_ASMDBManager::deleteDeregisterData(7, "a", "i"));
    EXPECT_FALSE(ZOR_FIDO_ASMDBManager::selectGetRegistrationsData(7, "c"));
    EXPECT_EQ(ZOR_FIDO_ASMDBManager::selectTimeStampData(7, "k"), -1);
    EXPECT_FALSE(ZOR_FIDO_ASMDBManager::selectTimeStampArray(7, {"k"}));
    // An unreadable database is an error, never "no registrations".
    EXPECT_FALSE(ZOR_FIDO_ASMDBManager::selectKeyhandleDataWithoutKeyID(7, "a"));
    EXPECT_FALSE(ZOR_FIDO_ASMDBManager::selectKeyhandleData(7, "a", {"i"}));
    // The bytes must be unchanged: replacing an unreadable file with a new one would discard
    // whatever registrations it held.
    EXPECT_EQ(platform::fs::readFile(ZOR_FIDO_ASMDBManager::databasePath()), garbage);
}

TEST_F(AsmDatabaseTest, AsmTokenIsMadeOnceAndKeptEncrypted) {
    // Six threads, each with its own manager object, ask for the first token together. If making
    // and storing it were not guarded across objects, two threads could each make one and a caller
    // would hold a token that is no longer stored.
    std::vector<std::optional<std::string>> tokens(6);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < tokens.size(); ++i) {
        threads.emplace_back([&, i] { tokens[i] = ZOR_FIDO_AsmTokenManager().getAsmToken(); });
    }
    for (auto& t : threads) t.join();
    ASSERT_TRUE(tokens[0]);
    // 32 bytes take 44 characters in base64, the last of them one '='.
    EXPECT_EQ(tokens[0]->size(), 44u);
    EXPECT_EQ(tokens[0]->back(), '=');
    for (const auto& token : tokens) EXPECT_EQ(token, tokens[0]);
    EXPECT_EQ(ZOR_FIDO_AsmTokenManager().getAsmToken(), tokens[0]);

    auto stored = platform::UserDefaults::standard().data("AsmToken");
    ASSERT_TRUE(stored);
    // CBC padding adds a full block when the input is already a multiple of 16, so 32 bytes become
    // 48.
    EXPECT_EQ(stored->size(), 48u);
    auto plain = platform::crypto::aesCbcDecrypt(platform::bytesOf("A4C90E7B2D61F85093BE4A17C6D208F3"),
                                                 platform::bytesOf("K7WQ2ZP9RM4XT6VN"), *stored);
    ASSERT_TRUE(plain);
    EXPECT_EQ(platform::base64Encode(*plain), *tokens[0]);

    // 47 bytes are not whole 16-byte blocks, so decryption fails. The stored value must stay as it
    // is: a fresh token would change the access tokens derived from it, and keys registered under
    // the old ones would no longer match.
    const Bytes broken(47, 0x01);
    platform::UserDefaults::standard().setData("AsmToken", broken);
    EXPECT_FALSE(ZOR_FIDO_AsmTokenManager().getAsmToken());
    EXPECT_EQ(platform::UserDefaults::standard().data("AsmToken"), broken);
}

TEST_F(AsmDatabaseTest, AccessTokenAndHash) {
    // A missing part fails the call; it is not hashed as if it were empty text.
    EXPECT_FALSE(ZOR_FIDO_KHAccessTokenManager::getKHAccessToken(std::nullopt, "t", "p", "c"));
    EXPECT_FALSE(ZOR_FIDO_KHAccessTokenManager::getKHAccessToken("a", "t", "p", std::nullopt));
    // The four texts are joined in argument order before hashing, so changing that order would
    // change the token of keys already registered.
    EXPECT_EQ(ZOR_FIDO_KHAccessTokenManager::getKHAccessToken("app", "tok", "persona", "caller"),
              platform::crypto::sha256(platform::bytesOf("apptokpersonacaller")));
    EXPECT_EQ(ZOR_FIDO_KHAccessTokenManager::getKHAccessToken("", "", "", ""), platform::crypto::sha256({}));
    EXPECT_EQ(ZOR_FIDO_KHAccessTokenManager::personaId().size(), 16u);
    EXPECT_EQ(ZOR_FIDO_Sha256::hash(std::nullopt), ZOR_FIDO_Sha256::hash(Bytes{}));
    // A value set after an earlier call takes effect, so the first result is not kept for good.
    platform::EditionSettings::shared().set("asm_persona_id", "0123456789abcdef");
    EXPECT_EQ(ZOR_FIDO_KHAccessTokenManager::personaId(), "0123456789abcdef");
}

}  // namespace
}  // namespace fidoasm
