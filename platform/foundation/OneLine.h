#pragma once
// A text written where a reader or a terminal takes each line as one (the log, the journal) is
// one line, of bounded length, whatever it holds: what a page sent may reach either, so both
// write every text through this one function.
// - One line: C0 controls (NUL, BEL, ESC, CR, LF, TAB, ...), DEL, the C1 controls
//   (U+0080..U+009F), the line and paragraph separators (U+2028, U+2029), the bidirectional
//   controls (U+061C, U+200E, U+200F, U+202A..U+202E, U+2066..U+2069) and bytes that are not
//   valid UTF-8 are written as visible escapes (`\n`, `\r`, `\t`, `\x1B`, `\xC2\x9B`,
//   `\xE2\x80\xAE`); valid UTF-8 (Korean text) and every other printable character, the
//   backslash included, stay as they are. So no text can end a line and start one of its own,
//   act on a terminal or turn the rest of a line around.
// - Bounded: at most maxBytes of the escaped text, cut on a whole character or escape, with a
//   mark that says how long the text was ("... (1048576 bytes)", as cutText).
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/PlatformExport.h"

namespace platform {

// Appends `text` as one line. `wholeBytes` is the length of the text that `text` begins, when
// only its beginning was kept: the mark then says it, and is written even when what was kept
// fits.
PLATFORM_EXPORT void appendOneLine(std::string& out, std::string_view text, size_t maxBytes,
                                   size_t wholeBytes = 0);
PLATFORM_EXPORT std::string oneLine(std::string_view text, size_t maxBytes);

}  // namespace platform
