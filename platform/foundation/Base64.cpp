/*
 * Converts bytes to and from base64 and hexadecimal text. Both base64 alphabets share one encoder
 * and one decoder; the public functions just choose the alphabet, the padding and how strict to
 * be. Decoders return nothing for malformed input, while empty text decodes to empty bytes.
 */
#include "platform/foundation/Base64.h"

#include <array>

namespace platform {

namespace {
constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encodeWith(const Bytes& data, const char* alphabet, bool pad) {
    std::string out;
    // Rounds up to whole groups of three: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((data.size() + 2) / 3 * 4);
    size_t i = 0;
    // Written as i + 2 < size because size() - 2 would wrap around for fewer than two bytes.
    for (; i + 2 < data.size(); i += 3) {
        uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    size_t rest = data.size() - i;
    if (rest == 1) {
        // One byte fills 8 of the 12 bits that two symbols carry, and the rest are zero: 0x4D
        // gives 19 and 16, "TQ".
        uint32_t v = data[i] << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        if (pad) out += "==";
    } else if (rest == 2) {
        uint32_t v = (data[i] << 16) | (data[i + 1] << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        if (pad) out += '=';
    }
    return out;
}

// Each character's value in an alphabet (-1: none), looked up once per character: a launch
// decodes every stored item's data, megabytes in a large keychain.
using SymbolValues = std::array<int8_t, 256>;
constexpr SymbolValues symbolValues(const char* alphabet) {
    SymbolValues values{};
    // Zero is the value of "A", so characters outside the alphabet need a mark of their own.
    for (int8_t& value : values) value = -1;
    for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    return values;
}
constexpr SymbolValues kStdValues = symbolValues(kStd);
constexpr SymbolValues kUrlValues = symbolValues(kUrl);

// The cast keeps bytes above 127 from becoming negative indexes where char is signed.
int base64ValueOf(char c, bool url) { return (url ? kUrlValues : kStdValues)[static_cast<unsigned char>(c)]; }

std::optional<Bytes> decodeWith(std::string_view text, bool url, bool skipUnknown) {
    Bytes out;
    out.reserve(text.size() / 4 * 3 + 2);
    uint32_t acc = 0;
    int bits = 0;
    size_t padding = 0;
    size_t symbols = 0;
    for (char c : text) {
        if (c == '=') {
            ++padding;
            continue;
        }
        int v = base64ValueOf(c, url);
        if (v < 0) {
            if (skipUnknown) continue;
            return std::nullopt;
        }
        if (padding > 0 && !skipUnknown) return std::nullopt;  // data after padding
        ++symbols;
        // acc is not cleared between bytes: old bits shift out at the top, and the mask below
        // drops those already written. For "TW", 19 and 22 make 1238 with 12 bits; shifting right
        // by 4 yields 77, "M", and 4 bits wait for the next symbol.
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
        }
    }
    // A single symbol left over holds 6 bits, too few for a byte.
    if (symbols % 4 == 1) return std::nullopt;
    // Padding may be absent, but if present it must complete the group: "TQ" and "TQ==" pass,
    // "TQ=" does not.
    if (!skipUnknown && padding > 0 && (symbols + padding) % 4 != 0) return std::nullopt;
    // Catches input such as "TWFu====", whose 8 characters satisfy the check above.
    if (padding > 2) return std::nullopt;
    return out;
}
}  // namespace

std::string base64Encode(const Bytes& data) { return encodeWith(data, kStd, true); }
std::optional<Bytes> base64Decode(std::string_view text, bool skipUnknown) {
    return decodeWith(text, false, skipUnknown);
}
std::string base64UrlEncode(const Bytes& data) { return encodeWith(data, kUrl, false); }
std::optional<Bytes> base64UrlDecode(std::string_view text) { return decodeWith(text, true, false); }

std::optional<Bytes> base64UrlDecodeLenient(std::string_view text) {
    std::string standard(text);
    // Text already padded has a length divisible by 4 and stays as it is. A remainder of 1 gets no
    // padding and is refused by the decoder.
    if (standard.size() % 4 == 2) {
        standard += "==";
    } else if (standard.size() % 4 == 3) {
        standard += "=";
    }
    for (char& c : standard) {
        if (c == '_') {
            c = '/';
        } else if (c == '-') {
            c = '+';
        }
    }
    return base64Decode(standard, false);
}

std::string hexEncode(const Bytes& data, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (uint8_t b : data) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::optional<Bytes> hexDecode(std::string_view text) {
    if (text.size() % 2) return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    Bytes out;
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // The first digit is the high half: "2f" gives 2 << 4 | 15 = 47.
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return out;
}

}  // namespace platform
