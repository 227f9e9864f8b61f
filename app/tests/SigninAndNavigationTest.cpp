/*
 * Drives the certification sign-in screen and the main controller's navigation calls through a
 * headless web engine, and checks what reaches the user, the main page, the stored defaults and
 * the log. A test launches the app, has the main controller present the screen, and then plays the
 * page by navigating its engine, with jscall: addresses standing for calls from page script.
 * Results come back as scripts evaluated in the main web view, as the presented controller, or as
 * the main request. Work is queued, so pump() has to run between an action and the check that
 * depends on it.
 */
#include <gtest/gtest.h>

#include "app/ExtraViewController.h"
#include "app/PageScripts.h"
#include "app/SMSVerification/PhoneAuthVC.h"
#include "app/SigninViewController.h"
#include "app/tests/AppTestFixture.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/maker/UserDefaultKey.h"
#include "platform/ui/ContainerControllers.h"

namespace app::testing {
namespace {

using platform::USER_DEFAULT_KEY;

// The bridge answers both of these hosts without an entry in the edition settings; the refused
// cases further down change the scheme, the port or the host.
const std::string kPortal = "https://portal.velmoradalvo.example/mobile/login";
const std::string kIpin = "https://ipin.velmoradalvo.example/ipin";

class SigninTest : public AppTest {
protected:
    // EXPECT_TRUE is used because the ASSERT macros return without a value and so do not compile
    // in a function that returns one. A failed launch is therefore recorded and the test still
    // goes on to the main controller.
    std::shared_ptr<VelmoraViewController> launched() {
        EXPECT_TRUE(launch());
        return mainController();
    }

    // The texts go in by position: address, method, body, and optionally the bar colour. Answers
    // nullptr when what is presented is not a navigation controller with a sign-in screen on top,
    // so callers check the pointer before using it.
    std::shared_ptr<SigninViewController> openSignin(const std::shared_ptr<VelmoraViewController>& controller,
                                                     std::vector<std::string> params) {
        controller->openSigninView(params);
        auto navigation = std::dynamic_pointer_cast<platform::NavigationController>(
            controller->presentedViewController());
        if (!navigation) return nullptr;
        auto signin = std::dynamic_pointer_cast<SigninViewController>(navigation->topViewController());
        // The page arrives: the bridge answers the page it shows.
        pump();
        auto webView = signin ? signin->wvSign.lock() : nullptr;
        auto engine = webView ? platform::HeadlessWebEngine::of(*webView) : nullptr;
        // The bridge judges a call by the page on show, and a provisional load shows none yet.
        // Without this commit the jscall: navigations in the tests would come from no page at all.
        // A load that has already moved past the provisional phase is left as it is.
        if (engine && engine->phase() == platform::HeadlessWebEngine::Phase::Provisional) engine->commit();
        return signin;
    }

    // Valid only while the screen sits in its navigation controller, since neither pointer is
    // checked. Take the reference again for each screen that is opened.
    static platform::NavigationBar& barOf(const std::shared_ptr<SigninViewController>& signin) {
        return *signin->navigationController()->navigationBar();
    }

    // The web view is held weakly by the controller, so this needs a launched app whose main view
    // is alive. Scripts accumulate until clearJournal(), which is why tests clear the journal or
    // compare sizes around the step they check.
    static std::vector<std::string> mainScripts(const std::shared_ptr<VelmoraViewController>& controller) {
        return controller->wvMain.lock()->evaluatedScripts();
    }
};

TEST_F(SigninTest, BarColourFollowsTheFourthText) {
    auto controller = launched();
    struct Case {
        std::string text;
        std::optional<platform::Color> tint;
    };
    // After the # the digits are read as one hexadecimal number and split into three bytes, not as
    // a digit per channel. #2762bb gives 39, 98 and 187; #123 is 0x000123 and gives 0, 1 and 35; a
    // lone # gives zero, which is black. Without the # there is no colour.
    const Case cases[] = {
        {"#2762bb", platform::Color::rgba(39 / 255.0, 98 / 255.0, 187 / 255.0, 1)},
        {"#123", platform::Color::rgba(0, 1 / 255.0, 35 / 255.0, 1)},
        {"#", platform::Color::rgba(0, 0, 0, 1)},
        {"2762bb", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto signin = openSignin(controller, {kIpin, "post", "a=1", c.text});
        ASSERT_NE(signin, nullptr);
        auto& bar = barOf(signin);
        EXPECT_EQ(bar.barTintColor, c.tint);
        // Setting a tint also makes the bar opaque; with no tint it keeps its translucency.
        EXPECT_EQ(bar.isTranslucent, !c.tint.has_value());
        // Each screen is taken down before the next round, because openSignin reads whatever the
        // main controller is presenting at that moment.
        signin->dismiss(false);
        pump();
    }
    // Only three texts: the bar is untouched.
    auto signin = openSignin(controller, {kIpin, "get", ""});
    EXPECT_FALSE(barOf(signin).barTintColor.has_value());
    EXPECT_TRUE(barOf(signin).isTranslucent);
    signin->dismiss(false);
    pump();
}

// A load the page's own call stopped (an engine that loads a call to learn who sent it) ends
// the spinner as a finished page does; a plain cancellation leaves it.
TEST_F(SigninTest, ALoadThePagesOwnCallStoppedEndsTheSpinner) {
    auto controller = launched();
    auto signin = openSignin(controller, {kIpin, "get", ""});
    ASSERT_NE(signin, nullptr);
    auto engine = platform::HeadlessWebEngine::of(*signin->wvSign.lock());
    ASSERT_EQ(engine->phase(), platform::HeadlessWebEngine::Phase::Committed);
    ASSERT_TRUE(signin->loadingIndicator->isAnimating());
    // Here -999 is the plain cancellation: the spinner has to survive it, as another load may be
    // on its way.
    ASSERT_TRUE(engine->fail(-999));
    EXPECT_TRUE(signin->loadingIndicator->isAnimating());
    // A second page is loaded and committed so that stopForCall() has a current load to end. The
    // spinner is still turning at this point, so the check after it can only pass through that
    // stop.
    engine->navigate(kIpin + "?next=1");
    ASSERT_TRUE(engine->commit());
    ASSERT_TRUE(engine->stopForCall());
    EXPECT_FALSE(signin->loadingIndicator->isAnimating());
    // Ending the spinner this way must not be treated as a failed load, so nothing such as an
    // alert may appear over the screen.
    EXPECT_EQ(signin->presentedViewController(), nullptr);
    signin->dismiss(false);
    pump();
}

TEST_F(SigninTest, ScreenLoadsAtOnceInTheDefaultStoreWithItsBarAndCloseButton) {
    auto controller = launched();
    // Registered before the screen is opened so that the close button has an image to find when it
    // is built; the check below compares the button's image with this one.
    platform::Image::registerNamed("close", platform::Image::blank(platform::Size{30, 30}));
    auto signin = openSignin(controller, {kIpin + "?t=1", "post", "a=1", "#2762bb"});
    ASSERT_NE(signin, nullptr);
    EXPECT_EQ(signin->delegate.get(), static_cast<signinDelegate*>(controller.get()));
    auto webView = signin->wvSign.lock();
    ASSERT_NE(webView, nullptr);
    // Loaded in view loading, before the user agent step ran.
    auto loaded = loads(*webView);
    // Exactly one load also shows that the later user agent step does not load the page a second
    // time. The recorded request keeps the agent it was sent with, so it lacks the uuid: part that
    // the view carries after the pump.
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].method, "POST");
    EXPECT_EQ(loaded[0].userAgent.find("uuid:"), std::string::npos);
    EXPECT_EQ(webView->configuration().websiteDataStore, platform::WebsiteDataStore::defaultDataStore());
    // No script message handler is registered, so the calls a page makes to this screen arrive as
    // jscall: navigations.
    EXPECT_TRUE(webView->configuration().userContentController->handlerNames().empty());
    pump();
    EXPECT_NE(webView->customUserAgent().find("uuid:"), std::string::npos);

    auto& bar = barOf(signin);
    EXPECT_EQ(bar.titleTextAttributes.foregroundColor, platform::Color::white());
    ASSERT_NE(bar.topItem(), nullptr);
    EXPECT_EQ(bar.topItem()->title, "본인인증");
    auto item = signin->navigationItem().rightBarButtonItem;
    ASSERT_NE(item, nullptr);
    auto button = std::dynamic_pointer_cast<platform::Button>(item->customView);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->image(), platform::Image::named("close"));
    EXPECT_EQ(button->frame(), platform::Rect(0, 0, 30, 30));
    // The frame is 30 by 30 but the active width constraint and the height constraint ask for 24.
    EXPECT_EQ(button->widthConstraint->constant, 24);
    EXPECT_TRUE(button->widthConstraint->isActive);
    EXPECT_EQ(button->heightConstraint->constant, 24);

    // Close: dismissed with its navigation controller, nothing for the main page.
    auto before = mainScripts(controller).size();
    // The script count from just before the tap is compared with the count after it, since the
    // main page may have run scripts of its own during launch.
    ASSERT_TRUE(button->tap());
    pump();
    EXPECT_EQ(controller->presentedViewController(), nullptr);
    EXPECT_EQ(mainScripts(controller).size(), before);
}

TEST_F(SigninTest, SigninOperationsReportToTheMainController) {
    auto controller = launched();
    auto mainView = controller->wvMain.lock();
    auto& defaults = platform::UserDefaults::standard();
    defaults.set(USER_DEFAULT_KEY::DEVICE_TOKEN, platform::Json("tok"));

    auto signin = openSignin(controller, {kIpin, "get", "", "#000000"});
    pump();
    auto engine = platform::HeadlessWebEngine::of(*signin->wvSign.lock());
    // Cleared so that the emptiness check after the first close sees only what the popup caused.
    mainView->clearJournal();
    // The popup's device token and close-and-callback do nothing here.
    engine->navigate("jscall://sendDeviceTokenWithCallBackFn?callBackFn=cb");
    engine->navigate("jscall://closeAndCallbackWithCallbackFn?callbackFn=cb&params=%7B%7D");
    pump();
    // The popup may have run other scripts, so only an answer to cb would count as a failure here.
    EXPECT_TRUE(signin->wvSign.lock()->evaluatedScripts().empty() ||
                signin->wvSign.lock()->evaluatedScripts().front().rfind("cb(", 0) != 0);
    EXPECT_NE(controller->presentedViewController(), nullptr);

    // The encoded parameters are an empty object. The screen closes, and no script is run in the
    // main page for it.
    engine->navigate("jscall://closePopupWithCallbackFn?callbackFn=cb&params=%7B%7D");
    pump();
    EXPECT_EQ(controller->presentedViewController(), nullptr);
    EXPECT_TRUE(mainScripts(controller).empty());

    // The certification page names the main page's function when it closes the view.
    signin = openSignin(controller, {kIpin, "get", "", "#000000"});
    pump();
    platform::HeadlessWebEngine::of(*signin->wvSign.lock())
        ->navigate("jscall://closePopupWithCallbackFn?callbackFn=certDone&params=%7B%22name%22%3A%22%ED%99%8D%22%7D");
    pump();
    EXPECT_EQ(mainScripts(controller), (std::vector<std::string>{*jsonObjectCallScript("certDone", {{"name", "홍"}})}));
    // The verification result's values stay out of the log, in any spelling.
    for (const auto& line : platform::VelmoraLogger::recentLines()) {
        // The value is looked for as text, percent-encoded, and encoded twice. In the second
        // encoding each % becomes %25, so %ED%99%8D turns into %25ED%2599%258D, which contains the
        // last pattern.
        EXPECT_EQ(line.find("홍"), std::string::npos) << line;
        EXPECT_EQ(line.find("%ED%99%8D"), std::string::npos) << line;
        EXPECT_EQ(line.find("ED%2599%258D"), std::string::npos) << line;
    }

    signin = openSignin(controller, {kIpin, "get", "", "#000000"});
    pump();
    platform::HeadlessWebEngine::of(*signin->wvSign.lock())
        ->navigate("jscall://closePopupReturnUrlWithStrUrl?strUrl=https%3A%2F%2Fportal.velmoradalvo.example%2Fok");
    pump();
    EXPECT_EQ(controller->presentedViewController(), nullptr);
    // The address arrives percent-encoded in strUrl and is decoded once before it becomes the main
    // request.
    EXPECT_EQ(controller->mainUrlRequest->url, "https://portal.velmoradalvo.example/ok");
}

TEST_F(SigninTest, SigninBridgeAnswersTheCertificationSiteThePortalAndTheBridgeHosts) {
    auto controller = launched();
    auto mainView = controller->wvMain.lock();
    // Adds one partner host to those the bridge answers. The https case on that host passes
    // because of this entry.
    platform::EditionSettings::shared().set(AppConfig::kBridgeHostsKey, platform::Json::array({"cert.partner.example"}));
    struct Case {
        std::string opened;
        // The page the view shows when it is closed: the certification site returned there.
        std::optional<std::string> returnedTo;
        bool answered;
    };
    // The page on show decides, not the one first opened: a view opened on the certification site
    // loses its answer after moving to another host, to http, or to port 8443 on the portal's own
    // host.
    const Case cases[] = {
        {kIpin, std::nullopt, true},
        {"https://cert.partner.example/c", std::nullopt, true},
        {kPortal, std::nullopt, true},
        {kIpin, "https://portal.velmoradalvo.example/mobile/ipin-return", true},
        {kIpin, "https://cert.partner.example/done", true},
        {"https://evil.example/c", std::nullopt, false},
        {"http://ipin.velmoradalvo.example/ipin", std::nullopt, false},
        {kIpin, "http://portal.velmoradalvo.example/mobile/ipin-return", false},
        {kIpin, "https://portal.velmoradalvo.example:8443/mobile/ipin-return", false},
        {kIpin, "https://evil.example/return", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opened + " " + c.returnedTo.value_or(""));
        auto signin = openSignin(controller, {c.opened, "get", "", "#000000"});
        ASSERT_NE(signin, nullptr);
        auto engine = platform::HeadlessWebEngine::of(*signin->wvSign.lock());
        // Takes the engine through a whole load of the second page, so that the call is made from
        // a finished page and not from one still arriving.
        if (c.returnedTo) {
            engine->navigate(*c.returnedTo);
            ASSERT_TRUE(engine->commit());
            ASSERT_TRUE(engine->finish());
        }
        mainView->clearJournal();
        // The refusal must be logged exactly once, so lines left from earlier rounds are dropped
        // first.
        platform::VelmoraLogger::resetForTesting();
        engine->navigate("jscall://closePopupWithCallbackFn?callbackFn=certDone&params=%7B%22k%22%3A%22v%22%7D");
        pump();
        EXPECT_EQ(mainScripts(controller), c.answered ? std::vector<std::string>{*jsonObjectCallScript("certDone", {{"k", "v"}})}
                                                      : std::vector<std::string>{});
        // An answered call has already closed the screen. A refused one leaves it up, and it has
        // to be dismissed by hand at the end of the round.
        if (c.answered) continue;
        EXPECT_NE(controller->presentedViewController(), nullptr);
        EXPECT_TRUE(loggedOnceOut("parseToNativeFunctions(_:) | refused a call from a page of another host " +
                                  platform::Url::parse(c.returnedTo.value_or(c.opened))->host +
                                  " closePopupWithCallbackFn"));
        controller->presentedViewController()->dismiss(false);
        pump();
    }
}

// --- Navigation operations ---

TEST_F(SigninTest, RecentDomainAnswersAndStores) {
    auto controller = launched();
    auto& defaults = platform::UserDefaults::standard();
    controller->wvMain.lock()->clearJournal();
    // An empty domain gets a failure answer and leaves the defaults alone; the next call succeeds
    // and stores the domain, the title and the index page mark. The answers appear in the main
    // page in call order.
    controller->sendRecentDomainWithCallBackFn("cb", "");
    pump();
    EXPECT_FALSE(defaults.string(USER_DEFAULT_KEY::RECENT_DOMAIN).has_value());
    controller->sendRecentDomainWithCallBackFn("cb", "x.com");
    pump();
    EXPECT_EQ(mainScripts(controller),
              (std::vector<std::string>{R"(cb('{"success":false,"result":"domain param is nil or length 0"}'))",
                                        R"(cb('{"success":true}'))"}));
    EXPECT_EQ(defaults.object(USER_DEFAULT_KEY::IS_INDEX_PAGE), platform::Json(true));
    EXPECT_EQ(defaults.string(USER_DEFAULT_KEY::RECENT_DOMAIN), "x.com");
    EXPECT_EQ(defaults.string(USER_DEFAULT_KEY::RECENT_TITLE), "벨모라달보");
}

TEST_F(SigninTest, GoMainChoosesTheBuiltInCodeAndLeavesTheMainRequest) {
    auto controller = launched();
    auto webView = controller->wvMain.lock();
    auto& defaults = platform::UserDefaults::standard();
    const std::string index = "https://portal.velmoradalvo.example/mobile/login/index?hospitalCd=";
    struct Case {
        std::optional<std::string> stored;
        std::string url;
    };
    // A missing code and the stored 99999999 both give way to the built-in one. A stored empty
    // text counts as stored, so the address then ends in hospitalCd= with nothing after it.
    const Case cases[] = {
        {std::nullopt, index + AppConfig::BUILTIN_HOSPITAL_CD()},
        {"99999999", index + AppConfig::BUILTIN_HOSPITAL_CD()},
        {"", index},
    };
    auto mainRequest = controller->mainUrlRequest;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.value_or("(none)"));
        if (c.stored)
            defaults.set(USER_DEFAULT_KEY::STORE_HOSPITAL_CD, platform::Json(*c.stored));
        else
            defaults.remove(USER_DEFAULT_KEY::STORE_HOSPITAL_CD);
        webView->clearJournal();
        controller->goMainWithStrUrl("");
        pump();
        auto loaded = loads(*webView);
        ASSERT_EQ(loaded.size(), 1u);
        EXPECT_EQ(loaded[0].url, c.url);
    }
    // Going to the main page loads an address without recording it as the main request;
    // showBrowsingUrlWithStrUrl does record it.
    EXPECT_EQ(controller->mainUrlRequest->url, mainRequest->url);
    controller->showBrowsingUrlWithStrUrl("https://portal.velmoradalvo.example/x");
    EXPECT_EQ(controller->mainUrlRequest->url, "https://portal.velmoradalvo.example/x");
}

TEST_F(SigninTest, FourArgumentOpenerChoosesSigninOrPhoneVerification) {
    auto controller = launched();
    // The certification host leads to the sign-in screen even with a query attached; the other
    // host below leads to phone verification. Both arrive inside a navigation controller, while
    // the three-argument opener presents its popup directly.
    controller->showPopupUrlWithStrUrl(kIpin + "?x=1", "post", "a=1", "#2762bb");
    auto navigation = std::dynamic_pointer_cast<platform::NavigationController>(controller->presentedViewController());
    ASSERT_NE(navigation, nullptr);
    auto signin = std::dynamic_pointer_cast<SigninViewController>(navigation->topViewController());
    ASSERT_NE(signin, nullptr);
    EXPECT_EQ(controller->navigationColor, "#2762bb");
    EXPECT_EQ(signin->urlRequest->method, "POST");
    signin->dismiss(false);
    pump();

    controller->showPopupUrlWithStrUrl("https://other.example/auth", "post", "a=1", "#2762bb");
    navigation = std::dynamic_pointer_cast<platform::NavigationController>(controller->presentedViewController());
    ASSERT_NE(navigation, nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<PhoneAuthVC>(navigation->topViewController()), nullptr);
    EXPECT_EQ(navigation->modalPresentationStyle(), platform::ModalPresentationStyle::FullScreen);
    navigation->dismiss(false);
    pump();

    // The three-argument opener shows the popup.
    controller->showPopupUrlWithStrUrl("https://pay.example/x", std::nullopt, std::nullopt);
    auto popup = std::dynamic_pointer_cast<ExtraViewController>(controller->presentedViewController());
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->urlRequest->url, "https://pay.example/x");
}

TEST_F(SigninTest, SystemBrowsingTrimsEncodesAndLogsTheOutcome) {
    auto controller = launched();
    controller->showSystemBrowsingWithUrlWithStrUrl("  https://web.example/a%20b#frag \n");
    pump();
    auto opened = platform::Application::shared().openedUrls();
    ASSERT_FALSE(opened.empty());
    // The outer blanks and the line break are trimmed, then the rest is encoded as plain text: the
    // % of %20 becomes %25, giving %2520, and # becomes %23. An address that is already encoded is
    // therefore encoded again.
    EXPECT_EQ(opened.back().url, "https://web.example/a%2520b%23frag");
    auto lines = platform::VelmoraLogger::recentLines();
    // The log line holds the address in its redacted form along with the outcome, so the expected
    // text is built with the same redact().
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "showSystemBrowsingWithUrl(strUrl:) | Open " + platform::redact("https://web.example/a%2520b%23frag") + ": true"),
              lines.end());
}

}  // namespace
}  // namespace app::testing
