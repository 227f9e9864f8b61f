/*
 * Checks two things the main screen does for its page: storing a hospital code, which starts
 * beacon detection with a UUID chosen by rule, and answering a location request through a script
 * callback. A request goes from the controller to the shared location holder and its manager; the
 * test then delivers a fix or an error through the shared device and reads the script evaluated in
 * the web view. Holder and device outlive a single test, so the fixture resets both before launch
 * and after teardown. Plain tests cover the UUID rule, the coordinate text and the site outline
 * without launching the app.
 */
#include <gtest/gtest.h>

#include "app/HospitalLocation/HospitalLocationRules.h"
#include "app/LocationManagerClass.h"
#include "app/tests/AppTestFixture.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/location/Location.h"
#include "platform/maker/UserDefaultKey.h"
#include "wayfinding-framework/tests/ResourceServer.h"

namespace app::testing {
namespace {

using platform::USER_DEFAULT_KEY;
using Strings = std::vector<std::string>;

const std::string kHospitalLoginUrl = "https://portal.velmoradalvo.example/mobile/login";
const std::string kNoPermission =
    R"(cb('{"success":"false","message":"위치정보를 사용할 권한이 없습니다."}'))";

class HospitalLocationTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        platform::LocationDevice::resetForTesting();
        LocationManagerClass::resetForTesting();
        ASSERT_TRUE(launch());
        controller = mainController();
        ASSERT_NE(controller, nullptr);
        webView = controller->wvMain.lock();
        // What the launch itself wrote is dropped, so the tests count only entries they cause.
        webView->clearJournal();
        platform::StandInRecorder::shared().clear();
    }
    void TearDown() override {
        // The fixture's strong references go first; they would otherwise keep the screen and its
        // web view alive through the base teardown.
        controller.reset();
        webView.reset();
        AppTest::TearDown();
        LocationManagerClass::resetForTesting();
        platform::LocationDevice::resetForTesting();
    }

    platform::LocationDevice& device() { return platform::LocationDevice::shared(); }
    LocationManagerClass& holder() { return LocationManagerClass::shared(); }
    // Pumps first so that queued answers have reached the web view, then clears the journal. Each
    // call therefore returns only the scripts since the previous one, and an empty list means no
    // new answer.
    Strings scripts() {
        pump();
        auto found = webView->evaluatedScripts();
        webView->clearJournal();
        return found;
    }
    // The beacon starts the controller logged since the last clear (the beacon system's
    // raw value and the site UUID handed over, null for none).
    Strings arrivalStarts() {
        Strings starts;
        // Nothing is cleared by reading, so a test resets the logger just before the action whose
        // starts it counts.
        for (const auto& e : platform::VelmoraLogger::recentLines())
            if (e.rfind("startTavroService(_:)", 0) == 0) starts.push_back(e);
        return starts;
    }

    std::shared_ptr<VelmoraViewController> controller;
    std::shared_ptr<platform::WebView> webView;
};

TEST_F(HospitalLocationTest, StoringACodeStartsDetectionWithThePresetTheRulesChoose) {
    struct Case {
        std::string code;
        std::string start;
    };
    // The beacon system stays 2 in all three rows; only the UUID depends on the code. The built-in
    // and the unknown code both end in null.
    const Case cases[] = {
        {"31100202", "startTavroService(_:) | 2 4F3A2C1B-7E6D-4B5A-9C8D-1E2F3A4B5C6D"},  // a branch preset
        {"31100217", "startTavroService(_:) | 2 null"},                                  // the built-in code
        {"99999999", "startTavroService(_:) | 2 null"},                                  // unknown
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // Resetting for each row makes the comparison with a one-element list prove exactly one
        // start per stored code.
        platform::VelmoraLogger::resetForTesting();
        controller->storeHospitalCdWithHospitalCd(c.code);
        EXPECT_EQ(platform::UserDefaults::standard().string(USER_DEFAULT_KEY::STORE_HOSPITAL_CD), c.code);
        EXPECT_EQ(arrivalStarts(), Strings{c.start});
    }
    // The same code twice starts detection twice: the wayfinding framework of this build.
    platform::VelmoraLogger::resetForTesting();
    controller->storeHospitalCdWithHospitalCd("31100202");
    controller->storeHospitalCdWithHospitalCd("31100202");
    EXPECT_EQ(arrivalStarts().size(), 2u);
    // After the second start a facade with its beacon object must still be in place, not one torn
    // down along with the first.
    ASSERT_NE(controller->wayvell, nullptr);
    EXPECT_NE(controller->wayvell->_beacon, nullptr);
}

// Each stored code starts the arrival detection again: the wayfinding build's new facade takes
// the place of the one before, whose resource download ends with it. Codes stored one after
// another against a server that announces a new version and serves its files slowly leave one
// download's transfers on their way, not one download's for each code.
TEST_F(HospitalLocationTest, CodesStoredOneAfterAnotherLeaveOneResourceDownloadOnItsWay) {
    wayvell::testing::ResourceServer resources;
    auto& settings = platform::EditionSettings::shared();
    settings.set("wayvellResourceHost", "127.0.0.1");
    settings.set("wayvellResourcePort", resources.port());
    resources.answer(R"({"result":0,"link":"L","jsonlink":"J","current_version":7,"list":[]})");
    // Slow delivery keeps the transfers open long enough for streaming() to count those still on
    // their way.
    resources.trickle(true);
    platform::VelmoraLogger::resetForTesting();
    // Alternates between running the main loop and moving the test clock, since the download needs
    // both. It gives up after 300 rounds of 0.1 s, about 30 s on the test clock, and returns the
    // last state of the condition, so a timeout shows up as false.
    auto settled = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 300 && !done(); ++i) {
            main().runUntil(done, 0.1);
            advance(0.1);  // the wayfinding build's pause before its transfers
        }
        return done();
    };
    // Waiting for 2, 4 and then 6 file requests makes sure each download has really begun before
    // the next code replaces it. Without the wait, an early replacement could hide transfers that
    // were left running.
    for (size_t code = 1; code <= 3; ++code) {
        ASSERT_TRUE(controller->messageProcessor->handleUrl("jscall://storeHospitalCdWithHospitalCd?hospitalCd=31100202"));
        // The site's two files.
        ASSERT_TRUE(settled([&] { return resources.fileRequests() == 2 * code; })) << resources.fileRequests();
    }
    // Six files have been requested, but only the two of the last download may still be streaming;
    // the four before them must have ended.
    ASSERT_TRUE(settled([&] { return resources.streaming() == 2; })) << resources.streaming();
    // The condition is never true, so the loop runs for the full 0.3 s.
    main().runUntil([] { return false; }, 0.3);  // a while for a transfer that should not be there
    EXPECT_EQ(resources.streaming(), 2);
    EXPECT_EQ(resources.fileRequests(), 6u);
    EXPECT_EQ(arrivalStarts().size(), 3u);
    // Letting go of the facade and the manager must end the last two transfers too. Waiting for
    // zero keeps them from outliving the local server, which is destroyed at the end of this test.
    controller->wayvell.reset();
    wayvellManager::resetForTesting();
    ASSERT_TRUE(settled([&] { return resources.streaming() == 0; })) << resources.streaming();
}

TEST(HospitalBeaconRuleTest, ManufacturerBuiltInCodeAndPresetOrder) {
    // Every preset carries the same manufacturer, JZK. The MRV row still finds U-2, so the choice
    // depends on the manufacturer passed in and the code, not on the preset's own manufacturer.
    auto preset = [](const char* uuid, const char* code) {
        return std::make_shared<BeaconInfo>(uuid, "", code, ReservationType::AA, BeaconManufacturer::JZK);
    };
    const std::vector<std::shared_ptr<BeaconInfo>> presets = {preset("U-1", "100"), preset("U-2", "200"),
                                                              preset("U-3", "200"), preset("U-9", "900")};
    struct Case {
        std::string code;
        BeaconManufacturer manufacturer;
        std::optional<std::string> uuid;
    };
    // The order of the rules shows in two rows: TAVRO gives no UUID although code 200 has presets,
    // and 900 gives none although U-9 is listed, because 900 is passed as the built-in code below.
    const Case cases[] = {
        {"200", BeaconManufacturer::JZK, "U-2"},             // the first matching preset
        {"200", BeaconManufacturer::MRV, "U-2"},
        {"200", BeaconManufacturer::TAVRO, std::nullopt},    // no preset is consulted
        {"900", BeaconManufacturer::JZK, std::nullopt},      // the built-in code, even with a preset
        {"300", BeaconManufacturer::NONE, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(beaconUuidForHospital(c.code, c.manufacturer, "900", presets), c.uuid);
    }
}

TEST_F(HospitalLocationTest, RemovingTheCodeLeavesTheEmptyTextAndReloadsTheEntryPage) {
    controller->storeHospitalCdWithHospitalCd("31100202");
    // The reset comes after the code is stored, so the start caused by storing it is not counted
    // against the removal.
    platform::VelmoraLogger::resetForTesting();
    controller->removeHospitalCd();
    pump();
    // has() tells a stored empty text from a key that was deleted; the key must remain.
    EXPECT_TRUE(platform::UserDefaults::standard().has(USER_DEFAULT_KEY::STORE_HOSPITAL_CD));
    EXPECT_EQ(platform::UserDefaults::standard().string(USER_DEFAULT_KEY::STORE_HOSPITAL_CD), "");
    auto loaded = loads(*webView);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].method, "GET");
    EXPECT_EQ(loaded[0].url, kHospitalLoginUrl);
    EXPECT_TRUE(arrivalStarts().empty());  // detection is neither started nor stopped
}

TEST_F(HospitalLocationTest, ServicesOffAnswersAtOnce) {
    device().setServicesEnabled(false);
    controller->requestGPSLocationWithCallBackFn("cb");
    EXPECT_EQ(scripts(), Strings{kNoPermission});
    EXPECT_EQ(holder().callbackFn, "cb");
    EXPECT_FALSE(holder().locationManager->isUpdatingLocation());
    // With services off the request is refused before the patient is asked for permission, and
    // updates never start. The callback name is stored all the same.
    EXPECT_EQ(device().whenInUseRequests(), 0);
}

TEST_F(HospitalLocationTest, FirstFixAnswersOnceAndStopsUpdates) {
    controller->requestGPSLocationWithCallBackFn("cb");
    auto& manager = *holder().locationManager;
    EXPECT_EQ(manager.desiredAccuracy(), platform::kCLLocationAccuracyBest);
    EXPECT_EQ(device().whenInUseRequests(), 1);
    EXPECT_TRUE(manager.isUpdatingLocation());
    EXPECT_EQ(scripts(), Strings{});  // the patient grants permission; no fix yet

    // The count is 1 while the manager is updating and 0 for the second fix below, because the
    // first answer has stopped the updates.
    EXPECT_EQ(device().deliverFix(37.5, 127), 1);
    // The page receives text for every value, including the success flag, and the whole number 127
    // becomes "127.0".
    EXPECT_EQ(scripts(), Strings{R"(cb('{"success":"true","latitude":"37.5","longitude":"127.0"}'))"});
    EXPECT_FALSE(manager.isUpdatingLocation());
    // The optional is asserted before it is dereferenced on the next line.
    ASSERT_TRUE(holder().locValue);
    EXPECT_EQ(*holder().locValue, (platform::CLLocationCoordinate2D{37.5, 127}));
    EXPECT_EQ(device().deliverFix(37.6, 127), 0);
    EXPECT_EQ(scripts(), Strings{});
    EXPECT_EQ(holder().callbackFn, "cb");  // kept after the answer
}

// The holder has room for one callback name, so the second request replaces the first. One fix
// then gives one answer, and the page function named first is never called.
TEST_F(HospitalLocationTest, TwoRequestsBeforeTheFixAnswerTheSecondOnly) {
    controller->requestGPSLocationWithCallBackFn("first");
    controller->requestGPSLocationWithCallBackFn("second");
    pump();
    device().deliverFix(-33.8688, 151.2093);
    EXPECT_EQ(scripts(), Strings{R"(second('{"success":"true","latitude":"-33.8688","longitude":"151.2093"}'))"});
}

// Each row runs one step before the request and one after it, then sends a network error. In the
// first row that error is what ends the request, since an unknown position leaves it waiting.
// Whatever ended the request, exactly one failure answer may reach the page.
TEST_F(HospitalLocationTest, AFailedFixStopsUpdatesAndAnswersFailure) {
    using Step = std::function<void(platform::LocationDevice&)>;
    struct Case {
        const char* name;
        Step before;
        Step after;
    };
    const Step nothing = [](auto&) {};
    const Case cases[] = {
        {"position unknown", nothing,
         [](auto& d) { d.failLocation(platform::CLError::make(platform::kCLErrorLocationUnknown)); }},
        {"patient refuses",
         [](auto& d) {
             d.setAuthorizationAnswers(platform::CLAuthorizationStatus::Denied, platform::CLAuthorizationStatus::Denied);
         },
         nothing},
        {"services switched off meanwhile", nothing, [](auto& d) { d.setServicesEnabled(false); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh device for each row keeps the refusal set in the second row from carrying over
        // into the third.
        platform::LocationDevice::resetForTesting();
        c.before(device());
        controller->requestGPSLocationWithCallBackFn("cb");
        pump();
        c.after(device());
        device().failLocation(platform::CLError::make(platform::kCLErrorNetwork));  // a further error
        EXPECT_EQ(scripts(), Strings{kNoPermission});
        EXPECT_FALSE(holder().locationManager->isUpdatingLocation());
    }
}

// An unknown position counts as temporary: nothing is answered, updates go on, and a later fix
// still answers the same request. A denial is final and stops the updates.
TEST_F(HospitalLocationTest, PositionUnknownKeepsTheRequestWaitingForTheFix) {
    controller->requestGPSLocationWithCallBackFn("cb");
    pump();
    device().failLocation(platform::CLError::make(platform::kCLErrorLocationUnknown));
    pump();
    EXPECT_EQ(scripts(), Strings{});
    EXPECT_TRUE(holder().locationManager->isUpdatingLocation());
    device().deliverFix(37.5, 127);
    EXPECT_EQ(scripts(), Strings{R"(cb('{"success":"true","latitude":"37.5","longitude":"127.0"}'))"});
    // Denial still ends a request at once.
    controller->requestGPSLocationWithCallBackFn("cb");
    pump();
    device().failLocation(platform::CLError::make(platform::kCLErrorDenied));
    EXPECT_EQ(scripts(), Strings{kNoPermission});
    EXPECT_FALSE(holder().locationManager->isUpdatingLocation());
}

TEST_F(HospitalLocationTest, AGoneScreenGetsNoAnswer) {
    controller->requestGPSLocationWithCallBackFn("cb");
    pump();
    // The weak pointer watches the release without delaying it. An open request must not keep its
    // screen alive, so neither the holder nor the manager may own the controller.
    auto weakController = std::weak_ptr<VelmoraViewController>(controller);
    // Replace the main screen; the old one is released.
    delegate->window->setRootViewController(std::make_shared<platform::ViewController>());
    // The fixture's own reference has to go as well, or the screen would survive its replacement
    // in the window.
    controller.reset();
    pump();
    ASSERT_TRUE(weakController.expired());
    device().deliverFix(1, 2);
    pump();  // nothing to answer, nothing breaks
    // With the screen gone the fix is not recorded in the holder either.
    EXPECT_EQ(holder().locValue, std::nullopt);
}

// The text is the shortest one that reads back as the same double, so 0.1 stays "0.1" while 0.1 +
// 0.2 needs all its digits. A ".0" is added only if there is neither a point nor an exponent: 127
// becomes "127.0", but 1e16 stays "1e+16".
TEST(CoordinateTextTest, ShortestRoundTripWithAWholeNumberMark) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {37.5, "37.5"},         {127, "127.0"},          {5, "5.0"},          {-0.5, "-0.5"},
        {0, "0.0"},             {126.97796919, "126.97796919"}, {0.1, "0.1"}, {37.566535, "37.566535"},
        {-180, "-180.0"},       {0.0001, "0.0001"},      {0.00001, "1e-05"},  {1.5e-7, "1.5e-07"},
        {1e16, "1e+16"},        {1234567.0, "1234567.0"}, {0.1 + 0.2, "0.30000000000000004"},
    };
    for (const auto& c : cases) EXPECT_EQ(coordinateText(c.value), c.text) << c.value;
}

TEST(LocationHolderTest, SiteOutlineComesFromTheSettings) {
    platform::EditionSettings::shared().set("sitePoint", platform::Json::array({37.1, 127.1}));
    platform::EditionSettings::shared().set(
        "siteOutline", platform::Json::parse("[[1,2],[3,4],[5,6],[7,8]]"));
    // The settings are in place before the holder is dropped, so the one that shared() returns
    // next is built from them.
    LocationManagerClass::resetForTesting();
    auto& holder = LocationManagerClass::shared();
    EXPECT_EQ(holder.fixedLocataion.coordinate, (platform::CLLocationCoordinate2D{37.1, 127.1}));
    ASSERT_EQ(holder.listFixedLoc.size(), 4u);
    // Each outline pair fills both lists at the same index. The fourth pair, [7,8], becomes the
    // polygon point x 7, y 8, z 0.
    ASSERT_EQ(holder.polygons.size(), 4u);
    EXPECT_EQ(holder.listFixedLoc[2].coordinate, (platform::CLLocationCoordinate2D{5, 6}));
    EXPECT_DOUBLE_EQ(holder.polygons[3].x, 7);
    EXPECT_DOUBLE_EQ(holder.polygons[3].y, 8);
    EXPECT_DOUBLE_EQ(holder.polygons[3].z, 0);
    EXPECT_EQ(holder.locValue, std::nullopt);
    EXPECT_EQ(holder.callbackFn, std::nullopt);
    // No fixture cleans up after this test, so it resets both; later tests would otherwise find
    // this outline.
    platform::EditionSettings::resetForTesting();
    LocationManagerClass::resetForTesting();
}

}  // namespace
}  // namespace app::testing
