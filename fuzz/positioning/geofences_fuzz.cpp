// Geofence answers: no vertex at latitude or longitude 0, every content under its own
// action, and the point tests stay defined whatever the polygon.
#include <cstddef>
#include <cstdint>

#include "FuzzSyncEngine.h"
#include "fuzz/platform/FuzzSupport.h"
#include "positioning/BaseUtil/Util.h"
#include "positioning/Engine/GeofenceDetector.h"
#include "positioning/ServerSync/TavroBleServerSync.h"

namespace {

class GeofenceEngine : public fuzzing::NullSyncEngine {
public:
    // Runs only when the sync hands a map over, so an answer that yields none passes unchecked.
    // The results of the two point tests are dropped: they need only return, whatever the polygon.
    void setGeofenceDataMap(const tavro::GeofenceDataMap& map) override {
        for (const auto& [floor, data] : map) {
            fuzzing::require(data != nullptr, "a floor has its geofence data");
            for (const auto& info : data->getGeofenceInfoArray()) {
                // One zero coordinate is enough to fail: (37.5, 0) is refused just as (0, 0) is.
                for (const auto& point : info->polygon.getPoints())
                    fuzzing::require(point.x != 0 && point.y != 0, "no vertex on a zero coordinate");
                // The null test comes first, so a missing content fails the check before
                // refSubType is read.
                for (const auto& [action, content] : info->contents)
                    fuzzing::require(content && content->refSubType == action, "contents under their action");
                (void)info->contain(tavro::Pos(37.5, 127.0));
                (void)info->containOnlyInBoundary(tavro::Pos(37.5, 127.0));
            }
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        fuzzing::quietLogs();
        return true;
    }();
    (void)ready;
    // Engine and sync live across runs, so what one input leaves in the sync is still there for
    // the next.
    static auto engine = std::make_shared<GeofenceEngine>();
    static auto sync = tavro::TavroBleServerSync::create(engine);
    sync->parseGeofenceData(tavro::Util::JSONSerializationFromData(platform::Bytes(data, data + size)), std::nullopt);
    return 0;
}
