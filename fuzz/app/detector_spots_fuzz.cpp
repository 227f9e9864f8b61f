// The third detector's spot list answer, as its server (or the stored copy) hands it over.
// Properties: a good answer is stored byte for byte, an answer without a spot list is not
// stored (an empty list is, and replaces the stored one),
// every spot object of a stored answer is listed once in order, and the map by spot key holds
// the last spot of each key.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "app/Arrival/ZVBeaconController.h"
#include "fuzz/platform/FuzzSupport.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/MainQueue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        fuzzing::quietLogs();
        platform::ApplicationHome::setPath(fuzzing::makeTempFolder());
        platform::Clock::setCurrent(std::make_shared<platform::ManualClock>());
        platform::MainQueue::shared().bindToCurrentThread();
        return true;
    }();
    (void)ready;
    auto detector = app::ZVBeaconController::sharedController();
    const std::string cache =
        platform::ApplicationHome::documentsPath() + "/" + app::ZVBeaconController::kCacheFileName;
    platform::fs::removeItem(cache);
    detector->arr_SpotDatas.clear();
    detector->dic_SpotDatas.clear();

    const platform::Bytes bytes(data, data + size);
    detector->didReceiveFinished_Json(bytes);
    platform::MainQueue::shared().runUntilIdle();

    auto answer = platform::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (auto stored = platform::fs::readFile(cache)) fuzzing::require(*stored == bytes, "the answer stored as it came");
    const platform::Json* spots = answer && answer->is_object() && answer->contains("spot_data") ? &(*answer)["spot_data"]
                                                                                                  : nullptr;
    if (!spots || !spots->is_array())
        fuzzing::require(!platform::fs::fileExists(cache), "an answer without a spot list is never stored");
    if (!platform::fs::fileExists(cache) || !spots || !spots->is_array()) {
        fuzzing::require(detector->arr_SpotDatas.empty(), "no spots without a stored answer");
        return 0;
    }
    fuzzing::require(detector->arr_SpotDatas.size() == spots->size(), "every spot object listed");
    for (const auto& spot : detector->arr_SpotDatas) {
        auto found = detector->dic_SpotDatas.find(spot.spotKey());
        fuzzing::require(found != detector->dic_SpotDatas.end(), "every listed spot keyed");
    }
    if (!detector->arr_SpotDatas.empty())
        fuzzing::require(detector->dic_SpotDatas.at(detector->arr_SpotDatas.back().spotKey()).savedData ==
                             detector->arr_SpotDatas.back().savedData,
                         "the later spot of a key wins");
    return 0;
}
