// Beacon-mapping answers: the content provider only ever holds beacons with a UUID and
// non-zero major and minor, under their own key, and code actions and content links only
// of those beacons.
#include <cstddef>
#include <cstdint>

#include "FuzzSyncEngine.h"
#include "fuzz/platform/FuzzSupport.h"
#include "positioning/BaseUtil/Util.h"
#include "positioning/Engine/ContentProvider.h"
#include "positioning/ServerSync/TavroBleServerSync.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        fuzzing::quietLogs();
        return true;
    }();
    (void)ready;
    static auto engine = std::make_shared<fuzzing::NullSyncEngine>();
    static auto sync = tavro::TavroBleServerSync::create(engine);
    sync->parseBeaconMappingData(tavro::Util::JSONSerializationFromData(platform::Bytes(data, data + size)),
                                 std::nullopt);
    auto provider = tavro::ContentProvider::sharedInstance();
    auto beacons = provider->beaconList();
    if (!beacons) return 0;
    for (const auto& [key, beacon] : *beacons) {
        fuzzing::require(beacon->uuid && beacon->major != 0 && beacon->minor != 0, "only keyed beacons");
        fuzzing::require(key == tavro::Util::getFullId(*beacon->uuid, beacon->major, beacon->minor),
                         "each beacon under its own key");
    }
    for (const auto& [key, action] : *provider->codeActionList())
        fuzzing::require(beacons->count(key) == 1, "code actions of listed beacons only");
    for (const auto& [key, links] : *provider->contentsMapList())
        fuzzing::require(beacons->count(key) == 1 && !links.empty(), "content links of listed beacons only");
    return 0;
}
