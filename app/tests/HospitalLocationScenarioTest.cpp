/*
 * Feeds location events to the scenario player as text and checks what comes out: the page scripts
 * journalled for a whole scenario file, or result 2 for a line it cannot use. The journal sink is
 * static but writes into the fixture's vector, so it is set and cleared around each test.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/LocationManagerClass.h"
#include "app/scenario/ScenarioPlayer.h"
#include "app/tests/AppTestFixture.h"
#include "platform/location/Location.h"

namespace app::testing {
namespace {

using scenario::ScenarioPlayer;

class HospitalLocationScenarioTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        platform::LocationDevice::resetForTesting();
        LocationManagerClass::resetForTesting();
        ScenarioPlayer::setJournalSink([this](const std::string& line) { journal.push_back(line); });
    }
    void TearDown() override {
        // The sink captures this fixture, so it must go first; a later line would otherwise be
        // written into a destroyed vector.
        ScenarioPlayer::setJournalSink({});
        AppTest::TearDown();
        LocationManagerClass::resetForTesting();
        platform::LocationDevice::resetForTesting();
    }
    int play(const std::string& text) {
        std::istringstream input(text);
        return player.play(input);
    }

    std::vector<std::string> journal;
    ScenarioPlayer player;
};

TEST_F(HospitalLocationScenarioTest, GpsRequestsAnsweredFromTheScenario) {
    std::ifstream input(std::string(VELMORA_APP_SCENARIOS) + "/location-gps.txt");
    ASSERT_TRUE(input.good());
    ASSERT_EQ(player.play(input), 0) << player.lastError();
    std::vector<std::string> answers;
    for (const auto& line : journal)
        if (line.rfind("eval onGps(", 0) == 0) answers.push_back(line);
    const std::string refused = R"(eval onGps('{"success":"false","message":"위치정보를 사용할 권한이 없습니다."}'))";
    EXPECT_EQ(answers, (std::vector<std::string>{
                           R"(eval onGps('{"success":"true","latitude":"37.5","longitude":"127.0"}'))",
                           refused,
                           R"(eval onGps('{"success":"true","latitude":"37.4","longitude":"127.2"}'))",
                           refused,
                       }));
}

TEST_F(HospitalLocationScenarioTest, UnusableArgumentsStopThePlayer) {
    // The lines fail for different reasons, such as a surplus word, a missing longitude, latitude
    // 91 above the limit of 90, or a fractional error code.
    for (const char* line : {"location-services maybe\n", "location-services on off\n", "location-fix 37.5\n",
                             "location-fix 91 0\n", "location-fix a b\n", "location-error\n", "location-error 1.5\n"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(play(line), 2);
        // The stop must come from the arguments, not from a refusal of the event as a whole.
        EXPECT_EQ(player.lastError().find("cannot play this event"), std::string::npos) << player.lastError();
    }
    // The same player has stopped seven times by now, so a failed play must not block the next
    // one.
    EXPECT_EQ(play("location-services off\nlocation-fix 37.5 127\nlocation-error 1\n"), 0) << player.lastError();
    EXPECT_FALSE(platform::LocationDevice::shared().servicesEnabled());
}

}  // namespace
}  // namespace app::testing
