// The WebKitGTK engine behind the web view, against pages served on 127.0.0.1. Needs a
// display: ctest runs these under xvfb-run (label "webkitgtk"); elsewhere they skip.
#ifdef VELMORA_HAVE_WEBKITGTK

#include <arpa/inet.h>
#include <glib.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Cookies.h"
#include "platform/foundation/Http.h"
#include "platform/foundation/Log.h"
#include "platform/testing/CountedLines.h"
#include "platform/testing/PlatformTest.h"
#include "platform/testing/TestServer.h"
#include "platform/tests/WebGtkFixture.h"
#include "platform/web/WebView.h"
#include "platform/web/gtk/CertificateTrust.h"
#include "platform/web/gtk/GLibLoop.h"
#include "platform/web/gtk/WebKitGtkEngine.h"

namespace platform {
namespace {

using namespace testing;

// ---- The GLib loop inside the main queue (no display needed) ----

class WebGtkMainLoop : public testing::PlatformTest {};

TEST_F(WebGtkMainLoop, GLibSourcesAndMainQueueWorkTurnTogether) {
    GLibLoop::install();
    std::vector<std::string> order;
    g_idle_add(
        +[](gpointer data) -> gboolean {
            static_cast<std::vector<std::string>*>(data)->push_back("glib");
            return G_SOURCE_REMOVE;
        },
        &order);
    main().async([&] { order.push_back("queue"); });
    ASSERT_TRUE(main().runUntil([&] { return order.size() == 2; }, kWait));
    EXPECT_EQ(order, (Strings{"queue", "glib"}));

    // Work posted from another thread ends a long GLib wait.
    std::atomic<bool> ran{false};
    std::thread poster([&] { MainQueue::shared().async([&] { ran = true; }); });
    const auto begin = std::chrono::steady_clock::now();
    main().runOnce(30.0);
    poster.join();
    main().runUntil([&] { return ran.load(); }, kWait);
    EXPECT_TRUE(ran.load());
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(25)) << "woken before the 30 s wait ran out";

    // Timers still read the test's clock: one due after 5 s fires when the clock gets there.
    bool fired = false;
    main().asyncAfter(5, [&] { fired = true; });
    main().runOnce(0.01);
    EXPECT_FALSE(fired);
    advance(5);
    EXPECT_TRUE(fired);

    // stop() ends a waiting run().
    std::thread stopper([] { MainQueue::shared().stop(); });
    main().run();
    stopper.join();
    EXPECT_TRUE(main().stopped());
}

// A GLib source that is always ready, each dispatch of it taking some real time (as a batch of
// a flooding page's calls would): a turn of the loop dispatches it for about 20 ms counted from
// the start of its first dispatch, the wait before it not counted, not 64 times (320 ms and
// more), before the main queue's own work has its turn. A dispatch longer than 20 ms is the
// turn's only one, whether the turn began by waiting or not.
TEST_F(WebGtkMainLoop, ATurnEndsAfter20msOfDispatchesHoweverManyAreReady) {
    GLibLoop::install();
    struct Row {
        int dispatchMs;
        double wait;
        int most;
    };
    for (const Row row : {Row{5, 0, 5}, Row{5, 5.0, 5}, Row{25, 0, 1}, Row{25, 5.0, 1}}) {
        SCOPED_TRACE(std::to_string(row.dispatchMs) + " ms a dispatch, a wait of " + std::to_string(row.wait) + " s");
        struct Busy {
            int ms;
            int dispatches = 0;
        } busy{row.dispatchMs};
        const guint source = g_idle_add(
            +[](gpointer data) -> gboolean {
                auto* busy = static_cast<Busy*>(data);
                ++busy->dispatches;
                const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(busy->ms);
                while (std::chrono::steady_clock::now() < until) {
                }
                return G_SOURCE_CONTINUE;
            },
            &busy);
        // One turn: the source is ready at once, so a wait ends at once.
        GLibLoop::shared()->iterate(row.wait);
        EXPECT_GE(busy.dispatches, 1);
        EXPECT_LE(busy.dispatches, row.most);
        g_source_remove(source);
    }
}

// ---- The engine ----

class MessageCatcher : public ScriptMessageHandler {
public:
    std::vector<Json> bodies;
    void userContentController(UserContentController&, const ScriptMessage& message) override {
        bodies.push_back(message.body);
    }
};

constexpr const char* kBridgePage = R"(<!DOCTYPE html><html><head><title>start</title></head><body>
<script>function cb(text) { document.title = 'answer:' + text; }</script>
<a id="bridge" href="jscall://sendIsInHospitalWithCallBackFn?callBackFn=cb">ask</a>
</body></html>)";

class WebGtkEngine : public WebGtkFixture {
protected:
    void SetUp() override {
        WebGtkFixture::SetUp();
        if (IsSkipped()) return;
        server.Get("/page", [](const httplib::Request&, httplib::Response& res) { res.set_content(kBridgePage, "text/html"); });
        // A page that holds a frame of another origin ("localhost" beside "127.0.0.1") or of
        // its own; the frame tells the page it loaded and, once asked, calls native code.
        server.Get("/framed", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string host = req.has_param("own") ? "127.0.0.1" : "localhost";
            res.set_content("<html><body><script>window.onmessage = function (e) { document.title = e.data; };</script>"
                            "<iframe src=\"http://" + host + ":" + std::to_string(port) + "/inner\"></iframe></body></html>",
                            "text/html");
        });
        server.Get("/inner", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><body><script>window.onmessage = function (e) { location.href = e.data; };"
                            "(window.opener || parent).postMessage('inner loaded', '*');</script></body></html>",
                            "text/html");
        });
        server.Get("/echo", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                seenAgent = req.get_header_value("User-Agent");
                seenCookie = req.get_header_value("Cookie");
            }
            res.set_content("<html><body>echo</body></html>", "text/html");
        });
        server.Get("/cookie", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Set-Cookie", "server=1; Path=/");
            res.set_content("<html><body><script>document.cookie = 'page=2; path=/';</script></body></html>",
                            "text/html");
        });
        server.Post("/form", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                seenForm = req.get_param_value("a") + "|" + req.get_param_value("b");
            }
            res.set_content("<html><head><title>posted</title></head></html>", "text/html");
        });
        // A page that holds another site's frame and is still loading (its image is held
        // until the test ends); it counts the frame's messages.
        server.Get("/mixed-loading", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><body><script>var loaded = 0; window.onmessage = function () { ++loaded; };</script>"
                            "<iframe src=\"http://localhost:" + std::to_string(port) + "/inner\"></iframe>"
                            "<img src=\"/held?image\"></body></html>",
                            "text/html");
        });
        server.Get("/held", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock<std::mutex> lock(mutex);
            released.wait_for(lock, std::chrono::seconds(150), [this] { return release; });
            res.set_content("late", "text/plain");
        });
        server.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock<std::mutex> lock(mutex);
            released.wait_for(lock, std::chrono::seconds(8), [this] { return release; });
            res.set_content("<html>late</html>", "text/html");
        });
        // One request a connection, so that stopping the server does not wait for the
        // engine's idle connections.
        server.set_keep_alive_max_count(1);
        port = testing::startTestServer(server, serverLoop);
        ASSERT_GT(port, 0);
        base = "http://127.0.0.1:" + std::to_string(port);
        setNavigationSenderSettings([this] { return NavigationSenderSettings{{"jscall", "tel"}, {base}}; });
    }

    void TearDown() override {
        closeViews();
        // A test's own sink goes with the test.
        platform::Log::setSink({});
        {
            std::lock_guard<std::mutex> lock(mutex);
            release = true;
        }
        released.notify_all();
        serverLoop.stop();
        WebGtkFixture::TearDown();
    }

    // Loads the page and waits until it finished or failed.
    bool open(WebView& view, const std::string& path, double timeout = 60) {
        const int before = recorder->finished + recorder->failures;
        HttpRequest request;
        request.url = base + path;
        request.timeoutSeconds = timeout;
        view.load(request);
        return waitFor([&] { return recorder->finished + recorder->failures > before; });
    }

    httplib::Server server;
    LocalServerLoop serverLoop;
    int port = 0;
    std::string base;
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::string seenAgent, seenCookie, seenForm;
    // What the engine logs, in the tests that look.
    std::mutex linesMutex;
    Strings lines;
};

TEST_F(WebGtkEngine, BridgeLinkIsDecidedAndAnsweredWithoutLeavingThePage) {
    auto view = makeView();
    EXPECT_EQ(view->engine().engineName(), "WebKitGTK");
    ASSERT_TRUE(open(*view, "/page"));
    ASSERT_EQ(recorder->calls, (Strings{"start", "response 200", "commit", "finish"}));
    recorder->onNative = [](WebView& v, const std::string& url) {
        if (url.rfind("jscall:", 0) == 0) v.evaluateJavaScript("cb('{\"k\":\"v\"}')");
    };

    evaluate(*view, "document.getElementById('bridge').click()");
    ASSERT_TRUE(waitFor([&] { return view->title() == "answer:{\"k\":\"v\"}"; })) << view->title();
    EXPECT_EQ(recorder->native, (Strings{"jscall://sendIsInHospitalWithCallBackFn?callBackFn=cb"}));
    EXPECT_EQ(recorder->types.back(), NavigationType::LinkActivated);

    evaluate(*view, "location.href = 'tel:0212345678'");
    ASSERT_TRUE(waitFor([&] { return recorder->native.size() == 2; }));
    EXPECT_EQ(recorder->native[1], "tel:0212345678");
    main().runUntil([] { return false; }, 0.2);  // a navigation that slipped through would show here
    EXPECT_EQ(view->url(), base + "/page");
    EXPECT_EQ(recorder->calls.size(), 4u) << "the page left: " << recorder->calls.back();
}

// Where the request must name the sender (a page that holds another site's frame), a top call
// is a load of the main frame that stops the page's own: its load is reported as cancelled by
// that call, never as finished, and the call is still the page's. The page stopping its own
// load, or the application stopping it, is a plain cancellation.
TEST_F(WebGtkEngine, ATopCallOnAPageWithAForeignFrameEndsItsLoadAsStoppedByTheCall) {
    setNavigationSenderSettings([this] { return NavigationSenderSettings{{"jscall"}, {base}}; });
    auto view = makeView();
    HttpRequest request;
    request.url = base + "/mixed-loading";
    view->load(request);
    ASSERT_TRUE(waitFor([&] { return evaluate(*view, "loaded").result == 1; }));
    EXPECT_TRUE(recorder->calls.size() < 4 || recorder->calls[3] != "finish") << "the image is held";
    evaluate(*view, "location.href = 'jscall://a?n=top'; true");
    ASSERT_TRUE(waitFor([&] { return recorder->native.size() == 1 && recorder->failures == 1; }));
    EXPECT_EQ(recorder->senders[0].request.url, base);
    EXPECT_EQ(recorder->calls, (Strings{"start", "response 200", "commit", "response 200", "fail -999 by call"}));
    EXPECT_EQ(view->url(), base + "/mixed-loading");

    // A frame's call stops nothing of the page; the page's window.stop() and the application's
    // stopLoading() right after it are cancellations of their own.
    struct Stop {
        const char* what;
        std::function<void(WebView&)> stop;
    };
    const Stop stops[] = {
        {"window.stop()", [this](WebView& v) { evaluate(v, "window.stop(); true"); }},
        {"stopLoading()", [](WebView& v) { v.stopLoading(); }},
    };
    for (const auto& each : stops) {
        SCOPED_TRACE(each.what);
        recorder->calls.clear();
        const int failures = recorder->failures;
        evaluate(*view, "window.earlier = true");
        view->load(request);
        ASSERT_TRUE(waitFor([&] { return evaluate(*view, "!window.earlier && loaded === 1").result == true; }));
        const size_t calls = recorder->native.size();
        evaluate(*view, "frames[0].postMessage('jscall://a?n=frame', '*'); true");
        ASSERT_TRUE(waitFor([&] { return recorder->native.size() == calls + 1; }));
        each.stop(*view);
        ASSERT_TRUE(waitFor([&] { return recorder->failures == failures + 1; }));
        EXPECT_EQ(recorder->calls, (Strings{"start", "response 200", "commit", "response 200", "fail -999"}));
    }
}

// its page's origin.
TEST_F(WebGtkEngine, PagesWithoutScriptsStillReachTheApplication) {
    WebViewConfiguration configuration;
    configuration.preferences.javaScriptEnabled = false;
    auto view = makeView(configuration);
    ASSERT_TRUE(open(*view, "/page"));
    EXPECT_EQ(evaluate(*view, "typeof cb").result, "undefined");
    evaluate(*view, "document.getElementById('bridge').click()");
    ASSERT_TRUE(waitFor([&] { return recorder->native.size() == 1; }));
    EXPECT_EQ(recorder->senders[0].request.url, base);
}

TEST_F(WebGtkEngine, LoadFailuresCarryThePlatformCodes) {
    auto view = makeView();
    const int closed = unusedPort();
    HttpRequest refused;
    refused.url = "http://127.0.0.1:" + std::to_string(closed) + "/";
    view->load(refused);
    ASSERT_TRUE(waitFor([&] { return recorder->failures == 1; }));
    EXPECT_EQ(recorder->calls.back(), "failProvisional -1004");

    HttpRequest unknownHost;
    unknownHost.url = "http://no-such-host.invalid/";
    view->load(unknownHost);
    ASSERT_TRUE(waitFor([&] { return recorder->failures == 2; }));
    EXPECT_EQ(recorder->calls.back(), "failProvisional -1003");

    // A response the delegate declines ends the load as interrupted by policy.
    recorder->responsePolicy = NavigationResponsePolicy::Cancel;
    ASSERT_TRUE(open(*view, "/page"));
    EXPECT_EQ(recorder->calls.back(), "failProvisional 102");
    recorder->responsePolicy = NavigationResponsePolicy::Allow;

    // Nothing arrives within the request's time-out (on the test's clock): timed out.
    HttpRequest slow;
    slow.url = base + "/slow";
    slow.timeoutSeconds = 5;
    recorder->calls.clear();
    view->load(slow);
    ASSERT_TRUE(waitFor([&] { return !recorder->calls.empty() && recorder->calls.back() == "start"; }));
    advance(4);
    EXPECT_EQ(recorder->calls.back(), "start");
    advance(1.5);
    ASSERT_TRUE(waitFor([&] { return recorder->failures == 4; }));
    EXPECT_EQ(recorder->calls.back(), "failProvisional -1001");

    // Stopping a load reports a cancellation.
    slow.timeoutSeconds = 60;
    view->load(slow);
    ASSERT_TRUE(waitFor([&] { return recorder->calls.back() == "start"; }));
    view->stopLoading();
    ASSERT_TRUE(waitFor([&] { return recorder->failures == 5; }));
    EXPECT_EQ(recorder->calls.back(), "failProvisional -999");
}

// A view that goes takes its window, and its page's process, with it in the loop's next turns,
// however busy the engine is: a source as urgent as the engine's own and always ready (as the
// messages of a page flooding it with calls are) does not keep it.
TEST_F(WebGtkEngine, AViewThatGoesIsDestroyedWhileTheEngineIsBusy) {
    auto view = makeView();
    ASSERT_TRUE(open(*view, "/page"));
    auto windows = [] {
        GList* all = gtk_window_list_toplevels();
        const guint n = g_list_length(all);
        g_list_free(all);
        return n;
    };
    const guint before = windows();
    int turns = 0;
    const guint source = g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
            ++*static_cast<int*>(data);
            return G_SOURCE_CONTINUE;
        },
        &turns, nullptr);
    view.reset();
    closeViews();
    const bool gone = main().runUntil([&] { return windows() < before; }, 20);
    g_source_remove(source);
    EXPECT_TRUE(gone) << "the window was still there after " << turns << " turns of a busy source";
}

// The engine trusts the CA the program is told to trust beside the system's (a private
// deployment's, a developer's own): a page whose certificate it signed for the page's host
// loads as one navigation. Without it, and for a certificate it signed for another host or
// one that expired, the page is refused before any request reaches its server, and the log
// says why, naming the host only.
TEST_F(WebGtkEngine, AnAddedCaIsTrustedForItsOwnHostsOnly) {
    const auto& ca = TlsTestCa::shared();
    struct Site {
        std::unique_ptr<httplib::SSLServer> server;
        LocalServerLoop loop;
        std::atomic<int> requests{0};
        int port = 0;
        std::string url;
    };
    auto serveWith = [](Site& site, std::unique_ptr<httplib::SSLServer> server) {
        site.server = std::move(server);
        site.server->Get("/own", [&site](const httplib::Request&, httplib::Response& res) {
            ++site.requests;
            res.set_content("<html><head><title>own portal</title></head></html>", "text/html");
        });
        site.server->Post("/own", [&site](const httplib::Request&, httplib::Response& res) {
            ++site.requests;
            res.set_content("<html><head><title>posted</title></head></html>", "text/html");
        });
        // A page that holds a frame and an image of the address `to`.
        site.server->Get("/holds", [](const httplib::Request& req, httplib::Response& res) {
            const std::string to = req.get_param_value("to");
            res.set_content("<html><body><iframe src=\"" + to + "\"></iframe><img src=\"" + to + "\"></body></html>",
                            "text/html");
        });
        site.server->set_keep_alive_max_count(1);
        site.port = testing::startTestServer(*site.server, site.loop);
        site.url = "https://127.0.0.1:" + std::to_string(site.port) + "/own?token=secret";
        return site.port > 0;
    };
    auto serve = [&](Site& site, const std::string& certificate) {
        return serveWith(site, std::make_unique<httplib::SSLServer>(certificate.c_str(), ca.keyPath.c_str()));
    };
    Site own, otherHost, expired;
    ASSERT_TRUE(serve(own, ca.certPath));
    ASSERT_TRUE(serve(otherHost, ca.otherHostCertPath));
    ASSERT_TRUE(serve(expired, ca.expiredCertPath));
    // A server that turns to another certificate the CA signed, once the log says the first
    // was trusted (as a renewal does, or a connection of the engine's begun before the
    // certificate was trusted and refused after).
    struct Renewal {
        std::atomic<bool> armed{false}, turned{false};
        X509* second = nullptr;
        ~Renewal() { X509_free(second); }
    };
    // Held by the log's sink and the server too, which may outlive the test's body.
    auto renewal = std::make_shared<Renewal>();
    if (FILE* pem = std::fopen(ca.renewedCertPaths[1].c_str(), "r")) {
        renewal->second = PEM_read_X509(pem, nullptr, nullptr, nullptr);
        std::fclose(pem);
    }
    ASSERT_NE(renewal->second, nullptr);
    Site renewing;
    ASSERT_TRUE(serveWith(renewing, std::make_unique<httplib::SSLServer>([&ca, renewal](SSL_CTX& context) {
        if (SSL_CTX_use_certificate_file(&context, ca.renewedCertPaths[0].c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(&context, ca.keyPath.c_str(), SSL_FILETYPE_PEM) != 1)
            return false;
        SSL_CTX_set_cert_cb(
            &context,
            +[](SSL* ssl, void* data) {
                auto* state = static_cast<Renewal*>(data);
                return state->turned ? SSL_use_certificate(ssl, state->second) : 1;
            },
            renewal.get());
        return true;
    })));
    // A server that shows a new certificate the CA signed, for a key of its own, on every
    // connection (sixteen at most).
    struct Rotation {
        std::vector<std::pair<X509*, EVP_PKEY*>> identities;
        std::atomic<size_t> shown{0};
        ~Rotation() {
            for (auto& [certificate, key] : identities) {
                X509_free(certificate);
                EVP_PKEY_free(key);
            }
        }
    };
    auto rotation = std::make_shared<Rotation>();
    for (size_t i = 0; i < ca.freshCertPaths.size(); ++i) {
        X509* certificate = nullptr;
        EVP_PKEY* key = nullptr;
        if (FILE* pem = std::fopen(ca.freshCertPaths[i].c_str(), "r")) {
            certificate = PEM_read_X509(pem, nullptr, nullptr, nullptr);
            std::fclose(pem);
        }
        if (FILE* pem = std::fopen(ca.freshKeyPaths[i].c_str(), "r")) {
            key = PEM_read_PrivateKey(pem, nullptr, nullptr, nullptr);
            std::fclose(pem);
        }
        rotation->identities.emplace_back(certificate, key);
        ASSERT_TRUE(certificate && key);
    }
    ASSERT_EQ(rotation->identities.size(), 16u);
    Site rotating;
    ASSERT_TRUE(serveWith(rotating, std::make_unique<httplib::SSLServer>([&ca, rotation](SSL_CTX& context) {
        if (SSL_CTX_use_certificate_file(&context, ca.certPath.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(&context, ca.keyPath.c_str(), SSL_FILETYPE_PEM) != 1)
            return false;
        SSL_CTX_set_cert_cb(
            &context,
            +[](SSL* ssl, void* data) {
                auto* state = static_cast<Rotation*>(data);
                const size_t next = state->shown++;
                if (next >= state->identities.size()) return 0;
                const auto& [certificate, key] = state->identities[next];
                return SSL_use_certificate(ssl, certificate) == 1 && SSL_use_PrivateKey(ssl, key) == 1 ? 1 : 0;
            },
            rotation.get());
        return true;
    })));
    // When the log last had a line, so that a step can begin once the view's lines are quiet.
    auto lastLine = std::make_shared<std::atomic<std::chrono::steady_clock::rep>>(0);
    platform::Log::setSink([this, renewal, lastLine](LogLevel, const std::string&, const std::string& message) {
        std::lock_guard<std::mutex> lock(linesMutex);
        lastLine->store(std::chrono::steady_clock::now().time_since_epoch().count());
        lines.push_back(message);
        if (renewal->armed && message.find("trusted through the added CA; the page is loaded again") != std::string::npos)
            renewal->turned = true;
    });
    auto logged = [this](const std::string& part) {
        std::lock_guard<std::mutex> lock(linesMutex);
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
    };
    // Whatever the outcome, the views go before the servers they may still be talking to.
    struct AtEnd {
        std::function<void()> run;
        ~AtEnd() { run(); }
    } atEnd{[this] {
        closeViews();
        HttpSession::resetForTesting();
    }};
    auto view = makeView();
    auto refused = [&](Site& site, const std::string& why) {
        SCOPED_TRACE(why);
        recorder->calls.clear();
        const int failures = recorder->failures;
        HttpRequest request;
        request.url = site.url;
        view->load(request);
        ASSERT_TRUE(waitFor([&] { return recorder->failures == failures + 1; }));
        EXPECT_EQ(recorder->calls, (Strings{"start", "failProvisional -1200"}));
        // Refusals pass the page lines' bound: a few a second, so one may come a little later.
        EXPECT_TRUE(waitFor([&] { return logged("the certificate of 127.0.0.1 is refused: " + why); }))
            << ::testing::PrintToString(lines);
        EXPECT_EQ(site.requests.load(), 0);
    };

    refused(own, "its authority is not trusted (VELMORA_CA_BUNDLE");

    HttpSession::setCaBundle(ca.caPath);
    recorder->calls.clear();
    HttpRequest request;
    request.url = own.url;
    view->load(request);
    ASSERT_TRUE(waitFor([&] { return recorder->finished + recorder->failures == 2; }));
    EXPECT_EQ(recorder->calls, (Strings{"start", "response 200", "commit", "finish"})) << ::testing::PrintToString(lines);
    EXPECT_TRUE(waitFor([&] { return view->title() == "own portal"; })) << view->title();
    EXPECT_EQ(own.requests.load(), 1);
    EXPECT_TRUE(waitFor([&] { return logged("the certificate of 127.0.0.1 is trusted through the added CA"); }));

    refused(otherHost, "it is not for this host");
    refused(expired, "it has expired");

    // A frame and an image of another host's, whose certificate only the added CA vouches for
    // (the engine takes its word for a host through that host's own page only) or that
    // expired, are refused too: the log says so once for the host and the page.
    struct Other {
        const Site* site;
        const char* why;
    };
    for (const Other& other : {Other{&own, "only the added CA vouches for it"}, Other{&expired, "it has expired"}}) {
        SCOPED_TRACE(other.why);
        const int ended = recorder->finished + recorder->failures;
        const int requests = other.site->requests.load();
        request.url = "https://127.0.0.1:" + std::to_string(own.port) + "/holds?to=https://localhost:" +
                      std::to_string(other.site->port) + "/own";
        view->load(request);
        ASSERT_TRUE(waitFor([&] { return recorder->finished + recorder->failures > ended; }));
        EXPECT_EQ(recorder->calls.back(), "finish");
        auto told = [&] {
            std::lock_guard<std::mutex> lock(linesMutex);
            return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
                return l.find("the certificate of localhost:" + std::to_string(other.site->port) + " is refused: " +
                              other.why) == 0;
            });
        };
        EXPECT_TRUE(waitFor([&] { return told() > 0; }));
        EXPECT_EQ(told(), 1);
        EXPECT_EQ(other.site->requests.load(), requests);
    }

    // A form posted to a host none of whose pages loaded yet is not sent again as a load
    // without its body: it fails, and the host's next load goes through, as one navigation. (On
    // a busy machine the engine may hand that load a connection it began before the allowance
    // took, whose check refused the certificate: refused once more, it is loaded again within
    // the navigation, and never trusted anew.)
    const std::string byName = "https://localhost:" + std::to_string(own.port) + "/own";
    HttpRequest post;
    post.url = byName;
    post.method = "POST";
    post.body = {'a', '=', '1'};
    const int failures = recorder->failures;
    view->load(post);
    ASSERT_TRUE(waitFor([&] { return recorder->failures == failures + 1; }));
    EXPECT_TRUE(waitFor([&] { return logged("the certificate of localhost is trusted through the added CA from now on; this load (POST)"); }));
    EXPECT_EQ(own.requests.load(), 1);
    recorder->calls.clear();
    request.url = byName;
    view->load(request);
    ASSERT_TRUE(waitFor([&] { return own.requests.load() == 2 && !recorder->calls.empty() && recorder->calls.back() == "finish"; }));
    EXPECT_EQ(recorder->calls, (Strings{"start", "response 200", "commit", "finish"}));
    EXPECT_FALSE(logged("the certificate of localhost is trusted through the added CA; the page is loaded again"));

    // Refused once more after the first was trusted: trusted too, and the page loads as one
    // navigation. The server turns once the log says the first was trusted; that line passes
    // the page lines' bound, which writes it at once only when the view has had no line for a
    // while (a line summed from the steps before comes a second after them, and a view writes
    // three a second): the step begins once the log has been quiet for two seconds.
    auto quietForTwoSeconds = [&] {
        return waitFor([&] {
            const auto quiet = std::chrono::steady_clock::now().time_since_epoch() -
                               std::chrono::steady_clock::duration(lastLine->load());
            return quiet >= std::chrono::seconds(2);
        });
    };
    ASSERT_TRUE(quietForTwoSeconds());
    renewal->armed = true;
    recorder->calls.clear();
    const int ended = recorder->finished + recorder->failures;
    request.url = renewing.url;
    view->load(request);
    ASSERT_TRUE(waitFor([&] { return recorder->finished + recorder->failures > ended; }));
    EXPECT_EQ(recorder->calls, (Strings{"start", "response 200", "commit", "finish"})) << ::testing::PrintToString(lines);
    EXPECT_TRUE(renewal->turned);
    EXPECT_EQ(renewing.requests.load(), 1);
    EXPECT_TRUE(waitFor([&] { return logged("the certificate of 127.0.0.1 was refused once more after it was trusted"); }));

    // A new certificate on every connection: the first is trusted and the page loaded again,
    // three more are trusted as refused once more, and the fifth is refused, with the page,
    // before any request reached the server. (A connection the engine opens ahead of a load
    // takes a certificate too, unseen: the server shows five at least.) The step before may
    // have been refused once more twice, its second line summed and written a second later:
    // the step begins once the log has been quiet for two seconds, so that none of its lines
    // counts here.
    ASSERT_TRUE(quietForTwoSeconds());
    size_t linesBefore = 0;
    {
        std::lock_guard<std::mutex> lock(linesMutex);
        linesBefore = lines.size();
    }
    refused(rotating, "the engine refused it again once it was trusted");
    EXPECT_GE(rotation->shown.load(), 5u);
    EXPECT_LE(rotation->shown.load(), 16u);
    // These lines pass the page lines' bound: one that comes again within a second of its like
    // is summed into a later line with its count ("(N times)"), so what counts is the sum of the
    // counts, once the lines can all have come out.
    auto since = [&](const std::string& part) {
        std::lock_guard<std::mutex> lock(linesMutex);
        size_t total = 0;
        for (auto l = lines.begin() + static_cast<std::ptrdiff_t>(linesBefore); l != lines.end(); ++l) {
            if (l->find(part) == std::string::npos) continue;
            total += ::platform::testing::timesOf(*l);
        }
        return total;
    };
    const std::string loadedAgain = "the certificate of 127.0.0.1 is trusted through the added CA; the page is loaded again";
    const std::string onceMore = "the certificate of 127.0.0.1 was refused once more after it was trusted";
    const std::string refusedAgain = "the certificate of 127.0.0.1 is refused: the engine refused it again once it was trusted";
    EXPECT_TRUE(waitFor([&] { return since(loadedAgain) >= 1 && since(onceMore) >= 3 && since(refusedAgain) >= 1; }))
        << ::testing::PrintToString(lines);
    EXPECT_EQ(since(loadedAgain), 1u) << ::testing::PrintToString(lines);
    EXPECT_EQ(since(onceMore), 3u) << ::testing::PrintToString(lines);
    EXPECT_EQ(since(refusedAgain), 1u);
    {
        std::lock_guard<std::mutex> lock(linesMutex);
        for (const auto& line : lines) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    }
}

// The host's next navigation after a form's that trusted its certificate may be handed a
// connection the engine began before the allowance took, whose check refused it (seen on a
// busy machine only): that certificate is refused once more, bounded as within a navigation,
// not trusted anew. Another certificate of the host's, in a new navigation, is trusted anew.
TEST_F(WebGtkEngine, ACertificateTrustedBeforeAndRefusedInALaterNavigationIsRefusedOnceMore) {
    const auto& ca = TlsTestCa::shared();
    HttpSession::setCaBundle(ca.caPath);
    platform::Log::setSink([this](LogLevel, const std::string&, const std::string& message) {
        std::lock_guard<std::mutex> lock(linesMutex);
        lines.push_back(message);
    });
    auto browsing = webkitgtk::BrowsingContext::forStore(WebsiteDataStore::defaultDataStore());
    WebKitWebView* view =
        WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", browsing->context(), nullptr)));
    GTlsCertificate* first = g_tls_certificate_new_from_file(ca.certPath.c_str(), nullptr);
    GTlsCertificate* renewed = g_tls_certificate_new_from_file(ca.renewedCertPaths[0].c_str(), nullptr);
    struct AtEnd {
        std::function<void()> run;
        ~AtEnd() { run(); }
    } atEnd{[&] {
        if (first) g_object_unref(first);
        if (renewed) g_object_unref(renewed);
        g_object_unref(view);
        HttpSession::resetForTesting();
    }};
    ASSERT_TRUE(first && renewed);
    const std::string onceMore =
        "the certificate of localhost was refused once more after it was trusted (a connection begun before, or another "
        "certificate the added CA vouches for); the page is loaded again";
    struct Step {
        const char* what;
        bool newNavigation;
        const char* method;
        GTlsCertificate* certificate;
        bool madeAgain;
        std::string line;
    };
    const Step steps[] = {
        {"a form's post trusts it", true, "POST", first, false,
         "the certificate of localhost is trusted through the added CA from now on; this load (POST) is not made again"},
        {"the next navigation is refused it", true, "GET", first, true, onceMore},
        {"and again", false, "GET", first, true, onceMore},
        {"a third time", false, "GET", first, true, onceMore},
        {"a fourth time", false, "GET", first, false,
         "the certificate of localhost is refused: the engine refused it again once it was trusted"},
        {"a new navigation is refused it", true, "GET", first, true, onceMore},
        {"a renewed certificate in a new navigation", true, "GET", renewed, true,
         "the certificate of localhost is trusted through the added CA; the page is loaded again"},
    };
    webkitgtk::CertificateTrust trust;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.newNavigation) trust.navigationStarted();
        {
            std::lock_guard<std::mutex> lock(linesMutex);
            lines.clear();
        }
        // Each step as a view of its own would tell it: at once (a view's repeated refusal is summed).
        auto viewLines = webkitgtk::ViewLines::forView(std::make_shared<webkitgtk::PageLines>(), glibReportTimers());
        const bool madeAgain = trust.certificateRefused(*viewLines, view, "https://localhost:4433/own", step.certificate,
                                                        G_TLS_CERTIFICATE_UNKNOWN_CA, [&step] {
                                                            webkitgtk::CertificateTrust::Load load;
                                                            load.underWay = true;
                                                            load.method = step.method;
                                                            return load;
                                                        });
        EXPECT_EQ(madeAgain, step.madeAgain);
        std::lock_guard<std::mutex> lock(linesMutex);
        EXPECT_EQ(lines, (Strings{step.line}));
    }
}

TEST_F(WebGtkEngine, ScriptResultsBecomeJsonValuesOrErrors) {
    auto view = makeView();
    ASSERT_TRUE(open(*view, "/page"));
    struct Case {
        const char* script;
        Json expected;
    };
    const Case cases[] = {
        {"1 + 1", 2},
        {"1.5", 1.5},
        {"'텍스트'", "텍스트"},
        {"true", true},
        {"null", nullptr},
        {"undefined", nullptr},
        {"({a: [1, 'x'], b: {c: false}})", Json::parse(R"({"a":[1,"x"],"b":{"c":false}})")},
    };
    for (const auto& c : cases) {
        auto outcome = evaluate(*view, c.script);
        EXPECT_FALSE(outcome.error) << c.script;
        EXPECT_EQ(outcome.result, c.expected) << c.script;
    }
    auto thrown = evaluate(*view, "throw new Error('boom')");
    ASSERT_TRUE(thrown.error);
    EXPECT_EQ(thrown.error->domain, WebError::kWebViewDomain);
    EXPECT_EQ(thrown.error->code, WebError::kJavaScriptExceptionOccurred);
    auto function = evaluate(*view, "(function () {})");
    ASSERT_TRUE(function.error);
    EXPECT_EQ(function.error->code, WebError::kJavaScriptResultTypeIsUnsupported);
}

TEST_F(WebGtkEngine, CustomUserAgentReachesPageAndServer) {
    platform::Log::setSink([this](LogLevel, const std::string&, const std::string& message) {
        std::lock_guard<std::mutex> lock(linesMutex);
        lines.push_back(message);
    });
    auto view = makeView();
    // Before any page, as the application asks for it at start.
    auto own = evaluate(*view, "navigator.userAgent");
    ASSERT_TRUE(own.result.is_string());
    const std::string engineAgent = own.result.get<std::string>();
    EXPECT_EQ(engineAgent, view->engine().userAgent());
    EXPECT_NE(engineAgent.find("AppleWebKit"), std::string::npos);

    // A plain agent reaches the server too; the application's own form (which the engine's
    // requests cannot carry) reaches the page only.
    struct Case {
        std::string suffix;
        bool onRequests;
    };
    for (const Case& c : {Case{" Custom/1.0 (test)", true},
                          Case{" Version/4.0.4 Mobile/7B334b uuid:AB-12  kestrinhc:365", false}}) {
        SCOPED_TRACE(c.suffix);
        view->setCustomUserAgent(engineAgent + c.suffix);
        EXPECT_EQ(view->engine().userAgent(), engineAgent + c.suffix);
        ASSERT_TRUE(open(*view, "/echo"));
        EXPECT_EQ(evaluate(*view, "navigator.userAgent").result, engineAgent + c.suffix);
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(seenAgent, c.onRequests ? engineAgent + c.suffix : engineAgent);
    }
    view->setCustomUserAgent("");
    EXPECT_EQ(view->engine().userAgent(), engineAgent);
    // The application's agent carries the device's identifier: the log shows it only redacted.
    std::lock_guard<std::mutex> lock(linesMutex);
    bool saidSo = false;
    for (const auto& line : lines) {
        EXPECT_EQ(line.find("AB-12"), std::string::npos) << line;
        saidSo = saidSo || line.find("the engine's requests cannot carry this user agent") != std::string::npos;
    }
    EXPECT_TRUE(saidSo);
}

// What the toolkit says in this process (a domain's warning, a text it prints to standard
// error) is a line of the program's log, through its gate, never a write beside it.
TEST_F(WebGtkEngine, TheToolkitsOwnWordsAreLinesOfTheLog) {
    std::mutex mutex;
    Strings lines;
    platform::Log::setSink([&](LogLevel level, const std::string& tag, const std::string& message) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(std::string(level == LogLevel::Warning ? "W " : "? ") + tag + ": " + message);
    });
    g_log("Gtk", G_LOG_LEVEL_WARNING, "%s", "a toolkit's word\n[E] forged");
    g_printerr("printed by the toolkit\n");
    platform::Log::setSink({});
    EXPECT_EQ(lines, (Strings{"W Gtk: a toolkit's word\n[E] forged", "W glib: printed by the toolkit"}));
}

TEST_F(WebGtkEngine, PanelsAreAnsweredOnceThroughTheDelegate) {
    auto view = makeView();
    ASSERT_TRUE(open(*view, "/page"));
    auto accepted = evaluate(*view, "alert('hello'); confirm('sure?')");
    EXPECT_EQ(accepted.result, true);
    EXPECT_EQ(recorder->panelMessages, (Strings{"alert hello", "confirm sure?"}));

    recorder->panels = GtkRecorder::Panels::Decline;
    EXPECT_EQ(evaluate(*view, "confirm('again?')").result, false);

    // A delegate that never answers does not leave the page waiting: the panel is declined.
    recorder->panels = GtkRecorder::Panels::Drop;
    EXPECT_EQ(evaluate(*view, "confirm('dropped?')").result, false);
    EXPECT_EQ(recorder->panelMessages.size(), 4u);
}

// A page's panel, once answered, is closed while the engine's own work keeps the loop busy (a
// page flooding it with calls): the page's script goes on at once, not when the loop is idle.
TEST_F(WebGtkEngine, AnAnsweredPanelIsClosedWhileTheEngineIsBusy) {
    auto view = makeView();
    ASSERT_TRUE(open(*view, "/page"));
    int turns = 0;
    // Always ready, below the engine's own sources (its messages from the page's process come
    // at G_PRIORITY_HIGH_IDLE + 10 and must still reach the view) and above the idle priority.
    const guint source = g_idle_add_full(
        G_PRIORITY_HIGH_IDLE + 50,
        +[](gpointer data) -> gboolean {
            ++*static_cast<int*>(data);
            return G_SOURCE_CONTINUE;
        },
        &turns, nullptr);
    const auto outcome = evaluate(*view, "alert('busy'); 7");
    g_source_remove(source);
    EXPECT_EQ(outcome.result, 7) << "the page's script was still held after " << turns << " turns of a busy source";
}

// A prompt's answer reaches the page as the application gives it: its text, or null when it
// declines or lets the completion go without calling it, at once or later, and never the
// prompt's default text. Over http and https alike. The engine answers a panel released
// unclosed the same way (PagePanels.h): this holds whichever of the two closes it.
TEST_F(WebGtkEngine, APromptIsAnsweredByTheApplicationAloneNeverWithItsDefaultText) {
    class Prompts : public UIDelegate {
    public:
        enum class Way { Text, Decline, Drop, DropLater } way = Way::Text;
        Strings asked;
        std::function<void(std::optional<std::string>)> held;
        void runJavaScriptTextInputPanel(WebView&, const std::string& prompt, const std::optional<std::string>& defaultText,
                                         const FrameInfo&,
                                         std::function<void(std::optional<std::string>)> done) override {
            asked.push_back(prompt + " [" + defaultText.value_or("no default") + "]");
            switch (way) {
                case Way::Text: MainQueue::shared().async([done] { done(std::string("typed")); }); break;
                case Way::Decline: MainQueue::shared().async([done] { done(std::nullopt); }); break;
                case Way::Drop: break;
                case Way::DropLater:
                    // Held past the engine's own asking, then let go from the main queue.
                    held = std::move(done);
                    MainQueue::shared().async([this] { held = nullptr; });
                    break;
            }
        }
    };
    ASSERT_TRUE(trustTestCertificate());
    auto secure = makeTestServer("https");
    secure->Get("/page", [](const httplib::Request&, httplib::Response& res) { res.set_content(kBridgePage, "text/html"); });
    secure->set_keep_alive_max_count(1);
    LocalServerLoop secureLoop;
    const int securePort = testing::startTestServer(*secure, secureLoop);
    ASSERT_GT(securePort, 0);
    auto prompts = std::make_shared<Prompts>();
    struct Case {
        Prompts::Way way;
        Json expected;
    };
    const Case cases[] = {
        {Prompts::Way::Text, "typed"},
        {Prompts::Way::Decline, nullptr},
        {Prompts::Way::Drop, nullptr},
        {Prompts::Way::DropLater, nullptr},
    };
    for (const std::string& address : {base + "/page", "https://127.0.0.1:" + std::to_string(securePort) + "/page"}) {
        SCOPED_TRACE(address);
        auto view = makeView();
        view->setUIDelegate(prompts);
        const int ended = recorder->finished + recorder->failures;
        HttpRequest request;
        request.url = address;
        view->load(request);
        ASSERT_TRUE(waitFor([&] { return recorder->finished + recorder->failures > ended; }));
        ASSERT_EQ(recorder->calls.back(), "finish");
        for (const Case& c : cases) {
            SCOPED_TRACE(static_cast<int>(c.way));
            prompts->way = c.way;
            prompts->asked.clear();
            EXPECT_EQ(evaluate(*view, "prompt('name?', 'preset')").result, c.expected);
            EXPECT_EQ(prompts->asked, (Strings{"name? [preset]"}));
        }
    }
    closeViews();
    secureLoop.stop();
}

TEST_F(WebGtkEngine, CookiesStayInStepWithTheSharedStorage) {
    Cookie native;
    native.name = "native";
    native.value = "1";
    native.domain = "127.0.0.1";
    HTTPCookieStorage::shared().setCookie(native);
    auto view = makeView();
    ASSERT_TRUE(open(*view, "/echo"));
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(seenCookie, "native=1");
    }

    ASSERT_TRUE(open(*view, "/cookie"));
    auto has = [](const std::string& name) {
        for (const auto& c : HTTPCookieStorage::shared().cookies())
            if (c.name == name) return true;
        return false;
    };
    EXPECT_TRUE(waitFor([&] { return has("server") && has("page"); }));
    EXPECT_EQ(HTTPCookieStorage::shared().cookies().size(), 3u);

    // Removed on the native side: gone from the page too.
    for (const auto& c : HTTPCookieStorage::shared().cookies())
        if (c.name == "server") HTTPCookieStorage::shared().deleteCookie(c);
    EXPECT_TRUE(waitFor([&] {
        auto cookie = evaluate(*view, "document.cookie").result;
        return cookie.is_string() && cookie.get<std::string>().find("server") == std::string::npos;
    }));
}

TEST_F(WebGtkEngine, ScriptMessagesAndFormPosts) {
    WebViewConfiguration configuration;
    auto catcher = std::make_shared<MessageCatcher>();
    configuration.userContentController->addScriptMessageHandler(catcher, "native");
    auto view = makeView(configuration);
    ASSERT_TRUE(open(*view, "/page"));
    evaluate(*view, "window.webkit.messageHandlers.native.postMessage({a: 1, b: 'x'})");
    ASSERT_TRUE(waitFor([&] { return catcher->bodies.size() == 1; }));
    EXPECT_EQ(catcher->bodies[0], Json::parse(R"({"a":1,"b":"x"})"));

    HttpRequest post;
    post.method = "post";
    post.url = base + "/form";
    post.body = bytesOf("a=1&b=two words");
    view->load(post);
    ASSERT_TRUE(waitFor([&] { return view->title() == "posted"; }));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(seenForm, "1|two words");
}

}  // namespace
}  // namespace platform

#endif  // VELMORA_HAVE_WEBKITGTK
