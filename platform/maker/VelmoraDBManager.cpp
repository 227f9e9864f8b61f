/*
 * Keeps a patient's health records and alarms in an encrypted SQLite file and hands them back as
 * JSON rows. initWithDataBaseFilename() opens the file, keys it and creates the tables, in that
 * order, and gives out a manager only when these steps worked. The record methods then prepare a
 * Statement, bind the query's values and step it; selects return the stored JSON, while
 * health_type and note serve to filter. Alarm lists are measured first, then inserted and trimmed
 * in one transaction. errMsg is set on failure but not cleared on success, so callers start with
 * an empty one.
 */
#include "platform/maker/VelmoraDBManager.h"

// The key calls of SQLCipher are declared only with the codec.
#define SQLITE_HAS_CODEC 1
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <vector>

#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"

namespace platform {
namespace {

constexpr const char kVelmoraDBManagerTag[] = "VelmoraDBManager";
constexpr const char kPatientFolder[] = "patients";

// A statement that finalises itself.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) { ok_ = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) == SQLITE_OK; }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool ok() const { return ok_; }
    sqlite3_stmt* get() const { return stmt_; }
    // SQLITE_TRANSIENT makes SQLite copy the text, needed because callers pass temporaries that
    // are gone before the step. No text binds NULL, which the health selects read as no filter.
    // After a failed prepare the bind only returns an error code.
    void bindText(int index, const std::optional<std::string>& text) {
        if (text)
            sqlite3_bind_text(stmt_, index, text->c_str(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(stmt_, index);
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
    bool ok_ = false;
};

// Takes seq as an integer or as text that is a number to its last character: "12" gives 12, while
// "12a" stops after 2 of 3 characters and gives none. Text that stoll rejects, or a value beyond
// its range, throws and also ends as none.
std::optional<int64_t> seqOf(const Json& query) {
    if (!query.is_object()) return std::nullopt;
    auto it = query.find("seq");
    if (it == query.end()) return std::nullopt;
    if (it->is_number_integer()) return it->get<int64_t>();
    if (it->is_string()) {
        try {
            size_t used = 0;
            auto text = it->get<std::string>();
            int64_t value = std::stoll(text, &used);
            if (used == text.size()) return value;
        } catch (...) {
        }
    }
    return std::nullopt;
}

// The record as stored: the query without the file's name and key, nor its row number.
Json recordOf(const Json& query) {
    Json record = Json::object();
    if (!query.is_object()) return record;
    for (auto it = query.begin(); it != query.end(); ++it) {
        // Dropping "cipherKey" keeps the key out of the stored JSON; "seq" is dropped because
        // selectRecords() fills it from the table's own column.
        if (it.key() == "pId" || it.key() == "cipherKey" || it.key() == "seq") continue;
        record[it.key()] = *it;
    }
    return record;
}

std::string lastError(sqlite3* db) { return sqlite3_errmsg(db); }

bool execute(sqlite3* db, const std::string& sql, std::optional<std::string>& errMsg) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
    errMsg = message ? std::string(message) : lastError(db);
    sqlite3_free(message);
    return false;
}

// For statements that give no rows: anything but SQLITE_DONE, a row included, counts as failure. A
// failed prepare is reported here too, so callers can bind first and test only this result.
bool stepDone(sqlite3* db, Statement& statement, std::optional<std::string>& errMsg) {
    if (!statement.ok()) {
        errMsg = lastError(db);
        return false;
    }
    if (sqlite3_step(statement.get()) != SQLITE_DONE) {
        errMsg = lastError(db);
        return false;
    }
    return true;
}

}  // namespace

std::shared_ptr<VelmoraDBManager> VelmoraDBManager::initWithDataBaseFilename(const std::string& fileName,
                                                                             const std::string& patientCipherKey) {
    if (!fs::isPlainFileName(fileName)) {
        Log::write(LogLevel::Error, kVelmoraDBManagerTag, "refused a database name that is not a plain file name");
        return nullptr;
    }
    if (patientCipherKey.empty()) {
        Log::write(LogLevel::Error, kVelmoraDBManagerTag, "no cipher key");
        return nullptr;
    }
    // Patients' files live apart (Documents/patients/<fileName>, owner-only) from the application's own (the authenticator keeps
    // Documents/asm.db), so that no patient id can name one of those.
    const std::string folder = fs::joinPath(ApplicationHome::documentsPath(), kPatientFolder);
    if (!fs::createDirectory(folder, true)) {
        Log::write(LogLevel::Error, kVelmoraDBManagerTag, "cannot create the patients' folder");
        return nullptr;
    }
    std::string path = fs::joinPath(folder, fileName);
    // The move waits for a free name in the folder, since rename() would replace a file already
    // there.
    const std::string earlier = fs::joinPath(ApplicationHome::documentsPath(), fileName);
    // A file of an earlier version, kept directly in Documents, moves in; the
    // authenticator's database never does.
    if (fileName != "asm.db" && !fs::fileExists(path) && fs::fileExists(earlier) &&
        ::rename(earlier.c_str(), path.c_str()) != 0)
        Log::write(LogLevel::Error, kVelmoraDBManagerTag, "cannot move an earlier database into the patients' folder");
    // Made here so that it is the owner's alone: the library would make it readable by all.
    if (int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600); fd >= 0) ::close(fd);
    ::chmod(path.c_str(), 0600);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        Log::write(LogLevel::Error, kVelmoraDBManagerTag, "cannot open the database: " + std::string(db ? sqlite3_errmsg(db) : ""));
        // A failed open can still return a handle, which has to be closed; closing null does
        // nothing.
        sqlite3_close(db);
        return nullptr;
    }
    // From here the manager owns the handle, so the early returns below close it through the
    // destructor. The constructor is private, which rules out make_shared.
    std::shared_ptr<VelmoraDBManager> manager(new VelmoraDBManager(db));
    // The key has to be set before anything reads the file; success here does not yet say that it
    // fits.
    if (sqlite3_key(db, patientCipherKey.data(), static_cast<int>(patientCipherKey.size())) != SQLITE_OK) {
        Log::write(LogLevel::Error, kVelmoraDBManagerTag, "cannot key the database");
        return nullptr;
    }
    std::optional<std::string> error;
    // The first read tells a wrong key (the file then is "not a database").
    if (!execute(db,
                 "CREATE TABLE IF NOT EXISTS health_info (seq INTEGER PRIMARY KEY AUTOINCREMENT, health_type TEXT, "
                 "record_date TEXT, note TEXT, record TEXT NOT NULL);"
                 "CREATE TABLE IF NOT EXISTS alarm_info (seq INTEGER PRIMARY KEY AUTOINCREMENT, start_date TEXT, "
                 "end_date TEXT, alarm TEXT NOT NULL);",
                 error)) {
        Log::write(LogLevel::Error, kVelmoraDBManagerTag, "cannot read the database: " + error.value_or(""));
        return nullptr;
    }
    return manager;
}

VelmoraDBManager::~VelmoraDBManager() { sqlite3_close(db_); }

// The shared reader of the health selects. It expects SQL that gives seq in column 0 and the
// record's JSON in column 1, with the type filter as parameter ?1.
std::optional<Json> VelmoraDBManager::selectRecords(const std::string& sql, const std::optional<std::string>& type,
                                                    std::optional<std::string>& errMsg) {
    Statement statement(db_, sql);
    if (!statement.ok()) {
        errMsg = lastError(db_);
        return std::nullopt;
    }
    statement.bindText(1, type);
    Json rows = Json::array();
    int rc;
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(statement.get(), 1);
        auto record = json::parse(text ? reinterpret_cast<const char*>(text) : "", false);
        // A record that is not a JSON object still yields a row, holding just its seq, so it can
        // be updated or deleted.
        Json row = record && record->is_object() ? *record : Json::object();
        row["seq"] = sqlite3_column_int64(statement.get(), 0);
        rows.push_back(std::move(row));
    }
    // The loop stops at the last row and on an error alike; on an error the rows read so far are
    // dropped, not passed off as the whole list.
    if (rc != SQLITE_DONE) {
        errMsg = lastError(db_);
        return std::nullopt;
    }
    return rows;
}

std::optional<Json> VelmoraDBManager::selectHealthInfoWithQueryParam(const Json& query,
                                                                     std::optional<std::string>& errMsg) {
    // ?1 is one parameter used twice, so a single bind serves both. Without a healthType it is
    // NULL and the first test lets every row through; with "A" only rows of type "A" pass.
    return selectRecords("SELECT seq, record FROM health_info WHERE (?1 IS NULL OR health_type = ?1) ORDER BY seq",
                         json::textAt(query, "healthType"), errMsg);
}

std::optional<Json> VelmoraDBManager::selectHealthNoteInfoWithQueryParam(const Json& query,
                                                                         std::optional<std::string>& errMsg) {
    return selectRecords(
        "SELECT seq, record FROM health_info WHERE note IS NOT NULL AND note <> '' AND (?1 IS NULL OR health_type = ?1) "
        "ORDER BY seq",
        json::textAt(query, "healthType"), errMsg);
}

std::optional<Json> VelmoraDBManager::selectHealthNoteLastInfoWithQueryParam(const Json& query,
                                                                             std::optional<std::string>& errMsg) {
    // Newest means the highest seq, the latest inserted, whatever its recordDate; an update keeps
    // the seq and so the place.
    return selectRecords(
        "SELECT seq, record FROM health_info WHERE note IS NOT NULL AND note <> '' AND (?1 IS NULL OR health_type = ?1) "
        "ORDER BY seq DESC LIMIT 1",
        json::textAt(query, "healthType"), errMsg);
}

// Any "seq" in the query is ignored, as AUTOINCREMENT gives the row its own. The three texts go
// into columns and stay in the JSON as well.
void VelmoraDBManager::insertHealthInfoQueryWithQueryParam(const Json& query, std::optional<std::string>& errMsg) {
    Statement statement(db_, "INSERT INTO health_info (health_type, record_date, note, record) VALUES (?, ?, ?, ?)");
    statement.bindText(1, json::textAt(query, "healthType"));
    statement.bindText(2, json::textAt(query, "recordDate"));
    statement.bindText(3, json::textAt(query, "note"));
    statement.bindText(4, json::compact(recordOf(query)));
    stepDone(db_, statement, errMsg);
}

// The whole record is replaced, not merged: fields missing from the query are gone afterwards.
void VelmoraDBManager::updateHealthInfoQueryWithQueryParam(const Json& query, std::optional<std::string>& errMsg) {
    auto seq = seqOf(query);
    if (!seq) {
        errMsg = "seq is missing";
        return;
    }
    Statement statement(db_, "UPDATE health_info SET health_type = ?, record_date = ?, note = ?, record = ? WHERE seq = ?");
    statement.bindText(1, json::textAt(query, "healthType"));
    statement.bindText(2, json::textAt(query, "recordDate"));
    statement.bindText(3, json::textAt(query, "note"));
    statement.bindText(4, json::compact(recordOf(query)));
    if (statement.ok()) sqlite3_bind_int64(statement.get(), 5, *seq);
    // An UPDATE that matches no row still ends in SQLITE_DONE, so the change count tells. It is
    // read only after a successful step, since otherwise it would be an earlier statement's count.
    if (stepDone(db_, statement, errMsg) && sqlite3_changes(db_) == 0) errMsg = "no record with this seq";
}

void VelmoraDBManager::deleteHealthInfoQueryWithQueryParam(const Json& query, std::optional<std::string>& errMsg) {
    auto seq = seqOf(query);
    if (!seq) {
        errMsg = "seq is missing";
        return;
    }
    Statement statement(db_, "DELETE FROM health_info WHERE seq = ?");
    if (statement.ok()) sqlite3_bind_int64(statement.get(), 1, *seq);
    stepDone(db_, statement, errMsg);
}

void VelmoraDBManager::insertAlarmTransactionWithData(const std::optional<Json>& alarms, const std::string& startDate,
                                                      const std::string& endDate, std::optional<std::string>& errMsg) {
    if (!alarms || !alarms->is_array()) {
        errMsg = "no alarm list";
        return;
    }
    // Each row holds the list's dates again: a call is measured as stored.
    std::vector<std::string> stored;
    size_t bytes = 0;
    for (const auto& alarm : *alarms) {
        if (!alarm.is_object()) continue;
        stored.push_back(json::compact(alarm));
        // With dates of 10 bytes each and an alarm text of 580, a row counts 600 bytes: 512 such
        // alarms pass the count but make 307,200 bytes, over the 262,144 a call may store.
        bytes += startDate.size() + endDate.size() + stored.back().size();
    }
    if (stored.size() > kAlarmsKept || bytes > kAlarmListBytes) {
        errMsg = "an alarm list of " + std::to_string(stored.size()) + " alarms, " + std::to_string(bytes) +
                 " bytes: more than a call may store";
        Log::write(LogLevel::Warning, kVelmoraDBManagerTag, *errMsg);
        return;
    }
    if (!execute(db_, "BEGIN IMMEDIATE", errMsg)) return;
    // The rollback has its own error text, so errMsg keeps the reason that led to it.
    auto rollback = [this] {
        std::optional<std::string> ignored;
        execute(db_, "ROLLBACK", ignored);
    };
    for (const auto& alarm : stored) {
        Statement statement(db_, "INSERT INTO alarm_info (start_date, end_date, alarm) VALUES (?, ?, ?)");
        statement.bindText(1, startDate);
        statement.bindText(2, endDate);
        statement.bindText(3, alarm);
        if (!stepDone(db_, statement, errMsg)) return rollback();
    }
    // Trimming belongs to the same transaction, so the new rows and the removal of old ones take
    // effect together. A call's bounds lie within the file's, so the rows just added are
    // themselves kept.
    if (!keepLatestAlarms(errMsg)) return rollback();
    execute(db_, "COMMIT", errMsg);
}

bool VelmoraDBManager::keepLatestAlarms(std::optional<std::string>& errMsg) {
    // The newest rows that fit both bounds stay; the first that does not and every older one go.
    std::optional<int64_t> firstGone;
    {
        // length() of a text counts characters; the cast to BLOB makes it count bytes, the unit of
        // the bounds and of the sum made on insert.
        Statement newest(db_,
                         "SELECT seq, length(CAST(start_date AS BLOB)) + length(CAST(end_date AS BLOB)) + "
                         "length(CAST(alarm AS BLOB)) FROM alarm_info ORDER BY seq DESC");
        if (!newest.ok()) {
            errMsg = lastError(db_);
            return false;
        }
        size_t count = 0;
        size_t bytes = 0;
        int rc;
        while ((rc = sqlite3_step(newest.get())) == SQLITE_ROW) {
            ++count;
            bytes += static_cast<size_t>(sqlite3_column_int64(newest.get(), 1));
            // Say 510 small rows are stored, seq 1 to 510, and a call adds 5. Counting down from
            // 515, the 513th row is seq 3, so rows 1 to 3 go and 512 stay.
            if (count > kAlarmsKept || bytes > kAlarmsKeptBytes) {
                firstGone = sqlite3_column_int64(newest.get(), 0);
                break;
            }
        }
        // After a break rc is still SQLITE_ROW, so it is tested only when no row went over the
        // bounds.
        if (!firstGone && rc != SQLITE_DONE) {
            errMsg = lastError(db_);
            return false;
        }
    }
    if (!firstGone) return true;
    Statement gone(db_, "DELETE FROM alarm_info WHERE seq <= ?");
    if (gone.ok()) sqlite3_bind_int64(gone.get(), 1, *firstGone);
    return stepDone(db_, gone, errMsg);
}

std::optional<Json> VelmoraDBManager::selectAlarms(std::optional<std::string>& errMsg) {
    Statement statement(db_, "SELECT seq, alarm, start_date, end_date FROM alarm_info ORDER BY seq");
    if (!statement.ok()) {
        errMsg = lastError(db_);
        return std::nullopt;
    }
    Json rows = Json::array();
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(statement.get(), 1);
        auto alarm = json::parse(text ? reinterpret_cast<const char*>(text) : "", false);
        Json row = alarm && alarm->is_object() ? *alarm : Json::object();
        // Set after the parse, so the row's number replaces any "seq" the stored alarm brought
        // along.
        row["seq"] = sqlite3_column_int64(statement.get(), 0);
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace platform
