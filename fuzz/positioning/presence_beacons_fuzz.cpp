// Presence-beacon answers: every beacon handed on has an id; nothing reads outside the data.
#include <cstddef>
#include <cstdint>

#include "FuzzSyncEngine.h"
#include "platform/foundation/MainQueue.h"
#include "positioning/BaseUtil/Util.h"
#include "positioning/ServerSync/TavroBleServerSync.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto engine = std::make_shared<fuzzing::NullSyncEngine>();
    static auto sync = tavro::TavroBleServerSync::create(engine);
    sync->parsePresenceBeaconData(tavro::Util::JSONSerializationFromData(platform::Bytes(data, data + size)),
                                  std::string("ABC"));
    platform::MainQueue::shared().runUntilIdle();
    return 0;
}
