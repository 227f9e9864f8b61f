// The arrival server's answers (the target list and the reception result), the third
// detector's spot objects and the wayfinding framework's spots. Property: a decoded record
// written back and read again is the same record.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/Arrival/ArrivalMessages.h"
#include "app/Arrival/WayvellManager.h"
#include "fuzz/platform/FuzzSupport.h"

namespace {

template <class Envelope>
void arrivalRoundTrip(std::string_view text) {
    auto first = Envelope::decode(text);
    if (!first) return;
    auto second = Envelope::decode(first->toJson().dump());
    if (!second || !(*second == *first)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (fuzzing::quietLogs(), true);
    (void)quiet;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    arrivalRoundTrip<app::ArrivalTargetsResponse>(text);
    arrivalRoundTrip<app::ConfirmArrivalResponse>(text);
    if (auto value = platform::json::parse(text)) {
        app::Item_ZVSpotData spot(*value);
        if (spot.copy().spotKey() != spot.spotKey()) __builtin_trap();
        if (auto info = app::MRVBeaconInfo::fromJson(*value))
            if (app::MRVBeaconInfo::fromJson(info->toJson()) != info) __builtin_trap();
    }
    return 0;
}
