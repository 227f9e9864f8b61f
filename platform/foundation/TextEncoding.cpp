/*
 * Converts between UTF-8 and other byte encodings, and compares or upper-cases text by ASCII rules
 * alone. decodeText and encodeText check UTF-8 themselves and send the other encodings through
 * convert(), which runs iconv in buffer-sized steps. A conversion is whole or fails: no partial
 * text is returned.
 */
#include "platform/foundation/TextEncoding.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>

#include "platform/foundation/Url.h"

namespace platform {

namespace {

const char* iconvName(TextEncoding encoding) {
    switch (encoding) {
    case TextEncoding::Utf8: return "UTF-8";
    case TextEncoding::Latin1: return "ISO-8859-1";
    case TextEncoding::Cp949: return "CP949";
    case TextEncoding::EucKr:
    case TextEncoding::MacKorean: return "EUC-KR";
    }
    return "UTF-8";
}

// One whole conversion; none on any invalid or unrepresentable sequence.
std::optional<std::string> convert(const char* from, const char* to, std::string_view input) {
    // iconv_open takes the target first, the reverse of this function's parameters.
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    // iconv wants a pointer to non-const input, hence the copy.
    std::string inCopy(input);
    char* in = inCopy.data();
    size_t inLeft = inCopy.size();
    char buffer[4096];
    bool ok = true;
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<size_t>(outPtr - buffer));
        // E2BIG only means that the buffer is full: iconv has moved `in` and `inLeft` past what it
        // converted, so the next round goes on from there with an emptied buffer.
        if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
            ok = false;  // EILSEQ, or a sequence cut off at the end (EINVAL)
            break;
        }
    }
    if (ok) {
        // Returns a stateful encoding to its initial shift state.
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
        out.append(buffer, static_cast<size_t>(outPtr - buffer));
    }
    iconv_close(cd);
    if (!ok) return std::nullopt;
    return out;
}

}  // namespace

std::optional<std::string> decodeText(const Bytes& bytes, TextEncoding encoding) {
    std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (encoding == TextEncoding::Utf8) {
        if (!isValidUtf8(raw)) return std::nullopt;
        return std::string(raw);
    }
    return convert(iconvName(encoding), "UTF-8", raw);
}

std::optional<Bytes> encodeText(std::string_view utf8, TextEncoding encoding) {
    // Checked before the encoding is looked at, so invalid text fails the same way for all of
    // them.
    if (!isValidUtf8(utf8)) return std::nullopt;
    if (encoding == TextEncoding::Utf8) return bytesOf(utf8);
    auto converted = convert("UTF-8", iconvName(encoding), utf8);
    if (!converted) return std::nullopt;
    return bytesOf(*converted);
}

std::string asciiUpper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal is given no end for b and would read past a
    // shorter one.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return fold(x) == fold(y);
           });
}

}  // namespace platform
