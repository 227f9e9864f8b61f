#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Dictionaries keep insertion order, as the system's JSON texts depend on it.
using Json = nlohmann::ordered_json;

namespace json {

// The platform serialiser's text: compact has no blanks, writes "/" as "\/", keeps non-ASCII
// raw and escapes control characters; whole-valued doubles are written without a fraction.
std::string compact(const Json& value);
// Two-space indent and `"key" : value`; empty containers as "{\n\n}" / "[\n\n]".
std::string pretty(const Json& value);
// Strict parse; none on malformed text. allowFragments admits a bare top-level scalar.
std::optional<Json> parse(std::string_view text, bool allowFragments = true);
// Parse that insists on an object at the top.
std::optional<Json> parseObject(std::string_view text);

}  // namespace json
}  // namespace platform
