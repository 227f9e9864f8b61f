// Going back and forward on the WebKitGTK engine, which keeps no page whole for it: a page
// reached by a form post never comes back by sending its form again, over http and https.
// Needs a display: ctest runs these under xvfb-run (label "webkitgtk"); elsewhere they skip.
#ifdef VELMORA_HAVE_WEBKITGTK

#include <httplib.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/Log.h"
#include "platform/testing/TestServer.h"
#include "platform/testing/TlsTestCa.h"
#include "platform/tests/WebGtkFixture.h"

namespace platform {
namespace {

using namespace testing;

constexpr const char* kResentForm = "would send its form again";

// A site that counts what it is asked: "/form" posts to "/pay", whose page says how many
// posts it had, "/pay-then-after" answers a post with the way to "/after"; any other path is a
// plain page titled with it.
class WebGtkHistory : public WebGtkFixture, public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override {
        WebGtkFixture::SetUp();
        if (IsSkipped()) return;
        if (GetParam() == "https") {
            ASSERT_TRUE(trustTestCertificate());
            const auto& ca = TlsTestCa::shared();
            server = std::make_unique<httplib::SSLServer>(ca.certPath.c_str(), ca.keyPath.c_str());
        } else {
            server = std::make_unique<httplib::Server>();
        }
        server->Get("/form", [this](const httplib::Request& req, httplib::Response& res) {
            count("GET " + req.path);
            res.set_content("<html><head><title>/form</title></head><body>"
                            "<form id=\"f\" method=\"post\" action=\"/pay\"><input name=\"a\" value=\"1\"></form>"
                            "</body></html>",
                            "text/html");
        });
        server->Post("/pay", [this](const httplib::Request& req, httplib::Response& res) {
            const int posts = count("POST " + req.path);
            res.set_content("<html><head><title>paid " + std::to_string(posts) + "</title></head></html>", "text/html");
        });
        // A form's answer that sends the browser on to a page of its own.
        server->Post("/pay-then-after", [this](const httplib::Request& req, httplib::Response& res) {
            count("POST " + req.path);
            res.status = 303;
            res.set_header("Location", "/after");
        });
        server->Get(R"(/(after|next))", [this](const httplib::Request& req, httplib::Response& res) {
            count("GET " + req.path);
            res.set_content("<html><head><title>" + req.path + "</title></head></html>", "text/html");
        });
        // One request a connection, so that stopping the server does not wait for the
        // engine's idle connections.
        server->set_keep_alive_max_count(1);
        const int port = startTestServer(*server, loop);
        ASSERT_GT(port, 0);
        base = GetParam() + "://127.0.0.1:" + std::to_string(port);
        ::platform::Log::setSink([this](LogLevel, const std::string&, const std::string& message) {
            if (message.find(kResentForm) == std::string::npos) return;
            std::lock_guard<std::mutex> lock(mutex);
            refusals.push_back(message);
        });
    }

    void TearDown() override {
        closeViews();
        loop.stop();
        ::platform::Log::setSink({});
        WebGtkFixture::TearDown();
    }

    int count(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex);
        return ++counts[what];
    }
    int counted(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex);
        return counts[what];
    }
    size_t refused() {
        std::lock_guard<std::mutex> lock(mutex);
        return refusals.size();
    }

    // Waits until the view shows the page of this address, loaded and titled.
    bool shows(WebView& view, const std::string& path, const std::string& title) {
        return waitFor([&] { return view.url() == base + path && !view.isLoading() && view.title() == title; });
    }
    // Runs the history step and waits for its refusal, and for the history to be as it was:
    // the engine moves to the refused page's entry until the page's process puts it back.
    bool refusedStep(WebView& view, const std::function<void()>& step) {
        const size_t before = refused();
        const auto back = view.backItem(), forward = view.forwardItem();
        step();
        return waitFor([&] { return refused() > before && view.backItem() == back && view.forwardItem() == forward; });
    }

    std::unique_ptr<httplib::Server> server;
    LocalServerLoop loop;
    std::string base;
    std::mutex mutex;
    std::map<std::string, int> counts;
    Strings refusals;
};

// The page's own history.back() (the main view) and the application's goBack() (the popup's
// back button) alike. The history stays as it was, so going back is refused again; going
// back or forward to a page that was no form post still loads, and so does a reload.
TEST_P(WebGtkHistory, GoingBackOrForwardNeverSendsAFormAgain) {
    auto view = makeView();
    HttpRequest form;
    form.url = base + "/form";
    view->load(form);
    ASSERT_TRUE(shows(*view, "/form", "/form"));
    evaluate(*view, "document.getElementById('f').submit(); true");
    ASSERT_TRUE(shows(*view, "/pay", "paid 1"));
    evaluate(*view, "location.href = '/after'; true");
    ASSERT_TRUE(shows(*view, "/after", "/after"));

    ASSERT_TRUE(refusedStep(*view, [&] { evaluate(*view, "history.back(); true"); }));
    ASSERT_TRUE(refusedStep(*view, [&] { view->goBack(); }));
    EXPECT_EQ(view->url(), base + "/after");
    EXPECT_TRUE(view->canGoBack());
    ASSERT_TRUE(view->backItem());
    EXPECT_EQ(view->backItem()->url, base + "/pay");
    // The log names the page by its site, its path only redacted.
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_NE(refusals.back().find(base + " path (hidden 4)"), std::string::npos) << refusals.back();
    }

    // Back to a page that was no form post loads it again, and so does a reload.
    evaluate(*view, "location.href = '/next'; true");
    ASSERT_TRUE(shows(*view, "/next", "/next"));
    evaluate(*view, "history.back(); true");
    ASSERT_TRUE(shows(*view, "/after", "/after"));
    EXPECT_EQ(counted("GET /after"), 2);
    view->reload();
    ASSERT_TRUE(waitFor([&] { return counted("GET /after") == 3 && !view->isLoading(); }));

    // Forward to the posted page, from the page before it.
    evaluate(*view, "history.go(-2); true");
    ASSERT_TRUE(shows(*view, "/form", "/form"));
    ASSERT_TRUE(refusedStep(*view, [&] { view->goForward(); }));
    ASSERT_TRUE(refusedStep(*view, [&] { evaluate(*view, "history.forward(); true"); }));
    EXPECT_EQ(view->url(), base + "/form");

    // The application's own form post goes back the same way.
    HttpRequest post;
    post.method = "POST";
    post.url = base + "/pay";
    post.setHeader("Content-Type", "application/x-www-form-urlencoded");
    post.body = bytesOf("a=2");
    view->load(post);
    ASSERT_TRUE(shows(*view, "/pay", "paid 2"));
    evaluate(*view, "location.href = '/next'; true");
    ASSERT_TRUE(shows(*view, "/next", "/next"));
    ASSERT_TRUE(refusedStep(*view, [&] { view->goBack(); }));
    // A page loaded after every refusal: whatever a refused step had sent has arrived by now.
    view->reload();
    ASSERT_TRUE(waitFor([&] { return counted("GET /next") == 3 && !view->isLoading(); }));
    EXPECT_EQ(counted("POST /pay"), 2) << "a form was sent again";
    EXPECT_EQ(view->url(), base + "/next");
}

// A form whose answer sends the browser on to a page of its own (post, redirect, get): going
// back to that page loads it again without the form, and going back once more reaches the
// form's page. The way a portal keeps its history usable after a payment.
TEST_P(WebGtkHistory, AFormAnsweredByARedirectComesBackWithoutItsForm) {
    auto view = makeView();
    HttpRequest form;
    form.url = base + "/form";
    view->load(form);
    ASSERT_TRUE(shows(*view, "/form", "/form"));
    evaluate(*view, "var f = document.getElementById('f'); f.action = '/pay-then-after'; f.submit(); true");
    ASSERT_TRUE(shows(*view, "/after", "/after"));
    evaluate(*view, "location.href = '/next'; true");
    ASSERT_TRUE(shows(*view, "/next", "/next"));

    evaluate(*view, "history.back(); true");
    ASSERT_TRUE(shows(*view, "/after", "/after"));
    EXPECT_EQ(counted("GET /after"), 2);
    evaluate(*view, "history.back(); true");
    ASSERT_TRUE(shows(*view, "/form", "/form"));
    EXPECT_EQ(counted("POST /pay-then-after"), 1) << "a form was sent again";
    EXPECT_EQ(refused(), 0u);
}

INSTANTIATE_TEST_SUITE_P(WebGtkOverHttpAndHttps, WebGtkHistory, ::testing::Values("http", "https"));

}  // namespace
}  // namespace platform

#endif  // VELMORA_HAVE_WEBKITGTK
