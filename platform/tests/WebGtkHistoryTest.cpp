// Going back and forward on the WebKitGTK engine, which keeps no page whole for it: a page
// reached by a form post never comes back by sending its form again, over http and https.
// Needs a display: ctest runs these on one of their own (label "webkitgtk"); elsewhere they skip.
#ifdef VELMORA_HAVE_WEBKITGTK

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/testing/CountingSite.h"
#include "platform/testing/TestServer.h"
#include "platform/tests/WebGtkFixture.h"
#include "platform/web/gtk/LoadRecovery.h"

namespace platform {
namespace {

using namespace testing;

// The counted site over the scheme of the test, with one page more: "/pay-then-after".
class WebGtkHistory : public WebGtkFixture, public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override {
        WebGtkFixture::SetUp();
        if (IsSkipped()) return;
        if (GetParam() == "https") {
            ASSERT_TRUE(trustTestCertificate());
        }
        server = makeTestServer(GetParam());
        site.servePages(*server);
        // A form's answer that sends the browser on to a page of its own.
        server->Post("/pay-then-after", [this](const httplib::Request& req, httplib::Response& res) {
            site.count("POST " + req.path);
            res.status = 303;
            res.set_header("Location", "/after");
        });
        // A portal's form page that submits its form by itself 0.8 s after it loads, to "/pay"
        // or to the path its "to" names.
        server->Get("/autoform", [this](const httplib::Request& req, httplib::Response& res) {
            site.count("GET " + req.path);
            const std::string to = req.has_param("to") ? req.get_param_value("to") : "/pay";
            res.set_content("<html><head><title>/autoform</title></head><body><form id=\"f\" method=\"post\" action=\"" +
                                to + "\"><input name=\"a\" value=\"1\"></form><script>window.onload = function () {"
                                " setTimeout(function () { document.getElementById('f').submit(); }, 800); };"
                                "</script></body></html>",
                            "text/html");
        });
        // A form's answer holding a frame of another site, a card issuer's.
        server->Post("/pay-framed", [this](const httplib::Request& req, httplib::Response& res) {
            const int posts = site.count("POST " + req.path);
            res.set_content("<html><head><title>paid " + std::to_string(posts) +
                                "</title><script>var issuer = 0; window.onmessage = function (e) {"
                                " if (e.data === 'issuer') ++issuer; };</script></head><body>"
                                "<iframe src=\"" + issuerBase + "/issuer\"></iframe></body></html>",
                            "text/html");
        });
        server->Get("/pay-framed", [this](const httplib::Request& req, httplib::Response& res) {
            site.count("GET " + req.path);
            res.set_content("<html><head><title>/pay-framed</title></head></html>", "text/html");
        });
        // A page fetched by GET that holds the issuer's frame ("?auto": one that opens its
        // window at once), and is still loading: its image is held until the test ends.
        server->Get("/framed", [this](const httplib::Request& req, httplib::Response& res) {
            site.count("GET " + req.path);
            res.set_header("Cache-Control", "no-store");
            res.set_content("<html><head><title>/framed</title><script>var issuer = 0; window.onmessage ="
                            " function (e) { if (e.data === 'issuer') ++issuer; };</script></head><body>"
                            "<iframe src=\"" + issuerBase + "/issuer" + (req.has_param("auto") ? "?auto" : "") +
                                "\"></iframe><img src=\"/held\"></body></html>",
                            "text/html");
        });
        server->Get("/held", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock<std::mutex> lock(heldMutex);
            released.wait_for(lock, std::chrono::seconds(150), [this] { return release; });
            res.set_content("late", "text/plain");
        });
        issuer = makeTestServer(GetParam());
        // Asked by its parent (or at once), the issuer's frame opens a blank window and writes
        // into it a script that adds a frame.
        issuer->Get("/issuer", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(std::string("<html><body><script>window.onmessage = function () {"
                                        " var w = window.open('');"
                                        " w.document.write('<body><script>"
                                        "document.body.appendChild(document.createElement(\"iframe\"));<\\/script></body>');"
                                        " w.document.close(); };"
                                        "parent.postMessage('issuer', '*');") +
                                (req.has_param("auto") ? "window.onmessage();" : "") + "</script></body></html>",
                            "text/html");
        });
        // One request a connection, so that stopping the server does not wait for the
        // engine's idle connections.
        server->set_keep_alive_max_count(1);
        issuer->set_keep_alive_max_count(1);
        const int port = startTestServer(*server, loop);
        ASSERT_GT(port, 0);
        const int issuerPort = startTestServer(*issuer, issuerLoop);
        ASSERT_GT(issuerPort, 0);
        site.base = GetParam() + "://127.0.0.1:" + std::to_string(port);
        issuerBase = GetParam() + "://localhost:" + std::to_string(issuerPort);
        site.watchRefusals();
    }

    void TearDown() override {
        if (HasFailure()) {
            for (const auto& line : site.logged("")) std::fprintf(stderr, "log: %s\n", line.c_str());
            if (recorder)
                for (const auto& call : recorder->calls) std::fprintf(stderr, "delegate: %s\n", call.c_str());
        }
        closeViews();
        {
            std::lock_guard<std::mutex> lock(heldMutex);
            release = true;
        }
        released.notify_all();
        loop.stop();
        issuerLoop.stop();
        WebGtkFixture::TearDown();
    }

    // A view that has loaded the site's "/form".
    std::shared_ptr<WebView> viewOnTheForm() {
        auto view = makeView();
        HttpRequest form;
        form.url = site.base + "/form";
        view->load(form);
        return site.shows(*view, "/form", "/form") ? view : nullptr;
    }

    // A view showing the answer "/pay-framed" to the form's post ("paid 1"), the issuer's frame
    // loaded in it.
    std::shared_ptr<WebView> viewOnThePostedPage() {
        WebViewConfiguration configuration;
        // The patient's tap in the issuer's frame, which a test cannot make.
        configuration.preferences.javaScriptCanOpenWindowsAutomatically = true;
        auto view = makeView(configuration);
        HttpRequest form;
        form.url = site.base + "/form";
        view->load(form);
        if (!site.shows(*view, "/form", "/form")) return nullptr;
        evaluate(*view, "var f = document.getElementById('f'); f.action = '/pay-framed'; f.submit(); true");
        if (!site.shows(*view, "/pay-framed", "paid 1")) return nullptr;
        return waitFor([&] { return evaluate(*view, "issuer").result == 1; }) ? view : nullptr;
    }
    // Once the view shows the posted page "/pay" titled `paid`, the page goes on to "/next".
    bool postedThenNext(WebView& view, const std::string& paid) {
        if (!site.shows(view, "/pay", paid)) return false;
        evaluate(view, "location.href = '/next'; true");
        return site.shows(view, "/next", "/next");
    }
    // How many times going back or forward has been refused since this call.
    static std::function<size_t()> refusalsFromNow() {
        const size_t before = webkitgtk::LoadRecovery::goingBackRefusedForTesting();
        return [before] { return webkitgtk::LoadRecovery::goingBackRefusedForTesting() - before; };
    }
    size_t failed(const std::string& call) {
        return static_cast<size_t>(std::count(recorder->calls.begin(), recorder->calls.end(), call));
    }
    // A view that lets the issuer's frame open its window (the patient's tap, which a test
    // cannot make), loading "/framed" (`path`).
    std::shared_ptr<WebView> viewLoadingTheFramedPage(const std::string& path) {
        WebViewConfiguration configuration;
        configuration.preferences.javaScriptCanOpenWindowsAutomatically = true;
        auto view = makeView(configuration);
        HttpRequest request;
        request.url = site.base + path;
        view->load(request);
        return view;
    }
    // The page the view shows has its issuer's frame loaded.
    bool issuerLoaded(WebView& view, const std::string& alsoTrue = "true") {
        return waitFor([&] {
            return evaluate(view, "typeof issuer !== 'undefined' && issuer === 1 && " + alsoTrue).result == true;
        });
    }

    CountingSite site{kWait};
    std::mutex heldMutex;
    std::condition_variable released;
    bool release = false;
    std::unique_ptr<httplib::Server> server;
    LocalServerLoop loop;
    std::unique_ptr<httplib::Server> issuer;
    LocalServerLoop issuerLoop;
    std::string issuerBase;
};

// The page's own history.back() (the main view) and the application's goBack() (the popup's
// back button) alike. The history stays as it was, so going back is refused again; going
// back or forward to a page that was no form post still loads, and so does a reload.
TEST_P(WebGtkHistory, GoingBackOrForwardNeverSendsAFormAgain) {
    auto view = viewOnTheForm();
    ASSERT_TRUE(view) << "the form did not come";
    evaluate(*view, "document.getElementById('f').submit(); true");
    ASSERT_TRUE(site.shows(*view, "/pay", "paid 1"));
    evaluate(*view, "location.href = '/after'; true");
    ASSERT_TRUE(site.shows(*view, "/after", "/after"));

    ASSERT_TRUE(site.refusedStep(*view, [&] { evaluate(*view, "history.back(); true"); }));
    ASSERT_TRUE(site.refusedStep(*view, [&] { view->goBack(); }));
    EXPECT_EQ(view->url(), site.base + "/after");
    EXPECT_TRUE(view->canGoBack());
    ASSERT_TRUE(view->backItem());
    EXPECT_EQ(view->backItem()->url, site.base + "/pay");
    // The log names the page by its site, its path only redacted.
    EXPECT_NE(site.lastRefusal().find(site.base + " path (hidden 4)"), std::string::npos) << site.lastRefusal();

    // Back to a page that was no form post loads it again, and so does a reload.
    evaluate(*view, "location.href = '/next'; true");
    ASSERT_TRUE(site.shows(*view, "/next", "/next"));
    evaluate(*view, "history.back(); true");
    ASSERT_TRUE(site.shows(*view, "/after", "/after"));
    EXPECT_EQ(site.counted("GET /after"), 2);
    view->reload();
    ASSERT_TRUE(waitFor([&] { return site.counted("GET /after") == 3 && !view->isLoading(); }));

    // Forward to the posted page, from the page before it.
    evaluate(*view, "history.go(-2); true");
    ASSERT_TRUE(site.shows(*view, "/form", "/form"));
    ASSERT_TRUE(site.refusedStep(*view, [&] { view->goForward(); }));
    ASSERT_TRUE(site.refusedStep(*view, [&] { evaluate(*view, "history.forward(); true"); }));
    EXPECT_EQ(view->url(), site.base + "/form");

    // The application's own form post goes back the same way.
    HttpRequest post;
    post.method = "POST";
    post.url = site.base + "/pay";
    post.setHeader("Content-Type", "application/x-www-form-urlencoded");
    post.body = bytesOf("a=2");
    view->load(post);
    ASSERT_TRUE(postedThenNext(*view, "paid 2"));
    ASSERT_TRUE(site.refusedStep(*view, [&] { view->goBack(); }));
    // A page loaded after every refusal: whatever a refused step had sent has arrived by now.
    view->reload();
    ASSERT_TRUE(waitFor([&] { return site.counted("GET /next") == 3 && !view->isLoading(); }));
    EXPECT_EQ(site.counted("POST /pay"), 2) << "a form was sent again";
    EXPECT_EQ(view->url(), site.base + "/next");
}

// A page going back every 10 ms toward a posted entry, the portal's form page before it (which
// submitted its form by itself 0.8 s after it loaded): each step is refused and the page stays.
// The engine moves its place in history to the refused entry until the page's process puts it
// back; a step taken in between would go from there, past the posted entry, to the form's page.
TEST_P(WebGtkHistory, APageGoingBackEvery10msNeverGetsPastAPostedEntry) {
    auto view = makeView();
    HttpRequest form;
    form.url = site.base + "/autoform";
    view->load(form);
    ASSERT_TRUE(postedThenNext(*view, "paid 1"));

    const size_t commits = failed("commit");
    const auto refusals = refusalsFromNow();
    evaluate(*view, "window.flood = setInterval(function () { history.back(); }, 10); true");
    // Eight times the most steps it took the view to get past the posted entry before the
    // engine's place in history was kept (1-25 in 16 runs): a loaded machine makes them slowly
    // (the loop makes 600 in 6 s on an idle one).
    ASSERT_TRUE(waitFor([&] { return refusals() >= 200 || failed("commit") != commits; }))
        << refusals() << " refusals";
    if (failed("commit") != commits) {
        // The form's page, if that is where the view went, sends its form 0.8 s after it loads.
        waitFor([&] { return site.counted("POST /pay") > 1; });
        FAIL() << "the view left the page after " << refusals() << " refusals, for " << view->url().value_or("none")
               << "; the form was sent " << site.counted("POST /pay") << " times";
    }
    evaluate(*view, "clearInterval(window.flood); true");
    EXPECT_EQ(view->url(), site.base + "/next");
    // The view holds the refused entry once, however often it was refused.
    EXPECT_LE(webkitgtk::LoadRecovery::mostRefusedHeldForTesting(), 2u);
    // The engine holds the refused entry until the page's process puts history back, which a
    // loaded machine does late: until then the back item is the form's page.
    ASSERT_TRUE(waitFor([&] {
        const auto back = view->backItem();
        return back && back->url == site.base + "/pay";
    })) << "the back item stayed " << (view->backItem() ? view->backItem()->url : std::string("none"));
    // The patient's back is refused as well.
    ASSERT_TRUE(site.refusedStep(*view, [&] { view->goBack(); }));
    // A page loaded after every refusal: whatever a refused step had sent has arrived by now,
    // and the form's page would have sent its form 0.8 s after it loaded.
    view->reload();
    ASSERT_TRUE(waitFor([&] { return site.counted("GET /next") == 2 && !view->isLoading(); }));
    EXPECT_EQ(site.counted("POST /pay"), 1) << "a form was sent again";
    EXPECT_EQ(site.counted("GET /autoform"), 1);
    std::printf("[%s] history.back() every 10 ms: %zu refusals\n", GetParam().c_str(), refusals());
}

// The patient's back at once after a page's refused one, before the engine has put its place
// in history back: refused as well, the page staying.
TEST_P(WebGtkHistory, APatientsBackRightAfterARefusedOneIsRefusedToo) {
    auto view = viewOnTheForm();
    ASSERT_TRUE(view) << "the form did not come";
    evaluate(*view, "document.getElementById('f').submit(); true");
    ASSERT_TRUE(postedThenNext(*view, "paid 1"));

    const size_t commits = failed("commit");
    const auto refusals = refusalsFromNow();
    evaluate(*view, "history.back(); true");
    ASSERT_TRUE(waitFor([&] { return refusals() == 1; }));
    view->goBack();
    ASSERT_TRUE(waitFor([&] { return refusals() == 2 || failed("commit") != commits; }));
    ASSERT_EQ(failed("commit"), commits) << "the view left the page, for " << view->url().value_or("none");
    EXPECT_EQ(refusals(), 2u);
    view->reload();
    ASSERT_TRUE(waitFor([&] { return site.counted("GET /next") == 2 && !view->isLoading(); }));
    EXPECT_EQ(view->url(), site.base + "/next");
    ASSERT_TRUE(view->backItem());
    EXPECT_EQ(view->backItem()->url, site.base + "/pay");
    EXPECT_EQ(site.counted("POST /pay"), 1) << "a form was sent again";
}

// A page gone back to runs its scripts again: the portal's page that submitted its form by
// itself once loaded (its answer sends the browser on to a page of its own) would submit it
// again. Refused, the page staying; the patient's own submit still sends it.
TEST_P(WebGtkHistory, APageGoneBackToSendsNoFormByItself) {
    auto view = makeView();
    HttpRequest form;
    form.url = site.base + "/autoform?to=/pay-then-after";
    view->load(form);
    ASSERT_TRUE(site.shows(*view, "/after", "/after"));
    ASSERT_EQ(site.counted("POST /pay-then-after"), 1);

    evaluate(*view, "history.back(); true");
    const std::string line = "the page gone back or forward to (" + site.base + " path " + redact("/autoform") +
                             ") sends a form to " + site.base + " path " + redact("/pay-then-after") +
                             " by itself (POST); refused, the page stays";
    ASSERT_EQ(site.awaitLogged(line, 1), 1u);
    EXPECT_EQ(view->url(), site.base + "/autoform?to=/pay-then-after");
    EXPECT_EQ(view->title(), "/autoform");

    // The patient's own (a script of the application's is taken as one).
    evaluate(*view, "document.getElementById('f').submit(); true");
    ASSERT_TRUE(site.shows(*view, "/after", "/after"));
    EXPECT_EQ(site.counted("POST /pay-then-after"), 2);
    EXPECT_EQ(site.logged("by itself").size(), 1u);
}

// A form whose answer sends the browser on to a page of its own (post, redirect, get): going
// back to that page loads it again without the form, and going back once more reaches the
// form's page. The way a portal keeps its history usable after a payment.
TEST_P(WebGtkHistory, AFormAnsweredByARedirectComesBackWithoutItsForm) {
    auto view = viewOnTheForm();
    ASSERT_TRUE(view) << "the form did not come";
    evaluate(*view, "var f = document.getElementById('f'); f.action = '/pay-then-after'; f.submit(); true");
    ASSERT_TRUE(site.shows(*view, "/after", "/after"));
    evaluate(*view, "location.href = '/next'; true");
    ASSERT_TRUE(site.shows(*view, "/next", "/next"));

    evaluate(*view, "history.back(); true");
    ASSERT_TRUE(site.shows(*view, "/after", "/after"));
    EXPECT_EQ(site.counted("GET /after"), 2);
    evaluate(*view, "history.back(); true");
    ASSERT_TRUE(site.shows(*view, "/form", "/form"));
    EXPECT_EQ(site.counted("POST /pay-then-after"), 1) << "a form was sent again";
    EXPECT_EQ(site.refused(), 0u);
}

// The page's own reload of a posted page asks for it without its form (the engine does so by
// itself); the application's reload sends the form again, the patient having asked.
TEST_P(WebGtkHistory, APagesOwnReloadSendsNoFormAgain) {
    auto view = viewOnThePostedPage();
    ASSERT_TRUE(view) << "the posted page did not come";
    evaluate(*view, "location.reload(); true");
    ASSERT_TRUE(site.shows(*view, "/pay-framed", "/pay-framed"));
    EXPECT_EQ(site.counted("GET /pay-framed"), 1);
    EXPECT_EQ(site.counted("POST /pay-framed"), 1);
    EXPECT_EQ(site.refused(), 0u);
}

// The card issuer's frame in a posted page opens a blank window and writes into it a script
// that adds a frame: the engine then ends the page's process and loads the page again by
// itself, with its form, without a word. The form is not sent again: the view has failed and
// shows no page, until the patient reloads it.
TEST_P(WebGtkHistory, APageWhoseProcessEndsIsNotPostedAgain) {
    auto view = viewOnThePostedPage();
    ASSERT_TRUE(view) << "the posted page did not come";
    evaluate(*view, "frames[0].postMessage('open', '*'); true");
    ASSERT_TRUE(waitFor([&] { return site.refused() == 1 && failed("fail 102") == 1; }));
    const std::string page = site.base + " path " + redact("/pay-framed");
    EXPECT_NE(site.lastRefusal().find("loading " + page + " again after its process ended"), std::string::npos)
        << site.lastRefusal();
    EXPECT_EQ(site.logged("the page's process ended").size(), 1u);
    EXPECT_EQ(view->url(), std::nullopt);
    EXPECT_EQ(recorder->opened.size(), 1u);

    view->reload();
    ASSERT_TRUE(site.shows(*view, "/pay-framed", "paid 2"));
    EXPECT_EQ(site.refused(), 1u);
}

// A page's process that ends where the engine says why: logged with the reason, and the page
// loaded again when that sends no form; a posted page is refused and has failed.
TEST_P(WebGtkHistory, APageWhoseProcessEndsIsShownAgainUnlessPosted) {
    auto view = viewOnTheForm();
    ASSERT_TRUE(view) << "the form did not come";
    auto& engine = dynamic_cast<WebKitGtkEngine&>(view->engine());
    engine.terminatePageProcessForTesting();
    ASSERT_TRUE(waitFor([&] { return site.counted("GET /form") == 2 && site.shows(*view, "/form", "/form"); }));
    EXPECT_EQ(site.awaitLogged("the page's process was terminated through the engine's API", 1), 1u);

    evaluate(*view, "document.getElementById('f').submit(); true");
    ASSERT_TRUE(site.shows(*view, "/pay", "paid 1"));
    engine.terminatePageProcessForTesting();
    ASSERT_TRUE(waitFor([&] { return site.refused() == 1 && failed("fail 102") == 1; }));
    EXPECT_EQ(site.logged("the page's process was terminated through the engine's API").size(), 2u);
    EXPECT_EQ(view->url(), std::nullopt);
    view->reload();
    ASSERT_TRUE(site.shows(*view, "/pay", "paid 2"));
}

// A page loaded again after its process ended, whose process ends again before it has loaded
// whole (its image is held), is not loaded again: the view fails, until the patient reloads.
TEST_P(WebGtkHistory, APageWhoseProcessEndsAgainWhileLoadedAgainIsNotLoadedAgain) {
    auto view = viewLoadingTheFramedPage("/framed");
    ASSERT_TRUE(issuerLoaded(*view)) << "the page did not come";
    auto& engine = dynamic_cast<WebKitGtkEngine&>(view->engine());
    evaluate(*view, "window.before = true");
    engine.terminatePageProcessForTesting();
    ASSERT_TRUE(issuerLoaded(*view, "!window.before"));
    EXPECT_EQ(site.counted("GET /framed"), 2);
    engine.terminatePageProcessForTesting();
    ASSERT_TRUE(waitFor([&] { return failed("fail 102") == 1; }));
    // The page's lines keep their bound: this one may come up to a second after the failure.
    EXPECT_EQ(site.awaitLogged("was terminated through the engine's API again", 1), 1u);
    EXPECT_EQ(view->url(), std::nullopt);

    view->reload();
    ASSERT_TRUE(issuerLoaded(*view));
    EXPECT_EQ(site.counted("GET /framed"), 3);
    EXPECT_EQ(site.logged("the page's process").size(), 2u);
}

// The issuer's frame in a page fetched by GET ends the page's process without the engine
// naming the end (it loads the page again by itself): logged all the same, and that load is
// the one load again. A page whose process ends each time it loads (the issuer's frame opens
// its window at once) is loaded again once; either end during that load leaves the view failed.
TEST_P(WebGtkHistory, AnEndTheEngineDoesNotNameIsLoggedAndItsLoadAgainIsTheOnlyOne) {
    struct Case {
        const char* path;
        // The second end: through the engine's API, or the page's own again.
        bool terminated;
        const char* secondLine;
    };
    const Case cases[] = {
        {"/framed", true, "the page's process was terminated through the engine's API again"},
        {"/framed?auto", false, "the page's process ended again, the engine does not say why"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const int before = site.counted("GET /framed");
        const size_t failures = failed("fail 102");
        auto view = viewLoadingTheFramedPage(c.path);
        const std::string page = site.base + " path " + redact("/framed");
        if (c.terminated) {
            ASSERT_TRUE(issuerLoaded(*view)) << "the page did not come";
            evaluate(*view, "window.before = true; frames[0].postMessage('open', '*'); true");
            ASSERT_TRUE(issuerLoaded(*view, "!window.before"));
            EXPECT_EQ(site.awaitLogged("the page's process ended, the engine does not say why (" + page +
                                           "); the engine loads the page again",
                                       1),
                      1u);
            dynamic_cast<WebKitGtkEngine&>(view->engine()).terminatePageProcessForTesting();
        }
        // Two loads of the page and the end of its process: the longest wait of the suite (12 s
        // under the whole suite's load here), given twice the others'.
        ASSERT_TRUE(main().runUntil([&] { return failed("fail 102") == failures + 1; }, 2 * kWait));
        EXPECT_EQ(site.awaitLogged(c.secondLine, 1), 1u);
        EXPECT_EQ(site.counted("GET /framed"), before + 2);
        EXPECT_EQ(view->url(), std::nullopt);
        closeViews();
    }
    EXPECT_EQ(site.logged("the page's process ended, the engine does not say why").size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(WebGtkOverHttpAndHttps, WebGtkHistory, ::testing::Values("http", "https"));

}  // namespace
}  // namespace platform

#endif  // VELMORA_HAVE_WEBKITGTK
