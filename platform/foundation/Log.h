#pragma once
// Every byte the program writes to standard error passes here, and every line of it is one line,
// of bounded length, and no page floods it, however many places in the code it reaches:
// what a page sent (a call's arguments, an address, a text the application prints) may reach
// any line, from any call site, so the promise is kept here, where every line passes, not at
// each site.
// - One way in: a line of a place (write, logInfo and the others, the maker's logger); what the
//   program prints (print, in place of printf, one line a call; and printedStream, the stream
//   that takes standard output's place, one line for each line printed to it), tagged "print";
//   and the program's own words (writeRaw), the only text not tagged.
// - One line: a line's tag and message are written through appendOneLine (OneLine.h): no control
//   character, no line break, nothing but valid UTF-8, as visible escapes. So nothing a page
//   sends, however it reaches the log, can look like a line of its own (the program's words or
//   another tag's line) or act on a terminal. The program's own words keep their line breaks
//   and are escaped otherwise.
// - Bounded: a message is cut to kLineBytes of its escaped text, on a whole character or escape,
//   with a mark that says how long it was ("... (1048576 bytes)", as cutText); a printed line
//   so too, with the length of the whole line printed, however the stream was written in
//   pieces; a tag to kTagBytes; each line of the program's own words to kLineBytes.
// - The log as a whole writes a burst and then about ten lines a second, shared by the causes of
//   its lines (LogSites): the program itself and each site's pages, whichever code place writes a
//   line for them (the thread's Cause: OfSite). A cause that asks for no more than its
//   share loses no line, whatever the others do; a line its place wrote last for the same cause,
//   given again, is summed, written once an interval with its count. One line an interval counts
//   what was left out. Only the program's own words always pass. The time is the system's
//   monotonic clock, never the program's clock that a scenario moves by steps.
// - Nothing held is lost: the count of what was left out is written at a turn of the main loop
//   once its interval has ended; flushAll writes it, and a printed line not yet ended, whatever
//   their time, before the program's own words, and so does the exit.
// - The program's last word (writeLastWord) is the last line: nothing is written after it.
// This holds for standard error, the program's log. A sink a test installs gets each line as its
// caller gave it: tests count and read what the code says.
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "platform/PlatformExport.h"
#include "platform/foundation/Cause.h"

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
    // `file` and `line` name the place that writes (the caller's, unless given); `file` lives as
    // long as the program (__FILE__, __builtin_FILE()): places are told apart by it.
    static void write(LogLevel level, std::string_view tag, std::string_view message,
                      const char* file = __builtin_FILE(), int line = __builtin_LINE());
    // What the program prints, in place of printf: one line a call, tagged "print", of the
    // caller's place (APP_PRINT gives it); a line break that ends the text ends the line, any
    // other is escaped.
    [[gnu::format(printf, 3, 4)]] static void print(const char* file, int line, const char* format, ...);
    // A stream for standard output's place: each line printed to it is a line tagged "print"
    // (of one place: the stream), its pieces joined; a line not yet ended is held, its first
    // kLineBytes and its length, until its line break or flushAll.
    static FILE* printedStream();
    // The program's own words, no level or tag (never a page's text): they go out at once, after
    // every line logged before them, so that the log keeps the order things happened in
    // whichever thread wrote them; no bound holds them back. A sink gets them as an Info line
    // without a tag.
    static void writeRaw(std::string_view text);
    // One line of the program's own words that names a value it was given (a path, an option, a
    // scenario's line, an engine's reason): as writeRaw after everything held (flushAll), the
    // value's line breaks escaped too.
    static void writeOwnLine(std::string_view text);
    // The program's last word, after everything the log holds (flushAll): nothing is written to
    // standard error after it, whatever thread would still write a line (a block the end gave up
    // on), a count of what was left out among them. Once.
    static void writeLastWord(std::string_view text);
    // Writes the lines buffered, and the count of what was left out once its interval has ended
    // (each turn of the main loop).
    static void flush();
    // Writes everything held: the count of what was left out and a printed line not yet ended,
    // whatever their time. The program's own lines (writeOwnLine) and its last word do so first.
    static void flushAll();
    static void setSink(Sink sink);  // empty restores stderr
    static void setMinimumLevel(LogLevel level);
    // The monotonic seconds the log's bounds read (a test drives them); empty restores the
    // system's. Either way the places and the whole log's burst start afresh.
    static void setTimeForTesting(std::function<double()> now);

    // Whose lines a thread writes while one lives: the pages of `site` (a site's name, siteOfUrl),
    // or the program's own with an empty one (the thread's Cause, its call kept).
    class PLATFORM_EXPORT OfSite {
    public:
        explicit OfSite(std::string site);
        ~OfSite();
        OfSite(const OfSite&) = delete;
        OfSite& operator=(const OfSite&) = delete;

    private:
        Cause::Scope scope_;
    };
    // The cause of the lines this thread writes now: a site, or empty for the program.
    static const std::string& site();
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

// What printf would write for these arguments, whole whatever its length (a line's bound is the
// log's to keep); empty when the format cannot be written.
PLATFORM_EXPORT std::string formattedText(const char* format, va_list arguments);

}  // namespace platform
