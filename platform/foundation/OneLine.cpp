#include "platform/foundation/OneLine.h"

#include <algorithm>

namespace platform {

namespace {

// The length of the valid UTF-8 character of two or more bytes at text[at], or 0 when the
// bytes there are none (a stray continuation, an overlong form, a surrogate, past U+10FFFF,
// cut short).
size_t utf8Length(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    return length;
}

// Writes the escape of one byte to `to`; answers its length.
size_t byteEscape(char* to, unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    to[0] = '\\';
    switch (c) {
        case '\n': to[1] = 'n'; return 2;
        case '\r': to[1] = 'r'; return 2;
        case '\t': to[1] = 't'; return 2;
        default: break;
    }
    to[1] = 'x';
    to[2] = kHex[c >> 4];
    to[3] = kHex[c & 0xF];
    return 4;
}

bool plain(unsigned char c) { return c >= 0x20 && c < 0x7F; }

// The characters that change how a terminal lays out what follows them, or break a line of
// their own: the bidirectional marks, embeddings, overrides and isolates (U+061C, U+200E,
// U+200F, U+202A..U+202E, U+2066..U+2069) and the line and paragraph separators (U+2028,
// U+2029). A page's override would show the rest of a line reversed.
bool layoutControl(std::string_view text, size_t at, size_t length) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
    if (length == 2) return byte(0) == 0xD8 && byte(1) == 0x9C;
    if (length != 3 || byte(0) != 0xE2) return false;
    const unsigned second = byte(1), third = byte(2);
    if (second == 0x80) return third == 0x8E || third == 0x8F || (third >= 0xA8 && third <= 0xAE);
    return second == 0x81 && third >= 0xA6 && third <= 0xA9;
}

}  // namespace

void appendOneLine(std::string& out, std::string_view text, size_t maxBytes, size_t wholeBytes) {
    size_t room = maxBytes;
    const auto mark = [&] { out += "... (" + std::to_string(std::max(wholeBytes, text.size())) + " bytes)"; };
    for (size_t i = 0; i < text.size();) {
        // A run of plain ASCII goes in one piece, as far as there is room.
        size_t run = i;
        const size_t runEnd = i + std::min(room, text.size() - i);
        while (run < runEnd && plain(static_cast<unsigned char>(text[run]))) ++run;
        if (run > i) {
            out.append(text.data() + i, run - i);
            room -= run - i;
            i = run;
            continue;
        }
        // A character of two or more bytes, or an escape: whole, or the cut.
        const auto c = static_cast<unsigned char>(text[i]);
        char piece[16];
        size_t written = 0;
        size_t taken = 1;
        if (c < 0x80) {
            written = plain(c) ? (piece[0] = static_cast<char>(c), 1) : byteEscape(piece, c);
        } else if ((taken = utf8Length(text, i)) == 0) {
            taken = 1;
            written = byteEscape(piece, c);
        } else if ((c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) || layoutControl(text, i, taken)) {
            // U+0080..U+009F: the C1 controls (a terminal's CSI among them); and the layout's.
            for (size_t b = 0; b < taken; ++b) written += byteEscape(piece + written, static_cast<unsigned char>(text[i + b]));
        } else {
            std::copy_n(text.data() + i, taken, piece);
            written = taken;
        }
        if (written > room) {
            mark();
            return;
        }
        out.append(piece, written);
        room -= written;
        i += taken;
    }
    // Only the beginning of a longer text was given.
    if (wholeBytes > text.size()) mark();
}

std::string oneLine(std::string_view text, size_t maxBytes) {
    std::string line;
    appendOneLine(line, text, maxBytes);
    return line;
}

}  // namespace platform
