#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/scenario/ScenarioPlayer.h"
#include "app/tests/AppTestFixture.h"

namespace app::testing {
namespace {

using scenario::ScenarioPlayer;

class PushScenarioTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        ScenarioPlayer::setJournalSink([this](const std::string& line) { journal.push_back(line); });
    }
    void TearDown() override {
        ScenarioPlayer::setJournalSink({});
        AppTest::TearDown();
    }

    int play(const std::string& text) {
        std::istringstream input(text);
        return player.play(input);
    }
    int playFile(const std::string& name) {
        std::ifstream input(std::string(VELMORA_APP_SCENARIOS) + "/" + name);
        EXPECT_TRUE(input.good()) << name;
        return player.play(input);
    }
    void expectInOrder(const std::vector<std::string>& wanted) {
        size_t from = 0;
        for (const auto& line : wanted) {
            auto it = std::find(journal.begin() + static_cast<long>(from), journal.end(), line);
            ASSERT_NE(it, journal.end()) << "missing or out of order: " << line;
            from = static_cast<size_t>(it - journal.begin()) + 1;
        }
    }
    size_t count(const std::string& prefix) const {
        return static_cast<size_t>(std::count_if(journal.begin(), journal.end(),
                                                 [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }

    std::vector<std::string> journal;
    ScenarioPlayer player;
};

const std::string kPage = "https://portal.velmoradalvo.example/mobile/login/message/31100217?nameKey=";

TEST_F(PushScenarioTest, TappedPushFromLaunchToTheLoadedPage) {
    ASSERT_EQ(playFile("push-tap.txt"), 0) << player.lastError();
    expectInOrder({
        "load GET https://portal.velmoradalvo.example/mobile/login",
        "notification-response completed",
        "load GET " + kPage + "MSG-20260101-0042",
    });
    EXPECT_EQ(count("alert "), 0u);
}

TEST_F(PushScenarioTest, ForegroundPushesAskFirst) {
    ASSERT_EQ(playFile("push-foreground.txt"), 0) << player.lastError();
    expectInOrder({
        "notification-presentation sound",
        "alert 진료 안내 | 새 메시지가 도착했습니다. | 보기 / 닫기",
        "load GET " + kPage + "MSG-7",
        "notification-presentation sound",
        "alert 벨모라달보 | 오늘은 휴진입니다. | 확인",
    });
    EXPECT_EQ(count("load GET " + kPage), 1u);
}

TEST_F(PushScenarioTest, UnusableArgumentsStopThePlayer) {
    for (const char* line : {"push-tap\n", "push-tap {not json\n", "push-foreground [1,2]\n"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(play(line), 2);
        // The player says why, not only that it could not.
        EXPECT_NE(player.lastError().find("expected a JSON object"), std::string::npos) << player.lastError();
    }
}

}  // namespace
}  // namespace app::testing
