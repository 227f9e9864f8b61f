#include "platform/foundation/Log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/foundation/LogSites.h"
#include "platform/foundation/OneLine.h"

namespace platform {

namespace {

// Lines gather here and reach standard error in one write: at each turn of the main loop,
// with any error line, when the buffer fills, and at exit. Once exit has begun every line is
// written at once (objects torn down later may still log).
constexpr size_t kBufferLimit = 16 * 1024;

// What the printed stream holds of a line not yet ended: enough to cut it as any line is cut
// (an escape or a character is never shorter than its bytes).
constexpr size_t kPrintedHeld = Log::kLineBytes + 4;
constexpr const char* kPrintTag = "print";

struct LogState {
    std::mutex mutex;
    Log::Sink sink;
    std::string buffer;
    bool exiting = false;
    // The program's last word is written: nothing follows it on standard error.
    bool ended = false;
    LogSites sites;
    std::function<double()> testTime;
    // The printed stream's line not yet ended: its first bytes, and how long it is.
    std::string printed;
    size_t printedBytes = 0;
    // The line being written, as the log writes it (its room kept from line to line).
    std::string line;
};

double monotonicNow(const LogState& s) {
    if (s.testTime) return s.testTime();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void endOfLog();

LogState& state() {
    // Never destroyed: logging stays possible while other objects are torn down at exit.
    static LogState* s = [] {
        auto* created = new LogState();
        std::atexit(endOfLog);
        return created;
    }();
    return *s;
}

std::atomic<int> gMinimum{static_cast<int>(LogLevel::Info)};
// Whether a sink is set: a line below the minimum level is dropped without the lock, which
// a thread writing a full buffer to a slow standard error holds.
std::atomic<bool> gHasSink{false};

const char* levelName(LogLevel level) {
    switch (level) {
        case LogLevel::Debug: return "D";
        case LogLevel::Info: return "I";
        case LogLevel::Warning: return "W";
        case LogLevel::Error: return "E";
    }
    return "?";
}

// Call with the lock held.
void writeOut(std::string& buffer) {
    const char* data = buffer.data();
    size_t left = buffer.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // nowhere to write: the lines are dropped rather than piling up
        data += n;
        left -= static_cast<size_t>(n);
    }
    buffer.clear();
}

// Call with the lock held: a line of a place, through the bounds. `wholeBytes`: the length of
// the message that `message` begins, when only its beginning was kept (0: it is whole).
void writeLine(LogState& s, LogLevel level, std::string_view tag, std::string_view message, size_t wholeBytes,
               const char* file, int fileLine) {
    if (s.sink) {
        s.sink(level, std::string(tag), std::string(message));
        return;
    }
    if (static_cast<int>(level) < gMinimum.load() || s.ended) return;
    std::string& line = s.line;
    line.clear();
    line += '[';
    line += levelName(level);
    line += "] ";
    appendOneLine(line, tag, Log::kTagBytes);
    line += ": ";
    appendOneLine(line, message, Log::kLineBytes, wholeBytes);
    if (s.sites.admit(Cause::current().site, file ? file : "", fileLine, monotonicNow(s), message, line) != LogSites::Admission::Written)
        return;
    std::string& b = s.buffer;
    b += line;
    b += '\n';
    if (level >= LogLevel::Error || b.size() >= kBufferLimit || s.exiting) writeOut(b);
}

// Call with the lock held. The printed stream's lines, from its pieces: each line is written
// once its line break comes.
void takePrinted(LogState& s, std::string_view piece) {
    for (size_t start = 0; start < piece.size();) {
        size_t end = piece.find('\n', start);
        const bool ended = end != std::string_view::npos;
        if (!ended) end = piece.size();
        const std::string_view part = piece.substr(start, end - start);
        if (s.printed.size() < kPrintedHeld)
            s.printed.append(part.substr(0, kPrintedHeld - s.printed.size()));
        s.printedBytes += part.size();
        if (ended) {
            // The place of every line printed to the stream: this one.
            writeLine(s, LogLevel::Info, kPrintTag, s.printed, s.printedBytes, __builtin_FILE(), __builtin_LINE());
            s.printed.clear();
            s.printedBytes = 0;
        }
        start = end + 1;
    }
}

// Call with the lock held: what is held is written, whether its time has come or not (the
// program ends).
void takeAll(LogState& s) {
    if (s.printedBytes > 0) takePrinted(s, "\n");
    s.sites.takeSums(monotonicNow(s), true, s.buffer);
    s.sites.takeCount(monotonicNow(s), true, s.buffer);
    if (!s.buffer.empty()) writeOut(s.buffer);
}

void endOfLog() {
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.ended) takeAll(s);
    s.exiting = true;
}

// Call with the lock held: the program's own words, their line breaks kept, each line escaped.
void writeOwnWords(LogState& s, std::string_view text) {
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        const bool broken = end != std::string_view::npos;
        if (!broken) end = text.size();
        appendOneLine(s.buffer, text.substr(start, end - start), Log::kLineBytes);
        if (broken) s.buffer += '\n';
        start = end + 1;
    }
    writeOut(s.buffer);
}

}  // namespace

void Log::write(LogLevel level, std::string_view tag, std::string_view message, const char* file, int line) {
    if (!gHasSink.load() && static_cast<int>(level) < gMinimum.load()) return;
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    writeLine(s, level, tag, message, 0, file, line);
}

void Log::print(const char* file, int line, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string text = formattedText(format, arguments);
    va_end(arguments);
    // Its own line break ends the line; any other is the text's.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    write(LogLevel::Info, kPrintTag, text, file, line);
}

FILE* Log::printedStream() {
    cookie_io_functions_t toLog{};
    toLog.write = [](void*, const char* data, size_t size) -> ssize_t {
        LogState& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        takePrinted(s, std::string_view(data, size));
        return static_cast<ssize_t>(size);
    };
    FILE* stream = fopencookie(nullptr, "w", toLog);
    // Each piece reaches the log as it is printed: nothing waits in the stream for a line
    // break, or for an exit that comes after the program's last word.
    if (stream) std::setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}

namespace {

// The program's own words, after everything held when `held` (its last word among them); its
// last word ends the log.
void writeOwn(std::string_view text, bool held, bool last) {
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.sink) {
        s.sink(LogLevel::Info, std::string(), std::string(text));
        return;
    }
    if (s.ended) return;
    if (held) takeAll(s);
    writeOwnWords(s, text);
    s.ended = last;
}

}  // namespace

void Log::writeRaw(std::string_view text) {
    if (!text.empty()) writeOwn(text, false, false);
}

void Log::writeOwnLine(std::string_view text) { writeOwn(oneLine(text, kLineBytes) + "\n", true, false); }

void Log::writeLastWord(std::string_view text) { writeOwn(text, true, true); }

void Log::flush() {
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.sites.takeSums(monotonicNow(s), false, s.buffer);
    s.sites.takeCount(monotonicNow(s), false, s.buffer);
    if (!s.buffer.empty()) writeOut(s.buffer);
}

void Log::flushAll() {
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    takeAll(s);
}

void Log::setSink(Sink sink) {
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    takeAll(s);
    s.sink = std::move(sink);
    gHasSink.store(static_cast<bool>(s.sink));
}

void Log::setMinimumLevel(LogLevel level) { gMinimum.store(static_cast<int>(level)); }

void Log::setTimeForTesting(std::function<double()> now) {
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    takeAll(s);
    s.testTime = std::move(now);
    s.sites.reset();
}

Log::OfSite::OfSite(std::string site) : scope_(Cause{std::move(site), Cause::current().call}) {}
Log::OfSite::~OfSite() = default;

const std::string& Log::site() { return Cause::current().site; }

namespace {

// Two bytes of a multi-byte character would be half a character in the log, and a whole
// Hangul syllable of a name says too much: an edge shows only when it is plain ASCII.
std::string asciiEdge(std::string_view edge) {
    for (unsigned char c : edge)
        if (c >= 0x80) return {};
    return std::string(edge);
}

}  // namespace

std::string redact(std::string_view secret) {
    if (secret.size() < 8) return "(hidden " + std::to_string(secret.size()) + ")";
    return asciiEdge(secret.substr(0, 2)) + "..." + asciiEdge(secret.substr(secret.size() - 2)) + " (" +
           std::to_string(secret.size()) + ")";
}

std::string formattedText(const char* format, va_list arguments) {
    char small[256];
    va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(small, sizeof small, format, arguments);
    std::string text;
    if (length >= 0 && static_cast<size_t>(length) < sizeof small) {
        text.assign(small, static_cast<size_t>(length));
    } else if (length >= 0) {
        text.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<size_t>(length));
    }
    va_end(again);
    return text;
}

std::string cutText(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    size_t cut = maxBytes;
    // Never half a character: back to the first byte of the one the cut falls in.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) + "... (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace platform
