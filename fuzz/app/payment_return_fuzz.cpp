// A card-payment return URL comes from another application. Property: a forwarded body is
// exactly the text after the leading "porttest://", and a cancelled return is never forwarded.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/AppDelegate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string url(reinterpret_cast<const char*>(data), size);
    auto body = app::paymentReturnBody(url, "porttest");
    if (body) {
        if (url != "porttest://" + *body) __builtin_trap();
        if (url.find("cancel_flag") != std::string::npos) __builtin_trap();
    }
    return 0;
}
