/*
 * Turns values into log entries and either writes them at once or hands them to the web view whose
 * page caused them. The hidden overloads reduce page values beforehand, so that a caller can log
 * their shape without their content.
 */
#include "app/AppLog.h"

#include "platform/foundation/Log.h"
#include "platform/web/WebView.h"

namespace app {

void pageLog(const std::shared_ptr<platform::VelmoraLogger>& logger, platform::WebView* webView,
             const std::string& cause, bool matters, const char* file, int line, const char* function,
             const std::vector<platform::Json>& values, const std::string& kind) {
    if (!logger) return;
    std::string entry = platform::VelmoraLogger::entryOf(function, values);
    // Runs later, when the view releases the line, so it shares ownership of the logger. The file
    // pointer is copied as it is and must stay valid until then, as __FILE__ does.
    auto writer = [logger, file, line](platform::LogLevel level, const std::string& text) {
        logger->writeEntry(level, file, line, text);
    };
    if (!webView) {
        writer(platform::LogLevel::Info, platform::cutText(entry, platform::ViewLines::kLineBytes));
        return;
    }
    // The cause must stay ahead of the moved entry: braces evaluate left to right, so the entry is
    // copied before it is emptied.
    platform::PageLine pageLine{cause.empty() ? entry : cause,
                                platform::LogLevel::Info,
                                std::move(entry),
                                matters,
                                std::move(writer),
                                kind.empty() ? std::string() : platform::VelmoraLogger::entryOf(function, {kind})};
    webView->tellPageLine(std::move(pageLine));
}

platform::Json hidden(const std::string& text) { return platform::redact(text); }

platform::Json hidden(const std::optional<std::string>& text) {
    return text ? platform::Json(platform::redact(*text)) : platform::Json();
}

platform::Json hidden(const platform::Json& value) {
    if (value.is_object()) {
        platform::Json keys = platform::Json::array();
        for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
        return keys;
    }
    if (value.is_array()) return "[" + std::to_string(value.size()) + " items]";
    if (value.is_string()) return platform::redact(value.get<std::string>());
    return value;
}

}  // namespace app
