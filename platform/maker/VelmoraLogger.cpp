#include "platform/maker/VelmoraLogger.h"
#include "platform/FalseWarnings.h"

#include <deque>

#include "platform/foundation/Log.h"
#include "platform/providers/StandInRecorder.h"

namespace platform {
namespace {

constexpr size_t kHistoryLimit = 2000;
std::mutex historyMutex;
std::deque<std::string> history;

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
        std::lock_guard lock(historyMutex);
        history.push_back(entry);
        if (history.size() > kHistoryLimit) history.pop_front();
    }
    // Bounded as the caller's place, not this one's: every maker line passes here.
    Log::write(level, "Velmora", baseName(file) + ":" + std::to_string(line) + " " + entry, file, line);
}

void VelmoraLogger::write(bool error, const char* file, int line, const char* function,
                          const std::vector<Json>* values) {
    const std::string entry = values ? entryOf(function, *values) : std::string(function ? function : "");
    writeEntry(error ? LogLevel::Error : (values ? LogLevel::Info : LogLevel::Debug), file, line, entry);
}

std::vector<std::string> VelmoraLogger::recentLines() {
    std::lock_guard lock(historyMutex);
    return {history.begin(), history.end()};
}

void VelmoraLogger::resetForTesting() {
    std::lock_guard lock(historyMutex);
    history.clear();
}

}  // namespace platform
