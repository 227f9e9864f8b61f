#include <gtest/gtest.h>

#include <thread>

#include "app/PageScripts.h"
#include "app/tests/AppTestFixture.h"
#include "platform/foundation/NotificationCenter.h"

namespace app::testing {
namespace {

using platform::Json;

// What a page's engine makes of the body of a JavaScript string literal: the escapes the
// builders write, decoded; none for text the literal could not hold (a bare quote or line
// break).
std::optional<std::string> literalValue(const std::string& body, char quote) {
    std::string out;
    for (size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (c == quote || c == '\n' || c == '\r') return std::nullopt;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= body.size()) return std::nullopt;
        char e = body[i];
        if (e == 'n') {
            out += '\n';
        } else if (e == 'r') {
            out += '\r';
        } else if (e == 'x' && i + 2 < body.size()) {
            out += static_cast<char>(std::stoi(body.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else if (e == 'u' && i + 4 < body.size()) {
            int code = std::stoi(body.substr(i + 1, 4), nullptr, 16);
            if (code != 0x2028 && code != 0x2029) return std::nullopt;
            out += code == 0x2028 ? "\xE2\x80\xA8" : "\xE2\x80\xA9";
            i += 4;
        } else {
            out += e;  // \\, \', \" and the like
        }
    }
    return out;
}

// The text a page receives from fn('...').
std::optional<std::string> receivedString(const std::string& script, const std::string& fn) {
    std::string head = fn + "('";
    if (script.rfind(head, 0) != 0 || script.size() < head.size() + 2 || script.substr(script.size() - 2) != "')")
        return std::nullopt;
    return literalValue(script.substr(head.size(), script.size() - head.size() - 2), '\'');
}

class PageAnswersTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        ASSERT_TRUE(launch());
        controller = mainController();
        webView = controller->wvMain.lock();
        webView->clearJournal();
    }

    std::vector<std::string> scripts() {
        pump();
        return webView->evaluatedScripts();
    }

    std::shared_ptr<VelmoraViewController> controller;
    std::shared_ptr<platform::WebView> webView;
};

TEST_F(PageAnswersTest, CompactAnswerShapes) {
    controller->callBackFuncWithDictionary("fn", {{"success", "true"}});
    controller->callBackFuncWithDictionary("app.page.cb", {{"success", false}, {"result", Json::array({1, "a"})}});
    controller->callBackFuncWithDictionary("", {{"success", "true"}});
    controller->callBackFuncWithDictionary("a;alert(1)", {{"success", "true"}});
    controller->callBackFuncWithDictionary("fn()//", {{"success", "true"}});
    EXPECT_EQ(scripts(), (std::vector<std::string>{"fn('{\"success\":\"true\"}')",
                                                   "app.page.cb('{\"success\":false,\"result\":[1,\"a\"]}')"}));
}

// The JSON text the page reads: the serialiser's "\/" arrives as "/", as if it was never escaped.
std::string withPlainSlashes(std::string json) {
    for (size_t at = json.find("\\/"); at != std::string::npos; at = json.find("\\/", at)) json.erase(at, 1);
    return json;
}

TEST_F(PageAnswersTest, ValuesReachThePageAsTheJsonThatWasBuilt) {
    const Json dictionaries[] = {
        {{"result", "it's"}},
        {{"result", "line one\nline two\r\n"}},
        {{"result", "back\\slash \"quoted\" ');alert(1);//"}},
        {{"result", "https://h/p?a=1"}},
        {{"result", "a\\/b \\\\/ /\\"}},
        {{"result",
          "tab\there \x01 sep\xE2\x80\xA8"
          "end"}},
        {{"name", "홍길동"}, {"nested", {{"k", "'"}}}},
    };
    for (const auto& dictionary : dictionaries) {
        SCOPED_TRACE(dictionary.dump());
        webView->clearJournal();
        controller->callBackFuncWithDictionary("fn", dictionary);
        auto sent = scripts();
        ASSERT_EQ(sent.size(), 1u);
        auto received = receivedString(sent[0], "fn");
        ASSERT_TRUE(received.has_value()) << sent[0];
        EXPECT_EQ(*received, withPlainSlashes(platform::json::compact(dictionary)));
        EXPECT_EQ(platform::json::parse(*received), dictionary);
    }
    // The serialiser's escaped slash goes out as it stands, one backslash.
    webView->clearJournal();
    controller->callBackFuncWithDictionary("fn", {{"u", "a/b"}});
    auto sent = scripts();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], "fn('{\"u\":\"a\\/b\"}')");
    EXPECT_EQ(receivedString(sent[0], "fn"), "{\"u\":\"a/b\"}");
}

TEST_F(PageAnswersTest, PrettyAnswerIsAnObjectAlsoForAnEmptyName) {
    Json args = {{"result", "ok"}, {"n", 1}};
    const char* function = "closePopupAction(callbackFn:callbackArgs:)";
    controller->sendPrettyAnswer("done", args, function);
    controller->sendPrettyAnswer("", args, function);
    controller->sendPrettyAnswer("x=1;y", args, function);
    std::string pretty = platform::json::pretty(args);
    EXPECT_EQ(scripts(), (std::vector<std::string>{"done(" + pretty + ")", "(" + pretty + ")"}));
}

TEST_F(PageAnswersTest, OtherShapesEscapeWhatTheyInsert) {
    controller->sendTextsAnswer("tok", {"a'b", "IN_HOUSE", ""}, "sendDeviceToken(callBackFn:)");
    controller->sendQuotedTextAnswer("ver", "1.0 \"beta\"", "sendVelmoraVersionInfo(callBackFn:)");
    controller->sendEmptyCallAnswer("bye", "logout(callBackFn:)");
    controller->sendEmptyCallAnswer("bye()", "logout(callBackFn:)");
    EXPECT_EQ(scripts(),
              (std::vector<std::string>{"tok('a\\'b', 'IN_HOUSE', '')", "ver(\"1.0 \\\"beta\\\"\")", "bye()"}));
    // A line separator at the very end stays escaped.
    webView->clearJournal();
    controller->sendQuotedTextAnswer("ver", "1.0\xE2\x80\xA8", "sendVelmoraVersionInfo(callBackFn:)");
    controller->sendTextsAnswer("tok", {"a\xE2\x80\xA9"}, "sendDeviceToken(callBackFn:)");
    EXPECT_EQ(scripts(), (std::vector<std::string>{"ver(\"1.0\\u2028\")", "tok('a\\u2029')"}));
}

TEST_F(PageAnswersTest, CallbackNames) {
    for (const char* good : {"fn", "a.b.c", "$_x1", "_", "window.app.onResult"})
        EXPECT_TRUE(isCallbackName(good)) << good;
    for (const char* bad : {"", ".", "a.", ".a", "a..b", "1a", "a-b", "a b", "a;b", "a(b)", "a['b']", "함수", "a\n"})
        EXPECT_FALSE(isCallbackName(bad)) << bad;
}

TEST_F(PageAnswersTest, CallBackFuncNotification) {
    auto& center = platform::NotificationCenter::defaultCenter();
    center.postObject("callBackFunc", Json{{"callBackFn", "cb"}, {"resultDic", {{"k", "v"}}}});
    // In the user information, or as an object of another type, it is not read.
    center.post("callBackFunc", nullptr, Json{{"callBackFn", "user"}, {"resultDic", {{"k", "v"}}}});
    center.post("callBackFunc", std::make_shared<std::string>("{}"));
    const Json malformed[] = {
        nullptr,
        Json::array({"cb"}),
        {{"callBackFn", "cb"}},
        {{"resultDic", {{"k", "v"}}}},
        {{"callBackFn", 1}, {"resultDic", {{"k", "v"}}}},
        {{"callBackFn", "cb"}, {"resultDic", "{\"k\":\"v\"}"}},
    };
    for (const auto& object : malformed) center.postObject("callBackFunc", object);
    EXPECT_EQ(scripts(), (std::vector<std::string>{"cb('{\"k\":\"v\"}')"}));
}

TEST_F(PageAnswersTest, VerificationResultGoesToCertificationCallback) {
    auto& center = platform::NotificationCenter::defaultCenter();
    Json result = {{"name", "홍길동"}, {"birthDate", "19900101"}, {"ci", "c'i"}};
    center.post("smsCallbackObserver", nullptr, result);
    center.post("smsCallbackObserver");
    EXPECT_EQ(scripts(), (std::vector<std::string>{"certificationCallback(" + platform::json::pretty(result) + ")"}));
    // The identity values stay out of the log.
    for (const auto& line : platform::VelmoraLogger::recentLines()) EXPECT_EQ(line.find("c'i"), std::string::npos);
}

TEST_F(PageAnswersTest, AnswersFromAnotherThreadAreEvaluatedOnTheMainQueueInOrder) {
    std::thread worker([this] {
        controller->callBackFuncWithDictionary("first", {{"n", 1}});
        controller->callBackFuncWithDictionary("second", {{"n", 2}});
    });
    worker.join();
    EXPECT_TRUE(webView->evaluatedScripts().empty());
    EXPECT_EQ(scripts(), (std::vector<std::string>{"first('{\"n\":1}')", "second('{\"n\":2}')"}));
}

}  // namespace
}  // namespace app::testing
