#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Json.h"

namespace app {

// The scripts native code sends to a page, one builder per shape. Every inserted text is
// escaped for the literal it goes into, so the page receives exactly the text that was
// built; a callback name must be a JavaScript identifier path (identifiers joined by "."),
// since it becomes code. A builder answers none when the name is not one.

// True for "fn", "app.cb", "$_x1"; false for "", "a;alert(1)", "a..b", "1a", "a(b)".
bool isCallbackName(const std::string& name);

// The text as the body of a JavaScript string literal in the given quote (' or "):
// backslash, that quote, line breaks (also U+2028 and U+2029) and other control
// characters are escaped; everything else is kept as it is.
std::string escapeForScriptLiteral(const std::string& text, char quote);

// fn('<compact JSON>'): the answer dictionary reaches the page as a JSON string.
std::optional<std::string> jsonStringCallScript(const std::string& fn, const platform::Json& dictionary);
// fn(<pretty JSON>): the dictionary reaches the page as an object. An empty name is
// allowed and gives a bare parenthesised object.
std::optional<std::string> jsonObjectCallScript(const std::string& fn, const platform::Json& dictionary);
// fn('a', 'b', ...). An empty name gives a bare parenthesised list, which runs nothing.
std::optional<std::string> textsCallScript(const std::string& fn, const std::vector<std::string>& texts);
// fn("text").
std::optional<std::string> quotedTextCallScript(const std::string& fn, const std::string& text);
// fn(). An empty name gives "()", which runs nothing.
std::optional<std::string> emptyCallScript(const std::string& fn);

}  // namespace app
