#include "app/AppLog.h"

#include "platform/foundation/Log.h"

namespace app {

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
