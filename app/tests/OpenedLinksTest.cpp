// A link handed to the system is told in the journal and the log by its scheme, its host and
// the number of its parameters: its path and query hold the patient's values, and a telephone
// number or a mail address is itself one.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <mutex>
#include <sstream>

#include "app/WebOrigins.h"
#include "app/scenario/ScenarioPlayer.h"
#include "app/tests/AppTestFixture.h"
#include "platform/foundation/Log.h"

namespace app::testing {
namespace {

using scenario::ScenarioPlayer;

TEST(OpenedLinks, AreWrittenOutByTheirSchemeHostAndNumberOfParameters) {
    struct Case {
        std::string link;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"https://Partner.example/app/patients/12345?name=%ED%99%8D&mobileNo=01012345678&ci=AbC%2B1%3D%3D",
         "https://partner.example (3 parameters)"},
        {"http://127.0.0.1:8080/records/9001011234567", "http://127.0.0.1 (0 parameters)"},
        {"https://hong:secret@partner.example/a?rrn=9001011234567#01012345678", "https://partner.example (1 parameter)"},
        // As requestOpenAppWithTarget builds it: the values as they came (Korean, JSON, a blank).
        {"https://partner.example/app?name=홍길동&mobileNo=01012345678&ci={\"k\":\"v w\"}",
         "https://partner.example (3 parameters)"},
        {"https://partner.example/app?", "https://partner.example (0 parameters)"},
        {"https://[::1]:8443/x?a=1", "https://[::1] (1 parameter)"},
        {"tel:01012345678", "tel: (a number)"},
        {"TEL:+82-10-1234-5678", "tel: (a number)"},
        {"sms:01012345678?body=홍길동%20검사결과", "sms: (a number)"},
        {"mailto:hong.gildong@example.com?subject=결과", "mailto: (an address)"},
        {"velmorapharm://open?patientId=PID-12345&n=2", "velmorapharm://open (2 parameters)"},
        {"velmorapharm:open?patientId=PID-12345", "velmorapharm: (1 parameter)"},
        {"01012345678", "(unreadable)"},
        {"https://병원.example/app?name=홍길동", "https: (unreadable)"},
        {"https://exa mple.com/?name=홍길동", "https: (unreadable)"},
        {"https:///records?rrn=9001011234567", "https: (unreadable)"},
        {"https://" + std::string(300, 'a') + "/x?y=1", "https://" + std::string(253, 'a') + "... (300 bytes) (1 parameter)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(openedUrlForJournal(c.link), c.shown);
    }
}

// The page's call with the patient's values, to each kind of link: the journal's "open" line,
// the log (each line, and the maker logger's history) and what the call prints hold none of
// them.
class OpenedLinksTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        ScenarioPlayer::setJournalSink([this](const std::string& line) { journal.push_back(line); });
        platform::Log::setSink([this](platform::LogLevel, const std::string& tag, const std::string& message) {
            std::lock_guard<std::mutex> lock(mutex);
            log.push_back(tag + " " + message);
        });
        player = std::make_unique<ScenarioPlayer>();
    }

    void TearDown() override {
        player.reset();
        platform::Log::setSink({});
        ScenarioPlayer::setJournalSink({});
        AppTest::TearDown();
    }

    std::mutex mutex;
    std::vector<std::string> journal;
    std::vector<std::string> log;
    std::unique_ptr<ScenarioPlayer> player;
};

TEST_F(OpenedLinksTest, ACallWithThePatientsValuesLeavesNoneOfThemInTheJournalOrTheLog) {
    const std::vector<std::string> values = {"홍길동", "01012345678", "9001011234567", "CI0x7Fq9Zr"};
    const std::string args = "{\"name\":\"홍길동\",\"mobileNo\":\"01012345678\",\"rrn\":\"9001011234567\","
                             "\"ci\":\"CI0x7Fq9Zr\"}";
    struct Case {
        std::string target;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"https://partner.example/app/01012345678", "open https://partner.example (4 parameters)"},
        {"http://partner.example/app", "open http://partner.example (4 parameters)"},
        {"tel:01012345678", "open tel: (a number)"},
        {"sms:01012345678", "open sms: (a number)"},
        {"mailto:01012345678@example.com", "open mailto: (an address)"},
        {"velmorapharm://open", "open velmorapharm://open (4 parameters)"},
    };
    // Every byte but letters and digits escaped, as a page's encodeURIComponent does at least.
    auto encoded = [](const std::string& text) {
        std::string out;
        for (unsigned char c : text) {
            if (std::isalnum(c)) {
                out += static_cast<char>(c);
            } else {
                char escape[4];
                std::snprintf(escape, sizeof escape, "%%%02X", c);
                out += escape;
            }
        }
        return out;
    };
    std::string scenario = "installed tel\ninstalled sms\ninstalled mailto\ninstalled velmorapharm\n"
                           "launch\npage-finish\n";
    for (const auto& c : cases)
        scenario += "navigate jscall://requestOpenAppWithTarget?target=" + encoded(c.target) +
                    "&callBackArgs=" + encoded(args) + "\n";
    std::istringstream input(scenario);
    const int status = player->play(input);
    const auto history = linesOnceOut();
    ASSERT_EQ(status, 0) << player->lastError();
    // What the call prints is the log's lines tagged "print".
    std::string printed;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& line : log)
            if (line.rfind("print ", 0) == 0) printed += line.substr(6) + "\n";
    }

    std::vector<std::string> opened;
    for (const auto& line : journal)
        if (line.rfind("open ", 0) == 0) opened.push_back(line);
    std::vector<std::string> wanted;
    for (const auto& c : cases) wanted.push_back(c.shown);
    EXPECT_EQ(opened, wanted);
    // The links went to the system whole.
    ASSERT_EQ(platform::Application::shared().openedUrls().size(), cases.size());
    EXPECT_EQ(platform::Application::shared().openedUrls().front().url,
              "https://partner.example/app/01012345678?name=홍길동&mobileNo=01012345678&rrn=9001011234567&ci=CI0x7Fq9Zr");
    // And the call left its lines.
    EXPECT_NE(printed.find("실행할 앱 스키마 및 파라미터: https://partner.example (4 parameters)\n"), std::string::npos)
        << printed;
    EXPECT_TRUE(std::any_of(history.begin(), history.end(), [](const std::string& line) {
        return line.rfind("requestOpenApp(target:callBackArgs:)", 0) == 0;
    }));
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& value : values) {
        SCOPED_TRACE(value);
        for (const auto& line : journal) EXPECT_EQ(line.find(value), std::string::npos) << line;
        for (const auto& line : log) EXPECT_EQ(line.find(value), std::string::npos) << line;
        for (const auto& line : history) EXPECT_EQ(line.find(value), std::string::npos) << line;
        EXPECT_EQ(printed.find(value), std::string::npos) << printed;
    }
}

}  // namespace
}  // namespace app::testing
