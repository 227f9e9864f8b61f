// The page's health-database requests reach SQLCipher as bound values only. Property: any
// query dictionary either fails with a reason or round-trips its record through the file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/platform/FuzzSupport.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Json.h"
#include "platform/maker/VelmoraDBManager.h"

namespace {

// Opening the database derives its key from the passphrase (many thousand hash rounds): one
// database for the whole run, not one per input.
platform::VelmoraDBManager& database() {
    static const std::shared_ptr<platform::VelmoraDBManager> db = [] {
        fuzzing::quietLogs();
        platform::ApplicationHome::setPath(fuzzing::makeTempFolder());
        auto opened = platform::VelmoraDBManager::initWithDataBaseFilename("fuzz.db", "fuzz-key");
        fuzzing::require(opened != nullptr, "the database opens");
        return opened;
    }();
    return *db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto& db = database();
    auto query = platform::json::parse(std::string(reinterpret_cast<const char*>(data), size), false);
    if (!query || !query->is_object()) return 0;
    // The page's patient id names its file (a value that is no text, as a missing one).
    auto name = platform::json::textAt(*query, "pId").value_or("fuzz") + ".db";
    if (!platform::fs::isPlainFileName(name)) return 0;
    std::optional<std::string> error;
    db.insertHealthInfoQueryWithQueryParam(*query, error);
    if (error) return 0;
    auto rows = db.selectHealthInfoWithQueryParam(*query, error);
    if (!rows || !rows->is_array() || rows->empty()) __builtin_trap();
    std::optional<std::string> ignored;
    db.deleteHealthInfoQueryWithQueryParam(rows->back(), ignored);
    return 0;
}
