#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Json.h"
#include "platform/maker/VelmoraLogger.h"

// One log line through a (possibly absent) maker logger, with the caller's file and line.
#define APP_LOG(logger, function, ...)                                                        \
    do {                                                                                      \
        if (auto app_log_logger_ = (logger))                                                  \
            app_log_logger_->log(__FILE__, __LINE__, function,                                \
                                 std::vector<platform::Json>{__VA_ARGS__});                   \
    } while (0)

namespace app {

// An optional text as a log argument: the text, or null when absent.
inline platform::Json logValue(const std::optional<std::string>& text) {
    return text ? platform::Json(*text) : platform::Json();
}

}  // namespace app
