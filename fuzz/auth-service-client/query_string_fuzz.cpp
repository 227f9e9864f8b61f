// Result URLs of the FIDO client reach parseQueryString; every name and value it gives
// must come out percent-encoded for a URL query.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "auth-service-client/util/PembloUtil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    platform::Json parsed = pemblo::PembloUtil::parseQueryString(text);
    static const std::string allowed =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$&'()*+,;=:@/?%";
    for (const auto& [name, value] : parsed.items()) {
        if (name.find_first_not_of(allowed) != std::string::npos) std::abort();
        if (!value.is_string() || value.get<std::string>().find_first_not_of(allowed) != std::string::npos) std::abort();
    }
    return 0;
}
