/*
 * Feeds pushes in through the notification centre, the older delegate callback, the launch options
 * or the delegate itself, and follows each to an alert, a page load or a log line. The push
 * handler works on its own thread and leaves its answer on the main queue, so a test acts, calls
 * settle() and then looks. Loads made by the launch are counted beforehand and left out of later
 * comparisons. Where timing matters, a test first blocks the handler's thread with an empty
 * notification, so that the push under test has to wait behind it.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "app/Push/PushMessaging.h"
#include "app/Push/PushPage.h"
#include "app/tests/AppTestFixture.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/maker/UserDefaultKey.h"
#include "platform/maker/VelmoraCustomAlerview.h"

namespace app::testing {
namespace {

// Ends in the open query parameter; the page address is this text with the encoded key appended.
const std::string kPushPageBase = "https://portal.velmoradalvo.example/mobile/login/message/31100217?nameKey=";

class PushNotificationTest : public AppTest {
protected:
    // Messaging is shared by the whole process, so its delegate is cleared on both sides of a test
    // and none sees a delegate from another.
    void SetUp() override {
        AppTest::SetUp();
        Messaging::resetForTesting();
    }
    void TearDown() override {
        Messaging::resetForTesting();
        AppTest::TearDown();
    }

    // Lets the push handler answer on its own thread, then runs what it left on the main
    // queue (twice: an alert's or the page's work may queue one more turn).
    void settle() {
        // A failed ASSERT leaves only this helper: the pumps are skipped and the calling test goes
        // on.
        ASSERT_TRUE(platform::RemotePushManager::shared().waitUntilIdleForTesting());
        pump();
        pump();
    }

    // The controller holds the web view weakly, so this is null once the view is gone. The
    // returned pointer keeps it alive for the caller's expression.
    std::shared_ptr<platform::WebView> mainWebView() { return mainController()->wvMain.lock(); }

    // Loads of the main web view after launch.
    std::vector<std::string> loadsSinceLaunch() {
        // With one load at launch and three now, the last two are returned. The min keeps the
        // erase range valid if the list is shorter than the remembered count, in which case the
        // result is empty.
        std::vector<std::string> urls;
        for (const auto& entry : loads(*mainWebView())) urls.push_back(entry.method + " " + entry.url);
        urls.erase(urls.begin(), urls.begin() + static_cast<long>(std::min(launchLoads, urls.size())));
        return urls;
    }

    // Needed before loadsSinceLaunch(), which relies on the count taken here. The recorder is
    // cleared last, so its entries begin with what the test itself does.
    void launchAndSettle() {
        ASSERT_TRUE(launch());
        ASSERT_NE(mainController(), nullptr);
        launchLoads = loads(*mainWebView()).size();
        platform::StandInRecorder::shared().clear();
    }

    // Alerts on screen now, not a history: the list is empty again once a button was pressed and
    // the queue has run.
    static std::vector<std::shared_ptr<platform::VelmoraCustomAlerview>> alerts() {
        return platform::VelmoraCustomAlerview::shownAlerts();
    }

    // Compares whole lines, so the function prefix belongs in the expected text.
    static bool logged(const std::string& line) {
        auto lines = platform::VelmoraLogger::recentLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // Fills in only the payload, so the title and message seen later can come from nowhere else.
    static platform::UserNotificationContent content(const platform::Json& payload) {
        platform::UserNotificationContent c;
        c.userInfo = payload;
        return c;
    }

    size_t launchLoads = 0;
};

using Strings = std::vector<std::string>;

TEST_F(PushNotificationTest, ForegroundPushIsActiveAndPlaysOnlyTheSound) {
    launchAndSettle();
    auto record = platform::UserNotificationCenter::current().deliverInForeground(
        content({{"notiType", "N"}, {"title", "알림"}, {"message", "검사 결과가 나왔습니다."}}));
    // The system must be answered exactly once, and with the sound alone: the application shows
    // its own alert, and a banner would announce the push twice.
    EXPECT_EQ(record->completionCalls, 1);
    EXPECT_EQ(record->options, platform::PresentationOptions::kSound);
    // Checked before settle(): the push is handed to the handler within the delivery call, and
    // only the answer comes later.
    EXPECT_EQ(platform::StandInRecorder::shared().entries(), Strings{"push.process active=true"});

    // Active, without an alert key: the push handler asks for an alert.
    settle();
    // The payload has no alertYn. For an active application that still leads to an alert, whereas
    // the tapped push in the next test opens its page directly.
    ASSERT_EQ(alerts().size(), 1u);
    // A title in the payload is used as it is; without one the display name takes its place, as
    // the alert test further down shows.
    EXPECT_EQ(alerts()[0]->title(), "알림");
    EXPECT_EQ(alerts()[0]->message(), "검사 결과가 나왔습니다.");
}

TEST_F(PushNotificationTest, TappedPushIsInactiveCompletesAndOpensItsPage) {
    launchAndSettle();
    auto record = platform::UserNotificationCenter::current().respond(
        content({{"notiType", "Y"}, {"message", "m"}, {"nameKey", "NK-2026_01"}}));
    // Completion is already called when respond() returns, without waiting for the handler or the
    // page.
    EXPECT_EQ(record->completionCalls, 1);
    EXPECT_EQ(platform::StandInRecorder::shared().entries(), Strings{"push.process active=false"});
    settle();
    EXPECT_TRUE(alerts().empty());
    EXPECT_EQ(loadsSinceLaunch(), Strings{"GET " + kPushPageBase + "NK-2026_01"});
    // The controller's own request must follow the load, not keep the address from the launch.
    EXPECT_EQ(mainController()->mainUrlRequest->url, kPushPageBase + "NK-2026_01");
}

TEST_F(PushNotificationTest, OlderRemoteNotificationCallbackIsActive) {
    launchAndSettle();
    delegate->didReceiveRemoteNotification(platform::Application::shared(), {{"notiType", "Y"}, {"message", "m"}});
    EXPECT_EQ(platform::StandInRecorder::shared().entries(), Strings{"push.process active=true"});
    // Lets the handler finish inside this test, so its answer does not arrive during TearDown or
    // in the next one.
    settle();
}

// The push handler answers on its own thread; holding it shows the order a loaded machine
// gives: the login page's user agent is read before the launching push comes back.
TEST_F(PushNotificationTest, PushThatLaunchedTheApplicationDecidesTheFirstPage) {
    struct Case {
        const char* name;
        bool holdHandler;
        platform::Json payload;
        std::string page;  // the only page loaded
    };
    const std::string login = "GET https://portal.velmoradalvo.example/mobile/login";
    const platform::Json linked = {{"notiType", "Y"}, {"message", "m"}, {"nameKey", "K7"}};
    // Only a linked push without an alert replaces the login page. An informing push has no page
    // to open, and a linked one with an alert waits for the user's button, so both start at login.
    const Case cases[] = {
        {"linked", false, linked, "GET " + kPushPageBase + "K7"},
        {"linked, handler slower than the agent", true, linked, "GET " + kPushPageBase + "K7"},
        {"informing", true, {{"notiType", "N"}, {"message", "m"}}, login},
        {"linked with an alert", true, {{"notiType", "Y"}, {"message", "m"}, {"nameKey", "K7"}, {"alertYn", "Y"}},
         login},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Shared and captured by value, because the handler's thread may still be using it when
        // this round of the loop ends.
        auto gate = std::make_shared<platform::Semaphore>(0);
        // Has to be queued before the launch: its completion keeps the handler's thread waiting,
        // and the launching push stays behind it until the gate opens.
        if (c.holdHandler)
            platform::RemotePushManager::shared().processNotification(
                nullptr, platform::Json::object(), false, [gate](auto, auto) { gate->wait(); });
        ASSERT_TRUE(launch({{platform::Application::kLaunchOptionsRemoteNotificationKey, c.payload}}));
        if (c.holdHandler) {
            EXPECT_TRUE(loads(*mainWebView()).empty());  // the agent is read; the login page waits
            // Must come before settle(), which waits for the handler to become idle and could not
            // succeed while the gate is closed.
            gate->signal();
        }
        settle();
        Strings urls;
        for (const auto& entry : loads(*mainWebView())) urls.push_back(entry.method + " " + entry.url);
        // The whole list is compared, so a login page loaded first and then replaced would fail
        // too.
        EXPECT_EQ(urls, Strings{c.page});
    }
}

// While the push that launched the application is handled, the login page waits for it: a page
// asking for the entry page again and again meanwhile (removing its hospital code) leaves one
// waiting, not one more for each call, and the login page loads once.
TEST_F(PushNotificationTest, TheLoginPageWaitsOnceForTheLaunchingPushHoweverOftenItIsAsked) {
    auto gate = std::make_shared<platform::Semaphore>(0);
    platform::RemotePushManager::shared().processNotification(nullptr, platform::Json::object(), false,
                                                              [gate](auto, auto) { gate->wait(); });
    ASSERT_TRUE(launch({{platform::Application::kLaunchOptionsRemoteNotificationKey,
                         {{"notiType", "N"}, {"message", "m"}}}}));
    EXPECT_EQ(delegate->waitingForLaunchPush(), 1u);  // the launch's own
    // Each call asks for the entry page anew. The number only has to be well above one, so that a
    // waiter added per call would show in the count.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(mainController()->messageProcessor->handleUrl("jscall://removeHospitalCd"));
    // Runs work the calls may have queued, so that waiters added a turn later are counted as well.
    pump();
    EXPECT_EQ(delegate->waitingForLaunchPush(), 1u);
    gate->signal();
    settle();
    // The waiter is used up by loading the page; one left over could load login again later.
    EXPECT_EQ(delegate->waitingForLaunchPush(), 0u);
    Strings urls;
    for (const auto& entry : loads(*mainWebView())) urls.push_back(entry.method + " " + entry.url);
    EXPECT_EQ(urls, Strings{"GET https://portal.velmoradalvo.example/mobile/login"});
}

TEST_F(PushNotificationTest, AlertsOfLinkedAndInformingPushes) {
    struct Case {
        const char* name;
        platform::Json payload;
        // Counted from 1 in the order of the buttons: for a linked push 1 is view and 2 is close.
        int press;  // button to press, 0: none
        Strings buttons;
        Strings loads;
    };
    const platform::Json linked = {{"notiType", "Y"}, {"message", "m"}, {"nameKey", "K1"}, {"alertYn", "Y"}};
    // Differs from the linked payload only in notiType. It has a nameKey and still opens nothing,
    // so the type decides and not the key.
    const platform::Json informing = {{"notiType", "N"}, {"message", "m"}, {"nameKey", "K1"}, {"alertYn", "Y"}};
    const Case cases[] = {
        {"linked, view", linked, 1, {"보기", "닫기"}, {"GET " + kPushPageBase + "K1"}},
        {"linked, close", linked, 2, {"보기", "닫기"}, {}},
        {"informing", informing, 1, {"확인"}, {}},
        {"linked without alert", {{"notiType", "Y"}, {"message", "m"}, {"nameKey", "K1"}, {"alertYn", "N"}}, 0, {},
         {"GET " + kPushPageBase + "K1"}},
        {"informing without alert", {{"notiType", "N"}, {"message", "m"}, {"alertYn", "N"}}, 0, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        launchAndSettle();
        delegate->processNotification(c.payload, false);
        settle();
        Strings buttons;
        // Rows without an alert skip this block and leave buttons empty, which is what they
        // expect; an alert that should have appeared fails at the comparison below.
        if (!alerts().empty()) {
            ASSERT_EQ(alerts().size(), 1u);
            auto alert = alerts()[0];
            EXPECT_EQ(alert->tag(), 0);
            EXPECT_EQ(alert->titleIconImageName(), "iconImage-dalvo");
            EXPECT_EQ(alert->title(), "벨모라달보");  // no push title: the display name
            buttons.push_back(alert->firstButtonTitle());
            // An informing alert has a single button, so the second title is absent, not empty.
            if (auto second = alert->secondButtonTitle()) buttons.push_back(*second);
            EXPECT_EQ(alert->color(), AppConfig::MAIN_COLOR());
            if (c.press) {
                EXPECT_TRUE(alert->pressButton(c.press));
            }
            // The page load follows the press through the main queue; reading the loads before
            // this would be too early.
            settle();
            EXPECT_TRUE(alerts().empty());
        }
        EXPECT_EQ(buttons, c.buttons);
        EXPECT_EQ(loadsSinceLaunch(), c.loads);
        // Gives each row a fresh application. The pair also runs after the last row, so the
        // TearDown called by the test framework finds a fixture that is set up.
        TearDown();
        SetUp();
    }
}

TEST_F(PushNotificationTest, UnusablePushesOnlyLog) {
    struct Case {
        platform::Json payload;
        std::string line;
    };
    const std::string fn = "processNotification(userInfo:activeApp:) | ";
    // Type and message are both required, so lacking either gives the same line. A dictionary with
    // no known key and a payload that is no dictionary are told apart by their own lines. Asking
    // for an alert does not make an incomplete push show one.
    const Case cases[] = {
        {{{"message", "m"}, {"alertYn", "Y"}}, fn + "pushNotiType과 pushMessage는 필수다."},
        {{{"notiType", "Y"}, {"alertYn", "Y"}, {"nameKey", "K"}}, fn + "pushNotiType과 pushMessage는 필수다."},
        {{{"unrelated", 1}}, fn + "pushParseObject가 없다."},
        {platform::Json::array({1}), fn + "The push payload is not a dictionary."},
    };
    launchAndSettle();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The first two rows expect the same text; without this reset the line from the first
        // would satisfy the second.
        platform::VelmoraLogger::resetForTesting();
        delegate->processNotification(c.payload, false);
        settle();
        EXPECT_TRUE(logged(c.line));
        EXPECT_TRUE(alerts().empty());
        EXPECT_EQ(loadsSinceLaunch(), Strings{});
    }
}

TEST_F(PushNotificationTest, ViewWithAnotherScreenOnTopClosesItAndLoadsNothing) {
    launchAndSettle();
    auto extra = std::make_shared<ExtraViewController>();
    mainController()->present(extra, false);
    // Lets the presentation finish first, so the push meets a screen that is really on top.
    pump();
    delegate->processNotification({{"notiType", "Y"}, {"message", "m"}, {"nameKey", "K1"}, {"alertYn", "Y"}}, true);
    settle();
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_TRUE(alerts()[0]->pressButton(1));
    settle();
    // The view button closes the covering screen and is then spent: the push page is not loaded
    // afterwards.
    EXPECT_EQ(mainController()->presentedViewController(), nullptr);
    EXPECT_EQ(loadsSinceLaunch(), Strings{});
}

TEST_F(PushNotificationTest, PageKeyIsAppendedAsItComesButForWhatAnAddressCannotHold) {
    struct Case {
        std::string key;
        std::string encoded;
    };
    // A percent sign stays only when two hex digits follow, in either case. "a%2" has one, so its
    // sign becomes %25 and the result is "a%252". Characters outside ASCII are encoded by their
    // UTF-8 bytes: 진 gives %EC%A7%84. The first # stays as the fragment mark and a second becomes
    // %23.
    const Case cases[] = {
        {"NK-2026_01.x~y", "NK-2026_01.x~y"},  // an ordinary key is unchanged
        // Printable ASCII is the portal's own query text and goes as it came.
        {"K1&seq=5", "K1&seq=5"},
        {"a+b;c,d:e@f/g?h!$'()*", "a+b;c,d:e@f/g?h!$'()*"},
        {"k#frag", "k#frag"},
        // A key the sender encoded already goes as it is, not encoded a second time.
        {"%EC%A7%84%EB%A3%8C", "%EC%A7%84%EB%A3%8C"},
        {"%ec%a7%84-1", "%ec%a7%84-1"},
        // What an address cannot hold is encoded.
        {"a%2", "a%252"},  // no escape: the percent sign itself
        {"100%", "100%25"},
        {"%zz", "%25zz"},
        {"a b", "a%20b"},
        {"a\tb\nc\x7f", "a%09b%0Ac%7F"},
        {"진료", "%EC%A7%84%EB%A3%8C"},
        {R"(a"<>[]\^`{|}b)", "a%22%3C%3E%5B%5D%5C%5E%60%7B%7C%7Db"},
        {"a#b#c", "a#b%23c"},  // one fragment only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const std::string address = pushPageAddress(c.key);
        EXPECT_EQ(address, kPushPageBase + c.encoded);
        // The encoding is only useful if the URL parser accepts the result, so each address is
        // parsed as well.
        EXPECT_TRUE(platform::Url::parse(address));
    }

    // End to end: the page gets the key's own parameters.
    launchAndSettle();
    // The & stays as it is, so the page receives seq=5 as a parameter of its own and not as part
    // of nameKey.
    delegate->processNotification({{"notiType", "Y"}, {"message", "m"}, {"nameKey", "K1&seq=5"}}, false);
    settle();
    EXPECT_EQ(loadsSinceLaunch(), Strings{"GET " + kPushPageBase + "K1&seq=5"});
    delegate->processNotification({{"notiType", "Y"}, {"message", "m"}, {"nameKey", "진료 1"}}, false);
    settle();
    // Two pages have been loaded by now; the last is the one for this key, with its space as %20.
    EXPECT_EQ(loadsSinceLaunch().back(), "GET " + kPushPageBase + "%EC%A7%84%EB%A3%8C%201");
}

TEST_F(PushNotificationTest, OpenPushPageDirectly) {
    launchAndSettle();
    // A missing key and an empty one open nothing; otherwise the base address would be loaded with
    // no key after it.
    delegate->openPushPage(std::nullopt, false);
    delegate->openPushPage("", false);
    EXPECT_EQ(loadsSinceLaunch(), Strings{});
    // With true the text is loaded as a complete address; with false, as in the next call, it is a
    // key appended to the base. No settle() is needed because these loads are made within the
    // call.
    delegate->openPushPage("https://portal.velmoradalvo.example/notice/9", true);
    delegate->openPushPage("K2", false);
    EXPECT_EQ(loadsSinceLaunch(),
              (Strings{"GET https://portal.velmoradalvo.example/notice/9", "GET " + kPushPageBase + "K2"}));
}

TEST_F(PushNotificationTest, WithoutTheApplicationDelegateAlertsStayAndNoPageOpens) {
    launchAndSettle();
    // A second delegate beside the fixture's own. The test holds it alone, so it can be dropped
    // while its pushes are still waiting.
    auto other = std::make_shared<AppDelegate>();

    // Hold the push handler's thread so that the delegate is gone before it answers.
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    // The lambda refers to locals of this test, so the handler must be finished with it before the
    // test ends; settle() below waits for that.
    platform::RemotePushManager::shared().processNotification(
        nullptr, platform::Json::object(), false, [&](auto, auto) {
            std::unique_lock lock(mutex);
            // The flag, tested under the lock, covers a release that comes before the wait begins,
            // which the notification alone would miss.
            released.wait(lock, [&] { return open; });
        });
    // Two pushes with different messages, so the surviving alert can be told by its text: this one
    // asks for an alert, the next wants its page opened straight away.
    other->processNotification({{"notiType", "Y"}, {"message", "linked"}, {"nameKey", "K1"}, {"alertYn", "Y"}}, true);
    other->processNotification({{"notiType", "Y"}, {"message", "at once"}, {"nameKey", "K1"}, {"alertYn", "N"}}, true);
    other.reset();
    {
        std::lock_guard lock(mutex);
        open = true;
    }
    released.notify_all();
    settle();

    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0]->message(), "linked");
    // The button still works and closes the alert, but the delegate that would open the page is
    // gone.
    EXPECT_TRUE(alerts()[0]->pressButton(1));
    settle();
    EXPECT_EQ(loadsSinceLaunch(), Strings{});
}

TEST_F(PushNotificationTest, MessagingTokenGoesToThePushHandler) {
    launchAndSettle();
    // Launch made the application delegate the messaging delegate.
    auto& messaging = Messaging::messaging();
    // The cast turns the fixture's delegate into the interface type, so both sides compare as
    // pointers to the same base.
    EXPECT_EQ(messaging.delegate(), std::static_pointer_cast<MessagingDelegate>(delegate));
    EXPECT_TRUE(messaging.deliverRegistrationToken(std::string("fcm-token-0123456789")));
    EXPECT_EQ(platform::UserDefaults::standard().string(platform::USER_DEFAULT_KEY::DEVICE_TOKEN),
              "fcm-token-0123456789");
    EXPECT_TRUE(messaging.deliverMessage(MessagingRemoteMessage{{{"k", "v"}}}));
    // Exactly one entry: the token reaches the push handler, while the message delivered after it
    // leaves no record there.
    EXPECT_EQ(platform::StandInRecorder::shared().entries(), Strings{"push.token"});

    // Keeps the first six characters and the length, enough to tell tokens apart in a log without
    // revealing them. A token as short as "abc" is hidden entirely, since six characters would
    // show all of it.
    EXPECT_EQ(maskedToken(std::string("fcm-token-0123456789")), "fcm-to... (20)");
    EXPECT_EQ(maskedToken(std::string("abc")), "*** (3)");
    EXPECT_EQ(maskedToken(std::nullopt), "(none)");
}

}  // namespace
}  // namespace app::testing
