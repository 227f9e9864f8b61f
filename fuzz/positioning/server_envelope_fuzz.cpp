// Every answer of the positioning server passes the envelope check first: whatever the
// bytes, it passes exactly for a JSON object whose "result" reads as the text "success".
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "positioning/BaseUtil/Util.h"
#include "positioning/ServerSync/ServerConnectionWorker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::Bytes body(data, data + size);
    auto answer = tavro::Util::JSONSerializationFromData(body);
    const bool passes = tavro::ServerConnectionWorker::parseCommonResponseData(answer, std::string("ABC"));
    const bool expected = answer && answer->is_object() && answer->contains("result") &&
                          tavro::Util::getStringFromJsonObject((*answer)["result"]) == std::string("success");
    if (passes != expected) std::abort();
    return 0;
}
