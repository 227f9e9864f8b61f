/*
 * Drives the arrival feature from the launched application: beacon events, notifications and
 * direct calls go into the controller and the arrival manager, and the tests look at the requests
 * a local server saw, the dialogs and banners, the stored defaults and the log. Process-wide
 * objects are reset before and after each test, and configure() then picks the mode, rule and
 * beacon system. Countdowns, delays and notice windows are stepped with advance(), while server
 * answers have to be waited for with settleRequests() or the pending count. That count also proves
 * an absence, since an empty server list alone could mean that a request is still on its way.
 */
#include <gtest/gtest.h>

#include "app/Arrival/BeaconSystems.h"
#include "app/Arrival/WayvellManager.h"
#include "app/tests/AppTestFixture.h"
#include "app/tests/ArrivalTestSupport.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/maker/UserDefaultKey.h"
#include "platform/maker/VelmoraCustomAlerview.h"
#include "platform/ui/Banner.h"
#include "platform/ui/RandomInteger.h"
#include "positioning/Engine/EngineParts.h"
#include "positioning/Engine/TavroPresenceMonService.h"
#include "positioning/Facade/TavroBleWrapperInternal.h"

namespace app::testing {
namespace {

using platform::Json;
using Strings = std::vector<std::string>;

// Receptions are expected to carry this code even where 31100202 is stored. The notice sends the
// stored code and falls back to this one when there is none.
const std::string kBuiltinCode = "31100217";
const std::string kWelcome = "내원해 주셔서 감사합니다.";

// The application against the test's portal and arrival server, with the beacon system,
// arrival mode and rule each test chooses.
class ArrivalRoadTest : public AppTest {
protected:
    // The hosts go into the settings and AppConfig is reset before launch(), so the application
    // starts against the local server. The shared objects are reset here too, so a test does not
    // depend on what ran before it in the same process.
    void SetUp() override {
        AppTest::SetUp();
        auto& settings = platform::EditionSettings::shared();
        settings.set("portalHost", server.base());
        settings.set("arrivalHost", server.base());
        settings.set("wayvellResourceHost", "127.0.0.1");
        // Takes the text after the last colon of the base: one ending in ":8080" gives 8080. The
        // search runs from the end because the scheme has a colon of its own.
        settings.set("wayvellResourcePort", std::stoi(server.base().substr(server.base().rfind(':') + 1)));
        AppConfig::resetForTesting();
        wayvellManager::resetForTesting();
        ZVBeaconController::resetSharedController();
        ZVBeaconController::resetProcessSettingsForTesting();
        TavroSDKManager::resetForTesting();
        platform::NotificationBanner::resetForTesting();
        platform::setRandomIntegerSourceForTesting({});
        // The sink captures the fixture, so TearDown has to replace it before the fixture is gone.
        // It shares logLines with the test, and both sides touch the list under logMutex. Being
        // set before launch(), it also collects what the launch logs.
        platform::Log::setSink([this](platform::LogLevel, const std::string&, const std::string& message) {
            std::lock_guard lock(logMutex);
            logLines.push_back(message);
        });
        platform::Log::setMinimumLevel(platform::LogLevel::Debug);
        ASSERT_TRUE(launch());
        controller = mainController();
        ASSERT_NE(controller, nullptr);
        // The controller holds its web view weakly. The fixture keeps a strong reference for the
        // length of the test and gives it up in TearDown.
        webView = controller->wvMain.lock();
        // Forgets what the launch itself loaded, so that loads() later shows the pages a test
        // caused.
        webView->clearJournal();
        platform::StandInRecorder::shared().clear();
    }
    // Exchanges are cancelled first, so that their answers do not meet a manager or controller
    // already taken down. The fixture's own references go before the base class cleans up, and the
    // log sink goes after that, since the cleanup can still log.
    void TearDown() override {
        platform::HttpSession::shared().cancelAll();
        TavroSDKManager::resetForTesting();
        ZVBeaconController::resetSharedController();
        ZVBeaconController::resetProcessSettingsForTesting();
        controller.reset();
        webView.reset();
        wayvellManager::resetForTesting();
        platform::NotificationBanner::resetForTesting();
        platform::setRandomIntegerSourceForTesting({});
        AppTest::TearDown();
        platform::Log::setSink({});
        platform::Log::setMinimumLevel(platform::LogLevel::Info);
    }

    // AppConfig is reset after the settings are written, so the next read sees them. The
    // controller, the manager and the stored defaults stay as they are, which lets a test change
    // mode halfway.
    void configure(int mode, int rule, BeaconManufacturer manufacturer) {
        auto& settings = platform::EditionSettings::shared();
        settings.set("arrivalServiceType", mode);
        settings.set("arrivalServiceSubtype", rule);
        settings.set("beaconManufacturer", static_cast<int>(manufacturer));
        AppConfig::resetForTesting();
    }
    platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }
    // Every dialog its own tag, however many are drawn.
    void distinctTags() {
        // The source is called long after this function has returned, so the counter is shared
        // with it instead of living on the stack. It ignores the range asked for and hands out 1,
        // 2, 3 and so on.
        auto next = std::make_shared<std::atomic<int64_t>>(1);
        platform::setRandomIntegerSourceForTesting([next](int64_t, int64_t) { return next->fetch_add(1); });
    }
    // Puts both cookies into the shared store under the server's host. Without them a target query
    // is not sent; with them the header is expected in this order. The tests also search the log
    // for these two values, so keep them unlike any other text.
    void signIn() {
        auto host = platform::Url::parse(server.base())->host;
        for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
                 {"JSESSIONID", "s3cr3t-session"}, {"accessToken", "t0k3n-value"}}) {
            platform::Cookie cookie;
            cookie.name = name;
            cookie.value = value;
            cookie.domain = host;
            platform::HTTPCookieStorage::shared().setCookie(cookie);
        }
    }
    // Main is pumped first, so dialogs still queued there are included. A dialog whose button was
    // pressed is no longer in the list, which is why tests compare with a size taken beforehand.
    std::vector<std::shared_ptr<platform::VelmoraCustomAlerview>> alerts() {
        pump();
        return platform::VelmoraCustomAlerview::shownAlerts();
    }
    // Gives false when the limit runs out before the condition holds, so callers have to check the
    // result. The condition is tried repeatedly and may itself pump main, as those calling
    // alerts() do.
    bool waitFor(const std::function<bool()>& done) { return main().runUntil(done, 120.0); }
    // Waits until the server has seen `count` requests at the path and every arrival exchange
    // is handled on main, what its answer queued there included.
    bool settleRequests(const std::string& path, size_t count) {
        // Waits for at least `count`; a test that must rule out extra requests compares the size
        // afterwards. The server's list grows until server.clear(), so a second query waits for 2.
        // A path also finds longer ones, such as the target query with code and device appended.
        return waitFor([&] { return server.seenAt(path).size() >= count && ArrivalActivity::pending() == 0; });
    }
    // No arrival request was started: one started is pending from then until its answer is
    // handled on main.
    static bool nothingAsked() { return ArrivalActivity::pending() == 0; }
    // By default the target waits for its reception (status "R"). doctorId and receiptNo stay
    // unset, so tests that care about them set them on the result.
    static APIResponseArrivalTargetList target(const std::string& deptCd, const std::string& status = "R",
                                               std::optional<std::string> centerCd = std::nullopt) {
        APIResponseArrivalTargetList t;
        t.visitDt = "20260105";
        t.reservationTm = "0930";
        t.deptCd = deptCd;
        t.deptNm = "내과";
        t.doctorNm = "김의사";
        t.visitStatusCd = status;
        t.centerCd = std::move(centerCd);
        return t;
    }
    // A content target of the visit date and time given.
    static Json visitTarget(const std::string& visitDt, const std::string& time) {
        // Date and time joined are the mark under which the content road remembers the target:
        // "20260105" and "0930" make "202601050930".
        auto t = target("IM");
        t.visitDt = visitDt;
        t.reservationTm = time;
        return t.toJson();
    }
    std::vector<std::string> logs() {
        // Flushing has to come before the lock, because the sink takes the same mutex for every
        // line still queued. The sink's lines come first and the logger's recent ones after them,
        // so positions in the result do not tell which line came earlier across the two.
        platform::Log::flush();
        std::lock_guard lock(logMutex);
        auto lines = logLines;
        for (const auto& line : platform::VelmoraLogger::recentLines()) lines.push_back(line);
        return lines;
    }

    ArrivalServer server;
    std::shared_ptr<VelmoraViewController> controller;
    std::shared_ptr<platform::WebView> webView;
    std::mutex logMutex;
    std::vector<std::string> logLines;
};

// ---------------------------------------------------------------- start

// The positioning library's beacon content delivery, as far as the start drives it.
class CouponRecorder : public tavro::BeaconContentService {
public:
    // Starts are counted and terms kept in order for the test to read. The other overrides do
    // nothing and exist because the interface demands them.
    void startBleAdService() override { ++starts; }
    void handleScanResult(const std::string&, const std::string&, int64_t, int64_t, int64_t, int64_t, double) override {}
    void setBeaconContentDetectDelegate(std::shared_ptr<tavro::BeaconContentDetectDelegate>) override {}
    void setAdvertiseUUID(const std::optional<std::string>&) override {}
    std::shared_ptr<tavro::BeaconUpdateListenerDelegate> sharedBeaconUpdateDelegate() const override { return nullptr; }
    void setCouponNotiTerm(int term) override { terms.push_back(term); }
    void clearAllCouponNotis() override {}

    int starts = 0;
    std::vector<int> terms;
};

// Storing a hospital code is what starts the configured beacon system. The second start has to
// reuse the manager, which holds the countdown and the candidate spot, and replace just the facade
// below it.
TEST_F(ArrivalRoadTest, WayfindingStartTwiceKeepsTheManagerAndMakesANewFacade) {
    configure(2, 1, BeaconManufacturer::MRV);
    controller->storeHospitalCdWithHospitalCd("31100202");
    auto manager = controller->wayvell;
    ASSERT_NE(manager, nullptr);
    auto firstFacade = manager->_beacon;
    ASSERT_NE(firstFacade, nullptr);
    EXPECT_EQ(firstFacade->delegate().get(), manager.get());
    controller->storeHospitalCdWithHospitalCd(kBuiltinCode);
    EXPECT_EQ(controller->wayvell, manager);
    EXPECT_NE(manager->_beacon, firstFacade);
    // Both facades asked the resource server for version 50 of the site.
    EXPECT_TRUE(waitFor([&] { return server.seenAt("/Wayvell/pages/getversion.jsp").size() == 2; }));
    int setUps = 0, scans = 0;
    for (const auto& line : platform::VelmoraLogger::recentLines()) {
        // Each comparison adds 1 for a matching line, so two starts should count 2 set-ups and 2
        // scans.
        setUps += line == "setUpBeacon(versionCode:) | 50";
        scans += line == "startScan()";
    }
    EXPECT_EQ(setUps, 2);
    EXPECT_EQ(scans, 2);
    // One countdown runs, however often the scan starts: a start at 6 replaces the timer, a
    // start while counting keeps it.
    auto timer = manager->stopWatch.timer;
    ASSERT_NE(timer, nullptr);
    manager->startScan();
    EXPECT_FALSE(timer->isValid());
    ASSERT_TRUE(manager->stopWatch.timer->isValid());
    timer = manager->stopWatch.timer;
    manager->stopWatch.intervalTime = 4;
    manager->startScan();
    EXPECT_EQ(manager->stopWatch.timer, timer);
    EXPECT_TRUE(timer->isValid());
    // Shows that a single timer is counting: with two of them, one second would take the reading
    // from 4 to 2 instead of 3.
    advance(1.0);
    EXPECT_EQ(manager->stopWatch.intervalTime, 3);
}

TEST_F(ArrivalRoadTest, ScanWithoutAFacadeMakesOneAndWaitsForItsResources) {
    Strings asked;
    // The observer writes to a local list, so it is taken off right after the call. It notes the
    // address when the request is made, before the server has seen anything.
    platform::HttpSession::setRequestObserver([&asked](const platform::HttpRequest& r) { asked.push_back(r.url); });
    auto manager = wayvellManager::shared();
    ASSERT_EQ(manager->_beacon, nullptr);
    // The answer is false because the facade is made within this very call and has no resources to
    // scan with yet.
    EXPECT_FALSE(manager->startScan());
    platform::HttpSession::setRequestObserver({});
    ASSERT_NE(manager->_beacon, nullptr);
    EXPECT_EQ(manager->_beacon->delegate().get(), manager.get());
    // No countdown before the resources are there; the new facade asks for the resources of
    // its own project.
    EXPECT_EQ(manager->stopWatch.timer, nullptr);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].find("/Wayvell/pages/getversion.jsp?idx=39"), std::string::npos) << asked[0];
    EXPECT_TRUE(waitFor([&] { return !server.seenAt("/Wayvell/pages/getversion.jsp").empty(); }));
}

TEST_F(ArrivalRoadTest, OtherBeaconSystemsStartAsTheBuildSettingSays) {
    // Keeps the lines that start with ">>>>>> -[" and cuts seven characters, six arrows and a
    // space, so that they begin with "-[". The sink's list is then emptied, and the next call
    // starts from there.
    auto facadeLines = [this] {
        Strings found;
        for (const auto& line : logs())
            if (line.rfind(">>>>>> -[", 0) == 0) found.push_back(line.substr(7));
        // Taken only after logs() has returned, since logs() locks the same mutex and a std::mutex
        // must not be locked twice by one thread.
        std::lock_guard lock(logMutex);
        logLines.clear();
        return found;
    };
    // "?" stands for an engine without a site, so the comparison fails with a readable text.
    auto engineSite = [](tavro::TavroBleWrapperInternal& f) { return f.presenceMonSvc->getPresenceUUID().value_or("?"); };
    // The positioning library ignores the argument; the edition word picks its own site
    // unless the stored code is the built-in one.
    auto coupons = std::make_shared<CouponRecorder>();
    auto parts = tavro::EngineParts::inert();
    // Swaps one part of the inert set. The factory hands out the test's own recorder whatever
    // tracker it is given, so its counts can be read here.
    parts.contentService = [coupons](std::weak_ptr<tavro::StrongestBeaconTracker>) { return coupons; };
    tavro::TavroBleWrapperInternal facade(parts, std::make_shared<tavro::MapScreenLoader>());
    // The manager gets the address of a local object, so it has to be reset before this test
    // returns. That happens below, ahead of the third detector.
    TavroSDKManager::sharedInstance().setFacadeForTesting(&facade);
    configure(2, 1, BeaconManufacturer::TAVRO);
    platform::Bundle::main().setIdentifier("com.velmora.dalvo.pelvarn");
    resetBuildConfigurationForTesting();
    // Called to throw away the lines logged so far; the result is not needed.
    facadeLines();
    controller->storeHospitalCdWithHospitalCd("31100202");
    EXPECT_TRUE(controller->isServiceStarted);
    // The order is part of the check: the service is stopped before it is started, and the branch,
    // the floor and the coupon term are set after the start.
    EXPECT_EQ(facadeLines(), (Strings{"-[TavroBleWrapperInternal stopPresenceService]",
                                      "-[TavroBleWrapperInternal setBeaconContentDetectDelegate:]",
                                      "-[TavroBleWrapperInternal startPresenceService]",
                                      "-[TavroBleWrapperInternal setBeaconContentDetectDelegate:]",
                                      "-[TavroBleWrapperInternal changeBranch:floor:]",
                                      "-[TavroBleWrapperInternal setCouponNotiTerm:]"}));
    EXPECT_EQ(engineSite(facade), "B81E4F6A-2C9D-4A37-8E5B-0D1F3A6C9E24");
    EXPECT_EQ(facade.presenceMonSvc->inOutDelegate().get(), static_cast<tavro::InOutDelegate*>(controller.get()));
    EXPECT_EQ(facade.presenceMonSvc->getCurrentFloor(), 1);
    EXPECT_EQ(TavroSDKManager::sharedInstance().gmsApiKey, AppConfig::BEACON_MAP_API_KEY());
    // The start turns the beacon coupons on and lets their notices come 5 s apart.
    EXPECT_GE(coupons->starts, 1);
    // The term is given in milliseconds. The whole list is compared, so the start has to set it
    // exactly once.
    EXPECT_EQ(coupons->terms, std::vector<int>{5000});
    controller->storeHospitalCdWithHospitalCd(kBuiltinCode);
    EXPECT_EQ(engineSite(facade), "3D7C1A9E-5F2B-4C8D-A6E1-9B0F2D4C6E8A");
    // Stopping also takes the controller off as the delegate, so no further in and out events
    // reach it.
    controller->stopTavroService();
    EXPECT_EQ(facade.presenceMonSvc->inOutDelegate(), nullptr);
    TavroSDKManager::resetForTesting();

    // The third detector: an absent argument is the default site, an empty one stays empty.
    configure(2, 1, BeaconManufacturer::JZK);
    platform::EditionSettings::shared().set("beaconServerBase", server.base() + "/zv");
    AppConfig::resetForTesting();
    controller->startTavroService(std::nullopt);
    auto detector = controller->zvBeaconManager;
    ASSERT_NE(detector, nullptr);
    controller->startTavroService(std::string());
    EXPECT_EQ(controller->zvBeaconManager, detector);
    auto zv = ZVBeaconController::sharedController();
    EXPECT_EQ(zv->delegate().get(), static_cast<ZVBeaconControllerDelegate*>(controller.get()));
    EXPECT_EQ(ZVBeaconController::scanOffset(), 2);
    EXPECT_EQ(ZVBeaconController::isThereBeaconOffset(), 30);
    EXPECT_EQ(zv->cmsURL, server.base() + "/zv");
    ASSERT_TRUE(zv->dicTargetUUID);
    // One entry comes from each start: the default site for the absent argument and "" for the
    // empty one. The second start therefore adds to the table and does not replace it.
    EXPECT_EQ(zv->dicTargetUUID->size(), 2u);
    EXPECT_TRUE(zv->dicTargetUUID->count("3D7C1A9E-5F2B-4C8D-A6E1-9B0F2D4C6E8A"));
    EXPECT_TRUE(zv->dicTargetUUID->count(""));
    // Each of the two starts asks the content server, although both share one detector.
    EXPECT_TRUE(settleRequests("/zv", 2));

    // None starts nothing and leaves the flag as it was.
    configure(2, 1, BeaconManufacturer::NONE);
    facadeLines();
    controller->startTavroService(std::string("X"));
    EXPECT_TRUE(facadeLines().empty());
    EXPECT_EQ(controller->wayvell, nullptr);
    // The map key never reaches a log.
    for (const auto& line : logs()) EXPECT_EQ(line.find("VmK3dQ8rT2xL9pW4nB7cF1hJ6sA0eY5uZ3gM8qR"), std::string::npos);
}

// ---------------------------------------------------------------- dwell

Json activeSpot(const Json& minor, const std::string& targets = "1,23,456") {
    // The minor is a Json value so that a test can give it as text or as a number. The targets are
    // one text of codes divided by commas, which arrivalListContains() searches.
    return {{"major", "100"}, {"minor", minor}, {"status", "활성"}, {"target_code", targets}, {"name", "A"}};
}

// The announcement needs two detections of the same spot: the first makes it the candidate, and a
// later one counts once the countdown has come down far enough. The test sets the reading by hand
// to try 3 and 2 without waiting.
TEST_F(ArrivalRoadTest, DwellInModeZeroAnnouncesTheArrivalThreeSecondsLater) {
    configure(0, 1, BeaconManufacturer::MRV);
    auto manager = wayvellManager::shared();
    int posted = 0;
    bool withObject = false;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        "processArrivalEventObserver", [&](const platform::Notification& n) {
            ++posted;
            withObject = withObject || n.object != nullptr;
        });
    // The first two entries have to be passed over, one being no object and the other an inactive
    // spot, so that the active spot in third place is found.
    const Json batch = Json::array({Json("not a spot"), {{"minor", "9"}, {"status", "비활성"}}, activeSpot("23")});
    // The first detection only takes the candidate.
    manager->beaconDidDetect(1, batch);
    EXPECT_EQ(manager->detectedBeacon["minor"], "23");
    EXPECT_EQ(manager->stopWatch.intervalTime, 6);
    // The same minor (given as a number this time) while the countdown reads 3: nothing.
    manager->stopWatch.intervalTime = 3;
    manager->beaconDidDetect(1, Json::array({activeSpot(23)}));
    // At 3 the repeated detection did nothing; at 2 it sets off the announcement, which is posted
    // after its own delay.
    manager->stopWatch.intervalTime = 2;
    manager->beaconDidDetect(1, batch);
    EXPECT_EQ(manager->stopWatch.intervalTime, 2);  // the countdown goes on
    // 2.9 s falls just short of the three seconds, and the 0.2 s after it brings the total to 3.1
    // s.
    advance(2.9);
    EXPECT_EQ(posted, 0);
    advance(0.2);
    EXPECT_EQ(posted, 1);
    EXPECT_FALSE(withObject);
    ASSERT_TRUE(manager->arrivalItem);
    struct Case {
        std::string code;
        bool contained;
    };
    // Whole codes are compared with the list "1,23,456": "2" is a mere part of "23" and " 23" has
    // a space too many, so neither is found.
    for (const auto& c : {Case{"23", true}, Case{"456", true}, Case{"2", false}, Case{" 23", false}, Case{"", false}})
        EXPECT_EQ(manager->arrivalListContains(c.code), c.contained) << c.code;
    // Another minor restarts the countdown and becomes the candidate.
    manager->beaconDidDetect(1, Json::array({activeSpot("24")}));
    EXPECT_EQ(manager->stopWatch.intervalTime, 6);
    EXPECT_EQ(manager->detectedBeacon["minor"], "24");
    // A spot that does not read (a numeric latitude) leaves no record, and is still announced.
    Json odd = activeSpot("24");
    odd["latitude"] = 37.5;
    manager->stopWatch.intervalTime = 2;
    manager->beaconDidDetect(1, Json::array({odd}));
    // The event is posted without a record behind it, so whoever listens has to cope with an empty
    // arrivalItem.
    advance(3.1);
    EXPECT_EQ(posted, 2);
    EXPECT_FALSE(manager->arrivalItem);
    EXPECT_FALSE(manager->arrivalListContains(""));  // no record answers false
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(ArrivalRoadTest, DwellInModeTwoOnlyRestartsTheCountdown) {
    configure(2, 1, BeaconManufacturer::MRV);
    auto manager = wayvellManager::shared();
    int posted = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        "processArrivalEventObserver", [&](const platform::Notification&) { ++posted; });
    // In mode 0 the readings of 2 would announce the arrival, the first round having made the spot
    // the candidate. Here the last reading, 4, is put back to 6, and the four seconds below
    // outlast the three-second delay without a post.
    for (int reading : {6, 2, 2, 4}) {
        manager->stopWatch.intervalTime = reading;
        manager->beaconDidDetect(1, Json::array({activeSpot("23")}));
    }
    EXPECT_EQ(manager->stopWatch.intervalTime, 6);
    advance(4);
    EXPECT_EQ(posted, 0);
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

// ---------------------------------------------------------------- notice

TEST_F(ArrivalRoadTest, NoticeAsksTheHospitalOncePerWindow) {
    // With this bundle name the notice is asked from the hospital. The in-house name used further
    // down greets at once and sends nothing.
    platform::Bundle::main().setInfoValue("CFBundleName", "xx-quorvay");
    defaults().set("loginPatient", Json("P1"));
    defaults().set(platform::USER_DEFAULT_KEY::UUID, Json("D1"));
    // With no stored code the request has to name the built-in one, as the body below shows.
    defaults().remove(platform::USER_DEFAULT_KEY::STORE_HOSPITAL_CD);
    server.answer(kPushPath, R"({"body":[{"returnCd":"0","returnMsg":"M"}]})");
    auto manager = wayvellManager::shared();
    size_t before = alerts().size();
    manager->beaconDidDetect(1, Json::array({activeSpot("23")}));
    pump();
    advance(1);
    // The second detection comes a second after the first and falls into the window opened by it,
    // so just one request goes out.
    manager->beaconDidDetect(1, Json::array({activeSpot("23")}));
    ASSERT_TRUE(settleRequests(kPushPath, 1));
    auto posts = server.seenAt(kPushPath);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].method, "POST");
    // Both sides are parsed before comparing, so neither the order of the keys nor the spacing
    // matters.
    EXPECT_EQ(Json::parse(posts[0].body), Json::parse(R"({"hospitalCd":"31100217","deviceId":"D1"})"));
    EXPECT_EQ(posts[0].contentType, "application/json;charset=UTF-8");
    EXPECT_EQ(posts[0].accept, "application/json");
    auto shown = alerts();
    ASSERT_EQ(shown.size(), before + 1);
    EXPECT_EQ(shown.back()->message(), "M");
    EXPECT_EQ(shown.back()->title(), "벨모라달보");
    EXPECT_EQ(shown.back()->titleIconImageName(), "iconImage-dalvo");
    // The notice offers no choice, so there is no second button.
    EXPECT_EQ(shown.back()->secondButtonTitle(), std::nullopt);
    // The window is kept under its own key, not under the patient id.
    EXPECT_FALSE(defaults().has("P1"));
    EXPECT_TRUE(platform::UserDefaults::dateOf(defaults().object(ArrivalNoticeWindow::storageKey("P1")).value_or(nullptr)));
}

TEST_F(ArrivalRoadTest, NoticeAnswersDecideWhatThePatientSees) {
    platform::Bundle::main().setInfoValue("CFBundleName", "trevik-app");
    defaults().set(platform::USER_DEFAULT_KEY::STORE_HOSPITAL_CD, Json("31100202"));
    struct Case {
        int status;
        std::string body;
        std::optional<std::string> alert;
    };
    // A 400 still greets with the standard text, while a 500 shows nothing. A 200 shows the
    // hospital's message if there is one in the expected place and the standard text otherwise,
    // and a 302 with a message is read like a 200.
    const Case cases[] = {
        {400, "{}", kWelcome},
        {500, "{}", std::nullopt},
        {200, R"({"body":[{"returnMsg":"어서 오세요"}]})", "어서 오세요"},
        {200, R"({"body":[]})", kWelcome},  // another shape: greeted, never read by force
        {200, R"([1,2])", kWelcome},
        {200, "not json", kWelcome},
        {302, R"({"body":[{"returnMsg":"R"}]})", "R"},
    };
    auto manager = wayvellManager::shared();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        // Nobody is signed in, so each round uses the window of the empty id. Left in place, the
        // window of one round would keep the next ones silent.
        defaults().remove(ArrivalNoticeWindow::storageKey(""));
        server.clear();
        server.answer(kPushPath, c.body, c.status);
        size_t before = alerts().size();
        manager->checkArrivalPush();
        ASSERT_TRUE(settleRequests(kPushPath, 1));
        EXPECT_EQ(Json::parse(server.seenAt(kPushPath)[0].body)["hospitalCd"], "31100202");
        EXPECT_EQ(Json::parse(server.seenAt(kPushPath)[0].body)["deviceId"],
                  defaults().string(platform::USER_DEFAULT_KEY::UUID).value_or(""));
        auto shown = alerts();
        if (!c.alert) {
            EXPECT_EQ(shown.size(), before);
            continue;
        }
        ASSERT_EQ(shown.size(), before + 1);
        EXPECT_EQ(shown.back()->message(), *c.alert);
        // Closes the dialog, so the next round starts with the same number on screen.
        shown.back()->pressButton(1);
    }
}

TEST_F(ArrivalRoadTest, NoticeWindowPerPatientAndOtherEditionsGreetAtOnce) {
    platform::Bundle::main().setInfoValue("CFBundleName", "velmora_dalvo_inhouse");
    auto manager = wayvellManager::shared();
    ArrivalNoticeWindow window(defaults());
    const double now = clock->wallSeconds();

    // No patient: the empty id carries the window; an entry equal to now is not yet due.
    defaults().set(ArrivalNoticeWindow::storageKey(""), platform::UserDefaults::dateValue(now));
    size_t before = alerts().size();
    manager->checkArrivalPush();
    EXPECT_EQ(alerts().size(), before);
    // The stored moment has now passed by half a second, which is enough for the notice to be due.
    advance(0.5);
    manager->checkArrivalPush();
    ASSERT_EQ(alerts().size(), before + 1);
    EXPECT_EQ(alerts().back()->message(), kWelcome);
    // The window is counted from the greeting itself: 28800 s are eight hours.
    EXPECT_EQ(window.nextAllowed().value_or(0), clock->wallSeconds() + 28800);
    EXPECT_TRUE(server.seen().empty());  // no request in this edition

    // Patients A and B each have their own window.
    for (const char* patient : {"A", "B"}) {
        defaults().set("loginPatient", Json(patient));
        size_t count = alerts().size();
        // The two calls come at the same moment. The first opens the patient's window and the
        // second has to be held back by it, so each patient adds one dialog.
        manager->checkArrivalPush();
        manager->checkArrivalPush();
        EXPECT_EQ(alerts().size(), count + 1) << patient;
    }

    // A patient whose id is another setting's key leaves that setting alone.
    defaults().set(platform::USER_DEFAULT_KEY::UUID, Json("D1"));
    // This id is also the key of the device identifier. A window stored under the bare id would
    // overwrite it and leave later requests without their device.
    defaults().set("loginPatient", Json("UUID"));
    manager->checkArrivalPush();
    EXPECT_EQ(defaults().string(platform::USER_DEFAULT_KEY::UUID), "D1");
    // An earlier install's entry under the bare id counts when it holds a date, and only then.
    defaults().set("loginPatient", Json("OLD"));
    // The date lies 100 s ahead, so the patient still has to wait although nothing is stored under
    // the window's own key.
    defaults().set("OLD", platform::UserDefaults::dateValue(clock->wallSeconds() + 100));
    EXPECT_FALSE(window.isDue());
    defaults().set("loginPatient", Json(platform::USER_DEFAULT_KEY::STORE_HOSPITAL_CD));
    defaults().set(platform::USER_DEFAULT_KEY::STORE_HOSPITAL_CD, Json("31100202"));
    // The entry under this bare id is a hospital code and no date, so it is ignored and the notice
    // is due.
    EXPECT_TRUE(window.isDue());
    EXPECT_EQ(window.patientId(), "STORE_HOSPITAL_CD");
    defaults().set("loginPatient", Json(7));  // not text: nobody
    EXPECT_EQ(window.patientId(), "");
}

// ---------------------------------------------------------------- targets

TEST_F(ArrivalRoadTest, TargetQueryNeedsTheSessionCookieAndSendsThemAll) {
    configure(0, 1, BeaconManufacturer::JZK);
    defaults().set(platform::USER_DEFAULT_KEY::UUID, Json("D1"));
    // No cookie is in place yet, so the query is not sent at all, although the device identifier
    // is known.
    controller->requestArrivalTargets();
    pump();
    EXPECT_TRUE(server.seenAt(kTargetsPath).empty());

    signIn();
    server.answer(kTargetsPath, arrivalEnvelope(Json::array({target("IM", "X").toJson()})));
    // Posts the event that the manager sends on an arrival instead of calling the controller, so
    // the listener is tested along with the query.
    platform::NotificationCenter::defaultCenter().post("processArrivalEventObserver");
    ASSERT_TRUE(settleRequests(kTargetsPath, 1));
    auto query = server.seenAt(kTargetsPath)[0];
    EXPECT_EQ(query.method, "GET");
    EXPECT_EQ(query.path, std::string(kTargetsPath) + kBuiltinCode + "/D1");
    EXPECT_EQ(query.cookie, "JSESSIONID=s3cr3t-session; accessToken=t0k3n-value");
    EXPECT_EQ(query.contentType, "application/json");
    // Not "R": nothing is asked or sent, in mode 0 either.
    EXPECT_TRUE(server.seenAt(kReceptionPath).empty());
    // The session values belong in the request header and nowhere else, so no line of either log
    // may hold them.
    for (const auto& line : logs()) {
        EXPECT_EQ(line.find("s3cr3t-session"), std::string::npos) << line;
        EXPECT_EQ(line.find("t0k3n-value"), std::string::npos) << line;
    }
}

TEST_F(ArrivalRoadTest, DecisionTable) {
    // Nothing neither sends nor shows anything, Reception posts at once without asking, and
    // Confirm puts up a dialog and posts nothing by itself.
    enum Action { Nothing, Reception, Confirm };
    struct Case {
        const char* name;
        int mode;
        // Without effect in mode 3, where the stored hospital code brings its own rule: "3 preset
        // AA" is given DS here and is still received at once.
        ReservationType rule;
        BeaconManufacturer manufacturer;
        std::string spot;  // JSON of the spot, "" for none
        std::optional<std::string> centerCd;
        std::string storedCode;
        // A number and not a flag, because one target can be asked about twice: the spot's
        // departments "GS,,IM,IM" name IM two times and give two dialogs, while the empty item
        // between the commas gives none.
        int expectedConfirms;
        Action action;
    };
    const auto AA = ReservationType::AA, DA = ReservationType::DA, AS = ReservationType::AS,
               DS = ReservationType::DS, MANUAL = ReservationType::MANUAL;
    const auto MRV = BeaconManufacturer::MRV, JZK = BeaconManufacturer::JZK, TAVRO = BeaconManufacturer::TAVRO,
               NONE = BeaconManufacturer::NONE;
    // In mode 0 MRV depends on the manager's arrived spot, and the other systems receive at once.
    // In mode 1 MANUAL needs no spot, AA compares the building with the department but not for
    // MRV, and DA compares it with the centre. An absent centre counts as the empty text, so it
    // matches the building "" but not a spot without data. Mode 2 does nothing.
    const Case cases[] = {
        {"0 AA MRV without a manager", 0, AA, MRV, "", std::nullopt, "", 0, Nothing},
        {"0 DS MRV", 0, DS, MRV, "", std::nullopt, "", 0, Nothing},
        {"0 any JZK", 0, DS, JZK, "", std::nullopt, "", 0, Reception},
        {"0 any TAVRO", 0, MANUAL, TAVRO, "", std::nullopt, "", 0, Reception},
        {"0 any NONE", 0, AA, NONE, "", std::nullopt, "", 0, Reception},
        {"1 MANUAL", 1, MANUAL, MRV, "", std::nullopt, "", 1, Confirm},
        {"1 AA JZK same building", 1, AA, JZK, R"({"dept_building":"IM"})", std::nullopt, "", 1, Confirm},
        {"1 AA JZK other building", 1, AA, JZK, R"({"dept_building":"GS"})", std::nullopt, "", 0, Nothing},
        {"1 AA MRV", 1, AA, MRV, R"({"dept_building":"IM"})", std::nullopt, "", 0, Nothing},
        {"1 DA centre matches", 1, DA, TAVRO, R"({"dept_building":"C1"})", "C1", "", 1, Confirm},
        {"1 DA no centre, empty building", 1, DA, MRV, R"({"dept_building":""})", std::nullopt, "", 1, Confirm},
        {"1 DA no centre, no spot", 1, DA, MRV, "", std::nullopt, "", 0, Nothing},
        {"1 AS", 1, AS, NONE, R"({"dept_building":"IM"})", std::nullopt, "", 1, Confirm},
        {"1 DS", 1, DS, JZK, R"({"dept_building":"IM"})", std::nullopt, "", 0, Nothing},
        {"2 any", 2, MANUAL, JZK, R"({"dept_building":"IM"})", std::nullopt, "", 0, Nothing},
        {"3 preset AA", 3, DS, MRV, "", std::nullopt, "31100202", 0, Reception},
        {"3 preset DS, code twice", 3, AA, MRV, R"({"dept_code":"GS,,IM,IM"})", std::nullopt, "31100101", 2, Confirm},
        {"3 preset DS, no match", 3, AA, MRV, R"({"dept_code":"GS"})", std::nullopt, "31100303", 0, Nothing},
        {"3 no preset", 3, AA, MRV, "", std::nullopt, "", 0, Nothing},
    };
    defaults().set(platform::USER_DEFAULT_KEY::UUID, Json("D1"));
    server.answer(kReceptionPath, arrivalEnvelope(Json::array()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        configure(c.mode, static_cast<int>(c.rule), c.manufacturer);
        defaults().set(platform::USER_DEFAULT_KEY::STORE_HOSPITAL_CD, Json(c.storedCode));
        server.clear();
        size_t before = alerts().size();
        // An empty column gives a record built from nothing, whose building is absent and not "".
        // The DA rows without a centre depend on that difference.
        Item_ZVSpotData spot = c.spot.empty() ? Item_ZVSpotData() : Item_ZVSpotData(Json::parse(c.spot));
        auto t = target("IM", "R", c.centerCd);
        controller->decideArrivalReception(t, spot);
        // Only a request has to be waited for. Dialogs are put up on main, and the pump in
        // alerts() is enough to bring them out.
        if (c.action == Reception) {
            ASSERT_TRUE(settleRequests(kReceptionPath, 1));
        }
        auto shown = alerts();
        EXPECT_EQ(shown.size(), before + size_t(c.expectedConfirms));
        EXPECT_EQ(server.seenAt(kReceptionPath).size(), c.action == Reception ? 1u : 0u);
        for (size_t i = before; i < shown.size(); ++i) {
            EXPECT_EQ(shown[i]->message(), "내과 접수를 진행하시겠습니까?");
            EXPECT_EQ(shown[i]->secondButtonTitle(), "취소");
            shown[i]->pressButton(2);  // cancelling does nothing
        }
        pump();
        // A target that waits for no reception leads nowhere, in any mode.
        size_t after = alerts().size();
        // The same spot and settings as before, with just the status changed, so a dialog here
        // could come from nothing but a missing status check.
        controller->decideArrivalReception(target("IM", "D", c.centerCd), spot);
        EXPECT_EQ(alerts().size(), after);
    }
}

TEST_F(ArrivalRoadTest, ModeZeroReceivesTheDepartmentsOfTheArrivedSpot) {
    configure(0, 1, BeaconManufacturer::MRV);
    defaults().set(platform::USER_DEFAULT_KEY::UUID, Json("D1"));
    // With MRV, mode 0 looks at the controller's manager. Without this line both targets would
    // lead nowhere, as in the first row of the table above.
    controller->wayvell = wayvellManager::shared();
    auto manager = controller->wayvell;
    // The spot lists GS and IM, so the target for OS is dropped and the one for IM is sent: one
    // reception for two decisions.
    manager->arrivalItem = MRVBeaconInfo::fromJson(Json{{"target_code", "GS,IM"}});
    // Any reading other than 6 will do; it makes the reset to 6 visible below.
    manager->stopWatch.intervalTime = 3;
    server.answer(kReceptionPath, arrivalEnvelope(Json::array()));
    controller->decideArrivalReception(target("OS"), Item_ZVSpotData());
    controller->decideArrivalReception(target("IM"), Item_ZVSpotData());
    ASSERT_TRUE(settleRequests(kReceptionPath, 1));
    EXPECT_EQ(server.seenAt(kReceptionPath).size(), 1u);
    EXPECT_EQ(manager->stopWatch.intervalTime, 6);  // the countdown starts over
}

TEST_F(ArrivalRoadTest, ConfirmedReceptionShowsTheAnswerAndOpensTheWaitingPage) {
    configure(1, 0, BeaconManufacturer::MRV);
    defaults().set(platform::USER_DEFAULT_KEY::UUID, Json("D1"));
    defaults().set(platform::USER_DEFAULT_KEY::STORE_HOSPITAL_CD, Json("31100202"));
    signIn();
    // The dialog draws its tag from 0 to 99999. A fixed 4242 lets the test recognise the number on
    // the dialog.
    platform::setRandomIntegerSourceForTesting([](int64_t lowest, int64_t highest) {
        EXPECT_EQ(lowest, 0);
        EXPECT_EQ(highest, 99999);
        return int64_t(4242);
    });
    auto t = target("IM");
    t.doctorId = "DR7";
    // The second target has status "N" and waits for no reception, so two targets in the answer
    // give a single dialog.
    server.answer(kTargetsPath, arrivalEnvelope(Json::array({t.toJson(), target("GS", "N").toJson()})));
    server.answer(kReceptionPath, arrivalEnvelope(Json::array({{{"returnCd", "0"}, {"returnMsg", "M"}}})));
    size_t before = alerts().size();
    controller->requestArrivalTargets();
    ASSERT_TRUE(settleRequests(kTargetsPath, 1));
    ASSERT_TRUE(waitFor([&] { return alerts().size() == before + 1; }));
    auto dialog = alerts().back();
    EXPECT_EQ(dialog->message(), "내과 접수를 진행하시겠습니까?");
    EXPECT_EQ(dialog->tag(), 4242);
    EXPECT_EQ(dialog->firstButtonTitle(), "확인");
    ASSERT_TRUE(dialog->pressButton(1));
    ASSERT_TRUE(settleRequests(kReceptionPath, 1));
    auto reception = server.seenAt(kReceptionPath)[0];
    EXPECT_EQ(reception.method, "POST");
    // hospitalCd is the built-in code, not the stored 31100202. The doctor is taken over from the
    // target, and the absent receiptNo is sent as an empty text. The reservation time is missing
    // here; the content road adds it.
    EXPECT_EQ(Json::parse(reception.body),
              Json::parse(R"({"hospitalCd":"31100217","deviceId":"D1","deptCd":"IM","visitDt":"20260105",)"
                          R"("arrivalStatusCd":"A","doctorId":"DR7","receiptNo":""})"));
    EXPECT_NE(reception.body.find("\n"), std::string::npos);  // pretty-printed
    EXPECT_EQ(reception.cookie, "JSESSIONID=s3cr3t-session; accessToken=t0k3n-value");
    EXPECT_EQ(reception.accept, "application/json");

    ASSERT_TRUE(waitFor([&] { return !platform::NotificationBanner::shownBanners().empty(); }));
    auto banner = platform::NotificationBanner::shownBanners().back();
    EXPECT_EQ(banner->title(), "내과 도착확인");
    EXPECT_EQ(banner->message(), "M");
    EXPECT_TRUE(banner->isDisplaying());
    advance(platform::NotificationBanner::kDefaultDuration + 0.1);
    EXPECT_FALSE(banner->isDisplaying());  // it goes on the clock
    // The same answer is shown twice: as a banner that leaves by itself, and as a dialog that
    // stays until pressed and then opens the waiting page.
    auto answer = alerts().back();
    EXPECT_EQ(answer->title(), "내과 도착확인");
    EXPECT_EQ(answer->message(), "M");
    // Cleared just before the button is pressed, so that the last page in the journal is the one
    // the button opened.
    webView->clearJournal();
    ASSERT_TRUE(answer->pressButton(1));
    pump();
    auto loaded = loads(*webView);
    ASSERT_FALSE(loaded.empty());
    // The page key is encoded once, by the road; the push page appends it as it is.
    EXPECT_EQ(loaded.back().url, server.base() + "/mobile/login/message/" + kBuiltinCode +
                                     "?nameKey=%EC%A7%84%EB%A3%8C%EB%8C%80%EA%B8%B0%EC%88%9C%EC%84%9C");
    for (const auto& line : logs()) {
        EXPECT_EQ(line.find("s3cr3t-session"), std::string::npos) << line;
        EXPECT_EQ(line.find("t0k3n-value"), std::string::npos) << line;
    }
}

TEST_F(ArrivalRoadTest, ReceptionWithoutDeviceOrMessageShowsNothing) {
    configure(0, 1, BeaconManufacturer::NONE);
    // The launch stored the device's identifier: without one, nothing is sent. Once no arrival
    // request is still on its way, one that was sent has reached the server.
    defaults().remove(platform::USER_DEFAULT_KEY::UUID);
    controller->sendArrivalReception(target("IM"));
    ASSERT_TRUE(waitFor([] { return ArrivalActivity::pending() == 0; }));
    EXPECT_TRUE(server.seenAt(kReceptionPath).empty());
    defaults().set(platform::USER_DEFAULT_KEY::UUID, Json("D1"));
    // An empty list, a failed status with an error and an object that is no envelope are all met
    // with silence. The request count shows that each was really asked for.
    for (const auto& answer : {arrivalEnvelope(Json::array()), arrivalEnvelope(Json::array(), "FAIL", {"e1"}),
                               std::string("{}")}) {
        server.clear();
        server.answer(kReceptionPath, answer);
        size_t before = alerts().size();
        controller->sendArrivalReception(target("IM"));
        // What the answer shows is queued on main before its request stops being pending.
        ASSERT_TRUE(waitFor([] { return ArrivalActivity::pending() == 0; }));
        EXPECT_EQ(server.seenAt(kReceptionPath).size(), 1u);
        EXPECT_EQ(alerts().size(), before);
    }
    EXPECT_TRUE(platform::NotificationBanner::shownBanners().empty());
}

TEST_F(ArrivalRoadTest, ContentMarksNeverTouchOtherSettingsAndOneAnswerWritesOnce) {
    defaults().set(platform::USER_DEFAULT_KEY::UUID, Json("D1"));
    defaults().set("loginPatient", Json("P1"));
    defaults().set("1patient", Json(true));  // another setting that happens to hold a Boolean
    // An earlier version marked this visit under its bare key.
    defaults().set("202601061000", Json(true));
    signIn();
    distinctTags();
    // Each date and time is split so that the joined mark spells a key in use: "UU" and "ID" make
    // "UUID". Of the five targets only 202601061000 counts as asked before, which leaves four
    // dialogs. "1patient" holds true as well, but it is no visit date and time, so its target is
    // still asked about.
    server.answer(kTargetsPath,
                  arrivalEnvelope(Json::array({visitTarget("UU", "ID"), visitTarget("login", "Patient"),
                                               visitTarget("1pat", "ient"), visitTarget("20260106", "1000"),
                                               visitTarget("20260105", "0930")})));
    int writes = 0;
    defaults().setWriteObserver([&writes](const std::string&, const std::optional<Json>&) { ++writes; });
    size_t before = alerts().size();
    controller->requestContentArrivalTargets();
    ASSERT_TRUE(settleRequests(kTargetsPath, 1));
    ASSERT_TRUE(waitFor([&] { return alerts().size() == before + 4; }));
    // The four new marks go into the defaults in one write for the whole answer, not one write per
    // target.
    EXPECT_EQ(writes, 1);
    defaults().setWriteObserver({});
    EXPECT_EQ(defaults().object(platform::USER_DEFAULT_KEY::UUID), Json("D1"));
    EXPECT_EQ(defaults().object("loginPatient"), Json("P1"));
    // Cancelling takes the dialogs off the screen but leaves the marks, so the second answer must
    // bring the count no higher than it was at the start.
    for (auto& shown : alerts())
        if (shown->message() == "내과 접수를 진행하시겠습니까?") shown->pressButton(2);
    // The next query still names the device, and no target is asked about twice.
    controller->requestContentArrivalTargets();
    ASSERT_TRUE(settleRequests(kTargetsPath, 2));
    EXPECT_EQ(server.seenAt(kTargetsPath)[1].path, std::string(kTargetsPath) + kBuiltinCode + "/D1");
    EXPECT_EQ(alerts().size(), before);
}

TEST_F(ArrivalRoadTest, AnAnswerIsHandledUpToItsBound) {
    defaults().set(platform::USER_DEFAULT_KEY::UUID, Json("D1"));
    signIn();
    distinctTags();
    constexpr size_t kOver = 7;
    Json many = Json::array();
    for (size_t i = 0; i < kMaxArrivalTargetsPerAnswer + kOver; ++i) {
        auto t = target("IM");
        // Gives every target a time of its own, 1000, 1001 and so on. With equal times they would
        // share one mark, and the content road would ask about a single one.
        t.reservationTm = std::to_string(1000 + i);
        many.push_back(t.toJson());
    }
    server.answer(kTargetsPath, arrivalEnvelope(many));
    // Counts by message, so a dialog of another kind on screen does not disturb the result.
    auto dialogs = [this] {
        size_t n = 0;
        for (const auto& shown : alerts()) n += shown->message() == "내과 접수를 진행하시겠습니까?";
        return n;
    };
    auto leftLine = [this](const std::string& function) {
        for (const auto& line : logs())
            if (line.find(function) != std::string::npos && line.find("targets left") != std::string::npos) return line;
        return std::string();
    };
    struct Road {
        const char* name;  // also the function that logs
        std::function<void()> ask;
    };
    // The first road runs in mode 1 with rule 0, where every waiting target is confirmed without a
    // spot. The setting stays in force for the second road, which marks its targets as well.
    const Road roads[] = {
        {"handleArrivalTargets", [this] {
             configure(1, 0, BeaconManufacturer::MRV);
             controller->requestArrivalTargets();
         }},
        {"requestContentArrivalTargets", [this] { controller->requestContentArrivalTargets(); }},
    };
    size_t queries = 0;
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        // Closes the dialogs of the road before, so that the count starts from zero again.
        for (auto& shown : alerts()) shown->pressButton(2);
        road.ask();
        ASSERT_TRUE(settleRequests(kTargetsPath, ++queries));
        // Waits for at least the bound, then pumps once more and compares exactly, so that a
        // dialog beyond the bound would still be caught.
        ASSERT_TRUE(waitFor([&] { return dialogs() >= kMaxArrivalTargetsPerAnswer; }));
        pump();
        EXPECT_EQ(dialogs(), kMaxArrivalTargetsPerAnswer);
        const std::string left = leftLine(road.name);
        EXPECT_NE(left.find(std::to_string(kOver)), std::string::npos) << left;
    }
}

TEST_F(ArrivalRoadTest, ArrivalExchangesHaveAnOverallDeadline) {
    defaults().set(platform::USER_DEFAULT_KEY::UUID, Json("D1"));
    signIn();
    server.answer(kTargetsPath, arrivalEnvelope(Json::array()));
    server.answer(kReceptionPath, arrivalEnvelope(Json::array()));
    server.answer(kPushPath, "{}");
    platform::Bundle::main().setInfoValue("CFBundleName", "xx-quorvay");  // the notice goes to the hospital
    std::mutex seenMutex;
    std::vector<double> deadlines;
    // The observer can run while the test thread reads the list, so both take the lock. It
    // captures locals and has to be taken off before the test ends.
    platform::HttpSession::setRequestObserver([&](const platform::HttpRequest& request) {
        std::lock_guard lock(seenMutex);
        deadlines.push_back(request.deadlineSeconds);
    });
    // In the round with 0 the setting is left alone and the default of 120 s applies; the round
    // with 7 sets it.
    for (int setting : {0, 7}) {
        SCOPED_TRACE(setting);
        if (setting) platform::EditionSettings::shared().set("arrivalExchangeDeadlineSeconds", setting);
        server.clear();
        controller->requestArrivalTargets();
        controller->requestContentArrivalTargets();
        controller->sendArrivalReception(target("IM"));
        defaults().set("loginPatient", Json("P" + std::to_string(setting)));  // a window of its own
        wayvellManager::shared()->checkArrivalPush();
        ASSERT_TRUE(settleRequests(kTargetsPath, 2));
        ASSERT_TRUE(settleRequests(kReceptionPath, 1));
        ASSERT_TRUE(settleRequests(kPushPath, 1));
        std::lock_guard lock(seenMutex);
        // Four exchanges per round: two target queries, one reception and one notice. The list is
        // emptied afterwards, so the second round is counted alone.
        EXPECT_EQ(deadlines, std::vector<double>(4, setting ? 7.0 : 120.0));
        deadlines.clear();
    }
    platform::HttpSession::setRequestObserver({});
}

TEST_F(ArrivalRoadTest, ContentVariantAsksAboutATargetOnce) {
    defaults().set(platform::USER_DEFAULT_KEY::UUID, Json("D1"));
    signIn();
    server.answer(kTargetsPath, arrivalEnvelope(Json::array({target("IM").toJson()})));
    server.answer(kReceptionPath, arrivalEnvelope(Json::array()));
    size_t before = alerts().size();
    controller->requestContentArrivalTargets();
    ASSERT_TRUE(settleRequests(kTargetsPath, 1));
    ASSERT_TRUE(waitFor([&] { return alerts().size() == before + 1; }));
    ASSERT_TRUE(alerts().back()->pressButton(1));
    ASSERT_TRUE(settleRequests(kReceptionPath, 1));
    // This road also sends the reservation time, which the reception of the plain road leaves out.
    EXPECT_EQ(Json::parse(server.seenAt(kReceptionPath)[0].body)["reservationTm"], "0930");
    // The server still lists the target as waiting, but its mark was stored with the first
    // question, so no second dialog follows.
    controller->requestContentArrivalTargets();
    ASSERT_TRUE(settleRequests(kTargetsPath, 2));
    EXPECT_EQ(alerts().size(), before);
}

// A mark is a visit date and a time: a longer one is refused, its target not asked about, and
// neither the mark nor its text reaches the defaults or the log.
TEST_F(ArrivalRoadTest, ContentMarksAreBoundedInBytes) {
    defaults().set(platform::USER_DEFAULT_KEY::UUID, Json("D1"));
    signIn();
    distinctTags();
    const std::string atBound = std::string(60, '7') + "0930";       // 64 bytes
    const std::string overBound = std::string(57, '8') + "20260105";  // 65 bytes
    const std::string huge = std::string(78 * 1024, '9');             // a server's 78 KB date
    server.answer(kTargetsPath, arrivalEnvelope(Json::array({visitTarget(std::string(60, '7'), "0930"),
                                                             visitTarget(std::string(57, '8'), "20260105"),
                                                             visitTarget(huge, "0930")})));
    server.answer(kReceptionPath, arrivalEnvelope(Json::array()));
    size_t before = alerts().size();
    // The second round shows that the accepted mark is remembered and that refused targets stay
    // refused, not asked about on a later try.
    for (int query = 1; query <= 2; ++query) {
        SCOPED_TRACE(query);
        controller->requestContentArrivalTargets();
        ASSERT_TRUE(waitFor([] { return ArrivalActivity::pending() == 0; }));
        // The first answer asks about the one mark that fits; the second about nothing.
        EXPECT_EQ(alerts().size(), before + (query == 1 ? 1 : 0));
        for (auto& shown : alerts()) shown->pressButton(2);
    }
    // Compares the whole dictionary, so neither of the two longer marks can have slipped in beside
    // the accepted one.
    EXPECT_EQ(defaults().dictionary("arrivalContentAsked"), (Json{{atBound, true}}));
    // The refusal names the length only.
    const auto lines = logs();
    for (const auto& line : lines) {
        EXPECT_EQ(line.find(overBound), std::string::npos);
        // Looks for 64 nines in a row, so that even a shortened piece of the huge date in the log
        // would be noticed.
        EXPECT_EQ(line.find(std::string(64, '9')), std::string::npos);
    }
    // The length covers date and time together: 57 + 8 = 65 bytes for the first, and 79872 + 4 =
    // 79876 for the huge one.
    for (size_t bytes : {overBound.size(), huge.size() + 4}) {
        const std::string refusal = "visit mark refused, bytes: " + std::to_string(bytes);
        // The number has to close the line, so nothing of the refused text can follow it.
        auto refused = [&](const std::string& line) { return line.ends_with(refusal); };
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), refused)) << refusal;
    }
}

// ---------------------------------------------------------------- detector events

TEST_F(ArrivalRoadTest, DetectorWelcomeGreetsAndAsksLaterUnlessModeTwo) {
    defaults().set(platform::USER_DEFAULT_KEY::UUID, Json("D1"));
    signIn();
    server.answer(kTargetsPath, arrivalEnvelope(Json::array()));
    const Item_ZVSpotData spot(Json{{"major", 1}, {"minor", 2}, {"dept_name", "내과"}, {"dept_building", "East"}});
    size_t before = alerts().size();
    configure(2, 1, BeaconManufacturer::JZK);
    controller->ZVBeaconControllerWelcome(spot);
    ASSERT_EQ(alerts().size(), before + 1);
    EXPECT_EQ(alerts().back()->message(), kWelcome);
    controller->ZVBeaconControllerArrived(spot, true, false);
    // Longer than the three seconds after which a welcome asks in mode 1, so a delayed query would
    // have started by now.
    advance(5);
    EXPECT_TRUE(nothingAsked());
    EXPECT_TRUE(server.seenAt(kTargetsPath).empty());
    auto lines = logs();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "=====> 환영메시지 major : 1, minor : 2"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "=====> 도착로그 major : 1, minor : 2, 건물변화 : YES, 층변화 NO"),
              lines.end());
    // The spot has neither a department code, a floor nor a centre. They are logged as empty
    // texts, and the labels stay in the line.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "=====> 다른정보 실과명 : 내과, 실과코드 : , 실과층 : , 센터코드 : "),
              lines.end());

    // Mode 1: the arrival a second after the welcome asks at once, the welcome 3 s after itself.
    configure(1, 0, BeaconManufacturer::JZK);
    controller->ZVBeaconControllerWelcome(spot);
    advance(1);
    controller->ZVBeaconControllerArrived(spot, false, false);
    ASSERT_TRUE(settleRequests(kTargetsPath, 1));
    // That makes 2.9 s since the welcome, just before its own query is due, so the arrival's query
    // is still the only one. The 0.2 s below brings it to 3.1 s and the second query follows.
    advance(1.9);
    EXPECT_TRUE(nothingAsked());
    EXPECT_EQ(server.seenAt(kTargetsPath).size(), 1u);
    advance(0.2);
    ASSERT_TRUE(settleRequests(kTargetsPath, 2));
    EXPECT_EQ(server.seenAt(kTargetsPath).size(), 2u);
}

TEST_F(ArrivalRoadTest, PositioningAndMapEventsGreetOrLogOnly) {
    size_t before = alerts().size();
    // Four codes in a row bring up one greeting, while the log has to name both IN and GOODBYE.
    for (const char* code : {"in", "WELCOME", "GOODBYE", "IN"}) controller->onInOutDetected(code, nullptr);
    ASSERT_EQ(alerts().size(), before + 1);
    EXPECT_EQ(alerts().back()->message(), kWelcome);
    auto lines = logs();
    for (const char* line : {"- onInOutDetected : IN", "[ IN  ] Event Received", "[ GOODBYE  ] Event Received"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;

    tavro::GeofenceInfo fence;
    fence.fcName = "로비";
    fence.fcNum = 4;
    // Only the code is set, so the log line also shows how unset members are written: texts as
    // "(null)" and numbers as 0.
    auto action = std::make_shared<tavro::GeofenceContent>();
    action->code = "C1";
    fence.addContent(std::string("STAY"), action);
    auto content = std::make_shared<tavro::ContentInfo>();
    content->conName = "쿠폰";
    content->conNum = 9;
    controller->onGeofenceStayed(fence, 12, content);
    controller->onAreaChanged(std::nullopt, tavro::AreaInfo("A1", "본관"));
    lines = logs();
    for (const char* line : {"onGeofenceStayed -seconds: 12, fcName: 로비, fcNum: 4, conName: 쿠폰, conNum: 9\n",
                             "codeAction -  code: C1, codeNum: 0, codeName: (null), codeType: (null), evtNum: 0\n",
                             "- onAreaChanged -  prevAreaInfo : (null) , currentAreaInfo : [areaId : A1, areaName: 본관] "})
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;

    // Beacon contents ask for the targets only in the content edition.
    defaults().set(platform::USER_DEFAULT_KEY::UUID, Json("D1"));
    signIn();
    server.answer(kTargetsPath, arrivalEnvelope(Json::array()));
    controller->onBeaconContentDetected(content);
    EXPECT_TRUE(nothingAsked());
    EXPECT_TRUE(server.seenAt(kTargetsPath).empty());
    // The edition is taken from the bundle identifier, so the build configuration has to be reset
    // after the change for the next call to see it.
    platform::Bundle::main().setIdentifier("com.velmora.dalvo.pelvarn");
    resetBuildConfigurationForTesting();
    controller->onBeaconContentDetected(content);
    EXPECT_TRUE(settleRequests(kTargetsPath, 1));

    // The end of a guidance stops the framework's scan and resets the countdown; without a
    // framework instance it says how to get one, without the manager nothing happens.
    controller->naviModeDidFinish(nullptr);
    controller->wayvell = wayvellManager::shared();
    logs();
    // The controller now has a manager, but no scan has made a facade in it, so the call can do no
    // more than log the hint.
    controller->naviModeDidFinish(Json{{"dest", "정신건강의학과"}});
    lines = logs();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "비콘이 존재하지 않습니다. startScan을 눌러 인스턴스를 새로 생성해 주세요."),
              lines.end());
    // The department the patient walked to is health information: the line keeps its label only.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.rfind("naviModeDidFinish : ", 0) == 0; }));
    for (const auto& line : lines) EXPECT_EQ(line.find("정신건강의학과"), std::string::npos) << line;
    // A location update is where the patient is: it leaves only redacted.
    controller->locationDidUpdate(Json{{"lat", 37.512345}, {"lng", 127.054321}});
    lines = logs();
    ASSERT_FALSE(lines.empty());
    // The event must leave a trace, as the check before this one demands, but without the latitude
    // that was passed in.
    for (const auto& line : lines) EXPECT_EQ(line.find("37.512345"), std::string::npos) << line;
    configure(2, 1, BeaconManufacturer::MRV);
    controller->storeHospitalCdWithHospitalCd("31100202");
    auto timer = controller->wayvell->stopWatch.timer;
    ASSERT_NE(timer, nullptr);
    // Set away from 6, so the test can tell that the end of the guidance put it back as well as
    // stopping the timer.
    controller->wayvell->stopWatch.intervalTime = 3;
    controller->naviModeDidFinish(nullptr);
    EXPECT_FALSE(timer->isValid());
    EXPECT_EQ(controller->wayvell->stopWatch.intervalTime, 6);
}

// ---------------------------------------------------------------- greeting

TEST_F(ArrivalRoadTest, GreetingOncePerWindowAndTheEditionsOwnText) {
    defaults().set("loginPatient", Json("P1"));
    size_t before = alerts().size();
    EXPECT_TRUE(controller->isWelcomeDue());
    controller->showWelcomeMessage();
    ASSERT_EQ(alerts().size(), before + 1);
    EXPECT_EQ(alerts().back()->message(), kWelcome);
    alerts().back()->pressButton(1);
    // Greeting here and the notice of the manager use the same window, read through the same
    // class.
    EXPECT_EQ(ArrivalNoticeWindow(defaults()).nextAllowed().value_or(0), clock->wallSeconds() + 28800);
    advance(100);
    controller->showWelcomeMessage();
    EXPECT_EQ(alerts().size(), before);
    // The comparison is strict: the greeting is due only once the stored moment has passed.
    advance(28800 - 100);
    EXPECT_FALSE(controller->isWelcomeDue());
    controller->showWelcomeMessage();
    EXPECT_EQ(alerts().size(), before);
    advance(0.001);
    EXPECT_TRUE(controller->isWelcomeDue());
    // A new patient has no window yet, so the greeting comes at once and only its text differs by
    // edition.
    defaults().set("loginPatient", Json("P2"));
    platform::Bundle::main().setIdentifier("com.velmora.dalvo.mistrel.inhouse");
    resetBuildConfigurationForTesting();
    controller->showWelcomeMessage();
    ASSERT_EQ(alerts().size(), before + 1);
    EXPECT_EQ(alerts().back()->message(), AppConfig::WELCOME_GREETING());
    EXPECT_NE(AppConfig::WELCOME_GREETING().find("'접수 요청'을 해주시기 바랍니다."), std::string::npos);
}

}  // namespace
}  // namespace app::testing
