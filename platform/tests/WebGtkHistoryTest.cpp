// Going back and forward on the WebKitGTK engine, which keeps no page whole for it: a page
// reached by a form post never comes back by sending its form again, over http and https.
// Needs a display: ctest runs these under xvfb-run (label "webkitgtk"); elsewhere they skip.
#ifdef VELMORA_HAVE_WEBKITGTK

#include <httplib.h>

#include <memory>
#include <string>

#include "platform/testing/CountingSite.h"
#include "platform/testing/TestServer.h"
#include "platform/tests/WebGtkFixture.h"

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
        // One request a connection, so that stopping the server does not wait for the
        // engine's idle connections.
        server->set_keep_alive_max_count(1);
        const int port = startTestServer(*server, loop);
        ASSERT_GT(port, 0);
        site.base = GetParam() + "://127.0.0.1:" + std::to_string(port);
        site.watchRefusals();
    }

    void TearDown() override {
        closeViews();
        loop.stop();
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

    CountingSite site{kWait};
    std::unique_ptr<httplib::Server> server;
    LocalServerLoop loop;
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
    ASSERT_TRUE(site.shows(*view, "/pay", "paid 2"));
    evaluate(*view, "location.href = '/next'; true");
    ASSERT_TRUE(site.shows(*view, "/next", "/next"));
    ASSERT_TRUE(site.refusedStep(*view, [&] { view->goBack(); }));
    // A page loaded after every refusal: whatever a refused step had sent has arrived by now.
    view->reload();
    ASSERT_TRUE(waitFor([&] { return site.counted("GET /next") == 3 && !view->isLoading(); }));
    EXPECT_EQ(site.counted("POST /pay"), 2) << "a form was sent again";
    EXPECT_EQ(view->url(), site.base + "/next");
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

INSTANTIATE_TEST_SUITE_P(WebGtkOverHttpAndHttps, WebGtkHistory, ::testing::Values("http", "https"));

}  // namespace
}  // namespace platform

#endif  // VELMORA_HAVE_WEBKITGTK
