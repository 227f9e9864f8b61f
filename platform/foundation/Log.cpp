#include "platform/foundation/Log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/foundation/LogSites.h"

namespace platform {

namespace {

// Lines gather here and reach standard error in one write: at each turn of the main loop,
// with any error line, when the buffer fills, and at exit. Once exit has begun every line is
// written at once (objects torn down later may still log).
constexpr size_t kBufferLimit = 16 * 1024;

struct LogState {
    std::mutex mutex;
    Log::Sink sink;
    std::string buffer;
    bool exiting = false;
    LogSites sites;
    std::function<double()> testTime;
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

// The length of the valid UTF-8 character of two or more bytes at text[at], or 0 when the
// bytes there are none (a stray continuation, an overlong form, a surrogate, past U+10FFFF,
// cut short).
size_t utf8Length(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    return length;
}

void appendByteEscape(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    switch (c) {
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        default: break;
    }
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
}

// Appends `text` escaped (one line: no control character, no line break, nothing but valid
// UTF-8), at most `maxBytes` of it, each character or escape whole; a text that does not fit
// ends with a mark of how long it was.
void appendOneLine(std::string& out, std::string_view text, size_t maxBytes) {
    std::string piece;
    const size_t start = out.size();
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t length = 1;
        piece.clear();
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F) appendByteEscape(piece, c);
            else piece += static_cast<char>(c);
        } else if ((length = utf8Length(text, i)) == 0) {
            length = 1;
            appendByteEscape(piece, c);
        } else if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0080..U+009F: the C1 controls (a terminal's CSI among them).
            appendByteEscape(piece, c);
            appendByteEscape(piece, static_cast<unsigned char>(text[i + 1]));
        } else {
            piece.append(text.substr(i, length));
        }
        if (out.size() - start + piece.size() > maxBytes) {
            out += "... (" + std::to_string(text.size()) + " bytes)";
            return;
        }
        out += piece;
        i += length;
    }
}

// Call with the lock held: the counts of lines left out, of the places whose interval has
// ended, or of all.
void takeCounts(LogState& s, bool all) { s.sites.takeCounts(monotonicNow(s), all, s.buffer); }

void endOfLog() {
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    takeCounts(s, true);
    writeOut(s.buffer);
    s.exiting = true;
}

}  // namespace

void Log::write(LogLevel level, std::string_view tag, std::string_view message, const char* file, int line) {
    if (!gHasSink.load() && static_cast<int>(level) < gMinimum.load()) return;
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.sink) {
        s.sink(level, std::string(tag), std::string(message));
        return;
    }
    if (static_cast<int>(level) < gMinimum.load()) return;
    std::string& b = s.buffer;
    if (!s.sites.admit(file ? file : "", line, monotonicNow(s), b)) return;
    b += '[';
    b += levelName(level);
    b += "] ";
    appendOneLine(b, tag, kTagBytes);
    b += ": ";
    appendOneLine(b, message, kLineBytes);
    b += '\n';
    if (level >= LogLevel::Error || b.size() >= kBufferLimit || s.exiting) writeOut(b);
}

void Log::writeRaw(std::string_view text) {
    if (text.empty()) return;
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.sink) {
        s.sink(LogLevel::Info, std::string(), std::string(text));
        return;
    }
    // What was left out is told before the program's own words: its last word is the last line.
    takeCounts(s, true);
    // Its own line breaks stay; each line is one line otherwise.
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        const bool broken = end != std::string_view::npos;
        if (!broken) end = text.size();
        appendOneLine(s.buffer, text.substr(start, end - start), kLineBytes);
        if (broken) s.buffer += '\n';
        start = end + 1;
    }
    writeOut(s.buffer);
}

void Log::flush() {
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    takeCounts(s, false);
    if (!s.buffer.empty()) writeOut(s.buffer);
}

void Log::setSink(Sink sink) {
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    takeCounts(s, true);
    if (!s.buffer.empty()) writeOut(s.buffer);
    s.sink = std::move(sink);
    gHasSink.store(static_cast<bool>(s.sink));
}

void Log::setMinimumLevel(LogLevel level) { gMinimum.store(static_cast<int>(level)); }

void Log::setTimeForTesting(std::function<double()> now) {
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    takeCounts(s, true);
    if (!s.buffer.empty()) writeOut(s.buffer);
    s.testTime = std::move(now);
    s.sites.reset();
}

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

std::string cutText(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    size_t cut = maxBytes;
    // Never half a character: back to the first byte of the one the cut falls in.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) + "... (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace platform
