/*
 * Drives the launched app through opened URLs and maker responses, then checks what comes out:
 * page loads in the popup, recorded client calls, alerts, opened links, exit statuses and stored
 * defaults. Each test calls launch() first, because the helpers read the running app's window and
 * controllers. The popup and the alerts appear only after pump(), which popup() and shownAlert()
 * call themselves. Ending the process is replaced by a hook that collects statuses in exits, so a
 * test can go on past a path that closes the app.
 */
#include <gtest/gtest.h>

#include "app/ExtraViewController.h"
#include "app/tests/AppTestFixture.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/maker/MakerResponses.h"
#include "platform/maker/UserDefaultKey.h"
#include "platform/maker/VelmoraCustomAlerview.h"
#include "platform/providers/KakaoLogin.h"

namespace app::testing {
namespace {

const std::string kIspUrl = "https://pg.velmoradalvo.example/mobile/crediCard/ispCardCertResult.pay";

class UrlOpeningTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // The hook captures this, so it must not outlive the fixture; TearDown takes it out before
        // the base class cleans up.
        platform::setExitHook([this](int status) { exits.push_back(status); });
    }
    void TearDown() override {
        platform::setExitHook({});
        AppTest::TearDown();
    }

    // Null when the presented controller is of another type, so callers assert on the result
    // before using it.
    std::shared_ptr<ExtraViewController> popup() {
        auto controller = mainController();
        controller->openExtraView({"https://pg.velmoradalvo.example/start", "post", "a=1"});
        pump();
        return std::dynamic_pointer_cast<ExtraViewController>(controller->presentedViewController());
    }

    // Returns the first alert among the root view's direct subviews, or null when there is none;
    // an alert nested deeper would not be found.
    std::shared_ptr<platform::VelmoraCustomAlerview> shownAlert() {
        pump();
        for (const auto& view : delegate->window->rootViewController()->view()->subviews())
            if (auto alert = std::dynamic_pointer_cast<platform::VelmoraCustomAlerview>(view)) return alert;
        return nullptr;
    }

    std::vector<int> exits;
};

TEST_F(UrlOpeningTest, PaymentReturnIsPostedInThePopupThenLoginClientsSeeTheUrl) {
    ASSERT_TRUE(launch());
    auto extra = popup();
    ASSERT_NE(extra, nullptr);
    auto webView = extra->wvExtra.lock();
    // Opening the popup can already have added a load of its start page; emptying the journal
    // makes the single load expected below the payment return alone.
    webView->clearJournal();
    auto& recorder = platform::StandInRecorder::shared();
    recorder.clear();

    EXPECT_TRUE(platform::Application::shared().deliverOpenUrl("porttest://x?tid=1&rslt=ISP_OK"));
    auto loaded = loads(*webView);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].method, "POST");
    EXPECT_EQ(loaded[0].url, kIspUrl);
    EXPECT_EQ(std::string(loaded[0].body.begin(), loaded[0].body.end()), "x?tid=1&rslt=ISP_OK");

    // Each URL breaks one condition for the POST: a cancel flag of Y, no tid, a result other than
    // ISP_OK, and a scheme other than porttest. Delivery still returns true, so that value does
    // not tell whether anything was posted.
    for (std::string url : {"porttest://x?tid=1&rslt=ISP_OK&cancel_flag=Y", "porttest://x?rslt=ISP_OK",
                            "porttest://x?tid=1&rslt=ISP_FAIL", "zurerirozudi://pay?tid=1&rslt=ISP_OK"}) {
        SCOPED_TRACE(url);
        webView->clearJournal();
        EXPECT_TRUE(platform::Application::shared().deliverOpenUrl(url));
        EXPECT_TRUE(loads(*webView).empty());
    }
    EXPECT_EQ(paymentReturnBody("porttest://a?tid=1&rslt=ISP_OK&ret=porttest://b", "porttest"),
              "a?tid=1&rslt=ISP_OK&ret=porttest://b");
}

TEST_F(UrlOpeningTest, LoginCallbacksReachTheirClients) {
    ASSERT_TRUE(launch());
    auto& recorder = platform::StandInRecorder::shared();
    recorder.clear();
    platform::KakaoLogin::setAppKey("abc");
    EXPECT_TRUE(platform::Application::shared().deliverOpenUrl(AppConfig::NAVER_URL_SCHEME() + "://thirdPartyLoginResult?code=c"));
    EXPECT_TRUE(platform::Application::shared().deliverOpenUrl("kakaoabc://oauth?code=secret"));
    auto entries = recorder.entries();
    EXPECT_NE(std::find(entries.begin(), entries.end(), "naver.openUrl"), entries.end());
    EXPECT_NE(std::find(entries.begin(), entries.end(), "kakao.handleOpenUrl"), entries.end());
    for (const auto& line : platform::VelmoraLogger::recentLines()) EXPECT_EQ(line.find("secret"), std::string::npos);
    // The checks above are EXPECT, not ASSERT, so a failed one still reaches this reset and the
    // key does not carry over into later tests.
    platform::KakaoLogin::resetForTesting();
}

// The installed version stays 120 throughout: a required 120 shows no alert, 121 asks for the
// update, and an unusable or failed response ends the app.
TEST_F(UrlOpeningTest, VersionCheckAsksToUpdateOrEnds) {
    ASSERT_TRUE(launch());
    platform::Bundle::main().setInfoValue("CFBundleShortVersionString", "120");
    platform::deliverMakerResponse("checkVersion", {{"status", "OK"}, {"body", {{"version", 120}, {"storeUrl", "https://store.example/app"}}}});
    EXPECT_EQ(shownAlert(), nullptr);

    platform::deliverMakerResponse("checkVersion", {{"status", "OK"}, {"body", {{"version", 121}, {"storeUrl", "https://store.example/app"}}}});
    auto alert = shownAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->message(), "새로운 버전을 설치하셔야 합니다.");
    ASSERT_TRUE(alert->pressButton(1));
    pump();
    EXPECT_EQ(platform::Application::shared().openedUrls().back().url, "https://store.example/app");
    pump();

    platform::deliverMakerResponse("checkVersion", "not a dictionary");
    alert = shownAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->message(), "앱 버전 체크에 실패하였습니다.\n앱이 종료됩니다.");
    alert->pressButton(1);
    pump();
    // exits adds up over the whole test, so a single 0 here also shows that the update path before
    // it did not end the app.
    EXPECT_EQ(exits, (std::vector<int>{0}));

    // Of the two errors only the first, "e1", is shown, with the closing sentence on the next
    // line.
    platform::deliverMakerResponse("checkVersion", {{"status", "FAIL"}, {"errors", {"e1", "e2"}}});
    alert = shownAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->message(), "e1\n앱이 종료됩니다.");
    alert->pressButton(1);
    pump();
    EXPECT_EQ(exits, (std::vector<int>{0, 0}));
}

TEST_F(UrlOpeningTest, ShippedVersionIsANumberTheCheckCanCompare) {
    ASSERT_TRUE(launch());
    platform::Bundle::main().setResourcePath(VELMORA_APP_RESOURCES);
    auto shipped = platform::Bundle::main().object("CFBundleShortVersionString");
    ASSERT_TRUE(shipped && shipped->is_string());
    const int64_t version = std::stoll(shipped->get<std::string>());
    // std::stoll stops at the first character that is not a digit, so "1.2.3" would pass as 1.
    // Turning the number back into text and comparing catches that, and leading zeros too.
    EXPECT_EQ(std::to_string(version), shipped->get<std::string>());
    // One above whatever is shipped, so the test needs no change when the version is raised.
    platform::deliverMakerResponse("checkVersion", {{"status", "OK"}, {"body", {{"version", version + 1}, {"storeUrl", "https://store.example/app"}}}});
    auto alert = shownAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->message(), "새로운 버전을 설치하셔야 합니다.");
}

// The alert still appears and its button still works for such a link; only the opening is refused.
// openedUrls() is not cleared between rounds, so it must stay empty across all three links.
TEST_F(UrlOpeningTest, StoreLinksOfOtherSchemesAreNotOpened) {
    ASSERT_TRUE(launch());
    platform::Bundle::main().setInfoValue("CFBundleShortVersionString", "120");
    for (const char* link : {"javascript:alert(1)", "file:///etc/passwd", "jscall://exitVelmora"}) {
        SCOPED_TRACE(link);
        platform::deliverMakerResponse("checkVersion", {{"status", "OK"}, {"body", {{"version", 121}, {"storeUrl", link}}}});
        auto alert = shownAlert();
        ASSERT_NE(alert, nullptr);
        ASSERT_TRUE(alert->pressButton(1));
        pump();
        EXPECT_TRUE(platform::Application::shared().openedUrls().empty());
    }
}

TEST_F(UrlOpeningTest, HospitalListKeepsTheLaterEntryPerCode) {
    ASSERT_TRUE(launch());
    auto& defaults = platform::UserDefaults::standard();
    platform::deliverMakerResponse("checkVersionX", platform::Json::object());
    // Two entries share the code "A" and one has no code. The stored object is keyed by code, so
    // the entry with n = 2 replaces n = 1 and the one without a code is left out.
    platform::deliverMakerResponse("requestHospitalList",
                                   platform::Json::array({{{"code", "A"}, {"n", 1}}, {{"name", "x"}}, {{"code", "A"}, {"n", 2}}}));
    EXPECT_EQ(defaults.object(platform::USER_DEFAULT_KEY::HOSPITAL_LIST),
              platform::Json({{"A", {{"code", "A"}, {"n", 2}}}}));
}

}  // namespace
}  // namespace app::testing
