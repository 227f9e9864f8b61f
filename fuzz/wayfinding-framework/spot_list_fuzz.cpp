// Spot lists come from the resource server: every spot record keeps the entry's keys and gets
// a text "name"; entries that are not objects are left out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/foundation/Log.h"
#include "wayfinding-framework/ResourceNames.h"
#include "wayfinding-framework/engine/WV_CommonUtil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::Log::setMinimumLevel(platform::LogLevel::Error);
    auto document = wayvell::WV_CommonUtil::parsingJSON(platform::Bytes(data, data + size));
    if (!document) return 0;
    auto records = wayvell::spotRecords(*document);
    if (!records) return 0;
    const auto& entries = (*document)["spot_data"];
    size_t objects = 0;
    for (const auto& e : entries) objects += e.is_object() ? 1 : 0;
    if (records->size() != objects) std::abort();
    for (const auto& r : *records) {
        if (!r.is_object() || !r.contains("name") || !r["name"].is_string()) std::abort();
        (void)wayvell::integerValue(r.contains("minor") ? r["minor"] : platform::Json());
    }
    return 0;
}
