#pragma once
#include <optional>
#include <string>

#include "platform/foundation/Base64.h"

namespace pemblo {

using platform::Bytes;

// base64url ("-" and "_" in place of "+" and "/") with or without "=", as the client uses it.
class Base64 {
public:
    static std::string stringWithBase64URLEncodedStringWithoutPadding(const std::string& text);
    static std::string stringWithBase64URLEncodedStringWithPadding(const std::string& text);
    static std::string dataWithBase64URLEncodedStringWithoutPadding(const Bytes& data);
    static std::string dataWithBase64URLEncodedStringWithPadding(const Bytes& data);
    // The padding is restored from the length, so both forms decode; a length of 1 modulo 4
    // or a foreign character gives none.
    static std::optional<Bytes> NSDataDecodeWithBase64URLNSString(const std::optional<std::string>& text);
    // The decoded bytes as UTF-8 text; none when they are not UTF-8.
    static std::optional<std::string> NSStringDecodeWithBase64URLNSString(const std::optional<std::string>& text);
};

}  // namespace pemblo
