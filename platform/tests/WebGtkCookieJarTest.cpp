// The cookie jar on the WebKitGTK engine, over http and https: a page that sets thousands of
// cookies leaves the store and the engine's own jar with the site's bound, the newest kept.
// Needs a display: ctest runs these under xvfb-run (label "webkitgtk"); elsewhere they skip.
#ifdef VELMORA_HAVE_WEBKITGTK

#include <httplib.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "platform/foundation/Cookies.h"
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
        const int port = startTestServer(*server, loop);
        ASSERT_GT(port, 0);
        base = GetParam() + "://127.0.0.1:" + std::to_string(port);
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

    std::shared_ptr<WebsiteDataStore> store;
    std::shared_ptr<webkitgtk::BrowsingContext> ownContext;

    std::unique_ptr<httplib::Server> server;
    LocalServerLoop loop;
    std::string base;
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
            const std::string text = cookie.get<std::string>();
            for (size_t start = 0; start < text.size();) {
                size_t end = text.find("; ", start);
                if (end == std::string::npos) end = text.size();
                const std::string pair = text.substr(start, end - start);
                names.insert(pair.substr(0, pair.find('=')));
                start = end + 2;
            }
            return names;
        };
        EXPECT_TRUE(waitFor([&] { return pageNames() == storedNames(); }))
            << pageNames().size() << " in the engine's jar, " << storedNames().size() << " in the store";
        std::printf("[%s] %s: %d cookies set, %zu kept in the store, %zu in the engine's jar\n", GetParam().c_str(),
                    shared ? "shared jar" : "own jar", kBatch * kBatches, storedNames().size(), pageNames().size());
        closeViews();
    }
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
