// A result URL as the FIDO client posts it, read by the bridge: whatever comes in, the
// result carries an error code and a detailed code as unsigned numbers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "auth-service-client/fido-bridge/PembloFidoClientInterface.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string url(reinterpret_cast<const char*>(data), size);
    platform::Json result = pemblo::PembloFidoClientInterface::processHanler(url);
    if (!result.contains("errorCode") || !result.contains("vantrellStatusCode")) std::abort();
    if (!result["errorCode"].is_number_unsigned() || !result["vantrellStatusCode"].is_number_unsigned()) std::abort();
    return 0;
}
