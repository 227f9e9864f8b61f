/*
 * Drives a web view through its headless engine and checks what the application gets to see:
 * delegate callbacks, journal lines, script answers, cookies, panels and history. One recorder
 * serves as both navigation and UI delegate, so the two kinds of callback land in a single ordered
 * list that tests compare as strings. Calls on the engine play the part of the page and mostly
 * answer at once, while work started on the view usually waits for pump(), so an assertion placed
 * before pump() checks that nothing ran early. Web state and the shared cookie jar are reset
 * before and after a test, because they outlive a single view.
 */
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Cookies.h"
#include "platform/testing/PlatformTest.h"
#include "platform/ui/Application.h"
#include "platform/web/HeadlessWebEngine.h"
#include "platform/web/WebView.h"

namespace platform {
namespace {

using Strings = std::vector<std::string>;

// Sets three fields only; whatever else a Cookie holds keeps its default.
Cookie cookie(std::string name, std::string value, std::string domain) {
    Cookie c;
    c.name = std::move(name);
    c.value = std::move(value);
    c.domain = std::move(domain);
    return c;
}

// Lets only web pages load, the way the application's screens do, and writes down every call.
class WebRecorder : public NavigationDelegate, public UIDelegate {
public:
    // Entries stand in order of arrival. Tests clear the list to look at a later step alone.
    Strings calls;
    // The answer given to a response. Setting it to Cancel refuses a load whose navigation was
    // already allowed.
    NavigationResponsePolicy responsePolicy = NavigationResponsePolicy::Allow;
    // Grows together with the "decide" entries, but clearing calls leaves it alone, so after a
    // clear the two no longer line up and tests read its front or back.
    std::vector<NavigationType> types;
    // The completion of the latest alert, kept uncalled so that the test chooses when the panel
    // closes. Another alert would replace it.
    std::function<void()> heldAlert;
    // Holds the opened window's view, so it lives on after createWebView returns.
    std::shared_ptr<WebView> child;

    // Decides before returning, which is why navigate() can hand the verdict straight back to the
    // test.
    void decidePolicyForNavigationAction(WebView&, const NavigationAction& action, WebpagePreferences& preferences,
                                         std::function<void(NavigationActionPolicy)> decide) override {
        calls.push_back("decide " + action.request.url);
        types.push_back(action.navigationType);
        // Set before decide is called, since the load may move on as soon as it has its answer.
        preferences.preferredContentMode = WebpagePreferences::ContentMode::Mobile;
        const auto url = action.url().value_or("");
        const bool web = url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
        decide(web ? NavigationActionPolicy::Allow : NavigationActionPolicy::Cancel);
    }
    void decidePolicyForNavigationResponse(WebView&, const NavigationResponse& r,
                                           std::function<void(NavigationResponsePolicy)> decide) override {
        calls.push_back("response " + std::to_string(r.response.statusCode));
        decide(responsePolicy);
    }
    void didStartProvisionalNavigation(WebView&, const Navigation&) override { calls.push_back("start"); }
    void didReceiveServerRedirectForProvisionalNavigation(WebView&, const Navigation&) override {
        calls.push_back("redirect");
    }
    void didCommitNavigation(WebView&, const Navigation&) override { calls.push_back("commit"); }
    void didFinishNavigation(WebView&, const Navigation&) override { calls.push_back("finish"); }
    // The suffix separates two endings that share the code -999: a load stopped by a page's call,
    // and one cancelled by stopLoading() or by a newer navigation.
    void didFailNavigation(WebView&, const Navigation&, const WebError& e) override {
        calls.push_back("fail " + std::to_string(e.code) + (e.stoppedByCall ? " by call" : ""));
    }
    void didFailProvisionalNavigation(WebView&, const Navigation&, const WebError& e) override {
        calls.push_back("failProvisional " + std::to_string(e.code) + (e.stoppedByCall ? " by call" : ""));
    }
    // Passes the opener's configuration on unchanged, which is what makes the new window share its
    // data store.
    std::shared_ptr<WebView> createWebView(WebView&, const WebViewConfiguration& configuration,
                                           const NavigationAction& action) override {
        calls.push_back("createWebView " + action.request.url);
        child = WebView::make(Rect(0, 0, 320, 480), configuration);
        return child;
    }
    void webViewDidClose(WebView&) override { calls.push_back("close"); }
    void runJavaScriptAlertPanel(WebView&, const std::string& message, const FrameInfo&,
                                 std::function<void()> done) override {
        calls.push_back("alert " + message);
        heldAlert = std::move(done);
    }
};

class WebViewTest : public testing::PlatformTest {
protected:
    // The resets come before the view is made, so the view and its engine start from default
    // settings and an empty shared jar.
    void SetUp() override {
        PlatformTest::SetUp();
        resetUserInterfaceForTesting();
        resetWebForTesting();
        HTTPCookieStorage::resetForTesting();
        recorder = std::make_shared<WebRecorder>();
        web = WebView::make(Rect(0, 0, 375, 700));
        web->setNavigationDelegate(recorder);
        web->setUIDelegate(recorder);
        // This is null when the view runs on another kind of engine, so the first test asserts it
        // before use.
        engine = HeadlessWebEngine::of(*web);
    }
    // Lets go of the view, its engine and the recorder first, so the fixture no longer holds them
    // when the shared web state is reset.
    void TearDown() override {
        web.reset();
        engine.reset();
        recorder.reset();
        resetWebForTesting();
        HTTPCookieStorage::resetForTesting();
        PlatformTest::TearDown();
    }

    // The counter tells an answer still to come (0) from a null result, and shows whether a
    // completion ran more than once.
    struct Answer {
        Json result;
        std::optional<WebError> error;
        int calls = 0;
    };
    // The completion shares ownership of the answer, so it can still write there if the caller has
    // dropped its copy. Read the fields after pump(); before that they hold their defaults.
    std::shared_ptr<Answer> evaluate(const std::string& script) {
        auto answer = std::make_shared<Answer>();
        web->evaluateJavaScript(script, [answer](const Json& result, const std::optional<WebError>& error) {
            answer->result = result;
            answer->error = error;
            ++answer->calls;
        });
        return answer;
    }

    std::shared_ptr<WebRecorder> recorder;
    std::shared_ptr<WebView> web;
    std::shared_ptr<HeadlessWebEngine> engine;
};

// With the navigation refused there is no load, so commit(), finish() and fail() each return false
// and add nothing to the calls. The refusal itself is still journaled, with allowed set to false.
TEST_F(WebViewTest, CancelledNavigationGetsNoLoadCallbacks) {
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->navigate("jscall:showPopup?%5B%5D"), false);
    EXPECT_FALSE(engine->commit());
    EXPECT_FALSE(engine->finish());
    EXPECT_FALSE(engine->fail(-1001));
    EXPECT_EQ(recorder->calls, (Strings{"decide jscall:showPopup?%5B%5D"}));
    EXPECT_EQ(engine->phase(), HeadlessWebEngine::Phase::Idle);
    EXPECT_EQ(web->url(), std::nullopt);
    ASSERT_EQ(web->journal().size(), 1u);
    EXPECT_EQ(web->journal()[0].kind, WebJournalEntry::Kind::ActionPolicy);
    EXPECT_FALSE(web->journal()[0].allowed);
    // navigate() counts as a tap on a link, whereas load() from the application is reported as
    // Other.
    EXPECT_EQ(web->journal()[0].navigationType, NavigationType::LinkActivated);

    // A request without a URL is decided too, and cancelled here.
    EXPECT_EQ(engine->navigate(""), false);
}

// Walks one load to its end, then ends further loads in six ways to see which failure callback
// comes and with what code.
TEST_F(WebViewTest, AllowedNavigationStartsCommitsAndFinishesOrFailsWithItsCode) {
    EXPECT_EQ(engine->navigate("https://portal.example/login"), true);
    EXPECT_TRUE(web->isLoading());
    // No response was given beforehand, yet "response 200" is expected between "start" and
    // "commit": commit() supplies it and has it decided.
    EXPECT_TRUE(engine->commit());
    engine->setTitle("Login");
    EXPECT_TRUE(engine->finish());
    EXPECT_EQ(recorder->calls, (Strings{"decide https://portal.example/login", "start", "response 200", "commit",
                                        "finish"}));
    EXPECT_EQ(web->url(), "https://portal.example/login");
    EXPECT_EQ(web->title(), "Login");
    EXPECT_FALSE(web->isLoading());

    // commitFirst picks the callback: before the commit a failure is provisional, after it a plain
    // one.
    struct Case {
        bool commitFirst;
        int code;  // 0: the page's call stops the load
        std::string expected;
    };
    // For example, {false, -1003} fails before the commit and gives "failProvisional -1003", while
    // {true, 0} commits, goes through stopForCall() and gives "fail -999 by call".
    for (const Case& c : {Case{false, -1003, "failProvisional -1003"}, Case{true, -1001, "fail -1001"},
                          Case{true, 204, "fail 204"}, Case{true, -999, "fail -999"},
                          Case{true, 0, "fail -999 by call"}, Case{false, 0, "failProvisional -999 by call"}}) {
        // The previous case has already ended its load, so this navigation cancels nothing and
        // adds no failure of its own.
        recorder->calls.clear();
        engine->navigate("https://portal.example/next");
        if (c.commitFirst) engine->commit();
        EXPECT_TRUE(c.code ? engine->fail(c.code) : engine->stopForCall());
        EXPECT_EQ(recorder->calls.back(), c.expected);
        EXPECT_FALSE(engine->stopForCall()) << "no load left to stop";
    }
    // A failed provisional load leaves the committed page as the current URL.
    recorder->calls.clear();
    // While the load is provisional, url() reports its target. The failure brings back /next, the
    // page last committed in the loop above.
    engine->navigate("https://portal.example/unreachable");
    EXPECT_EQ(web->url(), "https://portal.example/unreachable");
    engine->fail(HttpError::kCannotFindHost);
    EXPECT_EQ(web->url(), "https://portal.example/next");
}

// load() writes its journal line and changes url() at once, but the delegate is asked only when
// the main queue runs. That is why the call list is still empty before pump().
TEST_F(WebViewTest, ApplicationLoadsAreJournaledAndDecidedOnTheMainQueue) {
    web->setCustomUserAgent("Agent/1 suffix");
    HttpRequest request;
    request.method = "POST";
    request.url = "https://pay.example/kicc";
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    // The escape %2B must come through as written; the journal keeps the body without decoding it.
    request.body = bytesOf("a=1%2B2");
    request.timeoutSeconds = 60;
    web->load(request);
    EXPECT_TRUE(recorder->calls.empty());
    EXPECT_EQ(web->url(), "https://pay.example/kicc");
    pump();
    EXPECT_EQ(recorder->calls, (Strings{"decide https://pay.example/kicc", "start"}));
    // The load line comes first because it was written inside load(), before pump() let the policy
    // decision happen.
    const auto& entry = web->journal().front();
    EXPECT_EQ(entry.kind, WebJournalEntry::Kind::Load);
    EXPECT_EQ(entry.method, "POST");
    EXPECT_EQ(entry.url, "https://pay.example/kicc");
    EXPECT_EQ(entry.headers, (std::vector<std::pair<std::string, std::string>>{
                                 {"Content-Type", "application/x-www-form-urlencoded"}}));
    EXPECT_EQ(textOf(entry.body), "a=1%2B2");
    EXPECT_EQ(entry.userAgent, "Agent/1 suffix");
    EXPECT_EQ(recorder->types.front(), NavigationType::Other);
}

// The order matters: the second page is decided while the first load is still alive, and the first
// fails with -999 after that decision, just before the second starts.
TEST_F(WebViewTest, ANewNavigationCancelsTheOneInProgress) {
    engine->navigate("https://a.example/");
    engine->navigate("https://b.example/");
    EXPECT_EQ(recorder->calls, (Strings{"decide https://a.example/", "start", "decide https://b.example/",
                                        "failProvisional -999", "start"}));
    engine->commit();
    recorder->calls.clear();
    // The page is committed by now, so stopping gives "fail" and not "failProvisional".
    web->stopLoading();
    EXPECT_EQ(recorder->calls, (Strings{"fail -999"}));
}

TEST_F(WebViewTest, RedirectsAndResponsesAreDecidedAndResponseCookiesReachTheSharedStorage) {
    engine->navigate("https://portal.example/");
    EXPECT_EQ(engine->redirect("https://portal.example/index"), true);
    EXPECT_EQ(web->url(), "https://portal.example/index");
    // A redirect is decided like a new navigation. The recorder refuses this scheme, which ends
    // the whole load with code 102.
    EXPECT_EQ(engine->redirect("market://details?id=1"), false);
    EXPECT_EQ(recorder->calls.back(), "failProvisional 102");

    // The refused redirect left no load, so a response needs a fresh navigation.
    engine->navigate("https://portal.example/");
    recorder->responsePolicy = NavigationResponsePolicy::Cancel;
    // The header names no domain, so the cookie belongs to the responding host, and Path=/ makes
    // it match /api below.
    EXPECT_FALSE(engine->respond(200, {{"set-cookie", "accessToken=abc; Path=/"}}));
    EXPECT_EQ(recorder->calls.back(), "failProvisional 102");
    EXPECT_FALSE(engine->commit());

    // The page's cookie is in the jar native requests read, even for a refused response.
    EXPECT_EQ(HTTPCookieStorage::shared().cookieHeaderForUrl("https://portal.example/api"), "accessToken=abc");
}

// The script navigator.userAgent is answered by the engine without any configured result.
TEST_F(WebViewTest, UserAgentScriptAnswersTheEngineAgentOrTheConfiguredError) {
    auto own = evaluate("navigator.userAgent");
    EXPECT_EQ(own->calls, 0);  // completions come later
    pump();
    EXPECT_EQ(own->result, HeadlessWebEngine::kDefaultUserAgent);
    EXPECT_FALSE(own->error);

    engine->setUserAgent("Mozilla/5.0 Test");
    // Spaces around the script and a closing semicolon do not stop it from being recognised.
    auto configured = evaluate("  navigator.userAgent; ");
    // The answer is fixed when the script is evaluated, not when its completion runs. The call
    // above therefore keeps "Mozilla/5.0 Test", and the next one is untouched by the error set
    // after it.
    web->setCustomUserAgent("Mozilla/5.0 Test Version/4.0.4");
    auto afterCustom = evaluate("navigator.userAgent");
    // The configured error wins even though a custom agent is set.
    engine->setUserAgentError(WebError::script("unsupported"));
    auto failed = evaluate("navigator.userAgent");
    pump();
    EXPECT_EQ(configured->result, "Mozilla/5.0 Test");
    // Once a custom agent is set the page reads that one.
    EXPECT_EQ(afterCustom->result, "Mozilla/5.0 Test Version/4.0.4");
    ASSERT_TRUE(failed->error);
    EXPECT_EQ(failed->error->code, WebError::kJavaScriptExceptionOccurred);
    EXPECT_TRUE(failed->result.is_null());
    EXPECT_EQ(failed->calls, 1);
}

TEST_F(WebViewTest, ScriptsAreJournaledInOrderAndSeenByObservers) {
    Strings observed;
    // Observers are registered for the whole class and hear about lines of other views and kinds,
    // hence both conditions.
    WebView::addObserver([&](WebView& view, const WebJournalEntry& e) {
        if (&view == web.get() && e.kind == WebJournalEntry::Kind::Script) observed.push_back(e.script);
    });
    // Results and errors are looked up by the script's text. A script with neither, such as
    // unknown(), completes with null and no error.
    engine->setScriptResult("answer()", 42);
    engine->setScriptError("broken()", WebError::script());
    auto a = evaluate("answer()");
    web->evaluateJavaScript("phoneShakeEvent({\"success\":true})");  // no completion
    auto b = evaluate("broken()");
    auto c = evaluate("unknown()");
    pump();
    EXPECT_EQ(a->result, 42);
    ASSERT_TRUE(b->error);
    EXPECT_EQ(b->error->domain, WebError::kWebViewDomain);
    EXPECT_TRUE(c->result.is_null());
    EXPECT_FALSE(c->error);
    const Strings expected{"answer()", "phoneShakeEvent({\"success\":true})", "broken()", "unknown()"};
    EXPECT_EQ(web->evaluatedScripts(), expected);
    EXPECT_EQ(observed, expected);
}

// Compares two stores: the default one works directly on the process-wide jar, the non-persistent
// one has a jar of its own.
TEST_F(WebViewTest, DefaultStoreSharesTheProcessJarAndANonPersistentStoreKeepsItsOwn) {
    auto& shared = HTTPCookieStorage::shared();
    shared.setCookie(cookie("accessToken", "t1", "portal.example"));
    auto& defaultJar = web->configuration().websiteDataStore->httpCookieStore();
    ASSERT_EQ(defaultJar.allCookies().size(), 1u);

    auto popupStore = WebsiteDataStore::nonPersistentDataStore();
    bool stored = false;
    // Copies the one shared cookie over by hand, as the new store starts without it. The
    // completion waits for the main queue, so stored is still false right after.
    popupStore->httpCookieStore().setCookie(shared.cookies().front(), [&] { stored = true; });
    popupStore->httpCookieStore().setCookie(cookie("popupOnly", "1", "pay.example"));
    EXPECT_FALSE(stored);
    pump();
    EXPECT_TRUE(stored);
    // The copied accessToken and popupOnly make two here, while the shared jar still has one.
    EXPECT_EQ(popupStore->httpCookieStore().allCookies().size(), 2u);
    EXPECT_EQ(shared.cookies().size(), 1u);  // nothing written back

    // The view uses the default store, so a cookie set by its page shows up in the shared jar and
    // in the header for native requests.
    engine->setPageCookie(cookie("session", "s", "portal.example"));
    EXPECT_EQ(shared.cookieHeaderForUrl("https://portal.example/"), "accessToken=t1; session=s");
    std::vector<Cookie> all;
    // Unlike allCookies(), this hands over its list through the main queue. It finds accessToken
    // and session; popupOnly stays in the other store.
    defaultJar.getAllCookies([&](std::vector<Cookie> cookies) { all = std::move(cookies); });
    pump();
    EXPECT_EQ(all.size(), 2u);

    bool removed = false;
    WebsiteDataStore::defaultDataStore()->removeData({WebsiteDataType::DiskCache, WebsiteDataType::MemoryCache}, 0,
                                                     [&] { removed = true; });
    pump();
    EXPECT_TRUE(removed);
    EXPECT_EQ(shared.cookies().size(), 2u);  // caches only
    ASSERT_EQ(WebsiteDataStore::defaultDataStore()->removals().size(), 1u);
    // Naming the cookie type empties the shared jar as well, and does so without a pump().
    WebsiteDataStore::defaultDataStore()->removeData({WebsiteDataType::Cookies}, 0);
    EXPECT_TRUE(shared.cookies().empty());
}

TEST_F(WebViewTest, PagesOpenAndCloseWindowsAndAskForPanels) {
    // The child comes from the recorder's createWebView. Its page load is only queued, so the
    // single recorded call is the request for the window.
    auto child = engine->openWindow("https://pay.example/window");
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->configuration().websiteDataStore, web->configuration().websiteDataStore);
    EXPECT_EQ(recorder->calls, (Strings{"createWebView https://pay.example/window"}));
    pump();  // the child loads its page
    ASSERT_FALSE(child->journal().empty());
    EXPECT_EQ(child->journal().front().kind, WebJournalEntry::Kind::ActionPolicy);
    // The child has no navigation delegate, and its load still went ahead to the provisional
    // phase.
    EXPECT_EQ(HeadlessWebEngine::of(*child)->phase(), HeadlessWebEngine::Phase::Provisional);
    HeadlessWebEngine::of(*child)->closeWindow();  // the child has no UI delegate
    engine->closeWindow();
    EXPECT_EQ(recorder->calls.back(), "close");

    // The recorder holds the completion, so the panel stays open until the test calls it.
    auto alert = engine->alert("Saved");
    EXPECT_FALSE(alert->completed());
    ASSERT_TRUE(recorder->heldAlert);
    recorder->heldAlert();
    EXPECT_EQ(alert->completions, 1);

    // Without a UI delegate a panel completes at once with its default answer.
    web->setUIDelegate(std::weak_ptr<UIDelegate>());
    auto confirm = engine->confirm("Delete?");
    EXPECT_EQ(confirm->completions, 1);
    EXPECT_EQ(confirm->confirmed, false);
    // With no delegate to create a view, the page gets no window.
    EXPECT_EQ(engine->openWindow("https://pay.example/other"), nullptr);
}

// Its checks run during delivery: a message under another name fails there, and so does one whose
// web view is already gone.
class Messages : public ScriptMessageHandler {
public:
    std::vector<Json> bodies;
    void userContentController(UserContentController&, const ScriptMessage& m) override {
        bodies.push_back(m.body);
        EXPECT_EQ(m.name, "callback");
        EXPECT_NE(m.webView.lock(), nullptr);
    }
};

TEST_F(WebViewTest, ScriptMessagesReachTheHandlerRegisteredUnderTheirName) {
    auto handler = std::make_shared<Messages>();
    auto& contents = *web->configuration().userContentController;
    EXPECT_TRUE(contents.addScriptMessageHandler(handler, "callback"));
    // A name takes one handler. The second is refused and the first stays registered.
    EXPECT_FALSE(contents.addScriptMessageHandler(std::make_shared<Messages>(), "callback"));
    engine->postMessage("callback", Json{{"a", 1}});
    // Nobody is registered under this name, so the message is dropped.
    engine->postMessage("other", "ignored");
    contents.removeScriptMessageHandler("callback");
    engine->postMessage("callback", "late");
    // No pump() is needed, as postMessage() delivers within the call. Only the first message
    // arrives: "late" was sent after the removal.
    EXPECT_EQ(handler->bodies, (std::vector<Json>{Json{{"a", 1}}}));
}

// Two committed pages give the list a, b with b current, so the item behind it is a.
TEST_F(WebViewTest, BackForwardListFollowsCommittedPages) {
    for (const char* url : {"https://a.example/", "https://b.example/"}) {
        engine->navigate(url);
        engine->commit();
        engine->finish();
    }
    EXPECT_TRUE(web->canGoBack());
    EXPECT_EQ(web->backItem()->url, "https://a.example/");
    // Going back is itself a load: it is decided as BackForward on the main queue and must be
    // committed and finished like the others.
    web->goBack();
    pump();
    EXPECT_EQ(recorder->types.back(), NavigationType::BackForward);
    engine->commit();
    engine->finish();
    EXPECT_EQ(web->url(), "https://a.example/");
    EXPECT_FALSE(web->canGoBack());
    EXPECT_TRUE(web->canGoForward());
    web->reload();
    pump();
    EXPECT_EQ(recorder->types.back(), NavigationType::Reload);
    // The reload has only started; without a commit() it stays provisional.
    EXPECT_EQ(recorder->calls.back(), "start");
}

// Defaults are read when an engine is made, so they are set before make(), and the fixture's own
// view does not serve here.
TEST_F(WebViewTest, DefaultsShapeNewEnginesAndAutoFinishCompletesAllowedLoads) {
    HeadlessWebEngine::defaults().userAgent = "Agent/Default";
    // Lets one pump() carry an allowed load from the decision to the finish, with no commit() or
    // finish() from the test.
    HeadlessWebEngine::defaults().autoFinish = true;
    auto other = WebView::make();
    auto r = std::make_shared<WebRecorder>();
    other->setNavigationDelegate(r);
    HttpRequest request;
    request.url = "https://portal.example/";
    other->load(request);
    pump();
    EXPECT_EQ(r->calls, (Strings{"decide https://portal.example/", "start", "response 200", "commit", "finish"}));
    EXPECT_EQ(HeadlessWebEngine::of(*other)->ownUserAgent(), "Agent/Default");
    EXPECT_EQ(HeadlessWebEngine::instances().back(), HeadlessWebEngine::of(*other));
    // The scroll view is the web view's first subview.
    EXPECT_EQ(other->subviews().front(), other->scrollView());
}

// An engine of another kind behind the same interface.
class StubEngine : public WebEngine {
public:
    // What the test reads back, along with the agent "stub". The other overrides do nothing or
    // give empty answers, just to satisfy the interface.
    std::vector<std::string> loads;
    std::string engineName() const override { return "stub"; }
    void load(const HttpRequest& r) override { loads.push_back(r.url); }
    void loadHTMLString(const std::string&, const std::optional<std::string>&) override {}
    void reload() override {}
    void stopLoading() override {}
    void goBack() override {}
    void goForward() override {}
    bool canGoBack() const override { return false; }
    bool canGoForward() const override { return false; }
    std::optional<BackForwardItem> backItem() const override { return std::nullopt; }
    std::optional<BackForwardItem> forwardItem() const override { return std::nullopt; }
    std::optional<BackForwardItem> currentItem() const override { return std::nullopt; }
    std::optional<std::string> url() const override { return std::nullopt; }
    std::string title() const override { return ""; }
    bool isLoading() const override { return false; }
    void setCustomUserAgent(const std::string&) override {}
    std::string userAgent() const override { return "stub"; }
    void evaluateJavaScript(const std::string&, ScriptCompletion) override {}
    void tellPageLine(PageLine) override {}
};

TEST_F(WebViewTest, AnInstalledEngineFactoryRunsNewWebViews) {
    auto stub = std::make_shared<StubEngine>();
    // Returns the same stub for any view made from now on and ignores the client, so this engine
    // never reports back. The fixture's view already has its headless engine.
    WebView::setEngineFactory([stub](std::weak_ptr<WebEngineClient>) { return stub; });
    auto view = WebView::make();
    HttpRequest request;
    request.url = "https://portal.example/";
    view->load(request);
    // Checked without a pump(): the view passes the request on at once, so the wait seen in other
    // tests comes from the headless engine.
    EXPECT_EQ(stub->loads, (Strings{"https://portal.example/"}));
    EXPECT_EQ(view->journal().front().userAgent, "stub");
    EXPECT_EQ(HeadlessWebEngine::of(*view), nullptr);
}

}  // namespace
}  // namespace platform
