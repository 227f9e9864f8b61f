// base64url texts from outside (result URLs, stored entries): whatever decodes must encode
// back to a text that decodes to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "auth-service-client/codes/Base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    auto decoded = pemblo::Base64::NSDataDecodeWithBase64URLNSString(text);
    if (!decoded) return 0;
    for (const std::string& again : {pemblo::Base64::dataWithBase64URLEncodedStringWithoutPadding(*decoded),
                                     pemblo::Base64::dataWithBase64URLEncodedStringWithPadding(*decoded)}) {
        auto round = pemblo::Base64::NSDataDecodeWithBase64URLNSString(again);
        if (!round || *round != *decoded) std::abort();
    }
    (void)pemblo::Base64::NSStringDecodeWithBase64URLNSString(text);
    return 0;
}
