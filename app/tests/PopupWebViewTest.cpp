/*
 * Drives the main screen, the popup it presents and the error screen through a headless web
 * engine, and checks what reaches the pages, the system and the log. A typical test launches the
 * app, opens a popup, moves its engine by hand through navigate, commit, finish or fail, and pumps
 * the queued work before it asserts. Calls from a popup page enter as jscall addresses; answers
 * are read back as scripts evaluated in a web view or as loads of the main one. The log, the user
 * defaults, the shared cookies and the list of opened addresses outlive a single popup, so several
 * loops clear them or count them first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app/ErrorViewController.h"
#include "app/ExtraViewController.h"
#include "app/ModalWebViewController.h"
#include "app/PageScripts.h"
#include "app/Push/PushPage.h"
#include "app/tests/AppTestFixture.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/maker/UserDefaultKey.h"
#include "platform/testing/CountedLines.h"
#include "platform/ui/Window.h"

namespace app::testing {
namespace {

using platform::USER_DEFAULT_KEY;

// Compared as exact text with what DefaultRetry loads, so it has to stay equal to the login
// address the main controller uses.
const std::string kLoginUrl = "https://portal.velmoradalvo.example/mobile/login";
// A page of the payment gateway, whose pages may call the popup's bridge.
const std::string kGatewayPage = "https://pg.velmoradalvo.example/start";

// Keeps the retry types in call order, so a test can tell one report from two as well as one type
// from the other.
class RecordingRetry : public velmoraErrorDelegate {
public:
    void retryWebviewUrlWithType(const std::string& retryType) override { calls.push_back(retryType); }
    std::vector<std::string> calls;
};

class PopupTest : public AppTest {
protected:
    // Hands back the main controller with its first page load finished, so a test does not begin
    // in the middle of it. A failed launch is only recorded by EXPECT_TRUE; the method still goes
    // on to use the controller.
    std::shared_ptr<VelmoraViewController> launched() {
        EXPECT_TRUE(launch());
        auto controller = mainController();
        engineOf(controller)->finish();
        return controller;
    }

    // The main page asks for a popup; the copy and the user-agent step run.
    std::shared_ptr<ExtraViewController> openPopup(const std::shared_ptr<VelmoraViewController>& controller,
                                                   std::vector<std::string> params = {kGatewayPage, "get", ""}) {
        // The popup is presented at once, but its web view is made only after the cookie copy.
        // Without the pump popupEngine would find no web view and the page would never be
        // committed.
        controller->openExtraView(params);
        pump();
        // The cast gives null when something other than a popup is presented. popupEngine passes
        // that null on, so no commit is tried and the caller receives the null to assert on.
        auto popup = std::dynamic_pointer_cast<ExtraViewController>(controller->presentedViewController());
        // The page arrives: the bridge answers the page it shows.
        if (auto engine = popupEngine(popup); engine && engine->phase() == platform::HeadlessWebEngine::Phase::Provisional)
            engine->commit();
        return popup;
    }

    bool loggedLine(const std::string& line) { return loggedOnceOut(line); }

    // Null both for a missing popup and for one whose web view is not made yet or is gone already,
    // because wvExtra does not keep the view alive.
    static std::shared_ptr<platform::HeadlessWebEngine> popupEngine(const std::shared_ptr<ExtraViewController>& popup) {
        auto webView = popup ? popup->wvExtra.lock() : nullptr;
        return webView ? platform::HeadlessWebEngine::of(*webView) : nullptr;
    }

    // Reads everything journaled since the last clearJournal, so a test that wants the scripts of
    // one step has to clear first. The main web view must still exist: the locked pointer is used
    // unchecked.
    static std::vector<std::string> mainScripts(const std::shared_ptr<VelmoraViewController>& controller) {
        return controller->wvMain.lock()->evaluatedScripts();
    }
};

// --- Error screen ---

TEST_F(PopupTest, ErrorScreenShowsTheErrorAndReportsEachChoiceOnceBeforeClosing) {
    auto controller = launched();
    // Both passes present on the same controller, so the second depends on the first having closed
    // its screen, which the last check of each pass confirms.
    for (std::string choice : {"retry", "default"}) {
        SCOPED_TRACE(choice);
        auto screen = std::make_shared<ErrorViewController>();
        auto retry = std::make_shared<RecordingRetry>();
        // Error and delegate are set before the screen is presented, so that the text can be
        // checked as soon as the pump has brought it up.
        screen->error = platform::WebError::load(-1001, "요청한 시간이 초과되었습니다.");
        screen->deleage = retry;
        controller->present(screen, true);
        pump();
        auto text = screen->errorDescTxt.lock();
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->text(), "요청한 시간이 초과되었습니다.");
        EXPECT_FALSE(text->isUserInteractionEnabled());

        auto button = choice == "retry" ? screen->retryBtn.lock() : screen->retryDefaultBtn.lock();
        ASSERT_TRUE(button->tap());
        pump();
        // Comparing the whole vector checks the count too: a second report for one tap would make
        // it longer. The two strings are the ones the main controller acts on in
        // retryWebviewUrlWithType.
        EXPECT_EQ(retry->calls, (std::vector<std::string>{choice == "retry" ? "RequestRetry" : "DefaultRetry"}));
        EXPECT_EQ(controller->presentedViewController(), nullptr);
    }
    // Without a delegate the screen still closes.
    auto screen = std::make_shared<ErrorViewController>();
    controller->present(screen, false);
    pump();
    // The action is called directly, without a button. deleage was never set on this screen, so
    // closing is the only effect left to see.
    screen->actionRetryRequestUrl();
    pump();
    EXPECT_EQ(controller->presentedViewController(), nullptr);
}

// RequestRetry has to repeat the whole request, with method, address and form body, while
// DefaultRetry drops it and puts a GET of the login page in mainUrlRequest. The form starts as the
// dictionary {a: 1} and must go out, and be repeated, as the body a=1.
TEST_F(PopupTest, MainControllerRetriesTheLastRequestOrGoesBackToTheLoginPage) {
    auto controller = launched();
    auto webView = controller->wvMain.lock();
    controller->loadMainRequest("https://portal.velmoradalvo.example/form", "post", platform::Json{{"a", "1"}});
    pump();
    // Drops the load of the first request, so the counts below start with the retries: one entry
    // after RequestRetry, two after DefaultRetry.
    webView->clearJournal();

    controller->retryWebviewUrlWithType("RequestRetry");
    pump();
    auto loaded = loads(*webView);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].method, "POST");
    EXPECT_EQ(loaded[0].url, "https://portal.velmoradalvo.example/form");
    EXPECT_EQ(std::string(loaded[0].body.begin(), loaded[0].body.end()), "a=1");

    controller->retryWebviewUrlWithType("DefaultRetry");
    pump();
    loaded = loads(*webView);
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[1].method, "GET");
    EXPECT_EQ(loaded[1].url, kLoginUrl);
    EXPECT_EQ(controller->mainUrlRequest->url, kLoginUrl);
    EXPECT_EQ(controller->mainUrlRequest->timeoutSeconds, 60);
}

// The code decides, not the failure as such: both loads fail after their commit, yet -999 brings
// up nothing and -1005 brings up the screen with its code and text.
TEST_F(PopupTest, MainPageFailureAfterCommitShowsTheErrorScreenWithThatError) {
    auto controller = launched();
    auto engine = engineOf(controller);
    engine->navigate("https://portal.velmoradalvo.example/a");
    engine->commit();
    engine->fail(-999);
    pump();
    EXPECT_EQ(controller->presentedViewController(), nullptr);

    engine->navigate("https://portal.velmoradalvo.example/b");
    engine->commit();
    engine->fail(-1005, "네트워크 연결이 끊겼습니다.");
    pump();
    auto screen = std::dynamic_pointer_cast<ErrorViewController>(controller->presentedViewController());
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(screen->error.has_value());
    EXPECT_EQ(screen->error->code, -1005);
    EXPECT_EQ(screen->errorDescTxt.lock()->text(), "네트워크 연결이 끊겼습니다.");
    // With the main controller as delegate, the buttons of this screen end in its
    // retryWebviewUrlWithType, the method the previous test calls directly.
    EXPECT_EQ(screen->deleage.get(), static_cast<velmoraErrorDelegate*>(controller.get()));
    // The screen holds the main controller until it closes.
    screen->dismiss(false);
    pump();
}

// --- Request building ---

TEST_F(PopupTest, RequestBuildingFollowsTheTextsGiven) {
    using Headers = std::vector<std::pair<std::string, std::string>>;
    // An address alone gives a GET without headers. The rows that name a method carry this header,
    // even the one with no body and the one that is a GET.
    const Headers form = {{"Content-Type", "application/x-www-form-urlencoded"}};
    struct Case {
        std::vector<std::string> params;
        std::string method;
        std::string url;
        Headers headers;
        platform::Bytes body;
    };
    const std::string u = "https://pay.example/a?x=1";
    // In the third row only the plus is escaped, 1+2 to 1%2B2, since form decoding would read a
    // bare plus as a blank; the = and & that divide the fields stay. In the legacy row each Korean
    // letter becomes two raw bytes, B0 A1 and B3 AA, without percent signs. In the last row the
    // path is escaped instead: the blank to %20 and each Korean letter to its three UTF-8 bytes.
    const Case cases[] = {
        {{u}, "GET", u, {}, {}},
        {{u, "post"}, "POST", u, form, {}},
        {{u, "get", "a=1+2&b=3"}, "GET", u, form, platform::bytesOf("a=1%2B2&b=3")},
        // The payment site's pages take their form in the Korean legacy encoding.
        {{"https://kicc.example/pay", "post", "n=가나"}, "POST", "https://kicc.example/pay", form,
         platform::Bytes{'n', '=', 0xB0, 0xA1, 0xB3, 0xAA}},
        {{"https://pay.example/a b/결제"}, "GET", "https://pay.example/a%20b/%EA%B2%B0%EC%A0%9C", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params.front());
        // The null logger is deliberate: a request must be built the same when there is nowhere to
        // log it.
        auto request = buildModalWebRequest(c.params, nullptr, "test");
        ASSERT_TRUE(request.has_value());
        EXPECT_EQ(request->method, c.method);
        EXPECT_EQ(request->url, c.url);
        EXPECT_EQ(request->headers, c.headers);
        EXPECT_EQ(request->body, c.body);
        EXPECT_EQ(request->timeoutSeconds, 60);
    }
    // No parameters, or a text that is no address, give no request at all rather than an empty
    // one, so callers have to check the result before using it.
    EXPECT_FALSE(buildModalWebRequest({}, nullptr, "test").has_value());
    EXPECT_FALSE(buildModalWebRequest({"not a url"}, nullptr, "test").has_value());
}

// The request line names a web address by its site, its path redacted, and any other by its
// scheme: no telephone number, document text or order number reaches the log.
TEST_F(PopupTest, RequestLineShowsTheAddressAsThePageLogDoes) {
    auto logger = std::make_shared<platform::VelmoraLogger>();
    struct Case {
        std::vector<std::string> params;
        std::string line;
    };
    // In the last row the path has 20 characters and is shown by its first two, its last two and
    // that length: /o...pt (20). The body is counted, not shown: "card=" and 16 digits make 21
    // bytes. The query is missing from the line altogether.
    const Case cases[] = {
        {{"tel://+82-10-9876-5432"}, "GET tel: (0 bytes)"},
        {{"sms:01098765432"}, "GET sms: (0 bytes)"},
        {{"data:text/html,9001011234567"}, "GET data: (0 bytes)"},
        {{"about:blank#9001011234567"}, "GET about: (0 bytes)"},
        {{"https://pay.example/order/55512/receipt?card=4111111111111111", "post", "card=4111111111111111"},
         "POST https://pay.example path /o...pt (20) (21 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params.front());
        ASSERT_TRUE(buildModalWebRequest(c.params, logger, "loadExtraWebview(params:)").has_value());
        EXPECT_TRUE(loggedLine("loadExtraWebview(params:) | Extra Request Url = " + c.line));
    }
    // Looks through all recent lines, not just the expected ones, so a number that slips out by
    // another line is found as well. Short pieces such as 9876 and 4111 also catch a value that is
    // only partly hidden.
    for (const auto& line : platform::VelmoraLogger::recentLines())
        for (const char* secret : {"9876", "01098765432", "9001011234567", "55512", "4111"})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

// --- Opening, cookies and loading ---

TEST_F(PopupTest, PopupOpensWithTheSharedCookiesInItsOwnStoreThenLoads) {
    auto controller = launched();
    platform::Cookie session{"portalSession", "s3cr3t", "pay.example", "/", std::nullopt, false, false};
    platform::HTTPCookieStorage::shared().setCookie(session);

    // openPopup is not used here because it pumps, and the state before the pump matters: the
    // popup is presented and its request is built, but there is no web view yet.
    controller->openExtraView({"https://pay.example/start", "post", "a=1"});
    auto popup = std::dynamic_pointer_cast<ExtraViewController>(controller->presentedViewController());
    ASSERT_NE(popup, nullptr);
    // Held weakly, unlike the error screen's deleage, so an open popup does not keep the main
    // controller alive.
    EXPECT_EQ(popup->delegate.lock().get(), static_cast<extraDelegate*>(controller.get()));
    ASSERT_TRUE(popup->urlRequest.has_value());
    EXPECT_EQ(popup->urlRequest->method, "POST");
    // The web view waits for the cookie copy.
    EXPECT_EQ(popup->wvExtra.lock(), nullptr);
    pump();

    auto webView = popup->wvExtra.lock();
    ASSERT_NE(webView, nullptr);
    auto& store = *webView->configuration().websiteDataStore;
    // The store is kept in memory only, so the copied session is not written to disk. The next
    // check compares the full list: the shared cookie must arrive with its fields unchanged and
    // with nothing beside it.
    EXPECT_FALSE(store.isPersistent());
    EXPECT_EQ(store.httpCookieStore().allCookies(), (std::vector<platform::Cookie>{session}));
    EXPECT_TRUE(webView->configuration().scriptFocusWithoutUserGesture);
    EXPECT_NE(webView->configuration().userContentController->handler("callback"), nullptr);
    auto loaded = loads(*webView);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].url, "https://pay.example/start");
    EXPECT_NE(loaded[0].userAgent.find("uuid:"), std::string::npos);  // the agent came first

    // What a popup page sets stays in its own store.
    auto engine = popupEngine(popup);
    engine->navigate("https://pay.example/next");
    // Afterwards the popup's store holds two cookies, portalSession and step, while the shared
    // storage still holds one: what the page sets is not copied back.
    engine->respond(200, {{"Set-Cookie", "step=2; Path=/"}});
    EXPECT_EQ(store.httpCookieStore().allCookies().size(), 2u);
    EXPECT_EQ(platform::HTTPCookieStorage::shared().cookies().size(), 1u);
}

TEST_F(PopupTest, PopupDismissedDuringTheCookieCopyIsNeverSetUp) {
    auto controller = launched();
    platform::HTTPCookieStorage::shared().setCookie(platform::Cookie{"a", "1", "pay.example", "/", std::nullopt, false, false});
    controller->openExtraView({"https://pay.example/start"});
    // Kept weakly on purpose. A shared pointer in the test would keep the popup alive and hide a
    // pending cookie copy that does the same.
    std::weak_ptr<ExtraViewController> popup =
        std::dynamic_pointer_cast<ExtraViewController>(controller->presentedViewController());
    ASSERT_FALSE(popup.expired());
    // The main page's engine is already in this count, so an unchanged number means that no web
    // view was made for the popup.
    auto before = platform::HeadlessWebEngine::instances().size();
    // Nothing has been pumped since the opening, so the copy is still pending here. The pump that
    // follows lets it complete for a popup that is already dismissed.
    popup.lock()->dismiss(false);
    pump();
    EXPECT_TRUE(popup.expired());
    EXPECT_EQ(platform::HeadlessWebEngine::instances().size(), before);
}

// --- The popup page's operations ---

TEST_F(PopupTest, PopupBridgeReachesOnlyThePopupAndClosesWithAnswers) {
    auto controller = launched();
    auto mainView = controller->wvMain.lock();

    // An operation the popup does not offer does nothing; the main page is not asked.
    auto popup = openPopup(controller);
    ASSERT_NE(popup, nullptr);
    mainView->clearJournal();
    // A page calls native code by navigating to a jscall address: the host part names the
    // operation and the query gives its arguments by name. In the calls below params is
    // percent-encoded JSON, so %7B%7D is the empty object.
    popupEngine(popup)->navigate("jscall://logoutWithCallBackFn?callBackFn=bye");
    pump();
    EXPECT_TRUE(mainScripts(controller).empty());
    EXPECT_EQ(controller->presentedViewController(), popup);

    // closePopup with nothing to answer only dismisses.
    popupEngine(popup)->navigate("jscall://closePopupWithCallbackFn?callbackFn=cb&params=%7B%7D");
    pump();
    EXPECT_EQ(controller->presentedViewController(), nullptr);
    EXPECT_TRUE(mainScripts(controller).empty());

    // closeAndCallback answers even an empty dictionary.
    popup = openPopup(controller);
    popupEngine(popup)->navigate("jscall://closeAndCallbackWithCallbackFn?callbackFn=cb&params=%7B%7D");
    pump();
    EXPECT_EQ(controller->presentedViewController(), nullptr);
    // The expected text comes from the app's own script builder. Its result is dereferenced, which
    // needs a callback name that yields a script, as cb does.
    EXPECT_EQ(mainScripts(controller), (std::vector<std::string>{*jsonObjectCallScript("cb", platform::Json::object())}));

    // closePopup with entries answers the main page; a name that is no function sends nothing.
    mainView->clearJournal();
    popup = openPopup(controller);
    popupEngine(popup)->navigate("jscall://closePopupWithCallbackFn?callbackFn=done&params=%7B%22ci%22%3A%22x%22%7D");
    pump();
    EXPECT_EQ(mainScripts(controller), (std::vector<std::string>{*jsonObjectCallScript("done", {{"ci", "x"}})}));
    mainView->clearJournal();
    popup = openPopup(controller);
    // Called on the controller itself and not through the page, which shows that the name is
    // checked behind the bridge and not just while a jscall address is parsed.
    popup->closeAndCallbackWithCallbackFn("a;alert(1)", platform::Json{{"k", 1}});
    pump();
    EXPECT_TRUE(mainScripts(controller).empty());

    // A return URL loads in the main web view, encoded again as the main controller does.
    mainView->clearJournal();
    popup = openPopup(controller);
    popupEngine(popup)->navigate(
        "jscall://closePopupReturnUrlWithStrUrl?strUrl=" +
        encodeQueryValue("https://portal.velmoradalvo.example/done?a=%20b#top"));
    pump();
    EXPECT_EQ(controller->presentedViewController(), nullptr);
    auto loaded = loads(*mainView);
    ASSERT_EQ(loaded.size(), 1u);
    // The encoding of the strUrl argument is undone once by the bridge, then the main controller
    // encodes the address again. So %20 turns into %2520, and # into %23, which makes "top" part
    // of the query instead of a fragment.
    EXPECT_EQ(loaded[0].url, "https://portal.velmoradalvo.example/done?a=%2520b%23top");
    EXPECT_EQ(controller->mainUrlRequest->url, loaded[0].url);
}

// The page closing the popup names the main page's function itself, as the portal's pages
// expect: any plain function name is answered, whatever the opening said; anything that
// would be more than a call of a function sends nothing.
TEST_F(PopupTest, PopupClosesIntoAnyPlainFunctionNameTheClosingPageGives) {
    auto controller = launched();
    struct Case {
        std::string operation;
        std::string callback;
        bool answered;
    };
    const std::string close = "closePopupWithCallbackFn";
    const std::string closeAnd = "closeAndCallbackWithCallbackFn";
    // The answered names are parts joined by single dots, each starting with a letter, _ or $ and
    // going on with digits too, as in onPaid_2. An empty part, a leading digit, brackets, a blank
    // or a hyphen is refused. The Korean name would be legal in JavaScript, so the rule here is
    // narrower than that of the language.
    const Case cases[] = {
        {close, "app.onPaid", true},
        {closeAnd, "app.onPaid", true},
        {close, "onPaid_2", true},
        {close, "$", true},
        {closeAnd, "$x.done", true},
        {close, "_app.$cb", true},
        {close, "alert(1)", false},
        {closeAnd, "app.onPaid()", false},
        {close, "a;alert(1)", false},
        {close, "app..onPaid", false},
        {close, "app.", false},
        {close, ".app", false},
        {close, "1app", false},
        {close, "app.1x", false},
        {close, "app['x']", false},
        {close, "a b", false},
        {closeAnd, "a-b", false},
        {close, "함수", false},
    };
    // The opening names no callback, as in the portal's own flow.
    const std::vector<std::vector<std::string>> openings = {{kGatewayPage, "post", "a=1"}, {kGatewayPage, "get", ""}};
    for (const auto& opening : openings)
        for (const auto& c : cases) {
            SCOPED_TRACE(c.operation + " " + c.callback + " " + opening[1]);
            auto popup = openPopup(controller, opening);
            ASSERT_NE(popup, nullptr);
            // Cleared only after the popup is open, so that whatever the main page ran up to then
            // is not taken for an answer.
            controller->wvMain.lock()->clearJournal();
            // The name is encoded so that brackets, blanks and semicolons reach the name check
            // unchanged instead of breaking the jscall address apart.
            popupEngine(popup)->navigate("jscall://" + c.operation + "?callbackFn=" + encodeQueryValue(c.callback) +
                                         "&params=%7B%22ci%22%3A%22x%22%7D");
            pump();
            // The popup closes either way; only the answer depends on the name.
            EXPECT_EQ(controller->presentedViewController(), nullptr);
            auto scripts = mainScripts(controller);
            // Written out by hand instead of taken from jsonObjectCallScript, so the exact text is
            // fixed here: the name, a bracket, the pretty-printed object and the closing bracket.
            if (c.answered)
                EXPECT_EQ(scripts, (std::vector<std::string>{c.callback + "(" +
                                                              platform::json::pretty(platform::Json{{"ci", "x"}}) + ")"}));
            else
                EXPECT_TRUE(scripts.empty());
        }
}

TEST_F(PopupTest, PopupBridgeAnswersOnlyThePagesOfItsHosts) {
    auto controller = launched();
    auto mainView = controller->wvMain.lock();
    // A stored token is needed for the answered cases. Without one the operation sends no script,
    // and an answered page would look just like a refused one.
    platform::UserDefaults::standard().set(USER_DEFAULT_KEY::DEVICE_TOKEN, platform::Json("tok"));
    struct Case {
        const char* name;
        std::string page;
        std::optional<std::string> senderFrame;
        bool answered;
    };
    // The host alone is not enough: the gateway's own host is refused over plain http and on port
    // 8443. When a frame makes the call, the frame's address counts and not that of the page
    // around it, as the last case shows.
    const Case cases[] = {
        {"the payment gateway", kGatewayPage, std::nullopt, true},
        {"the portal", "https://portal.velmoradalvo.example/pay", std::nullopt, true},
        {"another site", "https://evil.example/p", std::nullopt, false},
        {"the gateway's host over plain http", "http://pg.velmoradalvo.example/p", std::nullopt, false},
        {"the gateway's host on another port", "https://pg.velmoradalvo.example:8443/p", std::nullopt, false},
        {"another site's frame in the gateway's page", kGatewayPage, "https://evil.example/frame", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto popup = openPopup(controller, {c.page, "get", ""});
        ASSERT_NE(popup, nullptr);
        auto engine = popupEngine(popup);
        auto webView = popup->wvExtra.lock();
        webView->clearJournal();
        mainView->clearJournal();
        // Two of the cases are refused under the same host name, so without this reset the line of
        // the earlier one could satisfy the check of the later one.
        platform::VelmoraLogger::resetForTesting();
        platform::HeadlessWebEngine::NavigationOptions from;
        from.senderFrameUrl = c.senderFrame;
        // The token call has to come first, because the second call closes the popup. An answered
        // pair leaves one script in the popup's page and one load in the main web view.
        engine->navigate("jscall://sendDeviceTokenWithCallBackFn?callBackFn=cb", from);
        engine->navigate("jscall://closePopupReturnUrlWithStrUrl?strUrl=" +
                             encodeQueryValue("https://portal.velmoradalvo.example/done"),
                         from);
        pump();
        EXPECT_EQ(webView->evaluatedScripts().size(), c.answered ? 1u : 0u);
        EXPECT_EQ(loads(*mainView).size(), c.answered ? 1u : 0u);
        if (c.answered) continue;
        EXPECT_EQ(controller->presentedViewController(), popup);
        auto origin = platform::Url::parse(c.senderFrame.value_or(c.page))->host;
        EXPECT_TRUE(loggedLine("parseToNativeFunctions(_:) | refused a call from a page of another host " + origin +
                               " closePopupReturnUrlWithStrUrl"));
        // A refused close leaves the popup open, so it is dismissed by hand to let the next case
        // present its own. Answered cases have closed theirs already.
        popup->dismiss(false);
        pump();
    }
}

// Frames of 300 hosts in the gateway's page, each calling native code: the first two hosts'
// refusals are told by host, as lines that matter; the others' are summed together in one
// line, so that a page cannot make more lines that matter than those. Every call is counted.
TEST_F(PopupTest, RefusedCallsOfHostsBeyondTheFirstFewAreSummedTogether) {
    auto controller = launched();
    auto popup = openPopup(controller, {kGatewayPage, "get", ""});
    ASSERT_NE(popup, nullptr);
    auto engine = popupEngine(popup);
    pump();
    advance(2);
    std::vector<std::string> refused;
    // The sink refers to the local vector, so it has to be taken off again before the test ends;
    // otherwise a later log line would write to a vector that no longer exists.
    platform::Log::setSink([&](platform::LogLevel, const std::string&, const std::string& message) {
        if (message.find("refused a call from a page of another host") != std::string::npos) refused.push_back(message);
    });
    // 300 steps of 0.01 make about 3 seconds on the test clock. With at most one summed line a
    // second, only a few lines join the two named ones, well within the limit of 8.
    for (int i = 0; i < 300; ++i) {
        platform::HeadlessWebEngine::NavigationOptions from;
        from.senderFrameUrl = "https://h" + std::to_string(i) + ".other.example/frame";
        engine->navigate("jscall://sendDeviceTokenWithCallBackFn?callBackFn=cb", from);
        pump();
        advance(0.01);
    }
    // Gives a sum still being held back the time to be written. Without it the last calls could be
    // missing from the total of 300.
    advance(120);
    pump();
    platform::Log::setSink({});
    // Ends in a blank, which the sink's filter does not ask for. A summed line therefore passes
    // the filter and adds to the count of calls, but gives no host below.
    const std::string named = "refused a call from a page of another host ";
    std::vector<std::string> hosts;
    size_t calls = 0;
    for (const auto& line : refused) {
        // One line may stand for many calls, so the number each line carries is added up, not the
        // number of lines.
        calls += platform::testing::timesOf(line);
        // The host is the text from the end of the phrase to the next blank.
        const size_t at = line.find(named);
        if (at != std::string::npos)
            hosts.push_back(line.substr(at + named.size(), line.find(' ', at + named.size()) - at - named.size()));
    }
    EXPECT_EQ(hosts, (std::vector<std::string>{"h0.other.example", "h1.other.example"}));
    EXPECT_EQ(calls, 300u);
    EXPECT_LE(refused.size(), 8u) << "the others' line is summed, a line a second at most";
}

TEST_F(PopupTest, ReturnAddressesLoadOnlyWhenTheyAreWebPages) {
    auto controller = launched();
    auto mainView = controller->wvMain.lock();
    for (const char* address : {"jscall://sendRecentDomainWithCallBackFn?callBackFn=cb&domainName=evil.example",
                                "JSCALL://exitVelmora", "javascript:alert(1)", "file:///etc/passwd"}) {
        SCOPED_TRACE(address);
        mainView->clearJournal();
        platform::VelmoraLogger::resetForTesting();
        auto popup = openPopup(controller);
        popupEngine(popup)->navigate("jscall://closePopupReturnUrlWithStrUrl?strUrl=" + encodeQueryValue(address));
        pump();
        EXPECT_EQ(controller->presentedViewController(), nullptr);
        EXPECT_TRUE(loads(*mainView).empty());
        EXPECT_TRUE(mainView->evaluatedScripts().empty());
        // The log names only the scheme, spelled as it was given, so the second address is
        // expected as JSCALL in capitals. The rest of the address does not appear in the expected
        // line.
        const std::string scheme = std::string(address).substr(0, std::string(address).find(':'));
        EXPECT_TRUE(loggedLine("closeAction(strUrl:) | return URL dropped, scheme " + scheme));
    }
    // The first address carries a bridge call with a domain name. An unset RECENT_DOMAIN shows
    // that closing the popup did not carry that call out.
    EXPECT_FALSE(platform::UserDefaults::standard().string(USER_DEFAULT_KEY::RECENT_DOMAIN).has_value());
}

TEST_F(PopupTest, PopupHandsOnlyAllowedSchemesToTheSystem) {
    auto controller = launched();
    auto popup = openPopup(controller);
    auto engine = popupEngine(popup);
    // HTTPX is there because it merely begins like a web scheme; neither that nor its capitals may
    // get it to the system.
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "data:text/html,x", "intent://x#Intent;end",
                            "view-source:file:///etc/passwd", "blob:https://pg.velmoradalvo.example/1",
                            "filesystem:https://pg.velmoradalvo.example/temporary/a", "HTTPX://h/p"}) {
        SCOPED_TRACE(url);
        engine->navigate(url);
        pump();
    }
    // Checks the whole list and not a difference, so it relies on the test starting with no opened
    // addresses.
    EXPECT_TRUE(platform::Application::shared().openedUrls().empty());
    engine->navigate("tel:0212345678");
    engine->navigate("velmoracardpay://pay?x=1");
    pump();
    std::vector<std::string> opened;
    for (const auto& o : platform::Application::shared().openedUrls()) opened.push_back(o.url);
    EXPECT_EQ(opened, (std::vector<std::string>{"tel:0212345678", "velmoracardpay://pay?x=1"}));
}

// A payment may pass through a card company's page, which opens its own app: the page the
// popup shows hands links to the system, whichever site it is; a frame of another site in it
// does not.
TEST_F(PopupTest, PopupHandsLinksToTheSystemFromItsPageNotFromAForeignFrame) {
    auto controller = launched();
    struct Case {
        const char* name;
        std::string page;
        std::optional<std::string> senderFrame;
        bool opened;
    };
    // The rule is wider than the one for bridge calls: a card company's page may hand links over
    // although it is not a host the bridge answers. An unset sender stands for the popup's page
    // itself, while an empty one is a frame without an address, which is refused and logged as
    // (none).
    const Case cases[] = {
        {"the gateway's page", kGatewayPage, std::nullopt, true},
        {"a card company's page", "https://card.example/pay", std::nullopt, true},
        {"the portal's frame in a card company's page", "https://card.example/pay",
         "https://portal.velmoradalvo.example/f", true},
        {"another site's frame in the gateway's page", kGatewayPage, "https://evil.example/frame", false},
        {"another site's frame in a card company's page", "https://card.example/pay", "https://evil.example/f",
         false},
        {"a frame that names no page", kGatewayPage, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::VelmoraLogger::resetForTesting();
        // The list of opened addresses grows from case to case, so each case counts from where the
        // last one ended: two more when links are handed over, none when they are refused.
        const size_t before = platform::Application::shared().openedUrls().size();
        auto popup = openPopup(controller, {c.page, "get", ""});
        ASSERT_NE(popup, nullptr);
        platform::HeadlessWebEngine::NavigationOptions from;
        from.senderFrameUrl = c.senderFrame;
        popupEngine(popup)->navigate("tel:0212345678", from);
        popupEngine(popup)->navigate("velmoracardpay://pay?x=1", from);
        pump();
        EXPECT_EQ(platform::Application::shared().openedUrls().size(), before + (c.opened ? 2u : 0u));
        if (!c.opened) {
            // A refused case must name a sender frame, even an empty one, because the optional is
            // read here without a check.
            const std::string host = c.senderFrame->empty() ? "(none)" : platform::Url::parse(*c.senderFrame)->host;
            EXPECT_TRUE(loggedLine("parseToNativeFunctions(_:) | refused a hand-off from a frame of another host " +
                                   host + " tel"));
        }
        popup->dismiss(false);
        pump();
    }
}

// In the popup too, a blank, srcdoc or data: frame (a gateway's page writing into a blank
// window or frame) is no refused hand-off; a refused one still says so.
TEST_F(PopupTest, FramesThePageMakesAreNotLoggedAsRefusedHandOffs) {
    auto controller = launched();
    auto popup = openPopup(controller);
    ASSERT_NE(popup, nullptr);
    const size_t opened = platform::Application::shared().openedUrls().size();
    for (const char* url : {"about:blank", "about:srcdoc", "data:text/html,<p>9001011234567</p>"}) {
        SCOPED_TRACE(url);
        // navigate returns the popup's decision. It must be there and be false for these addresses
        // too; what sets them apart from a refused hand-off is that they leave no
        // parseToNativeFunctions line.
        auto decision = popupEngine(popup)->navigate(url);
        pump();
        ASSERT_TRUE(decision.has_value());
        EXPECT_FALSE(*decision);
    }
    for (const auto& line : platform::VelmoraLogger::recentLines())
        EXPECT_EQ(line.find("parseToNativeFunctions"), std::string::npos) << line;
    // Has to follow the scan above, since it writes the very kind of line the scan rules out. It
    // also shows that the silence before it was not a log that had stopped working.
    popupEngine(popup)->navigate("file:///etc/passwd");
    pump();
    EXPECT_TRUE(loggedLine("parseToNativeFunctions(_:) | not handed to the system file"));
    EXPECT_EQ(platform::Application::shared().openedUrls().size(), opened);
}

TEST_F(PopupTest, PopupLogsNoFormValuesTokensOrAnswers) {
    auto controller = launched();
    // Each value takes a different way in: the token in the page's query, the card number and the
    // name in the form, the identifiers in the closing answer and the last token in the return
    // address.
    auto popup = openPopup(controller, {kGatewayPage + "?token=PAGE-TOKEN-77", "post", "card=4111111111111111&n=홍"});
    ASSERT_NE(popup, nullptr);
    popupEngine(popup)->navigate("jscall://closePopupWithCallbackFn?callbackFn=done&params=" +
                                 encodeQueryValue(R"({"ci":"CI-SECRET-VALUE","rrn":"9001011234567"})"));
    pump();
    popup = openPopup(controller);
    popupEngine(popup)->navigate("jscall://closePopupReturnUrlWithStrUrl?strUrl=" +
                                 encodeQueryValue("https://portal.velmoradalvo.example/done?t=RETURN-TOKEN-55"));
    pump();
    // The name is looked for both as text and as its percent-encoded UTF-8 bytes, and CI-SECRET
    // also finds a value that was cut short.
    for (const auto& line : platform::VelmoraLogger::recentLines())
        for (const char* secret : {"PAGE-TOKEN-77", "4111111111111111", "CI-SECRET-VALUE", "CI-SECRET", "9001011234567",
                                   "RETURN-TOKEN-55", "홍", "%ED%99%8D"})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

TEST_F(PopupTest, PopupDeviceTokenAnswersInThePopupPage) {
    auto controller = launched();
    auto& defaults = platform::UserDefaults::standard();
    auto popup = openPopup(controller);
    auto webView = popup->wvExtra.lock();
    webView->clearJournal();

    // A stored but empty token sends nothing, and the device identifier still comes back.
    defaults.set(USER_DEFAULT_KEY::DEVICE_TOKEN, platform::Json(""));
    defaults.set(USER_DEFAULT_KEY::UUID, platform::Json(""));
    // Called on the controller directly, so the check of the calling page's host plays no part
    // here.
    popup->sendDeviceTokenWithCallBackFn("cb");
    pump();
    EXPECT_TRUE(webView->evaluatedScripts().empty());
    EXPECT_EQ(defaults.string(USER_DEFAULT_KEY::UUID), std::string(kVendorId));

    defaults.set(USER_DEFAULT_KEY::DEVICE_TOKEN, platform::Json("tok"));
    // Emptied again because the first call filled it in. Otherwise the check below would pass on
    // the value left over from that call.
    defaults.set(USER_DEFAULT_KEY::UUID, platform::Json(""));
    popup->sendDeviceTokenWithCallBackFn("cb");
    pump();
    EXPECT_EQ(defaults.string(USER_DEFAULT_KEY::UUID), std::string(kVendorId));
    // The page's function gets its values by position, so the order is fixed as well as the text:
    // token, IN_HOUSE, hospital code, device identifier, bundle identifier, IOS.
    EXPECT_EQ(webView->evaluatedScripts(),
              (std::vector<std::string>{"cb('tok', 'IN_HOUSE', '" + AppConfig::BUILTIN_HOSPITAL_CD() + "', '" +
                                        kVendorId + "', '" + kBundleId + "', 'IOS')"}));
    // The main page may have run scripts of its own, so this looks for the popup's answer among
    // them instead of expecting none.
    auto inMain = mainScripts(controller);
    EXPECT_EQ(std::find(inMain.begin(), inMain.end(), webView->evaluatedScripts().front()), inMain.end());
    // The token itself stays out of the log.
    for (const auto& line : platform::VelmoraLogger::recentLines()) EXPECT_EQ(line.find("'tok'"), std::string::npos);
}

// --- Failures, windows, menu ---

TEST_F(PopupTest, PopupFailureAfterCommitShowsTheErrorScreenOnlyForRealFailures) {
    auto controller = launched();
    auto popup = openPopup(controller);
    auto engine = popupEngine(popup);
    engine->navigate("https://pay.example/a");
    engine->commit();
    EXPECT_TRUE(popup->loadingIndicator->isAnimating());
    EXPECT_TRUE(platform::Application::shared().isNetworkActivityIndicatorVisible());
    // Three outcomes are told apart by code. 204 stops the indicator and shows nothing, -999 shows
    // nothing and leaves the indicator running, and -1009 brings up the error screen on top of the
    // popup.
    engine->fail(204);
    pump();
    EXPECT_FALSE(popup->loadingIndicator->isAnimating());
    EXPECT_EQ(popup->presentedViewController(), nullptr);

    engine->navigate("https://pay.example/b");
    engine->commit();
    engine->fail(-999);
    pump();
    EXPECT_TRUE(popup->loadingIndicator->isAnimating());
    EXPECT_EQ(popup->presentedViewController(), nullptr);

    engine->navigate("https://pay.example/c");
    engine->commit();
    engine->fail(-1009, "오프라인");
    pump();
    auto screen = std::dynamic_pointer_cast<ErrorViewController>(popup->presentedViewController());
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->error->code, -1009);
    auto mainView = controller->wvMain.lock();
    mainView->clearJournal();
    // In the main screen this choice loads the login page. From the popup's error screen it only
    // closes that screen: the popup stays and the main web view loads nothing.
    screen->retryDefaultBtn.lock()->tap();
    pump();
    EXPECT_EQ(popup->presentedViewController(), nullptr);
    EXPECT_EQ(controller->presentedViewController(), popup);
    EXPECT_TRUE(loads(*mainView).empty());
}

// Where the engine loads a call to learn who sent it, the page's own call stops the page's load:
// the popup takes that as the page's finish, in its page and in a child alike.
TEST_F(PopupTest, ALoadThePagesOwnCallStoppedIsTheFinishedPage) {
    auto controller = launched();
    auto popup = openPopup(controller);
    auto pageEngine = popupEngine(popup);
    // Ends the first load, so that the page's engine is idle when the loop reaches it.
    ASSERT_TRUE(pageEngine->finish());
    auto child = pageEngine->openWindow("https://pay.example/child");
    ASSERT_NE(child, nullptr);
    pump();
    // Page and child share the popup's single loading indicator, so each pass must see it start at
    // the commit and stop again at the call.
    for (const auto& engine : {pageEngine, platform::HeadlessWebEngine::of(*child)}) {
        SCOPED_TRACE(engine == pageEngine ? "page" : "child");
        // The idle page engine needs a new load to commit. The child can still have the load that
        // openWindow began, and then it is not sent elsewhere.
        if (engine->phase() == platform::HeadlessWebEngine::Phase::Idle) engine->navigate("https://pay.example/a");
        ASSERT_TRUE(engine->commit());
        EXPECT_TRUE(popup->loadingIndicator->isAnimating());
        ASSERT_TRUE(engine->stopForCall());
        pump();
        EXPECT_FALSE(popup->loadingIndicator->isAnimating());
        EXPECT_TRUE(popup->loadingIndicator->isHidden());
        EXPECT_FALSE(platform::Application::shared().isNetworkActivityIndicatorVisible());
        // The stopped load must not be kept as an error either, or it would count as a failure
        // although the page is done.
        EXPECT_FALSE(popup->extraWebviewError.has_value());
        EXPECT_EQ(popup->presentedViewController(), nullptr);
    }
}

TEST_F(PopupTest, ChildWindowsAndTheMenu) {
    auto controller = launched();
    auto popup = openPopup(controller);
    auto engine = popupEngine(popup);
    auto child = engine->openWindow("https://pay.example/child");
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(popup->createdWebView, child);
    // The last subview lies on top, so the child covers the popup's own page until it is removed.
    EXPECT_EQ(popup->view()->subviews().back(), child);

    // window.close() in the popup's own page changes nothing.
    engine->closeWindow();
    EXPECT_EQ(popup->createdWebView, child);

    // Back without history removes the child.
    popup->menuBack.lock()->simulateTap();
    EXPECT_EQ(popup->createdWebView, nullptr);
    EXPECT_EQ(child->superview(), nullptr);

    // Close with a child removes it; a second press dismisses the popup.
    child = engine->openWindow("https://pay.example/child2");
    popup->menuClose.lock()->simulateTap();
    EXPECT_EQ(popup->createdWebView, nullptr);
    EXPECT_EQ(controller->presentedViewController(), popup);
    popup->menuClose.lock()->simulateTap();
    pump();
    EXPECT_EQ(controller->presentedViewController(), nullptr);

    // The child's own window.close() removes it.
    popup = openPopup(controller);
    child = popupEngine(popup)->openWindow("https://pay.example/child3");
    // Sent to the child's own engine, not the popup's. The same call on the popup's engine, made
    // earlier in this test, leaves the child in place.
    platform::HeadlessWebEngine::of(*child)->closeWindow();
    EXPECT_EQ(popup->createdWebView, nullptr);
    EXPECT_EQ(child->superview(), nullptr);
}

TEST_F(PopupTest, RotationKeyboardAndDisappearance) {
    auto controller = launched();
    auto window = delegate->window;
    // Set before the popup opens, so that its safe area leaves out 44 at the top and 34 at the
    // bottom.
    window->setSafeAreaInsets(platform::EdgeInsets{44, 0, 34, 0});
    auto popup = openPopup(controller);
    auto root = popup->view();
    platform::Rect screen = platform::Screen::main().bounds();
    // Taken while the view is upright, because the checks after the turn are made against this
    // height.
    double guide = root->safeAreaLayoutFrame().height();

    // The orientation is matched by exact case: "Landscape" leaves the view as it is, "landscape"
    // turns it.
    popup->executeScreenRotateWithOrientation("Landscape");
    EXPECT_EQ(root->transform(), platform::AffineTransform::identity());
    popup->executeScreenRotateWithOrientation("landscape");
    EXPECT_DOUBLE_EQ(root->transform().rotationAngle(), -M_PI / 2);
    // The turned view still fills the upright safe area, but its own width and height change
    // places. With a width of 400 and a guide of 800, the frame is 400 by 800, starting at 44, and
    // the bounds are 800 by 400.
    EXPECT_EQ(root->frame(), platform::Rect(0, 44, screen.width(), guide));
    EXPECT_EQ(root->bounds(), platform::Rect(0, 0, guide, screen.width()));
    popup->executeScreenRotateWithOrientation("portrait");
    EXPECT_DOUBLE_EQ(root->transform().rotationAngle(), 0);

    auto webView = popup->wvExtra.lock();
    // Scrolled down first, so that the return to the top when the keyboard notification arrives
    // can be seen.
    webView->scrollView()->setContentOffset(platform::Point{0, 300});
    platform::NotificationCenter::defaultCenter().post(platform::kKeyboardWillShow);
    EXPECT_EQ(webView->scrollView()->contentOffset(), (platform::Point{0, 0}));

    popup->dismiss(false);
    // The local webView keeps the configuration readable after the dismissal. No pump comes in
    // between, so the handler has to be removed during the dismissal itself and not by queued
    // work.
    EXPECT_EQ(webView->configuration().userContentController->handler("callback"), nullptr);
}

}  // namespace
}  // namespace app::testing
