// The server's list of offline template infos ("uafRegInfo"), read as registration reads it:
// every record that parses writes back to a text that parses to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "auth-service-client/offline/PembloOfflineLocalDataManager.h"
#include "auth-service-client/util/JsonText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto records = pemblo::PembloOfflineLocalDataManager::parseTemplateList(text);
    if (!records) return 0;
    for (const auto& record : *records) {
        const std::string written = platform::json::compact(record->toDictionary());
        auto parsed = pemblo::parseOutsideJson(written);
        auto again = parsed ? pemblo::PembloOfflineTemplateInfo::fromDictionary(*parsed) : nullptr;
        if (!again || again->toDictionary() != record->toDictionary()) std::abort();
        (void)pemblo::PembloOfflineLocalDataManager::registrationHashNames(*record);
    }
    return 0;
}
