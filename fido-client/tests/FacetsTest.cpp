/*
 * Runs the facet id lookup against a local HTTPS server and checks both the answer and the traffic
 * it caused. A test places pages on the server, asks for a facet with the server's URL as app id,
 * then compares the result with the requests seen by the client's observer and the hits counted by
 * the server. The facet agent is a process-wide singleton that keeps a fetched list, so calls
 * within one test affect each other, and the base fixture clears it between tests. Pages must be
 * served before the lookup that needs them, since an unknown path answers 404.
 */
#include <httplib.h>

#include <atomic>
#include <map>
#include <thread>

#include "fido-client/tests/FakeAsm.h"
#include "platform/testing/TestServer.h"
#include "platform/testing/TlsTestCa.h"

namespace fidoclient::testing {
namespace {

// An HTTPS server on 127.0.0.1 (certificate from the test CA) that serves facet list
// documents by path and counts the requests for each.
class FacetServer {
public:
    // An aggregate that the tests fill by position, as in {302, "", "text/plain", {{"Location",
    // ...}}}, so the order of the fields matters.
    struct Page {
        int status = 200;
        std::string body;
        std::string contentType = "application/fido.trusted-apps+json";
        std::vector<std::pair<std::string, std::string>> headers = {};
    };

    FacetServer()
        : server_(platform::testing::TlsTestCa::shared().certPath.c_str(),
                  platform::testing::TlsTestCa::shared().keyPath.c_str()) {
        // The pattern matches every path, and the hit is counted before the page is looked up, so
        // requests that end in 404 count too.
        server_.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mutex_);
            ++hits_[req.path];
            accepts_.push_back(req.get_header_value("Accept"));
            auto it = pages_.find(req.path);
            if (it == pages_.end()) {
                res.status = 404;
                return;
            }
            res.status = it->second.status;
            for (const auto& [name, value] : it->second.headers) res.set_header(name, value);
            res.set_content(it->second.body, it->second.contentType.c_str());
        });
        // The route is registered before the server starts, so no request can arrive without a
        // handler. EXPECT is used because a fatal gtest assertion cannot stand in a constructor.
        port_ = platform::testing::startTestServer(server_, loop_);
        EXPECT_GT(port_, 0);
    }
    // Stopping here, before any member is destroyed, matters because the handler uses the mutex
    // and the maps, which are declared after loop_ and so are destroyed before it.
    ~FacetServer() { loop_.stop(); }

    void serve(const std::string& path, Page page) {
        std::lock_guard<std::mutex> lock(mutex_);
        pages_[path] = std::move(page);
    }
    // The index operator adds a zero for a path that was not requested, so such a path gives 0 and
    // the method cannot be const.
    int hits(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        return hits_[path];
    }
    std::vector<std::string> accepts() {
        std::lock_guard<std::mutex> lock(mutex_);
        return accepts_;
    }
    // The port is known only once the server has started, so app ids have to be built through this
    // method and cannot be constants.
    std::string url(const std::string& path) const { return "https://localhost:" + std::to_string(port_) + path; }

private:
    httplib::SSLServer server_;
    int port_ = 0;
    platform::LocalServerLoop loop_;
    std::mutex mutex_;
    std::map<std::string, Page> pages_;
    std::map<std::string, int> hits_;
    std::vector<std::string> accepts_;
};

// The text ends with the closing brace of the outer object, which the 64 KiB test relies on when
// it inserts a further member.
std::string facetList(const Json& entries) { return platform::json::compact(Json{{"trustedFacets", entries}}); }

// The major version is fixed at 1: entry(1, {"x"}) gives
// {"version":{"major":1,"minor":1},"ids":["x"]}.
Json entry(int minor, std::vector<std::string> ids) {
    return Json{{"version", Json{{"major", 1}, {"minor", minor}}}, {"ids", ids}};
}

class Facets : public FidoCoreTest {
protected:
    // The session is reset before the test CA and the observer are set, so that the reset cannot
    // undo them. The CA lets the client accept the certificate of the local server.
    void SetUp() override {
        FidoCoreTest::SetUp();
        platform::HttpSession::resetForTesting();
        platform::HttpSession::setCaBundle(platform::testing::TlsTestCa::shared().caPath);
        platform::HttpSession::setRequestObserver([this](const platform::HttpRequest& request) {
            std::lock_guard<std::mutex> lock(mutex_);
            sent_.push_back(request);
        });
    }
    // The observer captures this fixture, so the session is reset while the fixture still exists.
    void TearDown() override {
        platform::HttpSession::resetForTesting();
        FidoCoreTest::TearDown();
    }

    // Uses the shared agent, so a second call in the same test may be answered from the list the
    // first one fetched. The origin defaults to the caller that most lists here name.
    std::optional<std::string> facetFor(const std::optional<std::string>& appId, const std::string& origin = kCaller) {
        return ZOR_FIDO_TrustedFacetManager::getInstance().determineFacetId(
            appId, origin, std::make_shared<ZOR_FIDO_AsmVersion>(), &ZOR_FIDO_UafTrustedFacetAgent::getInstance());
    }
    std::vector<platform::HttpRequest> sent() {
        std::lock_guard<std::mutex> lock(mutex_);
        return sent_;
    }

    FacetServer server;

private:
    std::mutex mutex_;
    std::vector<platform::HttpRequest> sent_;
};

// An absent or empty app id, or one equal to the caller, gives the caller itself. The other six
// are refused: the scheme must be lower-case https, followed by two slashes and a host.
TEST_F(Facets, AnswersWithoutNetworkWhenNoListIsNeededOrTheAppIdIsRefused) {
    struct Case {
        std::optional<std::string> appId;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {std::nullopt, kCaller},
        {"", kCaller},
        {kCaller, kCaller},
        {"http://rp.example/facets", std::nullopt},
        {"HTTPS://rp.example/facets", std::nullopt},
        {"https://", std::nullopt},
        {"https:///facets", std::nullopt},
        {"https:rp.example", std::nullopt},
        {"not a url", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(facetFor(c.appId), c.expected) << c.appId.value_or("<none>");
    }
    // These app ids do not point at the test server, so its hit counts would show nothing; the
    // client's own observer has to prove that no request was sent.
    EXPECT_TRUE(sent().empty());
}

// Each call leaves out one argument. The empty app id would otherwise yield the caller, so the
// missing argument alone explains the refusal.
TEST_F(Facets, RefusesWithoutVersionCallerOrAgent) {
    auto& manager = ZOR_FIDO_TrustedFacetManager::getInstance();
    auto& agent = ZOR_FIDO_UafTrustedFacetAgent::getInstance();
    auto version = std::make_shared<ZOR_FIDO_AsmVersion>();
    EXPECT_EQ(manager.determineFacetId("", kCaller, nullptr, &agent), std::nullopt);
    EXPECT_EQ(manager.determineFacetId("", std::nullopt, version, &agent), std::nullopt);
    EXPECT_EQ(manager.determineFacetId("", kCaller, version, nullptr), std::nullopt);
    EXPECT_TRUE(logged("determineFacetId: mAgent or origin or uafMessageVersion is invalid"));
}

TEST_F(Facets, FetchesTheListAndFindsTheCallerInAnyEntry) {
    // The versions of the entries are not compared: 1.1 counts like 1.0.
    server.serve("/facets", {200, facetList(Json::array({entry(1, {"https://web.rp.example", kCaller}),
                                                         entry(0, {"android:apk-key-hash:abc"})}))});
    EXPECT_EQ(facetFor(server.url("/facets")), kCaller);

    // Fatal, because the next statement indexes the first request.
    ASSERT_EQ(sent().size(), 1u);
    const auto request = sent()[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.header("Accept"), "application/fido.trusted-apps+json");
    EXPECT_DOUBLE_EQ(request.timeoutSeconds, 60.0);
    // The observer shows the header the client set, while this shows the one that arrived at the
    // server.
    EXPECT_EQ(server.accepts(), std::vector<std::string>{"application/fido.trusted-apps+json"});

    // Another caller that the list does not name.
    EXPECT_EQ(facetFor(server.url("/facets"), "ios:bundle-id:com.other.app"), std::nullopt);
    EXPECT_TRUE(logged("matchedFacetid is empty"));
}

// A redirect is followed only if it carries the authorising header with the value "true"; a
// missing header and the value "yes" both end the lookup.
TEST_F(Facets, FollowsOnlyVouchedRedirectsAndReadsAtMost64KiB) {
    const std::string list = facetList(Json::array({entry(0, {kCaller})}));
    server.serve("/list", {200, list});
    server.serve("/moved", {302, "", "text/plain", {{"Location", server.url("/list")}}});
    server.serve("/vouched", {302, "", "text/plain",
                              {{"Location", server.url("/list")}, {"FIDO-AppID-Redirect-Authorized", "true"}}});
    server.serve("/half", {302, "", "text/plain",
                           {{"Location", server.url("/list")}, {"FIDO-AppID-Redirect-Authorized", "yes"}}});
    EXPECT_EQ(facetFor(server.url("/moved")), std::nullopt);
    EXPECT_EQ(facetFor(server.url("/half")), std::nullopt);
    // Zero hits prove that the redirect target was not even requested, rather than fetched and
    // then dropped.
    EXPECT_EQ(server.hits("/list"), 0);
    EXPECT_EQ(facetFor(server.url("/vouched")), kCaller);
    EXPECT_EQ(server.hits("/list"), 1);

    // A list padded past 64 KiB is not read, though it would name the caller.
    std::string padded = list;
    // Inserting before the last brace keeps the document valid JSON,
    // {"trustedFacets":[...],"pad":"xxx..."}. The pad alone fills the limit and the list comes on
    // top, so only the size can cause the refusal.
    padded.insert(padded.size() - 1, ",\"pad\":\"" + std::string(ZOR_FIDO_DefaultConnector_Client::kMaxFacetListBytes, 'x') + "\"");
    server.serve("/big", {200, padded});
    EXPECT_EQ(facetFor(server.url("/big")), std::nullopt);
    // The request did reach the server, so the refusal comes from reading the answer.
    EXPECT_EQ(server.hits("/big"), 1);
}

// In both lookups the list holds exactly the caller's id, so a plain comparison would match. The
// refusal shows that ids are filtered by a case-sensitive prefix first.
TEST_F(Facets, KeepsOnlyHttpsAndIosFacetsOfTheList) {
    const std::string webCaller = "https://web.rp.example";
    server.serve("/plain", {200, facetList(Json::array({entry(0, {"http://web.rp.example"})}))});
    server.serve("/upper", {200, facetList(Json::array({entry(0, {"HTTPS://web.rp.example"})}))});
    EXPECT_EQ(facetFor(server.url("/plain"), "http://web.rp.example"), std::nullopt);
    EXPECT_EQ(facetFor(server.url("/upper"), "HTTPS://web.rp.example"), std::nullopt);

    ZOR_FIDO_UafTrustedFacetValidator validator;
    auto facets = ZOR_FIDO_TrustedFacets::newBuilder(
        std::make_shared<ZOR_FIDO_AsmVersion>(),
        {"http://a.example", webCaller, "android:apk-key-hash:x", kCaller, "ios:bundle-id", "HTTPS://b.example"});
    EXPECT_EQ(validator.getValidatedFacetIdList(facets, ""), (std::vector<std::string>{webCaller, kCaller}));
    // No facets object gives no value, which differs from an empty list.
    EXPECT_EQ(validator.getValidatedFacetIdList(nullptr, ""), std::nullopt);
}

// The agent holds one list at a time. The lookups a, a, b, a cause fetch, cached, fetch, fetch:
// two hits on /a, one on /b, three requests in all. The last fetch of a pushes out b, so b has no
// cached list at the end.
TEST_F(Facets, CachesTheListOfTheLastAppIdOnly) {
    server.serve("/a", {200, facetList(Json::array({entry(0, {kCaller})}))});
    server.serve("/b", {200, facetList(Json::array({entry(0, {kCaller})}))});
    const std::string a = server.url("/a");
    const std::string b = server.url("/b");

    EXPECT_EQ(facetFor(a), kCaller);
    EXPECT_EQ(facetFor(a), kCaller);
    EXPECT_EQ(server.hits("/a"), 1);

    EXPECT_EQ(facetFor(b), kCaller);
    EXPECT_EQ(facetFor(a), kCaller);
    EXPECT_EQ(server.hits("/a"), 2);
    EXPECT_EQ(server.hits("/b"), 1);
    EXPECT_EQ(sent().size(), 3u);
    EXPECT_EQ(ZOR_FIDO_UafTrustedFacetAgent::getInstance().getCachedFacetsList(b), nullptr);
}

TEST_F(Facets, AnErrorPageIsNoListAndIsFetchedAgain) {
    const std::string good = server.url("/good");
    server.serve("/good", {200, facetList(Json::array({entry(0, {kCaller})}))});

    struct Case {
        std::string path;
        FacetServer::Page page;
        bool cacheKept;  // an answer with an error status counts as no answer at all
    };
    // "/notfound" carries a valid list naming the caller, so its status alone refuses it. "/bare"
    // is valid JSON but a string, not an object.
    const std::vector<Case> cases = {
        {"/broken", {500, "<html>Internal error</html>", "text/html"}, true},
        {"/notfound", {404, facetList(Json::array({entry(0, {kCaller})}))}, true},
        {"/html", {200, "<html><body>Service unavailable</body></html>", "text/html"}, false},
        {"/bare", {200, "\"just text\""}, false},
    };
    for (const auto& c : cases) {
        // Puts the good list back in the cache at the start of each round, since the cases with
        // status 200 drop it.
        ASSERT_EQ(facetFor(good), kCaller);
        server.serve(c.path, c.page);
        const std::string url = server.url(c.path);
        EXPECT_EQ(facetFor(url), std::nullopt) << c.path;
        EXPECT_EQ(facetFor(url), std::nullopt) << c.path;
        // Two lookups cause two requests, so the failed answer was not cached.
        EXPECT_EQ(server.hits(c.path), 2) << c.path;
        // A 500 or 404 leaves the earlier list in place, while an unusable body with status 200
        // removes it.
        EXPECT_EQ(ZOR_FIDO_UafTrustedFacetAgent::getInstance().getCachedFacetsList(good) != nullptr, c.cacheKept)
            << c.path;
    }
    EXPECT_TRUE(logged("mDefaultConnector is invalid"));
}

// A JSON object without "trustedFacets" counts as a list with no ids and is cached like any other,
// so the second lookup sends nothing. Fetching /other replaces it, and the next lookup has to
// fetch it again.
TEST_F(Facets, ADocumentWithoutListIsCachedEmptyUntilAnotherAppIdIsFetched) {
    server.serve("/empty", {200, "{\"somethingElse\":[]}"});
    server.serve("/other", {200, facetList(Json::array({entry(0, {kCaller})}))});
    const std::string empty = server.url("/empty");

    EXPECT_EQ(facetFor(empty), std::nullopt);
    EXPECT_EQ(facetFor(empty), std::nullopt);
    EXPECT_EQ(server.hits("/empty"), 1);
    EXPECT_TRUE(logged("validatedFacetIdList is empty"));

    EXPECT_EQ(facetFor(server.url("/other")), kCaller);
    EXPECT_EQ(facetFor(empty), std::nullopt);
    EXPECT_EQ(server.hits("/empty"), 2);
}

TEST_F(Facets, AServerTheDeviceDoesNotTrustGivesNoFacet) {
    server.serve("/facets", {200, facetList(Json::array({entry(0, {kCaller})}))});
    // Replaces the CA from SetUp, the one difference from a lookup that succeeds. Zero hits show
    // that the connection ended before a request reached the handler.
    platform::HttpSession::setCaBundle("");
    EXPECT_EQ(facetFor(server.url("/facets")), std::nullopt);
    EXPECT_EQ(server.hits("/facets"), 0);
    EXPECT_EQ(ZOR_FIDO_UafTrustedFacetAgent::getInstance().getCachedFacetsList(server.url("/facets")), nullptr);
}

// Bad parts are skipped one by one without losing the rest: 7 and null among the ids, an "ids"
// that is text, and an entry that is no object. What remains is a, b and d.
TEST_F(Facets, ReadsOnlyTextIdsOfListEntries) {
    auto facets = ZOR_FIDO_TrustedFacets::fromJson(platform::json::compact(
        Json{{"trustedFacets", Json::array({Json{{"ids", Json::array({"a", 7, nullptr, "b"})}}, Json{{"ids", "c"}},
                                            "stray", entry(0, {"d"})})}}));
    ASSERT_NE(facets, nullptr);
    EXPECT_EQ(facets->getIdList(), (std::vector<std::string>{"a", "b", "d"}));
    EXPECT_EQ(facets->version()->major(), 1);
    EXPECT_EQ(facets->version()->minor(), 0);

    EXPECT_EQ(ZOR_FIDO_TrustedFacets::fromJson(std::nullopt), nullptr);
    EXPECT_EQ(ZOR_FIDO_TrustedFacets::fromJson("not json"), nullptr);
    // A "trustedFacets" of the wrong type still gives an object, with no ids, whereas text that is
    // not JSON gives null.
    auto noList = ZOR_FIDO_TrustedFacets::fromJson("{\"trustedFacets\":{}}");
    ASSERT_NE(noList, nullptr);
    EXPECT_TRUE(noList->getIdList().empty());
}

}  // namespace
}  // namespace fidoclient::testing
