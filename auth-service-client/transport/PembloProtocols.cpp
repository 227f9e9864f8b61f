/*
 * Turns a JSON body, a path and an optional query into one HTTP exchange with the configured
 * server, and the answer back into JSON. requestOperation is the complete route, with sealing
 * before the send and unsealing after it; callers that never seal combine the URL, header, body
 * and send steps themselves and finish with plainReply. A failed exchange comes back as a
 * status-only object, so callers can treat it like a server reply. The test time-out is the only
 * changing state kept here; the base URL, client id and extra headers are read from the shared
 * data on each call.
 */
#include "auth-service-client/transport/PembloProtocols.h"

#include <atomic>

#include "auth-service-client/parameters/PembloConstants.h"
#include "auth-service-client/parameters/PembloSharedData.h"
#include "auth-service-client/sealed-channel/SealObjWrapper.h"
#include "auth-service-client/util/JsonText.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Url.h"

namespace pemblo {

namespace {

constexpr char kPembloProtocolsTag[] = "PembloProtocols";
constexpr double kIdleTimeoutSeconds = 60;
// Zero means no override. It is atomic because a test may change it while an operation is running
// on another thread.
std::atomic<double> idleTimeoutForTesting{0};

bool endsWith(const std::string& text, const char* suffix) {
    std::string s(suffix);
    // The length check comes first: with a shorter text the unsigned subtraction would wrap round
    // and compare() would throw.
    return text.size() >= s.size() && text.compare(text.size() - s.size(), s.size(), s) == 0;
}

bool hasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

}  // namespace

// Works on bytes, so a character outside ASCII becomes several escapes: "한" is three bytes in
// UTF-8 and gives "%ED%95%9C".
std::string PembloProtocols::encodeComponent(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that a byte above 0x7F gives a table index from 0 to 15 below and not a
    // negative one.
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

std::string PembloProtocols::encodeSegment(const std::string& text) {
    // "." and ".." would be folded away by the HTTP layer and move the path up.
    if (text == "." || text == "..") return text == "." ? "%2E" : "%2E%2E";
    return encodeComponent(text);
}

// For paths of several segments: the slashes stay. A single value that must not add segments goes
// through encodeSegment instead.
std::string PembloProtocols::encodePath(const std::string& path) {
    return platform::percentEncode(path, platform::CharSet::UrlPathAllowed);
}

// Only the segments are escaped here; the path and the query are appended as given, so the caller
// must have escaped them. Segments "hosp" and "app1" with the path "/verify/signature" give
// "/hosp/app1/verify/signature" after the base.
std::string PembloProtocols::buildUrl(const std::vector<std::string>& segments, const std::string& encodedPath,
                                      const std::optional<std::string>& query) {
    std::string url = PembloSharedData::sharedData().getBaseUrl().value_or("");
    while (!url.empty() && url.back() == '/') url.pop_back();
    // Tenant, application and user name come from the page: each stays one segment.
    for (const auto& segment : segments) {
        url += '/';
        url += encodeSegment(segment);
    }
    size_t start = encodedPath.find_first_not_of('/');
    url += '/';
    // An empty path, or one of slashes alone, has no start; append() would throw on npos, so the
    // URL then just ends in a slash.
    if (start != std::string::npos) url.append(encodedPath, start, std::string::npos);
    // A query that is set but empty still adds the "?".
    if (query) {
        url += '?';
        url += *query;
    }
    return url;
}

// The defaults are set first, so that a header of the same name from the parameters replaces them.
void PembloProtocols::applyHeaders(platform::HttpRequest& request) {
    request.setHeader("Content-Type", "application/json");
    request.setHeader("Accept", "application/json");
    std::string clientId = PembloSharedData::sharedData().getClientId().value_or("");
    request.setHeader("Authorization", "Basic " + platform::base64Encode(platform::bytesOf(clientId)));
    auto extra = PembloSharedData::sharedData().getReceivedAppParametersDictionary(param::kHttpHeaderValues);
    if (!extra || !extra->is_object()) return;
    for (const auto& [name, value] : extra->items()) {
        if (!value.is_string()) continue;
        const std::string& text = value.get_ref<const std::string&>();
        // One bad entry costs only itself; the request and the other headers go on.
        if (name.empty() || hasLineBreak(name) || hasLineBreak(text)) {
            // The name is escaped for the log as well, since its line break would otherwise start
            // a new log line.
            platform::logWarning(kPembloProtocolsTag, "A header with a line break is left out: " +
                                           platform::percentEncode(name, platform::CharSet::UrlQueryAllowed));
            continue;
        }
        request.setHeader(name, text);
    }
}

std::optional<std::string> PembloProtocols::bodyText(const Json& body) {
    std::string text = platform::json::compact(body);
    if (!platform::isValidUtf8(text)) return std::nullopt;
    // The serialiser writes "/" as "\/"; the server expects it plain. A backslash of the
    // text itself is written "\\", so every "\/" left is such an escape.
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Takes an escape as a pair and steps over both characters, so the second backslash of a
        // "\\" is not read as the start of the next escape. The value \/ is serialised as \\\/ and
        // leaves here as \\/, which still reads as backslash and slash.
        if (text[i] == '\\' && i + 1 < text.size()) {
            if (text[i + 1] == '/') {
                out += '/';
            } else {
                out += text[i];
                out += text[i + 1];
            }
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

void PembloProtocols::setIdleTimeoutForTesting(double seconds) { idleTimeoutForTesting.store(seconds); }

platform::HttpResponse PembloProtocols::send(platform::HttpRequest request) {
    // Read once per call: a change made meanwhile applies from the next send on.
    const double shortened = idleTimeoutForTesting.load();
    request.timeoutSeconds = shortened > 0 ? shortened : kIdleTimeoutSeconds;
    // The shared session: a session of its own per call would cost its network thread's
    // wake-up on every teardown. Its synchronous form answers on this thread whatever the end
    // does: a cancelled exchange (a stop) fails at once, never waiting for a completion thread.
    return platform::HttpSession::shared().send(request);
}

Json PembloProtocols::plainReply(const platform::HttpResponse& response) {
    // This asks whether an exchange took place, not for the HTTP status: a 500 with a JSON body
    // goes on to the parser, and the server's own code reaches the caller.
    if (!response.ok()) return statusOnly(kStatusNoReply);
    auto parsed = parseOutsideJson(platform::textOf(response.body));
    if (!parsed) return statusOnly(kStatusNotJson);
    return *parsed;
}

Json PembloProtocols::requestOperation(const Json& body, const std::string& path,
                                       const std::optional<std::string>& param) {
    SealObjWrapper seal;
    // The ending is tested first, so other paths never open a channel.
    bool sealed = endsWith(path, "res") && seal.initSeal();
    if (endsWith(path, "res") && !sealed) {
        platform::logWarning(kPembloProtocolsTag, "The response phase goes unsealed: no sealed channel");
    }

    // From here to the end, each return with a sealed channel closes it first; a new exit has to
    // do the same.
    auto& shared = PembloSharedData::sharedData();
    platform::HttpRequest request;
    request.method = "POST";
    request.url = buildUrl({shared.getReceivedAppParametesText(param::kTenant),
                            shared.getReceivedAppParametesText(param::kApp)},
                           encodePath(path), param);
    applyHeaders(request);

    auto text = bodyText(body);
    if (!text) {
        if (sealed) seal.closeSeal();
        return Json::object();
    }
    if (sealed) {
        auto sealedText = seal.encrypt(*text);
        // A channel that opened but cannot seal ends the call before anything is sent; it does not
        // fall back to plain text.
        if (!sealedText) {
            seal.closeSeal();
            platform::logError(kPembloProtocolsTag, "The request could not be sealed");
            return statusOnly(kStatusSealFailed);
        }
        text = std::move(sealedText);
    }
    request.body = platform::bytesOf(*text);

    platform::HttpResponse response = send(std::move(request));
    if (!response.ok()) {
        if (sealed) seal.closeSeal();
        return statusOnly(kStatusNoReply);
    }
    if (!sealed) return plainReply(response);
    // The object that sealed the request also opens the reply, so it stays open across the send
    // and is closed only after this.
    auto opened = seal.decrypt(platform::textOf(response.body));
    seal.closeSeal();
    if (!opened) {
        platform::logError(kPembloProtocolsTag, "The reply could not be unsealed");
        return statusOnly(kStatusUnsealFailed);
    }
    auto parsed = parseOutsideJson(*opened);
    // Here the reply unsealed properly but its content is not JSON, which gives the same status as
    // for a plain reply.
    if (!parsed) return statusOnly(kStatusNotJson);
    return *parsed;
}

}  // namespace pemblo
