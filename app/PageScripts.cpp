/*
 * Turns a callback name and its data into the text of one JavaScript call. Each builder first
 * checks the name, which becomes code, and returns none if it is refused; only then is the data
 * escaped for the place it goes into. JSON passed as a string needs two levels of escaping, JSON
 * passed as an object only the line separators. The functions keep no state, so they can be called
 * in any order.
 */
#include "app/PageScripts.h"
#include "platform/FalseWarnings.h"

#include <cstdio>

namespace app {
namespace {

// ASCII letters only: a name with Hangul letters is refused, although JavaScript itself would
// accept it.
bool identifierStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$'; }

bool identifierPart(char c) { return identifierStart(c) || (c >= '0' && c <= '9'); }

// U+2028 and U+2029 end a line inside a script literal in older engines.
bool lineSeparatorAt(const std::string& text, size_t i) {
    // Matches the UTF-8 bytes E2 80 A8 and E2 80 A9. The length test must come first to keep the
    // reads inside the text, and the casts are needed because a signed char would never equal
    // 0xE2.
    return i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2 &&
           static_cast<unsigned char>(text[i + 1]) == 0x80 &&
           (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9);
}

// JSON as an object literal: the serialiser escapes control characters already; only the
// two line separators are left to write as escapes (valid JSON escapes too).
std::string objectLiteral(const std::string& json) {
    std::string out;
    out.reserve(json.size());
    for (size_t i = 0; i < json.size(); ++i) {
        if (lineSeparatorAt(json, i)) {
            out += static_cast<unsigned char>(json[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            // Together with the loop's own step this passes all three bytes of the separator.
            i += 2;
            continue;
        }
        out += json[i];
    }
    return out;
}

// Compact JSON inside a string literal: its escape pairs are kept as pairs, so "\/" stays
// one escape (the page reads "/", as it would from the unescaped form) and "\\" stays two
// backslashes; everything else is escaped as any inserted text.
std::string jsonInScriptLiteral(const std::string& json, char quote) {
    std::string out;
    out.reserve(json.size() + 8);
    // Start of the run not yet written. For a\/b the loop meets the backslash at 1, writes "a",
    // then the pair \/ unchanged, and sets this to 3; the tail "b" follows after the loop.
    size_t plain = 0;
    for (size_t i = 0; i < json.size(); ++i) {
        if (json[i] != '\\' || i + 1 >= json.size()) continue;
        out += escapeForScriptLiteral(json.substr(plain, i - plain), quote);
        out += json[i + 1] == '/' ? std::string("\\/") : escapeForScriptLiteral(json.substr(i, 2), quote);
        plain = ++i + 1;
    }
    out += escapeForScriptLiteral(json.substr(plain), quote);
    return out;
}

}  // namespace

bool isCallbackName(const std::string& name) {
    // True at the beginning and after each dot, where a digit or another dot is not allowed.
    bool atStart = true;
    for (char c : name) {
        if (atStart) {
            if (!identifierStart(c)) return false;
            atStart = false;
        } else if (c == '.') {
            atStart = true;
        } else if (!identifierPart(c)) {
            return false;
        }
    }
    // Refuses the empty name and one that ends in a dot, such as "app.", which leaves atStart set.
    return !name.empty() && !atStart;
}

std::string escapeForScriptLiteral(const std::string& text, char quote) {
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (lineSeparatorAt(text, i)) {
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == quote) {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            // A tab becomes \x09: four characters and the terminator, which fit the buffer. The
            // unsigned cast in the condition keeps UTF-8 bytes from 0x80 up out of this branch, so
            // Korean text is copied unchanged.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<std::string> jsonStringCallScript(const std::string& fn, const platform::Json& dictionary) {
    if (!isCallbackName(fn)) return std::nullopt;
    // Single quotes enclose the JSON, so its many double quotes need no escape, while the
    // apostrophe in "it's" is written as \'.
    return fn + "('" + jsonInScriptLiteral(platform::json::compact(dictionary), '\'') + "')";
}

std::optional<std::string> jsonObjectCallScript(const std::string& fn, const platform::Json& dictionary) {
    if (!fn.empty() && !isCallbackName(fn)) return std::nullopt;
    // The line breaks of the pretty form are harmless here because they stand between tokens, not
    // inside a string literal.
    return fn + "(" + objectLiteral(platform::json::pretty(dictionary)) + ")";
}

std::optional<std::string> textsCallScript(const std::string& fn, const std::vector<std::string>& texts) {
    if (!fn.empty() && !isCallbackName(fn)) return std::nullopt;
    std::string script = fn + "(";
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) script += ", ";
        VELMORA_FALSE_RESTRICT_BEGIN
        script += "'" + escapeForScriptLiteral(texts[i], '\'') + "'";
        VELMORA_FALSE_RESTRICT_END
    }
    return script + ")";
}

std::optional<std::string> quotedTextCallScript(const std::string& fn, const std::string& text) {
    // Unlike the list and object builders, this one also refuses an empty name.
    if (!isCallbackName(fn)) return std::nullopt;
    return fn + "(\"" + escapeForScriptLiteral(text, '"') + "\")";
}

std::optional<std::string> emptyCallScript(const std::string& fn) {
    if (!fn.empty() && !isCallbackName(fn)) return std::nullopt;
    return fn + "()";
}

}  // namespace app
