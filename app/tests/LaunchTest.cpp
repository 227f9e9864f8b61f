#include <gtest/gtest.h>

#include <algorithm>

#include "app/tests/AppTestFixture.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/maker/UserDefaultKey.h"
#include "positioning/MapSite/ParkingSpot.h"

namespace app::testing {
namespace {

using platform::USER_DEFAULT_KEY;

class LaunchTest : public AppTest {
protected:
    platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }

    // The recorder's entries plus every defaults write and root change, in one order.
    void recordEverything() {
        defaults().setWriteObserver([](const std::string& key, const std::optional<platform::Json>&) {
            platform::StandInRecorder::shared().record("default " + key);
        });
        platform::Application::shared().addObserver([](const platform::UiEvent& event) {
            if (event.kind == platform::UiEvent::Kind::RootChanged)
                platform::StandInRecorder::shared().record("root " +
                                                           (event.controller ? event.controller->className() : ""));
        });
    }

    // Finds the first occurrence. A missing entry is reported without stopping the test and gives
    // the list's size, so the steps expected after it usually fail the order check as well.
    static size_t indexOf(const std::vector<std::string>& entries, const std::string& entry) {
        auto it = std::find(entries.begin(), entries.end(), entry);
        EXPECT_NE(it, entries.end()) << "missing: " << entry;
        return static_cast<size_t>(it - entries.begin());
    }
};

TEST_F(LaunchTest, StepsRunInOrderAndLaunchAnswersTrue) {
    platform::PushPlatformApp::setDefaultAppOptionsForTesting(platform::PushPlatformOptions{"client-1", {}, {}});
    // Starting from Never proves that the launch itself switches the policy to Always.
    platform::HTTPCookieStorage::shared().setAcceptPolicy(platform::HTTPCookieStorage::AcceptPolicy::Never);
    recordEverything();

    // The app is launched from a push message, which must be processed while the app is not yet
    // active and before the main screen becomes root.
    platform::Json options = {{platform::Application::kLaunchOptionsRemoteNotificationKey,
                               {{"notiType", "Y"}, {"message", "m"}}}};
    ASSERT_TRUE(launch(options));

    const std::vector<std::string> expected = {
        "logger.init",
        "logger.buildMode=RELEASE",
        "naver.serviceUrlScheme=velmoradalvonaverlogin",
        "naver.consumerKey",
        "naver.consumerSecret",
        "naver.appName=벨모라달보",
        "naver.naverAppOauth=true",
        "naver.inAppOauth=true",
        "push.defaultAppOptions",
        "google.clientID=client-1",
        "google.delegate=(none)",
        "default UUID",
        "default DB_VERSION",
        "push.setUp",
        "push.process active=false",
        "root VelmoraViewController",
    };
    auto entries = platform::StandInRecorder::shared().entries();
    size_t previous = 0;
    for (const auto& step : expected) {
        size_t at = indexOf(entries, step);
        // Only the relative order is checked, so other entries may lie between two steps.
        EXPECT_GE(at, previous) << step;
        previous = at;
    }

    auto naver = platform::NaverLoginConnection::getSharedInstance();
    EXPECT_EQ(naver->consumerKey(), "Hk2vQ_rm8TxpL5nWd0Zc");
    EXPECT_EQ(naver->consumerSecret(), "Qk7RmT2pXa");
    EXPECT_EQ(applicationDisplayName(), "벨모라달보");
    EXPECT_EQ(platform::GoogleSignIn::sharedInstance()->clientID(), "client-1");
    EXPECT_EQ(platform::HTTPCookieStorage::shared().acceptPolicy(), platform::HTTPCookieStorage::AcceptPolicy::Always);
    EXPECT_TRUE(platform::RemotePushManager::shared().isSetUp());
    // The cast selects the delegate's notification base, so two pointers of the same type are
    // compared.
    EXPECT_EQ(platform::UserNotificationCenter::current().delegate().get(),
              static_cast<platform::UserNotificationCenterDelegate*>(delegate.get()));
    ASSERT_NE(delegate->requestService, nullptr);
    EXPECT_EQ(delegate->requestService->BTDelegate.lock(), nullptr);
    EXPECT_EQ(delegate->requestService->BTManger, nullptr);
    EXPECT_EQ(delegate->velmoraLog->buildMode(), "RELEASE");
    ASSERT_NE(mainController(), nullptr);
    EXPECT_TRUE(delegate->window->isKeyWindow());
    // Waiting here keeps push work from running on into teardown.
    EXPECT_TRUE(platform::RemotePushManager::shared().waitUntilIdleForTesting());
}

TEST_F(LaunchTest, MissingClientsAreSkipped) {
    platform::NaverLoginConnection::setAvailableForTesting(false);
    platform::GoogleSignIn::setAvailableForTesting(false);
    // The display name is a number instead of text, which must not stop the launch either.
    platform::Bundle::main().setInfoValue("CFBundleDisplayName", 7);
    ASSERT_TRUE(launch());
    EXPECT_NE(mainController(), nullptr);
    auto entries = platform::StandInRecorder::shared().entries();
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const std::string& e) { return e.rfind("naver.", 0) == 0 || e.rfind("google.", 0) == 0; }),
              0);
}

TEST_F(LaunchTest, NoDefaultPushAppLeavesGoogleWithoutClient) {
    platform::PushPlatformApp::setDefaultAppOptionsForTesting(std::nullopt);
    // A null display name leaves the app name unset instead of turning it into an empty text.
    platform::Bundle::main().setInfoValue("CFBundleDisplayName", platform::Json());
    ASSERT_TRUE(launch());
    EXPECT_EQ(platform::GoogleSignIn::sharedInstance()->clientID(), std::nullopt);
    EXPECT_EQ(platform::NaverLoginConnection::getSharedInstance()->appName(), std::nullopt);
}

TEST_F(LaunchTest, DeviceIdentifierAtLaunch) {
    struct Case {
        std::optional<std::string> stored;
        std::string expected;
    };
    // The vendor identifier is written when nothing is stored, and also over the stored value made
    // of the bundle identifier and "-42". Other text is kept, and so is the empty text: it counts
    // as stored.
    const Case cases[] = {
        {std::nullopt, kVendorId},
        {std::string(kBundleId) + "-42", kVendorId},
        {"ABC", "ABC"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.value_or("(nothing)"));
        if (c.stored)
            defaults().set(USER_DEFAULT_KEY::UUID, *c.stored);
        else
            defaults().remove(USER_DEFAULT_KEY::UUID);
        ASSERT_TRUE(launch());
        EXPECT_EQ(defaults().string(USER_DEFAULT_KEY::UUID), c.expected);
        // Each row gets a fresh app. The last SetUp is matched by the teardown that the test
        // framework runs itself.
        TearDown();
        SetUp();
    }
}

// The parking spot is read at launch: a spot just inside its twelve hours then still counts
// when it is asked for later.
TEST_F(LaunchTest, TheParkingSpotIsReadAtLaunch) {
    // Dropping the shared instance forces the launch to read the spot from the defaults set below.
    tavro::ParkingSpot::reset();
    defaults().set("UD_PARK_NODE_ID", 42);
    // Twelve hours are 43200 s, so the spot has one second left at launch. After the 60 s advance
    // it is 43259 s old and would count as expired if it were first read then.
    defaults().setDate("UD_PARK_SAVE_TIME", clock->wallSeconds() - 43199);
    ASSERT_TRUE(launch());
    clock->advance(60);
    EXPECT_TRUE(tavro::ParkingSpot::getInstance()->isParkingSpotSaved());
    EXPECT_EQ(tavro::ParkingSpot::getInstance()->nodeId, 42);
    tavro::ParkingSpot::reset();
}

TEST_F(LaunchTest, DatabaseVersion) {
    ASSERT_TRUE(launch());
    // Comparing the stored object with 0 shows that the launch wrote the value, which a plain
    // integer read might not tell from a missing key.
    EXPECT_EQ(defaults().object(USER_DEFAULT_KEY::DB_VERSION), platform::Json(0));

    TearDown();
    SetUp();
    // A version already stored is left alone.
    defaults().set(USER_DEFAULT_KEY::DB_VERSION, 3);
    ASSERT_TRUE(launch());
    EXPECT_EQ(defaults().integer(USER_DEFAULT_KEY::DB_VERSION), 3);
}

TEST_F(LaunchTest, BrightnessOnBecomingActiveAndEmptyIdentifierOnTermination) {
    platform::Screen::main().setBrightness(0.3);
    ASSERT_TRUE(launch());
    EXPECT_DOUBLE_EQ(defaults().doubleValue(USER_DEFAULT_KEY::DEVICE_BRIGHTNESS), 0.3);

    auto& application = platform::Application::shared();
    application.enterBackground();
    // The brightness changes while the app is in the background, so 0.8 can be stored only by
    // becoming active again.
    platform::Screen::main().setBrightness(0.8);
    application.enterForeground();
    EXPECT_DOUBLE_EQ(defaults().doubleValue(USER_DEFAULT_KEY::DEVICE_BRIGHTNESS), 0.8);

    application.terminate();
    EXPECT_EQ(defaults().string(USER_DEFAULT_KEY::UUID), "");
    // The next launch keeps the empty text.
    relaunchDefaults();
    // The old delegate and application go while the stored defaults stay, as when the app is
    // started again after being terminated.
    delegate.reset();
    platform::Application::resetForTesting();
    ASSERT_TRUE(launch());
    EXPECT_EQ(defaults().string(USER_DEFAULT_KEY::UUID), "");
}

TEST_F(LaunchTest, TopControllerFinders) {
    ASSERT_TRUE(launch());
    auto root = mainController();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(delegate->topVelmoraViewController(), root);
    EXPECT_EQ(delegate->topExtraViewController(), nullptr);  // the main controller is not dismissed

    auto extra = std::make_shared<ExtraViewController>();
    root->present(extra, false);
    pump();
    // Asking has a side effect: once the main loop has run, the extra screen is no longer
    // presented. The finder for the main screen returns null while the extra screen is on top and
    // finds the main one only afterwards.
    EXPECT_EQ(delegate->topExtraViewController(), extra);
    EXPECT_EQ(delegate->topVelmoraViewController(), nullptr);
    pump();
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(delegate->topVelmoraViewController(), root);
}

TEST_F(LaunchTest, FindersWithoutWindow) {
    // This delegate has not been launched and has no window, so the finders must return null and
    // setting the root must do nothing.
    delegate = std::make_shared<AppDelegate>();
    EXPECT_EQ(delegate->topVelmoraViewController(), nullptr);
    EXPECT_EQ(delegate->topExtraViewController(), nullptr);
    delegate->setMainRootViewController();  // no window: nothing to show
    EXPECT_EQ(delegate->window, nullptr);
}

}  // namespace
}  // namespace app::testing
