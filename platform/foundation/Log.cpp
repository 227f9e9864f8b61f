#include "platform/foundation/Log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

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
};

LogState& state() {
    // Never destroyed: logging stays possible while other objects are torn down at exit.
    static LogState* s = [] {
        auto* created = new LogState();
        std::atexit([] { Log::flush(); state().exiting = true; });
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

}  // namespace

void Log::write(LogLevel level, std::string_view tag, std::string_view message) {
    if (!gHasSink.load() && static_cast<int>(level) < gMinimum.load()) return;
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.sink) {
        s.sink(level, std::string(tag), std::string(message));
        return;
    }
    if (static_cast<int>(level) < gMinimum.load()) return;
    std::string& b = s.buffer;
    b += '[';
    b += levelName(level);
    b += "] ";
    b += tag;
    b += ": ";
    b += message;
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
    s.buffer += text;
    writeOut(s.buffer);
}

void Log::flush() {
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.buffer.empty()) writeOut(s.buffer);
}

void Log::setSink(Sink sink) {
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.buffer.empty()) writeOut(s.buffer);
    s.sink = std::move(sink);
    gHasSink.store(static_cast<bool>(s.sink));
}

void Log::setMinimumLevel(LogLevel level) { gMinimum.store(static_cast<int>(level)); }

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
