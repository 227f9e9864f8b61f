#pragma once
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
