#pragma once
#include <memory>
#include <optional>
#include <string>

#include "platform/PlatformExport.h"
#include "platform/foundation/Json.h"

struct sqlite3;

namespace platform {

// The maker's encrypted health database: one SQLCipher file per patient under Documents,
// opened with the patient's cipher key. Records are dictionaries; the query dictionary the
// page sends is the record (its "pId" and "cipherKey" are not stored). Every statement
// binds its values. A call that fails sets errMsg and answers none.
//
// Layout: health_info(seq, health_type, record_date, note, record) where health_type,
// record_date and note are the record's "healthType", "recordDate" and "note" texts and
// record its whole JSON text; alarm_info(seq, start_date, end_date, alarm).
class PLATFORM_EXPORT VelmoraDBManager {
public:
    // Opens (creating when absent) Documents/<fileName> with the key; none, and a log line
    // without the key, when the name is not a plain file name, the key is empty or wrong,
    // or the file is no database.
    static std::shared_ptr<VelmoraDBManager> initWithDataBaseFilename(const std::string& fileName,
                                                                      const std::string& patientCipherKey);
    ~VelmoraDBManager();
    VelmoraDBManager(const VelmoraDBManager&) = delete;
    VelmoraDBManager& operator=(const VelmoraDBManager&) = delete;

    // Records with the query's "healthType" (all when absent), oldest first; each carries
    // its "seq".
    std::optional<Json> selectHealthInfoWithQueryParam(const Json& query, std::optional<std::string>& errMsg);
    // Records with a note, likewise.
    std::optional<Json> selectHealthNoteInfoWithQueryParam(const Json& query, std::optional<std::string>& errMsg);
    // The newest record with a note, as a list of at most one.
    std::optional<Json> selectHealthNoteLastInfoWithQueryParam(const Json& query, std::optional<std::string>& errMsg);
    void insertHealthInfoQueryWithQueryParam(const Json& query, std::optional<std::string>& errMsg);
    // Replaces the record whose "seq" the query names.
    void updateHealthInfoQueryWithQueryParam(const Json& query, std::optional<std::string>& errMsg);
    void deleteHealthInfoQueryWithQueryParam(const Json& query, std::optional<std::string>& errMsg);
    // What the alarms of a patient's file may hold: a call stores at most kAlarmsKept alarms and
    // kAlarmListBytes (each row holding the list's two dates and one alarm); the file keeps the
    // latest kAlarmsKept alarms within kAlarmsKeptBytes, the oldest going first.
    static constexpr size_t kAlarmsKept = 512;
    static constexpr size_t kAlarmListBytes = 256 * 1024;
    static constexpr size_t kAlarmsKeptBytes = 1024 * 1024;
    // Stores every alarm dictionary of the list in one transaction, then lets the oldest go past
    // the file's bounds; a list over a call's bounds stores nothing.
    void insertAlarmTransactionWithData(const std::optional<Json>& alarms, const std::string& startDate,
                                        const std::string& endDate, std::optional<std::string>& errMsg);
    // The alarms stored, oldest first (for the maker's scheduler and tests).
    std::optional<Json> selectAlarms(std::optional<std::string>& errMsg);

private:
    explicit VelmoraDBManager(sqlite3* db) : db_(db) {}
    bool keepLatestAlarms(std::optional<std::string>& errMsg);
    std::optional<Json> selectRecords(const std::string& sql, const std::optional<std::string>& type,
                                      std::optional<std::string>& errMsg);
    sqlite3* db_;
};

}  // namespace platform
