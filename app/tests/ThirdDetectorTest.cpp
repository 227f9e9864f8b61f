// The third beacon detector: its spot list from the server or the stored copy, the pick and
// confirmation over ranging batches, the change flags, the process-wide offsets and presence.
#include <gtest/gtest.h>

#include "app/Arrival/ZVBeaconController.h"
#include "app/tests/AppTestFixture.h"
#include "app/tests/ArrivalTestSupport.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/location/Location.h"
#include "platform/ui/AlertView.h"

namespace app::testing {
namespace {

using platform::Json;
using Strings = std::vector<std::string>;
using Op = ZVBeaconControllerDelegate::Operation;

constexpr const char kDetectorSite[] = "5A4BCFCE-174E-4BAC-A814-092E77F6B7E5";

// Everything the detector tells its delegate, as lines.
class DetectorDelegate : public ZVBeaconControllerDelegate {
public:
    bool respondsTo(Op op) const override { return op != Op::Welcome || withWelcome; }
    void ZVBeaconControllerWelcome(const Item_ZVSpotData& spot) override { events.push_back("welcome " + spot.spotKey()); }
    void ZVBeaconControllerArrived(const Item_ZVSpotData& spot, bool building, bool floor) override {
        events.push_back("arrived " + spot.spotKey() + (building ? " building" : "") + (floor ? " floor" : ""));
    }
    void ZVBeaconControllerSendMSG(const std::string& message) override { messages.push_back(message); }

    bool withWelcome = true;
    Strings events;
    Strings messages;
};

Json detectorSpot(int major, int minor, const std::string& building, const std::string& floor,
                  const std::string& name = "") {
    return {{"major", major}, {"minor", minor}, {"dept_building", building}, {"dept_floor", floor}, {"dept_name", name}};
}

class ThirdDetectorTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        platform::LocationDevice::resetForTesting();
        platform::AlertView::resetForTesting();
        ZVBeaconController::resetSharedController();
        ZVBeaconController::resetProcessSettingsForTesting();
        for (const char* name : {ZVBeaconController::kProgressShow, ZVBeaconController::kProgressHide})
            platform::NotificationCenter::defaultCenter().addObserver(name, [this, name](const platform::Notification&) {
                progress.push_back(name);
            });
    }
    void TearDown() override {
        platform::Log::setSink({});
        platform::HttpSession::shared().cancelAll();
        pump();
        ZVBeaconController::resetSharedController();
        ZVBeaconController::resetProcessSettingsForTesting();
        platform::LocationDevice::resetForTesting();
        AppTest::TearDown();
    }

    // The shared detector with the test's delegate, one target UUID and the spot list address.
    std::shared_ptr<ZVBeaconController> detector(const std::string& url) {
        auto zv = ZVBeaconController::sharedController();
        zv->setDelegate(log);
        zv->addControllerTargetUUID(kDetectorSite);
        zv->setControllerCmsURL(url);
        return zv;
    }
    std::string cachePath() const {
        return platform::ApplicationHome::documentsPath() + "/" + ZVBeaconController::kCacheFileName;
    }
    bool waitForMessage(const std::string& message) {
        return main().runUntil(
            [&] { return std::find(log->messages.begin(), log->messages.end(), message) != log->messages.end(); }, 120.0);
    }
    bool waitForRequests() {
        return main().runUntil([] { return ArrivalActivity::pending() == 0; }, 120.0);
    }
    // One ranging batch of the site's beacons (major, minor, RSSI) through the device.
    void batch(const std::vector<std::tuple<int, int, int>>& beacons) {
        std::vector<platform::CLBeacon> heard;
        for (const auto& [major, minor, rssi] : beacons)
            heard.push_back(platform::CLBeacon{kDetectorSite, static_cast<uint16_t>(major), static_cast<uint16_t>(minor), rssi});
        platform::LocationDevice::shared().deliverBeacons(heard);
        pump();
    }

    std::shared_ptr<DetectorDelegate> log = std::make_shared<DetectorDelegate>();
    Strings progress;
    std::mutex logMutex;
    Strings logLines;  // what reaches the log, when a test listens
    ArrivalServer server;
};

// ---------------------------------------------------------------- spot list

TEST_F(ThirdDetectorTest, SpotListIsStoredByteForByteAndStartsTheServicesOnce) {
    // The server's failure status does not matter: "result" true is a good answer.
    const std::string answer =
        Json{{"result", true},
             {"spot_data", Json::array({detectorSpot(1, 2, "East", "1", "A"), detectorSpot(1, 2, "East", "1", "B")})}}
            .dump();
    server.answer("/zv/spots", answer, 500);
    std::vector<double> timeouts;
    platform::HttpSession::setRequestObserver(
        [&timeouts](const platform::HttpRequest& request) { timeouts.push_back(request.timeoutSeconds); });
    auto zv = detector(server.base() + "/zv/spots");
    zv->startController();
    ASSERT_TRUE(waitForMessage("Data stored"));
    pump();
    const auto seen = server.seenAt("/zv/spots");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].contentType, "application/x-www-form-urlencoded");
    EXPECT_EQ(seen[0].accept, "application/x-www-form-urlencoded");
    platform::HttpSession::setRequestObserver({});
    EXPECT_EQ(timeouts, std::vector<double>{10});
    EXPECT_EQ(log->messages, (Strings{"=== addNotification ====", "Data isReady", "Data stored",
                                      "=== >>> startService <<< ====", "=== startLocationService ====",
                                      "=== startBeaconService ===="}));
    EXPECT_EQ(platform::fs::readFile(cachePath()), platform::bytesOf(answer));
    ASSERT_EQ(zv->arr_SpotDatas.size(), 2u);
    ASSERT_EQ(zv->dic_SpotDatas.size(), 1u);
    EXPECT_EQ(zv->dic_SpotDatas.at("1,2").spot_name, "B");
    EXPECT_EQ(progress, (Strings{ZVBeaconController::kProgressShow, ZVBeaconController::kProgressHide}));
    // The site's region, ranged once the patient allowed it.
    auto ranged = zv->beaconManager->rangedRegions();
    ASSERT_EQ(ranged.size(), 1u);
    EXPECT_EQ(ranged[0]->identifier(), std::string("ZV_") + kDetectorSite);

    // No address: no request, nothing handled.
    log->messages.clear();
    zv->setControllerCmsURL("");
    zv->startController();
    ASSERT_TRUE(waitForRequests());
    EXPECT_EQ(server.seen().size(), 1u);
    EXPECT_EQ(log->messages, Strings{"=== addNotification ===="});
    EXPECT_TRUE(zv->arr_SpotDatas.empty());
}

TEST_F(ThirdDetectorTest, FailedRequestsFallBackToTheStoredListOnlyWhenThereIsOne) {
    const std::string stored = Json{{"result", "Y"}, {"spot_data", Json::array({detectorSpot(7, 8, "", "")})}}.dump();
    server.answer("/plain", "this is no JSON");
    server.answer("/empty", "", 502);
    struct Case {
        std::string name;
        std::string path;  // what the server answers there; none: it cannot be reached
        bool cached;
        Strings after;  // the messages that follow the error
    };
    const std::vector<Case> cases = {
        {"down without copy", "", false, {"Data error with connection, there is no stored previous data"}},
        {"down with copy", "", true,
         {"Data error with connection, try to use stored previous data", "Data isReady", "Data stored",
          "=== >>> startService <<< ===="}},
        {"text without copy", "/plain", false, {"Data error, there is no stored previous data"}},
        {"text with copy", "/plain", true,
         {"Data error, try to use stored previous data", "Data isReady", "Data stored", "=== >>> startService <<< ===="}},
        // An answer without a body is no answer either.
        {"empty 502 without copy", "/empty", false, {"Data error, there is no stored previous data"}},
        {"empty 502 with copy", "/empty", true,
         {"Data error, try to use stored previous data", "Data isReady", "Data stored", "=== >>> startService <<< ===="}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool down = c.path.empty();
        ZVBeaconController::resetSharedController();
        log->messages.clear();
        progress.clear();
        platform::fs::removeItem(cachePath());
        if (c.cached) {
            ASSERT_TRUE(platform::fs::writeFileAtomic(cachePath(), platform::bytesOf(stored)));
        }
        auto zv = detector(down ? "http://127.0.0.1:1/" : server.base() + c.path);
        zv->startController();
        ASSERT_TRUE(waitForRequests());
        pump();
        // Every answer that was handled hides the progress it showed.
        if (!down || c.cached) {
            ASSERT_FALSE(progress.empty());
            EXPECT_EQ(progress.back(), ZVBeaconController::kProgressHide);
        }
        ASSERT_GE(log->messages.size(), 2u);
        Strings rest(log->messages.begin() + 1, log->messages.end());
        if (down) {
            EXPECT_EQ(rest[0].rfind("===error : ", 0), 0u) << rest[0];
            rest.erase(rest.begin());
        }
        rest.resize(std::min(rest.size(), c.after.size() + 1));
        if (!c.cached) EXPECT_EQ(rest, c.after);
        else EXPECT_EQ(Strings(rest.begin(), rest.begin() + static_cast<long>(c.after.size())), c.after);
        EXPECT_EQ(zv->dic_SpotDatas.size(), c.cached ? 1u : 0u);
        EXPECT_EQ(zv->beaconManager != nullptr, c.cached);
        if (c.cached) {
            EXPECT_EQ(platform::fs::readFile(cachePath()), platform::bytesOf(stored));
        }
    }
}

// An empty list says the site has no spots and replaces the stored one; an answer without a
// list says nothing about the spots, and the stored list stays for the next failure.
TEST_F(ThirdDetectorTest, OnlyAnAnswerWithoutAListKeepsTheStoredList) {
    const std::string stored = kDetectorSpots;
    platform::Log::setSink([this](platform::LogLevel, const std::string&, const std::string& message) {
        std::lock_guard lock(logMutex);
        logLines.push_back(message);
    });
    struct Case {
        std::string answer;
        bool replaces;
    };
    const Case cases[] = {
        {R"({"result":true,"spot_data":[]})", true},
        {R"({"result":"Y","spot_data":[]})", true},
        {R"({"result":true})", false},
        {R"({"result":true,"spot_data":null})", false},
        {R"({"result":true,"spot_data":{"major":1,"minor":2}})", false},
        {R"({"result":true,"spot_data":"[]"})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        ASSERT_TRUE(platform::fs::writeFileAtomic(cachePath(), platform::bytesOf(stored)));
        server.answer("/zv/spots", c.answer);
        ZVBeaconController::resetSharedController();
        log->messages.clear();
        auto zv = detector(server.base() + "/zv/spots");
        zv->startController();
        ASSERT_TRUE(waitForRequests());
        pump();
        platform::Log::flush();
        // Either way nothing is ranged.
        EXPECT_TRUE(zv->arr_SpotDatas.empty());
        EXPECT_EQ(zv->beaconManager, nullptr);
        EXPECT_EQ(platform::fs::readFile(cachePath()), platform::bytesOf(c.replaces ? c.answer : stored));
        std::lock_guard lock(logMutex);
        const bool logged = std::any_of(logLines.begin(), logLines.end(), [](const std::string& line) {
            return line.find("stored spot list is kept") != std::string::npos;
        });
        logLines.clear();
        if (c.replaces) {
            EXPECT_EQ(log->messages, (Strings{"=== addNotification ====", "Data isReady", "Data stored"}));
            EXPECT_FALSE(logged);
        } else {
            EXPECT_EQ(log->messages, (Strings{"=== addNotification ====", "Data isReady"}));
            EXPECT_TRUE(logged);
        }
    }
}

// A peer that keeps the idle time-out at bay: only the exchange's deadline ends the request,
// and then the stored list is used.
TEST_F(ThirdDetectorTest, ATricklingServerEndsAtTheDeadlineWithTheStoredList) {
    platform::EditionSettings::shared().set("arrivalExchangeDeadlineSeconds", 1);
    ASSERT_TRUE(platform::fs::writeFileAtomic(cachePath(), platform::bytesOf(std::string(kDetectorSpots))));
    TricklingServer slow;
    std::vector<double> deadlines;
    platform::HttpSession::setRequestObserver(
        [&deadlines](const platform::HttpRequest& request) { deadlines.push_back(request.deadlineSeconds); });
    auto zv = detector(slow.base() + "/zv/spots");
    zv->startController();
    platform::HttpSession::setRequestObserver({});
    EXPECT_EQ(deadlines, std::vector<double>{1});
    ASSERT_TRUE(waitForMessage("Data error with connection, try to use stored previous data"));
    ASSERT_TRUE(waitForRequests());
    pump();
    EXPECT_EQ(zv->dic_SpotDatas.size(), 2u);
    EXPECT_NE(zv->beaconManager, nullptr);
}

// The answer is handed to main and the program ends before main takes it: the hand-over
// gives up instead of holding the request's thread for good.
TEST_F(ThirdDetectorTest, AHandOverToAStoppedMainLoopReturns) {
    server.answer("/zv/spots", kDetectorSpots);
    pump();
    auto receiver = std::make_shared<int>(0);
    bool handled = false;
    auto request = ZVHTTPRequest::make();
    std::weak_ptr<ZVHTTPRequest> held = request;
    request->setDelegate(receiver, [&handled](const platform::Bytes&) { handled = true; });
    ASSERT_TRUE(request->requestUrl(server.base() + "/zv/spots"));
    request.reset();
    // Main is not turned: the answer waits there.
    auto waitWithoutMain = [](const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    };
    ASSERT_TRUE(waitWithoutMain([] { return platform::MainQueue::shared().pendingCount() > 0; }));
    main().stop();
    EXPECT_TRUE(waitWithoutMain([&held] { return held.expired(); }));
    pump();  // what is left on main, and the stuck thread of a failed run
    EXPECT_FALSE(handled);
}

// ---------------------------------------------------------------- pick and confirmation

TEST_F(ThirdDetectorTest, PickConfirmsAfterARunAndReportsWelcomeThenArrivals) {
    auto zv = detector("");
    zv->processJsonData(Json{{"spot_data", Json::array({detectorSpot(1, 1, "East", "1"), detectorSpot(1, 2, "east ", "2"),
                                                        detectorSpot(1, 3, "West", "NULL")})}});
    pump();
    ASSERT_TRUE(zv->canDeviceBLE);
    const std::vector<std::pair<std::vector<std::tuple<int, int, int>>, Strings>> steps = {
        {{{1, 1, -90}}, {}},                       // at the threshold: no pick
        {{{1, 1, -89}}, {}},                       // first pick of A
        {{{1, 1, 0}, {9, 9, -40}}, {}},            // no signal, no spot: no pick, the run goes on
        {{{1, 1, -80}}, {"welcome 1,1"}},          // second pick in a row
        {{{1, 1, -70}, {1, 2, -70}}, {}},          // equal signals: the earlier one, A stays
        {{{1, 2, -60}, {1, 1, -70}}, {}},          // B's first
        {{{1, 2, -60}}, {}},                       // second
        {{{1, 2, -61}}, {"arrived 1,2 floor"}},    // third: East and "east " are one building
        {{{1, 2, -61}}, {}},                       // staying confirms nothing
        {{{1, 3, -50}}, {}},
        {{{1, 3, -50}}, {}},
        {{{1, 3, -50}}, {"arrived 1,3 building"}},  // "NULL" is no floor
    };
    Strings expected;
    for (size_t i = 0; i < steps.size(); ++i) {
        batch(steps[i].first);
        expected.insert(expected.end(), steps[i].second.begin(), steps[i].second.end());
        EXPECT_EQ(log->events, expected) << "after batch " << i;
    }
    ASSERT_TRUE(zv->getLastArrivedItem());
    EXPECT_EQ(zv->getLastArrivedItem()->spotKey(), "1,3");

    // A fresh detector: A once, then B three times welcomes B on its third.
    ZVBeaconController::resetSharedController();
    log->events.clear();
    zv = detector("");
    zv->processJsonData(Json{{"spot_data", Json::array({detectorSpot(1, 1, "", ""), detectorSpot(1, 2, "", "")})}});
    pump();
    for (int minor : {1, 2, 2}) batch({{1, minor, -60}});
    EXPECT_TRUE(log->events.empty());
    batch({{1, 2, -60}});
    EXPECT_EQ(log->events, Strings{"welcome 1,2"});

    // A delegate without the welcome gets the first confirmation as an arrival.
    ZVBeaconController::resetSharedController();
    log->events.clear();
    log->withWelcome = false;
    zv = detector("");
    zv->processJsonData(Json{{"spot_data", Json::array({detectorSpot(1, 1, "East", "1")})}});
    pump();
    batch({{1, 1, -60}});
    batch({{1, 1, -60}});
    EXPECT_EQ(log->events, Strings{"arrived 1,1 building floor"});
}

TEST_F(ThirdDetectorTest, ChangeFlagsOffsetsPresenceAndStartProblems) {
    auto zv = ZVBeaconController::sharedController();
    zv->setDelegate(log);
    zv->lastConfirmArrivedItem = Item_ZVSpotData(detectorSpot(1, 1, "East", "3"));
    for (const auto& [value, changed] : std::vector<std::pair<std::optional<std::string>, bool>>{
             {"east ", false}, {"\tEAST", false}, {"", false}, {"  ", false}, {"NULL", false}, {std::nullopt, false},
             {"West", true}}) {
        EXPECT_EQ(zv->checkBuildingChanged(value), changed) << value.value_or("(none)");
    }
    zv->lastConfirmArrivedItem = Item_ZVSpotData(detectorSpot(1, 1, "", "3"));
    EXPECT_TRUE(zv->checkBuildingChanged("East"));
    EXPECT_FALSE(zv->checkFloorChanged(" 3"));

    ZVBeaconManager manager;
    manager.setScanOffset(0);
    EXPECT_EQ(ZVBeaconController::scanOffset(), 1);
    manager.setIsThereBeaconOffset(5);
    EXPECT_EQ(ZVBeaconController::isThereBeaconOffset(), 10);
    manager.setIsThereBeaconOffset(30);
    EXPECT_EQ(ZVBeaconController::isThereBeaconOffset(), 30);

    // No target UUID: said, and nothing ranged.
    zv->startBeaconService();
    EXPECT_EQ(log->messages, (Strings{"=== startBeaconService ====", "=== No TargetUUID ===="}));
    EXPECT_TRUE(zv->beaconManager->rangedRegions().empty());

    // Presence over 30 s of empty batches, evaluated or not (Bluetooth is still unknown here).
    auto region = platform::CLBeaconRegion::make(kDetectorSite, "ZV_site");
    zv->didRangeBeacons(*zv->beaconManager, {platform::CLBeacon{kDetectorSite, 1, 1, -60}}, *region);
    EXPECT_TRUE(manager.isThereBeacon());
    advance(30);
    zv->didRangeBeacons(*zv->beaconManager, {}, *region);
    EXPECT_TRUE(manager.isThereBeacon());
    advance(0.5);
    zv->didRangeBeacons(*zv->beaconManager, {}, *region);
    EXPECT_FALSE(manager.isThereBeacon());

    // Location denied: the alert of the string table's keys, and no ranging.
    platform::LocationDevice::shared().setAuthorizationStatus(platform::CLAuthorizationStatus::Denied);
    pump();
    zv->addControllerTargetUUID(kDetectorSite);
    zv->startBeaconService();
    auto alerts = platform::AlertView::visibleAlerts();
    ASSERT_FALSE(alerts.empty());
    EXPECT_EQ(alerts.back()->title(), "ZV_ALERT_TITLE_LOCATION_DENIED");
    EXPECT_EQ(alerts.back()->message(), "ZV_ALERT_MESSAGE_LOCATION_DENIED");
    EXPECT_EQ(alerts.back()->buttonTitles(), Strings{"ZV_ALERT_CONFIRM"});
    EXPECT_TRUE(zv->beaconManager->rangedRegions().empty());
}

}  // namespace
}  // namespace app::testing
