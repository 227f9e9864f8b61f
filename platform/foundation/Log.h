#pragma once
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
    using Sink = std::function<void(LogLevel, const std::string& tag, const std::string& message)>;
    static void write(LogLevel level, std::string_view tag, std::string_view message);
    // Text as it stands, no level or tag (a program's own words, what it prints): it goes out
    // at once, after every line logged before it, so that the log keeps the order things
    // happened in whichever thread wrote them. A sink gets it as an Info line without a tag.
    static void writeRaw(std::string_view text);
    static void flush();
    static void setSink(Sink sink);  // empty restores stderr
    static void setMinimumLevel(LogLevel level);
};

inline void logDebug(std::string_view tag, std::string_view m) { Log::write(LogLevel::Debug, tag, m); }
inline void logInfo(std::string_view tag, std::string_view m) { Log::write(LogLevel::Info, tag, m); }
inline void logWarning(std::string_view tag, std::string_view m) { Log::write(LogLevel::Warning, tag, m); }
inline void logError(std::string_view tag, std::string_view m) { Log::write(LogLevel::Error, tag, m); }

// Shows only the first and last two characters of a secret ("ab...yz (32)"), each edge only
// when it is plain ASCII (never part of a Korean character); short values are hidden whole.
PLATFORM_EXPORT std::string redact(std::string_view secret);

// Text of which a log line may carry at most `maxBytes` (what a page chose: a call's name, an
// address): the text itself when it fits, else its first bytes up to a whole UTF-8 character
// and a mark that says how long it was ("abc... (1048576 bytes)"), the whole no longer than
// maxBytes and the mark.
PLATFORM_EXPORT std::string cutText(std::string_view text, size_t maxBytes);

}  // namespace platform
