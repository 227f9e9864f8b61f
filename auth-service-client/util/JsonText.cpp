/*
 * Measures nesting in the raw text first, so input that is too deep never reaches the parser.
 */
#include "auth-service-client/util/JsonText.h"

namespace pemblo {

std::optional<platform::Json> parseOutsideJson(std::string_view text, bool allowFragments) {
    if (platform::json::nestsTooDeep(text, kMaxJsonDepth)) return std::nullopt;
    return platform::json::parse(text, allowFragments);
}

}  // namespace pemblo
