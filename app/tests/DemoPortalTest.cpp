/*
 * Checks over real HTTP that a running demo portal takes reports only with the token held in its
 * pages, and answers only requests whose Host is its own loopback address and port. Each test
 * begins with a started portal whose hooks record into the fixture; the blocking client occupies
 * the test thread, so the hooks run on another one and both sides take the same mutex. A test
 * reads the token from a served page, posts with it or with a wrong one, and compares the status
 * codes with what the hooks recorded.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "app/DemoPortal.h"

namespace app::testing {
namespace {

// The demo portal's report address ends a --demo run: only the pages it served in this run
// may report.
class DemoPortalTest : public ::testing::Test {
protected:
    void SetUp() override {
        DemoPortal::Hooks hooks;
        hooks.report = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex);
            reports.push_back(line);
        };
        hooks.finished = [this] {
            std::lock_guard<std::mutex> lock(mutex);
            ++finished;
        };
        ASSERT_TRUE(portal.start(std::string(VELMORA_APP_RESOURCES) + "/portal", true, hooks));
    }

    // The token a served page holds; empty when the page holds none.
    std::string tokenOf(const std::string& path) {
        httplib::Client client(portal.baseUrl());
        client.set_read_timeout(60);  // cpp-httplib's 5 s is short for a busy machine
        auto page = client.Get(path);
        if (!page || page->status != 200) return "";
        std::smatch found;
        static const std::regex meta(R"re(<meta name="demo-report-token" content="([0-9a-f]+)">)re");
        return std::regex_search(page->body, found, meta) ? found[1].str() : "";
    }

    // Returns the HTTP status, or -1 when no answer came. No value leaves the token header out,
    // while an empty string sends the header with nothing in it; the portal must refuse both.
    int report(const std::string& line, const std::optional<std::string>& token) {
        httplib::Client client(portal.baseUrl());
        client.set_read_timeout(60);
        httplib::Headers headers;
        if (token) headers.emplace("X-Demo-Report-Token", *token);
        auto answer = client.Post("/demo/report", headers, line, "text/plain");
        return answer ? answer->status : -1;
    }

    DemoPortal portal;
    std::mutex mutex;
    std::vector<std::string> reports;
    int finished = 0;
};

TEST_F(DemoPortalTest, ReportsNeedTheTokenOfTheServedPage) {
    const std::string token = tokenOf("/mobile/login");
    ASSERT_EQ(token.size(), 32u);
    EXPECT_EQ(tokenOf("/index?hospitalCd=1"), token);

    EXPECT_EQ(report("done", std::nullopt), 403);
    EXPECT_EQ(report("done", std::string("")), 403);
    EXPECT_EQ(report("done", token.substr(1) + "0"), 403);
    {
        // The block gives the mutex back before the next posts. The report hook needs it to
        // finish, so a lock still held here would stall the answer the client is waiting for.
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_TRUE(reports.empty());
        EXPECT_EQ(finished, 0);
    }
    EXPECT_EQ(report("page shown", token), 204);
    EXPECT_EQ(report("done", token), 204);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(reports, (std::vector<std::string>{"page shown", "done"}));
    EXPECT_EQ(finished, 1);
}

TEST_F(DemoPortalTest, OnlyRequestsAddressedToTheLoopbackAddressAreAnswered) {
    const std::string token = tokenOf("/mobile/login");
    ASSERT_EQ(token.size(), 32u);
    const std::string port = portal.baseUrl().substr(portal.baseUrl().rfind(':') + 1);
    // A page of another site whose name now points here (DNS rebinding) sends its own Host.
    for (const std::string& host : std::vector<std::string>{"rebound.example:" + port, "rebound.example",
                                                           "localhost:" + port, "127.0.0.1", "127.0.0.1:1" + port, ""}) {
        SCOPED_TRACE(host);
        httplib::Client client(portal.baseUrl());
        httplib::Headers headers{{"Host", host}};
        auto page = client.Get("/mobile/login", headers);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 421);
        EXPECT_EQ(page->body.find(token), std::string::npos);
        // The token is the right one, so the 421 shows that it does not make up for a wrong Host.
        headers.emplace("X-Demo-Report-Token", token);
        auto answer = client.Post("/demo/report", headers, "done", "text/plain");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 421);
    }
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(finished, 0);
}

TEST_F(DemoPortalTest, EachRunHasItsOwnToken) {
    const std::string first = tokenOf("/mobile/login");
    portal.stop();
    ASSERT_TRUE(portal.start(std::string(VELMORA_APP_RESOURCES) + "/portal", false, {}));
    EXPECT_NE(tokenOf("/mobile/login"), first);
    EXPECT_EQ(report("done", first), 403);
}

}  // namespace
}  // namespace app::testing
