/*
 * Runs the page's FIDO operations against servers on this machine and checks the answers, the
 * stored records and the requests sent. A registration takes a code from the relying party, then
 * goes through the authentication server's request phase, the device's client and the response
 * phase; a sign-in's token is afterwards validated by the relying party. Answers reach the web
 * view through the main queue. The client's state, keychain, settings and HTTP session are shared
 * by the process, so the fixture resets much of it around each test. Later fixtures check the
 * one-call limit and the deadline.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "app/Fido/FidoManager.h"
#include "app/Fido/FidoReplies.h"
#include "app/scenario/ScenarioPlayer.h"
#include "app/tests/AppTestFixture.h"
#include "auth-service-client/facade/PembloDevKit.h"
#include "auth-service-client/manager/PembloManager.h"
#include "auth-service-client/parameters/PembloSharedData.h"
#include "auth-service-client/testing/SealTestPeer.h"
#include "auth-service-client/testing/TestAuthServer.h"
#include "auth-service-client/testing/TestFidoServer.h"
#include "auth-service-client/transport/PembloProtocols.h"
#include "fido-authenticator/asm/AsmOperations.h"
#include "fido-client/ClientOperationStarter.h"
#include "fido-client/ClientSeams.h"
#include "fido-client/ClientState.h"
#include "fido-client/ProtectedAnswer.h"
#include "platform/foundation/Http.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/maker/OperationHolds.h"
#include "platform/localauth/LAContext.h"
#include "platform/security/DeviceModel.h"
#include "platform/security/Keychain.h"
#include "platform/testing/TlsTestCa.h"
#include "platform/testing/TestServer.h"

namespace app::testing {
namespace {

using platform::Json;

// The id as the page writes it. The manager, the stored records and the servers work with the
// base64 form below, and answers to the page turn it back.
constexpr char kPageId[] = "user01";
constexpr char kFidoId[] = "dXNlcjAx";  // base64 of "user01"
// The relying party issues this code; the registration request must carry it to the authentication
// server, and no log line may hold it.
constexpr char kCode[] = "rp-code-5T7Q";

// The relying party's token server on 127.0.0.1: answers the issue and the validation with
// the bodies the test chose and keeps each request line as it arrived (escapes kept).
class RelyingParty {
public:
    RelyingParty() {
        // One handler serves each GET path. Whatever is not an issue counts as a validation, so a
        // stray request would add an entry to the tokens and show up where a test compares that
        // list.
        server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            // The target keeps the escapes as sent, while the parameters read below are decoded,
            // so a test can check both the encoding and the value.
            targets.push_back(req.target);
            const bool issue = req.path.find("/users/oauth/issue") != std::string::npos;
            if (issue) userIds.push_back(req.get_param_value("userId"));
            else tokens.push_back(req.get_param_value("authToken"));
            res.set_content(issue ? issueBody : validateBody, "application/json");
        });
        port = platform::testing::startTestServer(server, loop);
        EXPECT_GT(port, 0);
    }
    ~RelyingParty() {
        // The handler uses the mutex and the lists, which are declared after the server and so
        // destroyed before it. The loop has to stop while they still exist.
        loop.stop();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port) + "/auth-server/rp/"; }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return targets;
    }

    httplib::Server server;
    platform::LocalServerLoop loop;
    int port = 0;
    std::mutex mutex;
    // The server's thread reads both bodies, so a test changes them only between requests.
    std::string issueBody = std::string(R"({"authorizationCode":")") + kCode + "\"}";
    // The status code is text here. The readers accept text and numbers alike, which the last test
    // of the document's FIDO part checks on its own.
    std::string validateBody = std::string(R"({"pembloStatusCode":"102200","userId":")") + kFidoId + "\"}";
    // The server's thread writes these lists. Read them directly only when no request is under
    // way; at other times seen() gives a copy taken under the lock.
    std::vector<std::string> targets, userIds, tokens;
};

// The application launched against the relying party above and the test authentication
// server (its FIDO side on Touch ID), with the device's real FIDO client, ASM and
// authenticator.
class FidoSigninTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // From here to the session's reset, whatever an earlier test left in the process is
        // cleared before this test's servers and settings go in.
        pemblo::PembloSharedData::sharedData().reset();
        platform::DeviceModel::resetForTesting();
        platform::Keychain::reloadForTesting();
        platform::LocalAuthDevice::resetForTesting();
        fidoclient::ZOR_FIDO_ClientState::resetForTesting();
        fidoclient::ZOR_FIDO_AnswerKeySlot::set("");
        pemblo::PembloDevKit::resetForTesting();
        pemblo::PembloManager::releasePembloMSharedManager();
        pemblo::PembloManager::setIsOperationRunning(false);
        platform::HttpSession::resetForTesting();
        // Set after the session's reset, so that the reset cannot undo it, and before the first
        // request goes out.
        platform::HttpSession::setCaBundle(platform::testing::TlsTestCa::shared().caPath);
        server = std::make_unique<pemblo::testing::TestAuthServer>();
        // The seal material in the bundle has to match this server's peer, so it is written once
        // the server exists and before a test launches the application.
        pemblo::testing::installSealMaterial(bundlePath, server->peer().identifier, server->peer().keyFile());
        fido.install(*server);
        auto& settings = platform::EditionSettings::shared();
        settings.set("fidoZorUrl", server->baseUrl() + "/vantrell-server/");
        // Both relying party settings lead to the same server, so these tests do not depend on
        // which of the two the portal host selects.
        settings.set("fidoRpUrl", rp.base());
        settings.set("fidoDevRpUrl", rp.base());
        platform::Log::setSink([this](platform::LogLevel, const std::string& tag, const std::string& message) {
            // Log lines may come from worker threads, so the sink has a lock of its own and logs()
            // returns a copy.
            std::lock_guard lock(logMutex);
            logLines.push_back(tag + " " + message);
        });
    }
    void TearDown() override {
        // Waiting comes first: work still under way uses the servers, the log sink and the shared
        // objects that are taken down below.
        settle();
        platform::Log::setSink({});
        // An idle bridge does not prove that the client's worker is done, so the client's own
        // state is waited for before it is reset.
        main().runUntil([] { return !fidoclient::ZOR_FIDO_ReturnCallback::sharedObject().isProcessing(); }, 60);
        pemblo::PembloDevKit::resetForTesting();
        pemblo::PembloManager::releasePembloMSharedManager();
        pemblo::PembloManager::setIsOperationRunning(false);
        server.reset();
        platform::HttpSession::resetForTesting();
        fidoclient::ZOR_FIDO_ClientOperationStarter::install(nullptr);
        fidoclient::ZOR_FIDO_ClientState::resetForTesting();
        platform::LocalAuthDevice::resetForTesting();
        pemblo::PembloSharedData::sharedData().reset();
        AppTest::TearDown();
    }

    std::shared_ptr<VelmoraViewController> launched() {
        EXPECT_TRUE(launch());
        auto controller = mainController();
        // A failed launch is only noted by the expectation above and does not end the function, so
        // the controller may be null here.
        if (controller) controller->wvMain.lock()->clearJournal();
        return controller;
    }
    // Lets everything the bridge started finish and its answers reach the page.
    void settle() {
        EXPECT_TRUE(main().runUntil([] { return FidoBridge::isIdle(); }, 60.0)) << "the bridge did not settle";
        // An idle bridge may have left its last answers in the main queue; the pump delivers them
        // before anyone counts.
        pump();
    }
    std::vector<std::string> answers() {
        settle();
        auto controller = mainController();
        return controller ? controller->wvMain.lock()->evaluatedScripts() : std::vector<std::string>{};
    }
    // The authentication's own answer comes from the client's worker, the reply check's from the
    // main queue after its own request: the page may get either first.
    std::multiset<std::string> answersInAnyOrder() {
        // One snapshot supplies both iterators, since two calls would give iterators into
        // different vectors. The multiset drops the order but keeps duplicates, so an answer sent
        // twice still fails the comparison.
        const auto all = answers();
        return {all.begin(), all.end()};
    }
    // The comparison is by exact text, so the order of the JSON keys and the difference between
    // true and "true" count in each expected answer.
    static std::string answer(const std::string& json) { return "cb('" + json + "')"; }
    std::vector<std::string> logs() {
        std::lock_guard lock(logMutex);
        return logLines;
    }
    static void store(const FidoIdObject& record) {
        // The record is kept in the user defaults under its own id, which is why the id is passed
        // as the key too.
        ASSERT_TRUE(FidoIdObjectProcess::saveFidoIdObject(record, record.id));
    }
    static void storeLastId(const std::string& id) { platform::UserDefaults::standard().set("fidoId", Json(id)); }
    // Counts only requests whose path contains /pemblo/, so that other traffic to the test server
    // does not disturb the checks that nothing was started.
    size_t fidoCalls() const {
        size_t n = 0;
        for (const auto& call : server->calls())
            if (call.path.find("/pemblo/") != std::string::npos) ++n;
        return n;
    }

    RelyingParty rp;
    std::unique_ptr<pemblo::testing::TestAuthServer> server;
    pemblo::testing::TestFidoServer fido{"7E2A#2300"};  // the Touch ID authenticator
    std::mutex logMutex;
    std::vector<std::string> logLines;
};

// ---- records, device id and fixed values --------------------------------------------------------

TEST_F(FidoSigninTest, DeviceIdIsTheHashedBundleAndVendorIdentity) {
    platform::Bundle::main().setIdentifier("com.example.patient");
    platform::Device::current().setIdentifierForVendor(std::string("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
    // The two identifiers are joined without a separator and hashed. The device id is the first
    // eight characters of the base64 text: NRnUsgj0/CO5... gives NRnUsgj0.
    EXPECT_EQ(PembloSupportUtil::getHashString("com.example.patientE621E1F8-C36C-495A-93FC-0C247A3E6E5F"),
              "NRnUsgj0/CO5dZPzvtpQ18lZPIzF84437T161Riq6rE=");
    EXPECT_EQ(PembloSupportUtil::getDeviceId(), "NRnUsgj0");
    // Characters that base64 has and a URL or the id's alphabet does not become digits.
    for (const char* vendor : {"00000000-0000-0000-0000-000000000001", "A", "B", "C", "D", "E", "F", "G"}) {
        platform::Device::current().setIdentifierForVendor(std::string(vendor));
        // Several vendors are tried, because the first eight characters of a single hash may
        // happen to hold none of the characters to be replaced.
        const std::string id = *PembloSupportUtil::getDeviceId();
        EXPECT_EQ(id.size(), 8u);
        EXPECT_EQ(id.find_first_of("=/+"), std::string::npos) << id;
    }
    EXPECT_EQ(PembloSupportUtil::Base64URLencodetoNSString("ab"), "YWI");
    // The URL form drops the padding and writes - for + and _ for /: these two bytes are +/8= in
    // plain base64 and become -_8.
    EXPECT_EQ(PembloSupportUtil::Base64URLencodetoNSString("\xfb\xff"), "-_8");
}

TEST_F(FidoSigninTest, RecordsLoadFreshAndUpdateOneTypeAtATime) {
    auto& defaults = platform::UserDefaults::standard();
    // Loading an unknown id gives a record with that id and four false flags, and stores nothing.
    // The flags are, in order, touch registered, face registered, touch switch and face switch.
    const FidoIdObject fresh = FidoIdObjectProcess::loadFidoIdObject("aWQx");
    EXPECT_EQ(fresh, FidoIdObject("aWQx", false, false, false, false));
    EXPECT_FALSE(defaults.has("aWQx"));

    store(FidoIdObject("aWQx", false, true, true, true));
    // The second argument picks the type, true for face and false for touch, and the third is its
    // new state. Registration and switch of that type change together and the other type stays:
    // the last call here turns (true, true, true, true) into (true, false, true, false).
    FidoIdObjectProcess::updateFidoRegistration(std::string("aWQx"), true, true);
    EXPECT_EQ(FidoIdObjectProcess::loadFidoIdObject("aWQx"), FidoIdObject("aWQx", false, true, true, true));
    FidoIdObjectProcess::updateFidoRegistration(std::string("aWQx"), false, true);
    EXPECT_EQ(FidoIdObjectProcess::loadFidoIdObject("aWQx"), FidoIdObject("aWQx", true, true, true, true));
    FidoIdObjectProcess::updateFidoRegistration(std::string("aWQx"), true, false);
    EXPECT_EQ(FidoIdObjectProcess::loadFidoIdObject("aWQx"), FidoIdObject("aWQx", true, false, true, false));
    // Keys are the ids exactly.
    EXPECT_EQ(FidoIdObjectProcess::loadFidoIdObject("AWQX"), FidoIdObject("AWQX", false, false, false, false));

    // The stored entry is the keyed archive of the record under its coder keys.
    auto coder = platform::KeyedArchiver::unarchive(*defaults.data("aWQx"), "velmora_dalvo_inhouse.FidoIdObject");
    ASSERT_TRUE(coder);
    EXPECT_EQ(platform::json::compact(*coder),
              R"({"id":"aWQx","touchRegistered":true,"faceRegistered":false,"touchSwitchOn":true,"faceSwiftchOn":false})");

    // No id: nothing written.
    int writes = 0;
    defaults.setWriteObserver([&writes](const std::string&, const std::optional<Json>&) { ++writes; });
    FidoIdObjectProcess::updateFidoRegistration(std::nullopt, false, true);
    EXPECT_EQ(writes, 0);
    // The observer refers to the local counter, so it is removed before the counter goes out of
    // scope.
    defaults.setWriteObserver({});
}

TEST_F(FidoSigninTest, AnIdWhoseKeyHoldsAnotherValueLeavesItAlone) {
    auto& defaults = platform::UserDefaults::standard();
    struct Case {
        const char* what;
        Json value;
    };
    // An id is used as a key as it stands and may meet an entry of another use, here UUID. The
    // rows are a text, a number, an archive of another type, and an archive of the right type that
    // lacks the id.
    const std::vector<Case> cases{
        {"text", Json("7D3C9A0E")},
        {"number", Json(3)},
        {"other archive", Json::binary(platform::KeyedArchiver::archivedData("Other", Json{{"id", "x"}}))},
        {"record without id", Json::binary(platform::KeyedArchiver::archivedData(FidoIdObject::kArchiveTypeName,
                                                                                  Json{{"touchRegistered", true}}))},
    };
    for (const auto& c : cases) {
        defaults.set("UUID", c.value);
        EXPECT_EQ(FidoIdObjectProcess::loadFidoIdObject("UUID"), FidoIdObject("UUID", false, false, false, false))
            << c.what;
        // Loading has just given an empty record for this key, yet the update must not save one
        // there, or it would destroy a value that belongs to something else.
        FidoIdObjectProcess::updateFidoRegistration(std::string("UUID"), false, true);
        EXPECT_EQ(defaults.object("UUID"), c.value) << c.what;
    }
}

TEST_F(FidoSigninTest, RelyingPartyBaseAndAddresses) {
    auto& settings = platform::EditionSettings::shared();
    settings.set("fidoRpUrl", "http://rp.production.example/auth-server/rp/");
    settings.set("fidoDevRpUrl", "http://rp.test/auth-server/rp/");
    struct Case {
        const char* portalHost;
        const char* productionHost;
        const char* base;
    };
    // The production address is chosen only when the portal host and the production host are the
    // same text. The last row shows that this also holds for hosts written with a scheme.
    const Case cases[] = {
        {"portal.velmoradalvo.example", "portal.velmoradalvo.example", "http://rp.production.example/auth-server/rp/"},
        {"dev-portal.velmoradalvo.example", "portal.velmoradalvo.example", "http://rp.test/auth-server/rp/"},
        {"https://portal.velmoradalvo.example", "https://portal.velmoradalvo.example",
         "http://rp.production.example/auth-server/rp/"},
    };
    for (const auto& c : cases) {
        settings.set(AppConfig::kPortalHostKey, c.portalHost);
        settings.set(AppConfig::kProductionPortalHostKey, c.productionHost);
        // Without this reset the lookup could still work with the hosts of the round before.
        AppConfig::resetForTesting();
        EXPECT_EQ(FidoConstants::relyingPartyBase(), c.base) << c.portalHost;
    }
    // Plain http is allowed and said once.
    size_t warnings = 0;
    // The comparison adds 0 or 1, so the sum is the number of matching lines: three lookups over
    // plain http must leave one warning.
    for (const auto& line : logs()) warnings += line.find("plain http") != std::string::npos;
    EXPECT_EQ(warnings, 1u);

    // The application id appears twice, as a segment of the path and again as systemId, while the
    // user id is a query parameter and so needs escaping.
    EXPECT_EQ(FidoBridge::tokenIssueUrl("http://rp.test/auth-server/rp/", "R8TQ4XZN2J",
                                        "c7a2e940-3b1f-4d8a-9e65-0f4b7d2a1c93", kFidoId, "NRnUsgj0",
                                        "8d3f6b21-a5c4-47e9-b0d2-6e1f93c84a57"),
              "http://rp.test/auth-server/rp/R8TQ4XZN2J/c7a2e940-3b1f-4d8a-9e65-0f4b7d2a1c93/users/oauth/"
              "issue?userId=dXNlcjAx&systemId=c7a2e940-3b1f-4d8a-9e65-0f4b7d2a1c93&deviceId=NRnUsgj0&clientId="
              "8d3f6b21-a5c4-47e9-b0d2-6e1f93c84a57");
    // In the token + becomes %2B, / becomes %2F, = becomes %3D and & becomes %26. Left as they
    // are, the & would end the parameter and the + could be read as a space.
    EXPECT_EQ(FidoBridge::tokenValidationUrl("http://rp.test/x/", "T", "A", "a+b/c=&d"),
              "http://rp.test/x/T/A/users/oauth/validate?authToken=a%2Bb%2Fc%3D%26d");
    // The defaults are the edition's built-in values.
    EXPECT_EQ(FidoConstants::fidoTenantId(), "R8TQ4XZN2J");
    EXPECT_EQ(FidoConstants::fidoAppId(), "c7a2e940-3b1f-4d8a-9e65-0f4b7d2a1c93");
    EXPECT_EQ(FidoConstants::fidoClientId(), "8d3f6b21-a5c4-47e9-b0d2-6e1f93c84a57");
}

// ---- launch ----------------------------------------------------------------------------------

TEST_F(FidoSigninTest, LaunchInstallsTheClientAndTheAsm) {
    // Both parts are taken out first, since an earlier test may have installed them; what is found
    // after the launch can then only come from the launch.
    fidoclient::ZOR_FIDO_ClientOperationStarter::install(nullptr);
    fidoasm::ZOR_FIDO_AsmOperationFactory::setOperationMaker(nullptr);
    launched();
    EXPECT_TRUE(std::dynamic_pointer_cast<fidoclient::ZOR_FIDO_UafClientOperationStarter>(
        fidoclient::ZOR_FIDO_ClientOperationStarter::installed()));
    // The factory has no object to ask for, so its maker is recognised by what it builds from a
    // GetInfo request.
    auto operation = fidoasm::ZOR_FIDO_AsmOperationFactory::createFactory(
        platform::bytesOf(R"({"requestType":"GetInfo","asmVersion":{"major":1,"minor":0}})"));
    EXPECT_TRUE(std::dynamic_pointer_cast<fidoasm::ZOR_FIDO_AsmGetInfo>(operation));
}

// ---- results and their answers -----------------------------------------------------------------

TEST_F(FidoSigninTest, StatusesBecomeAnswers) {
    launched();
    struct Case {
        int64_t status;
        std::string registration;  // the registration's answer
    };
    // The status alone decides the text. Some codes have a message of their own, 212003 is a
    // cancel and has none, and a code without its own message gets the general text with the
    // number in brackets, as 151008 does.
    const std::vector<Case> cases{
        {102200, R"({"success":"true","message":"성공"})"},
        {151009, R"({"success":"false","message":"등록된 인증수단을 찾을 수 없습니다."})"},
        {151100, R"({"success":"false","message":"네트워크 오류."})"},
        {212003, R"({"success":"false"})"},
        {212255, R"({"success":"false","message":"지문 인식에 실패했습니다."})"},
        {255002, R"({"success":"false","message":"지문 인식에 실패했습니다."})"},
        {255772, R"({"success":"false","message":"입력 시간을 초과 하였습니다."})"},
        {151008, R"j({"success":"false","message":"오류가 발생하였습니다. 관리자에게 문의하세요. (151008)"})j"},
        {212010, R"j({"success":"false","message":"오류가 발생하였습니다. 관리자에게 문의하세요. (212010)"})j"},
    };
    // Results are handed straight to the bridge here, without a server. It takes the callback, the
    // id and the type for its answer from these shared values.
    auto& v = FidoBridge::values();
    v.webCallbackFn = "cb";
    v.fidoId = "bm9uZQ==";
    v.bioType = "none";  // no record is touched
    for (const auto& c : cases) {
        // Counting before and after shows that each result gives exactly one answer; comparing the
        // last answer alone would miss a silent result or a doubled one.
        const size_t before = answers().size();
        FidoBridge::handlePembloResult(c.status, Json::object(), "REGISTRATION");
        auto all = answers();
        ASSERT_EQ(all.size(), before + 1) << c.status;
        EXPECT_EQ(all.back(), answer(c.registration)) << c.status;
    }
    // Deregistration and authentication carry a JSON Boolean; a cancel the text "false" only.
    v.bioType = "finger";
    FidoBridge::handlePembloResult(151100, Json::object(), "DEREGISTRATION");
    EXPECT_EQ(answers().back(), answer(R"({"success":false,"message":"네트워크 오류."})"));
    FidoBridge::handlePembloResult(102200, Json::object(), "AUTHENTICATION");
    // An authentication's answer carries the id in the page's form, decoded from the base64 held
    // in the shared values.
    EXPECT_EQ(answers().back(), answer(R"({"success":true,"fidoId":"none"})"));
    FidoBridge::handlePembloResult(212003, Json::object(), "AUTHENTICATION");
    EXPECT_EQ(answers().back(), answer(R"({"success":"false"})"));
    v.fidoId = "not base64!";
    FidoBridge::handlePembloResult(151009, Json::object(), "AUTHENTICATION");
    // An id that cannot be decoded is left out and the answer still goes out. An authentication's
    // failure has no message of its own here, unlike a registration's with the same status.
    EXPECT_EQ(answers().back(), answer(R"({"success":false})"));

    // Authenticator lists: names in order, other entries skipped; a failure is no empty list.
    const Json list = Json::parse(R"({"authenticators":[{"policyName":"A"},{"x":1},{"policyName":"B"}]})");
    FidoBridge::handlePembloResult(102200, list, "GETAUTHENTICATORS");
    EXPECT_EQ(answers().back(), answer(R"({"success":"true","result":["A","B"]})"));
    FidoBridge::handlePembloResult(212010, Json::object(), "GETAUTHENTICATORS");
    EXPECT_EQ(answers().back(),
              answer(R"j({"success":"false","message":"오류가 발생하였습니다. 관리자에게 문의하세요. (212010)"})j"));
    // A list reply without a status code is still the list; without the list it is a failure.
    FidoBridge::handlePembloResult(0, Json::parse(R"({"authenticators":[{"policyName":"C"}]})"), "GETAUTHENTICATORS");
    EXPECT_EQ(answers().back(), answer(R"({"success":"true","result":["C"]})"));
    FidoBridge::handlePembloResult(0, Json::object(), "GETAUTHENTICATORS");
    EXPECT_EQ(answers().back(),
              answer(R"j({"success":"false","message":"오류가 발생하였습니다. 관리자에게 문의하세요. (0)"})j"));

    // Confirmations never answer.
    const size_t before = answers().size();
    FidoBridge::handlePembloResult(102200, Json::object(), "CONFIRMATION");
    FidoBridge::handlePembloResult(151009, Json::object(), "CONFIRMATION");
    EXPECT_EQ(answers().size(), before);
}

TEST_F(FidoSigninTest, AnswersOnlyToTheMainWebViewAsRoot) {
    auto controller = launched();
    storeLastId(kFidoId);
    store(FidoIdObject(kFidoId, false, false, false, false));
    FidoManager::shared().checkFidoLogin("cb");  // nothing registered: no answer
    EXPECT_TRUE(answers().empty());

    // A screen presented over the main controller leaves it the root.
    auto popup = std::make_shared<platform::ViewController>("Popup");
    controller->present(popup, false);
    pump();
    // changeBioTypes serves as the probe, since it answers at once and needs no server.
    FidoManager::shared().changeBioTypes(kFidoId, "finger", "", "cb");
    EXPECT_EQ(answers().size(), 1u);
    popup->dismiss(false);
    pump();

    // With another root controller both ways to the page have to drop their answers: the manager's
    // direct one and a result posted by the bridge.
    delegate->window->setRootViewController(std::make_shared<platform::ViewController>("Other"));
    FidoManager::shared().changeBioTypes(kFidoId, "finger", "", "cb");
    FidoBridge::values().webCallbackFn = "cb";
    FidoBridge::postFidoResult(Json{{"success", "true"}});
    pump();
    // Read through the controller kept from the launch, as it is no longer the window's root. The
    // one script is the answer given while the popup was shown.
    EXPECT_EQ(controller->wvMain.lock()->evaluatedScripts().size(), 1u);
}

// ---- the device's own answers --------------------------------------------------------------------

TEST_F(FidoSigninTest, AvailableTypesAndSwitches) {
    launched();
    auto& device = platform::LocalAuthDevice::shared();
    auto& manager = FidoManager::shared();
    store(FidoIdObject(kFidoId, true, false, false, false));
    manager.sendAvailableBioTypes(kFidoId, "cb");
    // A registered type is reported with the Boolean true and an unregistered one with the text
    // "false"; the page receives both forms, so a change to either alters the answer.
    EXPECT_EQ(answers().back(),
              answer(R"({"success":"true","result":[{"typeName":"finger","osActivation":"true","registerYn":true,"switchValue":"false"}]})"));

    // Only the type the device has now is listed. The touch registration stays in the record but
    // does not appear on a face device.
    device.setBiometryType(platform::LABiometryTypeFaceID);
    manager.sendAvailableBioTypes(kFidoId, "cb");
    EXPECT_EQ(answers().back(),
              answer(R"({"success":"true","result":[{"typeName":"face","osActivation":"true","registerYn":"false","switchValue":"false"}]})"));

    device.setBiometryType(platform::LABiometryTypeNone);
    manager.sendAvailableBioTypes(kFidoId, "cb");
    EXPECT_EQ(answers().back(), answer(R"({"success":"true","result":[]})"));

    // Switches: enabling one type turns the other off; a disable of the same type wins.
    struct Case {
        FidoIdObject before;
        const char* enable;
        const char* disable;
        bool touchOn, faceOn;
    };
    // In the first row enabling face turns touch off. In the third, face is enabled, which turns
    // touch off, and then disabled, which leaves both off. The fourth only disables finger, so
    // face stays on. "iris" is not a known type: nothing changes, and the answer is still a
    // success.
    const std::vector<Case> cases{
        {FidoIdObject(kFidoId, true, false, true, false), "face", "", false, true},
        {FidoIdObject(kFidoId, true, true, false, true), "finger", "", true, false},
        {FidoIdObject(kFidoId, true, true, true, true), "face", "face", false, false},
        {FidoIdObject(kFidoId, false, false, true, true), "", "finger", false, true},
        {FidoIdObject(kFidoId, false, false, true, false), "iris", "iris", true, false},
    };
    for (const auto& c : cases) {
        store(c.before);
        manager.changeBioTypes(kFidoId, c.enable, c.disable, "cb");
        EXPECT_EQ(answers().back(), answer(R"({"success":"true"})"));
        const FidoIdObject after = FidoIdObjectProcess::loadFidoIdObject(kFidoId);
        EXPECT_EQ(after.touchSwitchOn, c.touchOn) << c.enable << "/" << c.disable;
        EXPECT_EQ(after.faceSwiftchOn, c.faceOn) << c.enable << "/" << c.disable;
        // The switches are the user's choice and the registrations are facts about the device, so
        // changing the former must leave the latter alone.
        EXPECT_EQ(after.touchRegistered, c.before.touchRegistered);
        EXPECT_EQ(after.faceRegistered, c.before.faceRegistered);
    }
}

TEST_F(FidoSigninTest, CheckFidoLoginRefusesWhatCannotStart) {
    launched();
    auto& device = platform::LocalAuthDevice::shared();
    auto& manager = FidoManager::shared();
    struct Case {
        const char* what;
        platform::LABiometryType type;
        std::optional<FidoIdObject> record;  // stored, with "fidoId" naming it
        std::optional<std::string> answer;
    };
    // The first record is complete, so the lack of biometrics alone refuses it. The last has both
    // switches on but no registration, and that case gives no answer at all rather than a failure.
    const std::vector<Case> cases{
        {"no biometrics", platform::LABiometryTypeNone, FidoIdObject(kFidoId, true, false, true, false),
         R"({"success":"false","message":"생체인증을 지원하지않는 단말입니다."})"},
        {"no stored id", platform::LABiometryTypeTouchID, std::nullopt,
         R"({"success":"false","message":"생체정보가 등록되어있지 않습니다."})"},
        {"face registered, switched off", platform::LABiometryTypeFaceID,
         FidoIdObject(kFidoId, true, true, true, false), R"({"success":"false","message":"바이오인증 설정이 해제되어 있습니다."})"},
        {"nothing registered", platform::LABiometryTypeTouchID, FidoIdObject(kFidoId, false, false, true, true),
         std::nullopt},
    };
    for (const auto& c : cases) {
        device.setBiometryType(c.type);
        // Without this the row that has no record would find the id stored by the row before it.
        platform::UserDefaults::standard().remove("fidoId");
        if (c.record) {
            store(*c.record);
            storeLastId(c.record->id);
        }
        const size_t before = answers().size();
        manager.checkFidoLogin("cb");
        auto all = answers();
        if (c.answer) {
            ASSERT_EQ(all.size(), before + 1) << c.what;
            EXPECT_EQ(all.back(), answer(*c.answer)) << c.what;
        } else {
            EXPECT_EQ(all.size(), before) << c.what;
        }
    }
    EXPECT_EQ(fidoCalls(), 0u);

    // Unknown targets and switched-off types start nothing and answer nothing.
    store(FidoIdObject(kFidoId, true, false, false, false));
    manager.sendFido("cb", "update", "finger", kFidoId);
    manager.sendFido("cb2", "authentication", "finger", kFidoId);
    // An empty id falls back to the last one stored, here kFidoId from the last row above, whose
    // touch switch is off as well.
    manager.sendFido("cb2", "authentication", "finger", "");
    // The three answers are those of the rows above that expect one; the three calls just made
    // have added none.
    EXPECT_EQ(answers().size(), 3u);
    EXPECT_EQ(fidoCalls(), 0u);
    // A refused call must not leave its callback name behind, or a later result could be sent to
    // it.
    EXPECT_EQ(FidoBridge::values().webCallbackFn, std::nullopt);
}

// ---- against the servers -------------------------------------------------------------------------

TEST_F(FidoSigninTest, AuthenticatorListsReachTheServerEscaped) {
    auto controller = launched();
    server->reply("/authenticators",
                  Json::parse(R"({"pembloStatusCode":102200,"authenticators":[{"policyName":"A"},{"x":1},{"policyName":"B"}]})"));
    const std::string query =
        "systemId=c7a2e940-3b1f-4d8a-9e65-0f4b7d2a1c93&deviceId=" + *PembloSupportUtil::getDeviceId();
    // "\xfb\xff" is "+/8=" in base64: every character that needs escaping.
    const std::pair<std::string, std::string> cases[] = {{kPageId, "dXNlcjAx"}, {"\xfb\xff", "%2B%2F8%3D"}};
    for (const auto& [pageId, segment] : cases) {
        controller->wvMain.lock()->clearJournal();
        controller->sendAuthenticatorsWithFidoId(pageId, "cb");
        EXPECT_EQ(answers(), std::vector<std::string>{answer(R"({"success":"true","result":["A","B"]})")});
        auto call = server->lastCall();
        ASSERT_TRUE(call);
        // The id has to stay a single path segment. An unescaped / would split it in two and the
        // server would see another address.
        EXPECT_EQ(call->path, "/vantrell-server/R8TQ4XZN2J/c7a2e940-3b1f-4d8a-9e65-0f4b7d2a1c93/pemblo/v2/users/" +
                                  segment + "/authenticators");
        EXPECT_EQ(call->query, query);
    }
    // The server's list without a status code.
    server->reply("/authenticators", Json::parse(R"({"authenticators":[{"policyName":"C"}]})"));
    controller->wvMain.lock()->clearJournal();
    controller->sendAuthenticatorsWithFidoId(kPageId, "cb");
    EXPECT_EQ(answers(), std::vector<std::string>{answer(R"({"success":"true","result":["C"]})")});
}

TEST_F(FidoSigninTest, RegistrationTokenIssueCarriesEscapedValues) {
    launched();
    // A failed registration at the server: answered, nothing stored.
    server->reply("/reg/req", Json{{"pembloStatusCode", 151100}});
    FidoManager::shared().sendFido("cb", "register", "finger", "+/8=");
    EXPECT_EQ(answers(), std::vector<std::string>{answer(R"({"success":"false","message":"네트워크 오류."})")});
    // The relying party decodes the id back to +/8=, and its raw request line holds the escaped
    // form. Checking both rules out an id escaped twice.
    ASSERT_EQ(rp.userIds, std::vector<std::string>{"+/8="});
    ASSERT_FALSE(rp.seen().empty());
    EXPECT_NE(rp.seen()[0].find("userId=%2B%2F8%3D&"), std::string::npos) << rp.seen()[0];
    // The last id is stored only after a registration has succeeded, so a failed one leaves
    // nothing for a later sign-in to find.
    EXPECT_FALSE(platform::UserDefaults::standard().has("fidoId"));
    ASSERT_FALSE(server->calls().empty());
    auto request = server->calls().front().json();
    ASSERT_TRUE(request);
    // The code the relying party issued has to arrive in the first request to the authentication
    // server; this links the two stages.
    EXPECT_EQ(request->value("authorizationCode", ""), kCode);

    // A reply that is not a JSON object stops the registration silently.
    rp.issueBody = "[]";
    // Taken after the first registration, so that an unchanged count shows that the second stopped
    // at the relying party's reply.
    const size_t calls = fidoCalls();
    FidoManager::shared().sendFido("cb", "register", "finger", kFidoId);
    EXPECT_EQ(answers().size(), 1u);
    EXPECT_EQ(fidoCalls(), calls);
}

TEST_F(FidoSigninTest, AServerThatDoesNotAnswerInTimeGetsTheTransportStatusAnswer) {
    launched();
    // The server takes the request and keeps back its reply, so the one-second idle time-out ends
    // it. That gives 211491, a status without a message of its own, hence the general text with
    // the number.
    server->hold("/reg/req");
    pemblo::PembloProtocols::setIdleTimeoutForTesting(1);
    FidoManager::shared().sendFido("cb", "register", "finger", kFidoId);
    const auto got = answers();
    // The time-out is shared by the process and the server's handler is still waiting, so both are
    // released before the results are compared.
    pemblo::PembloProtocols::setIdleTimeoutForTesting(0);
    server->releaseHeld();
    EXPECT_EQ(got, std::vector<std::string>{answer(
                       R"j({"success":"false","message":"오류가 발생하였습니다. 관리자에게 문의하세요. (211491)"})j")});
    EXPECT_FALSE(platform::UserDefaults::standard().has("fidoId"));
}

TEST_F(FidoSigninTest, AuthenticationErrorsAndFailedValidation) {
    auto controller = launched();
    FidoManager::shared().sendFido("cb", "register", "finger", kFidoId);
    ASSERT_EQ(answers(), std::vector<std::string>{answer(R"({"success":"true","message":"성공"})")});
    EXPECT_EQ(platform::UserDefaults::standard().string("fidoId"), kFidoId);
    // A finger registration sets the touch registration and the touch switch together, so that a
    // sign-in can follow at once.
    EXPECT_EQ(FidoIdObjectProcess::loadFidoIdObject(kFidoId), FidoIdObject(kFidoId, true, false, true, false));
    auto webView = controller->wvMain.lock();

    // The relying party refuses the token.
    webView->clearJournal();
    // The authentication server accepts this sign-in and only the relying party refuses the token,
    // so the page gets a success and then, or before it, a failure.
    rp.validateBody = R"({"pembloStatusCode":"151009"})";
    controller->checkFidoLoginWithCallBackFn("cb");
    // The failure from the token's validation puts "message" before "success", unlike the other
    // failures; the texts are compared exactly, so the order matters.
    EXPECT_EQ(answersInAnyOrder(), (std::multiset<std::string>{
                                       answer(R"({"success":true,"fidoId":"user01"})"),
                                       answer(R"({"message":"등록된 인증수단을 찾을 수 없습니다.","success":"false"})")}));
    EXPECT_EQ(rp.tokens, std::vector<std::string>{"id-token-1"});

    // The server's error reply: the hook answers with that reply's own status, the
    // completion once more.
    webView->clearJournal();
    // Here the request phase itself fails, so both answers are failures: one with success as text
    // and a message, the other with a Boolean and the id.
    server->reply("/auth/req", Json{{"pembloStatusCode", 151009}, {"errorMessage", "no such key"}});
    controller->checkFidoLoginWithCallBackFn("cb");
    EXPECT_EQ(answersInAnyOrder(), (std::multiset<std::string>{
                                       answer(R"({"success":"false","message":"등록된 인증수단을 찾을 수 없습니다."})"),
                                       answer(R"({"success":false,"fidoId":"user01"})")}));
}

TEST_F(FidoSigninTest, OverlappingRequestsKeepTheirOwnIdAndCallback) {
    auto controller = launched();
    // The registration's response phase waits at the server until the list request was refused.
    std::mutex gate;
    std::condition_variable opened;
    bool held = false, release = false;
    server->setResponder([&](const pemblo::testing::ReceivedCall& call) {
        if (call.path.ends_with("/reg/res")) {
            std::unique_lock lock(gate);
            held = true;
            opened.notify_all();
            // The wait is limited, so that a failed test cannot keep the server's thread here for
            // good.
            opened.wait_for(lock, std::chrono::seconds(60), [&] { return release; });
        }
        return fido.respond(call);
    });
    auto open = [&] {
        std::lock_guard lock(gate);
        release = true;
        opened.notify_all();
    };
    FidoManager::shared().sendFido("cbReg", "register", "finger", kFidoId);
    // The flag is written on the server's thread, so the condition takes the gate at each turn.
    ASSERT_TRUE(main().runUntil([&] { std::lock_guard lock(gate); return held; }, 60.0));
    controller->sendAuthenticatorsWithFidoId("user02", "cbList");
    const bool listAnswered = main().runUntil(
        [&] { return controller->wvMain.lock()->evaluatedScripts().size() == 1; }, 60.0);
    // Opened before the assertion. Were the assertion to leave the test first, the server's thread
    // would go on waiting on locals that no longer exist.
    open();
    ASSERT_TRUE(listAnswered);
    // The list was refused while the registration was held, so its answer comes first. Each goes
    // to the callback it was called with, not to the one set last.
    EXPECT_EQ(answers(), (std::vector<std::string>{
                             R"j(cbList('{"success":"false","message":"오류가 발생하였습니다. 관리자에게 문의하세요. (212010)"}'))j",
                             R"(cbReg('{"success":"true","message":"성공"}'))"}));
    EXPECT_EQ(platform::UserDefaults::standard().string("fidoId"), kFidoId);
    EXPECT_EQ(FidoIdObjectProcess::loadFidoIdObject(kFidoId), FidoIdObject(kFidoId, true, false, true, false));
    EXPECT_FALSE(FidoIdObjectProcess::holdsRecord("dXNlcjAy"));  // "user02"
    // The refused request must not replace the id held for the running registration, or the record
    // and the last id would be stored for the wrong user.
    EXPECT_EQ(FidoBridge::values().fidoId, kFidoId);
}

TEST_F(FidoSigninTest, ScenarioRegistersSignsInAndDeregisters) {
    std::vector<std::string> journal;
    scenario::ScenarioPlayer::setJournalSink([&journal](const std::string& line) { journal.push_back(line); });
    {
        scenario::ScenarioPlayer player;
        std::ifstream input(std::string(VELMORA_APP_SCENARIOS) + "/fido-signin.txt");
        ASSERT_EQ(player.play(input), 0) << player.lastError();
        // The scenario launched the application itself, so the fixture takes over that delegate
        // and can work with it from here on.
        delegate = std::dynamic_pointer_cast<AppDelegate>(platform::Application::shared().delegate());
    }
    scenario::ScenarioPlayer::setJournalSink({});
    std::vector<std::string> evals;
    for (const auto& line : journal)
        if (line.rfind("eval cb(", 0) == 0) evals.push_back(line);
    // The four answers are the registration, the sign-in's two, and the deregistration. The
    // sign-in's first has success as a Boolean and the second, from the token's validation, as
    // text.
    EXPECT_EQ(evals, (std::vector<std::string>{
                         "eval " + answer(R"({"success":"true","message":"성공"})"),
                         "eval " + answer(R"({"success":true,"fidoId":"user01"})"),
                         "eval " + answer(R"({"success":"true","fidoId":"user01"})"),
                         "eval " + answer(R"({"success":true,"message":"성공"})"),
                     }));
    EXPECT_EQ(platform::UserDefaults::standard().string("fidoId"), kFidoId);
    // A deregistration turns the four flags off but keeps the record and the last id, whereas the
    // server has no registration left.
    EXPECT_EQ(FidoIdObjectProcess::loadFidoIdObject(kFidoId), FidoIdObject(kFidoId, false, false, false, false));
    EXPECT_TRUE(FidoIdObjectProcess::holdsRecord(kFidoId));
    const auto checks = fido.verified();
    EXPECT_NE(std::find(checks.begin(), checks.end(), "krd-signature"), checks.end());
    EXPECT_EQ(std::count(checks.begin(), checks.end(), "auth-signature"), 2);  // sign-in and deregistration
    EXPECT_TRUE(fido.registrations().empty());
    EXPECT_EQ(rp.tokens, std::vector<std::string>{"id-token-1"});

    const std::string deviceId = *PembloSupportUtil::getDeviceId();
    std::vector<std::string> lines = logs();
    // There are two logs, the platform's sink and the logger's recent lines, and an id or token in
    // either would count.
    for (const auto& line : platform::VelmoraLogger::recentLines()) lines.push_back(line);
    for (const auto& line : lines)
        for (const std::string& secret : {std::string(kPageId), std::string(kFidoId), deviceId, std::string(kCode),
                                          std::string("id-token-1"), std::string("auth-code-1")})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

// ---- what a page's FIDO calls hold -------------------------------------------------------------

// The page's calls through the bridge, whose table (OperationHolds) bounds them.
class FidoCallsTest : public FidoSigninTest {
protected:
    std::shared_ptr<VelmoraViewController> onThePortal() {
        auto controller = launched();
        pageLoaded(controller);
        return controller;
    }
    static size_t onTheirWay(const std::string& operation) { return platform::OperationHolds::onTheirWay(operation); }
    // Runs the main queue until the page has `count` answers; at each turn before, the call is
    // still on its way.
    bool answeredWhileOnItsWay(const std::shared_ptr<VelmoraViewController>& controller, const std::string& operation,
                               size_t count) {
        // Counts the turns on which the call was gone instead of failing on each one, so that a
        // long wait gives a single message.
        size_t gone = 0;
        const bool answered = main().runUntil(
            [&] {
                // Asked first, because a call may properly end once its answers are there; only
                // the turns before that matter.
                if (controller->wvMain.lock()->evaluatedScripts().size() >= count) return true;
                gone += onTheirWay(operation) != 1;
                return false;
            },
            60.0);
        EXPECT_EQ(gone, 0u) << operation << ": turns with the call no longer on its way before its answer";
        return answered;
    }
};

// Every stage of a page's FIDO call (the relying party's token, the server's request phase on the
// main thread, the client on its worker, the response phase, the answers, the token's
// validation) keeps the call on its way until the page has its answers, and every request the
// call starts ends by its deadline, 60 s.
TEST_F(FidoCallsTest, EveryStageKeepsTheCallAndItsDeadline) {
    auto controller = onThePortal();
    struct Sent {
        std::string path;
        double deadlineSeconds;
    };
    std::mutex sentMutex;
    std::vector<Sent> sent;
    // Requests go out from the main thread and from workers, so the list has its own lock. The
    // observer refers to locals and has to be removed before they go.
    platform::HttpSession::setRequestObserver([&](const platform::HttpRequest& request) {
        auto url = platform::Url::parse(request.url);
        std::lock_guard lock(sentMutex);
        sent.push_back({url ? url->path : request.url, request.deadlineSeconds});
    });

    pageCalls(controller, "sendZORFidoWithCallBackFn",
              {{"callBackFn", "cb"}, {"target", "register"}, {"type", "finger"}, {"fidoId", kPageId}});
    ASSERT_TRUE(answeredWhileOnItsWay(controller, "sendZORFidoWithCallBackFn", 1));
    // The call may be released a little after its answer was delivered, so its end is waited for
    // on its own.
    ASSERT_TRUE(main().runUntil([&] { return onTheirWay("sendZORFidoWithCallBackFn") == 0; }, 60.0));
    EXPECT_EQ(controller->wvMain.lock()->evaluatedScripts(),
              std::vector<std::string>{answer(R"({"success":"true","message":"성공"})")});

    // A sign-in is answered twice, the second time once the relying party has validated its token.
    controller->wvMain.lock()->clearJournal();
    pageCalls(controller, "checkFidoLoginWithCallBackFn", {{"callBackFn", "cb"}});
    // Waiting for two answers covers the gap between them, in which the relying party is still
    // validating the token and the call must not be released.
    ASSERT_TRUE(answeredWhileOnItsWay(controller, "checkFidoLoginWithCallBackFn", 2));
    ASSERT_TRUE(main().runUntil([&] { return onTheirWay("checkFidoLoginWithCallBackFn") == 0; }, 60.0));
    EXPECT_EQ(answersInAnyOrder(), (std::multiset<std::string>{answer(R"({"success":true,"fidoId":"user01"})"),
                                                               answer(R"({"success":"true","fidoId":"user01"})")}));

    controller->wvMain.lock()->clearJournal();
    server->reply("/authenticators", Json::parse(R"({"pembloStatusCode":102200,"authenticators":[{"policyName":"A"}]})"));
    pageCalls(controller, "sendAuthenticatorsWithFidoId", {{"fidoId", kPageId}, {"callBackFn", "cb"}});
    ASSERT_TRUE(answeredWhileOnItsWay(controller, "sendAuthenticatorsWithFidoId", 1));
    ASSERT_TRUE(main().runUntil([&] { return onTheirWay("sendAuthenticatorsWithFidoId") == 0; }, 60.0));
    // From here on no request adds to the list, which can therefore be read below without its
    // lock.
    platform::HttpSession::setRequestObserver({});

    std::vector<std::string> paths;
    for (const auto& request : sent) {
        // Searching back from just before the last slash finds the one before it, which leaves the
        // last two segments: a path ending in /users/oauth/issue gives /oauth/issue. The tenant
        // and application ids drop out.
        paths.push_back(request.path.substr(request.path.rfind('/', request.path.rfind('/') - 1)));
        EXPECT_EQ(request.deadlineSeconds, 60.0) << request.path;
    }
    // The order is that of the stages: three requests for the registration, three for the sign-in
    // with the validation last, and one for the list.
    EXPECT_EQ(paths, (std::vector<std::string>{"/oauth/issue", "/reg/req", "/reg/res", "/auth/req", "/auth/res",
                                               "/oauth/validate", std::string("/") + kFidoId + "/authenticators"}));
}

// One call of each FIDO operation is on its way at once: the next, while the first waits at the
// server, starts nothing (no token of the relying party, no server call) and is answered as the
// client answers a request while another operation runs, on its own callback. The first is
// answered as ever once the server answers it, and the operation takes calls again.
TEST_F(FidoCallsTest, OneCallOfAnOperationAtOnceTheNextAnsweredBusy) {
    auto controller = onThePortal();
    // The sign-in rows need a registered key and a stored last id, so one registration is
    // completed before the rows begin.
    FidoManager::shared().sendFido("cb", "register", "finger", kFidoId);
    ASSERT_EQ(answers().size(), 1u);
    const std::string busy = R"j({"success":"false","message":"오류가 발생하였습니다. 관리자에게 문의하세요. (212010)"})j";
    struct Case {
        const char* operation;
        const char* heldPath;
        std::vector<std::pair<std::string, std::string>> first, second;
        std::string refused;  // the second's answer
        size_t answers;       // the first's
    };
    // The refusal has the form of the operation refused: a registration or a list gives the text
    // with 212010, an authentication a Boolean and the id. The second authentication passes an
    // empty id and is answered with user01, the last id stored. A sign-in that runs to its end has
    // two answers, hence the 2.
    const std::vector<Case> cases = {
        {"sendZORFidoWithCallBackFn", "/reg/res",
         {{"callBackFn", "cb1"}, {"target", "register"}, {"type", "finger"}, {"fidoId", kPageId}},
         {{"callBackFn", "cb2"}, {"target", "register"}, {"type", "finger"}, {"fidoId", "user02"}},
         "cb2('" + busy + "')", 1},
        {"sendZORFidoWithCallBackFn", "/auth/res",
         {{"callBackFn", "cb1"}, {"target", "authentication"}, {"type", "finger"}, {"fidoId", kPageId}},
         {{"callBackFn", "cb2"}, {"target", "authentication"}, {"type", "finger"}, {"fidoId", ""}},
         R"(cb2('{"success":false,"fidoId":"user01"}'))", 2},
        {"checkFidoLoginWithCallBackFn", "/auth/res", {{"callBackFn", "cb1"}}, {{"callBackFn", "cb2"}},
         R"(cb2('{"success":false,"fidoId":"user01"}'))", 2},
        {"sendAuthenticatorsWithFidoId", "/authenticators", {{"fidoId", kPageId}, {"callBackFn", "cb1"}},
         {{"fidoId", "user02"}, {"callBackFn", "cb2"}}, "cb2('" + busy + "')", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " " + c.heldPath);
        auto webView = controller->wvMain.lock();
        webView->clearJournal();
        // Shared with the server's callback, which may outlive this round of the loop.
        auto held = std::make_shared<std::atomic<bool>>(false);
        server->hold(c.heldPath, [held](const pemblo::testing::ReceivedCall&) { *held = true; });
        pageCalls(controller, c.operation, c.first);
        // The second call is made only once the first has reached the server; earlier it might not
        // meet a call that is truly under way.
        ASSERT_TRUE(main().runUntil([&] { return held->load(); }, 60.0));
        EXPECT_EQ(onTheirWay(c.operation), 1u);
        // Taken while the first call is held and cannot send anything, so any growth below could
        // only come from the second.
        const size_t serverCalls = server->calls().size(), tokens = rp.seen().size();

        pageCalls(controller, c.operation, c.second);
        ASSERT_TRUE(main().runUntil([&] { return !webView->evaluatedScripts().empty(); }, 60.0));
        pump();
        EXPECT_EQ(webView->evaluatedScripts(), std::vector<std::string>{c.refused});
        EXPECT_EQ(server->calls().size(), serverCalls);
        EXPECT_EQ(rp.seen().size(), tokens);
        EXPECT_EQ(onTheirWay(c.operation), 1u);

        server->releaseHeld();
        ASSERT_TRUE(main().runUntil([&] { return onTheirWay(c.operation) == 0; }, 60.0));
        settle();
        const auto all = webView->evaluatedScripts();
        // The refusal is still in the journal, hence the 1. The answers after it all have to name
        // the first call's callback.
        ASSERT_EQ(all.size(), 1 + c.answers);
        for (size_t i = 1; i < all.size(); ++i) EXPECT_EQ(all[i].rfind("cb1(", 0), 0u) << all[i];
    }
}

// The one long row: the server's request phase waits on the main thread (the client's own
// design), so a server that trickles a byte every 2 s, never idle for the idle time-out, would
// hold the main thread for as long as it liked; the call's deadline, 60 s, ends it.
class FidoDeadlineTest : public FidoCallsTest {
protected:
    void SetUp() override {
        FidoCallsTest::SetUp();
        trickling.Post(".*", [this](const httplib::Request&, httplib::Response& res) {
            // Announces 4,000,000 bytes and sends one at a time, so the answer would not complete
            // within any test run. The client keeps receiving, and only a limit on the whole
            // request can end it.
            res.set_content_provider(4000000, "application/json", [this](size_t, size_t, httplib::DataSink& sink) {
                std::unique_lock<std::mutex> lock(mutex);
                // The wait is both the pause of 2 s and the way out. It gives true as soon as the
                // flag is set, and returning false from the provider breaks the answer off.
                if (released.wait_for(lock, std::chrono::seconds(2), [this] { return let; })) return false;
                // The lock is given up before the write, so that a slow connection cannot hold
                // back letGo() or the watchdog.
                lock.unlock();
                return sink.write("{", 1);
            });
        });
        port = platform::testing::startTestServer(trickling, loop);
        ASSERT_GT(port, 0);
        // Replaces the address the base fixture has set, before the application is launched. The
        // relying party stays as it was.
        platform::EditionSettings::shared().set("fidoZorUrl", "http://127.0.0.1:" + std::to_string(port) + "/vantrell-server/");
    }
    void TearDown() override {
        // The flag has to come first, because it ends the waits of the answer and of the watchdog.
        // The watchdog is then joined, since destroying a joinable thread ends the program, and
        // the loop stops while the members its handler uses still exist.
        letGo();
        if (watchdog.joinable()) watchdog.join();
        loop.stop();
        FidoCallsTest::TearDown();
    }
    void letGo() {
        std::lock_guard<std::mutex> lock(mutex);
        let = true;
        released.notify_all();
    }
    // Should nothing else end the request, the server ends its answer after `seconds`: the main
    // thread the request holds is then free again, and the row fails in bounded time.
    void endAnswersAfter(double seconds) {
        watchdog = std::thread([this, seconds] {
            std::unique_lock<std::mutex> lock(mutex);
            // True means that letGo() came first and there is nothing left to end. After the full
            // time the watchdog sets the flag itself, which ends the answers still waiting.
            if (released.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return let; })) return;
            let = true;
            released.notify_all();
        });
    }

    httplib::Server trickling;
    platform::LocalServerLoop loop;
    int port = 0;
    std::mutex mutex;
    std::condition_variable released;
    // Guarded by the mutex. Once set it stays set, so requests that arrive later end at once too.
    bool let = false;
    std::thread watchdog;
};

TEST_F(FidoDeadlineTest, ATricklingServerHoldsTheMainThreadOnlyUntilTheCallsDeadline) {
    auto controller = onThePortal();
    const auto started = std::chrono::steady_clock::now();
    // 90 s lies beyond the 85 s allowed below, so an answer ended by the watchdog cannot pass for
    // one ended by the deadline.
    endAnswersAfter(90);
    pageCalls(controller, "sendZORFidoWithCallBackFn",
              {{"callBackFn", "cb"}, {"target", "deregister"}, {"type", "finger"}, {"fidoId", kPageId}});
    ASSERT_TRUE(main().runUntil([&] { return !controller->wvMain.lock()->evaluatedScripts().empty(); }, 120.0));
    // 60 s from the request's start, which came after `started`; the rest is room for a busy
    // machine, short of the server's own end.
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The lower bound shows that nothing shorter, such as an idle time-out, ended the request.
    EXPECT_GE(waited, 59.0);
    EXPECT_LT(waited, 85.0);
    // The deadline gives the same status as the idle time-out, 211491; as a deregistration's
    // answer it has success as a Boolean.
    EXPECT_EQ(controller->wvMain.lock()->evaluatedScripts(),
              std::vector<std::string>{answer(
                  R"j({"success":false,"message":"오류가 발생하였습니다. 관리자에게 문의하세요. (211491)"})j")});
    ASSERT_TRUE(main().runUntil([&] { return onTheirWay("sendZORFidoWithCallBackFn") == 0; }, 60.0));
}

// ---- readers ------------------------------------------------------------------------------------

TEST(FidoReplies, ReadersTakeOnlyWhatTheyCanUse) {
    using namespace fidoreplies;
    // Text and numbers are both taken when they are whole. Below, a fraction, a lone sign,
    // trailing letters, twenty digits that do not fit 64 bits and a Boolean give no value rather
    // than a partly read one.
    EXPECT_EQ(wholeNumber(Json("102200")), 102200);
    EXPECT_EQ(wholeNumber(Json(151009)), 151009);
    for (const Json& bad : {Json("1.5"), Json(""), Json("-"), Json("12a"), Json("99999999999999999999"), Json(1.5),
                            Json(true), Json(nullptr)})
        EXPECT_EQ(wholeNumber(bad), std::nullopt) << bad.dump();
    EXPECT_EQ(pageFidoId("7ZmN6ri464+Z"), "홍길동");
    EXPECT_EQ(pageFidoId("//8="), std::nullopt);  // not UTF-8
    EXPECT_EQ(pageFidoId("%%"), std::nullopt);
    auto validation = readValidation(platform::bytesOf(R"({"pembloStatusCode":"102200","userId":"dXNlcjAx"})"));
    ASSERT_TRUE(validation);
    EXPECT_EQ(validation->fidoId, "user01");
    // The success code alone is not enough: without the user id there is nobody to name in the
    // answer. A bare text in place of an object is refused as well.
    EXPECT_FALSE(readValidation(platform::bytesOf(R"({"pembloStatusCode":102200})")));
    EXPECT_FALSE(readValidation(platform::bytesOf("\"102200\"")));
    // The token is taken from a reply of the response phase. The same status in the request phase
    // only means that the sign-in may go on, so that reply asks for nothing.
    EXPECT_EQ(checkAuthReply(R"({"phase":"RESPONSE","pembloStatusCode":102200,"ssoToken":{"ID_TOKEN":"t"}})").token,
              "t");
    EXPECT_EQ(checkAuthReply(R"({"phase":"REQUEST","pembloStatusCode":102200})").kind,
              AuthReplyCheck::Kind::Nothing);
    // A reply with an error message counts as an error, and its own status, here given as text, is
    // kept for the answer.
    auto error = checkAuthReply(R"({"errorMessage":"x","pembloStatusCode":"255772"})");
    EXPECT_EQ(error.kind, AuthReplyCheck::Kind::Error);
    EXPECT_EQ(error.status, 255772);
}

}  // namespace
}  // namespace app::testing
