// ASM responses are JSON answered by the authenticator side. For each response type, a
// response read from any text writes back to JSON that reads as the same response.
#include <string>

#include "fido-authenticator/asm/AsmResponse.h"
#include "fuzz/platform/FuzzSupport.h"

using fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::quietLogs();
    static const char* const kTypes[] = {"GetInfo", "Register", "Authenticate", "GetReigstrations", "Deregister"};
    if (size == 0) return 0;
    const std::string type = kTypes[data[0] % 5];
    const platform::Bytes text(data + 1, data + size);
    fidoasm::ZOR_FIDO_AsmResponse response;
    if (!response.fromJson(text, type)) return 0;
    const auto written = response.toJson();
    require(written.has_value(), "a read response writes");
    fidoasm::ZOR_FIDO_AsmResponse again;
    require(again.fromJson(*written, type), "a written response reads");
    require(again.toJson() == written, "a written response reads as the same response");
    return 0;
}
