/*
 * Runs the manager's operations from their start to the announced result against a test server,
 * and checks the result object, the calls the server received and what is left of registrations,
 * offline keys and logs. A test first sets the server's replies, then starts an operation, and
 * compares the announcements with their number before the start. Tests on the first fixture let
 * the FIDO client do its work. Those on the second install a starter that stays quiet and post the
 * client's results themselves, which lets them choose a late, foreign or absent result. The
 * manager is one shared object and runs one operation at a time, so an operation has to end before
 * the next can start.
 */
#include <thread>

#include "auth-service-client/offline/PembloOfflineKeyManager.h"
#include "auth-service-client/offline/PembloOfflineLocalDataManager.h"
#include "auth-service-client/tests/OperationTestSupport.h"
#include "fido-authenticator/asm/AsmDatabase.h"
#include "fido-client/ClientSeams.h"
#include "fido-client/RelyingParty.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/Settings.h"

namespace pemblo::testing {
namespace {

using Keys = PembloOfflineKeyManager;
using Data = PembloOfflineLocalDataManager;

PembloManager& manager() { return PembloManager::PembloMSharedManager(); }

class Manager : public OperationTest {
protected:
    // Registers the OTP authenticator of this device at the test server.
    void registerOtp(Json extension = nullptr) {
        serveRegistration(extension);
        // Counted before the start, because the announcement may already be there when the call
        // returns.
        const size_t before = announced().size();
        ASSERT_TRUE(manager().registrationRequest(server->baseUrl(), parameters("REGISTRATION")));
        ASSERT_TRUE(waitForAnnouncements(before + 1));
        // A failed ASSERT leaves only this helper and the calling test goes on, so tests that need
        // the key check registeredKeyId() themselves before they dereference it.
        ASSERT_EQ(last().status(), 102200) << last().object.value_or(Json()).dump();
    }
    // Starts one operation and gives back its announcement. The checks are EXPECTs because ASSERT
    // cannot be used in a function that returns a value; after a failure the caller therefore
    // still gets whatever last() holds.
    Announced run(const std::function<bool()>& start) {
        const size_t before = announced().size();
        EXPECT_TRUE(start());
        EXPECT_TRUE(waitForAnnouncements(before + 1));
        return last();
    }
    std::vector<std::string> paths() {
        std::vector<std::string> out;
        for (const auto& call : server->calls()) out.push_back(call.path);
        return out;
    }
    // The JSON body of the last call to the suffix; empty, and a failure, when there is none.
    Json sentTo(const std::string& suffix) {
        auto call = callTo(suffix);
        std::optional<Json> body = call ? call->json() : std::nullopt;
        if (!body) ADD_FAILURE() << "no JSON call to " << suffix;
        // The empty object lets the caller go on with value() lookups, which would throw on a null
        // JSON value; the failure has been recorded by then.
        return body.value_or(Json::object());
    }
    std::optional<ReceivedCall> callTo(const std::string& suffix) {
        std::optional<ReceivedCall> found;
        for (const auto& call : server->calls()) {
            // The size test comes first because the subtraction would wrap around for a path
            // shorter than the suffix. For "/hosp/app1/pemblo/v2/reg/res", 28 characters, and
            // "/reg/res", 8, the comparison starts at position 20. Later matches overwrite earlier
            // ones, so the last call wins.
            if (call.path.size() >= suffix.size() && call.path.compare(call.path.size() - suffix.size(), suffix.size(), suffix) == 0) {
                found = call;
            }
        }
        return found;
    }
};

TEST_F(Manager, RegistrationRunsTheRequestPhaseTheFidoClientAndTheSealedResponsePhase) {
    registerOtp();
    EXPECT_EQ(last().object, (Json{{"pembloStatusCode", 102200}}));
    EXPECT_EQ(last().operationId, PembloManager::currentOperationId());
    // Comparing the whole list pins the number of calls and their order: a repeated request or an
    // extra call fails here too.
    EXPECT_EQ(paths(), (std::vector<std::string>{"/hosp/app1/pemblo/v2/reg/req", "/hosp/app1/pemblo/v2/reg/res"}));
    EXPECT_EQ(fidoclient::UafClient::lastRegistrationSender(), "pemblo");
    auto response = callTo("/reg/res");
    ASSERT_TRUE(response && response->sealed());
    EXPECT_EQ(sentTo("/reg/res").value("contextId", ""), "ctx-reg-1");
    EXPECT_TRUE(registeredKeyId());
    EXPECT_FALSE(PembloManager::isOperationRunning());
}

TEST_F(Manager, RequestPhaseFailures) {
    struct Op {
        const char* suffix;
        const char* operation;
        const char* message;
        bool (PembloManager::*start)(const std::string&, const Json&);
    };
    // The message texts are pinned exactly and are not built from the operation's name:
    // confirmation shares the text of authentication, and deregistration has a wording of its own.
    const Op ops[] = {{"/reg/req", "REGISTRATION", "regRequestRequest error.", &PembloManager::registrationRequest},
                      {"/auth/req", "AUTHENTICATION", "authRequestRequest error.", &PembloManager::authenticationRequest},
                      {"/confirm/req", "CONFIRMATION", "authRequestRequest error.", &PembloManager::confirmationRequest},
                      {"/dereg/req", "DEREGISTRATION", "deregistrationRequest error.", &PembloManager::deregistrationRequest}};
    for (const auto& op : ops) {
        SCOPED_TRACE(op.operation);
        auto start = [&] { return (manager().*op.start)(server->baseUrl(), parameters(op.operation)); };
        // No reply object: not an object, or no status.
        for (const char* body : {"[1]", "{\"contextId\":\"c\"}"}) {
            server->reply(op.suffix, TestAuthServer::Reply{200, body, true, {}});
            EXPECT_EQ(run(start).object, (Json{{"pembloStatusCode", 211491}, {"message", op.message}})) << body;
        }
        // The server's own code: its reply is the result.
        server->reply(op.suffix, Json{{"pembloStatusCode", 300001}, {"errorMessage", "unknown user"}});
        // Here the announced object keeps the server's own "errorMessage", and the manager's
        // "message" must not be added to it. In the loop above there was no usable reply, so the
        // manager supplied the text.
        Announced refused = run(start);
        EXPECT_EQ(refused.status(), 300001);
        EXPECT_EQ(refused.object->value("errorMessage", ""), "unknown user");
        EXPECT_FALSE(refused.object->contains("message"));
    }
    // A stopped server: the transport's status-only reply, no message.
    const std::string base = server->baseUrl();
    // The address was copied above because the server object is gone after this line. The expected
    // result has the same status as an unusable reply, but comparing the whole object shows that
    // no message comes with it.
    server.reset();
    EXPECT_EQ(run([&] { return manager().registrationRequest(base, parameters("REGISTRATION")); }).object,
              (Json{{"pembloStatusCode", 211491}}));
}

TEST_F(Manager, FidoClientRefusalAndFidoErrors) {
    // The server phase succeeds and only the text inside the request is unusable, so the failure
    // comes from the FIDO client and carries a different status from those of the request phase.
    server->reply("/reg/req", Json{{"pembloStatusCode", 102200}, {"requests", uafRequests("not a UAF message")}});
    EXPECT_EQ(run([&] { return manager().registrationRequest(server->baseUrl(), parameters("REGISTRATION")); }).object,
              (Json{{"pembloStatusCode", 212255}, {"message", "FidoClient error."}}));

    // Touch ID cancelled by the user: the client's error 3 with the detailed code.
    serveRegistration(nullptr, "7E2A#2300");
    // The outcome has to be queued before the registration starts, since the prompt comes up while
    // the operation runs.
    platform::LocalAuthDevice::shared().pushBiometricOutcome(
        platform::LocalAuthDevice::Outcome::error(platform::LAErrorUserCancel));
    Announced cancelled = run([&] { return manager().registrationRequest(server->baseUrl(), parameters("REGISTRATION")); });
    EXPECT_EQ(cancelled.status(), 212003) << cancelled.object.value_or(Json()).dump();
    EXPECT_TRUE(cancelled.object->contains("vantrellStatusCode"));
    // A cancelled verification ends the operation on the device, so the server must not have
    // received a response phase.
    EXPECT_FALSE(callTo("/reg/res"));
}

TEST_F(Manager, RegistrationMakesTheOfflineKeyAndKeepsWhatTheServerReturns) {
    const Json templates = Json::array({Json{{"uafKeyId", "cGlu"}, {"uafUsrVrfCd", "4"}}});
    server->reply("/reg/res", Json{{"pembloStatusCode", 102200},
                                   {"extension", {{"offlineSeed", "seed-1"}, {"uafRegInfo", templates}}}});
    registerOtp(Json{{"offlineAuthenticationEnabled", "true"}});
    const Json extension = sentTo("/reg/res").value("extension", Json());
    const std::string publicKey = extension.value("offlinePubKey", "");
    // In base64url without padding, 87 characters hold 65 bytes: 63 bytes make 21 groups of 4
    // characters, which is 84, and the 2 bytes left over take 3 more. That is the size of an
    // uncompressed point on a 256-bit curve.
    EXPECT_EQ(publicKey.size(), 87u);
    EXPECT_EQ(extension.value("keyAlg", ""), "256");
    // Ties the three values together: the assertion has to be a signature over the SHA-256 digest
    // of the context id from the request phase, made with the private half of the very key that is
    // sent along.
    EXPECT_TRUE(platform::crypto::EcKeyPair::verifyDigestDer(
        *platform::base64UrlDecode(publicKey), platform::crypto::sha256(platform::bytesOf("ctx-reg-1")),
        *platform::base64UrlDecode(extension.value("regAssertion", ""))));
    EXPECT_TRUE(Keys::isOfflineKeyExist("hosp", "app1", "client1", "user1"));
    EXPECT_EQ(Keys::getOfflineSeed("hosp", "app1", "client1", "user1"), platform::bytesOf("seed-1"));
    // The template the server returned with "uafUsrVrfCd" "4" has to be found under the name
    // "offline-passcode".
    EXPECT_TRUE(Data::isExistTemplateInfo(parameters("X"), "offline-passcode"));

    // The server reports the key as not registered: the user's offline data goes first; the
    // response phase then fails, so the key made for it goes as well.
    serveRegistration(Json{{"offlineAuthenticationKeyRegistered", "false"}, {"offlineAuthenticationEnabled", "true"}});
    server->reply("/reg/res", Json{{"pembloStatusCode", 300100}});
    // Forgets the first registration's calls, so that sentTo below can only find the body of the
    // second one.
    server->clearCalls();
    EXPECT_EQ(run([&] { return manager().registrationRequest(server->baseUrl(), parameters("REGISTRATION")); }).object,
              (Json{{"pembloStatusCode", 300100}}));
    // Shows that a new key was made and sent in this run. Without this check the ones below would
    // also pass if the old key had been deleted and no new one had ever been made.
    EXPECT_TRUE(sentTo("/reg/res").value("extension", Json()).contains("offlinePubKey"));
    EXPECT_FALSE(Keys::isOfflineKeyExist("hosp", "app1", "client1", "user1"));
    // Looks the key up by its stored name as well, so that the test covers the key pair itself and
    // not only the offline key lookup.
    EXPECT_FALSE(Keys::isKeyExist(Keys::keyText("hosp", "app1", "client1", "user1")));
    EXPECT_FALSE(Data::isExistTemplateInfo(parameters("X"), "offline-passcode"));

    // The next operation's bodies carry nothing of this one.
    server->reply("/auth/req", Json{{"pembloStatusCode", 300002}});
    run([&] { return manager().authenticationRequest(server->baseUrl(), parameters("AUTHENTICATION")); });
    // value() gives a null JSON value when the field is absent, so this equality means that the
    // body has no extension, or a null one.
    EXPECT_EQ(sentTo("/auth/req").value("extension", Json()), Json());
}

TEST_F(Manager, AuthenticationCarriesOfflineLogsAndReportsTheToken) {
    registerOtp();
    const Json params = parameters("AUTHENTICATION", {{"targetAuthenticators", {"offline-passcode"}}});
    ASSERT_TRUE(Data::saveLog(params));
    // The text is taken now because the successful sign-in further down deletes the logs.
    const std::string logs = *Data::getLogDataListJson(params);

    // A refused request phase keeps the logs for the next one.
    server->reply("/auth/req", Json{{"pembloStatusCode", 300002}});
    EXPECT_EQ(run([&] { return manager().authenticationRequest(server->baseUrl(), params); }).status(), 300002);
    // The logs travel as one string, exactly the text read above, and not as nested JSON.
    EXPECT_EQ(sentTo("/auth/req").value("extension", Json()), (Json{{"offlineLogs", logs}}));
    EXPECT_TRUE(Data::getLogDataListJson(params));

    serveAuthentication();
    server->reply("/auth/res", Json{{"pembloStatusCode", 102200},
                                    {"ssoToken", {{"SCOPE", "openid"}, {"EXPIRES_IN", "20991231235959"},
                                                  {"REFRESH_TOKEN", "r"}, {"ID_TOKEN", "id-token-7"}, {"ACCESS_TOKEN", "a"}}},
                                    {"extension", {{"failCount", "0"}}},
                                    {"otp", "123456"}});
    Announced result = run([&] { return manager().authenticationRequest(server->baseUrl(), params); });
    // Of the token object only ID_TOKEN reaches the caller; scope, expiry, access token and
    // refresh token are left out. The server's "extension" comes back as "errorCount" and "otp" as
    // "OTP". A new field in the announced object would break this comparison.
    EXPECT_EQ(result.object, (Json{{"pembloStatusCode", 102200}, {"ID_TOKEN", "id-token-7"},
                                   {"errorCount", {{"failCount", "0"}}}, {"OTP", "123456"}}));
    // The logs go only after an operation that succeeded, as the refused attempt above left them
    // in place.
    EXPECT_FALSE(Data::getLogDataListJson(params));
    auto response = callTo("/auth/res");
    ASSERT_TRUE(response && response->sealed());
    EXPECT_TRUE(uafResponseOf(sentTo("/auth/res")).contains("assertions"));

    // A response phase without a reply object.
    server->reply("/auth/res", TestAuthServer::Reply{200, "[]", false, {}});
    // The request phase is still served by the replies set earlier, so only the response phase
    // differs. An array is valid JSON but no reply object, and the result then carries status 0
    // instead of a code from the server.
    EXPECT_EQ(run([&] { return manager().authenticationRequest(server->baseUrl(), params); }).object,
              (Json{{"pembloStatusCode", 0}, {"message", "responds error (error code 0)"}}));
}

TEST_F(Manager, AuthenticationAnswered211503RemovesTheRegistrationSilently) {
    const std::string facet = "ios:bundle-id:com.halvik.velmora";
    struct Case {
        const char* aaid;
        int index;
        // Prompts expected for the sign-in alone: none for the OTP authenticator, one for Touch
        // ID. The check at the end of the loop compares the growth of the counter with it, so a
        // removal that asked again would show as 1 instead of 0, or 2 instead of 1.
        size_t promptsPerSignIn;
    } cases[] = {{kAppAaid, 7, 0}, {"7E2A#2300", 0, 1}};  // OTP, Touch ID
    for (const Case& c : cases) {
        SCOPED_TRACE(c.aaid);
        server->clearCalls();
        serveRegistration(nullptr, c.aaid);
        ASSERT_EQ(run([&] { return manager().registrationRequest(server->baseUrl(), parameters("REGISTRATION")); }).status(),
                  102200);
        const std::string keyId = *registeredKeyId();
        // An empty optional counts as no entries here, so a failed lookup stops the test just as a
        // missing registration does.
        ASSERT_EQ(fidoasm::ZOR_FIDO_ASMDBManager::selectKeyhandleDataWithoutKeyID(c.index, facet).value_or(
                      std::vector<std::string>{}).size(),
                  1u);
        // The server names the registration it asks for, as a relying party does.
        Json policy = acceptedPolicy(c.aaid);
        // The key id in the policy is what later tells the manager which registration to remove.
        // The last part of this test leaves it out and expects the registration to stay.
        policy["accepted"][0][0]["keyIDs"] = Json::array({keyId});
        server->reply("/auth/req", Json{{"pembloStatusCode", 102200}, {"contextId", "ctx-auth-1"},
                                        {"nestedRequests", uafRequests(uafText(Json{{"header", uafHeader("Auth", "sd-auth")},
                                                                                    {"challenge", "YXV0aC1jaGFsbGVuZ2U"},
                                                                                    {"policy", policy}}))}});
        server->reply("/auth/res", Json{{"pembloStatusCode", 211503}});
        const size_t prompts = platform::LocalAuthDevice::shared().evaluationCount();
        // The number is kept for the whole case and not only for the wait, because it is checked
        // again after the removal to show that no second announcement followed.
        const size_t before = announced().size();
        ASSERT_TRUE(manager().authenticationRequest(server->baseUrl(), parameters("AUTHENTICATION")));
        ASSERT_TRUE(waitForAnnouncements(before + 1));
        EXPECT_EQ(last().object, (Json{{"pembloStatusCode", 211503}}));
        // The silent deregistration's own result, once the client is done, reaches nobody. It
        // may start after the announcement: wait for the removal itself.
        auto removed = [&] {
            // Compares with a present but empty list, so a lookup that gives no list does not pass
            // for a removal. The other two conditions wait until the skip flag is down and the
            // client is free; otherwise the next case could meet a busy client.
            return fidoasm::ZOR_FIDO_ASMDBManager::selectKeyhandleDataWithoutKeyID(c.index, facet) ==
                       std::optional<std::vector<std::string>>(std::vector<std::string>{}) &&
                   !PembloSharedData::sharedData().notificationSkipForReREG() &&
                   !fidoclient::ZOR_FIDO_ReturnCallback::sharedObject().isProcessing();
        };
        EXPECT_TRUE(main().runUntil(removed, 60.0)) << "the registration was not removed";
        // Runs what is still queued, so that a wrongly announced deregistration result would have
        // arrived before the count is compared.
        main().runUntilIdle();
        EXPECT_EQ(announced().size(), before + 1);
        EXPECT_FALSE(PembloSharedData::sharedData().notificationSkipForReREG());
        EXPECT_EQ(platform::LocalAuthDevice::shared().evaluationCount() - prompts, c.promptsPerSignIn)
            << "the removal asks for no second verification";
        EXPECT_EQ(fidoasm::ZOR_FIDO_ASMDBManager::selectKeyhandleDataWithoutKeyID(c.index, facet),
                  std::optional<std::vector<std::string>>(std::vector<std::string>{}));
    }

    // An authentication request that names no key id: nothing to remove is known, the
    // registration stays and the answer stands.
    registerOtp();
    serveAuthentication();
    server->reply("/auth/res", Json{{"pembloStatusCode", 211503}});
    EXPECT_EQ(run([&] { return manager().authenticationRequest(server->baseUrl(), parameters("AUTHENTICATION")); }).object,
              (Json{{"pembloStatusCode", 211503}}));
    // Waits for the client to come to rest before looking at the registration. A check made right
    // after the announcement could pass merely because a removal had not started yet.
    EXPECT_TRUE(main().runUntil(
        [] {
            return !PembloSharedData::sharedData().notificationSkipForReREG() &&
                   !fidoclient::ZOR_FIDO_ReturnCallback::sharedObject().isProcessing();
        },
        60.0));
    EXPECT_EQ(fidoasm::ZOR_FIDO_ASMDBManager::selectKeyhandleDataWithoutKeyID(7, facet).value_or(
                  std::vector<std::string>{}).size(),
              1u);
}

TEST_F(Manager, DeregistrationWithAndWithoutUserVerification) {
    registerOtp();
    ASSERT_TRUE(registeredKeyId());
    const std::string keyId = *registeredKeyId();
    // Put in place directly, because the registration above asked for no offline key and the
    // reply's "deleteOfflineKey" needs one to act on.
    Keys::generateOfflineKeyPair("hosp", "app1", "client1", "user1", "ctx");
    // With "noAuthentication" set to "1" the first reply already carries the deregistration
    // message. The FIDO client can run it at once, and the operation ends after a single server
    // call, as the path list below shows.
    server->reply("/dereg/req", Json{{"pembloStatusCode", 102200}, {"noAuthentication", "1"},
                                     {"nestedRequests", uafRequests(deregistrationMessage(keyId))},
                                     {"extension", {{"deleteOfflineKey", "true"}}}});
    server->clearCalls();
    EXPECT_EQ(run([&] { return manager().deregistrationRequest(server->baseUrl(), parameters("DEREGISTRATION")); }).object,
              (Json{{"pembloStatusCode", 102200}}));
    EXPECT_EQ(paths(), std::vector<std::string>{"/hosp/app1/pemblo/v2/dereg/req"});
    EXPECT_FALSE(Keys::isOfflineKeyExist("hosp", "app1", "client1", "user1"));

    registerOtp();
    ASSERT_TRUE(registeredKeyId());
    const std::string second = *registeredKeyId();
    // Without "noAuthentication" the first reply carries an authentication message instead. The
    // user is verified, the sealed answer goes to /dereg/res, and only that reply brings the
    // message that removes the key.
    server->reply("/dereg/req", Json{{"pembloStatusCode", 102200}, {"contextId", "ctx-dereg-1"},
                                     {"nestedRequests", uafRequests(authenticationMessage())}});
    server->reply("/dereg/res", Json{{"pembloStatusCode", 102200}, {"nestedRequests", uafRequests(deregistrationMessage(second))}});
    server->clearCalls();
    EXPECT_EQ(run([&] { return manager().deregistrationRequest(server->baseUrl(), parameters("DEREGISTRATION")); }).object,
              (Json{{"pembloStatusCode", 102200}}));
    EXPECT_EQ(paths(), (std::vector<std::string>{"/hosp/app1/pemblo/v2/dereg/req", "/hosp/app1/pemblo/v2/dereg/res"}));
    EXPECT_TRUE(callTo("/dereg/res").value_or(ReceivedCall{}).sealed());
}

// The FIDO client's results come from the test.
class Scripted : public Manager {
protected:
    // The quiet starter goes in after the base setup so that it is the one in effect. From then on
    // an operation handed to the FIDO client stays open until the test posts a result or the time
    // bound ends it.
    void SetUp() override {
        Manager::SetUp();
        fidoclient::ZOR_FIDO_ClientOperationStarter::install(std::make_shared<QuietStarter>());
    }
    // Builds the result without delivering it. Tests call this while the request it answers is
    // still the current one, keep the URL and post it later, when another result or operation has
    // come in between.
    static std::string resultUrl(const Json& document, const std::optional<std::string>& state = std::nullopt) {
        return QuietStarter::resultUrl(document, state);
    }
    static void post(const std::string& url) { QuietStarter::post(url); }
    static void post(const Json& document, const std::optional<std::string>& state = std::nullopt) {
        QuietStarter::post(document, state);
    }
};

TEST_F(Scripted, OneOperationAtATimeAndEveryResultEndsIt) {
    serveRegistration();
    ASSERT_TRUE(manager().registrationRequest(server->baseUrl(), parameters("REGISTRATION")));
    EXPECT_TRUE(announced().empty());
    EXPECT_TRUE(PembloManager::isOperationRunning());
    const uint64_t first = PembloManager::currentOperationId();
    // Refused: nothing is announced, nothing of the running operation changes.
    EXPECT_FALSE(manager().authenticationRequest(server->baseUrl(), parameters("AUTHENTICATION")));
    EXPECT_EQ(PembloManager::currentOperationId(), first);
    // Only the registration's request phase has reached the server; the refused call must not send
    // anything.
    EXPECT_EQ(server->calls().size(), 1u);

    post(Json{{"errorCode", 0}, {"message", "{\"uafProtocolMessage\":\"[]\"}"}});
    // No wait is needed: the response phase and the announcement have both run by the time post
    // returns.
    ASSERT_EQ(announced().size(), 1u);
    EXPECT_EQ(last().object, (Json{{"pembloStatusCode", 102200}}));
    EXPECT_EQ(last().operationId, first);
    // A second result for the same request belongs to nobody.
    post(Json{{"errorCode", 0}, {"message", "late"}});
    EXPECT_EQ(announced().size(), 1u);
    // The two calls are the request and the response phase of the registration. The late result
    // must not have caused a third.
    EXPECT_EQ(server->calls().size(), 2u);

    // A result that fits no row of the running operation ends it instead of leaving it running.
    serveAuthentication();
    ASSERT_TRUE(manager().authenticationRequest(server->baseUrl(), parameters("AUTHENTICATION")));
    // Reports success but brings no message to send to the server, so the response phase cannot be
    // run and the operation ends with the client error.
    post(Json{{"errorCode", 0}}, std::string("Auth"));
    ASSERT_EQ(announced().size(), 2u);
    EXPECT_EQ(last().object, (Json{{"pembloStatusCode", 212255}, {"message", "FidoClient error."}}));
    EXPECT_FALSE(PembloManager::isOperationRunning());

    ASSERT_TRUE(manager().getAuthenticatorsRequest(server->baseUrl(), parameters("GETAUTHENTICATORS")));
    // A discovery result without discovery data ends its operation in the same way, but this time
    // the announced object has no message.
    post(Json{{"errorCode", 0}}, std::string("Discover"));
    EXPECT_EQ(last().object, (Json{{"pembloStatusCode", 212255}}));
}

TEST_F(Scripted, AResultOfAnEarlierOperationDoesNotEndTheRunningOne) {
    // The first operation hands its request to the FIDO client and is then given up (as the
    // facade does when its caller goes away) before the client answered.
    serveRegistration();
    ASSERT_TRUE(manager().registrationRequest(server->baseUrl(), parameters("REGISTRATION")));
    // Built while the first operation is still the current one, so that it belongs to that
    // operation when it is posted below.
    const std::string lateResult = resultUrl(Json{{"errorCode", 0}, {"message", "{\"uafProtocolMessage\":\"[]\"}"}});
    PembloManager::setIsOperationRunning(false);

    // The next one waits in its request phase (on a thread of its own, as a caller's) when
    // the first one's result comes in.
    serveAuthentication();
    // Holds back the reply, which keeps the second operation in its request phase until
    // releaseHeld(). The start call blocks meanwhile, so it needs its own thread while this one
    // runs the main loop.
    server->hold("/auth/req");
    std::thread second([&] { EXPECT_TRUE(manager().authenticationRequest(server->baseUrl(), parameters("AUTHENTICATION"))); });
    const bool arrived = main().runUntil([&] { return callTo("/auth/req").has_value(); }, 60);
    const uint64_t running = PembloManager::currentOperationId();
    if (arrived) post(lateResult);
    // The server is released and the thread joined before the ASSERT on the arrival. Leaving the
    // test with a joinable thread would end the whole process through std::terminate.
    server->releaseHeld();
    second.join();
    ASSERT_TRUE(arrived);
    EXPECT_TRUE(announced().empty()) << last().object.value_or(Json()).dump();
    EXPECT_FALSE(callTo("/reg/res")) << "the late result ran a response phase";
    EXPECT_TRUE(PembloManager::isOperationRunning());

    // The running operation's own result still ends it.
    post(Json{{"errorCode", 3}, {"vantrellStatusCode", 0x10005}});
    ASSERT_EQ(announced().size(), 1u);
    EXPECT_EQ(last().object, (Json{{"pembloStatusCode", 212003}, {"vantrellStatusCode", 0x10005}}));
    EXPECT_EQ(last().operationId, running);
}

TEST_F(Scripted, FidoErrorsAndSilentDeregistrations) {
    serveAuthentication();
    ASSERT_TRUE(manager().authenticationRequest(server->baseUrl(), parameters("AUTHENTICATION")));
    post(Json{{"errorCode", 3}, {"vantrellStatusCode", 0x10005}});
    EXPECT_EQ(last().object, (Json{{"pembloStatusCode", 212003}, {"vantrellStatusCode", 0x10005}}));

    // Two silent deregistrations under way: both results are swallowed, whatever they say,
    // and only the running deregistration's own result is reported.
    auto& shared = PembloSharedData::sharedData();
    // Setting the flag works as a count: two calls mean two results to swallow, and the flag reads
    // false only after both have come.
    shared.setNotificationSkipForReREG(true);
    shared.setNotificationSkipForReREG(true);
    server->reply("/dereg/req", Json{{"pembloStatusCode", 102200}, {"noAuthentication", "1"},
                                     {"nestedRequests", uafRequests(deregistrationMessage("a2V5"))}});
    ASSERT_TRUE(manager().deregistrationRequest(server->baseUrl(), parameters("DEREGISTRATION")));
    // Taken before the silent results are posted, so that it stays the answer to the running
    // deregistration.
    const std::string own = resultUrl(Json{{"errorCode", 0}});
    post(Json{{"errorCode", 0}}, std::string("Dereg"));
    post(Json{{"errorCode", 1}}, std::string("Dereg"));
    // The one announcement is still that of the authentication above. The second silent result
    // reports an error, which shows that the swallowing does not depend on the outcome.
    EXPECT_EQ(announced().size(), 1u);
    EXPECT_FALSE(shared.notificationSkipForReREG());
    post(own);
    ASSERT_EQ(announced().size(), 2u);
    EXPECT_EQ(last().object, (Json{{"pembloStatusCode", 102200}}));
}

TEST_F(Scripted, AFidoResultThatNeverComesEndsTheOperationAtTheBound) {
    struct Case {
        const char* name;
        std::optional<double> setting;
        double bound;
        const char* operation;
        bool (PembloManager::*start)(const std::string&, const Json&);
    } cases[] = {{"registration, default bound", std::nullopt, 120.0, "REGISTRATION", &PembloManager::registrationRequest},
                 {"authentication, bound from the setting", 5.0, 5.0, "AUTHENTICATION",
                  &PembloManager::authenticationRequest}};
    auto& client = fidoclient::ZOR_FIDO_ReturnCallback::sharedObject();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case with the default bound has to come first: the loop does not put the setting
        // back, so a case after this write would run with 5 seconds instead of 120.
        if (c.setting) platform::EditionSettings::shared().set("fidoResultTimeoutSeconds", *c.setting);
        serveRegistration();
        serveAuthentication();
        const size_t before = announced().size();
        ASSERT_TRUE((manager().*c.start)(server->baseUrl(), parameters(c.operation)));
        // The FIDO client's operation waits on a screen nobody answers.
        const uint64_t forgotten = client.activeOperation();
        // Zero stands for no active operation, so this makes sure that the request really reached
        // the client before time is moved on.
        ASSERT_NE(forgotten, 0u);
        // Stops half a second short of the bound, at 119.5 and 4.5 seconds, where nothing may have
        // ended yet. The next half second reaches the bound exactly, and that already has to end
        // the operation.
        advance(c.bound - 0.5);
        EXPECT_EQ(announced().size(), before);
        EXPECT_TRUE(PembloManager::isOperationRunning());
        advance(0.5);
        ASSERT_EQ(announced().size(), before + 1);
        EXPECT_EQ(last().object, (Json{{"pembloStatusCode", 212255}, {"message", "FidoClient result timed out."}}));
        EXPECT_FALSE(PembloManager::isOperationRunning());

        // The FIDO client is free at once, before the forgotten screen is answered.
        EXPECT_FALSE(client.isProcessing());
        ASSERT_TRUE(manager().getAuthenticatorsRequest(server->baseUrl(), parameters("GETAUTHENTICATORS")));
        EXPECT_EQ(announced().size(), before + 1) << last().object.value_or(Json()).dump();
        // The forgotten operation answers after all: it is not taken for the running one's.
        {
            // Makes the answer below count as coming from the forgotten operation. The inner block
            // ends the scope before the next post, which is meant for the running one.
            fidoclient::ZOR_FIDO_OperationScope scope(forgotten);
            fidoclient::ZOR_FIDO_ClientAnswer::post(Json{{"errorCode", 0}, {"message", "late"}});
        }
        EXPECT_EQ(announced().size(), before + 1);
        EXPECT_TRUE(PembloManager::isOperationRunning());
        // Ends the running operation with its own result, so that the next case can start one.
        post(Json{{"errorCode", 0}}, std::string("Discover"));
        EXPECT_EQ(announced().size(), before + 2);
    }
}

TEST_F(Scripted, SilentDeregistrationsAreBounded) {
    auto& shared = PembloSharedData::sharedData();
    // Asks for more than the limit, so the count has to stop there. The expectation holds only
    // while the limit is 20 or less; a larger one needs more rounds here.
    for (int i = 0; i < 20; ++i) shared.setNotificationSkipForReREG(true);
    EXPECT_EQ(shared.suppressedDeregistrations(), static_cast<int>(PembloSharedData::kMaxSilentDeregistrations));
    // Results that never came stop being awaited at the bound: the next deregistration's
    // own result is reported.
    advance(120);
    EXPECT_FALSE(shared.notificationSkipForReREG());
    server->reply("/dereg/req", Json{{"pembloStatusCode", 102200}, {"noAuthentication", "1"},
                                     {"nestedRequests", uafRequests(deregistrationMessage("a2V5"))}});
    ASSERT_TRUE(manager().deregistrationRequest(server->baseUrl(), parameters("DEREGISTRATION")));
    // Had even one awaited silent result been left over, this one would be swallowed in its place
    // and no announcement would follow.
    post(Json{{"errorCode", 0}}, std::string("Dereg"));
    ASSERT_EQ(announced().size(), 1u);
    EXPECT_EQ(last().object, (Json{{"pembloStatusCode", 102200}}));
}

TEST_F(Scripted, AuthenticatorListDropsThePhaseFields) {
    ASSERT_TRUE(manager().getAuthenticatorsRequest(server->baseUrl(), parameters("GETAUTHENTICATORS")));
    post(Json{{"errorCode", 0}, {"discoveryData", {{"availableAuthenticators", Json::array()}}}}, std::string("Discover"));
    ASSERT_EQ(announced().size(), 1u);
    // The discovery data lists no authenticator, yet the result has one, so the list does not come
    // from the FIDO client's answer. Comparing the whole object makes any further field in it a
    // failure.
    EXPECT_EQ(last().object, (Json{{"pembloStatusCode", 102200},
                                   {"authenticators", Json::array({{{"aaid", "0012#0001"}, {"registered", true}}})}}));
    EXPECT_EQ(server->lastCall()->path, "/hosp/app1/pemblo/v2/users/user1/authenticators");
}

}  // namespace
}  // namespace pemblo::testing
