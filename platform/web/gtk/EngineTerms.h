#pragma once
// Inside the WebKitGTK engine only: the engine's values in the platform's terms.
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Json.h"
#include "platform/web/WebTypes.h"

namespace platform::webkitgtk {

// What the engine reports, as the web view's interface names it: a load's error by the
// platform's transport codes (a time-out of ours included) or by its loading codes, which are
// the engine's own; a navigation's kind; a request's or response's headers in their order; and
// a page value as the interface hands it on: texts, numbers, Booleans, lists and dictionaries,
// undefined and null being none, and functions and the like having no such form.

// The platform's code for a load error the engine reports.
int loadErrorCode(const GError* error, bool timedOut);
NavigationType navigationTypeOf(WebKitNavigationType type);
std::vector<std::pair<std::string, std::string>> headerList(SoupMessageHeaders* headers);
// None when the value has no JSON form.
std::optional<Json> jsValueOf(JSCValue* value);
// The error of a script whose result has no JSON form.
WebError unsupportedResult();

}  // namespace platform::webkitgtk
