#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/PlatformExport.h"
#include "platform/foundation/Base64.h"

namespace platform {

// Transport error codes, the platform's URL error domain values.
namespace HttpError {
constexpr int kUnknown = -1;
constexpr int kCancelled = -999;
constexpr int kBadUrl = -1000;
constexpr int kTimedOut = -1001;
constexpr int kUnsupportedUrl = -1002;
constexpr int kCannotFindHost = -1003;
constexpr int kCannotConnectToHost = -1004;
constexpr int kNetworkConnectionLost = -1005;
constexpr int kTooManyRedirects = -1007;
constexpr int kNotConnectedToInternet = -1009;
constexpr int kBadServerResponse = -1011;
constexpr int kFileDoesNotExist = -1100;
constexpr int kSecureConnectionFailed = -1200;
constexpr int kServerCertificateUntrusted = -1202;
constexpr int kSecureConnectionRequired = -1022;  // a redirect from https to plain http
constexpr int kDataLengthExceedsMaximum = -1103;
constexpr int kCannotWriteToFile = -3003;
}  // namespace HttpError

struct HttpResponse;

struct PLATFORM_EXPORT HttpRequest {
    std::string method = "GET";
    std::string url;  // used as given; http and https URLs only
    // Names compare without case; a later field replaces an earlier one of the same name.
    std::vector<std::pair<std::string, std::string>> headers;
    Bytes body;
    // Idle time-out: the request fails with kTimedOut when nothing moves for this long.
    double timeoutSeconds = 60;
    // Send cookies from the shared storage and store those the responses set.
    bool handleCookies = true;
    // Asked before each redirect is followed, with the redirect response (its headers) and
    // the target; false ends the request with that response. Empty: every redirect that
    // the session allows is followed.
    std::function<bool(const HttpResponse& redirect, const std::string& target)> allowRedirect;
    // The body cap every request has unless its caller raises it.
    static constexpr size_t kDefaultMaxBodyBytes = 4 * 1024 * 1024;
    // A body longer than this ends the request with kDataLengthExceedsMaximum. A caller that
    // expects more raises it explicitly; 0 (no limit) is for callers that bound it otherwise.
    size_t maxBodyBytes = kDefaultMaxBodyBytes;
    // Overall deadline: the whole exchange (redirects included) fails with kTimedOut once it
    // has run this long, however steadily bytes arrive; 0: none.
    double deadlineSeconds = 0;

    void setHeader(const std::string& name, const std::string& value);  // replaces
    std::optional<std::string> header(std::string_view name) const;
};

struct PLATFORM_EXPORT HttpResponse {
    int status = 0;  // 0 when no response arrived
    std::vector<std::pair<std::string, std::string>> headers;  // of the final response
    std::string finalUrl;                                      // after redirects
    Bytes body;
    int errorCode = 0;  // 0, or one of HttpError
    std::string errorDescription;

    bool ok() const { return errorCode == 0; }
    // Case-insensitive; several fields of one name are joined with ", ".
    std::optional<std::string> header(std::string_view name) const;
};

// A running request; cancel() ends it with kCancelled unless it has already completed.
class PLATFORM_EXPORT HttpTask {
public:
    uint64_t identifier() const { return identifier_; }
    void cancel();
    bool isCancelled() const { return cancelled_.load(); }

private:
    friend class HttpSession;
    explicit HttpTask(uint64_t identifier) : identifier_(identifier) {}
    uint64_t identifier_;
    std::atomic<bool> cancelled_{false};
    std::function<void()> wake_;
};

// Streaming delivery: the head of the final response, then body pieces as they arrive,
// then the completion (whose body is empty when onData is set).
struct HttpStreamHandlers {
    std::function<void(const HttpResponse& head)> onResponse;
    std::function<void(const Bytes& chunk)> onData;
    std::function<void(const HttpResponse& response)> onComplete;
};

// Runs requests over libcurl. Transfers run concurrently on the session's network thread;
// every callback of a session arrives on its one serial completion thread (never on main:
// callers hop to the main queue themselves). Redirects are followed (up to 16), cookies
// are applied on every hop. A redirect from https to http is not followed (the request
// fails with kSecureConnectionRequired); a redirect to another origin (scheme, host, port)
// drops the request's own Authorization and Cookie fields, while cookies of the shared
// storage go to each hop only when they match it. TLS 1.2 at least, peer and host
// verification always on.
class PLATFORM_EXPORT HttpSession {
public:
    using Completion = std::function<void(const HttpResponse&)>;
    using RequestObserver = std::function<void(const HttpRequest&)>;

    HttpSession();
    ~HttpSession();  // cancels what is still running and waits for the threads
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    static HttpSession& shared();

    std::shared_ptr<HttpTask> dataTask(HttpRequest request, Completion completion);
    std::shared_ptr<HttpTask> streamTask(HttpRequest request, HttpStreamHandlers handlers);
    // Streams the body into a temporary file beside `path` and, for a 2xx answer that arrived
    // whole, moves it over `path` once it is on the disk; anything else leaves `path` as it
    // was. The completion's body is empty; a file that cannot be written fails the request
    // with kCannotWriteToFile.
    std::shared_ptr<HttpTask> downloadTask(HttpRequest request, std::string path, Completion completion);
    // Synchronous form, on the calling thread.
    HttpResponse send(const HttpRequest& request);
    void cancelAll();
    // True on this session's completion thread.
    bool isCompletionThread() const;

    // Adds the CA certificates of a PEM file to the system's trusted set for every session;
    // an empty path removes the addition. The environment variable VELMORA_CA_BUNDLE gives
    // the initial value.
    static void setCaBundle(std::string path);
    // The PEM file whose CA certificates are trusted beside the system's, for the real web
    // engine to trust them too; empty when none is (none set, or its file held none).
    static std::string addedCaBundle();
    // Sees every request as it starts (before cookies are added), on the starting thread.
    static void setRequestObserver(RequestObserver observer);
    // Simulates a device without network: requests to http(s) fail with kNotConnectedToInternet.
    static void setNotConnectedForTesting(bool notConnected);
    // Back to the environment's CA bundle, no observer, connected.
    static void resetForTesting();

private:
    struct Engine;
    std::unique_ptr<Engine> engine_;
};

}  // namespace platform
