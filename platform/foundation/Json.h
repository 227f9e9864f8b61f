#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/PlatformExport.h"

namespace platform {

// Dictionaries keep insertion order, as the system's JSON texts depend on it.
using Json = nlohmann::ordered_json;

namespace json {

// The platform serialiser's text: compact has no blanks, writes "/" as "\/", keeps non-ASCII
// raw and escapes control characters; whole-valued doubles are written without a fraction.
PLATFORM_EXPORT std::string compact(const Json& value);
// Two-space indent and `"key" : value`; empty containers as "{\n\n}" / "[\n\n]".
PLATFORM_EXPORT std::string pretty(const Json& value);
// How deep arrays and objects may nest in a parsed text. Every text from outside (a page,
// a push, a server, a file) is parsed here, so no value deeper than this reaches the
// recursive code that copies, compares and writes values.
constexpr int kMaxDepth = 256;

// Strict parse; none on malformed text or on nesting deeper than kMaxDepth (logged).
// allowFragments admits a bare top-level scalar.
PLATFORM_EXPORT std::optional<Json> parse(std::string_view text, bool allowFragments = true);
// Whether the arrays and objects of a text nest deeper than maxDepth; texts inside strings
// do not count. Looks at brackets only, so a malformed text may pass.
PLATFORM_EXPORT bool nestsTooDeep(std::string_view text, int maxDepth = kMaxDepth);
// Parse that insists on an object at the top.
PLATFORM_EXPORT std::optional<Json> parseObject(std::string_view text);

// The text under a key of an object; none when the value is missing or not a string, or
// when the value is not an object.
PLATFORM_EXPORT std::optional<std::string> textAt(const Json& object, const char* key);
// The keys of an object (an empty array for anything else): what a log may show of a
// dictionary whose values are personal.
PLATFORM_EXPORT Json keysOf(const Json& object);

}  // namespace json
}  // namespace platform
