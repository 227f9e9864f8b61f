#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Cookies.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Http.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/ProgramEnd.h"
#include "platform/testing/TestServer.h"
#include "platform/testing/TlsTestCa.h"

using namespace platform;

namespace {

// A cpp-httplib server on 127.0.0.1 that records what it received.
template <typename ServerType>
class TestServer {
public:
    template <typename... Args>
    explicit TestServer(Args&&... args) : server(std::forward<Args>(args)...) {}
    void start() {
        port = platform::testing::startTestServer(server, loop);
        ASSERT_GT(port, 0);
    }
    ~TestServer() { loop.stop(); }
    std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
        return std::string(std::is_same_v<ServerType, httplib::SSLServer> ? "https" : "http") + "://" + host + ":" +
               std::to_string(port) + path;
    }
    ServerType server;
    int port = 0;
    platform::LocalServerLoop loop;
};

// A socket that listens but never accepts: connections open, and nothing ever answers.
class SilentServer {
public:
    SilentServer() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd, 8);
        socklen_t length = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
        port = ntohs(addr.sin_port);
    }
    ~SilentServer() { ::close(fd); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }
    int fd = -1;
    int port = 0;
};

// A peer that takes every connection and reads its request's head, but never answers: the
// instant a request has reached it is known, and the connections stay open until the client
// lets them go.
class HoldingPeer {
public:
    HoldingPeer() {
        accepting_ = std::thread([this] {
            for (;;) {
                const int connection = ::accept(listening_.fd, nullptr, nullptr);
                if (connection < 0) return;  // the peer goes
                std::lock_guard<std::mutex> lock(mutex_);
                ++connections_;
                readers_.emplace_back([this, connection] { read(connection); });
            }
        });
    }
    ~HoldingPeer() {
        ::shutdown(listening_.fd, SHUT_RDWR);
        accepting_.join();
        std::vector<std::thread> readers;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
            readers.swap(readers_);
        }
        for (auto& reader : readers) reader.join();
    }
    std::string url() const { return listening_.url(); }
    // Whether `count` requests have come, their heads whole, within 60 s.
    bool awaitRequests(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return arrived_.wait_for(lock, std::chrono::seconds(60), [&] { return requests_ >= count; });
    }
    int connections() {
        std::lock_guard<std::mutex> lock(mutex_);
        return connections_;
    }

private:
    void read(int connection) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_.push_back(connection);
        }
        std::string head;
        char buffer[4096];
        bool counted = false;
        for (ssize_t n; (n = ::recv(connection, buffer, sizeof buffer, 0)) > 0;) {
            head.append(buffer, static_cast<size_t>(n));
            if (counted || head.find("\r\n\r\n") == std::string::npos) continue;
            counted = true;
            std::lock_guard<std::mutex> lock(mutex_);
            ++requests_;
            arrived_.notify_all();
        }
    }
    SilentServer listening_;
    std::thread accepting_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::thread> readers_;
    std::vector<int> open_;
    int connections_ = 0;
    int requests_ = 0;
};

// A port with nothing listening on it.
int closedPort() {
    SilentServer s;
    return s.port;
}

class FoundationBHttp : public ::testing::Test {
protected:
    void SetUp() override {
        clock = std::make_shared<ManualClock>();
        Clock::setCurrent(clock);
        HTTPCookieStorage::resetForTesting();
        HttpSession::resetForTesting();
        http.server.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
            res.status = 201;
            res.set_header("X-Test", "yes");
            res.set_content("hello body", "text/plain");
        });
        http.server.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_content(req.body, "application/octet-stream");
        });
        http.server.Get("/echo", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_content("ok", "text/plain");
        });
        http.server.Get("/login", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Set-Cookie", "session=abc123; Path=/; HttpOnly");
            res.set_redirect("/echo", 302);
        });
        http.server.Post("/form", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo", 303); });
        http.server.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop", 302); });
        http.server.Get("/chunks", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
                if (offset >= 3 * 4) {
                    sink.done();
                    return true;
                }
                sink.write("abcd", 4);
                return true;
            });
        });
        http.start();
    }
    void TearDown() override {
        HttpSession::resetForTesting();
        HTTPCookieStorage::resetForTesting();
        Clock::setCurrent(nullptr);
    }

    void record(const httplib::Request& req) {
        std::lock_guard<std::mutex> lock(mutex);
        lastHeaders = req.headers;
        lastMethod = req.method;
        lastBody = req.body;
    }
    std::string receivedHeader(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = lastHeaders.find(name);
        return it == lastHeaders.end() ? "(none)" : it->second;
    }

    // Runs a data task and waits for its completion, which must come on the session's thread.
    HttpResponse run(HttpRequest request, HttpSession& session = HttpSession::shared()) {
        std::promise<HttpResponse> done;
        auto future = done.get_future();
        session.dataTask(std::move(request), [&](const HttpResponse& r) {
            EXPECT_TRUE(session.isCompletionThread());
            done.set_value(r);
        });
        EXPECT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        return future.get();
    }

    std::shared_ptr<ManualClock> clock;
    TestServer<httplib::Server> http;
    std::mutex mutex;
    httplib::Headers lastHeaders;
    std::string lastMethod, lastBody;
};

}  // namespace

TEST_F(FoundationBHttp, StatusHeadersAndBodyArrive) {
    std::vector<std::string> journal;
    HttpSession::setRequestObserver([&](const HttpRequest& r) { journal.push_back("http " + r.method + " " + r.url); });
    HttpRequest get;
    get.url = http.url("/hello");
    HttpResponse r = run(get);
    EXPECT_EQ(r.errorCode, 0);
    EXPECT_EQ(r.status, 201);
    EXPECT_EQ(r.header("x-test"), "yes");
    EXPECT_EQ(r.header("Content-Type"), "text/plain");
    EXPECT_EQ(textOf(r.body), "hello body");
    EXPECT_EQ(r.finalUrl, http.url("/hello"));

    HttpRequest post;
    post.method = "POST";
    post.url = http.url("/echo");
    post.body = bytesOf("{\"a\":1}");
    post.headers = {{"Content-Type", "text/plain"}, {"X-One", "first"}, {"x-one", "second"}, {"X-Bad", "a\r\nX-Injected: 1"}};
    r = HttpSession::shared().send(post);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(textOf(r.body), "{\"a\":1}");
    EXPECT_EQ(lastMethod, "POST");
    EXPECT_EQ(receivedHeader("Content-Type"), "text/plain");
    EXPECT_EQ(receivedHeader("X-One"), "second") << "a later field replaces an earlier one";
    EXPECT_EQ(receivedHeader("X-Injected"), "(none)");
    EXPECT_EQ(receivedHeader("X-Bad"), "(none)");
    EXPECT_EQ(journal, (std::vector<std::string>{"http GET " + get.url, "http POST " + post.url}));
}

TEST_F(FoundationBHttp, ServerThatDoesNotAnswerTimesOut) {
    SilentServer silent;
    HttpRequest request;
    request.url = silent.url();
    request.timeoutSeconds = 0.3;
    auto start = std::chrono::steady_clock::now();
    HttpResponse r = run(request);
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.errorCode, HttpError::kTimedOut);
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.errorDescription.empty());
    EXPECT_GE(elapsed, 0.29);
    EXPECT_LT(elapsed, 30.0) << "the request's own time-out, not the default minute";
}

TEST_F(FoundationBHttp, CookiesSetByServerAreSentBackUntilDeleted) {
    HttpRequest login;
    login.url = http.url("/login");
    HttpResponse r = run(login);
    // The cookie set on the redirecting response already goes with the next hop.
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.finalUrl, http.url("/echo"));
    EXPECT_EQ(receivedHeader("Cookie"), "session=abc123");
    auto stored = HTTPCookieStorage::shared().cookies();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].name, "session");
    EXPECT_EQ(stored[0].domain, "127.0.0.1");
    EXPECT_TRUE(stored[0].httpOnly);

    HttpRequest again;
    again.url = http.url("/echo");
    run(again);
    EXPECT_EQ(receivedHeader("Cookie"), "session=abc123");

    again.handleCookies = false;
    run(again);
    EXPECT_EQ(receivedHeader("Cookie"), "(none)");

    HTTPCookieStorage::shared().deleteAll();
    again.handleCookies = true;
    run(again);
    EXPECT_EQ(receivedHeader("Cookie"), "(none)");

    HTTPCookieStorage::shared().setAcceptPolicy(HTTPCookieStorage::AcceptPolicy::Never);
    run(login);
    EXPECT_TRUE(HTTPCookieStorage::shared().cookies().empty());
}

TEST_F(FoundationBHttp, RedirectsChangeMethodAndStopAtALimit) {
    HttpRequest form;
    form.method = "POST";
    form.url = http.url("/form");
    form.body = bytesOf("a=1");
    HttpResponse r = run(form);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(lastMethod, "GET") << "303 continues with GET";
    EXPECT_EQ(lastBody, "");

    HttpRequest loop;
    loop.url = http.url("/loop");
    EXPECT_EQ(run(loop).errorCode, HttpError::kTooManyRedirects);
}

TEST_F(FoundationBHttp, RedirectsNeverLeaveHttpsNorCarryCredentialsToAnotherOrigin) {
    const auto& ca = platform::testing::TlsTestCa::shared();
    HttpSession::setCaBundle(ca.caPath);
    TestServer<httplib::SSLServer> https(ca.certPath.c_str(), ca.keyPath.c_str());
    TestServer<httplib::Server> other;
    other.server.Get("/echo", [this](const httplib::Request& req, httplib::Response& res) {
        record(req);
        res.set_content("other", "text/plain");
    });
    other.start();
    https.server.Get("/down", [this](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(http.url("/echo"), 302);
    });
    https.server.Get("/file", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("file:///etc/hostname", 302);
    });
    https.start();
    http.server.Get("/same", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo", 302); });
    http.server.Get("/away", [&other](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(other.url("/echo"), 302);
    });
    HTTPCookieStorage::shared().setCookiesFromHeaders({"jar=1; Path=/"}, http.url("/"));

    HttpRequest request;
    request.setHeader("Authorization", "Bearer secret-token");
    request.setHeader("Cookie", "given=1");

    // https to http: not followed, and the plain server never sees the request.
    request.url = https.url("/down", "localhost");
    HttpResponse r = run(request);
    EXPECT_EQ(r.errorCode, HttpError::kSecureConnectionRequired);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(lastMethod, "");

    // Nor to a local file.
    request.url = https.url("/file", "localhost");
    r = run(request);
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(r.finalUrl, https.url("/file", "localhost"));

    // The same origin keeps the request's fields.
    request.url = http.url("/same");
    EXPECT_EQ(run(request).status, 200);
    EXPECT_EQ(receivedHeader("Authorization"), "Bearer secret-token");
    EXPECT_EQ(receivedHeader("Cookie"), "given=1");

    // Another port is another origin: neither the Authorization nor the given cookie goes
    // there, and the shared cookies only by their own domain rules.
    request.url = http.url("/away");
    r = run(request);
    EXPECT_EQ(textOf(r.body), "other");
    EXPECT_EQ(receivedHeader("Authorization"), "(none)");
    EXPECT_EQ(receivedHeader("Cookie"), "jar=1");
}

TEST_F(FoundationBHttp, ABodyOverTheRequestsLimitFails) {
    HttpRequest request;
    request.url = http.url("/chunks");  // 12 bytes
    request.maxBodyBytes = 12;
    HttpResponse r = run(request);
    EXPECT_EQ(r.errorCode, 0);
    EXPECT_EQ(textOf(r.body), "abcdabcdabcd");
    request.maxBodyBytes = 11;
    r = run(request);
    EXPECT_EQ(r.errorCode, HttpError::kDataLengthExceedsMaximum);
    EXPECT_TRUE(r.body.empty());
}

// A redirect's body is read only to be dropped: it counts against the cap all the same, or a
// server could keep a request reading for as long as it likes.
TEST_F(FoundationBHttp, ARedirectsEndlessBodyEndsWithTheCapsError) {
    std::atomic<bool> stop{false};
    TestServer<httplib::Server> endless;
    endless.server.Get("/away", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", "/target");
        res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
            static const std::string block(16 * 1024, 'r');
            return !stop.load() && sink.write(block.data(), block.size());
        });
    });
    endless.server.Get("/target", [](const httplib::Request&, httplib::Response& res) { res.set_content("t", "text/plain"); });
    endless.start();
    for (size_t cap : {size_t{256 * 1024}, HttpRequest::kDefaultMaxBodyBytes}) {
        SCOPED_TRACE(cap);
        HttpRequest request;
        request.url = endless.url("/away");
        request.maxBodyBytes = cap;
        request.timeoutSeconds = 600;
        request.deadlineSeconds = 50;  // without the cap, only this would end it
        HttpResponse r = run(request);
        EXPECT_EQ(r.errorCode, HttpError::kDataLengthExceedsMaximum);
        EXPECT_TRUE(r.body.empty());
    }
    stop = true;
}

// The log names a request by its method, scheme, host and a redacted path (a URL of another
// scheme by its scheme alone): identifiers in the path (a device's) or the query never reach
// it, whatever way the request ends.
TEST_F(FoundationBHttp, LogLinesCarryNoIdentifierOfThePath) {
    const std::string device = "5C1D0A4E-DEVICE-7777-ABCDEF012345";
    std::vector<std::string> lines;
    std::mutex linesMutex;
    Log::setSink([&](LogLevel, const std::string& tag, const std::string& message) {
        std::lock_guard lock(linesMutex);
        lines.push_back(tag + " " + message);
    });
    Log::setMinimumLevel(LogLevel::Debug);
    const std::string closed = "http://127.0.0.1:" + std::to_string(closedPort());
    for (const std::string& url : {closed + "/api/arrival/v3/31100217/" + device,
                                   closed + "/api/arrival?device=" + device + "#" + device,
                                   "ftp://127.0.0.1/" + device, http.url("/hello/" + device)}) {
        HttpRequest request;
        request.url = url;
        request.timeoutSeconds = 30;
        run(request);
    }
    HttpSession::resetForTesting();  // flushes the session's work before the sink goes
    Log::setMinimumLevel(LogLevel::Info);
    Log::setSink({});
    std::lock_guard lock(linesMutex);
    bool sawFailure = false;
    for (const auto& line : lines) {
        EXPECT_EQ(line.find("DEVICE"), std::string::npos) << line;
        EXPECT_EQ(line.find("/api/"), std::string::npos) << line;
        if (line.find(" failed: ") != std::string::npos) {
            sawFailure = true;
            EXPECT_TRUE(line.rfind("http GET http://127.0.0.1:", 0) == 0 || line.rfind("http GET ftp: ", 0) == 0)
                << line;
        }
    }
    EXPECT_TRUE(sawFailure);
    EXPECT_FALSE(lines.empty());
}

TEST_F(FoundationBHttp, EveryRequestHasADefaultBodyCapThatItsCallerMayRaise) {
    const std::string big(HttpRequest::kDefaultMaxBodyBytes + 1, 'x');
    http.server.Get("/big", [&](const httplib::Request&, httplib::Response& res) { res.set_content(big, "text/plain"); });
    HttpRequest request;
    request.url = http.url("/big");
    EXPECT_EQ(run(request).errorCode, HttpError::kDataLengthExceedsMaximum);
    request.maxBodyBytes = big.size();
    EXPECT_EQ(run(request).body.size(), big.size());
    request.maxBodyBytes = 0;
    EXPECT_EQ(run(request).body.size(), big.size());
}

// The body never ends: a byte every 50 ms keeps the idle time-out from ever firing, so only
// the overall deadline can end the request, however fast or slow the machine is.
TEST_F(FoundationBHttp, ADeadlineEndsABodyThatTricklesOnForever) {
    std::mutex m;
    std::condition_variable wake;
    bool stop = false;
    TestServer<httplib::Server> slow;
    slow.server.Get("/trickle", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
            std::unique_lock lock(m);
            if (wake.wait_for(lock, std::chrono::milliseconds(50), [&] { return stop; })) return false;
            sink.write("x", 1);
            return true;
        });
    });
    slow.start();
    HttpRequest request;
    request.url = slow.url("/trickle");
    request.timeoutSeconds = 600;
    request.deadlineSeconds = 1;
    HttpResponse r = run(request);
    EXPECT_EQ(r.errorCode, HttpError::kTimedOut);
    {
        std::lock_guard lock(m);
        stop = true;
    }
    wake.notify_all();
}

TEST_F(FoundationBHttp, ADownloadReplacesItsFileOnlyWithAWholeSuccessfulBody) {
    char pattern[] = "/tmp/velmora-download-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    const std::string folder = pattern;
    const std::string path = folder + "/file";
    auto download = [&](const std::string& url, size_t cap) {
        HttpRequest request;
        request.url = url;
        request.maxBodyBytes = cap;
        std::promise<HttpResponse> done;
        HttpSession::shared().downloadTask(request, path, [&](const HttpResponse& r) { done.set_value(r); });
        auto future = done.get_future();
        EXPECT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        return future.get();
    };
    auto content = [&] {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    HttpResponse r = download(http.url("/chunks"), 12);
    EXPECT_EQ(r.errorCode, 0);
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body.empty());
    EXPECT_EQ(content(), "abcdabcdabcd");
    // Over the cap, an error status, a failed transfer: the stored file stays as it was.
    EXPECT_EQ(download(http.url("/chunks"), 11).errorCode, HttpError::kDataLengthExceedsMaximum);
    EXPECT_EQ(download(http.url("/missing"), 0).status, 404);
    EXPECT_NE(download("http://127.0.0.1:" + std::to_string(closedPort()) + "/", 0).errorCode, 0);
    EXPECT_EQ(content(), "abcdabcdabcd");
    r = download(http.url("/hello"), 0);
    EXPECT_EQ(r.status, 201);
    EXPECT_EQ(content(), "hello body");
    // A file that cannot be written fails the request.
    HttpRequest request;
    request.url = http.url("/hello");
    std::promise<HttpResponse> done;
    HttpSession::shared().downloadTask(request, folder + "/no-such-folder/file", [&](const HttpResponse& x) { done.set_value(x); });
    auto future = done.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(future.get().errorCode, HttpError::kCannotWriteToFile);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"file"});
    std::filesystem::remove_all(folder);
}

TEST_F(FoundationBHttp, UntrustedCertificateFailsUntilItsCaIsAdded) {
    const auto& ca = platform::testing::TlsTestCa::shared();
    TestServer<httplib::SSLServer> https(ca.certPath.c_str(), ca.keyPath.c_str());
    https.server.Get("/secure", [](const httplib::Request&, httplib::Response& res) { res.set_content("secret", "text/plain"); });
    https.start();

    HttpRequest request;
    request.url = https.url("/secure", "localhost");
    HttpResponse r = run(request);
    EXPECT_EQ(r.errorCode, HttpError::kServerCertificateUntrusted);

    HttpSession::setCaBundle(ca.caPath);
    r = run(request);
    EXPECT_EQ(r.errorCode, 0) << r.errorDescription;
    EXPECT_EQ(textOf(r.body), "secret");
    // The certificate names localhost and 127.0.0.1, not other names of the host.
    request.url = https.url("/secure", "127.0.0.1");
    EXPECT_EQ(run(request).errorCode, 0);

    HttpSession::setCaBundle("");
    request.url = https.url("/secure", "localhost");
    EXPECT_EQ(run(request).errorCode, HttpError::kServerCertificateUntrusted);
}

TEST_F(FoundationBHttp, TransportErrorsMapToPlatformCodes) {
    struct Case { std::string url; int code; };
    for (const Case& c : {Case{"http://127.0.0.1:" + std::to_string(closedPort()) + "/", HttpError::kCannotConnectToHost},
                          Case{"http://no-such-host.invalid/", HttpError::kCannotFindHost},
                          Case{"file:///etc/hostname", HttpError::kUnsupportedUrl},
                          Case{"not a url", HttpError::kBadUrl}, Case{"ftp://127.0.0.1/x", HttpError::kUnsupportedUrl}}) {
        HttpRequest request;
        request.url = c.url;
        request.timeoutSeconds = 30;
        HttpResponse r = run(request);
        EXPECT_EQ(r.errorCode, c.code) << c.url;
        EXPECT_EQ(r.status, 0) << c.url;
    }
    HttpSession::setNotConnectedForTesting(true);
    HttpRequest request;
    request.url = http.url("/hello");
    EXPECT_EQ(HttpSession::shared().send(request).errorCode, HttpError::kNotConnectedToInternet);
}

TEST_F(FoundationBHttp, CancelEndsATaskWithCancelled) {
    SilentServer silent;
    HttpSession session;
    HttpRequest request;
    request.url = silent.url();
    std::promise<HttpResponse> done;
    auto task = session.dataTask(request, [&](const HttpResponse& r) { done.set_value(r); });
    task->cancel();
    auto future = done.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(future.get().errorCode, HttpError::kCancelled);

    // A session that goes away cancels what it still runs.
    std::promise<HttpResponse> last;
    {
        HttpSession shortLived;
        shortLived.dataTask(request, [&](const HttpResponse& r) { last.set_value(r); });
    }
    auto lastFuture = last.get_future();
    ASSERT_EQ(lastFuture.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(lastFuture.get().errorCode, HttpError::kCancelled);
}

// The program's end closes a session's threads for good, so it runs in a process of its own (a
// death test's child, which leaves with 0, or with 1 after saying what went wrong): a completion
// that runs when the end comes is waited for (a download writing its file), and so is the one of a
// request still on its way, which the end cancels (its caller hears so); none runs after it.
TEST_F(FoundationBHttp, TheProgramsEndWaitsForTheCompletionsOnTheirWayAndRunsNoneAfterIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto ends = [this] {
        const auto check = [](bool ok, const char* what) {
            if (ok) return;
            std::fprintf(stderr, "%s\n", what);
            std::fflush(stderr);
            std::_Exit(1);
        };
        SilentServer silent;
        HttpSession session;
        Semaphore running;
        std::atomic<bool> ended{false};
        std::atomic<int> cancelledCode{0};
        std::atomic<bool> cancelledAfterTheFirst{false};
        std::atomic<bool> lateRan{false};
        HttpRequest hello;
        hello.url = http.url("/hello");
        session.dataTask(hello, [&](const HttpResponse&) {
            running.signal();
            // Work of a second, well past the moment the end closes the network thread.
            std::this_thread::sleep_for(std::chrono::seconds(1));
            ended = true;
        });
        check(running.wait(60), "the first completion never ran");
        HttpRequest onItsWay;
        onItsWay.url = silent.url();
        session.dataTask(onItsWay, [&](const HttpResponse& r) {
            cancelledAfterTheFirst = ended.load();
            cancelledCode = r.errorCode;
        });
        check(platform::ProgramEnd::finish(60) == 0, "the end gave up on the session's threads");
        check(ended, "the end did not wait for the completion that ran");
        check(cancelledCode == HttpError::kCancelled, "the request the end cancelled was not answered so");
        check(cancelledAfterTheFirst, "the cancelled request's completion did not wait for the one that ran");
        session.dataTask(onItsWay, [&](const HttpResponse&) { lateRan = true; });
        check(!lateRan, "a completion ran after the end");
        std::exit(0);
    };
    EXPECT_EXIT(ends(), ::testing::ExitedWithCode(0), "");
}

// The program's end begins (a stop begins it on a thread of its own, while another waits): an
// exchange on its way to a peer that never answers ends at once as a cancelled one does, whether
// its caller waits on its own thread (send) or for a completion (dataTask), and one asked after it
// fails so at once, before it goes out: no connection, nothing for the request observer. In a
// process of its own, as the end is for good.
TEST_F(FoundationBHttp, TheProgramsEndCancelsWhatIsOnItsWayAndWhatIsAskedAfter) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto ends = [] {
        alarm(120);
        const auto check = [](bool ok, const char* what) {
            if (ok) return;
            std::fprintf(stderr, "%s\n", what);
            std::fflush(stderr);
            std::_Exit(1);
        };
        // Answered within this of the end, where the requests' own time-out is ten minutes.
        constexpr auto kMoments = std::chrono::seconds(5);
        const auto cancelledWithin = [&](std::future<HttpResponse>& answer) {
            return answer.wait_for(kMoments) == std::future_status::ready && answer.get().errorCode == HttpError::kCancelled;
        };
        HoldingPeer peer;
        HttpSession& session = HttpSession::shared();
        HttpRequest request;
        request.url = peer.url();
        request.timeoutSeconds = 600;
        std::promise<HttpResponse> completed;
        session.dataTask(request, [&](const HttpResponse& r) { completed.set_value(r); });
        std::future<HttpResponse> sent = std::async(std::launch::async, [&] { return session.send(request); });
        check(peer.awaitRequests(2), "the requests did not reach the peer");
        std::atomic<int> seen{0};
        HttpSession::setRequestObserver([&](const HttpRequest&) { ++seen; });

        std::thread([] { platform::ProgramEnd::begin(); }).join();
        auto completion = completed.get_future();
        check(cancelledWithin(sent), "the caller waiting on its thread was not let go as cancelled");
        check(cancelledWithin(completion), "the completion did not come as cancelled");

        std::future<HttpResponse> late = std::async(std::launch::async, [&] { return session.send(request); });
        check(cancelledWithin(late), "a request asked after the end did not fail at once");
        std::promise<HttpResponse> lateCompleted;
        session.dataTask(request, [&](const HttpResponse& r) { lateCompleted.set_value(r); });
        auto lateCompletion = lateCompleted.get_future();
        check(cancelledWithin(lateCompletion), "a task asked after the end did not fail at once");
        check(seen == 0, "the request observer saw a request that never went out");
        check(peer.connections() == 2, "a request asked after the end reached the peer");
        check(platform::ProgramEnd::finish(60) == 0, "the end step gave up on the session's threads");
        std::exit(0);
    };
    EXPECT_EXIT(ends(), ::testing::ExitedWithCode(0), "");
}

// The end calls the closers it took when it began: a session that another thread destroys
// meanwhile leaves its closer nothing gone to touch. One that would touch the session reads freed
// memory (a sanitizer build says so) or waits for good on a lock in it: the alarm ends that.
TEST_F(FoundationBHttp, ASessionDestroyedOnAnotherThreadDuringTheProgramsEndLeavesItNothingGoneToTouch) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto ends = [] {
        alarm(60);
        HttpSession* session = nullptr;
        // Registered first, and so called first by the end: the session goes on another thread
        // before its own closer runs.
        auto before = platform::ProgramEnd::addCloser([&session](std::chrono::steady_clock::time_point) {
            std::thread([&session] {
                delete session;
                session = nullptr;
            }).join();
            return true;
        });
        session = new HttpSession();
        const size_t running = platform::ProgramEnd::finish(60);
        std::exit(running == 0 && session == nullptr ? 0 : 1);
    };
    EXPECT_EXIT(ends(), ::testing::ExitedWithCode(0), "");
}

TEST_F(FoundationBHttp, StreamTaskDeliversHeadChunksAndEnd) {
    HttpSession session;
    std::mutex m;
    std::vector<std::string> events;
    std::promise<void> done;
    HttpStreamHandlers handlers;
    handlers.onResponse = [&](const HttpResponse& head) {
        std::lock_guard<std::mutex> lock(m);
        events.push_back("response " + std::to_string(head.status));
    };
    handlers.onData = [&](const Bytes& chunk) {
        std::lock_guard<std::mutex> lock(m);
        events.push_back("data " + textOf(chunk));
    };
    handlers.onComplete = [&](const HttpResponse& r) {
        {
            std::lock_guard<std::mutex> lock(m);
            events.push_back("end " + std::to_string(r.errorCode) + " body " + std::to_string(r.body.size()));
        }
        done.set_value();
    };
    HttpRequest request;
    request.url = http.url("/chunks");
    session.streamTask(request, handlers);
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    std::lock_guard<std::mutex> lock(m);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), "response 200");
    EXPECT_EQ(events.back(), "end 0 body 0");
    std::string all;
    for (size_t i = 1; i + 1 < events.size(); ++i) all += events[i].substr(5);
    EXPECT_EQ(all, "abcdabcdabcd");
}

// ---- cookie storage rules ----

class FoundationBCookies : public ::testing::Test {
protected:
    void SetUp() override {
        clock = std::make_shared<ManualClock>(1767225600000LL);  // 2026-01-01
        Clock::setCurrent(clock);
    }
    void TearDown() override { Clock::setCurrent(nullptr); }
    std::shared_ptr<ManualClock> clock;
    HTTPCookieStorage storage;
};

TEST_F(FoundationBCookies, ParsesAttributesAndChecksTheDomain) {
    auto c = HTTPCookieStorage::parseSetCookie(
        "token=x y; Domain=.Example.org; Path=/app; Secure; HttpOnly; Expires=Wed, 21 Oct 2026 07:28:00 GMT",
        "https://www.example.org/app/page");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->name, "token");
    EXPECT_EQ(c->value, "x y");
    EXPECT_EQ(c->domain, ".example.org");
    EXPECT_EQ(c->path, "/app");
    EXPECT_TRUE(c->secure && c->httpOnly);
    EXPECT_EQ(c->expiresWallSeconds, 1792567680.0);

    auto hostOnly = HTTPCookieStorage::parseSetCookie("a=1", "http://www.example.org/dir/page");
    ASSERT_TRUE(hostOnly);
    EXPECT_EQ(hostOnly->domain, "www.example.org");
    EXPECT_EQ(hostOnly->path, "/dir");
    EXPECT_TRUE(hostOnly->isSessionOnly());

    auto maxAge = HTTPCookieStorage::parseSetCookie("a=1; Max-Age=60; Expires=Wed, 21 Oct 2015 07:28:00 GMT", "http://h.org/");
    EXPECT_EQ(maxAge->expiresWallSeconds, clock->wallSeconds() + 60) << "Max-Age wins over Expires";

    for (const char* bad : {"novalue", "=x", "a=1; Domain=other.org", "a=1; Domain=org", "a=1; Domain=ww.example.org"})
        EXPECT_FALSE(HTTPCookieStorage::parseSetCookie(bad, "http://www.example.org/")) << bad;
}

TEST_F(FoundationBCookies, NoCookieForAPublicSuffixAndSecureOnesOnlyOverHttps) {
    struct Case {
        const char* header;
        const char* url;
        const char* domain;  // nullptr: refused
    };
    for (const Case& c : {
             Case{"a=1; Domain=co.kr", "https://hospital.co.kr/", nullptr},
             Case{"a=1; Domain=github.io", "https://someone.github.io/", nullptr},
             Case{"a=1; Domain=hospital.co.kr", "https://www.hospital.co.kr/", ".hospital.co.kr"},
             Case{"a=1; Domain=co.kr", "https://co.kr/", "co.kr"},  // the suffix's own host only
             Case{"s=1; Secure", "http://www.example.org/", nullptr},
             Case{"s=1; Secure", "https://www.example.org/", "www.example.org"},
         }) {
        auto cookie = HTTPCookieStorage::parseSetCookie(c.header, c.url);
        if (!c.domain) {
            EXPECT_FALSE(cookie) << c.header << " from " << c.url;
        } else {
            ASSERT_TRUE(cookie) << c.header << " from " << c.url;
            EXPECT_EQ(cookie->domain, c.domain) << c.header;
        }
    }
    // A plain answer cannot replace a secure cookie either.
    storage.setCookiesFromHeaders({"s=good; Secure"}, "https://www.example.org/");
    storage.setCookiesFromHeaders({"s=planted; Secure"}, "http://www.example.org/");
    EXPECT_EQ(storage.cookieHeaderForUrl("https://www.example.org/"), "s=good");
}

TEST_F(FoundationBCookies, MatchingReplacementAndExpiry) {
    storage.setCookiesFromHeaders({"a=1; Path=/", "b=2; Path=/app", "s=3; Secure", "d=4; Domain=example.org"},
                                  "https://www.example.org/");
    EXPECT_EQ(storage.cookieHeaderForUrl("https://www.example.org/app/x"), "b=2; a=1; s=3; d=4");
    EXPECT_EQ(storage.cookieHeaderForUrl("http://www.example.org/application"), "a=1; d=4");
    EXPECT_EQ(storage.cookieHeaderForUrl("http://api.example.org/"), "d=4");
    EXPECT_EQ(storage.cookieHeaderForUrl("http://example.org.evil.com/"), "");
    EXPECT_EQ(storage.cookieHeaderForUrl("http://notexample.org/"), "");

    int changes = 0;
    auto token = storage.addChangeObserver([&] { ++changes; });
    storage.setCookiesFromHeaders({"a=one; Path=/"}, "https://www.example.org/");
    EXPECT_EQ(storage.cookies().size(), 4u) << "same name, domain and path replace";
    EXPECT_EQ(storage.cookiesForUrl("https://www.example.org/").front().value, "one");
    storage.setCookiesFromHeaders({"a=gone; Path=/; Max-Age=0"}, "https://www.example.org/");
    EXPECT_EQ(storage.cookies().size(), 3u);
    EXPECT_EQ(changes, 2);
    storage.removeChangeObserver(token);

    storage.setCookiesFromHeaders({"short=1; Max-Age=10"}, "https://www.example.org/");
    EXPECT_EQ(storage.cookies().size(), 4u);
    clock->advance(11);
    EXPECT_EQ(storage.cookies().size(), 3u) << "expired cookies are gone";

    Cookie manual;
    manual.name = "m";
    manual.value = "v";
    manual.domain = "www.example.org";
    storage.setCookie(manual);
    auto fields = HTTPCookieStorage::requestHeaderFields(storage.cookiesForUrl("https://www.example.org/"));
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].first, "Cookie");
    EXPECT_EQ(fields[0].second, "s=3; d=4; m=v");
    storage.deleteCookie(manual);
    EXPECT_EQ(storage.cookies().size(), 3u);
    EXPECT_TRUE(HTTPCookieStorage::requestHeaderFields({}).empty());

    storage.setAcceptPolicy(HTTPCookieStorage::AcceptPolicy::OnlyFromMainDocumentDomain);
    storage.setCookiesFromHeaders({"tp=1"}, "https://tracker.net/", "https://www.example.org/");
    storage.setCookiesFromHeaders({"fp=1"}, "https://cdn.example.org/", "https://www.example.org/");
    EXPECT_EQ(storage.cookieHeaderForUrl("https://tracker.net/"), "");
    EXPECT_EQ(storage.cookieHeaderForUrl("https://cdn.example.org/"), "d=4; fp=1");
}

// A page or a server that sets cookies without end: each site keeps its newest 180, whichever
// hosts of the site set them and whatever each cookie's domain; the jar keeps 3,000, the fullest
// sites giving way first.
TEST_F(FoundationBCookies, EachSiteKeepsItsNewestCookiesAndTheJarItsBound) {
    struct Case {
        const char* name;
        std::vector<std::string> domains;  // set in turn, this many cookies each
        int perDomain;
        size_t kept;
        // The first set cookie kept ("domain name"): the ones before it went.
        const char* oldest;
    };
    std::vector<std::string> sites;
    for (int i = 0; i < 20; ++i) sites.push_back("site" + std::to_string(i) + ".org");
    for (const Case& c : {
             Case{"one host", {"www.example.org"}, 200, 180, "www.example.org c20"},
             Case{"hosts of one site", {"www.example.org", ".example.org", "api.EXAMPLE.org"}, 100, 180,
                  ".example.org c20"},
             Case{"addresses and names are sites", {"127.0.0.1", "localhost"}, 190, 360, "127.0.0.1 c10"},
             Case{"a suffix's own host is a site", {"co.kr", "hospital.co.kr"}, 185, 360, "co.kr c5"},
             // Past 3,000 each set takes from the fullest sites, so that the twenty end with 150
             // each: the first lost its 30 first set.
             Case{"twenty sites", sites, 180, 3000, "site0.org c30"},
         }) {
        SCOPED_TRACE(c.name);
        HTTPCookieStorage jar;
        for (const auto& domain : c.domains)
            for (int i = 0; i < c.perDomain; ++i) {
                Cookie cookie;
                cookie.name = "c" + std::to_string(i);
                cookie.domain = domain;
                jar.setCookie(cookie);
            }
        const auto kept = jar.cookies();
        ASSERT_EQ(kept.size(), c.kept);
        EXPECT_EQ(kept.front().domain + " " + kept.front().name, c.oldest);
        EXPECT_EQ(kept.back().domain + " " + kept.back().name,
                  c.domains.back() + " c" + std::to_string(c.perDomain - 1));
    }
}

// Which cookie goes (RFC 6265 5.3 step 12): the expired first, whatever their site; then, past
// the jar's bound, the least recently accessed of the fullest site, so that a site holding few
// keeps them through other sites' floods however long ago it used them; past a site's bound, its
// least recently accessed. Setting a cookie again and sending it (the program's requests, or a
// web engine's from its copy of the jar) count as accessing it.
TEST_F(FoundationBCookies, TheExpiredGoFirstThenTheFullestSitesLeastRecentlyAccessed) {
    auto cookie = [](const std::string& domain, const std::string& name, std::optional<double> expires = std::nullopt) {
        Cookie c;
        c.name = name;
        c.value = "v";
        c.domain = domain;
        c.expiresWallSeconds = expires;
        return c;
    };
    struct Case {
        const char* name;
        std::function<void(HTTPCookieStorage&)> then;  // before the last set
        std::pair<std::string, std::string> last;       // domain, name: the set that passes a bound
        std::set<std::string> gone;                     // "domain name"
    };
    const std::pair<std::string, std::string> another = {"new.org", "n"}, ownSite = {"f0.org", "c180"};
    auto sendTo = [](const std::string& url) { return [url](HTTPCookieStorage& jar) { jar.cookiesForUrl(url); }; };
    for (const Case& c : {
             Case{"past the jar's bound, the fullest site's least recently accessed", {}, another, {"www.f0.org c0"}},
             Case{"the expired first", [&](HTTPCookieStorage&) { clock->advance(11); }, another, {"small.org s0"}},
             Case{"a cookie set again counts as accessed",
                  [&](HTTPCookieStorage& jar) { jar.setCookie(cookie("www.f0.org", "c0")); }, another, {"f0.org c1"}},
             Case{"a cookie sent counts as accessed",
                  [&](HTTPCookieStorage& jar) {
                      sendTo("https://www.f0.org/")(jar);
                      sendTo("https://f0.org/")(jar);
                  },
                  another, {"f1.org c0"}},
             Case{"a request sent from a copy of the jar counts",
                  [](HTTPCookieStorage& jar) {
                      jar.markSentTo("https://www.f0.org/");
                      jar.markSentTo("https://f0.org/");
                  },
                  another, {"f1.org c0"}},
             Case{"past a site's bound, its least recently accessed", {}, ownSite, {"www.f0.org c0"}},
             Case{"a cookie sent counts as accessed within its site", sendTo("https://www.f0.org/"), ownSite,
                  {"f0.org c1"}},
         }) {
        SCOPED_TRACE(c.name);
        HTTPCookieStorage jar;
        // The portal's two first; a site of 118, its first to expire in 10 s; sixteen sites of 180
        // (the first's first cookie of its host www.f0.org): 3,000.
        jar.setCookie(cookie("portal.org", "session"));
        jar.setCookie(cookie("portal.org", "page"));
        jar.setCookie(cookie("small.org", "s0", clock->wallSeconds() + 10));
        for (int i = 1; i < 118; ++i) jar.setCookie(cookie("small.org", "s" + std::to_string(i)));
        for (int site = 0; site < 16; ++site)
            for (int i = 0; i < 180; ++i)
                jar.setCookie(cookie((site == 0 && i == 0 ? "www.f" : "f") + std::to_string(site) + ".org",
                                     "c" + std::to_string(i)));
        auto names = [&] {
            std::set<std::string> out;
            for (const auto& k : jar.cookies()) out.insert(k.domain + " " + k.name);
            return out;
        };
        const auto before = names();
        ASSERT_EQ(before.size(), 3000u);
        if (c.then) c.then(jar);
        jar.setCookie(cookie(c.last.first, c.last.second));
        const auto after = names();
        std::set<std::string> gone;
        std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::inserter(gone, gone.end()));
        EXPECT_EQ(gone, c.gone);
        EXPECT_EQ(after.size(), 3000u);
        EXPECT_TRUE(after.count(c.last.first + " " + c.last.second));
    }
}

// The engine's jar and the store's are compared by one reading of each list.
TEST_F(FoundationBCookies, ChangesBetweenTwoListsOfAJar) {
    auto cookie = [](const std::string& name, const std::string& value, const std::string& domain) {
        Cookie c;
        c.name = name;
        c.value = value;
        c.domain = domain;
        return c;
    };
    const std::vector<Cookie> before = {cookie("same", "1", "h.org"), cookie("changed", "1", "h.org"),
                                        cookie("gone", "1", "h.org"), cookie("moved", "1", "h.org")};
    const std::vector<Cookie> now = {cookie("moved", "1", "other.org"), cookie("changed", "2", "h.org"),
                                     cookie("same", "1", "h.org"), cookie("new", "1", "h.org")};
    const auto changes = cookieChanges(before, now);
    auto names = [](const std::vector<Cookie>& list) {
        std::vector<std::string> out;
        for (const auto& c : list) out.push_back(c.name + "@" + c.domain);
        return out;
    };
    EXPECT_EQ(names(changes.set), (std::vector<std::string>{"moved@other.org", "changed@h.org", "new@h.org"}));
    EXPECT_EQ(names(changes.removed), (std::vector<std::string>{"gone@h.org", "moved@h.org"}));
    EXPECT_TRUE(cookieChanges(now, now).set.empty());
    EXPECT_TRUE(cookieChanges(now, now).removed.empty());
}
