// The positioning service's answer to a data-mining upload: success only for an object
// whose "result" is the text "success".
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "positioning/BaseUtil/Util.h"
#include "positioning/DataMining/MiningDataSender.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto answer = tavro::Util::JSONSerializationFromData(platform::Bytes(data, data + size));
    bool success = tavro::MiningDataSender::parseResponseDatas(answer);
    if (success) {
        if (!answer || !answer->is_object()) std::abort();
        auto result = answer->find("result");
        if (result == answer->end() || *result != "success") std::abort();
    }
    return 0;
}
