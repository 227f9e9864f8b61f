// Version answers come from the resource server: whatever they hold, a version that is taken
// names only plain files (nothing outside Documents, one URL path segment each), and the
// answer never both stops and announces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/foundation/Log.h"
#include "wayfinding-framework/ResourceNames.h"
#include "wayfinding-framework/engine/WV_CommonUtil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::Log::setMinimumLevel(platform::LogLevel::Error);
    auto answer = wayvell::WV_CommonUtil::parsingJSON(platform::Bytes(data, data + size));
    if (!answer) return 0;
    const auto read = wayvell::readVersionAnswer(*answer);
    if (read.stop && (read.newVersion || !read.uuids.empty())) std::abort();
    if (!read.newVersion) {
        if (!read.records.empty()) std::abort();
        return 0;
    }
    if (read.records.size() < 2) std::abort();
    for (const auto& r : read.records) {
        if (!wayvell::isPlainName(r.originFilenm) || !wayvell::isPlainName(r.targetFilenm)) std::abort();
        if (wayvell::encodePathSegment(r.originFilenm).find('/') != std::string::npos) std::abort();
    }
    if (!wayvell::isResourceFileName(read.records[0].targetFilenm) ||
        !wayvell::isResourceFileName(read.records[1].targetFilenm))
        std::abort();
    return 0;
}
