/*
 * Checks sign-in, logout, disconnect and sign-up through SNSOauthManager, together with the
 * keychain items an Apple sign-in leaves behind. The provider clients are scripted singletons, and
 * Naver's profile comes from a small HTTP server on this machine. A test starts a login, ends it
 * by delivering the provider's callback URL or completing it directly, then lets the main queue
 * run and reads the scripts evaluated in the web view, which are the answers a page would get.
 * Those scripts pile up until the journal is cleared, so a test sets the expected count to the
 * running total before it waits. The fixture resets the singletons before and after each test,
 * because their state would otherwise reach the next one.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/SNSOAuth/KeychainItem.h"
#include "app/SNSOAuth/SNSOauthManager.h"
#include "app/scenario/ScenarioPlayer.h"
#include "app/tests/AppTestFixture.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Http.h"
#include "platform/foundation/Settings.h"
#include "platform/maker/OperationHolds.h"
#include "platform/providers/AppleIDAuthorization.h"
#include "platform/providers/KakaoLogin.h"
#include "platform/security/DeviceModel.h"
#include "platform/security/Keychain.h"
#include "platform/testing/TestServer.h"

#include <sys/stat.h>

namespace app::testing {
namespace {

using platform::Json;

// The provider's profile service: answers with the status and body the test chose.
class ProfileService {
public:
    // The handler captures this and runs on the server's side while the test goes on, so it takes
    // the mutex before it touches the members. The Authorization header is recorded whatever
    // status is sent back, which lets a test count refused requests too.
    ProfileService() {
        server.Get("/v1/nid/me", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            authorizations.push_back(req.get_header_value("Authorization"));
            res.status = status;
            res.set_content(body, "application/json");
        });
        port = platform::testing::startTestServer(server, loop);
        // An EXPECT, because gtest's ASSERT macros return from the function and cannot be used in
        // a constructor.
        EXPECT_GT(port, 0);
    }
    // The body of a destructor runs before the members are destroyed, so the loop stops while the
    // server, the mutex and the strings the handler uses still exist.
    ~ProfileService() {
        loop.stop();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }

    httplib::Server server;
    platform::LocalServerLoop loop;
    int port = 0;
    std::mutex mutex;
    int status = 200;
    std::string body =
        R"({"resultcode":"00","message":"success","response":{"id":"nv-1","name":"홍길동","email":"hong@naver.example"}})";
    // One entry for each request that reached the handler, so its size is the number of profile
    // fetches.
    std::vector<std::string> authorizations;
};

class SnsSigninTest : public AppTest {
protected:
    // The order matters: the clients are reset and the profile host is set before launch(), so the
    // application starts with both in place. The journal is cleared last, so scripts evaluated
    // during the launch do not count as answers.
    void SetUp() override {
        AppTest::SetUp();
        resetClients();
        platform::EditionSettings::shared().set("naverProfileHost", profiles.base());
        ASSERT_TRUE(launch());
        // The controller's reference is weak; the shared pointer kept here holds the web view
        // alive for the whole test, even if the application lets go of it.
        webView = mainController()->wvMain.lock();
        webView->clearJournal();
    }
    // Requests in flight end first. Resetting the clients earlier would pull them from under a
    // completion that is still to come.
    void TearDown() override {
        settle();
        resetClients();
        AppTest::TearDown();
    }
    static void resetClients() {
        platform::KakaoSession::resetForTesting();
        platform::HostedAuth::resetForTesting();
        platform::AuthorizationController::resetForTesting();
        SNSOauthManager::resetForTesting();
    }

    // Lets every scripted client and the profile service finish, and the main queue run.
    void settle() {
        // The result of the wait is ignored: a request that never ends shows up as a mismatch in
        // the caller's comparison and not here.
        main().runUntil([] { return NaverOauthLinkage::profileRequestsInFlight() == 0; }, 60);
        pump();
    }
    // Waits until the journal holds at least as many scripts as expected, then pumps once more so
    // that a surplus answer is seen as well. With expected at 0 the condition holds at once. If
    // expected is left too low, back() may still be the previous answer.
    std::vector<std::string> answers() {
        settle();
        // Background completions hop to the main queue: give them their turn.
        main().runUntil([this] { return webView->evaluatedScripts().size() >= expected; }, 60);
        pump();
        return webView->evaluatedScripts();
    }
    // Builds the script as the journal shows it for the callback cb: {"a":"b"} becomes
    // cb('{"a":"b"}'). Other callback names are written out in full by the tests.
    static std::string answer(const std::string& json) { return "cb('" + json + "')"; }
    // The answers once a step that must not answer has ended, which its log line shows.
    std::vector<std::string> answersOnceLogged(const std::string& logged) {
        // Any recent line containing the text ends the wait, so the text must be one that no
        // earlier step of the same test has logged.
        main().runUntil(
            [&] {
                const auto lines = platform::VelmoraLogger::recentLines();
                return std::any_of(lines.begin(), lines.end(),
                                   [&](const std::string& l) { return l.find(logged) != std::string::npos; });
            },
            60);
        settle();
        return webView->evaluatedScripts();
    }

    // The login stays pending until the application is opened with the callback URL, so login()
    // has to come first. The profile request may still be running on return; answers() or settle()
    // waits for it.
    void naverLogin() {
        SNSOauthManager::shared().login("cb", "NAVER");
        platform::Application::shared().deliverOpenUrl("velmoradalvonaverlogin://thirdPartyLoginResult?code=0");
        pump();
    }

    // Reads through a fresh KeychainItem each time. Every KeychainError becomes nullopt, so a
    // missing item and an unreadable one look alike here.
    static std::optional<std::string> stored(const std::string& account) {
        auto value = KeychainItem(KeychainItem::currentService(), account).readItem();
        if (auto text = std::get_if<std::string>(&value)) return *text;
        return std::nullopt;
    }

    ProfileService profiles;
    std::shared_ptr<platform::WebView> webView;
    // Total answers since the last clearJournal(), not the number the next step adds.
    size_t expected = 1;
};

TEST_F(SnsSigninTest, KeychainItemSavesUpdatesAndReplacesUnreadableData) {
    KeychainItem item(KeychainItem::currentService(), "userIdentifier");
    EXPECT_EQ(std::get<KeychainError>(item.readItem()), KeychainError::noPassword);
    // Deleting an item that does not exist counts as success.
    EXPECT_TRUE(item.deleteItem());
    const size_t before = platform::Keychain::itemCountForTesting();
    // The sense is the reverse of deleteItem(): a false result means the value was saved. The
    // second save updates the same item, so the count grows by one, not two.
    EXPECT_FALSE(item.saveItem("a"));
    EXPECT_FALSE(item.saveItem("b"));
    EXPECT_EQ(platform::Keychain::itemCountForTesting(), before + 1);
    EXPECT_EQ(std::get<std::string>(item.readItem()), "b");

    // Data that is no UTF-8 text: unreadable, and the next save still stores the new value.
    platform::SecAttributes query;
    // The query names the same class, service and account as the item, so the raw bytes replace
    // its data without going through saveItem(), which takes text.
    query.secClass = platform::SecClass::GenericPassword;
    query.service = item.service;
    query.account = item.account;
    platform::SecAttributes changes;
    // 0xC3 opens a two-byte UTF-8 sequence, and 0x28 is no continuation byte (those run from 0x80
    // to 0xBF), so decoding must fail.
    changes.valueData = platform::Bytes{0xC3, 0x28};
    ASSERT_EQ(platform::SecItemUpdate(query, changes), platform::errSecSuccess);
    EXPECT_EQ(std::get<KeychainError>(item.readItem()), KeychainError::unexpectedPasswordData);
    KeychainItem::setCurrentUserIdentifier("001234.new");
    EXPECT_EQ(stored("userIdentifier"), "001234.new");

    // A keychain that cannot be opened (its key file readable by others): the setter logs
    // and carries on.
    platform::Keychain::synchronize();
    const std::string keyPath = platform::fs::joinPath(testRoot, "open.key");
    {
        std::ofstream key(keyPath, std::ios::binary);
        key << std::string(32, 'k');
    }
    // The mode is set explicitly because the one a new file gets depends on the process's umask.
    ASSERT_EQ(::chmod(keyPath.c_str(), 0644), 0);
    platform::EditionSettings::shared().set("KeychainKeyPath", keyPath);
    // Both resets follow the change of setting, so that the device model and the keychain start
    // over with the new key path.
    platform::DeviceModel::resetForTesting();
    platform::Keychain::reloadForTesting();
    std::vector<std::string> printed;
    {
        PrintedLines lines;
        KeychainItem::setCurrentUserIdentifier("x");
        KeychainItem::setCurrentUserEmail(std::nullopt);
        // The lines are copied out before the capture object goes out of scope.
        printed = lines.lines();
    }
    EXPECT_NE(std::find(printed.begin(), printed.end(), "Unable to save userIdentifier to keychain."), printed.end());
    platform::EditionSettings::shared().set("KeychainKeyPath", "");
    platform::DeviceModel::resetForTesting();
    platform::Keychain::reloadForTesting();
}

TEST_F(SnsSigninTest, ProviderNamesAndNaverDisconnect) {
    // Provider names are matched by case: "naver" is not "NAVER". The call gets no answer, and the
    // log line is the only sign of it.
    SNSOauthManager::shared().login("cb", "naver");
    expected = 0;
    EXPECT_TRUE(answers().empty());
    auto lines = platform::VelmoraLogger::recentLines();
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.find("invalid snsType") != std::string::npos; }),
              lines.end());

    SNSOauthManager::shared().disconnect("cb", "");
    expected = 1;
    // Checked before the main queue has run: the token is deleted within the disconnect call
    // itself, while the answer comes later.
    EXPECT_EQ(platform::NaverLoginConnection::getSharedInstance()->tokenDeletions(), 1);
    EXPECT_EQ(answers(), std::vector<std::string>{answer(R"({"success":"true","signupType":"NAVER"})")});
}

TEST_F(SnsSigninTest, NaverProfileAnswers) {
    // The wanted list holds the full sequence of answers in order; an empty list means that the
    // page hears nothing.
    struct Case {
        const char* what;
        int status;
        std::string body;
        std::vector<std::string> wanted;
    };
    // A profile that lacks required data brings two answers on the same callback: first the
    // refusal, then the success of the logout that follows it.
    const std::string declined = answer(R"({"success":"false","result":"필수 데이터에 동의하지 않았습니다."})");
    const std::string loggedOut = answer(R"({"success":"true","signupType":"NAVER"})");
    // A code other than "00" is answered as a failure, but a body without any code, or a 401, is
    // not answered at all. A name of two spaces counts as missing. A body that is no JSON has its
    // own message.
    const std::vector<Case> cases = {
        {"complete", 200, profiles.body,
         {answer(R"({"success":"true","id":"nv-1","name":"홍길동","email":"hong@naver.example","signupType":"NAVER"})")}},
        {"no e-mail", 200, R"({"resultcode":"00","response":{"id":"nv-1","name":"홍길동"}})", {declined, loggedOut}},
        {"blank name", 200, R"({"resultcode":"00","response":{"id":"nv-1","name":"  ","email":"e"}})",
         {declined, loggedOut}},
        {"other code", 200, R"({"resultcode":"024","message":"Authentication failed"})",
         {answer(R"({"success":"false","result":"데이터 수신 실패"})")}},
        {"no code", 200, R"({"response":{"id":"nv-1","name":"a","email":"e"}})", {}},
        {"401", 401, R"({"resultcode":"024"})", {}},
        {"not JSON", 200, "<html>", {answer(R"({"success":"false","result":"json to array error"})")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty journal, so expected is that case's own number of
        // answers.
        webView->clearJournal();
        profiles.status = c.status;
        profiles.body = c.body;
        expected = c.wanted.size();
        naverLogin();
        EXPECT_EQ(answers(), c.wanted);
    }
    // Seven cases, seven requests: the 401 does not lead to a second fetch, and the unanswered
    // cases did reach the service.
    EXPECT_EQ(profiles.authorizations.size(), cases.size());
    EXPECT_EQ(profiles.authorizations.front(), "Bearer naver-access-token");
}

TEST_F(SnsSigninTest, ExpiredNaverTokenStartsTheLoginAgain) {
    auto* naver = platform::NaverLoginConnection::getSharedInstance();
    // The -1 makes the token expired on arrival. No profile is fetched with it; the manager asks
    // for a login again, which makes two requests, and the second stays pending because no URL is
    // delivered for it.
    naver->scriptNextLogin({platform::NaverLoginOutcome::Kind::Success, "t", -1});
    naverLogin();
    settle();
    EXPECT_EQ(naver->loginRequests(), 2);
    EXPECT_TRUE(naver->isLoginPending());
    EXPECT_TRUE(profiles.authorizations.empty());
    // The renewed token fetches the profile.
    naver->refreshTokenForTesting();
    pump();
    EXPECT_EQ(answers().size(), 1u);
}

TEST_F(SnsSigninTest, KakaoAnswers) {
    auto& session = platform::KakaoSession::shared();
    auto& manager = SNSOauthManager::shared();

    // A cancelled Kakao login is not answered, whereas a cancelled Google one is.
    session.script.loginError = platform::ProviderError{2, "cancelled"};
    manager.login("cb", "KAKAO");
    platform::Application::shared().deliverOpenUrl("kakao://oauth?code=x");
    expected = 0;
    EXPECT_TRUE(answers().empty());

    session.script.loginError.reset();
    // A missing name or e-mail becomes an empty string in the answer, but a missing ID, scripted
    // further down, is a failure.
    session.script.me = platform::KakaoUser{"42", std::nullopt, std::nullopt};
    manager.login("cb", "KAKAO");
    // Ends the waiting sign-in directly, in place of a delivered URL.
    EXPECT_TRUE(session.completePendingOpen());
    expected = 1;
    EXPECT_EQ(answers(), std::vector<std::string>{answer(
                             R"({"success":"true","id":"42","name":"","email":"","signupType":"KAKAO"})")});
    EXPECT_EQ(session.lastPropertyKeys(),
              (std::vector<std::string>{"kakao_account.email", "properties.nickname", "kakao_account.birthday"}));

    session.script.me = platform::KakaoUser{std::nullopt, "n", "e"};
    manager.login("cb", "KAKAO");
    session.completePendingOpen();
    expected = 2;
    EXPECT_EQ(answers().back(), answer(R"({"success":"false","result":"필수데이터(ID)가 없음"})"));

    // The provider's message is passed on with "logout " in front.
    session.script.logoutSuccess = false;
    session.script.logoutError = platform::ProviderError{2, "cancelled"};
    manager.logout("cb", "KAKAO");
    expected = 3;
    EXPECT_EQ(answers().back(), answer(R"({"success":"false","result":"logout cancelled"})"));

    // The scripted logout failure is still set, yet the disconnect succeeds, so it does not depend
    // on the logout's result. It also makes cb2 the stored callback, which the last check relies
    // on.
    manager.disconnect("cb2", "KAKAO");
    expected = 4;
    EXPECT_EQ(answers().back(), "cb2('{\"success\":\"true\",\"signupType\":\"KAKAO\"}')");

    session.script.signupError = platform::ProviderError{-1, "failed"};
    manager.kakaoSignup();
    // A failed sign-up is only logged: the answers stay at the four already given, and the stored
    // callback is untouched.
    EXPECT_EQ(answersOnceLogged("Kakao signup error! : failed").size(), 4u);
    EXPECT_EQ(manager.callbackFn(), "cb2");
}

TEST_F(SnsSigninTest, GoogleAnswers) {
    auto* google = platform::GoogleSignIn::sharedInstance();
    auto& auth = platform::HostedAuth::auth();
    auto& manager = SNSOauthManager::shared();
    const std::string callback = "com.googleusercontent.apps.1234:/oauth2redirect";

    google->script.signInError = platform::ProviderError{-5, "The user canceled the sign-in flow."};
    manager.login("cb", "GOOGLE");
    EXPECT_EQ(google->presentingViewController(), mainController());
    platform::Application::shared().deliverOpenUrl(callback);
    EXPECT_EQ(answers().back(), answer(R"({"success":"false","result":""})"));

    google->script.signInError.reset();
    // The Google sign-in itself succeeds here but carries no authentication, so there is nothing
    // to build a credential from.
    google->script.user.authentication.reset();
    manager.login("cb", "GOOGLE");
    platform::Application::shared().deliverOpenUrl(callback);
    expected = 2;
    EXPECT_EQ(answers().back(), answer(R"({"success":"false","result":"사용자 인증 정보 없음"})"));

    google->script.user.authentication = platform::GoogleAuthentication{"id-token", "access-token"};
    // The ID, name and e-mail in the answer come from this HostedAuth user, not from Google's. The
    // name is required; without an e-mail the answer carries an empty string, as the next user
    // shows.
    auth.script.user = platform::AuthUser{"uid-7", std::nullopt, "g@example.com"};
    manager.login("cb", "GOOGLE");
    EXPECT_EQ(google->signOutCount(), 1);  // the earlier sign-in ended first
    platform::Application::shared().deliverOpenUrl(callback);
    expected = 3;
    EXPECT_EQ(answers().back(), answer(R"({"success":"false","result":"필수데이터(이름)가 없음"})"));
    // Google's ID token is what reaches HostedAuth as the credential.
    EXPECT_EQ(auth.lastCredential()->idToken, "id-token");

    auth.script.user = platform::AuthUser{"uid-7", "구글사용자", std::nullopt};
    manager.login("cb", "GOOGLE");
    platform::Application::shared().deliverOpenUrl(callback);
    expected = 4;
    EXPECT_EQ(answers().back(),
              answer(R"({"success":"true","id":"uid-7","name":"구글사용자","email":"","signupType":"GOOGLE"})"));

    // A failure of the second stage, after Google has succeeded, is answered with "error : "
    // before the provider's message.
    auth.script.signInError = platform::ProviderError{17020, "network error"};
    manager.login("cb", "GOOGLE");
    platform::Application::shared().deliverOpenUrl(callback);
    expected = 5;
    EXPECT_EQ(answers().back(), answer(R"({"success":"false","result":"error : network error"})"));

    auth.setCurrentUserForTesting(std::nullopt);
    // Called directly, without a login before it, to reach the case of no current user. The answer
    // goes to the callback the last login stored.
    manager.FirebaseOauth->sendSignedInUser();
    expected = 6;
    EXPECT_EQ(answers().back(), answer(R"({"success":"false","result":"user info not found."})"));
}

TEST_F(SnsSigninTest, SignInWithApple) {
    auto& manager = SNSOauthManager::shared();
    manager.login("cb", "APPLE");
    // No URL is delivered: the scripted authorization ends by itself. The answer carries only the
    // ID, while the name and e-mail go to the keychain.
    EXPECT_EQ(answers(), std::vector<std::string>{answer(R"({"success":"true","id":"001234.apple-user","signupType":"APPLE"})")});
    EXPECT_EQ(platform::AuthorizationController::lastAnchor(), delegate->window);
    EXPECT_EQ(stored("userIdentifier"), "001234.apple-user");
    EXPECT_EQ(stored("userFirstName"), "길동");
    EXPECT_EQ(stored("userLastName"), "홍");
    EXPECT_EQ(stored("userEmail"), "apple@example.com");

    // The second time the provider hands over no name and no e-mail.
    platform::AuthorizationController::script().outcome =
        platform::AuthorizationCredential{platform::AppleIDCredential{"001234.apple-user", {}, {}, {}, 1, "token2"}};
    manager.login("cb", "APPLE");
    expected = 2;
    EXPECT_EQ(answers().size(), 2u);
    EXPECT_EQ(stored("userIdentifier"), "001234.apple-user");
    // Empty fields erase what the first sign-in stored instead of leaving it, so the keychain
    // mirrors the latest credential.
    EXPECT_FALSE(stored("userFirstName") || stored("userLastName") || stored("userEmail"));

    platform::AuthorizationController::script().outcome =
        platform::AuthorizationCredential{platform::PasswordCredential{"u", "p"}};
    manager.login("cb", "APPLE");
    expected = 3;
    EXPECT_EQ(answers().back(), answer(R"({"success":"false","result":"패스워드가 일치하지 않습니다."})"));

    platform::AuthorizationController::script().outcome = platform::ProviderError{1001, "cancelled"};
    manager.login("cb", "APPLE");
    // A cancelled authorization is logged and not answered, so the total stays at three.
    EXPECT_EQ(answersOnceLogged("Sign in with Apple error : cancelled").size(), 3u);
    expected = 4;

    manager.disconnect("cb", "APPLE");
    EXPECT_EQ(answers().back(), answer(R"({"success":"true","signupType":"APPLE"})"));
    // Disconnecting keeps the stored identifier; the logout below is what removes it.
    EXPECT_TRUE(stored("userIdentifier"));
    manager.logout("cb", "APPLE");
    expected = 5;
    EXPECT_EQ(answers().size(), 5u);
    EXPECT_FALSE(stored("userIdentifier"));

    platform::Device::current().setSystemVersion("12.4");
    manager.login("cb", "APPLE");
    expected = 6;
    EXPECT_EQ(answers().back(), answer(R"({"success":"false","result":"iOS 13버전이상에서만 사용가능합니다."})"));
    manager.logout("cb", "APPLE");  // below 13 it ends at once, without an answer
    // expected is still 6, so this shows that the logout added nothing.
    EXPECT_EQ(answers().size(), 6u);

    // Personal data and tokens must not reach the log. The short "001234" also catches the full
    // identifier, which begins with it.
    for (const auto& line : platform::VelmoraLogger::recentLines())
        for (const char* secret : {"001234", "길동", "apple@example.com", "apple-identity-token", "token2"})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

TEST_F(SnsSigninTest, AnswersFollowTheRootOfTheMomentOfAnswer) {
    // Made while another screen was on top of the main controller.
    auto other = std::make_shared<platform::ViewController>("OtherScreen");
    mainController()->present(other, false);
    pump();
    // Drops the manager made at launch, so that the next shared() builds one while the other
    // screen is on top.
    SNSOauthManager::resetForTesting();
    auto& manager = SNSOauthManager::shared();
    // The manager took the screen on top at its creation as its root. This test keeps that screen
    // alive after it is dismissed, so the weak reference does not expire, and the answer reaches
    // the main web view only if the root is looked up again when answering.
    EXPECT_EQ(manager.rootViewController.lock(), other);
    other->dismiss(false);
    pump();
    manager.logout("cb", "GOOGLE");
    EXPECT_EQ(answers(), std::vector<std::string>{answer(R"({"success":"true","signupType":"GOOGLE"})")});
}

TEST_F(SnsSigninTest, ScenarioSignsInWithNaver) {
    std::vector<std::string> journal;
    scenario::ScenarioPlayer::setJournalSink([&journal](const std::string& line) { journal.push_back(line); });
    // The fixture's own application goes first, and the queue runs, before the player starts one
    // of its own.
    delegate.reset();
    pump();
    platform::Application::resetForTesting();
    {
        scenario::ScenarioPlayer player;
        std::ifstream input(std::string(VELMORA_APP_SCENARIOS) + "/sns-naver.txt");
        ASSERT_EQ(player.play(input), 0) << player.lastError();
    }
    scenario::ScenarioPlayer::setJournalSink({});
    EXPECT_NE(std::find(journal.begin(), journal.end(),
                        "eval cb('{\"success\":\"true\",\"id\":\"nv-1\",\"name\":\"홍길동\",\"email\":\"hong@naver."
                        "example\",\"signupType\":\"NAVER\"}')"),
              journal.end());
    for (const auto& line : platform::VelmoraLogger::recentLines())
        EXPECT_EQ(line.find("Qk7RmT2pXa"), std::string::npos) << line;
}

// ---- what a page's SNS calls hold ---------------------------------------------------------------

// The page's calls through the bridge, whose table (OperationHolds) bounds them.
class SnsCallsTest : public SnsSigninTest {
protected:
    void SetUp() override {
        SnsSigninTest::SetUp();
        // Follows the base SetUp because mainController() is there only once launch() has run.
        pageLoaded(mainController());
    }
    void call(const std::string& operation, const std::vector<std::pair<std::string, std::string>>& labels = {}) {
        pageCalls(mainController(), operation, labels);
    }
    // Counted by operation name alone, so logins at different providers share one count.
    static size_t onTheirWay(const std::string& operation) { return platform::OperationHolds::onTheirWay(operation); }
};

// A sign-in is on its way from the page's call until the page has its answer, or until the
// provider's sign-in ends unanswered (or a newer one at the provider replaces it): while it waits
// in the provider's application, and while its profile is fetched, a request that ends by the
// call's deadline, 60 s. Two at most: the next fails at once as a client's failure does, on its
// own callback, and the callback of those on their way stays.
TEST_F(SnsCallsTest, SignInsKeepTheirCallsUntilAnsweredTwoAtMost) {
    const std::string login = "snsLoginWithCallBackFn";
    auto& kakao = platform::KakaoSession::shared();
    std::mutex sentMutex;
    std::vector<double> profileDeadlines;
    platform::HttpSession::setRequestObserver([&](const platform::HttpRequest& request) {
        // The lock allows the observer to be called from another thread than the test's.
        std::lock_guard lock(sentMutex);
        if (request.url.find("/v1/nid/me") != std::string::npos) profileDeadlines.push_back(request.deadlineSeconds);
    });
    call(login, {{"callBackFn", "cbN"}, {"snsType", "NAVER"}});
    call(login, {{"callBackFn", "cbK"}, {"snsType", "KAKAO"}});
    pump();
    // Neither provider has finished, so both places are taken; the refusal below depends on that.
    ASSERT_EQ(onTheirWay(login), 2u);
    call(login, {{"callBackFn", "cbG"}, {"snsType", "GOOGLE"}});
    EXPECT_EQ(answers(), std::vector<std::string>{R"(cbG('{"success":"false","result":""}'))"});
    // The refusal comes before the Google client is started.
    EXPECT_FALSE(platform::GoogleSignIn::sharedInstance()->isSignInPending());
    EXPECT_EQ(SNSOauthManager::shared().callbackFn(), "cbK");

    // Kakao's sign-in ends: answered (on the callback stored last), its call goes.
    ASSERT_TRUE(kakao.completePendingOpen());
    // The refused call's answer is in the journal too, so Kakao's is the second.
    expected = 2;
    EXPECT_EQ(answers().back(),
              R"(cbK('{"success":"true","id":"1234567890","name":"카카오","email":"kakao@example.com","signupType":"KAKAO"}'))");
    // The call may be released a little after its answer appears, so the count is waited for and
    // not compared at once.
    ASSERT_TRUE(main().runUntil([&] { return onTheirWay(login) == 1; }, 60));

    // Naver's: the profile is fetched as the call's.
    platform::Application::shared().deliverOpenUrl("velmoradalvonaverlogin://thirdPartyLoginResult?code=0");
    expected = 3;
    // The answer goes to cbK although this login was made with cbN: one stored callback serves all
    // pending sign-ins, and the latest accepted call sets it.
    EXPECT_EQ(answers().back(),
              R"(cbK('{"success":"true","id":"nv-1","name":"홍길동","email":"hong@naver.example","signupType":"NAVER"}'))");
    ASSERT_TRUE(main().runUntil([&] { return onTheirWay(login) == 0; }, 60));
    platform::HttpSession::setRequestObserver({});
    // Comparing the whole list also shows that the profile was fetched exactly once.
    EXPECT_EQ(profileDeadlines, std::vector<double>{60.0});

    // A cancelled Kakao sign-in is never answered: its call goes as it ends.
    kakao.script.loginError = platform::ProviderError{2, "cancelled"};
    call(login, {{"callBackFn", "cbK2"}, {"snsType", "KAKAO"}});
    EXPECT_EQ(onTheirWay(login), 1u);
    platform::Application::shared().deliverOpenUrl("kakao://oauth?code=x");
    ASSERT_TRUE(main().runUntil([&] { return onTheirWay(login) == 0; }, 60));
    // A newer Naver sign-in ends the one it replaces.
    call(login, {{"callBackFn", "cbN2"}, {"snsType", "NAVER"}});
    call(login, {{"callBackFn", "cbN3"}, {"snsType", "NAVER"}});
    // One and not two: starting cbN3 has already released cbN2's call.
    EXPECT_EQ(onTheirWay(login), 1u);
    // The three are the refusal, Kakao's answer and Naver's; the cancelled and the replaced
    // sign-ins added none.
    EXPECT_EQ(answers().size(), 3u);
}

// Logging out, disconnecting and signing up keep the page's call until the page has its answer,
// a Kakao sign-up (never answered) until it ends.
TEST_F(SnsCallsTest, LogoutsDisconnectsAndSignupsKeepTheirCallsUntilAnswered) {
    auto& kakao = platform::KakaoSession::shared();
    // With completions on the main queue nothing can finish before the test pumps it, so the count
    // of 1 read right after each call is not a race.
    kakao.completionThread = platform::CompletionThread::Main;
    kakao.script.signupError = platform::ProviderError{-1, "failed"};
    struct Case {
        const char* operation;
        std::vector<std::pair<std::string, std::string>> labels;
        std::vector<std::string> answers;
    };
    const std::vector<Case> cases = {
        {"snsLogoutWithCallBackFn", {{"callBackFn", "cb"}, {"snsType", "KAKAO"}},
         {answer(R"({"success":"true","signupType":"KAKAO"})")}},
        {"snsDisconnectWithCallBackFn", {{"callBackFn", "cb"}, {"snsType", "KAKAO"}},
         {answer(R"({"success":"true","signupType":"KAKAO"})")}},
        {"snsDisconnectWithCallBackFn", {{"callBackFn", "cb"}, {"snsType", "NAVER"}},
         {answer(R"({"success":"true","signupType":"NAVER"})")}},
        {"snsDisconnectWithCallBackFn", {{"callBackFn", "cb"}, {"snsType", "GOOGLE"}},
         {answer(R"({"success":"true","signupType":"GOOGLE"})")}},
        {"kakaoSignup", {}, {}},
    };
    for (const auto& c : cases) {
        // kakaoSignup has no labels, and back() on an empty vector is undefined, hence the check.
        // For the others the last label is the provider's name, so snsType has to stay last in the
        // table.
        SCOPED_TRACE(std::string(c.operation) + (c.labels.empty() ? "" : " " + c.labels.back().second));
        webView->clearJournal();
        call(c.operation, c.labels);
        // Its answer waits for the main queue's turn: the call is on its way.
        EXPECT_EQ(onTheirWay(c.operation), 1u);
        // Waits for the call's release and not for an answer, since the sign-up never gives one.
        // The journal is then read directly, so expected plays no part here.
        ASSERT_TRUE(main().runUntil([&] { return onTheirWay(c.operation) == 0; }, 60));
        pump();
        EXPECT_EQ(webView->evaluatedScripts(), c.answers);
    }
}

}  // namespace
}  // namespace app::testing
