/*
 * Sends requests through WVHttpRequest and checks the answers that reach a target's callback.
 * Whatever the server or the network does, an accepted and uncancelled request with a living
 * target gives one JSON object: the body when it is an object, an empty object for other content,
 * or a fixed error text on failure. Requests are handed a weak pointer, so each test decides by
 * its own shared pointer how long the target lives.
 */
#include <gtest/gtest.h>

#include "wayfinding-framework/tests/WayvellTestSupport.h"

namespace wayvell::testing {
namespace {

using platform::Json;

// Keeps each answer together with the thread it came on, so that tests can count deliveries as
// well as compare them.
struct Target {
    std::vector<Json> answers;
    std::vector<bool> onMain;
    void done(Json answer) {
        answers.push_back(std::move(answer));
        onMain.push_back(platform::isMainThread());
    }
};

class HttpRequestTest : public WayvellTest {
protected:
    std::string url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(server.port()) + path; }
    // Holds the target and the request until the answer is in, then runs the main loop a little
    // longer. Without that extra time a second delivery would go unnoticed and the callers' count
    // of one would prove little.
    std::vector<Json> ask(const std::string& path) {
        auto target = std::make_shared<Target>();
        auto request = WVHttpRequest::make();
        EXPECT_TRUE(request->requestUrl(url(path), Json(), std::weak_ptr<Target>(target), &Target::done, 0, ""));
        EXPECT_TRUE(waitFor([&] { return !target->answers.empty(); }));
        main().runUntil([] { return false; }, 0.1);  // nothing further arrives
        for (bool m : target->onMain) EXPECT_TRUE(m);
        return target->answers;
    }
};

TEST_F(HttpRequestTest, AnswersAreAlwaysOneDictionary) {
    const Json failure = Json::parse(R"({"RESULT":"ERROR","RESULT_MSG":"네트워크가 불안정 합니다.\n잠시 후 이용해주세요."})");
    // The status is judged before the body: 404 carries a valid object and still gives the failure
    // answer. With status 200, arrays, bare numbers, broken text and 300 nested brackets all
    // become an empty object.
    struct Case {
        int status;
        std::string body;
        Json expected;
    } cases[] = {
        {404, R"({"result":0})", failure},
        {500, "", failure},
        {200, "[]", Json::object()},
        {200, "not json", Json::object()},
        {200, "7", Json::object()},
        {200, R"({"result":0,"uuid_list":[{"uuid":"U1"}]})", Json::parse(R"({"result":0,"uuid_list":[{"uuid":"U1"}]})")},
        {200, std::string(300, '[') + std::string(300, ']'), Json::object()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        server.answer(c.body, c.status);
        auto answers = ask("/Wayvell/pages/getversion.jsp?idx=1");
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0], c.expected);
        EXPECT_EQ(answers[0].dump(), c.expected.dump());  // the failure text exactly, line feed included
    }
    EXPECT_FALSE(platform::Application::shared().isNetworkActivityIndicatorVisible());
}

TEST_F(HttpRequestTest, TransportFailureGivesTheFailureAnswer) {
    auto target = std::make_shared<Target>();
    auto request = WVHttpRequest::make();
    // A port nobody listens on.
    ASSERT_TRUE(request->requestUrl("http://127.0.0.1:1/x", Json(), std::weak_ptr<Target>(target), &Target::done, 0, ""));
    ASSERT_TRUE(waitFor([&] { return !target->answers.empty(); }));
    EXPECT_EQ(target->answers[0]["RESULT"], "ERROR");
    // An unusable address is refused at once by the return value, unlike the refused connection
    // above, which is accepted first and fails through the callback.
    EXPECT_FALSE(request->requestUrl("not a url", Json(), std::weak_ptr<Target>(target), &Target::done, 0, ""));
}

TEST_F(HttpRequestTest, ReleasedTargetOrCancelledRequestReceivesNothing) {
    server.answer(R"({"result":0})");
    auto released = std::make_shared<Target>();
    auto kept = std::make_shared<Target>();
    auto first = WVHttpRequest::make();
    auto second = WVHttpRequest::make();
    first->requestUrl(url("/Wayvell/pages/getversion.jsp"), Json(), std::weak_ptr<Target>(released), &Target::done, 0, "");
    second->requestUrl(url("/Wayvell/pages/getversion.jsp"), Json(), std::weak_ptr<Target>(kept), &Target::done, 0, "");
    // Observes the target without owning it; if the running request held a strong reference, this
    // would not expire.
    std::weak_ptr<Target> watch = released;
    released.reset();
    second->cancel();
    // The cancelled request has no answer to wait for, so the test waits for the first one to end
    // and then allows 0.2 seconds for a stray delivery to either target. The kept target is still
    // alive, so its empty list is due to cancel().
    ASSERT_TRUE(waitFor([&] { return !first->isRunning(); }));
    main().runUntil([] { return false; }, 0.2);
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(kept->answers.empty());
    EXPECT_FALSE(platform::Application::shared().isNetworkActivityIndicatorVisible());
}

TEST_F(HttpRequestTest, PostSendsTheBodyText) {
    std::vector<platform::HttpRequest> seen;
    // Installed before the request is made, since it has to see the request go out.
    platform::HttpSession::setRequestObserver([&](const platform::HttpRequest& r) { seen.push_back(r); });
    auto target = std::make_shared<Target>();
    auto request = WVHttpRequest::make();
    request->requestUrlByPost(url("/nowhere"), Json(), std::weak_ptr<Target>(target), &Target::done, 0, "", "a=1&b=한");
    ASSERT_TRUE(waitFor([&] { return !target->answers.empty(); }));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(std::string(seen[0].body.begin(), seen[0].body.end()), "a=1&b=한");
    EXPECT_EQ(seen[0].timeoutSeconds, 30);
}

}  // namespace
}  // namespace wayvell::testing
