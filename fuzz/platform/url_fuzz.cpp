// URLs arrive from pages (navigations, "jscall:" links), pushes and servers. A parsed URL
// writes back to text that parses to the same URL; percent-decoding gives UTF-8 that every
// character set encodes to text decoding back to it.
#include "fuzz/platform/FuzzSupport.h"
#include "platform/foundation/Url.h"

using fuzzing::require;
using platform::CharSet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto text = fuzzing::textOf(data, size);

    if (const auto url = platform::Url::parse(text)) {
        const auto written = url->absoluteString();
        const auto again = platform::Url::parse(written);
        require(again.has_value(), "a parsed URL writes back to a URL");
        require(*again == *url, "parse(absoluteString()) is the same URL");
        url->hostAndPort();
        url->effectivePort();
        for (const auto& component : url->pathComponents()) require(!component.empty(), "no empty path component");
        for (const auto& [name, value] : url->queryItems()) url->queryValue(name);
    }

    if (const auto decoded = platform::percentDecode(text)) {
        require(platform::isValidUtf8(*decoded), "decoded text is UTF-8");
        for (CharSet set : {CharSet::UrlQueryAllowed, CharSet::UrlHostAllowed, CharSet::UrlPathAllowed,
                            CharSet::UrlFragmentAllowed, CharSet::UrlUserAllowed, CharSet::LegacyUrl}) {
            const auto encoded = platform::percentEncode(*decoded, set);
            for (char c : encoded)
                require(static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F,
                        "encoded text is printable ASCII");
            require(platform::percentDecode(encoded) == decoded, "encoding decodes back");
        }
    }
    return 0;
}
