/*
 * Translates between WebKitGTK's C values and the platform's own types, through free functions
 * that keep no state between calls. Load errors, navigation kinds, headers and script results come
 * from the engine and become platform values. A finished script goes through scriptOutcome, which
 * hands its value to jsValueOf and turns a value with no JSON form into an error. The other
 * direction is formPostPage, which turns a request into HTML for the engine to load.
 */
#include "platform/web/gtk/EngineTerms.h"

#include <cmath>
#include <cstdint>

#include "platform/foundation/Http.h"
#include "platform/foundation/Url.h"

namespace platform::webkitgtk {

namespace {

std::string termText(const char* s) { return s ? std::string(s) : std::string(); }

// Shared by both ways a script's result can be unusable in scriptOutcome, the engine's own
// invalid-result error and a value jsValueOf cannot convert, so that callers see one error for
// both.
WebError unsupportedResult() {
    return WebError{WebError::kWebViewDomain, WebError::kJavaScriptResultTypeIsUnsupported,
                    "JavaScript execution returned a result of an unsupported type"};
}

// Quotes are escaped too because formPostPage puts the result inside double-quoted attributes.
// Working one character at a time keeps the ampersands it adds from being escaped again: a"b
// becomes a&quot;b.
std::string termEscapeHtml(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

int loadErrorCode(const GError* error, bool timedOut) {
    // Decided before the error is read, so the error may be null only when timedOut is set.
    if (timedOut) return HttpError::kTimedOut;
    // GError codes are unique only within their domain, so the domain is compared before a code is
    // looked at.
    if (error->domain == WEBKIT_NETWORK_ERROR) {
        switch (error->code) {
            case WEBKIT_NETWORK_ERROR_CANCELLED: return HttpError::kCancelled;
            case WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST: return HttpError::kFileDoesNotExist;
            case WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL: return HttpError::kUnsupportedUrl;
            case WEBKIT_NETWORK_ERROR_TRANSPORT: return HttpError::kNetworkConnectionLost;
            default: return HttpError::kUnknown;
        }
    }
    if (error->domain == WEBKIT_POLICY_ERROR) {
        // The platform's loading codes are the engine's own (100 to 103).
        if (error->code == WEBKIT_POLICY_ERROR_FAILED) return HttpError::kUnknown;
        return error->code;
    }
    if (error->domain == G_RESOLVER_ERROR) return HttpError::kCannotFindHost;
    if (error->domain == G_TLS_ERROR) return HttpError::kSecureConnectionFailed;
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
            case G_IO_ERROR_CANCELLED: return HttpError::kCancelled;
            case G_IO_ERROR_TIMED_OUT: return HttpError::kTimedOut;
            case G_IO_ERROR_HOST_NOT_FOUND: return HttpError::kCannotFindHost;
            case G_IO_ERROR_CONNECTION_REFUSED:
            case G_IO_ERROR_HOST_UNREACHABLE: return HttpError::kCannotConnectToHost;
            case G_IO_ERROR_NETWORK_UNREACHABLE: return HttpError::kNotConnectedToInternet;
            case G_IO_ERROR_CONNECTION_CLOSED: return HttpError::kNetworkConnectionLost;
            default: return HttpError::kUnknown;
        }
    }
    return HttpError::kUnknown;
}

NavigationType navigationTypeOf(WebKitNavigationType type) {
    switch (type) {
        case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED: return NavigationType::LinkActivated;
        case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED: return NavigationType::FormSubmitted;
        case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD: return NavigationType::BackForward;
        case WEBKIT_NAVIGATION_TYPE_RELOAD: return NavigationType::Reload;
        case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: return NavigationType::FormResubmitted;
        default: return NavigationType::Other;
    }
}

std::vector<std::pair<std::string, std::string>> headerList(SoupMessageHeaders* headers) {
    std::vector<std::pair<std::string, std::string>> list;
    if (!headers) return list;
    // Calls back once per header value, so a name sent twice gives two pairs. The callback is a
    // plain C function and cannot capture, which is why the list travels as its data pointer.
    soup_message_headers_foreach(
        headers,
        +[](const char* name, const char* value, gpointer data) {
            static_cast<std::vector<std::pair<std::string, std::string>>*>(data)->emplace_back(termText(name), termText(value));
        },
        &list);
    return list;
}

// Two kinds of nothing are kept apart: a null pointer, undefined or null gives a JSON null, while
// an empty optional means the value cannot be expressed at all.
std::optional<Json> jsValueOf(JSCValue* value) {
    if (!value || jsc_value_is_undefined(value) || jsc_value_is_null(value)) return Json(nullptr);
    if (jsc_value_is_boolean(value)) return Json(static_cast<bool>(jsc_value_to_boolean(value)));
    if (jsc_value_is_number(value)) {
        const double d = jsc_value_to_double(value);
        // Below 2^53 a double holds every whole number exactly, so the cast loses nothing: 3.0
        // becomes the integer 3, while 2.5, NaN and larger values stay doubles.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9007199254740992.0)
            return Json(static_cast<int64_t>(d));
        return Json(d);
    }
    if (jsc_value_is_string(value)) {
        char* s = jsc_value_to_string(value);
        Json result = termText(s);
        g_free(s);
        return result;
    }
    // Must come before the object test: a function is also an object in JavaScript and would
    // otherwise be sent to the JSON conversion.
    if (jsc_value_is_function(value)) return std::nullopt;
    if (jsc_value_is_array(value) || jsc_value_is_object(value)) {
        char* json = jsc_value_to_json(value, 0);
        if (!json) return std::nullopt;
        std::optional<Json> parsed = json::parse(json);
        g_free(json);
        return parsed;
    }
    return std::nullopt;
}

std::pair<Json, std::optional<WebError>> scriptOutcome(WebKitWebView* view, GAsyncResult* result) {
    GError* error = nullptr;
    // The call hands over ownership of both the value and the error, so each is released below
    // once its content is copied.
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(view, result, &error);
    Json json = nullptr;
    std::optional<WebError> failure;
    if (error) {
        if (error->domain == WEBKIT_JAVASCRIPT_ERROR && error->code == WEBKIT_JAVASCRIPT_ERROR_INVALID_RESULT)
            failure = unsupportedResult();
        else
            failure = WebError::script(termText(error->message));
        g_error_free(error);
    } else if (auto converted = jsValueOf(value)) {
        json = std::move(*converted);
    } else {
        failure = unsupportedResult();
    }
    if (value) g_object_unref(value);
    return {std::move(json), std::move(failure)};
}

// Splits on & and = before decoding, so an escaped separator stays part of its text: a=1%262&b
// gives a with the value 1&2, and b with an empty value.
std::string formPostPage(const HttpRequest& request) {
    std::string fields;
    const std::string body(request.body.begin(), request.body.end());
    size_t start = 0;
    while (start < body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string::npos) end = body.size();
        const std::string pair = body.substr(start, end - start);
        const size_t eq = pair.find('=');
        const std::string rawName = pair.substr(0, eq);
        const std::string rawValue = eq == std::string::npos ? "" : pair.substr(eq + 1);
        // Texts that are not escapes are taken as they are.
        const std::string name = percentDecode(rawName).value_or(rawName);
        const std::string value = percentDecode(rawValue).value_or(rawValue);
        // An empty piece, as between the two ampersands of a=1&&b=2, gives no field, but the scan
        // still moves past it.
        if (!pair.empty())
            fields += "<input type=\"hidden\" name=\"" + termEscapeHtml(name) + "\" value=\"" + termEscapeHtml(value) + "\">";
        start = end + 1;
    }
    return "<!DOCTYPE html><html><body><form id=\"post\" method=\"post\" action=\"" + termEscapeHtml(request.url) +
           "\">" + fields + "</form><script>document.getElementById('post').submit();</script></body></html>";
}

}  // namespace platform::webkitgtk
