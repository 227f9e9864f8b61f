// Contents answers: whatever the server sends, the engine gets a non-empty table in which
// each content sits under its own number, or nothing.
#include <cstddef>
#include <cstdint>

#include "FuzzSyncEngine.h"
#include "fuzz/platform/FuzzSupport.h"
#include "positioning/BaseUtil/Util.h"
#include "positioning/ServerSync/TavroBleServerSync.h"

namespace {

class ContentsEngine : public fuzzing::NullSyncEngine {
public:
    void setContents(const tavro::ContentMap& table) override {
        fuzzing::require(!table.empty(), "only a non-empty table is handed over");
        for (const auto& [number, content] : table)
            fuzzing::require(content && number == content->conNum, "each content under its own number");
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        fuzzing::quietLogs();
        return true;
    }();
    (void)ready;
    static auto engine = std::make_shared<ContentsEngine>();
    static auto sync = tavro::TavroBleServerSync::create(engine);
    sync->parseContentsData(tavro::Util::JSONSerializationFromData(platform::Bytes(data, data + size)), std::nullopt);
    return 0;
}
