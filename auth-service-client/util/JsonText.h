#pragma once
#include <optional>
#include <string_view>

#include "platform/foundation/Json.h"

namespace pemblo {

// The deepest nesting accepted in JSON that comes from outside (server replies, files).
inline constexpr int kMaxJsonDepth = 64;

// Parses JSON from outside: none when it is malformed or nests deeper than kMaxJsonDepth.
// allowFragments admits a bare top-level scalar.
std::optional<platform::Json> parseOutsideJson(std::string_view text, bool allowFragments = true);

}  // namespace pemblo
