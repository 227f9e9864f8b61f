// Base64 and base64url reach us in FIDO messages, keychain and defaults files and server
// answers. Decoding what was encoded gives the data back, in every alphabet; decoded input
// encodes to a form that decodes to the same bytes.
#include "fuzz/platform/FuzzSupport.h"
#include "platform/foundation/Base64.h"

using fuzzing::require;
using platform::Bytes;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto text = fuzzing::textOf(data, size);
    const Bytes bytes(data, data + size);

    require(platform::base64Decode(platform::base64Encode(bytes)) == bytes, "base64 round trip");
    require(platform::base64UrlDecode(platform::base64UrlEncode(bytes)) == bytes, "base64url round trip");
    require(platform::base64UrlDecodeLenient(platform::base64UrlEncode(bytes)) == bytes,
            "lenient base64url round trip");
    require(platform::hexDecode(platform::hexEncode(bytes)) == bytes, "hex round trip");
    require(platform::hexDecode(platform::hexEncode(bytes, true)) == bytes, "upper-case hex round trip");

    for (const auto& decoded : {platform::base64Decode(text), platform::base64Decode(text, true),
                                platform::base64UrlDecode(text), platform::base64UrlDecodeLenient(text),
                                platform::hexDecode(text)}) {
        if (!decoded) continue;
        require(platform::base64Decode(platform::base64Encode(*decoded)) == decoded, "decoded data re-encodes");
    }
    if (const auto strict = platform::base64Decode(text))
        require(platform::base64Decode(text, true) == strict, "skipping unknown characters changes no valid text");
    return 0;
}
