// The list of data-mining files read back from the user defaults: every entry kept names a
// plain file, and writing the list and reading it again gives the same list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "positioning/DataMining/MiningDataState.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using tavro::MiningDataStateManager;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto list = MiningDataStateManager::parseMiningDataStateInfosWithJsonStr(text);
    for (const auto& entry : list)
        if (!MiningDataStateManager::isPlainFileName(entry.miningFileName)) std::abort();
    auto again = MiningDataStateManager::parseMiningDataStateInfosWithJsonStr(
        MiningDataStateManager::makeJsonStringWithMiningDataStateObjects(list));
    if (again != list) std::abort();
    return 0;
}
