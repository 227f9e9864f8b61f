// ASM requests are JSON handed over by the client. A request read from any text writes
// back to JSON that reads as the same request.
#include "fido-authenticator/asm/AsmRequest.h"
#include "fuzz/platform/FuzzSupport.h"

using fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::quietLogs();
    fidoasm::ZOR_FIDO_AsmRequest request;
    if (!request.fromJson(platform::Bytes(data, data + size))) return 0;
    const auto written = request.toJson();
    if (!written) return 0;  // no request type: nothing to write
    fidoasm::ZOR_FIDO_AsmRequest again;
    require(again.fromJson(*written), "a written request reads");
    require(again.toJson() == written, "a written request reads as the same request");
    return 0;
}
