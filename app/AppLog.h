#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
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

// A page's value as a log line may show it: text only through the logger's redaction,
// dictionaries by their keys, lists by their length; numbers and flags as they are.
platform::Json hidden(const std::string& text);
platform::Json hidden(const std::optional<std::string>& text);
platform::Json hidden(const platform::Json& value);
template <typename Number, std::enable_if_t<std::is_arithmetic_v<Number>, int> = 0>
platform::Json hidden(Number value) {
    return value;
}

// An optional text that may be shown as it is (a callback name): the text, or null.
inline platform::Json logValue(const std::optional<std::string>& text) {
    return text ? platform::Json(*text) : platform::Json();
}

}  // namespace app
