#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "platform/PlatformExport.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"

namespace platform {

// The maker's logger. Every line names its source file, line and function; values are
// written after a "|" (texts as they are, anything else as compact JSON). Lines go to the
// platform log under the tag "Velmora" and to a short in-memory history that tests read.
// Callers never pass tokens, keys or identity numbers in the clear.
class PLATFORM_EXPORT VelmoraLogger {
public:
    VelmoraLogger();

    void setBuildMode(const std::string& mode);
    std::string buildMode() const;

    void log(const char* file, int line, const char* function);
    void log(const char* file, int line, const char* function, const std::vector<Json>& values);
    void errorLog(const char* file, int line, const char* function, const std::vector<Json>& values);
    // The line log() writes, but its file and line: "function | values".
    static std::string entryOf(const char* function, const std::vector<Json>& values);
    // Writes such a line as log() does (a page's line, once the bound of such lines lets it out).
    void writeEntry(LogLevel level, const char* file, int line, const std::string& entry);

    // The last lines written by any logger, oldest first: "function | values" (the file and
    // line are left out so that tests do not depend on them). The last 2,000 at most, 2 MiB
    // of them together, each cut to kKeptTextBytes (KeptEntries.h).
    static std::vector<std::string> recentLines();
    static void resetForTesting();

private:
    void write(bool error, const char* file, int line, const char* function, const std::vector<Json>* values);

    mutable std::mutex mutex_;
    std::string buildMode_;
};

}  // namespace platform
