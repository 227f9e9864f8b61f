// Floor-information answers, offline: every image fetch that starts is an http(s) address
// with a host, listed under a whole floor of a building (a second reading of "floor",
// WholeFloor.h), a round starts no more fetches than the count cap, and it never counts more
// ended downloads than it started.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "FuzzSyncEngine.h"
#include "WholeFloor.h"
#include "fuzz/platform/FuzzSupport.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Http.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Url.h"
#include "positioning/BaseUtil/Util.h"
#include "positioning/ServerSync/TavroBleServerSync.h"

namespace {

// The image addresses of the answer at hand that stand beside a whole building floor.
std::set<std::string> wholeFloorAddresses;

void listWholeFloorAddresses(const tavro::Answer& answer) {
    wholeFloorAddresses.clear();
    if (!answer || !answer->is_object() || !answer->contains("data") || !(*answer)["data"].is_array()) return;
    for (const auto& entry : (*answer)["data"]) {
        if (!entry.is_object() || !entry.contains("floor") || !entry.contains("imgURL") || !entry["imgURL"].is_string())
            continue;
        if (fuzzing::wholeBuildingFloor(entry["floor"])) wholeFloorAddresses.insert(entry["imgURL"].get<std::string>());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        fuzzing::quietLogs();
        platform::ApplicationHome::setPath(fuzzing::makeTempFolder());
        platform::Clock::setCurrent(std::make_shared<platform::ManualClock>());
        platform::MainQueue::shared().bindToCurrentThread();
        platform::HttpSession::setNotConnectedForTesting(true);
        platform::HttpSession::setRequestObserver([](const platform::HttpRequest& request) {
            auto url = platform::Url::parse(request.url);
            fuzzing::require(url && (url->scheme == "http" || url->scheme == "https") && !url->host.empty(),
                             "only http(s) image addresses are fetched");
            fuzzing::require(wholeFloorAddresses.count(request.url) == 1, "only whole building floors get an image");
        });
        return true;
    }();
    (void)ready;
    static auto engine = std::make_shared<fuzzing::NullSyncEngine>();
    static auto sync = tavro::TavroBleServerSync::create(engine);
    const tavro::Answer answer = tavro::Util::JSONSerializationFromData(platform::Bytes(data, data + size));
    listWholeFloorAddresses(answer);
    sync->parseMapData(answer, std::string("E2C56DB5-DFFB-48D2-B060-D0F5A71096E0"));
    platform::MainQueue::shared().runUntilIdle();
    auto [expected, ended] = sync->mapImageCounts();
    fuzzing::require(expected >= 0 && ended >= 0 && ended <= expected, "ended downloads within those started");
    fuzzing::require(static_cast<size_t>(expected) <= tavro::ExchangeLimits::current().floorImageCount,
                     "no more floor images than the cap");
    return 0;
}
