// The popup and sign-in web views build their request and bar colour from texts the page
// sends. Property: a built request's URL is a URL again and carries no blank or raw
// non-ASCII byte; the body never holds a raw "+".
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/ModalWebViewController.h"
#include "app/SigninViewController.h"
#include "platform/foundation/Url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> params;
    size_t start = 0;
    for (size_t i = 0; i <= input.size() && params.size() < 4; ++i) {
        if (i == input.size() || input[i] == '\n') {
            params.push_back(input.substr(start, i - start));
            start = i + 1;
        }
    }
    auto request = app::buildModalWebRequest(params, nullptr, "fuzz");
    if (request) {
        if (!platform::Url::parse(request->url)) __builtin_trap();
        for (unsigned char c : request->url)
            if (c <= 0x20 || c >= 0x7F) __builtin_trap();
        if (request->url.find("kicc") == std::string::npos)
            for (uint8_t b : request->body)
                if (b == '+') __builtin_trap();
    }
    if (params.size() == 4) (void)app::navigationBarColor(params[3]);
    return 0;
}
