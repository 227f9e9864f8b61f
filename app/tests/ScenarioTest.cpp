#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "app/VelmoraUtil.h"
#include "app/WebOrigins.h"
#include "app/scenario/ScenarioPlayer.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "app/tests/AppTestFixture.h"

namespace app::testing {
namespace {

using scenario::ScenarioContext;
using scenario::ScenarioPlayer;

class ScenarioTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        ScenarioPlayer::setJournalSink([this](const std::string& line) { journal.push_back(line); });
        // After the fixture's resets, which drop the observers the player installs.
        player = std::make_unique<ScenarioPlayer>();
    }

    void TearDown() override {
        player.reset();
        ScenarioPlayer::setJournalSink({});
        AppTest::TearDown();
    }

    int play(const std::string& text) {
        std::istringstream input(text);
        return player->play(input);
    }

    int playFile(const std::string& name) {
        std::ifstream input(std::string(VELMORA_APP_SCENARIOS) + "/" + name);
        EXPECT_TRUE(input.good()) << name;
        return player->play(input);
    }

    // Where each wanted line appears, in order; fails when one is missing or out of order.
    void expectInOrder(const std::vector<std::string>& wanted) {
        size_t from = 0;
        for (const auto& line : wanted) {
            auto it = std::find(journal.begin() + static_cast<long>(from), journal.end(), line);
            ASSERT_NE(it, journal.end()) << "missing or out of order: " << line;
            from = static_cast<size_t>(it - journal.begin()) + 1;
        }
    }

    std::vector<std::string> journal;
    std::unique_ptr<ScenarioPlayer> player;
};

TEST_F(ScenarioTest, MainRoad) {
    ASSERT_EQ(playFile("main-road.txt"), 0) << player->lastError();
    const std::string agent =
        "Mozilla/5.0 (Scenario) Version/4.0.4 Mobile/7B334b Safari/531.21.10 "
        "uuid:0A1B2C3D-0000-4000-8000-00000000ABCD  kestrinhc:com.velmora.dalvo.inhouse";
    expectInOrder({
        "default UUID \"0A1B2C3D-0000-4000-8000-00000000ABCD\"",
        "eval navigator.userAgent",
        "user-agent " + agent,
        "load GET https://portal.velmoradalvo.example/mobile/login",
        "eval document.documentElement.style.webkitUserSelect='none';",
        "eval app.onInHospital('{\"success\":\"비콘이 설정되지 않았습니다.\",\"result\":\"IOException\"}')",
        "eval onResult('{\"success\":\"true\",\"result\":\"it\\'s done\"}')",
    });
    // The login page left with its agent in place.
    auto webView = player->context().mainController()->wvMain.lock();
    auto loaded = loads(*webView);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].userAgent, agent);
}

// The journal's http line shows what was asked of which server, not the values it carried.
TEST(ScenarioJournalUrls, RequestsShowTheirEndpointNotTheirValues) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://127.0.0.1:8080/mobile-ui/user/api/arrival/v3/31100217/0A1B2C3D-0000-4000-8000-00000000ABCD",
         "http://127.0.0.1:8080/mobile-ui/user/api/arrival/v3/*/*"},
        {"https://Portal.Example/Wayvell/pages/getversion.jsp?idx=50&userId=kim#frag",
         "https://portal.example/Wayvell/pages/getversion.jsp?idx=*&userId=*"},
        {"https://user:secret@h.example/a%2Fb/ok/?%ED%99%8D=1&flag", "https://h.example/*/ok/?*=*&flag"},
        {"https://h.example", "https://h.example"},
        {"https://h.example/v12/v1234/app1/12", "https://h.example/v12/*/*/*"},
        {"not a url 0A1B2C3D", "(no scheme): (unreadable)"},
    };
    for (const auto& [url, shown] : cases) EXPECT_EQ(requestUrlForJournal(url), shown) << url;
}

// A stored value is journalled as the defaults file keeps it: only a removal reads null, and
// data shows its size, never its bytes (an authenticator's token is data).
TEST_F(ScenarioTest, StoredValuesAreJournalledAsTheDefaultsFileKeepsThem) {
    auto& store = platform::UserDefaults::standard();
    const platform::Bytes token = platform::bytesOf("asm-token-secret!");
    struct JournalledValueCase {
        const char* kind;
        std::function<void()> change;
        std::string line;
    };
    const JournalledValueCase cases[] = {
        {"text", [&] { store.set("k", "안녕/\"\n"); }, R"(default k "안녕\/\"\n")"},
        {"number", [&] { store.set("k", 2.5); }, "default k 2.5"},
        {"Boolean", [&] { store.set("k", true); }, "default k true"},
        {"date", [&] { store.setDate("k", 1767254401); }, R"(default k {"$date":1767254401})"},
        {"data", [&] { store.setData("k", token); }, R"(default k {"$data":"17 bytes"})"},
        {"empty data", [&] { store.setData("k", {}); }, R"(default k {"$data":"0 bytes"})"},
        {"dictionary with a date, data and a key that looks like a tag",
         [&] {
             store.set("k", platform::Json{{"at", platform::UserDefaults::dateValue(5)},
                                           {"$date", 12},
                                           {"list", platform::Json::array({platform::Json::binary({7})})}});
         },
         R"(default k {"at":{"$date":5},"$$date":12,"list":[{"$data":"1 byte"}]})"},
        {"removal", [&] { store.remove("k"); }, "default k null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        journal.clear();
        c.change();
        EXPECT_EQ(journal, std::vector<std::string>{c.line});
    }
}

// A journal line played as a set-up line stores the value it shows, and journals the same
// line again: a date is a date, a dictionary's own "$" keys are its own. Data, whose bytes the
// journal never shows, is set from base64 and then journalled by its size.
TEST_F(ScenarioTest, AJournalLineSetsTheValueItShows) {
    using platform::Json;
    const auto date = platform::UserDefaults::dateValue;
    struct StoredCase {
        std::string written;
        Json stored;
        std::string journalled;
    };
    // Every form but data's comes back as it was written.
    std::vector<StoredCase> cases;
    for (auto& [written, stored] : std::vector<std::pair<std::string, Json>>{
             {R"("안녕\/\"\n")", "안녕/\"\n"},
             {"2.5", 2.5},
             {"-3", -3},
             {"true", true},
             {"[]", Json::array()},
             {R"({"$date":1767300000})", date(1767300000)},
             {R"({"$date":1767254401.25})", date(1767254401.25)},
             {R"({"$date":-1.5})", date(-1.5)},
             {R"({"$$date":12})", Json{{"$date", 12}}},
             {R"({"$$":1,"":{"$$$data":"3 bytes"}})", Json{{"$", 1}, {"", Json{{"$$data", "3 bytes"}}}}},
             {R"({"at":{"$date":5},"$$date":12,"list":[{"$date":0},null,"$date"]})",
              Json{{"at", date(5)}, {"$date", 12}, {"list", Json::array({date(0), nullptr, "$date"})}}},
         })
        cases.push_back({written, stored, written});
    cases.push_back({R"({"$data":"base64:AAEC/w=="})", Json::binary({0, 1, 2, 255}), R"({"$data":"4 bytes"})"});
    cases.push_back({R"([{"$data":"base64:"},{"$data":"base64:AAEC/w"}])",
                     Json::array({Json::binary(platform::Bytes{}), Json::binary({0, 1, 2, 255})}),
                     R"([{"$data":"0 bytes"},{"$data":"4 bytes"}])"});
    auto& store = platform::UserDefaults::standard();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        journal.clear();
        ASSERT_EQ(play("default k " + c.written + "\n"), 0) << player->lastError();
        const auto stored = store.object("k");
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(*stored, c.stored);
        EXPECT_EQ(stored->type(), c.stored.type());
        EXPECT_EQ(journal, std::vector<std::string>{"default k " + c.journalled});
    }
    journal.clear();
    ASSERT_EQ(play("default k null\n"), 0) << player->lastError();
    EXPECT_FALSE(store.has("k"));
    EXPECT_EQ(journal, std::vector<std::string>{"default k null"});
}

// A form that stands for no value the line could store stops the scenario and stores nothing:
// above all the journal's size of data, whose bytes are not there to set.
TEST_F(ScenarioTest, ASetUpLineRefusesFormsThatStandForNoValue) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"$data":"17 bytes"})", "the journal's size of data"},
        {R"({"list":[1,{"$data":"1 byte"}]})", "(at /list/1)"},
        {R"({"$data":"base64:not base64!"})", "not base64"},
        {R"({"$data":"AAEC"})", "takes \"base64:\""},
        {R"({"$data":null})", "takes \"base64:\""},
        {R"({"$date":"2026-01-02"})", "seconds since 1970"},
        {R"({"$date":5,"note":"x"})", "beside other keys"},
        {R"({"a":{"$time":5}})", "\"$time\" is no tag"},
        {R"({"$":1})", "\"$\" is no tag"},
    };
    auto& store = platform::UserDefaults::standard();
    store.set("k", "before");
    for (const auto& [written, why] : cases) {
        SCOPED_TRACE(written);
        journal.clear();
        EXPECT_EQ(play(std::string("default k ") + written + "\n"), 2);
        EXPECT_NE(player->lastError().find(why), std::string::npos) << player->lastError();
        EXPECT_EQ(store.object("k"), platform::Json("before"));
        EXPECT_TRUE(journal.empty());
    }
}

TEST_F(ScenarioTest, DemoPlays) {
    ASSERT_EQ(playFile("demo.txt"), 0) << player->lastError();
    expectInOrder({
        "load GET https://portal.velmoradalvo.example/mobile/login",
        "eval onInHospital('{\"success\":\"비콘이 설정되지 않았습니다.\",\"result\":\"IOException\"}')",
        "eval onCurrentArea('{\"success\":\"notSupported\",\"result\":\"IOException\"}')",
        "open tel: (a number)",
        "alert 벨모라달보 | 예약이 완료되었습니다. | 확인",
        "eval phoneShakeEvent('{\"success\":true}')",
    });
}

TEST_F(ScenarioTest, PartnerLinksAreJournalledWithoutTheirValues) {
    ASSERT_EQ(play("installed velmorapharm\n"
                   "launch\n"
                   "page-finish\n"
                   "navigate jscall://requestOpenAppWithTarget?target=velmorapharm%3A%2F%2Fopen&callBackArgs="
                   "%7B%22patientId%22%3A%22PID-12345%22%2C%22n%22%3A%222%22%7D\n"
                   "navigate tel:0212345678\n"),
              0)
        << player->lastError();
    expectInOrder({"open velmorapharm://open (2 parameters)", "open tel: (a number)"});
    for (const auto& line : journal) EXPECT_EQ(line.find("PID-12345"), std::string::npos) << line;
    for (const auto& line : platform::VelmoraLogger::recentLines())
        EXPECT_EQ(line.find("PID-12345"), std::string::npos) << line;
}

TEST_F(ScenarioTest, DevicePanelsAlertsAndNotifications) {
    ASSERT_EQ(play("display-name 테스트병원\n"
                   "bundle-id com.velmora.dalvo.dev\n"
                   "installed kakaotalk\n"
                   "launch\n"
                   "  # a comment after blanks\n"
                   "\n"
                   "page-fail -999\n"
                   "navigate https://h.example/next\n"
                   "page-provisional-fail -1001\n"
                   "js-confirm 계속할까요?\n"
                   "tap 확인\n"
                   "post smsCallbackObserver {\"name\":\"a\"}\n"
                   "terminate\n"),
              0)
        << player->lastError();
    EXPECT_TRUE(platform::Application::shared().canOpenURL("kakaotalk://x"));
    expectInOrder({
        "alert 테스트병원 | 계속할까요? | 취소 / 확인",
        "eval certificationCallback({\\n  \"name\" : \"a\"\\n})",
        "default UUID \"\"",
    });
}

TEST_F(ScenarioTest, TapReachesCustomAlertsAndAdvanceMovesTime) {
    ASSERT_EQ(play("launch\n"), 0);
    int pressed = 0;
    VelmoraUtil::shared().showCustomAlert(5, "제목", "내용", "보기", "닫기", "iconImage-dalvo", [&] { ++pressed; });
    platform::MainQueue::shared().asyncAfter(2, [] { ScenarioPlayer::journal("timer", "fired"); });
    ASSERT_EQ(play("advance 1\n"), 0);
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "timer fired"), 0);
    ASSERT_EQ(play("advance 1.5\ntap 보기\n"), 0) << player->lastError();
    EXPECT_EQ(pressed, 1);
    expectInOrder({"alert 제목 | 내용 | 보기 / 닫기", "timer fired"});
}

// What a tap is for may come after the line before it has played, from work that ends in real
// time: the tap waits for it, running the main queue. A wait for a title that never comes gives
// up as the await-* events do (here a stop ends it, where the limit would after 60 s), saying
// what it waited for.
TEST_F(ScenarioTest, ATapWaitsForWhatItTaps) {
    ASSERT_EQ(play("launch\n"), 0);
    int pressed = 0;
    std::thread later([&pressed] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        platform::MainQueue::shared().async([&pressed] {
            VelmoraUtil::shared().showCustomAlert(7, "환영", "도착했습니다", "확인", std::nullopt, "iconImage-dalvo", [&pressed] { ++pressed; });
        });
    });
    const int status = play("tap 확인\n");
    later.join();
    ASSERT_EQ(status, 0) << player->lastError();
    EXPECT_EQ(pressed, 1);

    std::thread stopping([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ScenarioPlayer::requestStop(130);
    });
    EXPECT_EQ(play("tap 없는버튼\n"), 130);
    stopping.join();
    EXPECT_EQ(player->lastError(), "stopped while waiting for something on screen titled \"없는버튼\"");
}

TEST_F(ScenarioTest, LinesThatCannotBePlayedStopThePlayer) {
    const std::string lines[] = {
        "no-such-event 1",
        "page-finish",  // nothing launched yet
        "default KEY {not json", "advance soon", "page-fail abc", "vendor-id",
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(line);
        EXPECT_EQ(play(line + "\nlaunch\n"), 2);
        EXPECT_FALSE(player->lastError().empty());
        EXPECT_EQ(platform::Application::shared().delegate(), nullptr);  // the next line did not run
    }
    ASSERT_EQ(play("launch\n"), 0);
    EXPECT_EQ(play("launch\n"), 2);
}

// A line with a NUL byte or bytes that are not UTF-8 is not played, even when it starts
// with an event's name, and the reason says what is wrong with the file.
TEST_F(ScenarioTest, ALineThatIsNotTextStopsThePlayer) {
    const std::string lines[] = {std::string("launch\0", 7), "\x89PNG\r", "launch \xff\xfe"};
    for (const auto& line : lines) {
        SCOPED_TRACE(::testing::PrintToString(line));
        EXPECT_EQ(play(line + "\nlaunch\n"), 2);
        EXPECT_NE(player->lastError().find("a scenario is a text file"), std::string::npos) << player->lastError();
        EXPECT_EQ(platform::Application::shared().delegate(), nullptr);
    }
}

TEST_F(ScenarioTest, OtherPartsAddTheirOwnEvents) {
    std::vector<std::string> seen;
    ScenarioPlayer::registerEvent("test-echo", [&seen](const std::string& args, ScenarioContext& context) {
        seen.push_back(args);
        context.journal("echo", args);
        return args != "bad" || context.fail("bad on purpose");
    });
    EXPECT_TRUE(ScenarioPlayer::hasEvent("test-echo"));
    EXPECT_EQ(play("test-echo  two words \ntest-echo bad\ntest-echo never\n"), 2);
    EXPECT_EQ(player->lastError(), "bad on purpose");
    EXPECT_EQ(seen, (std::vector<std::string>{"two words", "bad"}));
    expectInOrder({"echo two words", "echo bad"});
    ScenarioPlayer::registerEvent("test-echo", {});
}

// A wait runs the queue and, for a step that waits on the clock, moves the clock until its
// condition comes; a stop asked for meanwhile (by a signal's watcher) ends the wait, and no
// further line is played.
TEST_F(ScenarioTest, AWaitEndsWhenItsConditionComesOrTheRunIsStopped) {
    int checks = 0;
    ScenarioPlayer::registerEvent("test-wait", [&checks](const std::string& args, ScenarioContext& context) {
        const double start = platform::Clock::current().monotonicSeconds();
        checks = 0;
        auto done = [&] {
            if (args == "stop" && ++checks == 3) ScenarioPlayer::requestStop(143);
            return args == "clock" && platform::Clock::current().monotonicSeconds() >= start + 0.3;
        };
        return context.await("the test's condition", done, args == "clock" ? 0.1 : 0);
    });
    EXPECT_EQ(play("test-wait clock\n"), 0) << player->lastError();
    EXPECT_EQ(play("test-wait stop\nlaunch\n"), 143);
    EXPECT_EQ(player->lastError(), "stopped while waiting for the test's condition");
    EXPECT_EQ(platform::Application::shared().delegate(), nullptr);  // the next line did not run
    ScenarioPlayer::registerEvent("test-wait", {});
}

TEST_F(ScenarioTest, JournalKeepsOneLinePerEffect) {
    ScenarioPlayer::journal("eval", "f({\n  \"a\" : 1\r\n})");
    ScenarioPlayer::journal("shake", "");
    EXPECT_EQ(journal, (std::vector<std::string>{"eval f({\\n  \"a\" : 1\\r\\n})", "shake"}));
}

// A journal line's value (an alert's text, a link a page chose) is written as the log writes a
// line: what a terminal would act on, and bytes of no character, as visible escapes, and a value
// past 16 KiB cut on a whole character with its length. Standard output then shows no page's
// escape, bell or cleared screen.
TEST_F(ScenarioTest, AJournalValueIsOneLineOfVisibleText) {
    std::string hangul;
    for (int i = 0; i < 6000; ++i) hangul += "정";
    struct Case {
        std::string value;
        std::string written;
    } cases[] = {
        {"pay\x1B]0;owned\x07\x1B[2Jnow", "pay\\x1B]0;owned\\x07\\x1B[2Jnow"},
        {"a\r\nvelmora_dalvo_inhouse: stopped", "a\\r\\nvelmora_dalvo_inhouse: stopped"},
        {std::string("tab\tnul\0del\x7F", 12), "tab\\tnul\\x00del\\x7F"},
        {"\xC2\x9B" "31m\xC2\x85", "\\xC2\\x9B31m\\xC2\\x85"},
        {"\xFF\x80\xC0\xAF\xEC\xA0", "\\xFF\\x80\\xC0\\xAF\\xEC\\xA0"},
        {"정신건강의학과 | 확인 / 취소 \\n", "정신건강의학과 | 확인 / 취소 \\n"},
        {std::string(16384, 'x'), std::string(16384, 'x')},
        {std::string(1048576, 'x'), std::string(16384, 'x') + "... (1048576 bytes)"},
        // 5,461 characters of three bytes fit, the next would not.
        {hangul, hangul.substr(0, 16383) + "... (18000 bytes)"},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        ScenarioPlayer::journal("alert", c.value);
        expected.push_back("alert " + c.written);
    }
    EXPECT_EQ(journal, expected);
}

}  // namespace
}  // namespace app::testing
