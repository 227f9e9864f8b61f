// SDK-parameter answers applied to the real engine through its own sync: whatever the
// values, storing them stays defined, each lands in its range, the next estimate stays
// defined and a log send term never drops below one second.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "positioning/BaseUtil/Util.h"
#include "positioning/Engine/EngineParts.h"
#include "positioning/Engine/TavroPresenceMonService.h"
#include "positioning/ServerSync/TavroBleServerSync.h"
#include "positioning/SdkCommon/PresenceConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto engine = tavro::TavroPresenceMonService::make(tavro::EngineParts::installed());
    auto* sync = dynamic_cast<tavro::TavroBleServerSync*>(&engine->serverSync());
    if (!sync) std::abort();
    sync->parsePresenceParamData(tavro::Util::JSONSerializationFromData(platform::Bytes(data, data + size)),
                                 std::nullopt);
    if (sync->locationLogSender()->logTerm() < 1 || sync->geofenceLogSender()->logTerm() < 1) std::abort();
    const int num = engine->getNumOfBeaconForCalculation();
    const int exclude = engine->getExcludeMeter();
    const int sole = engine->getSoleRssi();
    if (num < 0 || num > 100 || exclude < 0 || exclude > 100000 || sole < 0 || sole > 200) std::abort();
    if (tavro::PresenceConfig::SIG_MAX() < 0 || tavro::PresenceConfig::SIG_MAX() > 1000) std::abort();
    if (tavro::PresenceConfig::SIG_REMOVE_TIME() < 0) std::abort();
    engine->calcNPosition();
    return 0;
}
