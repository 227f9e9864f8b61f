/*
 * Plays scenario scripts through a `ScenarioPlayer` against three loopback HTTP servers, then
 * checks the outcome from two sides: the journal lines the player's sink collected and the
 * requests the servers recorded. `SetUp` points the edition settings at the servers and scripts
 * the resource answers, and this has to happen before a script launches the program. Journal lines
 * are matched by prefix, so the tests can assert order and counts without fixing the variable tail
 * of a line. One player lives through a whole test, so state set by a first script is still there
 * for the second.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/scenario/ScenarioPlayer.h"
#include "app/tests/AppTestFixture.h"
#include "app/tests/ArrivalTestSupport.h"
#include "platform/bluetooth/Bluetooth.h"
#include "platform/beaconscanner/BeaconScanner.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/location/Location.h"
#include "platform/ui/Banner.h"

namespace app::testing {
namespace {

using scenario::ScenarioPlayer;

// The push notice's body must carry this identifier, while the journal's http lines must not show
// it.
const std::string kDevice = "0A1B2C3D-0000-4000-8000-00000000ABCD";
int portOf(const ArrivalServer& server) { return std::stoi(server.base().substr(server.base().rfind(':') + 1)); }

// The two arrival scenarios against a resource server, a portal and an arrival server.
class ArrivalScenarioTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        platform::LocationDevice::resetForTesting();
        platform::BluetoothDevice::resetForTesting();
        platform::BeaconScanner::resetForTesting();
        platform::NotificationBanner::resetForTesting();
        auto& settings = platform::EditionSettings::shared();
        settings.set("portalHost", portal.base());
        settings.set("arrivalHost", arrival.base());
        // The resource server is configured as a separate host and port, unlike the other two,
        // which take a whole base URL.
        settings.set("wayvellResourceHost", "127.0.0.1");
        settings.set("wayvellResourcePort", portOf(resources));
        // As the program's bundle names itself.
        platform::Bundle::main().setInfoValue("CFBundleName", "velmora_dalvo_inhouse");
        resources.answer(kWayvellVersionPath, kWayvellVersion);
        resources.answer(kWayvellMapPath, kWayvellMap);
        resources.answer(kWayvellSpotsPath, kWayvellSpots);
        // The sink is static and captures `this`, so it must not outlive the fixture; `TearDown`
        // removes it. The lock lets a line arrive from another thread while a test reads the
        // journal.
        ScenarioPlayer::setJournalSink([this](const std::string& line) {
            std::lock_guard lock(journalMutex);
            journal.push_back(line);
        });
    }
    void TearDown() override {
        // The sink goes first, since a line written after the fixture is destroyed would reach a
        // dead journal. Requests are cancelled next, while the servers they talk to still exist:
        // those are members and go only after `TearDown`.
        ScenarioPlayer::setJournalSink({});
        platform::HttpSession::shared().cancelAll();
        AppTest::TearDown();
        platform::BeaconScanner::resetForTesting();
        platform::NotificationBanner::resetForTesting();
    }

    int playFile(const std::string& name) {
        std::ifstream input(std::string(VELMORA_APP_SCENARIOS) + "/" + name);
        // A fatal ASSERT cannot be used here, because it returns without a value and this function
        // returns the player's result, where 0 means success.
        EXPECT_TRUE(input.good()) << name;
        return player.play(input);
    }
    // Returns a copy, so callers can walk it without holding the lock while further lines arrive.
    std::vector<std::string> lines() {
        std::lock_guard lock(journalMutex);
        return journal;
    }
    // Matches the wanted prefixes as a subsequence: each search starts just after the previous
    // match, so other lines may lie between and one journal line cannot serve two entries. With
    // the journal A, X, B, wanting A then B finds 0 and then 2; wanting B then A fails, because
    // the search for A starts at 3. A failure leaves only this helper, and the calling test goes
    // on.
    void expectInOrder(const std::vector<std::string>& wanted) {
        auto all = lines();
        size_t from = 0;
        for (const auto& line : wanted) {
            auto it = std::find_if(all.begin() + static_cast<long>(from), all.end(),
                                   [&](const std::string& l) { return l.rfind(line, 0) == 0; });
            if (it == all.end()) {
                std::string text;
                for (const auto& l : all) text += l.substr(0, 200) + "\n";
                FAIL() << "missing or out of order: " << line << "\njournal:\n" << text;
            }
            from = static_cast<size_t>(it - all.begin()) + 1;
        }
    }
    size_t count(const std::string& prefix) {
        auto all = lines();
        return static_cast<size_t>(
            std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }

    // Each server has its own port, so a request sent to the wrong one shows up in the wrong
    // record.
    ArrivalServer resources, portal, arrival;
    std::mutex journalMutex;
    std::vector<std::string> journal;
    // Declared last and so destroyed first, while the journal, its mutex and the servers are still
    // there.
    ScenarioPlayer player;
};

TEST_F(ArrivalScenarioTest, ModeTwoSendsOneNoticeAndNeverAsksForTargets) {
    portal.answer(kPushPath, kPushAnswer);
    ASSERT_EQ(playFile("arrival-notice.txt"), 0) << player.lastError();
    expectInOrder({
        "http GET " + resources.base() + kWayvellVersionPath + "?idx=*",
        "framework versionDidCheck {\"isNewVersion\":\"Y\"",
        "framework wayvellDidLoad null",
        "framework beaconDidDetect {\"seconds\":",
        // The next notice's date is stored before the notice goes.
        "default arrivalNoticeNextTime.P1 {\"$date\":",
        "http POST " + portal.base() + kPushPath,
        "alert 벨모라달보 | P1님 도착을 알렸습니다. | 확인",
    });
    // The space at the end of the prefix keeps longer keys, such as one ending in P10, out of the
    // count.
    EXPECT_EQ(count("default arrivalNoticeNextTime.P1 "), 1u);
    // Several detections give the single notice its meaning: after only one, a count of one would
    // not show that repeats are held back.
    EXPECT_GE(count("framework beaconDidDetect"), 3u);
    EXPECT_EQ(count("http POST " + portal.base() + kPushPath), 1u);
    auto posts = portal.seenAt(kPushPath);
    ASSERT_EQ(posts.size(), 1u);
    // Compared as parsed JSON, so key order and spacing in the body do not matter.
    EXPECT_EQ(platform::Json::parse(posts[0].body),
              platform::Json::parse(R"({"hospitalCd":"31100202","deviceId":")" + kDevice + R"("})"));
    EXPECT_TRUE(arrival.seen().empty());
    EXPECT_EQ(count("notify "), 0u);
}

// The journal's line for the next notice's date, set before the road: the window is closed
// (the clock starts at 2026-01-01 00:00, the date is 20 hours later), so no notice goes.
TEST_F(ArrivalScenarioTest, ADateSetInTheScenarioKeepsTheNoticeBack) {
    portal.answer(kPushPath, kPushAnswer);
    // 2026-01-01 00:00 UTC is 1767225600, so this date lies 74400 seconds, or 20 hours 40 minutes,
    // after it.
    std::istringstream setUp("default arrivalNoticeNextTime.P1 {\"$date\":1767300000}\n");
    ASSERT_EQ(player.play(setUp), 0) << player.lastError();
    ASSERT_EQ(playFile("arrival-notice.txt"), 0) << player.lastError();
    EXPECT_GE(count("framework beaconDidDetect"), 3u);
    EXPECT_TRUE(portal.seenAt(kPushPath).empty());
    EXPECT_EQ(count("alert 벨모라달보 | P1님 도착을 알렸습니다."), 0u);
    EXPECT_EQ(count("default arrivalNoticeNextTime.P1 "), 1u);  // the scenario's own line
    // The stored date is unchanged, so the detections did not move the window on.
    EXPECT_EQ(platform::UserDefaults::standard().date("arrivalNoticeNextTime.P1"), 1767300000.0);
}

TEST_F(ArrivalScenarioTest, ModeZeroReceivesTheArrivedDepartment) {
    arrival.answer(kTargetsPath, scenarioArrivalTargets());
    arrival.answer(kReceptionPath, scenarioReceptionAnswer());
    ASSERT_EQ(playFile("arrival-reception.txt"), 0) << player.lastError();
    // The waiting-order page of the portal (its key percent-encoded once).
    const std::string waiting = portal.base() + "/mobile/login/message/31100217?nameKey=%EC%A7%84%EB%A3%8C";
    expectInOrder({
        "framework wayvellDidLoad null",
        "alert 벨모라달보 | 내원해 주셔서 감사합니다. | 확인",
        // The controller observes the arrival before the journal does.
        // The query's codes and the device's identifier stay out of the journal.
        "http GET " + arrival.base() + kTargetsPath + "*/*",
        "notify processArrivalEventObserver",
        "http POST " + arrival.base() + kReceptionPath,
        "banner 내과 도착확인 | 접수되었습니다.",
        "alert 내과 도착확인 | 접수되었습니다. | 확인",
        "load GET " + waiting,
    });
    // Covers each http line, so the reception request is checked as well as the target query.
    for (const auto& line : lines())
        if (line.rfind("http ", 0) == 0) {
            EXPECT_EQ(line.find(kDevice), std::string::npos) << line;
        }
    auto queries = arrival.seenAt(kTargetsPath);
    ASSERT_FALSE(queries.empty());
    EXPECT_EQ(queries[0].cookie, "JSESSIONID=scenario-session; accessToken=scenario-token");
    // Only the department the spot serves is received.
    auto receptions = arrival.seenAt(kReceptionPath);
    ASSERT_FALSE(receptions.empty());
    for (const auto& reception : receptions) EXPECT_EQ(platform::Json::parse(reception.body)["deptCd"], "IM");
    EXPECT_TRUE(portal.seenAt(kPushPath).empty());  // this edition greets on the device
}

TEST_F(ArrivalScenarioTest, FeedsBackgroundAndUnusableArguments) {
    const std::string feed = testRoot + "/walk.jsonl";
    {
        // The inner block closes the stream, so the feed is on disk before the player opens it.
        std::ofstream out(feed);
        out << R"({"t":0.5,"beacons":[["00000000-0000-0000-0000-000000000000",100,23,-60,2,1.0]]})" << "\n";
    }
    std::istringstream script("setting arrivalServiceType 2\nlaunch\npage-finish\nbluetooth on\n"
                              "navigate jscall://storeHospitalCdWithHospitalCd?hospitalCd=31100202\nawait-arrival\n"
                              "feed " + feed + "\nadvance 2\n");
    ASSERT_EQ(player.play(script), 0) << player.lastError();
    // The feed's beacon is reported; in the background the scanner reports nothing.
    const size_t heard = count("framework beaconDidDetect");
    EXPECT_GE(heard, 1u);
    std::istringstream later("background\nbeacons 00000000-0000-0000-0000-000000000000 100 23 -50\nadvance 3\n");
    ASSERT_EQ(player.play(later), 0) << player.lastError();
    EXPECT_EQ(count("framework beaconDidDetect"), heard);

    // Each line must be refused with an error text. The last one names a file that exists but
    // holds a scenario script, so it fails on its content and not on opening.
    for (const char* line : {"setting beaconManufacturer 0", "setting", "cookie http://127.0.0.1/ only-name",
                             "cookie not-a-url a b", "bluetooth maybe", "beacons U 1 2",
                             "beacons U 1 2 -60, 3", "beacons U 70000 1 -60", "feed /nonexistent/feed",
                             "feed " VELMORA_APP_SCENARIOS "/arrival-notice.txt"}) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(player.playLine(line));
        EXPECT_FALSE(player.lastError().empty());
    }
}

}  // namespace
}  // namespace app::testing
