#include "platform/foundation/Log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace platform {

namespace {
std::mutex gLogMutex;
Log::Sink gSink;
std::atomic<int> gMinimum{static_cast<int>(LogLevel::Info)};

const char* levelName(LogLevel level) {
    switch (level) {
        case LogLevel::Debug: return "D";
        case LogLevel::Info: return "I";
        case LogLevel::Warning: return "W";
        case LogLevel::Error: return "E";
    }
    return "?";
}
}  // namespace

void Log::write(LogLevel level, std::string_view tag, std::string_view message) {
    std::lock_guard<std::mutex> lock(gLogMutex);
    if (gSink) {
        gSink(level, std::string(tag), std::string(message));
        return;
    }
    if (static_cast<int>(level) < gMinimum.load()) return;
    std::fprintf(stderr, "[%s] %.*s: %.*s\n", levelName(level), static_cast<int>(tag.size()),
                 tag.data(), static_cast<int>(message.size()), message.data());
}

void Log::setSink(Sink sink) {
    std::lock_guard<std::mutex> lock(gLogMutex);
    gSink = std::move(sink);
}

void Log::setMinimumLevel(LogLevel level) { gMinimum.store(static_cast<int>(level)); }

std::string redact(std::string_view secret) {
    if (secret.size() < 8) return "(hidden " + std::to_string(secret.size()) + ")";
    return std::string(secret.substr(0, 2)) + "..." + std::string(secret.substr(secret.size() - 2)) +
           " (" + std::to_string(secret.size()) + ")";
}

}  // namespace platform
