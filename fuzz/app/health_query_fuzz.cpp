// The page's health-database requests reach SQLCipher as bound values only. Property: any
// query dictionary either fails with a reason or round-trips its record through the file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Json.h"
#include "platform/maker/VelmoraDBManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool home = [] {
        platform::ApplicationHome::setPath("/tmp/velmora-fuzz-health");
        return true;
    }();
    (void)home;
    auto query = platform::json::parse(std::string(reinterpret_cast<const char*>(data), size), false);
    if (!query || !query->is_object()) return 0;
    auto name = query->value("pId", std::string("fuzz")) + ".db";
    if (!platform::VelmoraDBManager::isPlainFileName(name)) return 0;
    auto db = platform::VelmoraDBManager::initWithDataBaseFilename("fuzz.db", "fuzz-key");
    if (!db) return 0;
    std::optional<std::string> error;
    db->insertHealthInfoQueryWithQueryParam(*query, error);
    if (error) return 0;
    auto rows = db->selectHealthInfoWithQueryParam(*query, error);
    if (!rows || !rows->is_array() || rows->empty()) __builtin_trap();
    std::optional<std::string> ignored;
    db->deleteHealthInfoQueryWithQueryParam(rows->back(), ignored);
    return 0;
}
