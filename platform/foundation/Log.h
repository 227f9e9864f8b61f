#pragma once
// Every line the log writes is one line, of bounded length, and no place in the code floods it:
// what a page sent (a call's arguments, an address) may reach any line, from any call site, so
// the promise is kept here, where every line passes, not at each site.
// - One line: a line's tag and message carry no control character and no line break. C0 controls
//   (NUL, BEL, ESC, CR, LF, TAB, ...), DEL, the C1 controls (U+0080..U+009F) and bytes that are
//   not valid UTF-8 are written as visible escapes (`\n`, `\r`, `\t`, `\x1B`, `\xC2\x9B`); valid
//   UTF-8 (Korean text) and every other printable character, the backslash included, stay as they
//   are. So nothing a page sends can look like a line of its own or act on a terminal. The
//   program's own words (writeRaw) keep their line breaks and are escaped otherwise.
// - Bounded: a message is cut to kLineBytes of its escaped text, on a whole character or escape,
//   with a mark that says how long it was ("... (1048576 bytes)", as cutText); a tag to
//   kTagBytes; each line of the program's own words to kLineBytes.
// - Each place in the code (its file and line: logInfo and the others take the caller's, the
//   maker's logger passes its own caller's) writes a burst of lines an interval, then one line
//   that counts what it left out (LogSites). The time is the system's monotonic clock, never
//   the program's clock that a scenario moves by steps.
// - Nothing held is lost: counts not yet written are written at each turn of the main loop once
//   their interval has ended, before the program's own words (writeRaw: its last word among
//   them) and at exit.
// This holds for standard error, the program's log. A sink a test installs gets each line as its
// caller gave it: tests count and read what the code says.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/PlatformExport.h"

namespace platform {

enum class LogLevel { Debug = 0, Info = 1, Warning = 2, Error = 3 };

// One small logger for the project's own code. Writes to stderr unless a test installs a
// sink. Never pass a token, key, cookie or identity number in the clear: use redact().
// Lines to stderr are buffered: they go out at each turn of the main loop, with every error
// line, when the buffer fills and at exit (flush() sends them at once).
class PLATFORM_EXPORT Log {
public:
    // A message's and a raw line's bound, and a tag's: far above any routine line's (a page's
    // lines are cut to about 1 KiB before they come here).
    static constexpr size_t kLineBytes = 2048;
    static constexpr size_t kTagBytes = 128;

    using Sink = std::function<void(LogLevel, const std::string& tag, const std::string& message)>;
    // `file` and `line` name the place that writes (the caller's, unless given).
    static void write(LogLevel level, std::string_view tag, std::string_view message,
                      const char* file = __builtin_FILE(), int line = __builtin_LINE());
    // Text as it stands, no level or tag (a program's own words, what it prints): it goes out
    // at once, after every line logged before it, so that the log keeps the order things
    // happened in whichever thread wrote them. A sink gets it as an Info line without a tag.
    static void writeRaw(std::string_view text);
    static void flush();
    static void setSink(Sink sink);  // empty restores stderr
    static void setMinimumLevel(LogLevel level);
    // The monotonic seconds the bound of each place reads (a test drives them); empty restores
    // the system's. Either way the places start afresh.
    static void setTimeForTesting(std::function<double()> now);
};

inline void logDebug(std::string_view tag, std::string_view m, const char* file = __builtin_FILE(),
                     int line = __builtin_LINE()) {
    Log::write(LogLevel::Debug, tag, m, file, line);
}
inline void logInfo(std::string_view tag, std::string_view m, const char* file = __builtin_FILE(),
                    int line = __builtin_LINE()) {
    Log::write(LogLevel::Info, tag, m, file, line);
}
inline void logWarning(std::string_view tag, std::string_view m, const char* file = __builtin_FILE(),
                       int line = __builtin_LINE()) {
    Log::write(LogLevel::Warning, tag, m, file, line);
}
inline void logError(std::string_view tag, std::string_view m, const char* file = __builtin_FILE(),
                     int line = __builtin_LINE()) {
    Log::write(LogLevel::Error, tag, m, file, line);
}

// Shows only the first and last two characters of a secret ("ab...yz (32)"), each edge only
// when it is plain ASCII (never part of a Korean character); short values are hidden whole.
PLATFORM_EXPORT std::string redact(std::string_view secret);

// Text of which a log line may carry at most `maxBytes` (what a page chose: a call's name, an
// address): the text itself when it fits, else its first bytes up to a whole UTF-8 character
// and a mark that says how long it was ("abc... (1048576 bytes)"), the whole no longer than
// maxBytes and the mark.
PLATFORM_EXPORT std::string cutText(std::string_view text, size_t maxBytes);

}  // namespace platform
