/*
 * Turns maker calls into text lines and sends each to two places: a bounded in-memory history
 * shared by all loggers, and the platform log. log() and errorLog() meet in write(), which picks
 * the level; entryOf() joins function and values, and writeEntry() delivers the line, also for
 * callers that bring a finished entry. The history has its own mutex because every logger writes
 * to it, while mutex_ guards one logger's build mode.
 */
#include "platform/maker/VelmoraLogger.h"
#include "platform/FalseWarnings.h"

#include "platform/foundation/KeptEntries.h"
#include "platform/foundation/Log.h"
#include "platform/providers/StandInRecorder.h"

namespace platform {
namespace {

// A page's calls write lines as long and as often as it likes (a callback name of a megabyte):
// the history keeps the latest, each cut (KeptEntries.h).
constexpr size_t kHistoryLimit = 2000;
constexpr size_t kHistoryBytes = 2 * 1024 * 1024;
std::mutex historyMutex;
KeptEntries<std::string> history(kHistoryLimit, kHistoryBytes);

std::string baseName(const char* file) {
    std::string path = file ? file : "";
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string valueText(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    return json::compact(value);
}

}  // namespace

VelmoraLogger::VelmoraLogger() { StandInRecorder::shared().record("logger.init"); }

void VelmoraLogger::setBuildMode(const std::string& mode) {
    {
        std::lock_guard lock(mutex_);
        buildMode_ = mode;
    }
    StandInRecorder::shared().record("logger.buildMode=" + mode);
}

std::string VelmoraLogger::buildMode() const {
    std::lock_guard lock(mutex_);
    return buildMode_;
}

void VelmoraLogger::log(const char* file, int line, const char* function) {
    write(false, file, line, function, nullptr);
}

void VelmoraLogger::log(const char* file, int line, const char* function, const std::vector<Json>& values) {
    write(false, file, line, function, &values);
}

void VelmoraLogger::errorLog(const char* file, int line, const char* function, const std::vector<Json>& values) {
    write(true, file, line, function, &values);
}

// The function "load" with the values "a" and 3 gives "load | a 3"; without values the bar is left
// out too.
std::string VelmoraLogger::entryOf(const char* function, const std::vector<Json>& values) {
    std::string entry = function ? function : "";
    if (!values.empty()) {
        entry += " |";
        VELMORA_FALSE_RESTRICT_BEGIN
        for (const auto& value : values) entry += " " + valueText(value);
        VELMORA_FALSE_RESTRICT_END
    }
    return entry;
}

void VelmoraLogger::writeEntry(LogLevel level, const char* file, int line, const std::string& entry) {
    {
        // The history takes a cut copy without place or level, while the platform log is handed
        // the whole entry. The size is read before the text is moved away.
        std::string kept = keptText(entry);
        const size_t bytes = kept.size();
        std::lock_guard lock(historyMutex);
        history.push(std::move(kept), bytes);
    }
    // Bounded as the caller's place, not this one's: every maker line passes here.
    Log::write(level, "Velmora", baseName(file) + ":" + std::to_string(line) + " " + entry, file, line);
}

void VelmoraLogger::write(bool error, const char* file, int line, const char* function,
                          const std::vector<Json>* values) {
    const std::string entry = values ? entryOf(function, *values) : std::string(function ? function : "");
    // A null values pointer marks a bare trace line and gives Debug; a list, even an empty one,
    // gives Info; an error is Error either way.
    writeEntry(error ? LogLevel::Error : (values ? LogLevel::Info : LogLevel::Debug), file, line, entry);
}

std::vector<std::string> VelmoraLogger::recentLines() {
    std::lock_guard lock(historyMutex);
    // Copied under the lock, so the caller's list does not change with later lines.
    return {history.entries().begin(), history.entries().end()};
}

void VelmoraLogger::resetForTesting() {
    std::lock_guard lock(historyMutex);
    history.clear();
}

}  // namespace platform
