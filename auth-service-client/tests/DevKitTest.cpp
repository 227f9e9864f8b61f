/*
 * Sends operations through the facade singleton and compares what the completion gets with what
 * the test server and the ASM hold afterwards. The fixture's run() starts a call, pumps the main
 * queue and returns the newest record that recorder() stored under a mutex; roundTrip() chains
 * such calls for one authenticator. Other cases replace server replies, post manager notifications
 * by hand or install a silent FIDO starter to reach a single step. The facade is shared by the
 * whole process, so the fixture resets it before and after a test.
 */
#include <algorithm>
#include <cstdlib>

#include "auth-service-client/app-to-app/AppToAppSettings.h"
#include "auth-service-client/app-to-app/PembloMessage.h"
#include "auth-service-client/codes/AESHash.h"
#include "auth-service-client/codes/TimeBasedOTP.h"
#include "auth-service-client/facade/PembloDevKit.h"
#include "auth-service-client/testing/TestFidoServer.h"
#include "auth-service-client/tests/OperationTestSupport.h"
#include "fido-authenticator/asm/AsmOperations.h"
#include "fido-client/RelyingParty.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/UserDefaults.h"

namespace pemblo::testing {
namespace {

struct Completed {
    int64_t status = 0;
    Json result;
    // Starts as true, so a record in which the flag was never filled in cannot pass a check that
    // the operation had already ended.
    bool runningDuringCompletion = true;
};

// Turns the ASM's callback into a text that the caller reads right after doOperation(), which
// requires the callback to come before that call returns.
class RegistrationsCollector : public fidoasm::ZOR_FIDO_ASMResultDelegate {
public:
    void onSucceeded(const platform::Bytes& response) override { answer = platform::textOf(response); }
    // Not JSON, so a failed query makes appRegs() return null and cannot pass for an empty
    // registration list.
    void onFailed(int32_t, uint32_t) override { answer = "failed"; }
    std::string answer;
};

// The facade over the whole road: state machine, transport and sealed channel, FIDO client,
// ASM, authenticator, connector and key store, against the test FIDO server.
class DevKit : public OperationTest {
protected:
    void SetUp() override {
        recordAnnouncements = false;
        OperationTest::SetUp();
        PembloDevKit::resetForTesting();
        fido.install(*server);
    }
    void TearDown() override {
        PembloDevKit::resetForTesting();
        OperationTest::TearDown();
    }
    PembloDevKit& kit() { return PembloDevKit::sharedObject(); }
    PembloUrl url() const { return PembloUrl(server->baseUrl(), std::nullopt, std::nullopt); }
    // The identifiers are fixed because the tests look for them again in what the server received,
    // for instance /hosp/app1 and deviceId=dev1. The default target is the authenticator that the
    // OTP round trip below finds at ASM index 7.
    static std::shared_ptr<PembloParameters> params(const char* operation,
                                                    std::vector<std::string> targets = {"7E2A#2360"}) {
        return PembloParameters::initWithOperation(std::string(operation), std::string("hosp"), std::string("app1"),
                                                   std::string("svc1"), std::string("user1"), std::string("client1"),
                                                   std::string("dev1"), targets, std::nullopt, std::nullopt);
    }
    // A completion that records what it got; the test pumps the main queue until it came.
    PembloDevKit::Completion recorder() {
        // Captures the fixture, so it must not be called after the test has ended. The running
        // flag is read inside the completion, since a look taken later could not tell whether it
        // was cleared before or after.
        return [this](int64_t status, Json result) {
            std::lock_guard<std::mutex> lock(mutex_);
            completed_.push_back({status, std::move(result), PembloManager::isOperationRunning()});
        };
    }
    std::vector<Completed> completed() {
        std::lock_guard<std::mutex> lock(mutex_);
        return completed_;
    }
    // Calls the facade on this (the main) thread and waits, with a guard, for the completion.
    // The guard only catches a completion that never comes: one end-to-end operation (key
    // generation, several TLS exchanges and the sealing, under the sanitizers) took over a
    // minute beside a build at twice as many jobs as cores.
    Completed run(const std::function<void(PembloDevKit::Completion)>& call) {
        // Counted before the call, since a refusal can complete inside it, before any waiting
        // starts.
        const size_t before = completed().size();
        call(recorder());
        EXPECT_TRUE(main().runUntil([&] { return completed().size() > before; }, 300.0)) << "no completion";
        auto all = completed();
        // On a timeout the record carries status -2, which no case expects, so a caller that
        // checks the status fails too.
        return all.size() > before ? all.back() : Completed{-2, Json(), true};
    }
    Completed registerAt(const std::shared_ptr<PembloParameters>& p) {
        return run([&](auto done) { kit().pembloRegisterWithPembloUrl(url(), p, done); });
    }
    Completed authenticateAt(const std::shared_ptr<PembloParameters>& p) {
        return run([&](auto done) { kit().pembloAuthenticateWithPembloUrl(url(), p, done); });
    }
    Completed deregisterAt(const std::shared_ptr<PembloParameters>& p) {
        return run([&](auto done) { kit().pembloDeregisterWithPembloUrl(url(), p, done); });
    }
    // The ASM's registrations of the application on one authenticator.
    static Json appRegs(int index) {
        // Asks the ASM directly, past the facade and the client, so the device's own rows can be
        // compared with what the server believes.
        auto operation = fidoasm::makeAsmOperation("GetRegistrations");
        auto collector = std::make_shared<RegistrationsCollector>();
        operation->setDelegate(collector);
        operation->doOperation(platform::bytesOf(platform::json::compact(
                                   Json{{"requestType", "GetRegistrations"}, {"authenticatorIndex", index}})),
                               "ios:bundle-id:com.halvik.velmora");
        auto answer = platform::json::parseObject(collector->answer);
        return answer ? (*answer)["responseData"]["appRegs"] : Json();
    }
    // The three operations of one authenticator, each through one facade call.
    void roundTrip(const char* target, int index) {
        // The target and the index must mean the same authenticator: the facade is given the aaid,
        // the ASM query the index.
        const Completed registered = registerAt(params("REGISTRATION", {target}));
        ASSERT_EQ(registered.status, 102200) << registered.result.dump() << fido.lastRefusal();
        EXPECT_EQ(registered.result, (Json{{"pembloStatusCode", 102200}}));
        // The running flag has to be down before the completion is called; otherwise an operation
        // started from inside the completion would be refused as still running.
        EXPECT_FALSE(registered.runningDuringCompletion);
        ASSERT_EQ(fido.registrations().size(), 1u);
        ASSERT_EQ(appRegs(index).size(), 1u);

        const Completed authenticated = authenticateAt(params("AUTHENTICATION", {target}));
        ASSERT_EQ(authenticated.status, 102200) << authenticated.result.dump() << fido.lastRefusal();
        EXPECT_EQ(authenticated.result.value("ID_TOKEN", ""), "id-token-1");

        const Completed deregistered = deregisterAt(params("DEREGISTRATION", {target}));
        EXPECT_EQ(deregistered.result, (Json{{"pembloStatusCode", 102200}})) << fido.lastRefusal();
        const auto checks = fido.verified();
        EXPECT_NE(std::find(checks.begin(), checks.end(), "krd-signature"), checks.end());
        EXPECT_EQ(std::count(checks.begin(), checks.end(), "auth-signature"), 2);  // authentication and deregistration
        EXPECT_TRUE(fido.registrations().empty());
        // An empty array, not null: the query itself succeeded and found no row.
        EXPECT_EQ(appRegs(index), Json::array());

        // The server still names the key; the device no longer has it.
        const Completed stale = authenticateAt(params("AUTHENTICATION", {target}));
        // A client error code is added to 212000, so this range accepts such failures while ruling
        // out success, 102200, and request failures such as 211491.
        EXPECT_GT(stale.status, 212000) << stale.result.dump();
        EXPECT_LT(stale.status, 213000);
    }

    TestFidoServer fido;

private:
    std::mutex mutex_;
    std::vector<Completed> completed_;
};

TEST_F(DevKit, OtpAuthenticatorRoadEndToEnd) { roundTrip("7E2A#2360", 7); }

TEST_F(DevKit, TouchIdRoadEndToEndAndACancelledPrompt) {
    fido.setAaid("7E2A#2300");
    roundTrip("7E2A#2300", 0);
    EXPECT_FALSE(platform::LocalAuthDevice::shared().evaluations().empty());

    // The queued outcome answers the next prompt. The cancel arrives as client code 3, hence
    // 212000 + 3, and neither side may be left with a half-made registration.
    platform::LocalAuthDevice::shared().pushBiometricOutcome(
        platform::LocalAuthDevice::Outcome::error(platform::LAErrorUserCancel));
    const Completed cancelled = registerAt(params("REGISTRATION", {"7E2A#2300"}));
    EXPECT_EQ(cancelled.status, 212003);
    EXPECT_TRUE(cancelled.result.contains("vantrellStatusCode"));
    EXPECT_EQ(appRegs(0), Json::array());  // no database row
    EXPECT_TRUE(fido.registrations().empty());
}

TEST_F(DevKit, UafExchangeFilesForAnOutsideVerifier) {
    const std::string folder = platform::fs::joinPath(testRoot, "uaf-exchange");
    ::setenv("VELMORA_UAF_EXCHANGE_DIR", folder.c_str(), 1);
    ASSERT_EQ(registerAt(params("REGISTRATION")).status, 102200);
    ASSERT_EQ(authenticateAt(params("AUTHENTICATION")).status, 102200);
    ASSERT_EQ(deregisterAt(params("DEREGISTRATION")).status, 102200);
    // A second server of the same run keeps its own files beside the first one's.
    TestFidoServer second;
    second.install(*server);
    ASSERT_EQ(registerAt(params("REGISTRATION")).status, 102200);
    ::unsetenv("VELMORA_UAF_EXCHANGE_DIR");
    ASSERT_EQ(platform::fs::listDirectory(folder), (std::vector<std::string>{"001", "002"}));
    EXPECT_EQ(platform::fs::listDirectory(platform::fs::joinPath(folder, "002")),
              (std::vector<std::string>{"01-reg-request.json", "02-reg-response.json"}));
    const std::vector<std::string> expected{"01-reg-request.json",  "02-reg-response.json",  "03-auth-request.json",
                                            "04-auth-response.json", "05-dereg-request.json", "06-dereg-response.json"};
    const std::string first = platform::fs::joinPath(folder, "001");
    // Two files per operation, request then response, numbered in the order in which they
    // travelled; three operations give 01 to 06.
    ASSERT_EQ(platform::fs::listDirectory(first), expected);

    // Each file is the UAF message that travelled: the request-phase reply's, or the one in
    // the opened response-phase body.
    std::vector<std::string> travelled;
    for (const auto& call : server->calls()) {
        auto reply = platform::json::parseObject(call.reply);
        ASSERT_TRUE(reply) << call.path;
        if (call.path.ends_with("/req")) {
            // Replies name the list either requests or nestedRequests; the message is the first
            // entry's value in both. Response bodies vary in the same way between assertions and
            // assertion.
            const Json list = reply->contains("requests") ? (*reply)["requests"] : (*reply)["nestedRequests"];
            travelled.push_back(list[0]["value"]);
        } else {
            ASSERT_TRUE(call.json()) << call.path;
            const Json body = *call.json();
            travelled.push_back(body.contains("assertions") ? body["assertions"][0]["value"] : body["assertion"]["value"]);
        }
    }
    // Eight messages have travelled and six are kept. The minimum stops resize() from padding a
    // short list with empty texts, which the size check would then miss.
    travelled.resize(std::min(travelled.size(), expected.size()));  // the second server's registration
    ASSERT_EQ(travelled.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const std::string text = *platform::fs::readTextFile(platform::fs::joinPath(first, expected[i]));
        EXPECT_TRUE(platform::json::parseObject(text)) << expected[i];
        // Compared as text and not as parsed JSON, so a reformatted copy with equal content fails.
        EXPECT_EQ(text, travelled[i]) << expected[i];
    }

    // Unset, nothing is written.
    ASSERT_EQ(registerAt(params("REGISTRATION")).status, 102200);
    EXPECT_EQ(platform::fs::listDirectory(folder).size(), 2u);
    EXPECT_EQ(platform::fs::listDirectory(first).size(), expected.size());
}

TEST_F(DevKit, ServerAndSealingFailures) {
    // The request phase succeeds here; the failure comes when the final reply has to be opened.
    server->reply("/reg/res", TestAuthServer::Reply{200, "c2VhbGVkIGdhcmJhZ2U=", true, {}});
    EXPECT_EQ(registerAt(params("REGISTRATION")).result, (Json{{"pembloStatusCode", 216005}}));

    server->reply("/reg/req", TestAuthServer::Reply{200, "[\"not an object\"]", true, {}});
    EXPECT_EQ(registerAt(params("REGISTRATION")).result,
              (Json{{"pembloStatusCode", 211491}, {"message", "regRequestRequest error."}}));

    // Taken while the server exists, since url() reads its address. An unreachable server gives
    // the same code 211491 as the malformed reply above, but without a message, which is how the
    // two results differ.
    const PembloUrl stopped = url();
    server.reset();
    const Completed result = run([&](auto done) { kit().pembloRegisterWithPembloUrl(stopped, params("REGISTRATION"), done); });
    EXPECT_EQ(result.status, 211491);
    EXPECT_EQ(result.result, (Json{{"pembloStatusCode", 211491}}));
}

TEST_F(DevKit, DeliveryOfResults) {
    kit().setPembloCallback(recorder());
    // Posts a result as a notification tagged with an operation id. The completions are checked
    // right after it, without pumping the queue, so delivery has to happen within the post.
    auto deliver = [&](std::optional<Json> object, uint64_t tag) {
        Json info{{kOperationIdKey, tag}};
        auto& center = platform::NotificationCenter::defaultCenter();
        if (object) center.postObject(kPembloManagerNotification, *object, info);
        else center.post(kPembloManagerNotification, nullptr, info);
    };
    const uint64_t id = 41;
    PembloSharedData::sharedData().setOperationId(id);
    // Nothing runs: dropped.
    deliver(Json{{"pembloStatusCode", 102200}}, id);
    EXPECT_TRUE(completed().empty());

    // Delivery needs both the running flag and the matching id. With 41 current, a result tagged
    // 48 is dropped and leaves the flag up, so the next delivery still gets through.
    PembloManager::setIsOperationRunning(true);
    deliver(Json{{"pembloStatusCode", 102200}}, id + 7);  // another operation's: dropped
    EXPECT_TRUE(completed().empty());
    deliver(std::nullopt, id);
    ASSERT_EQ(completed().size(), 1u);
    // No object at all gives -1 and an empty JSON object, whereas an object without
    // pembloStatusCode, as below, gives 0 and is passed on unchanged.
    EXPECT_EQ(completed()[0].status, -1);
    EXPECT_EQ(completed()[0].result, Json::object());
    EXPECT_FALSE(completed()[0].runningDuringCompletion);

    PembloManager::setIsOperationRunning(true);
    deliver(Json{{"message", "FidoClient error."}}, id);
    ASSERT_EQ(completed().size(), 2u);
    EXPECT_EQ(completed()[1].status, 0);
    EXPECT_EQ(completed()[1].result, (Json{{"message", "FidoClient error."}}));
}

TEST_F(DevKit, ACallWhileAnOperationRunsIsRefusedToItsOwnCaller) {
    // This starter gives no answer by itself, so the first operation stays outstanding until
    // post() is called.
    fidoclient::ZOR_FIDO_ClientOperationStarter::install(std::make_shared<QuietStarter>());
    std::vector<Completed> first, second;
    kit().pembloRegisterWithPembloUrl(url(), params("REGISTRATION"),
                                      [&](int64_t status, Json result) { first.push_back({status, result}); });
    ASSERT_TRUE(PembloManager::isOperationRunning());
    kit().pembloAuthenticateWithPembloUrl(url(), params("AUTHENTICATION"),
                                          [&](int64_t status, Json result) { second.push_back({status, result}); });
    ASSERT_EQ(second.size(), 1u);  // at once, on this thread
    EXPECT_EQ(second[0].status, 212010);
    EXPECT_EQ(second[0].result, (Json{{"pembloStatusCode", 212010}, {"message", "Operation is still running"}}));
    EXPECT_TRUE(first.empty());
    EXPECT_TRUE(PembloManager::isOperationRunning());

    // The FIDO client's failure reaches the first caller only.
    QuietStarter::post(Json{{"errorCode", 3}, {"vantrellStatusCode", 5}});
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].result, (Json{{"pembloStatusCode", 212003}, {"vantrellStatusCode", 5}}));
    EXPECT_EQ(second.size(), 1u);
    EXPECT_FALSE(PembloManager::isOperationRunning());
}

TEST_F(DevKit, OfflineSwitchTakesExactlyOneOfflineTarget) {
    // A single offline target is settled without the server, which sees no call, for
    // authentication and confirmation alike.
    EXPECT_EQ(authenticateAt(params("AUTHENTICATION", {"offline-passcode"})).result,
              (Json{{"pembloStatusCode", 218003}}));
    EXPECT_TRUE(server->calls().empty());
    EXPECT_EQ(run([&](auto done) { kit().pembloConfirmWithPembloUrl(url(), params("CONFIRMATION", {"offline-face"}), done); })
                  .status,
              218003);
    EXPECT_TRUE(server->calls().empty());

    // Two offline targets, or one target that is not offline, take the online road. The canned
    // code 300002 comes back untouched, and the count of two shows one request for each.
    server->reply("/auth/req", Json{{"pembloStatusCode", 300002}});
    EXPECT_EQ(authenticateAt(params("AUTHENTICATION", {"offline-passcode", "offline-face"})).status, 300002);
    EXPECT_EQ(authenticateAt(params("AUTHENTICATION", {"7E2A#2360"})).status, 300002);
    EXPECT_EQ(server->calls().size(), 2u);

    EXPECT_EQ(run([&](auto done) { kit().pembloGetOfflineAuthenticators(params("OFFLINE_GETAUTHENTICATORS"), done); })
                  .result["authenticators"]
                  .size(),
              5u);
}

TEST_F(DevKit, OldFormsUseTheDefaultPaths) {
    server->reply("/custom/list", Json{{"pembloStatusCode", 102200}, {"phase", "RESPONSE"}, {"list", "custom"}});
    PembloUrl custom(server->baseUrl(), std::string("custom/list"), std::nullopt);
    const Completed listed = run([&](auto done) {
        kit().pembloGetAuthenticatorsWithPembloUrl(custom, params("GETAUTHENTICATORS"), done);
    });
    // The reply's phase entry is taken out before the caller sees the result.
    EXPECT_EQ(listed.result, (Json{{"pembloStatusCode", 102200}, {"list", "custom"}}));
    EXPECT_EQ(server->lastCall()->path, "/hosp/app1/custom/list");

    // Here the caller gives just the base address, so the default path is used with the user id in
    // it, and the device id goes into the query.
    run([&](auto done) { kit().pembloGetAuthenticators(server->baseUrl(), params("GETAUTHENTICATORS"), done); });
    EXPECT_EQ(server->lastCall()->path, "/hosp/app1/pemblo/v2/users/user1/authenticators");
    EXPECT_EQ(server->lastCall()->query, "deviceId=dev1");
}

TEST_F(DevKit, ParametersAppToAppRequestsAndBioLevels) {
    // Unset fields are left out rather than written as null, and the user id travels under the key
    // username.
    auto only = std::make_shared<PembloParameters>();
    only->setOperation(std::string("AUTHENTICATION"));
    only->setUserId(std::string("user1"));
    EXPECT_EQ(PembloDevKit::parsePembloParameters(only), (Json{{"operation", "AUTHENTICATION"}, {"username", "user1"}}));

    EXPECT_EQ(PembloDevKit::decodeBase64UrlString("YQ"), platform::bytesOf("a"));
    EXPECT_EQ(PembloDevKit::decodeBase64UrlString("YWI"), platform::bytesOf("ab"));
    EXPECT_EQ(PembloDevKit::decodeBase64UrlString("-_8"), (Bytes{0xFB, 0xFF}));
    EXPECT_FALSE(PembloDevKit::decodeBase64UrlString("Y"));
    EXPECT_FALSE(PembloDevKit::decodeBase64UrlString("Y!=="));

    PembloMessage message(std::string("AUTHENTICATION"), std::string("hosp"), std::string("app1"), std::string("svc1"),
                          std::string("user1"), std::string("client1"), std::string("dev1"),
                          std::vector<std::string>{"7E2A#2360"}, std::nullopt, std::nullopt);
    const std::string link = PembloClientSdk::operationUrl(*message.parseMessage(), "caller://back", "velmora");
    // Parsing opens the envelope, decrypts the message with the current time code and checks its
    // signature, so the link has to be read soon after it was made.
    auto parsed = PembloDevKit::parseUrl(platform::Url::parse(link));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->getUserId(), "user1");
    EXPECT_EQ(parsed->getTargetAuthenticators(), (std::vector<std::string>{"7E2A#2360"}));
    EXPECT_EQ(PembloDevKit::getSourceAppUrl(platform::Url::parse(link)), "caller://back");
    std::string other = link;
    // Both texts are 12 characters long and the payload stays as it was, so the refusal comes from
    // the host alone.
    other.replace(other.find("://operation"), 12, "://elsewhere");
    EXPECT_FALSE(PembloDevKit::getSourceAppUrl(platform::Url::parse(other)));
    EXPECT_FALSE(PembloDevKit::parseUrl(platform::Url::parse(other)));

    // A message whose signature names another user does not open.
    Json plain = *message.plainMessage();
    plain["userId"] = "user2";
    // Sealed with the right code, so it decrypts; the signature kept from the original is what no
    // longer fits.
    auto forged = PembloAESHash::aesEncryptWithString(platform::json::compact(plain),
                                                      PembloTimeBasedOTP::getPasswordWithSeed(appToAppMessageSeed(), 1));
    EXPECT_FALSE(PembloDevKit::parseUrl(platform::Url::parse(PembloClientSdk::operationUrl(*forged, "c://b", "v"))));

    // Nothing has been set yet, so 2 is the default; setting 3 writes it to the user defaults
    // under finger_bioLevel.
    EXPECT_EQ(kit().getBiometricsSecurityLevel("finger"), 2);
    EXPECT_TRUE(kit().setBiometricsSecurityLevel("finger", 3));
    EXPECT_EQ(kit().getBiometricsSecurityLevel("finger"), 3);
    EXPECT_EQ(platform::UserDefaults::standard().integer("finger_bioLevel"), 3);
}

}  // namespace
}  // namespace pemblo::testing
