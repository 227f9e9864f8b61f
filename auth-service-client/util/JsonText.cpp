#include "auth-service-client/util/JsonText.h"

namespace pemblo {

namespace {

// The deepest bracket nesting of the text, strings skipped; stops counting past the bound.
bool withinDepth(std::string_view text, int bound) {
    int depth = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > bound) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

}  // namespace

std::optional<platform::Json> parseOutsideJson(std::string_view text, bool allowFragments) {
    if (!withinDepth(text, kMaxJsonDepth)) return std::nullopt;
    return platform::json::parse(text, allowFragments);
}

}  // namespace pemblo
