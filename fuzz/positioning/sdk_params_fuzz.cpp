// SDK-parameter answers: whatever the values, applying them stays defined and a log send
// term never drops below one second.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzSyncEngine.h"
#include "positioning/BaseUtil/Util.h"
#include "positioning/ServerSync/TavroBleServerSync.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto engine = std::make_shared<fuzzing::NullSyncEngine>();
    static auto sync = tavro::TavroBleServerSync::create(engine);
    sync->parsePresenceParamData(tavro::Util::JSONSerializationFromData(platform::Bytes(data, data + size)),
                                 std::nullopt);
    if (sync->locationLogSender()->logTerm() < 1 || sync->geofenceLogSender()->logTerm() < 1) std::abort();
    return 0;
}
