/*
 * Cuts UTF-8 text by character with the help of ICU. characterBoundaries turns a text into byte
 * offsets, slice maps character positions to those offsets, and the public substring functions
 * only compute a lower and an upper position for it. trimmed works on bytes instead.
 */
#include "app/Shared/StringExtensions.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>

namespace app {

std::vector<size_t> characterBoundaries(const std::string& text) {
    std::vector<size_t> bounds{0};
    if (text.empty()) return bounds;
    UErrorCode status = U_ZERO_ERROR;
    // Over UTF-8 directly: the iterator's positions are byte offsets into the text.
    std::unique_ptr<UText, decltype(&utext_close)> utext(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status), &utext_close);
    std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> breaks(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status),
                                                                  &ubrk_close);
    // A failed open leaves its code in status, so this call is skipped and a null iterator is
    // never used; the check below catches failures of all three calls.
    if (U_SUCCESS(status)) ubrk_setUText(breaks.get(), utext.get(), &status);
    if (U_FAILURE(status)) {
        // Without segmentation every byte stands alone rather than losing the text.
        for (size_t i = 1; i <= text.size(); ++i) bounds.push_back(i);
        return bounds;
    }
    // ubrk_next first returns the boundary after 0, which bounds already holds. For "a" followed
    // by a two-byte letter the result is 0, 1, 3.
    for (int32_t at = ubrk_next(breaks.get()); at != UBRK_DONE; at = ubrk_next(breaks.get()))
        bounds.push_back(static_cast<size_t>(at));
    if (bounds.back() != text.size()) bounds.push_back(text.size());
    return bounds;
}

size_t characterCount(const std::string& text) { return characterBoundaries(text).size() - 1; }

namespace {

// The characters [lower, upper) of text whose boundaries are given, clamped to the text.
std::string slice(const std::string& text, const std::vector<size_t>& bounds, size_t lower, size_t upper) {
    // bounds holds at least the 0, so this does not wrap. Clamping upper alone is enough: a lower
    // position at or past the end then meets the empty-range test.
    const size_t count = bounds.size() - 1;
    upper = std::min(upper, count);
    if (lower >= upper) return "";
    return text.substr(bounds[lower], bounds[upper] - bounds[lower]);
}

std::string slice(const std::string& text, size_t lower, size_t upper) {
    return slice(text, characterBoundaries(text), lower, upper);
}

// b + 1 without wrapping round at the largest offset.
size_t pastOffset(size_t b) { return b == SIZE_MAX ? b : b + 1; }

}  // namespace

std::string character(const std::string& text, size_t offset) { return slice(text, offset, pastOffset(offset)); }

std::string formattedPhoneNumber(const std::string& text) {
    const auto bounds = characterBoundaries(text);
    const size_t count = bounds.size() - 1;
    if (count != 11 && count != 10) return text;
    // "abcdefghijk" becomes "abc-defg-hijk" and "abcdefghij" becomes "abc-def-ghij"; only the
    // count is tested, not whether the characters are digits.
    const size_t middle = count == 11 ? 4 : 3;
    return slice(text, bounds, 0, 3) + "-" + slice(text, bounds, 3, 3 + middle) + "-" +
           slice(text, bounds, 3 + middle, count);
}

std::string substring(const std::string& text, size_t lower, size_t upper) { return slice(text, lower, upper); }

std::string substring(const std::string& text, platform::TextRange range) {
    // location + length could wrap to a small number; capping it at SIZE_MAX makes slice run to
    // the end of the text.
    const size_t end = range.length > SIZE_MAX - range.location ? SIZE_MAX : range.location + range.length;
    return slice(text, range.location, end);
}

std::string substringThrough(const std::string& text, size_t a, size_t b) { return slice(text, a, pastOffset(b)); }

std::string substringUpTo(const std::string& text, size_t b) { return slice(text, 0, b); }

std::string substringThrough(const std::string& text, size_t b) { return slice(text, 0, pastOffset(b)); }

std::string substringFrom(const std::string& text, size_t a) { return slice(text, a, SIZE_MAX); }

std::string trimmed(const std::string& text) {
    // Searching bytes is enough, because an ASCII byte never occurs inside a multi-byte UTF-8
    // character.
    const char* blanks = " \t\n\r\v\f";
    size_t start = text.find_first_not_of(blanks);
    if (start == std::string::npos) return "";
    size_t end = text.find_last_not_of(blanks);
    return text.substr(start, end - start + 1);
}

}  // namespace app
