#include "platform/foundation/Http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <list>
#include <mutex>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "platform/foundation/Cause.h"
#include "platform/foundation/Cookies.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/ProgramEnd.h"
#include "platform/foundation/Url.h"

namespace platform {

namespace {

constexpr int kMaxRedirects = 16;
constexpr const char* kHttpTag = "http";

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && lower(a) == lower(b);
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

double steadyNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// scheme://host:port with the scheme's port when none is written.
std::string origin(const Url& url) {
    int port = url.port.value_or(url.scheme == "https" ? 443 : url.scheme == "http" ? 80 : 0);
    return url.scheme + "://" + lower(url.host) + ":" + std::to_string(port);
}

// ---- process-wide settings ----

struct Settings {
    std::mutex mutex;
    std::string caBundlePath;
    std::shared_ptr<const std::string> caBlob;  // system CAs + the added ones, PEM
    HttpSession::RequestObserver observer;
    bool notConnected = false;
};

Settings& settings() {
    static Settings* s = new Settings();
    return *s;
}

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::string> readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// The CA file libcurl would use by default (its build-time bundle).
std::string defaultCaFile() {
    globalInit();
    CURL* easy = curl_easy_init();
    std::string path;
    char* value = nullptr;
    if (easy && curl_easy_getinfo(easy, CURLINFO_CAINFO, &value) == CURLE_OK && value) path = value;
    if (easy) curl_easy_cleanup(easy);
    if (path.empty()) path = "/etc/ssl/certs/ca-certificates.crt";
    return path;
}

void applyCaBundle(const std::string& path) {
    std::shared_ptr<const std::string> blob;
    if (!path.empty()) {
        auto extra = readText(path);
        if (!extra || extra->find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
            logWarning(kHttpTag, "CA bundle " + path + " is unreadable; only the system CAs are trusted");
        } else {
            // libcurl takes one CA source: hand it the system bundle and ours together so
            // that adding a CA never removes the public ones.
            std::string combined = readText(defaultCaFile()).value_or("");
            if (!combined.empty() && combined.back() != '\n') combined += '\n';
            combined += *extra;
            blob = std::make_shared<const std::string>(std::move(combined));
        }
    }
    std::lock_guard<std::mutex> lock(settings().mutex);
    settings().caBundlePath = path;
    settings().caBlob = blob;
}

void ensureEnvironmentCaBundle() {
    static std::once_flag once;
    std::call_once(once, [] {
        const char* env = std::getenv("VELMORA_CA_BUNDLE");
        if (env && *env) applyCaBundle(env);
    });
}

int mapCurlError(CURLcode code, long osErrno) {
    switch (code) {
    case CURLE_OK: return 0;
    case CURLE_OPERATION_TIMEDOUT: return HttpError::kTimedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return HttpError::kCannotFindHost;
    case CURLE_COULDNT_CONNECT:
        if (osErrno == ENETUNREACH || osErrno == ENETDOWN) return HttpError::kNotConnectedToInternet;
        return HttpError::kCannotConnectToHost;
    case CURLE_PEER_FAILED_VERIFICATION: return HttpError::kServerCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_USE_SSL_FAILED: return HttpError::kSecureConnectionFailed;
    case CURLE_FILE_COULDNT_READ_FILE: return HttpError::kFileDoesNotExist;
    case CURLE_UNSUPPORTED_PROTOCOL: return HttpError::kUnsupportedUrl;
    case CURLE_URL_MALFORMAT: return HttpError::kBadUrl;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE: return HttpError::kNetworkConnectionLost;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING: return HttpError::kBadServerResponse;
    case CURLE_TOO_MANY_REDIRECTS: return HttpError::kTooManyRedirects;
    default: return HttpError::kUnknown;
    }
}

std::string describeError(int code) {
    switch (code) {
    case HttpError::kCancelled: return "cancelled";
    case HttpError::kBadUrl: return "bad URL";
    case HttpError::kTimedOut: return "The request timed out.";
    case HttpError::kUnsupportedUrl: return "unsupported URL";
    case HttpError::kCannotFindHost: return "A server with the specified hostname could not be found.";
    case HttpError::kCannotConnectToHost: return "Could not connect to the server.";
    case HttpError::kNetworkConnectionLost: return "The network connection was lost.";
    case HttpError::kTooManyRedirects: return "too many HTTP redirects";
    case HttpError::kNotConnectedToInternet: return "The Internet connection appears to be offline.";
    case HttpError::kBadServerResponse: return "bad server response";
    case HttpError::kFileDoesNotExist: return "The requested resource couldn't be found.";
    case HttpError::kSecureConnectionFailed: return "An SSL error has occurred and a secure connection to the server cannot be made.";
    case HttpError::kServerCertificateUntrusted: return "The certificate for this server is invalid.";
    case HttpError::kSecureConnectionRequired: return "The resource could not be loaded because a secure connection is required.";
    case HttpError::kDataLengthExceedsMaximum: return "The requested resource exceeds the maximum size allowed.";
    case HttpError::kCannotWriteToFile: return "The file could not be written.";
    default: return "unknown error";
    }
}

}  // namespace

// ---- request and response helpers ----

void HttpRequest::setHeader(const std::string& name, const std::string& value) {
    std::erase_if(headers, [&](const auto& field) { return iequals(field.first, name); });
    headers.emplace_back(name, value);
}

std::optional<std::string> HttpRequest::header(std::string_view name) const {
    std::optional<std::string> found;
    for (const auto& [key, value] : headers)
        if (iequals(key, name)) found = value;  // the later field wins
    return found;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    std::optional<std::string> found;
    for (const auto& [key, value] : headers) {
        if (!iequals(key, name)) continue;
        found = found ? *found + ", " + value : value;
    }
    return found;
}

void HttpTask::cancel() {
    if (cancelled_.exchange(true)) return;
    if (wake_) wake_();
}

// ---- the engine ----

struct Transfer {
    std::shared_ptr<HttpTask> task;
    HttpRequest request;  // the current hop
    std::string originalHost;
    std::function<void(HttpResponse)> finish;  // on the network thread
    std::function<void(const HttpResponse&)> onHead;
    std::function<void(const Bytes&)> onData;
    bool streaming = false;

    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    HttpResponse response;
    std::vector<std::string> setCookies;
    std::string location;
    bool headDelivered = false;
    size_t bodyBytes = 0;  // of every hop, delivered, kept or dropped
    bool tooLong = false;
    int redirects = 0;
    double lastActivity = 0;
    double startedAt = 0;  // of the first hop, for the overall deadline
    curl_off_t lastDown = 0, lastUp = 0;

    bool pastDeadline(double now) const { return request.deadlineSeconds > 0 && now - startedAt > request.deadlineSeconds; }

    ~Transfer() {
        if (headerList) curl_slist_free_all(headerList);
        if (easy) curl_easy_cleanup(easy);
    }

    bool isRedirect() const {
        long s = response.status;
        return (s == 301 || s == 302 || s == 303 || s == 307 || s == 308) && !location.empty();
    }
};

namespace {

size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t length = size * count;
    t->lastActivity = steadyNow();
    std::string_view line(data, length);
    if (line.substr(0, 5) == "HTTP/") {
        // A new status line: an interim 1xx response ends, or the real one starts.
        t->response.headers.clear();
        t->setCookies.clear();
        t->location.clear();
        size_t space = line.find(' ');
        t->response.status = space == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
        return length;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return length;
    std::string name(trim(line.substr(0, colon)));
    std::string value(trim(line.substr(colon + 1)));
    if (iequals(name, "Set-Cookie")) t->setCookies.push_back(value);
    if (iequals(name, "Location")) t->location = value;
    t->response.headers.emplace_back(std::move(name), std::move(value));
    return length;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t length = size * count;
    t->lastActivity = steadyNow();
    // Every byte received counts against the cap, a redirect's too: its body is dropped, but
    // an endless one would otherwise keep the request reading for as long as the server likes.
    t->bodyBytes += length;
    if (t->request.maxBodyBytes > 0 && t->bodyBytes > t->request.maxBodyBytes) {
        t->tooLong = true;
        return 0;  // libcurl ends the transfer
    }
    if (t->isRedirect()) return length;  // the body of a hop we will leave
    if (t->streaming) {
        if (!t->headDelivered) {
            t->headDelivered = true;
            HttpResponse head = t->response;
            head.finalUrl = t->request.url;
            if (t->onHead) t->onHead(head);
        }
        if (t->onData) t->onData(Bytes(data, data + length));
        if (t->onData) return length;
    }
    t->response.body.insert(t->response.body.end(), data, data + length);
    return length;
}

int onProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    if (dlnow != t->lastDown || ulnow != t->lastUp) {
        t->lastDown = dlnow;
        t->lastUp = ulnow;
        t->lastActivity = steadyNow();
    }
    return 0;
}

// Request fields deduplicated without regard to case, the later one winning; fields
// with line breaks are dropped, as they would smuggle extra header lines.
std::vector<std::pair<std::string, std::string>> effectiveHeaders(const HttpRequest& request) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& header : request.headers) {
        const std::string& name = header.first;
        const std::string& value = header.second;
        if (name.empty() || name.find_first_of("\r\n:") != std::string::npos ||
            value.find_first_of("\r\n") != std::string::npos) {
            logWarning(kHttpTag, "dropped a request header with a line break or a bad name");
            continue;
        }
        std::erase_if(out, [&](const auto& field) { return iequals(field.first, name); });
        out.emplace_back(name, value);
    }
    return out;
}

// The request observer and the log see every request as it starts.
void announce(const HttpRequest& request) {
    HttpSession::RequestObserver observer;
    {
        std::lock_guard<std::mutex> lock(settings().mutex);
        observer = settings().observer;
    }
    if (observer) observer(request);
    logDebug(kHttpTag, request.method + " " + pageForLog(request.url));
}

}  // namespace

struct HttpSession::Engine {
    // What the program's end touches. It may call the closer after the session has gone on
    // another thread (it took the closer just before): the closer holds these, never the engine.
    struct Control {
        std::mutex mutex;
        bool stopping = false;
        // The network thread's end, for the program's end to wait for, and the thread: the end
        // joins it, so that its thread-local state (libcrypto's) is freed before the process's
        // own exit step takes away what frees it.
        std::condition_variable networkEnded;
        bool networkRunning = false;
        std::mutex joining;
        std::thread network;
        void joinNetwork() {
            std::lock_guard<std::mutex> lock(joining);
            if (network.joinable() && network.get_id() != std::this_thread::get_id()) network.join();
        }
        // Completions handed to the completion thread that have neither run nor been dropped:
        // the end waits for those of the exchanges it cancelled, the caller's failure road.
        std::mutex pendingMutex;
        std::condition_variable pendingDone;
        size_t pending = 0;
    };
    // Counts one completion on its way, for as long as its block lives (run or dropped).
    struct PendingCompletion {
        explicit PendingCompletion(std::shared_ptr<Control> c) : control(std::move(c)) {
            std::lock_guard<std::mutex> lock(control->pendingMutex);
            ++control->pending;
        }
        ~PendingCompletion() {
            {
                std::lock_guard<std::mutex> lock(control->pendingMutex);
                --control->pending;
            }
            control->pendingDone.notify_all();
        }
        PendingCompletion(const PendingCompletion&) = delete;
        PendingCompletion& operator=(const PendingCompletion&) = delete;
        std::shared_ptr<Control> control;
    };
    std::shared_ptr<Control> control = std::make_shared<Control>();
    // Guards the control's fields, what is incoming and the tasks.
    std::mutex& mutex = control->mutex;
    std::deque<std::unique_ptr<Transfer>> incoming;
    CURLM* multi = nullptr;
    // The session's completion thread: a serial queue, so that the program's end drops what
    // has not started there and waits for what runs, as on every queue.
    std::unique_ptr<DispatchQueue> completions = std::make_unique<DispatchQueue>("http completions");
    std::shared_ptr<void> canceller;
    std::shared_ptr<void> closer;
    std::atomic<uint64_t> nextId{1};
    std::vector<std::weak_ptr<HttpTask>> tasks;  // for cancelAll

    // Lets a task wake the loop for as long as the engine lives.
    struct Waker {
        std::mutex mutex;
        CURLM* multi = nullptr;
        void wake() {
            std::lock_guard<std::mutex> lock(mutex);
            if (multi) curl_multi_wakeup(multi);
        }
    };
    std::shared_ptr<Waker> waker = std::make_shared<Waker>();

    Engine() {
        globalInit();
        multi = curl_multi_init();
        waker->multi = multi;
        // As the program's end begins the network thread stops: what is on its way fails at
        // once as cancelled, and a request made after it fails so before it goes out.
        canceller = ProgramEnd::addCanceller([kept = control, wakes = waker] {
            std::lock_guard<std::mutex> lock(kept->mutex);
            kept->stopping = true;
            wakes->wake();
        });
        // Its end step waits for that thread, then for the completions on their way to the
        // completion thread, those of what it cancelled among them: each caller hears how its
        // request ended before the queues close.
        closer = ProgramEnd::addCloser([kept = control, wakes = waker](std::chrono::steady_clock::time_point deadline) {
            {
                std::unique_lock<std::mutex> lock(kept->mutex);
                kept->stopping = true;
                wakes->wake();
                if (!kept->networkEnded.wait_until(lock, deadline, [&kept] { return !kept->networkRunning; }))
                    return false;
            }
            kept->joinNetwork();
            std::unique_lock<std::mutex> lock(kept->pendingMutex);
            return kept->pendingDone.wait_until(lock, deadline, [&kept] { return kept->pending == 0; });
        });
    }
    ~Engine() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            control->stopping = true;
        }
        {
            std::lock_guard<std::mutex> lock(waker->mutex);
            waker->multi = nullptr;
        }
        canceller.reset();
        closer.reset();
        curl_multi_wakeup(multi);
        control->joinNetwork();
        // What is queued there still runs (a serial queue's end), before the handles go.
        completions.reset();
        curl_multi_cleanup(multi);
    }

    bool stopping() {
        std::lock_guard<std::mutex> lock(mutex);
        return control->stopping;
    }

    // A request asked once the program's end has begun never goes out: it fails at once, as
    // a cancelled one does, unseen by the request observer.
    void refuse(Transfer& t) {
        HttpResponse r;
        r.finalUrl = t.request.url;
        r.errorCode = HttpError::kCancelled;
        r.errorDescription = describeError(r.errorCode);
        logInfo(kHttpTag, t.request.method + " " + pageForLog(t.request.url) + " not sent: the program ends");
        t.finish(std::move(r));
    }

    void submit(std::unique_ptr<Transfer> transfer) {
        if (!stopping()) {
            // Not under the lock: the observer may write a journal.
            announce(transfer->request);
            std::lock_guard<std::mutex> lock(mutex);
            std::erase_if(tasks, [](const auto& weak) { return weak.expired(); });
            tasks.push_back(transfer->task);
            // Unless the end began while it was announced.
            if (!control->stopping) {
                incoming.push_back(std::move(transfer));
                if (!control->networkRunning && !control->network.joinable()) {
                    control->networkRunning = true;
                    std::lock_guard<std::mutex> joining(control->joining);
                    control->network = std::thread([this] {
                        loop();
                        std::lock_guard<std::mutex> lock(mutex);
                        control->networkRunning = false;
                        control->networkEnded.notify_all();
                    });
                }
                curl_multi_wakeup(multi);
                return;
            }
        }
        refuse(*transfer);
    }

    // Sets up the easy handle for the transfer's current hop. False: fail at once with
    // the error already stored in the response.
    bool configure(Transfer& t) {
        auto parsed = Url::parse(t.request.url);
        int early = 0;
        if (!parsed) early = HttpError::kBadUrl;
        else if (parsed->scheme != "http" && parsed->scheme != "https")
            early = HttpError::kUnsupportedUrl;
        else if (parsed->host.empty()) early = HttpError::kBadUrl;
        else {
            std::lock_guard<std::mutex> lock(settings().mutex);
            if (settings().notConnected) early = HttpError::kNotConnectedToInternet;
        }
        if (early) {
            t.response.errorCode = early;
            return false;
        }
        if (!t.easy) t.easy = curl_easy_init();
        else curl_easy_reset(t.easy);
        if (t.headerList) {
            curl_slist_free_all(t.headerList);
            t.headerList = nullptr;
        }
        CURL* e = t.easy;
        t.response = HttpResponse{};
        t.setCookies.clear();
        t.location.clear();
        t.tooLong = false;
        t.lastActivity = steadyNow();
        t.lastDown = t.lastUp = 0;

        curl_easy_setopt(e, CURLOPT_URL, t.request.url.c_str());
        // Never a local file or another protocol, whatever a URL or a server's answer says.
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are ours, for cookies per hop
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        // One connection per request: the system makes few requests, and a peer (a test
        // server above all) is never left holding an idle keep-alive connection open.
        curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errorBuffer);
        curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeaderLine);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
        double timeout = t.request.timeoutSeconds > 0 ? t.request.timeoutSeconds : 60;
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(1.0, timeout * 1000)));

        // Transport security: never relaxed.
        curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
        std::shared_ptr<const std::string> blob;
        {
            std::lock_guard<std::mutex> lock(settings().mutex);
            blob = settings().caBlob;
        }
        if (blob) {
            curl_blob b{const_cast<char*>(blob->data()), blob->size(), CURL_BLOB_COPY};
            curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &b);
        }

        const std::string method = [&] {
            std::string m = t.request.method;
            for (char& c : m) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            return m.empty() ? std::string("GET") : m;
        }();
        bool sendsBody = method != "GET" && method != "HEAD" && (!t.request.body.empty() || method == "POST");
        if (method == "HEAD") {
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        } else if (method == "POST") {
            curl_easy_setopt(e, CURLOPT_POST, 1L);
        } else if (method != "GET") {
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
        }
        if (sendsBody) {
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.request.body.size()));
            curl_easy_setopt(e, CURLOPT_POSTFIELDS,
                             t.request.body.empty() ? "" : reinterpret_cast<const char*>(t.request.body.data()));
        }

        auto headers = effectiveHeaders(t.request);
        bool hasCookieHeader = std::any_of(headers.begin(), headers.end(), [](const auto& f) { return iequals(f.first, "Cookie"); });
        if (t.request.handleCookies && !hasCookieHeader) {
            std::string cookie = HTTPCookieStorage::shared().cookieHeaderForUrl(t.request.url);
            if (!cookie.empty()) headers.emplace_back("Cookie", cookie);
        }
        headers.emplace_back("Expect", "");  // no 100-continue round trip
        for (const auto& [name, value] : headers) {
            // "Name;" is libcurl's way to send a field with an empty value; "Name:" removes it.
            std::string line = value.empty() ? name + ";" : name + ": " + value;
            if (iequals(name, "Expect")) line = "Expect:";
            t.headerList = curl_slist_append(t.headerList, line.c_str());
        }
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headerList);
        return true;
    }

    // After a hop ended: true when another hop was set up (a redirect).
    bool followRedirect(Transfer& t, const std::string& currentUrl) {
        if (!t.isRedirect()) return false;
        char* target = nullptr;
        curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_URL, &target);
        if (!target) return false;
        auto next = Url::parse(target);
        if (!next || (next->scheme != "http" && next->scheme != "https")) return false;
        auto current = Url::parse(currentUrl);
        if (!current || (current->scheme == "https" && next->scheme != "https")) {
            // What was asked over TLS never continues in the clear (with its credentials).
            logWarning(kHttpTag, "refused a redirect from " + pageForLog(currentUrl) + " to " + pageForLog(target));
            t.response.errorCode = HttpError::kSecureConnectionRequired;
            return false;
        }
        if (++t.redirects > kMaxRedirects) {
            t.response.errorCode = HttpError::kTooManyRedirects;
            return false;
        }
        if (t.request.allowRedirect) {
            HttpResponse head = t.response;
            head.finalUrl = currentUrl;
            if (!t.request.allowRedirect(head, target)) return false;
        }
        long status = t.response.status;
        std::string method = lower(t.request.method);
        if (status == 303 ? method != "head" : ((status == 301 || status == 302) && method == "post")) {
            t.request.method = "GET";
            t.request.body.clear();
            std::erase_if(t.request.headers, [](const auto& f) {
                return iequals(f.first, "Content-Type") || iequals(f.first, "Content-Length");
            });
        }
        if (origin(*current) != origin(*next)) {
            // Credentials meant for one origin are not handed to another. Cookies of the
            // shared storage are chosen again for the new hop.
            std::erase_if(t.request.headers,
                          [](const auto& f) { return iequals(f.first, "Authorization") || iequals(f.first, "Cookie"); });
        }
        t.request.url = target;
        return true;
    }

    // A hop ended. True when it was a redirect and the next hop is running.
    bool complete(Transfer& t, CURLcode code) {
        std::string url = t.request.url;
        char* effective = nullptr;
        if (curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) url = effective;
        if (code == CURLE_OK && t.request.handleCookies && !t.setCookies.empty())
            HTTPCookieStorage::shared().setCookiesFromHeaders(t.setCookies, url);
        if (code == CURLE_OK && followRedirect(t, url)) {
            if (configure(t)) {
                curl_multi_add_handle(multi, t.easy);
                return true;
            }
            fail(t, t.response.errorCode);
            return false;
        }
        HttpResponse r = std::move(t.response);
        r.finalUrl = url;
        if (r.errorCode == 0 && t.tooLong) r.errorCode = HttpError::kDataLengthExceedsMaximum;
        if (r.errorCode == 0 && code != CURLE_OK) {
            long osErrno = 0;
            curl_easy_getinfo(t.easy, CURLINFO_OS_ERRNO, &osErrno);
            r.errorCode = mapCurlError(code, osErrno);
        }
        if (r.errorCode != 0) {
            r.status = 0;
            r.headers.clear();
            r.body.clear();
            r.errorDescription = describeError(r.errorCode);
            logInfo(kHttpTag, t.request.method + " " + pageForLog(url) + " failed: " + std::to_string(r.errorCode) +
                              (t.errorBuffer[0] ? std::string(" (") + t.errorBuffer + ")" : std::string()));
        } else if (t.streaming && !t.headDelivered) {
            t.headDelivered = true;
            if (t.onHead) t.onHead(r);
        }
        t.finish(std::move(r));
        return false;
    }

    void fail(Transfer& t, int errorCode) {
        if (t.easy) curl_multi_remove_handle(multi, t.easy);
        HttpResponse r;
        r.finalUrl = t.request.url;
        r.errorCode = errorCode;
        r.errorDescription = describeError(errorCode);
        logInfo(kHttpTag, t.request.method + " " + pageForLog(t.request.url) + " failed: " + std::to_string(errorCode));
        t.finish(std::move(r));
    }

    void loop() {
        std::list<std::unique_ptr<Transfer>> active;
        while (true) {
            std::deque<std::unique_ptr<Transfer>> fresh;
            bool stop;
            {
                std::lock_guard<std::mutex> lock(mutex);
                fresh.swap(incoming);
                stop = control->stopping;
            }
            for (auto& t : fresh) {
                t->startedAt = steadyNow();
                if (t->task->isCancelled()) {
                    fail(*t, HttpError::kCancelled);
                } else if (!configure(*t)) {
                    fail(*t, t->response.errorCode);
                } else {
                    curl_multi_add_handle(multi, t->easy);
                    active.push_back(std::move(t));
                }
            }
            if (stop) {
                for (auto& t : active) fail(*t, HttpError::kCancelled);
                return;
            }
            int running = 0;
            curl_multi_perform(multi, &running);
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
                if (msg->msg != CURLMSG_DONE) continue;
                CURL* easy = msg->easy_handle;
                CURLcode code = msg->data.result;
                curl_multi_remove_handle(multi, easy);
                auto it = std::find_if(active.begin(), active.end(), [easy](const auto& t) { return t->easy == easy; });
                if (it == active.end()) continue;
                if (!complete(**it, code)) active.erase(it);
            }
            // Cancellation and idle time-outs.
            double now = steadyNow();
            for (auto it = active.begin(); it != active.end();) {
                Transfer& t = **it;
                double timeout = t.request.timeoutSeconds > 0 ? t.request.timeoutSeconds : 60;
                if (t.task->isCancelled()) {
                    fail(t, HttpError::kCancelled);
                    it = active.erase(it);
                } else if (now - t.lastActivity > timeout || t.pastDeadline(now)) {
                    fail(t, HttpError::kTimedOut);
                    it = active.erase(it);
                } else {
                    ++it;
                }
            }
            int waitMs = 1000;
            for (auto& t : active) {
                double timeout = t->request.timeoutSeconds > 0 ? t->request.timeoutSeconds : 60;
                double due = (t->lastActivity + timeout - now) * 1000;
                if (t->request.deadlineSeconds > 0)
                    due = std::min(due, (t->startedAt + t->request.deadlineSeconds - now) * 1000);
                waitMs = std::min(waitMs, std::max(5, static_cast<int>(due) + 1));
            }
            curl_multi_poll(multi, nullptr, 0, active.empty() ? 1000 : waitMs, nullptr);
        }
    }

};

HttpSession::HttpSession() : engine_(std::make_unique<Engine>()) { ensureEnvironmentCaBundle(); }

HttpSession::~HttpSession() = default;

HttpSession& HttpSession::shared() {
    // Never destroyed: requests may still be finishing while the process exits.
    static HttpSession* session = new HttpSession();
    return *session;
}

namespace {

// A request a page's call starts ends by the call's deadline, unless it has a shorter one of its
// own (platform/maker/OperationHolds.h).
void takeCallDeadline(HttpRequest& request) {
    auto call = CallHold::current();
    if (!call || call->deadlineSeconds() <= 0) return;
    if (request.deadlineSeconds <= 0 || request.deadlineSeconds > call->deadlineSeconds())
        request.deadlineSeconds = call->deadlineSeconds();
}

}  // namespace

std::shared_ptr<HttpTask> HttpSession::dataTask(HttpRequest request, Completion completion) {
    HttpStreamHandlers handlers;
    handlers.onComplete = std::move(completion);
    return streamTask(std::move(request), std::move(handlers));
}

std::shared_ptr<HttpTask> HttpSession::streamTask(HttpRequest request, HttpStreamHandlers handlers) {
    auto task = std::shared_ptr<HttpTask>(new HttpTask(engine_->nextId++));
    std::weak_ptr<Engine::Waker> waker = engine_->waker;
    task->wake_ = [waker] {
        if (auto w = waker.lock()) w->wake();
    };
    auto transfer = std::make_unique<Transfer>();
    transfer->task = task;
    transfer->request = std::move(request);
    takeCallDeadline(transfer->request);
    Engine& engine = *engine_;
    // The caller's cause goes with what the request answers (a page's request's lines are its
    // pages').
    if (handlers.onResponse) handlers.onResponse = carried(std::move(handlers.onResponse));
    if (handlers.onData) handlers.onData = carried(std::move(handlers.onData));
    if (handlers.onComplete) handlers.onComplete = carried(std::move(handlers.onComplete));
    auto shared = std::make_shared<HttpStreamHandlers>(std::move(handlers));
    transfer->streaming = shared->onResponse || shared->onData;
    if (shared->onResponse) {
        transfer->onHead = [&engine, shared](const HttpResponse& head) {
            engine.completions->async([shared, head] { shared->onResponse(head); });
        };
    }
    if (shared->onData) {
        transfer->onData = [&engine, shared](const Bytes& chunk) {
            engine.completions->async([shared, chunk] { shared->onData(chunk); });
        };
    }
    transfer->finish = [&engine, shared](HttpResponse r) {
        auto counted = std::make_shared<Engine::PendingCompletion>(engine.control);
        engine.completions->async([shared, r = std::move(r), counted] {
            if (shared->onComplete) shared->onComplete(r);
        });
    };
    engine_->submit(std::move(transfer));
    return task;
}

std::shared_ptr<HttpTask> HttpSession::downloadTask(HttpRequest request, std::string path, Completion completion) {
    // Every handler runs on the one completion thread, in order.
    struct Sink {
        std::string path;
        std::string temp;
        std::FILE* file = nullptr;
        bool failed = false;
        ~Sink() {
            if (file) std::fclose(file);
        }
    };
    auto sink = std::make_shared<Sink>();
    sink->temp = path + ".download";
    sink->path = std::move(path);
    HttpStreamHandlers handlers;
    handlers.onResponse = [sink](const HttpResponse&) {
        if (sink->file || sink->failed) return;
        sink->file = std::fopen(sink->temp.c_str(), "wb");
        if (!sink->file) sink->failed = true;
    };
    handlers.onData = [sink](const Bytes& chunk) {
        if (sink->failed || !sink->file) return;
        if (std::fwrite(chunk.data(), 1, chunk.size(), sink->file) != chunk.size()) sink->failed = true;
    };
    handlers.onComplete = [sink, completion = std::move(completion)](const HttpResponse& response) {
        HttpResponse result = response;
        bool written = !sink->failed && sink->file;
        if (sink->file) {
            written = written && std::fflush(sink->file) == 0 && ::fsync(::fileno(sink->file)) == 0;
            written = std::fclose(sink->file) == 0 && written;
            sink->file = nullptr;
        }
        const bool wanted = response.ok() && response.status >= 200 && response.status < 300;
        if (wanted && written) {
            written = std::rename(sink->temp.c_str(), sink->path.c_str()) == 0;
            if (written) fs::syncFolder(std::filesystem::path(sink->path).parent_path().string());
        }
        if (!wanted || !written) std::remove(sink->temp.c_str());
        if (wanted && !written) {
            result.errorCode = HttpError::kCannotWriteToFile;
            result.errorDescription = describeError(result.errorCode);
            result.status = 0;
        }
        if (completion) completion(result);
    };
    return streamTask(std::move(request), std::move(handlers));
}

HttpResponse HttpSession::send(const HttpRequest& request) {
    auto task = std::shared_ptr<HttpTask>(new HttpTask(engine_->nextId++));
    auto transfer = std::make_unique<Transfer>();
    transfer->task = task;
    transfer->request = request;
    takeCallDeadline(transfer->request);
    auto promise = std::make_shared<std::promise<HttpResponse>>();
    auto result = promise->get_future();
    transfer->finish = [promise](HttpResponse r) { promise->set_value(std::move(r)); };
    engine_->submit(std::move(transfer));
    return result.get();
}

void HttpSession::cancelAll() {
    std::vector<std::shared_ptr<HttpTask>> running;
    {
        std::lock_guard<std::mutex> lock(engine_->mutex);
        for (auto& weak : engine_->tasks)
            if (auto task = weak.lock()) running.push_back(task);
    }
    for (auto& task : running) task->cancel();
}

bool HttpSession::isCompletionThread() const { return engine_->completions->isCurrent(); }

void HttpSession::setCaBundle(std::string path) {
    ensureEnvironmentCaBundle();
    applyCaBundle(path);
}

std::string HttpSession::addedCaBundle() {
    ensureEnvironmentCaBundle();
    std::lock_guard<std::mutex> lock(settings().mutex);
    return settings().caBlob ? settings().caBundlePath : std::string();
}

void HttpSession::setRequestObserver(RequestObserver observer) {
    std::lock_guard<std::mutex> lock(settings().mutex);
    settings().observer = std::move(observer);
}

void HttpSession::setNotConnectedForTesting(bool notConnected) {
    std::lock_guard<std::mutex> lock(settings().mutex);
    settings().notConnected = notConnected;
}

void HttpSession::resetForTesting() {
    ensureEnvironmentCaBundle();
    const char* env = std::getenv("VELMORA_CA_BUNDLE");
    applyCaBundle(env ? env : "");
    std::lock_guard<std::mutex> lock(settings().mutex);
    settings().observer = nullptr;
    settings().notConnected = false;
}

}  // namespace platform
