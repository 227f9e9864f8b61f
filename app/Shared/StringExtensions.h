#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "platform/ui/Controls.h"

// Text helpers that count in characters as the patient sees them (extended grapheme
// clusters: a Hangul syllable written as three jamo is one character), not in bytes.
// Offsets outside the text are clamped to it, so no helper reads past its end.
namespace app {

// Byte offsets in the UTF-8 text where each character starts, followed by the text's size.
std::vector<size_t> characterBoundaries(const std::string& text);
size_t characterCount(const std::string& text);

// The one character at the offset; empty when the offset is not within the text.
std::string character(const std::string& text, size_t offset);

// Eleven characters as 3-4-4 groups, ten as 3-3-4, joined by "-"; any other text unchanged.
std::string formattedPhoneNumber(const std::string& text);
// The text without the ASCII blanks (space, tab, line ends, form feed) at either end.
std::string trimmed(const std::string& text);

// Characters from the lower offset up to, not including, the upper one.
std::string substring(const std::string& text, size_t lower, size_t upper);
// The platform's range form: from location, length characters.
std::string substring(const std::string& text, platform::TextRange range);
// From a through b.
std::string substringThrough(const std::string& text, size_t a, size_t b);
// From the start up to, not including, b.
std::string substringUpTo(const std::string& text, size_t b);
// From the start through b.
std::string substringThrough(const std::string& text, size_t b);
// From a to the end.
std::string substringFrom(const std::string& text, size_t a);

}  // namespace app
