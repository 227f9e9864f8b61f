#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/PlatformExport.h"
#include "platform/ui/Font.h"
#include "platform/ui/Geometry.h"

namespace platform {

// How the interface model measures text. There are no font files: the measure is a fixed
// rule, the same on every machine, so that layouts and tests agree everywhere.
//   - Each code point of the UTF-8 text advances the pen: wide characters (Hangul syllables
//     and jamo, CJK ideographs and symbols, kana, full-width forms) by 1.0 x the point size;
//     combining marks and the conjoining vowel and final jamo by 0; a space by 0.3 x; every
//     other character by 0.55 x (0.6 x in a bold font).
//   - A line is as high as 1.2 x the point size. Widths and heights are rounded up to whole
//     points.
//   - Wrapping breaks at spaces; a word longer than the width breaks between characters; a
//     line feed always breaks. Spaces at a break are not counted.
double textAdvance(std::u32string_view codePoints, const Font& font);
// The width of the text on one line (line feeds are ignored).
PLATFORM_EXPORT double textWidth(std::string_view utf8, const Font& font);
// The lines the text falls into within the width (0: no limit, only line feeds break).
PLATFORM_EXPORT std::vector<std::string> wrapText(std::string_view utf8, const Font& font, double maxWidth);
// The size the text needs within the width, at most maxLines lines (0: any number); an empty
// text needs nothing.
PLATFORM_EXPORT Size textBoundingSize(std::string_view utf8, const Font& font, double maxWidth, int maxLines = 0);
PLATFORM_EXPORT double textLineHeight(const Font& font);

}  // namespace platform
