// The WebKitGTK engine behind the web view, against pages served on 127.0.0.1. Needs a
// display: ctest runs these under xvfb-run (label "webkitgtk"); elsewhere they skip.
#ifdef VELMORA_HAVE_WEBKITGTK

#include <arpa/inet.h>
#include <glib.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Cookies.h"
#include "platform/testing/PlatformTest.h"
#include "platform/testing/TestServer.h"
#include "platform/testing/TlsTestCa.h"
#include "platform/web/WebView.h"
#include "platform/web/gtk/GLibLoop.h"
#include "platform/web/gtk/WebKitGtkContext.h"
#include "platform/web/gtk/WebKitGtkEngine.h"

namespace platform {
namespace {

using Strings = std::vector<std::string>;
// Real seconds; every wait below is bounded by it. Generous: a web process starts slowly on
// a machine that is busy compiling.
constexpr double kWait = 60.0;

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

// ---- The engine ----

// Lets only web pages load, hands every other URL to onNative, and writes down each call.
class GtkRecorder : public NavigationDelegate, public UIDelegate {
public:
    Strings calls;
    Strings native;
    // The frame the engine names as the sender of each URL in native.
    std::vector<FrameInfo> senders;
    std::vector<NavigationType> types;
    std::function<void(WebView&, const std::string&)> onNative;
    NavigationResponsePolicy responsePolicy = NavigationResponsePolicy::Allow;
    enum class Panels { Accept, Decline, Drop } panels = Panels::Accept;
    Strings panelMessages;
    int finished = 0;
    int failures = 0;

    void decidePolicyForNavigationAction(WebView& view, const NavigationAction& action, WebpagePreferences&,
                                         std::function<void(NavigationActionPolicy)> decide) override {
        const std::string url = action.url().value_or("");
        types.push_back(action.navigationType);
        if (url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0 || url == "about:blank") {
            decide(NavigationActionPolicy::Allow);
            return;
        }
        native.push_back(url);
        senders.push_back(action.sourceFrame);
        decide(NavigationActionPolicy::Cancel);
        if (onNative) onNative(view, url);
    }
    void decidePolicyForNavigationResponse(WebView&, const NavigationResponse& r,
                                           std::function<void(NavigationResponsePolicy)> decide) override {
        calls.push_back("response " + std::to_string(r.response.statusCode));
        decide(responsePolicy);
    }
    void didStartProvisionalNavigation(WebView&, const Navigation&) override { calls.push_back("start"); }
    void didCommitNavigation(WebView&, const Navigation&) override { calls.push_back("commit"); }
    void didFinishNavigation(WebView&, const Navigation&) override {
        calls.push_back("finish");
        ++finished;
    }
    void didFailNavigation(WebView&, const Navigation&, const WebError& e) override {
        calls.push_back("fail " + std::to_string(e.code));
        ++failures;
    }
    void didFailProvisionalNavigation(WebView&, const Navigation&, const WebError& e) override {
        calls.push_back("failProvisional " + std::to_string(e.code));
        ++failures;
    }
    // Windows a page opens, made beside it with the same delegates.
    std::vector<std::shared_ptr<WebView>> opened;
    std::shared_ptr<WebView> createWebView(WebView&, const WebViewConfiguration& configuration,
                                           const NavigationAction&) override {
        auto child = WebView::make(Rect(0, 0, 390, 844), configuration);
        child->setNavigationDelegate(self.lock());
        child->setUIDelegate(self.lock());
        opened.push_back(child);
        return child;
    }
    std::weak_ptr<GtkRecorder> self;
    // Answered later from the main queue, the way the application presents its panels.
    void runJavaScriptAlertPanel(WebView&, const std::string& message, const FrameInfo&,
                                 std::function<void()> done) override {
        panelMessages.push_back("alert " + message);
        if (panels != Panels::Drop) MainQueue::shared().async(done);
    }
    void runJavaScriptConfirmPanel(WebView&, const std::string& message, const FrameInfo&,
                                   std::function<void(bool)> done) override {
        panelMessages.push_back("confirm " + message);
        if (panels == Panels::Drop) return;
        const bool ok = panels == Panels::Accept;
        MainQueue::shared().async([done, ok] {
            done(ok);
            done(!ok);  // a second answer is ignored
        });
    }
};

class MessageCatcher : public ScriptMessageHandler {
public:
    std::vector<Json> bodies;
    void userContentController(UserContentController&, const ScriptMessage& message) override {
        bodies.push_back(message.body);
    }
};

int unusedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

constexpr const char* kBridgePage = R"(<!DOCTYPE html><html><head><title>start</title></head><body>
<script>function cb(text) { document.title = 'answer:' + text; }</script>
<a id="bridge" href="jscall://sendIsInHospitalWithCallBackFn?callBackFn=cb">ask</a>
</body></html>)";

class WebGtkEngine : public testing::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        HTTPCookieStorage::resetForTesting();
        resetWebForTesting();
        setenv("NO_AT_BRIDGE", "1", 0);  // no accessibility bus on a test display
        if (!WebKitGtkEngine::install()) GTEST_SKIP() << "no display: run under xvfb-run";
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
        recorder = std::make_shared<GtkRecorder>();
        recorder->self = recorder;
    }

    void TearDown() override {
        if (recorder) recorder->opened.clear();
        views.clear();
        {
            std::lock_guard<std::mutex> lock(mutex);
            release = true;
        }
        released.notify_all();
        serverLoop.stop();
        resetWebForTesting();
        HTTPCookieStorage::resetForTesting();
        PlatformTest::TearDown();
    }

    std::shared_ptr<WebView> makeView(WebViewConfiguration configuration = WebViewConfiguration()) {
        auto view = WebView::make(Rect(0, 0, 390, 844), std::move(configuration));
        view->setNavigationDelegate(recorder);
        view->setUIDelegate(recorder);
        views.push_back(view);
        return view;
    }

    bool waitFor(const std::function<bool()>& done) { return main().runUntil(done, kWait); }

    // Loads the page and waits until it finished or failed.
    bool open(WebView& view, const std::string& path, double timeout = 60) {
        const int before = recorder->finished + recorder->failures;
        HttpRequest request;
        request.url = base + path;
        request.timeoutSeconds = timeout;
        view.load(request);
        return waitFor([&] { return recorder->finished + recorder->failures > before; });
    }

    struct Outcome {
        Json result;
        std::optional<WebError> error;
        bool done = false;
    };
    Outcome evaluate(WebView& view, const std::string& script) {
        auto outcome = std::make_shared<Outcome>();
        view.evaluateJavaScript(script, [outcome](const Json& r, const std::optional<WebError>& e) {
            outcome->result = r;
            outcome->error = e;
            outcome->done = true;
        });
        EXPECT_TRUE(waitFor([&] { return outcome->done; })) << script;
        return *outcome;
    }

    httplib::Server server;
    LocalServerLoop serverLoop;
    int port = 0;
    std::string base;
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::string seenAgent, seenCookie, seenForm;
    std::shared_ptr<GtkRecorder> recorder;
    std::vector<std::shared_ptr<WebView>> views;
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

// A page of one origin opening a window to a handled scheme, by a link or by script, makes a
// call in its own name and opens no window.
TEST_F(WebGtkEngine, AWindowToAHandledSchemeIsACallThatOpensNothing) {
    WebViewConfiguration configuration;
    configuration.preferences.javaScriptCanOpenWindowsAutomatically = true;
    auto view = makeView(configuration);
    ASSERT_TRUE(open(*view, "/page"));
    const std::pair<std::string, std::string> cases[] = {
        {"var a = document.createElement('a'); a.href = 'jscall://a?n=blank'; a.target = '_blank';"
         "document.body.appendChild(a); a.click(); true",
         "jscall://a?n=blank"},
        {"window.open('tel:0212345678'); true", "tel:0212345678"},
    };
    for (const auto& [script, url] : cases) {
        const std::string expected = url;
        SCOPED_TRACE(expected);
        const size_t sent = recorder->native.size();
        evaluate(*view, script);
        ASSERT_TRUE(waitFor([&] { return recorder->native.size() > sent; }));
        EXPECT_EQ(recorder->native.back(), expected);
        EXPECT_EQ(recorder->senders.back().request.url, base);
    }
    EXPECT_TRUE(recorder->opened.empty());
    EXPECT_EQ(view->url(), base + "/page");
}

// Pages of the sender test: a portal page at 127.0.0.1 holding a foreign frame (at
// "localhost", another origin), a foreign widget in a closed shadow root and an empty frame;
// the foreign page navigates to whatever it is sent, or calls and at once goes to a portal
// page; a foreign window calls through its opener once it has closed itself.
void addSenderPages(httplib::Server& server, const std::string& scheme, const int& port) {
    auto at = [scheme, &port](const std::string& host, const std::string& path) {
        return scheme + "://" + host + ":" + std::to_string(port) + path;
    };
    server.Get("/portal", [at](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><body><script>var loaded = 0;"
                        "window.onmessage = function (e) { if (e.data === 'inner loaded') ++loaded; };</script>"
                        "<iframe id=\"foreign\" src=\"" + at("localhost", "/widget") + "\"></iframe>"
                        "<iframe id=\"empty\"></iframe><div id=\"host\"></div><script>"
                        "var widget = document.createElement('iframe');"
                        "widget.src = '" + at("localhost", "/widget") + "';"
                        "document.getElementById('host').attachShadow({ mode: 'closed' }).appendChild(widget);"
                        "</script></body></html>",
                        "text/html");
    });
    server.Get("/widget", [at](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><body><script>window.onmessage = function (e) {"
                        "  if (e.data.indexOf('then-portal:') === 0) {"
                        "    location.href = e.data.substring(12);"
                        "    setTimeout(function () { location.href = '" + at("127.0.0.1", "/landing") + "'; }, 0);"
                        "  } else location.href = e.data; };"
                        "(window.opener || parent).postMessage('inner loaded', '*');</script></body></html>",
                        "text/html");
    });
    server.Get("/landing", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><body><script>parent.postMessage('landed', '*');</script></body></html>", "text/html");
    });
    server.Get("/closer", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("<html><body><script>window.close(); opener.location.href = " +
                            Json(req.get_param_value("call")).dump() + ";</script></body></html>",
                        "text/html");
    });
}

// The real engine names the sender of a URL it does not load by the origin of the document
// that started the navigation, as it sets the request's Referer: a foreign frame, a foreign
// widget in a closed shadow root and a foreign window that closed itself are foreign whatever
// the page around them; the portal's own calls are the portal's with empty frames in the page,
// through a hidden frame, and on https, where its pages get a referrer policy that names
// them. A call that carries no Referer, and a scheme the application did not name, have a
// sender the engine cannot tell. The calls leave the page as it was.
TEST_F(WebGtkEngine, CallsAreCreditedToTheOriginOfTheDocumentThatSentThem) {
    const auto& ca = testing::TlsTestCa::shared();
    httplib::SSLServer tlsServer(ca.certPath.c_str(), ca.keyPath.c_str());
    LocalServerLoop tlsLoop;
    int tlsPort = 0;
    addSenderPages(tlsServer, "https", tlsPort);
    tlsServer.set_keep_alive_max_count(1);
    tlsPort = testing::startTestServer(tlsServer, tlsLoop);
    ASSERT_GT(tlsPort, 0);
    addSenderPages(server, "http", port);

    WebViewConfiguration configuration;
    configuration.preferences.javaScriptCanOpenWindowsAutomatically = true;
    auto view = makeView(configuration);
    // The test certificate, for this engine's browsing context.
    GTlsCertificate* certificate = g_tls_certificate_new_from_file(ca.certPath.c_str(), nullptr);
    ASSERT_TRUE(certificate);
    WebKitWebContext* context = webkitgtk::BrowsingContext::forStore(WebsiteDataStore::defaultDataStore())->context();
    for (const char* host : {"127.0.0.1", "localhost"}) webkit_web_context_allow_tls_certificate_for_host(context, certificate, host);
    g_object_unref(certificate);

    for (const std::string scheme : {"http", "https"}) {
        SCOPED_TRACE(scheme);
        const std::string portPart = ":" + std::to_string(scheme == "http" ? port : tlsPort);
        const std::string portal = scheme + "://127.0.0.1" + portPart;
        const std::string foreign = scheme + "://localhost" + portPart;
        // The http pass's foreign frame's last call may still arrive in this one.
        const size_t passStart = recorder->native.size();
        auto load = [&](const std::vector<std::string>& origins) {
            setNavigationSenderSettings([origins] {
                return NavigationSenderSettings{{"jscall", "tel", "sms", "x-partner"}, origins};
            });
            const int before = recorder->finished + recorder->failures;
            HttpRequest request;
            request.url = portal + "/portal";
            view->load(request);
            EXPECT_TRUE(waitFor([&] { return recorder->finished + recorder->failures > before; }));
            EXPECT_TRUE(waitFor([&] { return evaluate(*view, "loaded").result == 2; }));
        };
        // Sends a URL by a script of the page and waits for it to reach the delegate.
        auto senderOf = [&](const std::string& script, const std::string& url) -> std::optional<FrameInfo> {
            const size_t before = recorder->native.size();
            evaluate(*view, script);
            if (!waitFor([&] { return recorder->native.size() > before && recorder->native.back() == url; })) return {};
            return recorder->senders.back();
        };
        auto fromTop = [](const std::string& url) { return "location.href = '" + url + "'; true"; };
        auto fromForeign = [](const std::string& frame, const std::string& url) {
            return frame + ".contentWindow.postMessage('" + url + "', '*'); true";
        };
        const std::string foreignFrame = "document.getElementById('foreign')";

        // On https the engine's own referrer policy leaves the sender out unless the page's
        // origin is one the application named.
        if (scheme == "https") {
            load({});
            auto sender = senderOf(fromTop("jscall://a?n=unnamed"), "jscall://a?n=unnamed");
            ASSERT_TRUE(sender);
            EXPECT_EQ(sender->request.url, "");
        }
        load({portal + "/"});
        const size_t loadReports = recorder->calls.size();

        struct Case {
            const char* name;
            std::string script;
            std::string url;
            std::string sender;
        };
        const Case cases[] = {
            {"the portal page", fromTop("jscall://a?n=top"), "jscall://a?n=top", portal},
            {"a foreign frame", fromForeign(foreignFrame, "jscall://a?n=frame"), "jscall://a?n=frame", foreign},
            {"a foreign widget in a closed shadow root", fromForeign("widget", "jscall://a?n=widget"), "jscall://a?n=widget",
             foreign},
            {"the portal page through its empty frame",
             "document.getElementById('empty').contentWindow.location.href = 'jscall://a?n=empty'; true",
             "jscall://a?n=empty", portal},
            {"a script in the empty frame itself (no Referer)",
             "document.getElementById('empty').contentWindow.eval(\"location.href = 'jscall://a?n=inside'\"); true",
             "jscall://a?n=inside", ""},
            {"the portal page through a hidden frame",
             "var hidden = document.createElement('iframe'); hidden.style.display = 'none';"
             "hidden.src = 'jscall://a?n=hidden'; document.body.appendChild(hidden); true",
             "jscall://a?n=hidden", portal},
            {"the portal page with the hidden frame left behind", fromTop("jscall://a?n=after"), "jscall://a?n=after", portal},
            {"a telephone link of the portal page", fromTop("tel:0212345678"), "tel:0212345678", portal},
            {"a telephone link of a foreign frame", fromForeign(foreignFrame, "tel:0299999999"), "tel:0299999999", foreign},
            {"a text message link of a foreign frame", fromForeign(foreignFrame, "sms:0299999999"), "sms:0299999999",
             foreign},
            {"a partner link of a foreign widget", fromForeign("widget", "x-partner://open?id=1"), "x-partner://open?id=1",
             foreign},
            {"a scheme the application did not name", fromTop("x-unnamed://open"), "x-unnamed://open", ""},
        };
        auto check = [&](const Case& c) {
            SCOPED_TRACE(c.name);
            auto sender = senderOf(c.script, c.url);
            ASSERT_TRUE(sender);
            EXPECT_FALSE(sender->isMainFrame);
            EXPECT_EQ(sender->request.url, c.sender);
        };
        for (const auto& c : cases) check(c);

        // A foreign frame that goes to a portal page right after calling: its call, if the
        // engine still makes it, is the foreign frame's. Which of the two loads the engine
        // lets finish depends on timing (the call's declined response may stop the frame's
        // next load), so the wait is for either.
        evaluate(*view, "window.onmessage = function (e) { if (e.data === 'landed') document.title = 'landed'; }; true");
        evaluate(*view, fromForeign(foreignFrame, "then-portal:jscall://a?n=then"));
        waitFor([&] {
            return view->title() == "landed" ||
                   std::find(recorder->native.begin(), recorder->native.end(), "jscall://a?n=then") !=
                       recorder->native.end();
        });
        auto last = senderOf(fromTop("jscall://a?n=last"), "jscall://a?n=last");
        ASSERT_TRUE(last);
        EXPECT_EQ(last->request.url, portal);
        const std::string httpForeign = "http://localhost:" + std::to_string(port);
        for (size_t i = passStart; i < recorder->native.size(); ++i)
            if (recorder->native[i] == "jscall://a?n=then")
                EXPECT_TRUE(recorder->senders[i].request.url == foreign || recorder->senders[i].request.url == httpForeign)
                    << recorder->senders[i].request.url;

        // None of it was the page's navigation (only the frames' and the window's pages had
        // responses), and the page is where it was.
        for (size_t i = loadReports; i < recorder->calls.size(); ++i) EXPECT_EQ(recorder->calls[i], "response 200");
        EXPECT_EQ(view->url(), portal + "/portal");

        check({"a foreign window that closed itself",
               "window.open('" + foreign + "/closer?call=' + encodeURIComponent('jscall://a?n=window')); true",
               "jscall://a?n=window", foreign});
        recorder->opened.clear();
    }
    tlsLoop.stop();
}

// A page of one origin whose frames hold only its documents calls without loading anything:
// the call is decided at once, in its name, and what the page was still loading (a request,
// a fetch, an image) goes on to its end, as does the page's load.
TEST_F(WebGtkEngine, ATopCallOnAPageOfOneOriginLeavesItsLoadsInFlight) {
    server.Get("/loading", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"(<html><body><iframe src="about:blank"></iframe><img id="image" src="/slow?image"><script>
var ended = {};
function end(what) { ended[what] = true; if (ended.image && ended.xhr && ended.fetch) document.title = 'all ended'; }
document.getElementById('image').onload = document.getElementById('image').onerror = function () { end('image'); };
var xhr = new XMLHttpRequest(); xhr.open('GET', '/slow?xhr');
xhr.onloadend = function () { if (xhr.status === 200) end('xhr'); }; xhr.send();
fetch('/slow?fetch').then(function (r) { return r.text(); }).then(function () { end('fetch'); });
document.addEventListener('DOMContentLoaded', function () { location.href = 'jscall://a?n=loading'; });
</script></body></html>)",
                        "text/html");
    });
    setNavigationSenderSettings([this] { return NavigationSenderSettings{{"jscall"}, {base}}; });
    auto view = makeView();
    HttpRequest request;
    request.url = base + "/loading";
    view->load(request);
    ASSERT_TRUE(waitFor([&] { return recorder->native.size() == 1; }));
    EXPECT_EQ(recorder->native[0], "jscall://a?n=loading");
    EXPECT_EQ(recorder->senders[0].request.url, base);
    EXPECT_EQ(recorder->types[1], NavigationType::Other);
    EXPECT_NE(view->title(), "all ended") << "the slow answers are held until now";
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    released.notify_all();
    ASSERT_TRUE(waitFor([&] { return view->title() == "all ended"; })) << view->title();
    ASSERT_TRUE(waitFor([&] { return recorder->finished == 1; }));
    EXPECT_EQ(recorder->calls, (Strings{"start", "response 200", "commit", "finish"}));
    EXPECT_EQ(view->url(), base + "/loading");
}

// Where the request must name the sender (a page that holds another site's frame), a top call
// is a load of the main frame that stops the page's own: its load is reported as cancelled,
// never as finished, and the call is still the page's.
TEST_F(WebGtkEngine, ATopCallOnAPageWithAForeignFrameEndsItsLoadAsCancelled) {
    server.Get("/mixed-loading", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><body><script>var loaded = 0; window.onmessage = function () { ++loaded; };</script>"
                        "<iframe src=\"http://localhost:" + std::to_string(port) + "/inner\"></iframe>"
                        "<img src=\"/slow?image\"></body></html>",
                        "text/html");
    });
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
    EXPECT_EQ(recorder->calls, (Strings{"start", "response 200", "commit", "response 200", "fail -999"}));
    EXPECT_EQ(view->url(), base + "/mixed-loading");
}

// A page that holds another site's frame loads again when gone back to (the engine keeps no
// page whole), so its frames are seen again: the foreign frame's call is still the foreign
// frame's, and the page's own calls are still the page's.
TEST_F(WebGtkEngine, APageGoneBackToStillKnowsItsForeignFrame) {
    addSenderPages(server, "http", port);
    setNavigationSenderSettings([this] { return NavigationSenderSettings{{"jscall"}, {base}}; });
    auto view = makeView();
    ASSERT_TRUE(open(*view, "/portal"));
    ASSERT_TRUE(waitFor([&] { return evaluate(*view, "loaded").result == 2; }));
    ASSERT_TRUE(open(*view, "/page"));
    const int before = recorder->finished;
    view->goBack();
    ASSERT_TRUE(waitFor([&] { return recorder->finished > before; }));
    ASSERT_TRUE(waitFor([&] { return evaluate(*view, "loaded").result == 2; }));
    EXPECT_EQ(view->url(), base + "/portal");

    const std::string foreign = "http://localhost:" + std::to_string(port);
    struct Case {
        const char* name;
        std::string script;
        std::string url;
        std::string sender;
    };
    const Case cases[] = {
        {"the foreign frame", "document.getElementById('foreign').contentWindow.postMessage('jscall://a?n=frame', '*'); true",
         "jscall://a?n=frame", foreign},
        {"the foreign widget", "widget.contentWindow.postMessage('jscall://a?n=widget', '*'); true", "jscall://a?n=widget",
         foreign},
        {"the page", "location.href = 'jscall://a?n=top'; true", "jscall://a?n=top", base},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t sent = recorder->native.size();
        evaluate(*view, c.script);
        ASSERT_TRUE(waitFor([&] { return recorder->native.size() > sent; }));
        EXPECT_EQ(recorder->native.back(), c.url);
        EXPECT_EQ(recorder->senders.back().request.url, c.sender);
    }
}

// Over https the engine's default policy leaves the sender out of a call's request, so the
// application's pages get a referrer policy of the engine's own, but only where requests name
// the sender (a page that holds another site's frame), and never over one the page's own
// response sets: such a portal's calls there carry no sender.
TEST_F(WebGtkEngine, TheReferrerPolicyIsAddedOnlyWhereRequestsNameTheSender) {
    const auto& ca = testing::TlsTestCa::shared();
    httplib::SSLServer tlsServer(ca.certPath.c_str(), ca.keyPath.c_str());
    LocalServerLoop tlsLoop;
    int tlsPort = 0;
    addSenderPages(tlsServer, "https", tlsPort);
    tlsServer.Get("/plain", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><head></head><body><iframe src=\"about:blank\"></iframe></body></html>", "text/html");
    });
    tlsServer.Get("/own-policy", [&tlsPort](const httplib::Request&, httplib::Response& res) {
        res.set_header("Referrer-Policy", "strict-origin-when-cross-origin");
        res.set_content("<html><body><script>var loaded = 0; window.onmessage = function (e) { ++loaded; };</script>"
                        "<iframe src=\"https://localhost:" + std::to_string(tlsPort) +
                            "/widget\"></iframe></body></html>",
                        "text/html");
    });
    tlsServer.set_keep_alive_max_count(1);
    tlsPort = testing::startTestServer(tlsServer, tlsLoop);
    ASSERT_GT(tlsPort, 0);
    const std::string portal = "https://127.0.0.1:" + std::to_string(tlsPort);
    setNavigationSenderSettings([portal] { return NavigationSenderSettings{{"jscall"}, {portal + "/"}}; });
    auto view = makeView();
    GTlsCertificate* certificate = g_tls_certificate_new_from_file(ca.certPath.c_str(), nullptr);
    ASSERT_TRUE(certificate);
    WebKitWebContext* context = webkitgtk::BrowsingContext::forStore(WebsiteDataStore::defaultDataStore())->context();
    for (const char* host : {"127.0.0.1", "localhost"}) webkit_web_context_allow_tls_certificate_for_host(context, certificate, host);
    g_object_unref(certificate);

    auto show = [&](const std::string& path) {
        const int before = recorder->finished + recorder->failures;
        HttpRequest request;
        request.url = portal + path;
        view->load(request);
        return waitFor([&] { return recorder->finished + recorder->failures > before; });
    };
    const std::string metas = "document.querySelectorAll('meta[name=referrer]').length";
    auto topCallSender = [&](const std::string& url) -> std::optional<std::string> {
        const size_t sent = recorder->native.size();
        evaluate(*view, "location.href = '" + url + "'; true");
        if (!waitFor([&] { return recorder->native.size() > sent; })) return std::nullopt;
        return recorder->senders.back().request.url;
    };

    ASSERT_TRUE(show("/plain"));
    EXPECT_EQ(evaluate(*view, metas).result, 0) << "a page of one origin keeps its own policy";
    EXPECT_EQ(topCallSender("jscall://a?n=plain"), portal);

    ASSERT_TRUE(show("/portal"));
    ASSERT_TRUE(waitFor([&] { return evaluate(*view, "loaded").result == 2; }));
    EXPECT_TRUE(waitFor([&] { return evaluate(*view, metas).result == 1; })) << "a page that holds another site's frame";
    EXPECT_EQ(topCallSender("jscall://a?n=mixed"), portal);

    ASSERT_TRUE(show("/own-policy"));
    ASSERT_TRUE(waitFor([&] { return evaluate(*view, "loaded").result == 1; }));
    EXPECT_EQ(topCallSender("jscall://a?n=own"), "");
    EXPECT_EQ(evaluate(*view, metas).result, 0);
    tlsLoop.stop();
}

// With pages' scripts off, the application's scripts still run and a bridge link still names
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
