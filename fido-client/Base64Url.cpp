/*
 * Converts between bytes or texts and base64url through the platform's coder, and counts the
 * UTF-16 length of a UTF-8 text. Text decoding runs through byte decoding, so a failure at either
 * stage gives nothing.
 */
#include "fido-client/Base64Url.h"

#include "platform/foundation/Url.h"

namespace fidoclient {

std::string base64UrlEncode(const Bytes& data) { return platform::base64UrlEncode(data); }

std::string base64UrlEncodeText(std::string_view text) { return platform::base64UrlEncode(platform::bytesOf(text)); }

std::optional<Bytes> base64UrlDecode(std::string_view text) { return platform::base64UrlDecodeLenient(text); }

std::optional<std::string> base64UrlDecodeText(std::string_view text) {
    auto bytes = base64UrlDecode(text);
    if (!bytes) return std::nullopt;
    std::string decoded = platform::textOf(*bytes);
    // Bytes can decode well and still not be text: a lone 0xFF gives nothing here.
    if (!platform::isValidUtf8(decoded)) return std::nullopt;
    return decoded;
}

std::optional<std::string> ZOR_FIDO_Base64Decoder_Client::Base64URLdecodetoNSString(
    const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return base64UrlDecodeText(*text);
}

std::optional<Bytes> ZOR_FIDO_Base64Decoder_Client::Base64URLdecodetoNSData(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return base64UrlDecode(*text);
}

// Counts lead bytes without checking validity: C3 A9 gives 1, F0 9F 98 80 gives 2.
size_t utf16Length(std::string_view utf8) {
    size_t units = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) == 0x80) continue;  // continuation byte
        units += (c >= 0xF0) ? 2 : 1;      // four-byte sequences are surrogate pairs
    }
    return units;
}

}  // namespace fidoclient
