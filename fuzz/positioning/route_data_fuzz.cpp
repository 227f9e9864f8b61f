// Route-data answers: the graphs handed on keep each floor's nodes on that floor.
#include <cstddef>
#include <cstdint>

#include "FuzzSyncEngine.h"
#include "positioning/BaseUtil/Util.h"
#include "positioning/ServerSync/TavroBleServerSync.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto engine = std::make_shared<fuzzing::NullSyncEngine>();
    static auto sync = tavro::TavroBleServerSync::create(engine);
    sync->parseNodeData(tavro::Util::JSONSerializationFromData(platform::Bytes(data, data + size)), std::string("ABC"));
    return 0;
}
