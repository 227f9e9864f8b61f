/*
 * Keeps authenticator registrations in a keyed SQLite table and makes the hashes and tokens that
 * go with them. Each database operation opens its own connection through withConnection, runs its
 * SQL through eachRow and gathers rows in a callback, so no connection outlives a call. Database
 * failures are logged and come back as false, nullopt or -1, apart from an empty result. The key
 * text serves twice: it opens the database and encrypts the token kept in the user defaults. Only
 * the making of that token is guarded by a lock; statements from several connections rely on
 * SQLite's own locking and the busy timeout.
 */
#include "fido-authenticator/asm/AsmDatabase.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/crypto/Crypto.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/CommonCrypto.h"
#include "platform/security/SecKey.h"

namespace fidoasm {

namespace {

const char* const kAsmDatabaseTag = "ASMDB";
// The readers use SELECT * and fixed column numbers, so this order is a contract: 0 id, 1
// authenticator index, 2 caller id, 3 app id, 4 key handle, 5 key id, 6 timestamp. A table that
// already exists is left as it is, so a change here does not reach existing files. Nothing but the
// id is unique, and the same registration can be stored twice.
const char* const kCreate =
    "CREATE TABLE IF NOT EXISTS ASMDB (id INTEGER PRIMARY KEY AUTOINCREMENT, AUTHENTICATOR_INDEX INTEGER, CALLER_ID "
    "TEXT, APP_ID TEXT, KEY_HANDLE TEXT, KEY_ID TEXT, TIMESTAMP REAL)";
// How long a statement waits for another connection's lock before it ends with an error.
constexpr int kBusyMilliseconds = 5000;

void dbLog(const std::string& line) { platform::logInfo(kAsmDatabaseTag, line); }

// One keyed connection, closed when it goes out of scope.
class Connection {
public:
    // On first use the file is missing, and initDB has to create the table first: a plain open
    // would make an empty database in which every statement fails to prepare.
    Connection() {
        const std::string path = ZOR_FIDO_ASMDBManager::databasePath();
        if (!platform::fs::fileExists(path)) ZOR_FIDO_ASMDBManager::initDB();
        open(path);
    }
    // Opens the path without looking for the file. initDB needs this one, since the default
    // constructor calls initDB and would recurse.
    explicit Connection(const std::string& path) { open(path); }
    ~Connection() {
        if (db_) sqlite3_close(db_);
    }
    // A copy would close the same handle a second time.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* db() const { return db_; }
    explicit operator bool() const { return db_ != nullptr; }

private:
    void open(const std::string& path) {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
            // SQLite usually hands back a handle even when the open fails, and it still has to be
            // closed. Resetting it to null makes the connection test false and keeps the
            // destructor from closing it again.
            if (db_) sqlite3_close(db_);
            db_ = nullptr;
            return;
        }
        const std::string key = ZOR_FIDO_ASMDBManager::keyText();
        // The key must be set before the first statement touches the file. Setting it does not
        // check it: a key that does not fit shows only when a statement reads the database, so a
        // connection that tests true may still fail in eachRow.
        sqlite3_key(db_, key.data(), static_cast<int>(key.size()));
        // Concurrent statements wait for each other instead of failing at once.
        sqlite3_busy_timeout(db_, kBusyMilliseconds);
    }
    sqlite3* db_ = nullptr;
};

// Owns one prepared statement. It must be finalized before its connection closes, which holds in
// eachRow because the statement is local there and the connection belongs to the caller.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
    }
    ~Statement() {
        if (stmt_) sqlite3_finalize(stmt_);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    explicit operator bool() const { return stmt_ != nullptr; }
    sqlite3_stmt* get() const { return stmt_; }
    // Parameters are counted from 1, while the columns read below are counted from 0.
    void bind(int at, int32_t value) { sqlite3_bind_int(stmt_, at, value); }
    void bind(int at, const std::string& text) {
        // SQLITE_TRANSIENT makes SQLite take its own copy, so the string need not live until the
        // step.
        sqlite3_bind_text(stmt_, at, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    void bind(int at, double value) { sqlite3_bind_double(stmt_, at, value); }
    // A NULL column gives nullopt, an empty text an empty string. The byte count is asked for
    // after the text, as SQLite requires, and keeps any zero bytes inside the value.
    std::optional<std::string> text(int column) const {
        const unsigned char* value = sqlite3_column_text(stmt_, column);
        if (!value) return std::nullopt;
        return std::string(reinterpret_cast<const char*>(value), static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
    }
    // Drops the fraction towards zero: 1700000000.9 becomes 1700000000. A NULL column reads as 0.
    int64_t wholeSeconds(int column) const { return static_cast<int64_t>(std::trunc(sqlite3_column_double(stmt_, column))); }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// Runs `body` over a fresh connection; `failed`, after the log line, when the database does
// not open.
template <class Result, class Body>
Result withConnection(const char* openFailed, Result failed, Body&& body) {
    // Lives only until body returns, so a result must own its data and not point into a row or
    // statement.
    Connection connection;
    if (!connection) {
        dbLog(openFailed);
        return failed;
    }
    return body(connection);
}

// Prepares the statement, binds the values from 1 in order and hands each row to `row`. False,
// after the log line, when the statement cannot be prepared; with a `stepFailed` line, also
// when the steps end in an error rather than after the last row (without one, an error only
// ends the rows).
template <class Row, class... Values>
bool eachRow(const Connection& connection, const char* sql, const char* prepareFailed, const char* stepFailed,
             Row&& row, const Values&... values) {
    Statement statement(connection.db(), sql);
    if (!statement) {
        dbLog(prepareFailed);
        return false;
    }
    // The fold over the comma operator runs left to right, so the values must be passed in the
    // order of the question marks: the delete below binds index to 1, appId to 2 and keyId to 3.
    int at = 1;
    (statement.bind(at++, values), ...);
    int step;
    while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) row(statement);
    // SQLITE_DONE is also the normal end of an INSERT or DELETE, even one that changed no row. A
    // lock held past the busy timeout ends the loop with another code. Rows handed over before an
    // error stay with the callback, so the caller has to discard them.
    if (stepFailed && step != SQLITE_DONE) {
        dbLog(stepFailed);
        return false;
    }
    return true;
}

// For statements that return no rows, such as INSERT and DELETE.
void noRows(const Statement&) {}

// A local static is built on first use, and the language makes that safe when several threads
// arrive together.
std::mutex& tokenLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

std::string ZOR_FIDO_ASMDBManager::databasePath() {
    return platform::fs::joinPath(platform::ApplicationHome::documentsPath(), "asm.db");
}

// Existing data depends on this text: after a change, neither the database nor the stored token
// can be read with the new one.
std::string ZOR_FIDO_ASMDBManager::keyText() {
    return platform::EditionSettings::shared().string("asm_key_text", "A4C90E7B2D61F85093BE4A17C6D208F3");
}

// Can be repeated: an existing database keeps its table and rows.
bool ZOR_FIDO_ASMDBManager::initDB() {
    dbLog("ZOR_FIDO_ASMDBManager initDB");
    // SQLite creates a missing file but not a missing directory.
    platform::fs::createDirectory(platform::ApplicationHome::documentsPath(), true);
    Connection connection(databasePath());
    if (!connection) {
        dbLog("ASM DB open Failed!!");
        return false;
    }
    // This is the first statement on the connection, so a key that does not fit an existing file
    // is also reported here.
    if (sqlite3_exec(connection.db(), kCreate, nullptr, nullptr, nullptr) != SQLITE_OK) {
        dbLog("ASM DB Create Failed!!");
        return false;
    }
    return true;
}

// Adds a row each time, even for values already stored. Only missing values are refused; empty
// strings pass. The check also has to come before the optionals are dereferenced below.
bool ZOR_FIDO_ASMDBManager::insertRegisterData(int32_t index, const std::optional<std::string>& callerId,
                                               const std::optional<std::string>& appId,
                                               const std::optional<std::string>& keyHandle,
                                               const std::optional<std::string>& keyId, double timestamp) {
    // A row with a missing value could never be found again: refuse it.
    if (!callerId || !appId || !keyHandle || !keyId) {
        dbLog("ZOR_FIDO_ASMDBManager insertRegisterData, failed!");
        return false;
    }
    return withConnection("ZOR_FIDO_ASMDBManager insertRegisterData, DB open failed!", false, [&](const Connection& db) {
        return eachRow(db,
                       "INSERT INTO ASMDB (AUTHENTICATOR_INDEX, CALLER_ID, APP_ID, KEY_HANDLE, KEY_ID, TIMESTAMP) "
                       "VALUES (?, ?, ?, ?, ?, ?)",
                       "ZOR_FIDO_ASMDBManager insertRegisterData, failed", "ZOR_FIDO_ASMDBManager insertRegisterData, failed!",
                       noRows, index, *callerId, *appId, *keyHandle, *keyId, timestamp);
    });
}

namespace {

constexpr const char* kSelectHandlesOpenFailed = "ZOR_FIDO_ASMDBManager selectKeyhandleData, DB open error!";
constexpr const char* kSelectHandlesFailed = "ZOR_FIDO_ASMDBManager selectKeyhandleData, failed";

// Column 4 is KEY_HANDLE; a row without one is skipped.
void collectHandle(std::vector<std::string>& handles, const Statement& row) {
    if (auto handle = row.text(4)) handles.push_back(*handle);
}

}  // namespace

// Nullopt means the database could not be read, an empty list that nothing matched. Handles come
// in the order of keyIds, and a key id given twice yields its handles twice.
std::optional<std::vector<std::string>> ZOR_FIDO_ASMDBManager::selectKeyhandleData(
    int32_t index, const std::string& appId, const std::vector<std::string>& keyIds) {
    // With no key ids there is nothing to ask, so the database is not even opened.
    if (keyIds.empty()) return std::vector<std::string>{};
    using Handles = std::optional<std::vector<std::string>>;
    return withConnection(kSelectHandlesOpenFailed, Handles(), [&](const Connection& db) -> Handles {
        std::vector<std::string> handles;
        for (const std::string& keyId : keyIds) {
            // A database that cannot be read is an error, never "no registrations".
            if (!eachRow(db, "SELECT * FROM ASMDB WHERE AUTHENTICATOR_INDEX=? and APP_ID=? and KEY_ID=?",
                         kSelectHandlesFailed, kSelectHandlesFailed,
                         [&](const Statement& row) { collectHandle(handles, row); }, index, appId, keyId)) {
                // One failed query drops the handles already found, so the caller does not take a
                // partial list for a complete one.
                return std::nullopt;
            }
        }
        return handles;
    });
}

// Returns the handles of every key registered for the app id under this authenticator, whichever
// caller stored them. The query sets no order.
std::optional<std::vector<std::string>> ZOR_FIDO_ASMDBManager::selectKeyhandleDataWithoutKeyID(
    int32_t index, const std::string& appId) {
    using Handles = std::optional<std::vector<std::string>>;
    return withConnection(kSelectHandlesOpenFailed, Handles(), [&](const Connection& db) -> Handles {
        std::vector<std::string> handles;
        if (!eachRow(db, "SELECT * FROM ASMDB WHERE AUTHENTICATOR_INDEX=? and APP_ID=?", kSelectHandlesFailed,
                     kSelectHandlesFailed, [&](const Statement& row) { collectHandle(handles, row); }, index, appId)) {
            return std::nullopt;
        }
        return handles;
    });
}

// Removes every row that matches all three values. True means the statement ran, not that a row
// was there, so deleting twice succeeds twice.
bool ZOR_FIDO_ASMDBManager::deleteDeregisterData(int32_t index, const std::string& appId, const std::string& keyId) {
    return withConnection("ZOR_FIDO_ASMDBManager deleteDeregisterData, ASM DB open is failed!", false,
                          [&](const Connection& db) {
                              return eachRow(db, "DELETE FROM ASMDB WHERE AUTHENTICATOR_INDEX=? and APP_ID=? and KEY_ID=?",
                                             "ZOR_FIDO_ASMDBManager deleteDeregisterData, failed!",
                                             "ZOR_FIDO_ASMDBManager deleteDeregisterData, failed!", noRows, index,
                                             appId, keyId);
                          });
}

// Groups one caller's key ids by app id, in the order in which the apps first appear. Rows (A,
// k1), (B, k2), (A, k3) give A with k1 and k3, then B with k2.
std::optional<std::vector<std::pair<std::string, std::vector<std::string>>>>
ZOR_FIDO_ASMDBManager::selectGetRegistrationsData(int32_t index, const std::string& callerId) {
    using Registrations = std::vector<std::pair<std::string, std::vector<std::string>>>;
    return withConnection(
        "ZOR_FIDO_ASMDBManager selectGetRegistrationData, DB open is failed!", std::optional<Registrations>(),
        [&](const Connection& db) -> std::optional<Registrations> {
            Registrations registrations;
            auto collect = [&](const Statement& row) {
                auto appId = row.text(3);
                auto keyId = row.text(5);
                if (!appId || !keyId) return;
                auto it = std::find_if(registrations.begin(), registrations.end(),
                                       [&](const auto& entry) { return entry.first == *appId; });
                if (it == registrations.end()) {
                    registrations.push_back({*appId, {}});
                    // push_back may have moved the vector's storage, so the iterator is taken
                    // anew.
                    it = registrations.end() - 1;
                }
                it->second.push_back(*keyId);
            };
            if (!eachRow(db, "SELECT * FROM ASMDB WHERE AUTHENTICATOR_INDEX=? and CALLER_ID=?",
                         "ZOR_FIDO_ASMDBManager selectGetRegistrationData, DB query is failed!", nullptr, collect, index,
                         callerId)) {
                return std::nullopt;
            }
            return registrations;
        });
}

namespace {

constexpr const char* kStampsOpenFailed = "ZOR_FIDO_ASMDBManager selectTimeStampData, ASM DB open failed!";
constexpr const char* kStampsQueryFailed = "ZOR_FIDO_ASMDBManager selectTimeStampData, ASM DB query failed!";
constexpr const char* kStampsOfHandle = "SELECT * FROM ASMDB WHERE AUTHENTICATOR_INDEX=? and KEY_HANDLE=?";

}  // namespace

// Returns one flat list of whole seconds, in the order of the handles. A handle without a row adds
// nothing and one with two rows adds two, so positions in the result need not match positions in
// keyHandles.
std::optional<std::vector<int64_t>> ZOR_FIDO_ASMDBManager::selectTimeStampArray(
    int32_t index, const std::vector<std::string>& keyHandles) {
    using Stamps = std::optional<std::vector<int64_t>>;
    return withConnection(kStampsOpenFailed, Stamps(), [&](const Connection& db) -> Stamps {
        std::vector<int64_t> stamps;
        for (const std::string& handle : keyHandles) {
            if (!eachRow(db, kStampsOfHandle, kStampsQueryFailed, nullptr,
                         [&](const Statement& row) { stamps.push_back(row.wholeSeconds(6)); }, index, handle)) {
                return std::nullopt;
            }
        }
        return stamps;
    });
}

// Gives the latest stamp of the handle: rows of 100.9 and 250.2 give 250. The result is 0 when no
// row matches and -1 when the database cannot be opened or queried.
int64_t ZOR_FIDO_ASMDBManager::selectTimeStampData(int32_t index, const std::string& keyHandle) {
    return withConnection(kStampsOpenFailed, int64_t{-1}, [&](const Connection& db) -> int64_t {
        int64_t largest = 0;
        if (!eachRow(db, kStampsOfHandle, kStampsQueryFailed, nullptr,
                     [&](const Statement& row) { largest = std::max(largest, row.wholeSeconds(6)); }, index,
                     keyHandle)) {
            return -1;
        }
        return largest;
    });
}

// Writes the rows to the log and returns none of them; an empty table also gives true.
bool ZOR_FIDO_ASMDBManager::selectAllData() {
    return withConnection("ZOR_FIDO_ASMDBManager selectAllData, ASM DB open failed!", false, [](const Connection& db) {
        return eachRow(db, "SELECT * FROM ASMDB", "ZOR_FIDO_ASMDBManager selectAllData, ASM DB query is failed!",
                       nullptr, [](const Statement& row) {
                           // Key handles and caller ids stay out of the log.
                           dbLog("id : " + std::to_string(sqlite3_column_int64(row.get(), 0)) +
                                 ", authID : " + std::to_string(sqlite3_column_int(row.get(), 1)) +
                                 ", appid : " + row.text(3).value_or("") + ", keyid : " + row.text(5).value_or("") +
                                 ", currenttimestamp : " + std::to_string(row.wholeSeconds(6)));
                       });
    });
}

// ---- hashes and tokens ---------------------------------------------------------------------

Bytes ZOR_FIDO_Sha256::hash(const std::optional<Bytes>& data) {
    // Missing data hashes like empty data, so the two give the same digest.
    const Bytes input = data.value_or(Bytes{});
    // Sized beforehand, because CC_SHA256 writes straight into the buffer.
    Bytes digest(platform::CC_SHA256_DIGEST_LENGTH);
    platform::CC_SHA256(input.data(), static_cast<uint32_t>(input.size()), digest.data());
    return digest;
}

std::string ZOR_FIDO_KHAccessTokenManager::personaId() {
    return platform::EditionSettings::shared().string("asm_persona_id", "VLMR-ASM-PERSONA");
}

// The digest depends on the order app id, token, persona, caller id; changing it would give
// different access tokens for the same registration. A missing value gives nullopt, not a hash of
// the rest.
std::optional<Bytes> ZOR_FIDO_KHAccessTokenManager::getKHAccessToken(const std::optional<std::string>& appId,
                                                                     const std::optional<std::string>& asmToken,
                                                                     const std::optional<std::string>& persona,
                                                                     const std::optional<std::string>& callerId) {
    if (!appId || !asmToken || !persona || !callerId) {
        dbLog("ZOR_FIDO_KHAccessTokenManager getKHAccessToken, required value is nil!!");
        return std::nullopt;
    }
    return ZOR_FIDO_Sha256::hash(platform::bytesOf(*appId + *asmToken + *persona + *callerId));
}

// Encryption and decryption must see the same text: after a change, a token stored earlier would
// decrypt to different bytes.
std::string ZOR_FIDO_AsmTokenManager::ivText() {
    return platform::EditionSettings::shared().string("asm_token_iv", "K7WQ2ZP9RM4XT6VN");
}

namespace {

std::optional<Bytes> tokenCipher(platform::CCOperation op, const std::string& keyText, const Bytes& data) {
    // The key always fills 32 bytes: longer text is cut, and a text of 20 bytes is followed by 12
    // zeros. This length is what selects AES-256, as the algorithm constant passed below names
    // only the block size.
    Bytes key(platform::kCCKeySizeAES256, 0);
    std::copy_n(keyText.begin(), std::min(keyText.size(), key.size()), key.begin());
    Bytes iv = platform::bytesOf(ZOR_FIDO_AsmTokenManager::ivText());
    // CCCrypt reads one whole block here, so the vector is brought to exactly 16 bytes.
    iv.resize(platform::kCCBlockSizeAES128, 0);
    // Padding adds between 1 and 16 bytes, so one extra block is enough: 32 bytes encrypt to 48.
    Bytes out(data.size() + platform::kCCBlockSizeAES128);
    size_t moved = 0;
    if (platform::CCCrypt(op, platform::kCCAlgorithmAES128, platform::kCCOptionPKCS7Padding, key.data(), key.size(),
                          iv.data(), data.data(), data.size(), out.data(), out.size(), &moved) != platform::kCCSuccess) {
        return std::nullopt;
    }
    // Cuts the buffer to what was written. Decrypting 48 bytes starts with room for 64 and ends
    // with 32.
    out.resize(moved);
    return out;
}

}  // namespace

std::optional<Bytes> ZOR_FIDO_AsmTokenManager::AES256EncryptWithKey(const std::string& key, const Bytes& data) {
    return tokenCipher(platform::kCCEncrypt, key, data);
}

std::optional<Bytes> ZOR_FIDO_AsmTokenManager::AES256DecryptWithKey(const std::string& key, const Bytes& data) {
    return tokenCipher(platform::kCCDecrypt, key, data);
}

// Returns the same token on every call while the stored entry and the key stay the same: 32 random
// bytes as 44 base64 characters. Nullopt means it could not be made or decrypted; a stored entry
// that does not decrypt is left in place, not replaced.
std::optional<std::string> ZOR_FIDO_AsmTokenManager::getAsmToken() {
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    const std::string key = ZOR_FIDO_ASMDBManager::keyText();
    std::optional<Bytes> stored;
    {
        // Two first calls at once would each make a token; registrations under the lost one
        // could never be used again.
        std::lock_guard<std::mutex> lock(tokenLock());
        // Read under the lock, so a thread that waited finds the token the first one stored.
        stored = defaults.data("AsmToken");
        if (!stored) {
            Bytes random(32);
            // Nothing has been stored at this point, so a later call can try again.
            if (platform::SecRandomCopyBytes(random.size(), random.data()) != 0) return std::nullopt;
            stored = AES256EncryptWithKey(key, random);
            if (!stored) return std::nullopt;
            // Only the encrypted form is written to the defaults.
            defaults.setData("AsmToken", *stored);
            defaults.synchronize();
        }
    }
    // A new token also goes through decryption, so the first call and later ones return it by the
    // same path. The lock is no longer needed, as stored is a local copy.
    std::optional<Bytes> token = AES256DecryptWithKey(key, *stored);
    if (!token) return std::nullopt;
    return platform::base64Encode(*token);
}

}  // namespace fidoasm
