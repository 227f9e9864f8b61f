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
// undefined and null being none, and functions and the like having no such form. And what the
// application asks as the engine takes it: the engine loads no request body of the
// application's own, so a form post is a one-line page that submits the form at once (its
// fields from a url-encoded body).

// The platform's code for a load error the engine reports.
int loadErrorCode(const GError* error, bool timedOut);
NavigationType navigationTypeOf(WebKitNavigationType type);
std::vector<std::pair<std::string, std::string>> headerList(SoupMessageHeaders* headers);
// None when the value has no JSON form.
std::optional<Json> jsValueOf(JSCValue* value);
// A script's result as the interface hands it on, or its error.
std::pair<Json, std::optional<WebError>> scriptOutcome(WebKitWebView* view, GAsyncResult* result);
// The page that posts the request's url-encoded body as a form to its URL.
std::string formPostPage(const HttpRequest& request);

}  // namespace platform::webkitgtk
