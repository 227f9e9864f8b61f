// The cookie jar on the WebKitGTK engine, over http and https: a page that sets thousands of
// cookies leaves the store and the engine's own jar with the site's bound, the newest kept; a
// site at its bound keeps the cookies its pages' requests carry.
// Needs a display: ctest runs these under xvfb-run (label "webkitgtk"); elsewhere they skip.
#ifdef VELMORA_HAVE_WEBKITGTK

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/Cookies.h"
#include "platform/testing/CookieText.h"
#include "platform/testing/TestServer.h"
#include "platform/tests/WebGtkFixture.h"
#include "platform/web/WebsiteDataStore.h"

namespace platform {
namespace {

using namespace testing;

constexpr int kBatch = 100;
constexpr int kBatches = 30;
constexpr size_t kSiteBound = 180;  // HTTPCookieStorage::kPerSiteBound, as written down here

class WebGtkCookieJar : public WebGtkFixture, public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override {
        WebGtkFixture::SetUp();
        if (IsSkipped()) return;
        if (GetParam() == "https") {
            ASSERT_TRUE(trustTestCertificate());
        }
        server = makeTestServer(GetParam());
        // Each batch sets 100 cookies of its own names from the page's script, which is what a
        // page looping on document.cookie does.
        server->Get("/jar", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><head><title>jar</title><script>"
                            "function setBatch(b) { for (var i = 0; i < " + std::to_string(kBatch) + "; i++)"
                            " document.cookie = 'c' + (b * " + std::to_string(kBatch) + " + i) + '=v; max-age=3600; path=/'; }"
                            "</script></head><body></body></html>",
                            "text/html");
        });
        // A portal page: its session cookie (HttpOnly) set when a request comes without one, its
        // page's own cookie set by its script when the page has none, and what it calls to
        // fill its site with cookies of a path its requests never send them to. Each request's
        // Cookie field is written down.
        server->Get("/portal", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string sent = req.get_header_value("Cookie");
            {
                std::lock_guard<std::mutex> lock(mutex);
                portalRequests.push_back(sent);
            }
            if (sent.find("session=") == std::string::npos) res.set_header("Set-Cookie", "session=s1; Path=/; HttpOnly");
            res.set_content("<html><head><title>portal</title><script>"
                            "if (document.cookie.indexOf('page=') < 0) document.cookie = 'page=p1; path=/';"
                            "function spares(from, to) { for (var i = from; i < to; i++)"
                            " document.cookie = 'spare' + i + '=v; path=/spare'; }"
                            "</script></head><body></body></html>",
                            "text/html");
        });
        // Another host's address that redirects to the one it is given.
        server->Get("/hop", [](const httplib::Request& req, httplib::Response& res) {
            res.set_redirect(req.get_param_value("to"), 302);
        });
        const int port = startTestServer(*server, loop);
        ASSERT_GT(port, 0);
        base = GetParam() + "://127.0.0.1:" + std::to_string(port);
        other = GetParam() + "://localhost:" + std::to_string(port);
    }

    void TearDown() override {
        closeViews();
        ownContext.reset();
        store.reset();
        loop.stop();
        WebGtkFixture::TearDown();
    }

    std::set<std::string> storedNames() const {
        std::set<std::string> names;
        for (const auto& c : store->httpCookieStore().allCookies())
            if (c.domain == "127.0.0.1") names.insert(c.name);
        return names;
    }

    // The cookies the portal's latest request carried.
    std::set<std::string> lastCarried() {
        std::lock_guard<std::mutex> lock(mutex);
        return platform::testing::cookiePairs(portalRequests.empty() ? std::string() : portalRequests.back());
    }

    std::shared_ptr<WebsiteDataStore> store;
    std::shared_ptr<webkitgtk::BrowsingContext> ownContext;
    std::mutex mutex;
    std::vector<std::string> portalRequests;

    std::unique_ptr<httplib::Server> server;
    LocalServerLoop loop;
    std::string base, other;
};

// Before, the store and the engine kept all 3,000, and every change the engine signalled
// compared every cookie with every other. Now each keeps the site's newest 180: after each
// batch of 100, that batch whole and 80 of the one before, nothing older, in both jars.
TEST_P(WebGtkCookieJar, APageSettingThousandsOfCookiesLeavesBothJarsTheSitesNewest) {
    // The default store's jar is the one the program's requests share; a non-persistent
    // store's is its own.
    for (bool shared : {true, false}) {
        SCOPED_TRACE(shared ? "the shared jar" : "a jar of its own");
        store = shared ? WebsiteDataStore::defaultDataStore() : WebsiteDataStore::nonPersistentDataStore();
        if (GetParam() == "https" && !shared) {
            // A store of its own has a browsing context of its own, which trusts the test
            // server's certificate only when told, as the fixture tells the default one.
            ownContext = webkitgtk::BrowsingContext::forStore(store);
            GTlsCertificate* certificate = g_tls_certificate_new_from_file(TlsTestCa::shared().certPath.c_str(), nullptr);
            ASSERT_TRUE(certificate);
            webkit_web_context_allow_tls_certificate_for_host(ownContext->context(), certificate, "127.0.0.1");
            g_object_unref(certificate);
        }
        WebViewConfiguration configuration;
        configuration.websiteDataStore = store;
        auto view = makeView(configuration);
        const int finished = recorder->finished;
        HttpRequest request;
        request.url = base + "/jar";
        view->load(request);
        ASSERT_TRUE(waitFor([&] { return recorder->finished > finished; }));
        for (int b = 0; b < kBatches; ++b) {
            evaluate(*view, "setBatch(" + std::to_string(b) + "); true");
            const std::string last = "c" + std::to_string(b * kBatch + kBatch - 1);
            // The engine signals the batch's cookies in turns: the batch is in once its last is.
            ASSERT_TRUE(waitFor([&] { return storedNames().count(last) > 0; })) << "batch " << b;
            const auto names = storedNames();
            ASSERT_LE(names.size(), kSiteBound) << "batch " << b;
            for (int i = 0; i < kBatch; ++i) EXPECT_TRUE(names.count("c" + std::to_string(b * kBatch + i))) << b;
            for (int i = 0; i < (b - 1) * kBatch; ++i) ASSERT_FALSE(names.count("c" + std::to_string(i))) << i;
        }
        EXPECT_EQ(storedNames().size(), kSiteBound);
        // The engine's own jar follows: what the page reads is what the store keeps.
        auto pageNames = [&] {
            std::set<std::string> names;
            const auto cookie = evaluate(*view, "document.cookie").result;
            if (!cookie.is_string()) return names;
            for (const auto& pair : cookiePairs(cookie.get<std::string>())) names.insert(pair.substr(0, pair.find('=')));
            return names;
        };
        EXPECT_TRUE(waitFor([&] { return pageNames() == storedNames(); }))
            << pageNames().size() << " in the engine's jar, " << storedNames().size() << " in the store";
        std::printf("[%s] %s: %d cookies set, %zu kept in the store, %zu in the engine's jar\n", GetParam().c_str(),
                    shared ? "shared jar" : "own jar", kBatch * kBatches, storedNames().size(), pageNames().size());
        closeViews();
    }
}

// The engine sends its own jar's cookies; the store, which decides what both jars keep, counts
// each request of a page as an access of the cookies it holds for the request's address, and so
// each address a server redirects a request to. So a site at its bound loses the cookies its pages
// do not use, never the session its requests carry. (Before, the first set went, the session
// first; counting only sets and the program's own requests, the session would go too, set before
// the others and sent only by the engine.)
TEST_P(WebGtkCookieJar, APagesRequestsKeepTheCookiesTheyCarryWhenItsSiteIsFull) {
    store = WebsiteDataStore::defaultDataStore();
    WebViewConfiguration configuration;
    configuration.websiteDataStore = store;
    auto view = makeView(configuration);
    auto load = [&](const std::string& url) {
        const int finished = recorder->finished;
        HttpRequest request;
        request.url = url;
        view->load(request);
        return waitFor([&] { return recorder->finished > finished; });
    };
    auto valueOf = [&](const std::string& name) {
        for (const auto& c : store->httpCookieStore().allCookies())
            if (c.domain == "127.0.0.1" && c.name == name) return c.value;
        return std::string();
    };
    // The spares are the site's cookies that the portal's requests never carry.
    auto sparesKept = [&] {
        const auto names = storedNames();
        return std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.rfind("spare", 0) == 0; });
    };
    auto onlyASpareWent = [&](const std::string& newest) {
        const auto kept = storedNames();
        EXPECT_EQ(kept.size(), kSiteBound);
        EXPECT_TRUE(kept.count("session") && kept.count("page") && kept.count(newest));
        EXPECT_EQ(sparesKept(), static_cast<long>(kSiteBound) - 2);
    };
    const std::set<std::string> portalsOwn = {"session=s1", "page=p1"};
    ASSERT_TRUE(load(base + "/portal"));
    ASSERT_TRUE(waitFor([&] { return storedNames().count("session") && storedNames().count("page"); }));
    evaluate(*view, "spares(0, 178); true");
    ASSERT_TRUE(waitFor([&] { return storedNames().size() == kSiteBound; })) << storedNames().size();

    // The page again, through another host that redirects to it: the request it is redirected as
    // carries the session and the page's cookie. One more cookie of the site: a spare goes.
    ASSERT_TRUE(load(other + "/hop?to=" + base + "/portal"));
    EXPECT_EQ(lastCarried(), portalsOwn);
    evaluate(*view, "spares(178, 179); true");
    ASSERT_TRUE(waitFor([&] { return storedNames().count("spare178") > 0; }));
    onlyASpareWent("spare178");

    // The spares kept set again (accessed after the session), then the page again straight: one
    // more, and again a spare goes.
    std::string setAgain;
    std::vector<std::string> kept;
    for (const auto& name : storedNames())
        if (name.rfind("spare", 0) == 0) {
            kept.push_back(name);
            setAgain += "document.cookie = '" + name + "=w; path=/spare';";
        }
    evaluate(*view, setAgain + " true");
    ASSERT_TRUE(waitFor([&] {
        return std::all_of(kept.begin(), kept.end(), [&](const std::string& name) { return valueOf(name) == "w"; });
    }));
    ASSERT_TRUE(load(base + "/portal"));
    EXPECT_EQ(lastCarried(), portalsOwn);
    evaluate(*view, "spares(179, 180); true");
    ASSERT_TRUE(waitFor([&] { return storedNames().count("spare179") > 0; }));
    onlyASpareWent("spare179");

    // The engine's jar follows the store: the next request still carries both.
    ASSERT_TRUE(load(base + "/portal"));
    EXPECT_EQ(lastCarried(), portalsOwn);
}

// A context that goes while its cookie calls are on their way (the last view of a store of its own
// closed as the store's cookies were being carried into the engine): the engine answers the
// calls after it has gone, reading nothing freed, and its cookie manager goes once they are
// answered. (Before, the engine's data manager went with the context, and the cookie manager
// that the calls still held read it as it went: a crash seen in 6 of 19 runs of the row above
// beside two others.)
TEST_P(WebGtkCookieJar, AContextThatGoesWithItsCookieCallsOnTheirWayLeavesTheEngineNothingFreed) {
    store = WebsiteDataStore::nonPersistentDataStore();
    for (int i = 0; i < 150; ++i) {
        Cookie cookie;
        cookie.name = "w" + std::to_string(i);
        cookie.value = "v";
        cookie.domain = "127.0.0.1";
        cookie.path = "/";
        store->httpCookieStore().setCookie(cookie);
    }
    // Made, it carries the 150 into the engine: 150 calls on their way.
    auto context = webkitgtk::BrowsingContext::forStore(store);
    WebKitCookieManager* manager =
        webkit_website_data_manager_get_cookie_manager(webkit_web_context_get_website_data_manager(context->context()));
    bool gone = false;
    g_object_weak_ref(
        G_OBJECT(manager), +[](gpointer flag, GObject*) { *static_cast<bool*>(flag) = true; }, &gone);
    context.reset();
    EXPECT_TRUE(waitFor([&] { return gone; })) << "the engine's cookie manager outlived the calls";
}

INSTANTIATE_TEST_SUITE_P(WebGtkOverHttpAndHttps, WebGtkCookieJar, ::testing::Values("http", "https"));

}  // namespace
}  // namespace platform

#endif  // VELMORA_HAVE_WEBKITGTK
