// ICU's common library, for the character (grapheme cluster) boundaries of texts. Its header
// declares every function exported; here they stay inside the binary that links them.
#define U_EXPORT __attribute__((visibility("hidden")))
#define U_SHOW_CPLUSPLUS_API 0
#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include "platform/lazy/LazyLibrary.h"

namespace {
constinit platform::LazyLibrary icuLibrary{VELMORA_SONAME_ICU};
}  // namespace

VELMORA_LAZY(icuLibrary, UText*, utext_openUTF8, (UText * text, const char* s, int64_t length, UErrorCode* status),
             (text, s, length, status))
VELMORA_LAZY(icuLibrary, UText*, utext_close, (UText * text), (text))
VELMORA_LAZY(icuLibrary, UBreakIterator*, ubrk_open,
             (UBreakIteratorType type, const char* locale, const UChar* text, int32_t length, UErrorCode* status),
             (type, locale, text, length, status))
VELMORA_LAZY(icuLibrary, void, ubrk_setUText, (UBreakIterator * iterator, UText* text, UErrorCode* status),
             (iterator, text, status))
VELMORA_LAZY(icuLibrary, int32_t, ubrk_next, (UBreakIterator * iterator), (iterator))
VELMORA_LAZY(icuLibrary, void, ubrk_close, (UBreakIterator * iterator), (iterator))
