#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Http.h"
#include "platform/foundation/Json.h"

namespace pemblo {

using platform::Json;

// Status codes of the client's own transport failures.
inline constexpr int64_t kStatusSuccess = 102200;
inline constexpr int64_t kStatusNoReply = 211491;
inline constexpr int64_t kStatusNotJson = 191001;
inline constexpr int64_t kStatusSealFailed = 216004;
inline constexpr int64_t kStatusUnsealFailed = 216005;

// One call to the authentication server: POST of a JSON body to base URL / tenant / app /
// path, sealed when the path ends in "res" and the key material is there; the calling thread
// waits for the reply. The HTTP status is not looked at: the body's "pembloStatusCode" says
// how the call went.
class PembloProtocols {
public:
    // The parsed reply, or {"pembloStatusCode": <failure>}; {} when the body cannot be
    // written as JSON (nothing is sent then).
    static Json requestOperation(const Json& body, const std::string& path, const std::optional<std::string>& param);

    // --- Shared with the other calls ---------------------------------------------------
    // base URL + "/" + the segments, each percent-encoded as one path segment, + "/" + the
    // already encoded path, then "?" + query when given.
    static std::string buildUrl(const std::vector<std::string>& segments, const std::string& encodedPath,
                                const std::optional<std::string>& query);
    // One path segment: encodeComponent, with "." and ".." escaped too.
    static std::string encodeSegment(const std::string& text);
    // A path the library or the glue chose, encoded for a URL path ("/" stays).
    static std::string encodePath(const std::string& path);
    // Percent-encoding that keeps only unreserved characters (A-Z a-z 0-9 - . _ ~).
    static std::string encodeComponent(const std::string& text);
    // Content-Type, Accept, Basic authorization of the client id, then the operation's
    // "httpHeaderValues" (a name or value holding CR or LF is left out).
    static void applyHeaders(platform::HttpRequest& request);
    // Compact JSON with "\/" written as "/"; none when the body cannot be written.
    static std::optional<std::string> bodyText(const Json& body);
    // Sends and waits; the response as it came.
    static platform::HttpResponse send(platform::HttpRequest request);
    // The reply of a plain call: parsed JSON, or the status-only failure.
    static Json plainReply(const platform::HttpResponse& response);
    static Json statusOnly(int64_t code) { return Json{{"pembloStatusCode", code}}; }

    // How long a call may wait with nothing moving (60 s); a test of a server that never
    // answers shortens it, and 0 restores it.
    static void setIdleTimeoutForTesting(double seconds);
};

}  // namespace pemblo
