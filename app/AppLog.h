#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/maker/VelmoraLogger.h"

// One log line through a (possibly absent) maker logger, with the caller's file and line: of a
// page's call too (an operation's own line), held by the log's bounds alone (a place's burst,
// the whole log's rate: platform/foundation/Log.h).
#define APP_LOG(logger, function, ...)                                                        \
    do {                                                                                      \
        if (auto app_log_logger_ = (logger))                                                  \
            app_log_logger_->log(__FILE__, __LINE__, function,                                \
                                 std::vector<platform::Json>{__VA_ARGS__});                   \
    } while (0)

// What the application prints, in place of printf: one log line a call (tagged "print"), of the
// caller's place, escaped, cut and bounded as every log line is (platform/foundation/Log.h).
#define APP_PRINT(...) ::platform::Log::print(__FILE__, __LINE__, __VA_ARGS__)

// A line a view's page caused (a call it made, a step of its navigation): told through the
// view's lines, the bound in time of the lines pages cause again and again
// (platform/web/PageLines.h: a repeat is summed with its count, what the page chose is cut),
// and written as APP_LOG writes it once the bound lets it out. `cause` sums it (the line itself
// when empty); `matters` puts it before the view's routine lines. Without a view it is written
// at once, cut alike.
#define APP_PAGE_LOG(logger, webView, cause, matters, function, ...)                                  \
    app::pageLog((logger), (webView), (cause), (matters), __FILE__, __LINE__, function,                \
                 std::vector<platform::Json>{__VA_ARGS__})

// A line that matters of a kind a page can make as many causes of as it likes (one for each
// host it frames): the first few causes are told as they are; those beyond are summed under
// `kind`, written as the line `function | kind` (platform::PageLine::kind).
#define APP_PAGE_LOG_OF_A_KIND(logger, webView, cause, kind, function, ...)                            \
    app::pageLog((logger), (webView), (cause), true, __FILE__, __LINE__, function,                     \
                 std::vector<platform::Json>{__VA_ARGS__}, (kind))

// A routine line of a kind whose causes a page can make without end (a call of each name it
// makes up, a hand-off of each scheme): the first causes of the last minute are told as they
// are, those beyond summed under `kind`, written as the line `function | kind`.
#define APP_PAGE_LOG_ROUTINE_OF_A_KIND(logger, webView, kind, function, ...)                             \
    app::pageLog((logger), (webView), "", false, __FILE__, __LINE__, function,                         \
                 std::vector<platform::Json>{__VA_ARGS__}, (kind))

namespace platform {
class WebView;
}

namespace app {

void pageLog(const std::shared_ptr<platform::VelmoraLogger>& logger, platform::WebView* webView,
             const std::string& cause, bool matters, const char* file, int line, const char* function,
             const std::vector<platform::Json>& values, const std::string& kind = {});

// The kind of a call refused to a page of another host: the hosts beyond the first few.
inline constexpr const char* kRefusedCallOfMoreHosts =
    "refused a call from a page of another host, one of more hosts than the first ones of the last minute";

// The kinds of the routine lines of what a page asks for: its calls and hand-offs by name, its
// refused hand-offs by host, beyond the first ones of the last minute.
inline constexpr const char* kCallsOfMoreNames =
    "jscall, one of more names than the first ones of the last minute";
inline constexpr const char* kHandOffsOfMoreSchemes =
    "open, one of more schemes than the first ones of the last minute";
inline constexpr const char* kUnhandedOfMoreSchemes =
    "not handed to the system, one of more schemes than the first ones of the last minute";
inline constexpr const char* kRefusedHandOffsOfMoreHosts =
    "refused a hand-off from a frame of another host, one of more hosts than the first ones of the last minute";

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
