/*
 * Estimates text size from a fixed width factor for each code point, multiplied by the point size.
 * UTF-8 input is decoded first, then either summed as one line by textWidth or split by
 * measureWrap. wrapText and textBoundingSize share measureWrap, so they break the same text at the
 * same places. Nothing is stored between calls, so they can come in any order.
 */
#include "platform/ui/TextMeasure.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

// Lenient UTF-8: a malformed byte counts as one character of its own.
std::u32string measureDecode(std::string_view s) {
    std::u32string out;
    size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The high bits of the lead byte give the number of bytes that follow: 110 means one, 1110
        // two, 11110 three. A stray continuation byte gets -1.
        int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
        // A sequence cut off by the end of the text is replaced byte by byte: a final ED 95
        // becomes two U+FFFD.
        if (extra < 0 || i + size_t(extra) >= s.size()) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // The mask keeps the payload bits of the lead byte, 0x0F when two bytes follow. ED 95 9C
        // gives 0xD, then 0x15 and 0x1C shifted in, which makes U+D55C.
        char32_t c = extra == 0 ? b : (b & (0x3F >> extra));
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            const auto n = static_cast<unsigned char>(s[i + size_t(k)]);
            if ((n & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (n & 0x3F);
        }
        if (!ok) {
            out.push_back(0xFFFD);
            // Only the lead byte is skipped, so a valid character right after it is still decoded.
            ++i;
            continue;
        }
        out.push_back(c);
        i += size_t(extra) + 1;
    }
    return out;
}

// Reverses measureDecode for well-formed text. A malformed byte comes back as the three bytes of
// U+FFFD, so the output can be longer than the input.
std::string measureEncode(std::u32string_view s) {
    std::string out;
    for (char32_t c : s) {
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Zero-width vowel and final jamo make a decomposed syllable as wide as a composed one: U+1100
// counts 1.0, U+1161 and U+11AB count 0.
double measureFactor(char32_t c, bool bold) {
    if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x1160 && c <= 0x11FF) || (c >= 0xD7B0 && c <= 0xD7FF) ||
        (c >= 0xFE00 && c <= 0xFE0F) || c == 0x200B || c == 0x200D)
        return 0;
    if ((c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
        (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
        (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD))
        return 1.0;
    if (c == U' ') return 0.3;
    return bold ? 0.6 : 0.55;
}

bool measureIsBold(const Font& font) {
    return font.bold || font.name.find("Bold") != std::string::npos || font.name.find("bold") != std::string::npos;
}

// Fills lines greedily, one paragraph at a time. An empty text gives one empty line, and a
// trailing line feed gives an extra empty line at the end.
std::vector<std::u32string> measureWrap(const std::u32string& text, const Font& font, double maxWidth) {
    std::vector<std::u32string> lines;
    size_t start = 0;
    while (true) {
        const size_t feed = text.find(U'\n', start);
        const std::u32string paragraph = text.substr(start, feed == std::u32string::npos ? std::u32string::npos : feed - start);
        if (maxWidth <= 0) {
            lines.push_back(paragraph);
        } else {
            std::u32string line;
            size_t i = 0;
            while (i <= paragraph.size()) {
                // The next word and the spaces before it.
                size_t wordStart = i;
                while (wordStart < paragraph.size() && paragraph[wordStart] == U' ') ++wordStart;
                size_t wordEnd = wordStart;
                while (wordEnd < paragraph.size() && paragraph[wordEnd] != U' ') ++wordEnd;
                // Only spaces or nothing remain, so trailing spaces are dropped. A paragraph of
                // spaces alone ends up as an empty line.
                if (wordStart == wordEnd) {
                    break;
                }
                const std::u32string spaces = paragraph.substr(i, wordStart - i);
                std::u32string word = paragraph.substr(wordStart, wordEnd - wordStart);
                // Spaces are kept only between words on the same line, which also drops those that
                // open a paragraph.
                const std::u32string joined = line.empty() ? word : line + spaces + word;
                // The rounded-up width is compared: three Latin letters at size 10 take 16.5,
                // count as 17 and do not fit in 16.5.
                if (std::ceil(textAdvance(joined, font)) <= maxWidth) {
                    line = joined;
                } else {
                    if (!line.empty()) {
                        lines.push_back(line);
                        line.clear();
                    }
                    // A word wider than the line breaks between characters.
                    while (std::ceil(textAdvance(word, font)) > maxWidth && word.size() > 1) {
                        // Starts at one so each pass consumes a character and the loop ends even
                        // when the width is narrower than one. Five Hangul syllables at size 10 in
                        // a width of 25 split into 2, 2 and 1.
                        size_t fit = 1;
                        while (fit < word.size() &&
                               std::ceil(textAdvance(std::u32string_view(word).substr(0, fit + 1), font)) <= maxWidth)
                            ++fit;
                        lines.push_back(word.substr(0, fit));
                        word = word.substr(fit);
                    }
                    // The remainder opens the next line, and following words may still join it.
                    line = word;
                }
                i = wordEnd;
            }
            lines.push_back(line);
        }
        if (feed == std::u32string::npos) break;
        start = feed + 1;
    }
    return lines;
}

}  // namespace

double textAdvance(std::u32string_view codePoints, const Font& font) {
    const bool bold = measureIsBold(font);
    double units = 0;
    for (char32_t c : codePoints) units += measureFactor(c, bold);
    return units * font.pointSize;
}

double textWidth(std::string_view utf8, const Font& font) {
    std::u32string text = measureDecode(utf8);
    // Left in, a line feed would count as an ordinary character of 0.55.
    text.erase(std::remove(text.begin(), text.end(), U'\n'), text.end());
    // The small subtraction absorbs floating-point noise: 0.55 x 100 comes out slightly above 55
    // and would otherwise round up to 56.
    return std::ceil(textAdvance(text, font) - 1e-9);
}

double textLineHeight(const Font& font) { return std::ceil(font.pointSize * 1.2 - 1e-9); }

std::vector<std::string> wrapText(std::string_view utf8, const Font& font, double maxWidth) {
    std::vector<std::string> out;
    for (const auto& line : measureWrap(measureDecode(utf8), font, maxWidth)) out.push_back(measureEncode(line));
    return out;
}

Size textBoundingSize(std::string_view utf8, const Font& font, double maxWidth, int maxLines) {
    // Needed because measureWrap returns one empty line for an empty text, which would give it a
    // line's height.
    if (utf8.empty()) return {0, 0};
    auto lines = measureWrap(measureDecode(utf8), font, maxWidth);
    // Cut before measuring, so a dropped line does not widen the result.
    if (maxLines > 0 && lines.size() > size_t(maxLines)) lines.resize(size_t(maxLines));
    double width = 0;
    for (const auto& line : lines) width = std::max(width, std::ceil(textAdvance(line, font) - 1e-9));
    // A single character can be wider than the limit, since wrapping never splits below one.
    if (maxWidth > 0) width = std::min(width, maxWidth);
    return {width, textLineHeight(font) * double(lines.size())};
}

}  // namespace platform
