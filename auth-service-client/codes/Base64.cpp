/*
 * Turns bytes or text into base64url with or without the trailing "=", and back. The text encoders
 * pass their input's bytes to the data encoders, and the text decoder runs the byte decoder first
 * and then checks that the result is UTF-8.
 */
#include "auth-service-client/codes/Base64.h"

#include "platform/foundation/Url.h"

namespace pemblo {

std::string Base64::dataWithBase64URLEncodedStringWithoutPadding(const Bytes& data) {
    return platform::base64UrlEncode(data);
}

std::string Base64::dataWithBase64URLEncodedStringWithPadding(const Bytes& data) {
    // One byte encodes to 2 characters and gets "==", two bytes to 3 and one "=", three bytes to 4
    // and none.
    std::string text = platform::base64UrlEncode(data);
    while (text.size() % 4 != 0) text += '=';
    return text;
}

std::string Base64::stringWithBase64URLEncodedStringWithoutPadding(const std::string& text) {
    return dataWithBase64URLEncodedStringWithoutPadding(platform::bytesOf(text));
}

std::string Base64::stringWithBase64URLEncodedStringWithPadding(const std::string& text) {
    return dataWithBase64URLEncodedStringWithPadding(platform::bytesOf(text));
}

std::optional<Bytes> Base64::NSDataDecodeWithBase64URLNSString(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return platform::base64UrlDecodeLenient(*text);
}

std::optional<std::string> Base64::NSStringDecodeWithBase64URLNSString(const std::optional<std::string>& text) {
    auto data = NSDataDecodeWithBase64URLNSString(text);
    if (!data) return std::nullopt;
    std::string decoded = platform::textOf(*data);
    if (!platform::isValidUtf8(decoded)) return std::nullopt;
    return decoded;
}

}  // namespace pemblo
