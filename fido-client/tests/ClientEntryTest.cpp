/*
 * Tests the client's entry point: a transport URL is taken or refused, its json is decoded, and
 * the operation goes to a recording starter that stands in for the real ones. Each test hands over
 * a URL with a fresh answer key, then looks at what the starter recorded and opens the answer with
 * that key. Decoding failures have to produce an answer without reaching the starter. The current
 * header, request item and next-policy mode are shared state that each request sets anew, so
 * tables of cases rebuild the fixture between their rows.
 */
#include "fido-client/ClientEntry.h"
#include "fido-client/UafJson.h"
#include "fido-client/tests/FidoClientTestSupport.h"
#include "platform/foundation/Bundle.h"

namespace fidoclient::testing {
namespace {

// Another application's entry comes first and holds "k1", so code that took the first entry, or
// ignored the AppID, would find keys that do not belong to the caller.
Json appRegs(const std::string& appID, const std::vector<std::string>& keyIDs) {
    return Json{{"statusCode", 0},
                {"responseData", {{"appRegs", Json::array({{{"appID", "https://other.example"}, {"keyIDs", {"k1"}}},
                                                           {{"appID", appID}, {"keyIDs", keyIDs}}})}}}};
}

std::shared_ptr<ZOR_FIDO_AuthenticatorInfo> entryAuthenticator(uint8_t index, const std::string& aaid) {
    return fidoasm::ZOR_FIDO_AuthenticatorInfoBuilder::builderFromDictionary(
        Json{{"authenticatorIndex", index}, {"aaid", aaid}});
}

class ClientEntryTest : public FidoClientTest {
protected:
    void SetUp() override {
        FidoClientTest::SetUp();
        // The same identifier as the default source in handOver, so the caller and this
        // application coincide unless a test passes another source.
        platform::Bundle::main().setIdentifier("com.halvik.velmora");
    }

    // Hands a transport URL straight to the client, as the relying-party half would, with
    // an answer key the slot also holds.
    bool handOver(const std::string& type, const std::string& state, const std::string& json,
                  const std::string& source = "com.halvik.velmora") {
        std::string key = ZOR_FIDO_SeckeyManager::generateRandomNumber();
        ZOR_FIDO_AnswerKeySlot::set(key);
        // The json goes in unescaped, so it must already be fit for a query: base64url text is,
        // and a test that wants "!!" has to pass "%21%21".
        std::string url = "FidoUAFClient1://x-callback-url/" + type +
                          "?x-success=pemblo://x-callback-url/UAF_OPERATION_RESULT&key=" + key + "&state=" + state +
                          "&json=" + json;
        return client().callFidoClient(nullptr, platform::Url::parse(url), source, nullptr);
    }
    static KVLFidoClient& client() { return *ZOR_FIDO_ClientConnector::getFidoClientInstance(); }

    // Fails the test on any count but one and then returns nothing, so that a missing answer is
    // never indexed.
    std::optional<Json> onlyAnswer() {
        auto all = answers();
        EXPECT_EQ(all.size(), 1u);
        if (all.size() != 1) return std::nullopt;
        return openAnswer(all[0]);
    }

    static std::string deregistration(const std::string& appID, const Json& authenticators) {
        return transportJson(uafMessage(Json::array(
            {{{"header", header("Dereg", Json{{"major", 1}, {"minor", 0}}, Json{{"appID", appID}})},
              {"authenticators", authenticators}}})));
    }

};

TEST_F(ClientEntryTest, UafxTypeTableOrder) {
    const char* names[] = {"DISCOVER",      "DISCOVER_RESULT",      "CHECK_POLICY", "CHECK_POLICY_RESULT",
                           "UAF_OPERATION", "UAF_OPERATION_RESULT", "UAF_OPERATION_COMPLETION_STATUS"};
    // The position in the table is the contract, because callers look a type up by number. An
    // index just past the end gives an empty string.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(ZOR_FIDO_UAFxTypeMessage::getUAFxType(i), names[i]);
    EXPECT_EQ(ZOR_FIDO_UAFxTypeMessage::getUAFxType(7), "");
}

TEST_F(ClientEntryTest, QueryParsing) {
    // The two parsers treat "=" differently. This one drops "d=x=y" for its second "=", while
    // parseQueryString splits at the first, so "x=1=2" gives "1=2". Both skip an item without "=",
    // and "e=" stays as an empty value here.
    EXPECT_EQ(KVLFidoClient::parseURLParams("a=1&b=%E2%9C%93&c&d=x=y&e="),
              (std::map<std::string, std::string>{{"a", "1"}, {"b", "\xE2\x9C\x93"}, {"e", ""}}));
    EXPECT_EQ(KVLFidoClient::parseQueryString("a%20b=c%2Fd&skip&x=1=2"),
              (std::map<std::string, std::string>{{"a b", "c/d"}, {"x", "1=2"}}));
}

TEST_F(ClientEntryTest, RegistrationIsStartedFromTheDecodedMessage) {
    Json criteria{{"aaid", Json::array({"AAAA#0001"})}};
    Json op{{"header", header("Reg")},
            {"challenge", "Y2hhbGxlbmdl"},
            {"username", "alice"},
            {"policy", {{"accepted", Json::array({Json::array({criteria})})}}}};
    // The source differs from the bundle identifier, which shows that the caller ID is built from
    // the source.
    ASSERT_TRUE(handOver("UAF_OPERATION", "Reg", transportJson(uafMessage(Json::array({op}))), "my.app"));
    EXPECT_EQ(ZOR_FIDO_ClientState::callerId(), "ios:bundle-id:my.app");
    ASSERT_EQ(starter->registrations.size(), 1u);
    auto request = starter->registrations[0];
    // The request must carry the very header that is current, not an equal copy, and the same goes
    // for the request item below.
    EXPECT_EQ(request->header(), ZOR_FIDO_OperationHeader::getOperationHeader());
    EXPECT_EQ(request->header()->upv()->major(), 1);
    EXPECT_EQ(request->header()->upv()->minor(), 0);
    EXPECT_EQ(request->header()->op(), "Reg");
    EXPECT_EQ(request->header()->appID(), "https://rp.example/app");
    EXPECT_EQ(request->header()->serverData(), "sd-1");
    EXPECT_EQ(request->challenge(), "Y2hhbGxlbmdl");
    EXPECT_EQ(request->username(), "alice");
    ASSERT_EQ(request->policy()->getAcceptedGroups().size(), 1u);
    EXPECT_EQ(request->policy()->getAcceptedGroups()[0][0]->aaid(), std::vector<std::string>{"AAAA#0001"});
    EXPECT_EQ(ZOR_FIDO_ClientState::currentRequestItem(), ZOR_FIDO_JsonDataParsing::getUafdataItem());
    // The client adds no answer of its own: the only one is the document the starter gave.
    EXPECT_EQ(onlyAnswer(), starter->answerDocument);
}

TEST_F(ClientEntryTest, NextPolicyModeFollowsEachAuthentication) {
    // The two requests follow each other directly, so the first must be answered before the second
    // is handed over.
    starter->answerAtOnce = true;
    Json ops = Json::array({{{"header", header("Auth")}, {"challenge", "Y2g"}}});
    // This text, sent beside the operations, is what turns the mode on, so its spelling has to
    // stay as it is.
    ASSERT_TRUE(handOver("UAF_OPERATION", "Auth", transportJson(uafMessage(ops, Json("NetxPolicyIsEnabled")))));
    EXPECT_TRUE(ZOR_FIDO_ClientState::nextPolicyMode());
    ASSERT_TRUE(handOver("UAF_OPERATION", "Auth", transportJson(uafMessage(ops))));
    // A message without the text must switch the mode off again, or one authentication's setting
    // would carry over into the next.
    EXPECT_FALSE(ZOR_FIDO_ClientState::nextPolicyMode());
    ASSERT_EQ(starter->authentications.size(), 2u);
    // A transaction missing from the message arrives as an empty array, not as null.
    EXPECT_EQ(starter->authentications[1]->transaction(), Json::array());
}

TEST_F(ClientEntryTest, DecodingFailuresAreAnsweredWithTheirStatus) {
    Json regOp{{"header", header("Reg")}, {"challenge", "c"}};
    // The status shows how far decoding got: 0x30200 when the json is empty or does not decode,
    // 0x30232 when it holds no message or no operation in a supported version, and 0x30202 when
    // the op is unknown.
    struct Case {
        const char* name;
        std::string json;
        uint32_t status;
        const char* log;
    } cases[] = {
        {"empty json", "", 0x30200, "Occurred an error : 0x30200"},
        {"not base64url", "%21%21", 0x30200, "Occurred an error : 0x30200"},
        {"no message", base64UrlEncodeText("{\"a\":1}"), 0x30232, "Occurred an error : 0x30232"},
        {"only version 1.1",
         transportJson(uafMessage(Json::array({{{"header", header("Reg", Json{{"major", 1}, {"minor", 1}})}}}))),
         0x30232, "Occurred an error : 0x30232"},
        {"unknown op", transportJson(uafMessage(Json::array({{{"header", header("Sign")}}}))), 0x30202,
         "Occurred an error : 0x30202"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rebuilds the fixture by hand so each case starts without earlier answers, log lines or
        // recorded calls. Tearing down first and setting up last keeps the pairs balanced with the
        // framework's own calls around the test.
        FidoClientTest::TearDown();
        SetUp();
        // Failures found while decoding are answered before the hand-over returns.
        EXPECT_TRUE(handOver("UAF_OPERATION", "Reg", c.json));
        EXPECT_TRUE(logged(c.log));
        EXPECT_EQ(onlyAnswer(), (Json{{"errorCode", 255}, {"vantrellStatusCode", c.status}}));
        EXPECT_FALSE(ZOR_FIDO_ReturnCallback::sharedObject().isProcessing());
        // The hand-over counts as taken even though decoding failed; the failure travels in the
        // answer and no operation is started.
        EXPECT_TRUE(starter->registrations.empty());
    }
}

TEST_F(ClientEntryTest, OtherTypesAndHosts) {
    // The completion status has no handler: errorCode 0 with the client's plain status.
    ASSERT_TRUE(handOver("UAF_OPERATION_COMPLETION_STATUS", "Notify", "e30"));
    EXPECT_EQ(onlyAnswer(), (Json{{"errorCode", 0}, {"vantrellStatusCode", 0x30000}}));

    // Sent by the relying-party half it names no x-success, so the notification has no URL.
    ASSERT_TRUE(ZOR_FIDO_ClientConnector::notifyUafResult(std::string("{}"), 1200));
    ASSERT_EQ(answers().size(), 2u);
    // An entry is recorded for the notification, but it is empty because there is no URL to open.
    EXPECT_FALSE(answers()[1]);
    EXPECT_FALSE(ZOR_FIDO_ReturnCallback::sharedObject().isProcessing());

    // Another host is not taken: no answer, and the client stays free.
    EXPECT_FALSE(client().callFidoClient(nullptr, platform::Url::parse("FidoUAFClient1://elsewhere/DISCOVER?json=e30"),
                                         "app", nullptr));
    EXPECT_FALSE(client().callFidoClient(nullptr, std::nullopt, "app", nullptr));
    // Neither refused call, the foreign host or the absent URL, may add to the two answers from
    // above.
    EXPECT_EQ(answers().size(), 2u);
    EXPECT_TRUE(client().isFidoClientReady());

    // The policy check gets the "json" text as it came.
    ASSERT_TRUE(handOver("CHECK_POLICY", "CheckPolicy", "eyJ9"));
    EXPECT_EQ(starter->policyChecks, std::vector<std::optional<std::string>>{std::string("eyJ9")});
}

TEST_F(ClientEntryTest, WithoutInstalledOperationsARequestStillGetsOneAnswer) {
    // Removes the recording starter, so the client itself has to answer a request that nobody can
    // carry out.
    ZOR_FIDO_ClientOperationStarter::install(nullptr);
    ASSERT_TRUE(handOver("DISCOVER", "Discover", "e30"));
    EXPECT_EQ(onlyAnswer(), (Json{{"errorCode", 255}, {"vantrellStatusCode", 0x30200}}));
}

TEST_F(ClientEntryTest, DeregistrationListsTheKeysTheAuthenticatorsHold) {
    starter->infos = AuthenticatorInfoList{entryAuthenticator(0, "AAAA#0001"), entryAuthenticator(1, "BBBB#0002")};
    std::string appID = "ios:bundle-id:com.halvik.velmora";
    starter->heldKeys[0] = appRegs(appID, {"k1", "k2"});
    starter->heldKeys[1] = appRegs(appID, {"k2"});
    // Listed with k2 before k1, the reverse of how authenticator 0 holds them, to show whose order
    // wins. The last key is held by nobody and has to drop out.
    Json listed = Json::array({{{"aaid", "AAAA#0001"}, {"keyID", "k2"}},
                               {{"aaid", "AAAA#0001"}, {"keyID", "k1"}},
                               {{"aaid", "CCCC#0003"}, {"keyID", "unknown"}}});
    // An empty AppID stands for the calling application.
    ASSERT_TRUE(handOver("UAF_OPERATION", "Dereg", deregistration("", listed)));
    EXPECT_EQ(starter->infoRequests, std::vector<std::string>{appID});
    // The replacement is also written into the current request item, not just used for the lookup.
    EXPECT_EQ(ZOR_FIDO_JsonDataParsing::getUafdataItem()->getAppID(), appID);

    // Registrations are asked for once per authenticator, in list order, and not once per listed
    // key.
    ASSERT_EQ(starter->asmRequests.size(), 2u);
    EXPECT_EQ(starter->asmRequests[0], (Json{{"requestType", "GetRegistrations"},
                                      {"asmVersion", {{"major", 1}, {"minor", 0}}},
                                      {"authenticatorIndex", 0}}));
    EXPECT_EQ(starter->asmRequests[1]["authenticatorIndex"], 1);
    EXPECT_EQ(starter->asmCallerIds[0], appID);

    ASSERT_EQ(starter->deregistrations.size(), 1u);
    auto request = starter->deregistrations[0];
    EXPECT_EQ(request->header()->appID(), appID);
    std::vector<std::pair<std::string, std::string>> keys;
    for (const auto& entry : request->authenticators()) keys.emplace_back(*entry->aaid(), *entry->keyID());
    // Per entryAuthenticator, in the message's order; k2 is held by both.
    EXPECT_EQ(keys, (std::vector<std::pair<std::string, std::string>>{
                        {"AAAA#0001", "k2"}, {"AAAA#0001", "k1"}, {"AAAA#0001", "k2"}}));
}

TEST_F(ClientEntryTest, DeregistrationWithoutAMatchAnswers0x30005Once) {
    std::string appID = "https://rp.example/app";
    Json listed = Json::array({{{"aaid", "AAAA#0001"}, {"keyID", "absent"}}});
    // Each case changes one thing in an arrangement that is set up anew. An empty authenticator
    // list counts as no match, 0x30005, whereas having no list at all is a failure of its own,
    // 0x30052.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        uint32_t status;
    } cases[] = {
        {"key not registered", [&] { starter->heldKeys[0] = appRegs(appID, {"k1"}); }, 0x30005},
        {"registrations unreadable", [&] { starter->heldKeys.erase(0); }, 0x30005},
        {"registrations empty", [&] { starter->heldKeys[0] = Json::object(); }, 0x30005},
        {"no authenticators", [&] { starter->infos = AuthenticatorInfoList{}; }, 0x30005},
        {"GetInfo failed", [&] { starter->infos.reset(); }, 0x30052},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FidoClientTest::TearDown();
        SetUp();
        starter->infos = AuthenticatorInfoList{entryAuthenticator(0, "AAAA#0001")};
        starter->heldKeys[0] = appRegs(appID, {"k1"});
        // Runs after the defaults are in place, so that its change is not overwritten. The lambdas
        // reach the starter through the fixture and therefore see the one SetUp has just made.
        c.arrange();
        EXPECT_TRUE(handOver("UAF_OPERATION", "Dereg", deregistration(appID, listed)));
        EXPECT_EQ(onlyAnswer(), (Json{{"errorCode", 255}, {"vantrellStatusCode", c.status}}));
        EXPECT_TRUE(starter->deregistrations.empty());
    }
}

}  // namespace
}  // namespace fidoclient::testing
