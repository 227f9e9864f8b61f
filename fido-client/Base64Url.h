#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Base64.h"

namespace fidoclient {

using platform::Bytes;

// Every byte value and JSON text of the FIDO client travels as base64url without "=".
// Decoding restores the padding from the length (2 -> "==", 3 -> "=") and then decodes
// strictly: a foreign character or a length of 1 mod 4 gives nothing.
std::string base64UrlEncode(const Bytes& data);
std::string base64UrlEncodeText(std::string_view text);
std::optional<Bytes> base64UrlDecode(std::string_view text);
// The decoded bytes read as UTF-8; nothing when they are not UTF-8.
std::optional<std::string> base64UrlDecodeText(std::string_view text);

// The client half's coders.
struct ZOR_FIDO_Base64Encoder_Client {
    static std::string Base64URLencodetoNSString(std::string_view text) { return base64UrlEncodeText(text); }
    static std::string Base64URLencodeFromDatatoNSString(const Bytes& data) { return base64UrlEncode(data); }
};

struct ZOR_FIDO_Base64Decoder_Client {
    static std::optional<std::string> Base64URLdecodetoNSString(const std::optional<std::string>& text);
    static std::optional<Bytes> Base64URLdecodetoNSData(const std::optional<std::string>& text);
};

// The relying-party half's coders; the same rules.
using ZOR_FIDO_Base64Encoder = ZOR_FIDO_Base64Encoder_Client;
using ZOR_FIDO_Base64Decoder = ZOR_FIDO_Base64Decoder_Client;

// Length of a UTF-8 text in UTF-16 code units (characters above U+FFFF count twice).
size_t utf16Length(std::string_view utf8);

}  // namespace fidoclient
