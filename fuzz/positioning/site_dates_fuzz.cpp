// Modification-date answers of one kind and of all kinds: a date is taken only from a
// "success" answer. No site UUID, so no check follows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "positioning/BaseUtil/Util.h"
#include "positioning/ServerSync/TavroBleServerSync.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto sync = tavro::TavroBleServerSync::create();
    auto answer = tavro::Util::JSONSerializationFromData(platform::Bytes(data, data + size));
    sync->setPendingDate(tavro::TavroBleServerSync::Kind::Node, std::nullopt);
    sync->parseServerNodeLastMidified(answer, std::nullopt);
    if (auto pending = sync->pendingDate(tavro::TavroBleServerSync::Kind::Node)) {
        if (!tavro::ServerConnectionWorker::parseCommonResponseData(answer, std::nullopt)) std::abort();
        tavro::TavroBleServerSync::sameDate(*pending, "20240501");
    }
    sync->parseServerLastModifiedAll(answer, std::nullopt);
    return 0;
}
