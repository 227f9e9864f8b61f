/*
 * Drives the custom alerts of VelmoraUtil inside a launched application, then a few small
 * presenters and sign-in services. A test asks for alerts, pumps the main queue so that they
 * appear, then reads them from shownAlerts() and presses their buttons. The utility, the alert
 * list and the services are shared objects, so the tests rely on AppTest resetting its state
 * before and after each one. Nothing asked for is on the screen until pump() has run.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app/Fido/FidoManager.h"
#include "app/SMSVerification/PhoneAuthVC.h"
#include "app/SNSOAuth/SNSOauthManager.h"
#include "app/VelmoraUtil.h"
#include "app/tests/AppTestFixture.h"
#include "platform/maker/VelmoraCustomAlerview.h"

namespace app::testing {
namespace {

using Alerts = std::vector<std::shared_ptr<platform::VelmoraCustomAlerview>>;

// Each test starts with the application launched, because an alert given no view of its own goes
// into the key window's root view.
class AlertsTest : public AppTest {
protected:
    // The base set-up comes first: it resets the application and registers the storyboards, so a
    // launch made before it would be wiped out.
    void SetUp() override {
        AppTest::SetUp();
        ASSERT_TRUE(launch());
    }

    // Fixes the message, first button and icon so that a test varies only what it checks. A title
    // of nullopt and an empty title are different cases. It is static so that a worker thread's
    // lambda can call it without capturing the test.
    static void show(int tag, std::optional<std::string> title, std::optional<std::string> second = std::nullopt,
                     VelmoraUtil::Action first = {}, VelmoraUtil::Action secondAction = {}) {
        VelmoraUtil::shared().showCustomAlert(tag, std::move(title), "메시지", "확인", std::move(second),
                                              "iconImage-dalvo", std::move(first), std::move(secondAction));
    }
};

// A tag other than 0 is held by one alert at a time, while 0 marks alerts that may stack. Four
// calls with tags 7, 7, 0, 0 therefore give three alerts: the second call with 7 is dropped and
// the first keeps its title.
TEST_F(AlertsTest, OneAlertPerNonZeroTag) {
    show(7, "a");
    show(7, "b");
    show(0, "c");
    show(0, "d");
    Alerts alerts = platform::VelmoraCustomAlerview::shownAlerts();
    EXPECT_TRUE(alerts.empty());  // shown later, on the main queue
    pump();
    alerts = platform::VelmoraCustomAlerview::shownAlerts();
    ASSERT_EQ(alerts.size(), 3u);
    EXPECT_EQ(alerts[0]->title(), "a");
    EXPECT_EQ(alerts[1]->title(), "c");
    EXPECT_EQ(alerts[2]->title(), "d");
    EXPECT_TRUE(VelmoraUtil::shared().isAlertShown(7));
    EXPECT_FALSE(VelmoraUtil::shared().isAlertShown(8));

    // Once the first is gone the tag is free again.
    ASSERT_TRUE(alerts[0]->pressButton(1));
    // The tag is free as soon as the button is pressed, with no pump in between.
    EXPECT_FALSE(VelmoraUtil::shared().isAlertShown(7));
    show(7, "e");
    pump();
    EXPECT_EQ(platform::VelmoraCustomAlerview::shownAlerts().back()->title(), "e");
}

// A page's calls show one alert at a time, whichever operation asks and whatever its tag: a page
// calling a thousand times leaves one alert for the patient to tap away; the others are counted in
// the log, once as the first is left out and once with how many as the shown one goes. The
// program's own alerts (a push's) still stack beside it.
TEST_F(AlertsTest, APagesCallsShowOneAlertAtATime) {
    std::vector<std::string> lines;
    // Keeps only the utility's own lines, so that the exact comparisons below are not upset by
    // what other parts log.
    platform::Log::setSink([&lines](platform::LogLevel, const std::string& tag, const std::string& message) {
        if (tag == "VelmoraUtil") lines.push_back(message);
    });
    // The call takes the same path as a page's jscall URL. handleUrl answers true even when the
    // alert it leads to is left out.
    auto call = [this](const std::string& url) { EXPECT_TRUE(mainController()->messageProcessor->handleUrl(url)); };
    // The action value is percent-encoded JSON, {"code":"c"}, and the payment type is left empty.
    const std::string card = "paymentType=&actionName=main&actionValue=%7B%22code%22%3A%22c%22%7D";
    for (int i = 0; i < 1000; ++i) call("jscall://invalidFunctionWithFunctionType");
    call("jscall://invalidPaymentActionWithPaymentType");
    call("jscall://managementPaymentCardWithPaymentType?" + card);
    call("jscall://requestPaymentCertWithCallBackFn?callBackFn=done&" + card);
    show(0, "push");
    pump();
    Alerts alerts = platform::VelmoraCustomAlerview::shownAlerts();
    // One alert for all the page calls, the first one asked for, and one for the program's own.
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0]->message(), "유효하지 않은 메시지 입니다.");
    EXPECT_EQ(alerts[1]->title(), "push");
    const std::string leftOut =
        "an alert of a page's call is on the screen: the pages' next alerts are not shown until it goes";
    EXPECT_EQ(lines, std::vector<std::string>{leftOut});

    ASSERT_TRUE(alerts[0]->pressButton(1));
    // 1000 + 1 + 1 + 1 = 1003 page calls, less the one shown, leaves 1002. The push alert is not
    // counted.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         leftOut, "1002 alert(s) of pages' calls were not shown while one was on the screen"}));
    // Gone, the next one is shown.
    call("jscall://invalidPaymentActionWithPaymentType");
    pump();
    alerts = platform::VelmoraCustomAlerview::shownAlerts();
    // The push alert was never closed, so it now comes first and the page's new alert second.
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[1]->message(), "유효하지 않은 결제 메시지 입니다.");
    // No further line: this alert was shown, so nothing was left out.
    EXPECT_EQ(lines.size(), 2u);
    platform::Log::setSink({});
}

TEST_F(AlertsTest, AlertContentsAndActions) {
    int firstPressed = 0;
    int secondPressed = 0;
    // The first alert has no title but two buttons; the second has an empty title and an action
    // for a button it lacks.
    show(
        0, std::nullopt, "닫기", [&] { ++firstPressed; }, [&] { ++secondPressed; });
    show(0, "", std::nullopt, {}, [&] { ++secondPressed; });
    pump();
    Alerts alerts = platform::VelmoraCustomAlerview::shownAlerts();
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0]->title(), "벨모라달보");  // none: the display name
    EXPECT_EQ(alerts[0]->message(), "메시지");
    EXPECT_EQ(alerts[0]->firstButtonTitle(), "확인");
    EXPECT_EQ(alerts[0]->secondButtonTitle(), "닫기");
    EXPECT_EQ(alerts[0]->titleIconImageName(), "iconImage-dalvo");
    EXPECT_EQ(alerts[0]->color(), AppConfig::MAIN_COLOR());
    EXPECT_EQ(alerts[1]->title(), "");
    // A one-button alert has no second button, whatever action is given.
    EXPECT_EQ(alerts[1]->secondButtonTitle(), std::nullopt);
    EXPECT_FALSE(alerts[1]->pressButton(2));

    EXPECT_TRUE(alerts[0]->pressButton(2));
    EXPECT_TRUE(alerts[1]->pressButton(1));  // no action: only closes
    // Pressing button 2 runs the second action alone. The count below stays at 1 because the other
    // alert's second action can't be reached.
    EXPECT_EQ(firstPressed, 0);
    EXPECT_EQ(secondPressed, 1);
    EXPECT_TRUE(platform::VelmoraCustomAlerview::shownAlerts().empty());
}

TEST_F(AlertsTest, MissingDisplayNameGivesAnEmptyTitle) {
    // A number in place of the text counts as no display name. It is set after the launch, so the
    // name is looked up later than that.
    platform::Bundle::main().setInfoValue("CFBundleDisplayName", 5);
    show(0, std::nullopt);
    pump();
    ASSERT_EQ(platform::VelmoraCustomAlerview::shownAlerts().size(), 1u);
    EXPECT_EQ(platform::VelmoraCustomAlerview::shownAlerts()[0]->title(), "");
}

TEST_F(AlertsTest, CallsFromOtherThreadsShowInCallOrder) {
    std::thread worker([] {
        show(0, "1");
        show(0, "2");
    });
    // Joining before the pump makes sure both calls are queued when the main queue runs.
    worker.join();
    pump();
    Alerts alerts = platform::VelmoraCustomAlerview::shownAlerts();
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0]->title(), "1");
    EXPECT_EQ(alerts[1]->title(), "2");
}

TEST_F(AlertsTest, AlertInAGivenView) {
    auto host = std::make_shared<platform::View>();
    VelmoraUtil::shared().showCustomAlertOnView(3, "t", "m", "확인", std::nullopt, "iconImage-dalvo", {}, {}, host);
    VelmoraUtil::shared().showCustomAlertOnView(4, "t", "m", "확인", std::nullopt, "iconImage-dalvo", {}, {}, nullptr);
    pump();
    // Only the alert with tag 3 went into the host; the one given a null view went elsewhere.
    ASSERT_EQ(host->subviews().size(), 1u);
    EXPECT_EQ(host->subviews()[0]->tag(), 3);
    EXPECT_TRUE(VelmoraUtil::shared().isAlertShown(4));  // none: the key window's root view
}

TEST_F(AlertsTest, Blank) {
    EXPECT_TRUE(VelmoraUtil::isBlank(std::nullopt));
    EXPECT_TRUE(VelmoraUtil::isBlank(""));
    EXPECT_TRUE(VelmoraUtil::isBlank("   "));
    EXPECT_TRUE(VelmoraUtil::isBlank(" \t "));
    // Spaces and tabs count as blank but a line break does not, so this is narrower than the usual
    // whitespace test.
    EXPECT_FALSE(VelmoraUtil::isBlank("\n"));
    EXPECT_FALSE(VelmoraUtil::isBlank(" a "));
}

TEST_F(AlertsTest, SmallPresenters) {
    auto popup = platform::Storyboard::named("SMSVerification")->instantiateViewController("NoticePopupview");
    // The cast checks that the storyboard identifier yields this very class, not just some view
    // controller.
    auto notice = std::dynamic_pointer_cast<NoticePopupview>(popup);
    ASSERT_NE(notice, nullptr);
    auto root = mainController();
    root->present(notice, false);
    pump();
    EXPECT_EQ(root->presentedViewController(), notice);
    notice->closeAction();
    // The dismissal, like the presentation, is checked only after the main queue has run.
    pump();
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<PhoneAuthVC>(
                  platform::Storyboard::named("SMSVerification")->instantiateViewController("PhoneAuthVC")),
              nullptr);

    auto navigation = ExampleNavigationVC::make(std::make_shared<platform::ViewController>("Carrier"));
    EXPECT_EQ(navigation->topViewController()->className(), "Carrier");
    auto bar = navigation->navigationBar();
    EXPECT_EQ(bar->tintColor(), std::nullopt);  // the platform's default until the style changes
    // The tint follows the style passed in here: a fixed red for dark, the system grey for light.
    navigation->updateTraitCollection(platform::TraitCollection{platform::InterfaceStyle::Dark});
    EXPECT_EQ(bar->tintColor(), platform::Color::rgba(219.0 / 255, 58.0 / 255, 94.0 / 255));
    navigation->updateTraitCollection(platform::TraitCollection{platform::InterfaceStyle::Light});
    EXPECT_EQ(bar->tintColor(), platform::Color::systemGray());
}

TEST_F(AlertsTest, SignInServicesRecordTheirCalls) {
    auto& fido = FidoManager::shared();
    // A target the manager does not serve still keeps the request's callback and id.
    fido.sendFido("cbF", "update", "finger", "aWQ=");
    EXPECT_EQ(fido.webCallbackFn, "cbF");
    EXPECT_EQ(fido.fidoId, "aWQ=");
    SNSOauthManager::shared().login("cbS", "NAVER");
    EXPECT_EQ(SNSOauthManager::shared().callbackFn(), "cbS");
    // The recorder, switched on by the fixture, keeps each call as one line of text, so the whole
    // line must match.
    auto entries = platform::StandInRecorder::shared().entries();
    EXPECT_NE(std::find(entries.begin(), entries.end(), "sns.login callbackFn=cbS snsType=NAVER"), entries.end());

    // The FIDO device id: 8 characters of the base64 SHA-256, with "=", "/", "+" replaced.
    EXPECT_EQ(PembloSupportUtil::getDeviceId(), "qiifPP29");
    platform::Device::current().setIdentifierForVendor(std::nullopt);
    // Without a vendor identifier there is no device id at all, rather than an empty one.
    EXPECT_EQ(PembloSupportUtil::getDeviceId(), std::nullopt);
}

}  // namespace
}  // namespace app::testing
