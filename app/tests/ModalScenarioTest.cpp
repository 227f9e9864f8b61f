#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/PageScripts.h"
#include "app/scenario/ScenarioPlayer.h"
#include "app/tests/AppTestFixture.h"

namespace app::testing {
namespace {

using scenario::ScenarioPlayer;

class ModalScenarioTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        ScenarioPlayer::setJournalSink([this](const std::string& line) { journal.push_back(line); });
        player = std::make_unique<ScenarioPlayer>();
    }
    void TearDown() override {
        player.reset();
        ScenarioPlayer::setJournalSink({});
        AppTest::TearDown();
    }
    bool has(const std::string& line) const { return std::find(journal.begin(), journal.end(), line) != journal.end(); }
    bool hasPrefix(const std::string& prefix) const {
        return std::any_of(journal.begin(), journal.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }

    std::vector<std::string> journal;
    std::unique_ptr<ScenarioPlayer> player;
};

TEST_F(ModalScenarioTest, PopupThenSigninEachCloseWithAnAnswerForTheMainPage) {
    std::ifstream input(std::string(VELMORA_APP_SCENARIOS) + "/popup-signin.txt");
    ASSERT_TRUE(input.good());
    ASSERT_EQ(player->play(input), 0) << player->lastError();
    EXPECT_TRUE(has("present ExtraViewController"));
    EXPECT_TRUE(has("load POST https://pay.example/start body=a=1"));
    EXPECT_TRUE(has("dismiss ExtraViewController"));
    EXPECT_TRUE(hasPrefix("eval app.onPaid({"));
    EXPECT_TRUE(has("present NavigationController"));
    EXPECT_TRUE(has("load GET https://ipin.velmoradalvo.example/ipin?s=1"));
    EXPECT_TRUE(hasPrefix("eval app.onCert({"));
}

TEST_F(ModalScenarioTest, ModalEventsNeedAModalWebView) {
    std::istringstream input("launch\nmodal-finish\n");
    EXPECT_EQ(player->play(input), 2);
}

}  // namespace
}  // namespace app::testing
