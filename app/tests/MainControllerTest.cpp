/*
 * Drives the main screen's controller on a headless web engine and checks what reaches the page:
 * the agent, the requests, the callback scripts and the reload. A typical test calls launch(),
 * takes the controller and locks its web view, clears the web view's journal when the launch's own
 * load would be in the way, acts, calls pump() so that queued work runs, and then compares the
 * journal. The bundle, device, defaults and engine settings are shared by the process, so a test
 * that wants the launch to see a change makes it before launch(). Some tests skip launch() and use
 * the controller or a helper on its own.
 */
#include <gtest/gtest.h>

#include "app/DeviceIdentity.h"
#include "app/WebViewHelpers.h"
#include "app/tests/AppTestFixture.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/maker/UserDefaultKey.h"
#include "platform/maker/VelmoraLogger.h"

namespace app::testing {
namespace {

using platform::USER_DEFAULT_KEY;

// Both the recorded load and the log line are compared with this whole text, so it has to match
// the requested address to the last character.
const std::string kMainLoginUrl = "https://portal.velmoradalvo.example/mobile/login";

class MainControllerTest : public AppTest {
protected:
    // Builds the complete agent, the engine's own text followed by the suffix, so that a
    // comparison fails when the engine's part is lost as well as when the suffix appears twice.
    // The two spaces before "kestrinhc:" belong to the expected text: identifier "ABC" and edition
    // "365" end in "uuid:ABC  kestrinhc:365".
    std::string expectedAgent(const std::string& identifier, const std::string& edition) {
        return std::string(kEngineAgent) + " Version/4.0.4 Mobile/7B334b Safari/531.21.10 uuid:" + identifier +
               "  kestrinhc:" + edition;
    }
};

TEST_F(MainControllerTest, LaunchLoadsTheLoginPageWithTheCustomAgent) {
    ASSERT_TRUE(launch());
    // The checks on the controller and the web view are fatal ones, because the lines after them
    // dereference both.
    auto controller = mainController();
    ASSERT_NE(controller, nullptr);
    auto webView = controller->wvMain.lock();
    ASSERT_NE(webView, nullptr);

    EXPECT_EQ(webView->customUserAgent(), expectedAgent(kVendorId, kBundleId));
    auto loaded = loads(*webView);
    // Exactly one load: applying the agent must not send the page a second time. The check is
    // fatal because loaded[0] is read next.
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].method, "GET");
    EXPECT_EQ(loaded[0].url, kMainLoginUrl);
    // The page leaves with its agent already in place.
    EXPECT_EQ(loaded[0].userAgent, expectedAgent(kVendorId, kBundleId));
    // The controller keeps the request it sent, here with its 60-second timeout; other tests use
    // the same field to see which request came last.
    ASSERT_TRUE(controller->mainUrlRequest.has_value());
    EXPECT_EQ(controller->mainUrlRequest->timeoutSeconds, 60);
    EXPECT_TRUE(controller->isVelmoraMainViewInit);

    // The screen as view loading leaves it.
    EXPECT_EQ(controller->view()->subviews().front(), webView);
    // The controller implements several delegate interfaces, and its address as one base can
    // differ from its address as another. The cast picks the base whose address the delegate
    // pointer holds.
    EXPECT_EQ(webView->navigationDelegate().get(), static_cast<platform::NavigationDelegate*>(controller.get()));
    EXPECT_EQ(webView->uiDelegate().get(), static_cast<platform::UIDelegate*>(controller.get()));
    EXPECT_EQ(controller->messageProcessor->getMessageDelegate().get(),
              static_cast<platform::messageDelegate*>(controller.get()));
    EXPECT_EQ(controller->messageProcessor->getPaymentDelegate().get(),
              static_cast<platform::paymentDelegate*>(controller.get()));
    EXPECT_FALSE(webView->scrollView()->bounces);
    ASSERT_NE(controller->loadingIndicator, nullptr);
    EXPECT_EQ(controller->loadingIndicator->frame().size, (platform::Size{10, 10}));
    // No page has finished at this point, and isEnableFAB is raised by a finished page, so the
    // flag is still false and the button still hidden.
    EXPECT_TRUE(controller->floatingButton.lock()->isHidden());
    EXPECT_TRUE(controller->isFirstResponder());
    EXPECT_FALSE(controller->isEnableFAB.value());
    EXPECT_TRUE(controller->isRotation);
    EXPECT_TRUE(controller->shouldAutorotate());
    auto lines = platform::VelmoraLogger::recentLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "requestVelmoraIndexPage() | requestURL = " + kMainLoginUrl),
              lines.end());
}

// Runs a full launch for each row, because the agent is put together during the launch from the
// bundle identifier and the stored identifier.
TEST_F(MainControllerTest, UserAgentCarriesTheEditionAndTheStoredIdentifier) {
    struct Case {
        std::string bundleId;
        std::optional<std::string> stored;
        std::string identifier;
        std::string edition;
    };
    // A stored identifier is used as it stands, ahead of the vendor's; with nothing stored the
    // vendor identifier is taken. The 365 edition's bundle identifier is shortened to "365", also
    // when ".dev" follows it, while the ordinary bundle identifier goes into the agent whole.
    const Case cases[] = {
        {kBundleId, "ABC", "ABC", kBundleId},
        {kBundleId, "", "", kBundleId},
        {kEdition365BundleIdentifier, std::nullopt, kVendorId, "365"},
        {std::string(kEdition365BundleIdentifier) + ".dev", std::nullopt, kVendorId, "365"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bundleId + " / " + c.stored.value_or("(nothing)"));
        platform::Bundle::main().setIdentifier(c.bundleId);
        // Written before launch(), which reads it. A row without a stored value leaves the key
        // absent, and that is a different case from a stored empty text.
        if (c.stored) platform::UserDefaults::standard().set(USER_DEFAULT_KEY::UUID, *c.stored);
        ASSERT_TRUE(launch());
        EXPECT_EQ(mainController()->wvMain.lock()->customUserAgent(), expectedAgent(c.identifier, c.edition));
        // The fixture is taken down and set up by hand so that the next row starts from a fresh
        // application. The last pass ends in SetUp(), which leaves something for the framework's
        // own TearDown() to take down.
        TearDown();
        SetUp();
    }
}

// Calls deviceUUID() directly, without a launch. The steps build on each other through the one
// stored key, so their order matters.
TEST_F(MainControllerTest, DeviceIdentifierRules) {
    auto& defaults = platform::UserDefaults::standard();
    EXPECT_EQ(deviceUUID(), kVendorId);
    // The first call also stores the identifier it answered with.
    EXPECT_EQ(defaults.string(USER_DEFAULT_KEY::UUID), kVendorId);

    // A stored text that has the bundle identifier anywhere inside it is not accepted as a device
    // identifier; the vendor's takes its place.
    defaults.set(USER_DEFAULT_KEY::UUID, std::string("x") + kBundleId + "y");
    EXPECT_EQ(deviceUUID(), kVendorId);

    // Without a vendor identifier the key goes.
    platform::Device::current().setIdentifierForVendor(std::nullopt);
    // The earlier calls filled the key, so it is removed to reach the case where neither source
    // has an identifier.
    defaults.remove(USER_DEFAULT_KEY::UUID);
    EXPECT_EQ(deviceUUID(), std::nullopt);
    EXPECT_FALSE(defaults.has(USER_DEFAULT_KEY::UUID));
    // The stored text is refused as before, but now there is no vendor identifier to replace it,
    // so the answer is empty and the key is removed.
    defaults.set(USER_DEFAULT_KEY::UUID, kBundleId);
    EXPECT_EQ(deviceUUID(), std::nullopt);
    EXPECT_FALSE(defaults.has(USER_DEFAULT_KEY::UUID));

    // Without a bundle identifier a stored text stays.
    platform::Bundle::main().setIdentifier("");
    // The vendor identifier is still missing here, so the answer can come from the stored text
    // alone.
    defaults.set(USER_DEFAULT_KEY::UUID, "kept");
    EXPECT_EQ(deviceUUID(), "kept");
}

// The agent is read before the login request is built, so a failed read stops both: no custom
// agent is set, no page is loaded, and mainUrlRequest stays empty.
TEST_F(MainControllerTest, AgentErrorLeavesTheAgentAndLoadsNoLoginPage) {
    // Set on the engine's defaults before launch(), because the web view's engine is created
    // during the launch.
    platform::HeadlessWebEngine::defaults().userAgentError = platform::WebError::script();
    ASSERT_TRUE(launch());
    auto webView = mainController()->wvMain.lock();
    EXPECT_EQ(webView->customUserAgent(), "");
    EXPECT_TRUE(loads(*webView).empty());
    EXPECT_FALSE(mainController()->mainUrlRequest.has_value());
}

// Asking for the index page again must load it again, which makes two loads with the launch's own,
// yet leave a single suffix on the agent.
TEST_F(MainControllerTest, AgentIsNotSuffixedTwice) {
    ASSERT_TRUE(launch());
    auto controller = mainController();
    controller->requestVelmoraIndexPage();
    pump();
    EXPECT_EQ(controller->wvMain.lock()->customUserAgent(), expectedAgent(kVendorId, kBundleId));
    EXPECT_EQ(loads(*controller->wvMain.lock()).size(), 2u);
}

// The same parameters travel in the query for GET and in a form body for POST. Methods are given
// in lower case and sent in upper case.
TEST_F(MainControllerTest, LoadMainRequestForms) {
    ASSERT_TRUE(launch());
    auto controller = mainController();
    auto webView = controller->wvMain.lock();
    // Drops the login page's load, so that the three calls below are entries 0, 1 and 2.
    webView->clearJournal();
    platform::Json parameters = {{"a", "1"}, {"b", "2"}};

    controller->loadMainRequest("https://h/p", "get", parameters);
    controller->loadMainRequest("https://h/p", "post", parameters);
    controller->loadMainRequest("https://h/p", "put", platform::Json::object());
    pump();
    auto loaded = loads(*webView);
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(loaded[0].method, "GET");
    // With a=1 and b=2 the address gains "?a=1&b=2" and the body stays empty; the POST below keeps
    // the address bare and sends "a=1&b=2" with the form content type as its one header.
    EXPECT_EQ(loaded[0].url, "https://h/p?a=1&b=2");
    EXPECT_TRUE(loaded[0].body.empty());
    EXPECT_EQ(loaded[1].method, "POST");
    EXPECT_EQ(loaded[1].url, "https://h/p");
    EXPECT_EQ(platform::textOf(loaded[1].body), "a=1&b=2");
    ASSERT_EQ(loaded[1].headers.size(), 1u);
    EXPECT_EQ(loaded[1].headers[0], (std::pair<std::string, std::string>{"Content-Type",
                                                                          "application/x-www-form-urlencoded"}));
    EXPECT_EQ(loaded[2].method, "PUT");
    EXPECT_EQ(loaded[2].url, "https://h/p");
    EXPECT_TRUE(loaded[2].body.empty());
    ASSERT_TRUE(controller->mainUrlRequest.has_value());
    // Each call replaces the kept request, so after three calls the PUT is what remains.
    EXPECT_EQ(controller->mainUrlRequest->method, "PUT");
    EXPECT_EQ(controller->mainUrlRequest->timeoutSeconds, 60);
}

// Covers a request made while the controller has no view yet, for which the controller is made
// here instead of by launch().
TEST_F(MainControllerTest, RequestBeforeTheViewLoadsBecomesTheFirstPage) {
    auto controller = VelmoraViewController::make();
    // Nothing can load yet, so the request, with its parameter already in the query, waits in
    // mainUrlRequest.
    controller->loadMainRequest("https://h/message/31100217", "GET", {{"nameKey", "k"}});
    EXPECT_FALSE(controller->isViewLoaded());
    ASSERT_TRUE(controller->mainUrlRequest.has_value());
    EXPECT_EQ(controller->mainUrlRequest->url, "https://h/message/31100217?nameKey=k");

    // Making the window loads the view, and the view then sends the waiting request in place of
    // the login page: one load, not two.
    auto window = platform::Window::makeKeyWindow(controller);
    pump();
    auto webView = controller->wvMain.lock();
    auto loaded = loads(*webView);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].url, "https://h/message/31100217?nameKey=k");
    // The agent is still applied, after the page has left.
    EXPECT_EQ(webView->customUserAgent(), expectedAgent(kVendorId, kBundleId));
    // The order is the reverse of a normal launch: this page left before the agent was set, so it
    // carries the engine's plain agent although the web view ends up with the custom one.
    EXPECT_EQ(loaded[0].userAgent, kEngineAgent);
}

TEST_F(MainControllerTest, ShakeSendsTheShakeEvent) {
    ASSERT_TRUE(launch());
    auto webView = mainController()->wvMain.lock();
    webView->clearJournal();
    platform::Application::shared().simulateShake();
    pump();
    EXPECT_EQ(webView->evaluatedScripts(), (std::vector<std::string>{"phoneShakeEvent('{\"success\":true}')"}));
}

TEST_F(MainControllerTest, ObserversOfViewLoadingAndAppearance) {
    ASSERT_TRUE(launch());
    auto controller = mainController();
    auto webView = controller->wvMain.lock();
    webView->clearJournal();
    auto& center = platform::NotificationCenter::defaultCenter();

    // A second appearance does not add a second "callBackFunc" delivery.
    controller->beginAppearanceTransition(false, false);
    // The screen disappears and appears once more. If that registered the observer again,
    // "cb(...)" would stand twice in the exact list compared below.
    controller->endAppearanceTransition();
    controller->beginAppearanceTransition(true, false);
    controller->endAppearanceTransition();
    center.postObject("callBackFunc", {{"callBackFn", "cb"}, {"resultDic", {{"k", "v/w"}}}});
    // The callback name is a number, not a text, so this notification produces no script.
    center.postObject("callBackFunc", {{"callBackFn", 3}});
    center.post("smsCallbackObserver", nullptr, {{"name", "홍길동"}});
    center.post("processArrivalEventObserver");
    pump();
    // The two answers are written differently. "cb" gets compact JSON in single quotes with the
    // slash escaped, so v/w arrives as v\/w; certificationCallback gets an unquoted object spread
    // over several lines, its Korean text left as it is.
    EXPECT_EQ(webView->evaluatedScripts(),
              (std::vector<std::string>{"cb('{\"k\":\"v\\/w\"}')",
                                        "certificationCallback({\n  \"name\" : \"홍길동\"\n})"}));
    // The arrival notification runs the arrival-target query (which waits for a signed-in
    // session before it asks).
    auto lines = platform::VelmoraLogger::recentLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "processArrivalEvent(_:)"), lines.end());
}

TEST_F(MainControllerTest, FixedArrivalAnswersAndEmptyCallbackName) {
    ASSERT_TRUE(launch());
    auto controller = mainController();
    auto webView = controller->wvMain.lock();
    webView->clearJournal();
    controller->sendIsInHospitalWithCallBackFn("inH");
    controller->sendCurrentAreaWithCallBackFn("area");
    // Without a callback name there is no function to call, so the list below holds just the two
    // answers before it.
    controller->callBackFuncWithDictionary("", {{"success", "true"}});
    pump();
    EXPECT_EQ(webView->evaluatedScripts(),
              (std::vector<std::string>{"inH('{\"success\":\"비콘이 설정되지 않았습니다.\",\"result\":\"IOException\"}')",
                                        "area('{\"success\":\"notSupported\",\"result\":\"IOException\"}')"}));
}

TEST_F(MainControllerTest, RefreshReloadsAndEndsRefreshing) {
    // Lets the engine finish loads by itself. The reload needs that, because the finish of the
    // page is what ends the refreshing.
    platform::HeadlessWebEngine::defaults().autoFinish = true;
    ASSERT_TRUE(launch());
    auto controller = mainController();
    // The page's scroll view carries the control; the patient pulls it.
    auto control = controller->wvMain.lock()->scrollView()->refreshControl();
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(control->simulatePull());
    // Read before pump(), since the finish that pump() lets through clears the flag again.
    EXPECT_TRUE(controller->refreshFlag);
    pump();
    EXPECT_FALSE(control->isRefreshing());
    const auto& journal = controller->wvMain.lock()->journal();
    // Counts navigations of the Reload kind: the pull reloads the page shown, once, and does not
    // send a new request for it.
    EXPECT_EQ(std::count_if(journal.begin(), journal.end(),
                            [](const platform::WebJournalEntry& e) {
                                return e.kind == platform::WebJournalEntry::Kind::ActionPolicy &&
                                       e.navigationType == platform::NavigationType::Reload;
                            }),
              1);
}

// Counts the messages that reach it, to stand at the far end of a LeakAvoider.
struct CountingHandler : platform::ScriptMessageHandler {
    int received = 0;
    void userContentController(platform::UserContentController&, const platform::ScriptMessage&) override {
        ++received;
    }
};

// The avoider must not keep its delegate alive: with the avoider still standing, dropping the last
// outside reference destroys the handler, and a later message is ignored.
TEST_F(MainControllerTest, LeakAvoiderForwardsWhileItsDelegateLives) {
    auto handler = std::make_shared<CountingHandler>();
    auto avoider = std::make_shared<LeakAvoider>(handler);
    platform::UserContentController contents;
    platform::ScriptMessage message{};
    avoider->userContentController(contents, message);
    EXPECT_EQ(handler->received, 1);
    // Taken before the reset, as it is the one way left to see whether the handler is gone.
    std::weak_ptr<CountingHandler> weak = handler;
    handler.reset();
    EXPECT_TRUE(weak.expired());
    avoider->userContentController(contents, message);  // nothing left to call
    auto webView = CustomWKWebView::make();
    EXPECT_NE(platform::HeadlessWebEngine::of(*webView), nullptr);
}

}  // namespace
}  // namespace app::testing
