// An operation request another application opens the client with: the URL is read as the
// facade reads it. The base64url reader gives back any bytes written in the unpadded form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "auth-service-client/facade/PembloDevKit.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto url = platform::Url::parse("velmora://operation?" + text);
    (void)pemblo::PembloDevKit::parseUrl(url);
    (void)pemblo::PembloDevKit::getSourceAppUrl(url);
    (void)pemblo::PembloDevKit::decodeBase64UrlString(text);

    const platform::Bytes bytes(data, data + size);
    auto decoded = pemblo::PembloDevKit::decodeBase64UrlString(platform::base64UrlEncode(bytes));
    if (!decoded || *decoded != bytes) std::abort();
    return 0;
}
