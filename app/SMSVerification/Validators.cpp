#include <cstdint>
#include <regex>

#include "app/SMSVerification/VerificationControls.h"

namespace app {
namespace {

// The first code point of the UTF-8 text; none when the text is empty or does not start
// with a well-formed sequence.
std::optional<uint32_t> firstCodePoint(const std::string& text) {
    if (text.empty()) return std::nullopt;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    uint32_t cp;
    size_t n;
    if (s[0] < 0x80) return s[0];
    if ((s[0] & 0xE0) == 0xC0) cp = s[0] & 0x1F, n = 2;
    else if ((s[0] & 0xF0) == 0xE0) cp = s[0] & 0x0F, n = 3;
    else if ((s[0] & 0xF8) == 0xF0) cp = s[0] & 0x07, n = 4;
    else return std::nullopt;
    if (size < n) return std::nullopt;
    for (size_t i = 1; i < n; ++i) {
        if ((s[i] & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    static const uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < minimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return cp;
}

// Unicode White_Space, as "\s" of the platform's pattern engine matches it.
bool isWhiteSpace(uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool isNameCharacter(uint32_t c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    if (c >= 0x3131 && c <= 0x314E) return true;  // ㄱ-ㅎ
    if (c >= 0x314F && c <= 0x3163) return true;  // ㅏ-ㅣ
    if (c >= 0xAC00 && c <= 0xD7A3) return true;  // 가-힣
    if (isWhiteSpace(c)) return true;
    switch (c) {
        case 0x318D: case 0x119E: case 0x11A2: case 0x2022: case 0x2025:
        case 0x00B7: case 0xFE55: case 0x4E10: case 0x3163: case 0x3161:
            return true;
        default:
            return false;
    }
}

bool allDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

// The pattern is anchored at the start and needs one character: only the beginning of the
// text decides.
bool isValidName(const std::string& text) {
    auto first = firstCodePoint(text);
    return first && isNameCharacter(*first);
}

bool isValidPhoneNumber(const std::string& text) {
    const size_t length = platform::utf16Length(text);
    if (length != 10 && length != 11) return false;
    // "|" inside the class is a character the pattern allows, as written.
    static const std::regex pattern("01([0|1|6|7|8|9]?)?([0-9]{3,4})?([0-9]{4})");
    return std::regex_match(text, pattern);
}

bool isValidRegistrationNumber(const std::string& front, const std::string& back) {
    if (front.size() != 6 || back.size() != 7 || !allDigits(front) || !allDigits(back)) return false;
    static const int weights[] = {2, 3, 4, 5, 6, 7, 8, 9, 2, 3, 4, 5};
    const std::string digits = front + back;
    int sum = 0;
    for (int i = 0; i < 12; ++i) sum += weights[i] * (digits[static_cast<size_t>(i)] - '0');
    return (11 - sum % 11) % 10 == digits[12] - '0';
}

bool isValidForeignRegistrationNumber(const std::string& number) {
    if (number.size() != 13 || !allDigits(number)) return false;
    auto d = [&number](size_t i) { return number[i - 1] - '0'; };
    if ((10 * d(8) + d(9)) % 2 != 0) return false;
    static const int weights[] = {2, 3, 4, 5, 6, 7, 8, 9, 2, 3, 4, 5};
    int sum = 0;
    for (size_t i = 1; i <= 12; ++i) sum += weights[i - 1] * d(i);
    return (13 - sum % 11) % 10 == d(13);
}

}  // namespace app
