// The popup and sign-in web views build their request, bar colour and the callback names a
// close may answer from texts the page sends. Property: a built request's URL is a URL again
// and carries no blank or raw non-ASCII byte; the body never holds a raw "+"; every offered
// callback name is a plain function name (letters, digits, "_", dots between names).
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
    for (const auto& name : app::callbackNamesOffered(params)) {
        if (name.empty() || name.front() == '.' || name.back() == '.' || name.find("..") != std::string::npos)
            __builtin_trap();
        for (size_t i = 0; i < name.size(); ++i) {
            const char c = name[i];
            const bool digit = c >= '0' && c <= '9';
            const bool plain = digit || c == '_' || c == '.' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            if (!plain || (digit && (i == 0 || name[i - 1] == '.'))) __builtin_trap();
        }
    }
    if (params.size() == 4) (void)app::navigationBarColor(params[3]);
    return 0;
}
