// The application on the real engine, over http and https: a fax document the portal asks for
// comes through a redirect chain of seventeen other sites, each setting 180 cookies, 3,060 in all,
// past the jar's 3,000. The portal's session cookie and its page's own stay in both jars (the
// store and the engine's), and the portal's next request carries them. Needs a display: ctest
// runs each scheme on one of its own (label "webkitgtk"); elsewhere it skips.
#ifdef VELMORA_HAVE_WEBKITGTK

#include <httplib.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/DemoPortal.h"
#include "app/tests/AppTestFixture.h"
#include "platform/foundation/Cookies.h"
#include "platform/foundation/Http.h"
#include "platform/foundation/Log.h"
#include "platform/testing/CookieText.h"
#include "platform/testing/TestServer.h"
#include "platform/testing/TlsTestCa.h"

namespace app {
namespace {

constexpr double kFloodWait = 120.0;  // real seconds; every wait below is bounded by it
// The chain's hosts (h1.localhost to h17.localhost, each a site of its own: 16 redirects, the
// most the program's requests follow), and the cookies each answer sets: each site's bound.
constexpr int kHosts = 17;
constexpr int kCookiesEach = 180;
constexpr size_t kJarBound = 3000;  // HTTPCookieStorage::kTotalBound, as written down here

// The portal's login page, served on 127.0.0.1: its session cookie (HttpOnly) set when a request
// comes without one, its page's own set by its script, and a fax request through a hidden frame.
// The document's server answers on every host of the chain.
class AppWebGtkCookieFlood : public testing::AppTest, public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override {
        AppTest::SetUp();
        if (!useRealEngine()) GTEST_SKIP() << "no display: run under xvfb-run";
        // The row reads what the servers saw and the jars hold, not the log.
        platform::Log::setSink([](platform::LogLevel, const std::string&, const std::string&) {});
        portal = platform::testing::makeTestServer(GetParam());
        portal->Get("/mobile/login", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string sent = req.get_header_value("Cookie");
            {
                std::lock_guard<std::mutex> lock(mutex);
                portalRequests.push_back(sent);
            }
            if (sent.find("portalSession=") == std::string::npos)
                res.set_header("Set-Cookie", "portalSession=signed-in; Path=/; HttpOnly");
            res.set_content(
                "<html><head><title>login</title><script>"
                "if (document.cookie.indexOf('portalPage=') < 0) document.cookie = 'portalPage=shown; path=/';"
                "function fax(address) { var f = document.createElement('iframe'); f.style.display = 'none';"
                " f.src = 'jscall://fileDownAndSendFaxWithParams?params=' + encodeURIComponent(JSON.stringify("
                "{ filePath: address, fileName: 'flood.pdf', toNumber: '0212345678', customerCode: 'C9' }));"
                " document.body.appendChild(f); }"
                "</script></head><body></body></html>",
                "text/html; charset=utf-8");
        });
        const int portalPort = platform::testing::startTestServer(*portal, portalLoop);
        ASSERT_GT(portalPort, 0);
        base = GetParam() + "://127.0.0.1:" + std::to_string(portalPort);

        const auto& ca = platform::testing::TlsTestCa::shared();
        if (GetParam() == "https")
            documents = std::make_unique<httplib::SSLServer>(ca.siteHostsCertPath.c_str(), ca.keyPath.c_str());
        else
            documents = std::make_unique<httplib::Server>();
        documents->Get(R"(/chain/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            const int hop = std::stoi(req.matches[1]);
            for (int i = 0; i < kCookiesEach; ++i)
                res.set_header("Set-Cookie", "h" + std::to_string(hop) + "c" + std::to_string(i) + "=flood; Path=/");
            if (hop < kHosts) {
                res.status = 302;
                res.set_header("Location", hostUrl(hop + 1) + "/chain/" + std::to_string(hop + 1));
            } else {
                res.set_content("%PDF-1.4 the fax document", "application/pdf");
            }
        });
        documentsPort = platform::testing::startTestServer(*documents, documentsLoop);
        ASSERT_GT(documentsPort, 0);
        ASSERT_TRUE(usesEmbeddedPortalHost());
        usePortalAt(base);
        // The program fetches the document itself, trusting the test authority's servers too.
        platform::HttpSession::setCaBundle(ca.caPath);
    }

    void TearDown() override {
        AppTest::TearDown();
        platform::HttpSession::setCaBundle("");
        platform::Log::setSink({});
        documentsLoop.stop();
        portalLoop.stop();
    }

    std::string hostUrl(int hop) const {
        return GetParam() + "://h" + std::to_string(hop) + ".localhost:" + std::to_string(documentsPort);
    }

    bool waitFor(const std::function<bool()>& done) { return main().runUntil(done, kFloodWait); }

    // The store's cookies: the names of the portal's, and how many each domain holds.
    static std::set<std::string> portalCookies() {
        std::set<std::string> names;
        for (const auto& c : platform::HTTPCookieStorage::shared().cookies())
            if (c.domain == "127.0.0.1") names.insert(c.name);
        return names;
    }
    static std::map<std::string, size_t> storedByDomain() {
        std::map<std::string, size_t> counts;
        for (const auto& c : platform::HTTPCookieStorage::shared().cookies()) ++counts[c.domain];
        return counts;
    }

    // The cookies the portal's latest request carried.
    std::set<std::string> lastCarried() {
        std::lock_guard<std::mutex> lock(mutex);
        return platform::testing::cookiePairs(portalRequests.empty() ? std::string() : portalRequests.back());
    }
    size_t portalRequestCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return portalRequests.size();
    }

    std::unique_ptr<httplib::Server> portal, documents;
    platform::LocalServerLoop portalLoop, documentsLoop;
    std::string base;
    int documentsPort = 0;
    std::mutex mutex;
    std::vector<std::string> portalRequests;
};

// Before, past 3,000 the jar erased its first set cookie, whichever site had filled it, and the
// engine's jar followed: the portal's session and page cookies went first, and its next request
// carried neither. Now the fullest sites give way first, the chain's own.
TEST_P(AppWebGtkCookieFlood, AnotherSitesFloodThroughAFaxDocumentsRedirectsLeavesThePortalsCookiesInBothJars) {
    auto web = launchToLoginPage(base, kFloodWait);
    ASSERT_TRUE(web);
    ASSERT_TRUE(waitFor([] { return portalCookies() == std::set<std::string>{"portalSession", "portalPage"}; }));

    ASSERT_EQ(evaluateIn(*web, "fax('" + hostUrl(1) + "/chain/1'); true", kFloodWait), true);
    // The chain's cookies are in once its last answer's are (each answer's are set at once).
    const std::string last = "h" + std::to_string(kHosts) + ".localhost";
    ASSERT_TRUE(waitFor([&] { return storedByDomain().count(last) > 0; }));
    // 3,060 cookies for the 2,998 places the portal leaves: the fullest sites gave way in turn, so
    // that each of the seventeen holds 176 or 177.
    const auto stored = storedByDomain();
    size_t total = 0;
    for (const auto& [domain, count] : stored) {
        total += count;
        if (domain != "127.0.0.1") {
            EXPECT_TRUE(count == 176 || count == 177) << domain << " holds " << count;
        }
    }
    EXPECT_EQ(total, kJarBound);
    EXPECT_EQ(stored.size(), static_cast<size_t>(kHosts) + 1);
    EXPECT_EQ(portalCookies(), (std::set<std::string>{"portalSession", "portalPage"}));

    // The page again, once the store's cookies have reached the engine: its request carries both,
    // and the page reads its own.
    const size_t requests = portalRequestCount();
    web->reload();
    ASSERT_TRUE(waitFor([&] { return portalRequestCount() > requests && !web->isLoading(); }));
    EXPECT_EQ(lastCarried(), (std::set<std::string>{"portalSession=signed-in", "portalPage=shown"}));
    auto read = evaluateIn(*web, "document.cookie", kFloodWait);
    ASSERT_TRUE(read.is_string());
    EXPECT_TRUE(platform::testing::cookiePairs(read.get<std::string>()).count("portalPage=shown")) << read.get<std::string>();
    EXPECT_EQ(portalCookies(), (std::set<std::string>{"portalSession", "portalPage"}));
}

INSTANTIATE_TEST_SUITE_P(AppWebGtkOverHttpAndHttps, AppWebGtkCookieFlood, ::testing::Values("http", "https"));

}  // namespace
}  // namespace app

#endif  // VELMORA_HAVE_WEBKITGTK
