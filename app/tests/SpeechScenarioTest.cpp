/*
 * Plays scenario text, one command per line, through the player and checks the journal lines it
 * produces. Journal lines reach the fixture through a static sink, so the sink must be set before
 * anything is played and cleared before the fixture goes.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "app/scenario/ScenarioPlayer.h"
#include "app/tests/AppTestFixture.h"
#include "platform/avfoundation/AVFoundation.h"

namespace app::testing {
namespace {

using scenario::ScenarioPlayer;

class SpeechScenarioTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        platform::SpeechSynthesizer::resetForTesting();
        platform::AudioSession::resetForTesting();
        platform::SilentSwitchDetector::resetForTesting();
        // The lambda holds this fixture's pointer, which is why TearDown replaces the sink with an
        // empty one; left in place, it would write into a destroyed journal.
        ScenarioPlayer::setJournalSink([this](const std::string& line) { journal.push_back(line); });
        player = std::make_unique<ScenarioPlayer>();
    }
    void TearDown() override {
        player.reset();
        ScenarioPlayer::setJournalSink({});
        platform::SilentSwitchDetector::resetForTesting();
        AppTest::TearDown();
    }
    int play(const std::string& text) {
        std::istringstream input(text);
        return player->play(input);
    }
    // Matches a whole line anywhere in the journal, so these checks do not prove the order of the
    // lines.
    bool has(const std::string& line) const { return std::find(journal.begin(), journal.end(), line) != journal.end(); }

    std::vector<std::string> journal;
    std::unique_ptr<ScenarioPlayer> player;
};

TEST_F(SpeechScenarioTest, SpokenSharedAndRecognisedTextsAreJournalled) {
    platform::AudioSession::shared().setRecordPermission(platform::RecordPermission::Granted);
    ASSERT_EQ(play("launch\n"
                   "page-finish\n"
                   "navigate jscall://requestSpeakOutWithSpeakMessage?speakMessage=%EC%95%88%EB%82%B4\n"
                   "navigate jscall://textDataShareWithTextData?textData=abc\n"
                   "listen\n"
                   "speech-final 안녕\n"
                   "tts-answer 200\n"),
              0)
        << player->lastError();
    // The percent escapes arrive decoded: %EC%95%88 is 안 and %EB%82%B4 is 내, both UTF-8.
    EXPECT_TRUE(has("speak 안내"));
    EXPECT_TRUE(has("present ActivityViewController"));
    EXPECT_TRUE(has("share abc"));
    EXPECT_TRUE(has("present ListenViewController"));
    EXPECT_TRUE(has("eval sendClovaSpeechRecognition('{\"resultText\":\"안녕\"}')"));
    EXPECT_TRUE(has("dismiss ListenViewController"));
    // An argument the command cannot take makes play return non-zero.
    EXPECT_NE(play("tts-answer x\n"), 0);
    EXPECT_NE(play("calendar-access maybe\n"), 0);
}

}  // namespace
}  // namespace app::testing
