#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PlatformExport.h"

namespace platform {

using Bytes = std::vector<uint8_t>;

inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

PLATFORM_EXPORT std::string base64Encode(const Bytes& data);
// Standard alphabet, padding optional. Foreign characters fail unless skipUnknown, which
// passes over anything outside the alphabet (line breaks, blanks, stray marks).
PLATFORM_EXPORT std::optional<Bytes> base64Decode(std::string_view text, bool skipUnknown = false);

// URL-safe alphabet without "=".
PLATFORM_EXPORT std::string base64UrlEncode(const Bytes& data);
inline std::string base64UrlEncode(std::string_view text) { return base64UrlEncode(bytesOf(text)); }
// Accepts padded and unpadded input; rejects foreign characters.
PLATFORM_EXPORT std::optional<Bytes> base64UrlDecode(std::string_view text);
// The FIDO components' decoding: restores the padding from the length, maps "-" and "_" to
// "+" and "/", then decodes as standard base64, so "+" and "/" in the input pass too.
PLATFORM_EXPORT std::optional<Bytes> base64UrlDecodeLenient(std::string_view text);

PLATFORM_EXPORT std::string hexEncode(const Bytes& data, bool upper = false);
PLATFORM_EXPORT std::optional<Bytes> hexDecode(std::string_view text);

}  // namespace platform
