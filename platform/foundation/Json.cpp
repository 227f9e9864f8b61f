/*
 * Writes Json values as text with a recursive writer of its own and reads text through the
 * nlohmann parser behind two guards. compact and pretty run the same walk, one flag choosing the
 * blanks, so their output differs only in layout. parse turns away NUL bytes and deep nesting
 * before the parser sees the text, and parseObject narrows its answer to objects. Malformed text
 * comes back as an empty optional, not as an exception.
 */
#include "platform/foundation/Json.h"

#include <cmath>
#include <cstdio>

#include "platform/foundation/Log.h"

namespace platform::json {

namespace {

void writeString(std::string& out, const std::string& s) {
    out += '"';
    // The unsigned type matters: as a signed char, a UTF-8 byte such as 0xEC would be negative,
    // count as below 0x20 and be escaped as a control character.
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '/': out += "\\/"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

// Unsigned is tested first because is_number_integer() is also true for unsigned values; read as
// int64_t, 18446744073709551615 would come out as -1.
void writeNumber(std::string& out, const Json& v) {
    if (v.is_number_unsigned()) {
        out += std::to_string(v.get<uint64_t>());
    } else if (v.is_number_integer()) {
        out += std::to_string(v.get<int64_t>());
    } else {
        double d = v.get<double>();
        // JSON has no NaN or infinity. This test also has to come before the cast below, which is
        // undefined for such values.
        if (!std::isfinite(d)) {
            out += "null";
        } else if (d == std::floor(d) && std::fabs(d) < 1e15) {
            // 3.0 becomes "3" and reads back as an integer, so readers should ask for is_number(),
            // not for a float. The 1e15 bound keeps the cast well inside int64_t; larger values
            // take the dump() branch.
            out += std::to_string(static_cast<int64_t>(d));
        } else {
            out += Json(d).dump();  // shortest round-trip form
        }
    }
}

// `depth` is the level of the value's own brackets: children are indented at depth + 1, the
// closing bracket at depth. The stack grows with each level, and nothing here limits it.
void write(std::string& out, const Json& v, bool pretty, int depth) {
    auto indent = [&](int d) { out.append(static_cast<size_t>(d) * 2, ' '); };
    switch (v.type()) {
        case Json::value_t::object: {
            out += '{';
            if (v.empty()) {
                if (pretty) {
                    out += "\n\n";
                    indent(depth);
                }
                out += '}';
                return;
            }
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out += ',';
                first = false;
                if (pretty) {
                    out += '\n';
                    indent(depth + 1);
                }
                writeString(out, it.key());
                out += pretty ? " : " : ":";
                write(out, it.value(), pretty, depth + 1);
            }
            if (pretty) {
                out += '\n';
                indent(depth);
            }
            out += '}';
            return;
        }
        case Json::value_t::array: {
            out += '[';
            if (v.empty()) {
                if (pretty) {
                    out += "\n\n";
                    indent(depth);
                }
                out += ']';
                return;
            }
            bool first = true;
            for (const auto& e : v) {
                if (!first) out += ',';
                first = false;
                if (pretty) {
                    out += '\n';
                    indent(depth + 1);
                }
                write(out, e, pretty, depth + 1);
            }
            if (pretty) {
                out += '\n';
                indent(depth);
            }
            out += ']';
            return;
        }
        case Json::value_t::string: writeString(out, v.get_ref<const std::string&>()); return;
        case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
        case Json::value_t::null:
        case Json::value_t::discarded: out += "null"; return;
        // Binary has no JSON form and its content is lost here, so data and dates must go through
        // encodeTagged before they are written.
        case Json::value_t::binary: out += "null"; return;
        // What remains is the three number kinds: signed, unsigned and floating.
        default: writeNumber(out, v); return;
    }
}

}  // namespace

std::string compact(const Json& value) {
    std::string out;
    write(out, value, false, 0);
    return out;
}

std::string pretty(const Json& value) {
    std::string out;
    write(out, value, true, 0);
    return out;
}

// One pass with a counter and no recursion, so the check itself copes with any depth. With
// maxDepth 2, "[[],[]]" passes because siblings close again, while "[[[" is refused at its third
// bracket.
bool nestsTooDeep(std::string_view text, int maxDepth) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            // A backslash shields exactly one character, so an escaped quote does not end the
            // string and brackets after it still go uncounted.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The count stops at 0; otherwise leading stray closers, as in "]][[[", would hide the
            // depth of what follows.
            --depth;
        }
    }
    return false;
}

std::optional<std::string> textAt(const Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    // find() rather than operator[], which on a const object requires the key to exist.
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

Json keysOf(const Json& object) {
    // Starts as an array, so an object without keys gives [] and not null.
    Json keys = Json::array();
    if (!object.is_object()) return keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

std::optional<Json> parse(std::string_view text, bool allowFragments) {
    // The parser takes a NUL byte for the end of the text and would answer the part before
    // it; no JSON text holds one (a string carries it escaped).
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    if (nestsTooDeep(text)) {
        // The parser itself would cope, but copying or writing such a value recurses once per
        // level and ends the process.
        logWarning("Json", "refused a JSON text nested deeper than " + std::to_string(kMaxDepth) + " levels (" +
                               std::to_string(text.size()) + " bytes)");
        return std::nullopt;
    }
    // The last argument turns exceptions off: malformed text, the empty text included, yields a
    // discarded value, which must not leave this function.
    Json v = Json::parse(text.begin(), text.end(), nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    // With fragments allowed, the text "null" gives an optional that holds a null value, distinct
    // from the empty optional of a failure.
    if (!allowFragments && !v.is_object() && !v.is_array()) return std::nullopt;
    return v;
}

std::optional<Json> parseObject(std::string_view text) {
    auto v = parse(text, false);
    // Scalars were already refused by parse; this stops arrays.
    if (!v || !v->is_object()) return std::nullopt;
    return v;
}

}  // namespace platform::json
