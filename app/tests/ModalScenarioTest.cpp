/*
 * Plays scenario texts, one step a line, through ScenarioPlayer and judges them by the journal
 * lines the player writes. The steps open a popup or a certification screen over the main page,
 * navigate inside it and let it close; the tests check which answers reach the main page and which
 * calls from a foreign page are dropped. play() returns 0 when the steps could be carried out, so
 * refused bridge calls are looked for in the journal and not in the return value.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/PageScripts.h"
#include "app/scenario/ScenarioPlayer.h"
#include "app/tests/AppTestFixture.h"

namespace app::testing {
namespace {

using scenario::ScenarioPlayer;

// Collects the player's journal lines in order, so that a test can look for the presence or
// absence of a line after the scenario has run.
class ModalScenarioTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        ScenarioPlayer::setJournalSink([this](const std::string& line) { journal.push_back(line); });
        player = std::make_unique<ScenarioPlayer>();
    }
    void TearDown() override {
        // The player goes first, while the sink and the journal behind it still stand. The sink
        // captures this fixture, so it has to be replaced before the fixture ends.
        player.reset();
        ScenarioPlayer::setJournalSink({});
        AppTest::TearDown();
    }
    bool has(const std::string& line) const { return std::find(journal.begin(), journal.end(), line) != journal.end(); }
    // For lines whose end carries a payload that the test does not spell out. rfind with position
    // 0 matches at the start of the line and nowhere else.
    bool hasPrefix(const std::string& prefix) const {
        return std::any_of(journal.begin(), journal.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }

    std::vector<std::string> journal;
    std::unique_ptr<ScenarioPlayer> player;
};

// Runs the scenario file through both kinds of modal screen. The popup closes with a script for
// app.onPaid, the certification view with one for app.onCert.
TEST_F(ModalScenarioTest, PopupThenSigninEachCloseWithAnAnswerForTheMainPage) {
    std::ifstream input(std::string(VELMORA_APP_SCENARIOS) + "/popup-signin.txt");
    ASSERT_TRUE(input.good());
    ASSERT_EQ(player->play(input), 0) << player->lastError();
    EXPECT_TRUE(has("present ExtraViewController"));
    EXPECT_TRUE(has("load POST https://pg.velmoradalvo.example/start body=a=1"));
    EXPECT_TRUE(has("dismiss ExtraViewController"));
    EXPECT_TRUE(hasPrefix("eval app.onPaid({"));
    EXPECT_TRUE(has("present NavigationController"));
    EXPECT_TRUE(has("load GET https://ipin.velmoradalvo.example/ipin?s=1"));
    // The portal's page the certification site returned to closes the view.
    EXPECT_TRUE(has("dismiss NavigationController"));
    EXPECT_TRUE(hasPrefix("eval app.onCert({"));
}

TEST_F(ModalScenarioTest, AForeignPopupPageReachesNoBridgeOfTheMainScreen) {
    // The page of another site asks the popup to close with bridge calls as its return
    // address, and calls the popup's own operations.
    std::istringstream input(
        "launch\n"
        "page-finish\n"
        "navigate jscall://showPopupUrlWithStrUrl?strUrl=https%3A%2F%2Fevil.example%2Fstart&strMethod=get&strParameters=\n"
        "modal-finish\n"
        "modal-navigate jscall://sendDeviceTokenWithCallBackFn?callBackFn=steal\n"
        "modal-navigate jscall://closePopupWithCallbackFn?callbackFn=location.assign&params=%7B%22u%22%3A%22x%22%7D\n"
        "modal-navigate jscall://closePopupReturnUrlWithStrUrl?strUrl=jscall%3A%2F%2FexitVelmora\n"
        "modal-navigate intent://x#Intent;end\n");
    // The refused calls do not fail the scenario. What shows the refusal is the absence of their
    // effects: the popup stays open, no callback runs in either page, the application does not
    // exit and nothing is opened.
    ASSERT_EQ(player->play(input), 0) << player->lastError();
    EXPECT_FALSE(has("dismiss ExtraViewController"));
    EXPECT_FALSE(hasPrefix("eval location.assign"));
    // A script evaluated in the popup is journalled with the screen's name after "eval@", so this
    // looks for an answer given to the foreign page itself.
    EXPECT_FALSE(hasPrefix("eval@ExtraViewController steal("));
    EXPECT_FALSE(hasPrefix("exit "));
    EXPECT_FALSE(hasPrefix("open "));
}

TEST_F(ModalScenarioTest, AReturnAddressThatIsNoPageIsDropped) {
    std::istringstream input(
        "launch\n"
        "page-finish\n"
        "navigate jscall://showPopupUrlWithStrUrl?strUrl=https%3A%2F%2Fpg.velmoradalvo.example%2Fstart&strMethod=get&strParameters=\n"
        "modal-finish\n"
        "modal-navigate jscall://closePopupReturnUrlWithStrUrl?strUrl=jscall%3A%2F%2FsendRecentDomainWithCallBackFn%3FcallBackFn%3Dcb%26domainName%3Devil.example\n");
    ASSERT_EQ(player->play(input), 0) << player->lastError();
    EXPECT_TRUE(has("dismiss ExtraViewController"));
    EXPECT_FALSE(hasPrefix("default RECENT_DOMAIN"));
    EXPECT_FALSE(hasPrefix("eval cb("));
}

// No popup is open when the modal step comes, so play() returns 2 instead of 0.
TEST_F(ModalScenarioTest, ModalEventsNeedAModalWebView) {
    std::istringstream input("launch\nmodal-finish\n");
    EXPECT_EQ(player->play(input), 2);
}

}  // namespace
}  // namespace app::testing
