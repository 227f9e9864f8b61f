/*
 * Checks the half of the client that a relying party calls: building request URLs, handing
 * requests over, and reading the answers. Building a URL through ZOR_FIDO_Operations only stores a
 * fresh key in the answer key slot, while a call on UafClient also opens a request, which the
 * starter double counts and may answer at once. Only one request can be open at a time, and that
 * state is shared by all threads, so several tests hold a request open by turning answerAtOnce off
 * or by blocking in a policy check. Answers arrive as URLs in a notification, and the readers turn
 * them back into documents.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "fido-client/ClientEntry.h"
#include "fido-client/tests/FidoClientTestSupport.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"

namespace fidoclient::testing {
namespace {

// 43 characters of this alphabet is the length of 32 bytes in base64url without padding: 256 bits
// at 6 bits each need 42.7 characters, rounded up.
bool isAnswerKey(const std::string& key) {
    return key.size() == 43 &&
           key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") == std::string::npos;
}

class RelyingPartyTest : public FidoClientTest {
protected:
    void SetUp() override {
        FidoClientTest::SetUp();
        // The caller id is built from this identifier; the discovery test expects it after the
        // "ios:bundle-id:" prefix.
        platform::Bundle::main().setIdentifier("com.halvik.velmora");
    }
    // The "Reg" in the header makes this a registration, whichever entry point it is handed to.
    static std::string registrationMessage() {
        return uafMessage(Json::array({{{"header", header("Reg")}, {"challenge", "Y2g"}, {"username", "alice"}}}));
    }
};

TEST_F(RelyingPartyTest, DiscoveryUrlForPemblo) {
    // Without an answer the request stays open, so currentRequest() can still be read further
    // down.
    starter->answerAtOnce = false;
    std::string url = ZOR_FIDO_Operations::discover("pemblo");
    // The slot holds the key of the latest URL only, so it has to be read before the next one is
    // built.
    std::string key = ZOR_FIDO_AnswerKeySlot::get();
    EXPECT_TRUE(isAnswerKey(key));
    EXPECT_EQ(url, "FidoUAFClient1://x-callback-url/DISCOVER?x-success=pemblo://x-callback-url/DISCOVER_RESULT&key=" +
                       key + "&state=Discover&json=e30");
    // A new key for every URL.
    EXPECT_NE(ZOR_FIDO_Operations::discover("pemblo"), url);

    ASSERT_TRUE(UafClient::discover("pemblo"));
    // The count is 1 although two discovery URLs were built before: building a URL starts nothing.
    EXPECT_EQ(starter->discoveries, 1);
    auto request = ZOR_FIDO_ClientState::currentRequest();
    EXPECT_EQ(request.xSuccess, "pemblo://x-callback-url/DISCOVER_RESULT");
    EXPECT_EQ(request.state, "Discover");
    // The slot has moved on to the key that the hand-over itself made.
    EXPECT_EQ(request.answerKey, ZOR_FIDO_AnswerKeySlot::get());
    EXPECT_EQ(request.callerId, "ios:bundle-id:com.halvik.velmora");
}

TEST_F(RelyingPartyTest, TransportDocumentsAndUrls) {
    auto message = ZOR_FIDO_UafMessage::newBuilder(registrationMessage(), Json("NetxPolicyIsEnabled"));
    // The message is a registration but "Auth" is passed in: the state parameter follows this
    // argument, not the message header.
    std::string url = *ZOR_FIDO_Operations::processUafOperation(message, "pemblo", "Auth");
    auto parsed = platform::Url::parse(url);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->path, "/UAF_OPERATION");
    auto params = KVLFidoClient::parseURLParams(*parsed->query);
    EXPECT_EQ(params["x-success"], "pemblo://x-callback-url/UAF_OPERATION_RESULT");
    EXPECT_EQ(params["state"], "Auth");
    // Unpacks the layers from the outside in: the json parameter is base64url text of a document,
    // and that document's "message" is itself JSON kept as a string.
    Json document = *platform::json::parseObject(*base64UrlDecodeText(params["json"]));
    // This is the four-letter string "null", not a JSON null.
    EXPECT_EQ(document["channelBindings"], "null");
    Json inner = *platform::json::parseObject(document["message"].get<std::string>());
    EXPECT_EQ(inner["additionalData"], "NetxPolicyIsEnabled");
    EXPECT_EQ(inner["uafProtocolMessage"], (*platform::json::parseObject(registrationMessage()))["uafProtocolMessage"]);

    std::string policy = *ZOR_FIDO_Operations::checkPolicy(std::string("{\"uafProtocolMessage\":\"[]\"}"), "pemblo");
    // The key differs on every call, so only the text on either side of it can be compared.
    EXPECT_NE(policy.find("FidoUAFClient1://x-callback-url/CHECK_POLICY?x-success=pemblo://x-callback-url/"
                          "CHECK_POLICY_RESULT&key="),
              std::string::npos);
    EXPECT_NE(policy.find("&state=CheckPolicy&json="), std::string::npos);

    // A completion notice expects no answer back, so its URL goes straight to the key without an
    // x-success part.
    std::string notify = *ZOR_FIDO_Operations::notifyUafResult(std::string("{}"), 1200);
    std::string prefix = "FidoUAFClient1://x-callback-url/UAF_OPERATION_COMPLETION_STATUS?key=";
    // rfind with position 0 tests for a prefix. It is an ASSERT because the substr calls below
    // count from the end of that prefix.
    ASSERT_EQ(notify.rfind(prefix, 0), 0u);
    EXPECT_TRUE(isAnswerKey(notify.substr(prefix.size(), 43)));
    // The 23 characters are "&state=Notify&json=" (19) and the first four of the encoded JSON,
    // which stand for its first three bytes. The full text is compared on the next line, before
    // encoding.
    EXPECT_EQ(notify.substr(prefix.size() + 43, 23), "&state=Notify&json=eyJt");
    EXPECT_EQ(ZOR_FIDO_ClientConnectParser::toUafNotifyResultJson("{}", 1200), R"({"message":"{}","responseCode":1200})");
}

TEST_F(RelyingPartyTest, ReadingResultUrls) {
    // Result URLs have no '?'. The parameters follow the path directly, each after an '&', so an
    // ordinary query lookup would find none.
    auto params = UafUtil::handleOpenURL(platform::Url::parse("pemblo://x-callback-url/UAF_OPERATION_RESULT&state=Reg&json=abc"));
    ASSERT_TRUE(params);
    EXPECT_EQ(*params, (UrlParams{{"state", "Reg"}, {"json", "abc"}}));
    EXPECT_FALSE(UafUtil::handleOpenURL(platform::Url::parse("pemblo://other-host/UAF_OPERATION_RESULT&state=Reg&json=abc")));
    // Only the names ending in _RESULT are answers; the name of the request itself is refused.
    EXPECT_FALSE(UafUtil::handleOpenURL(platform::Url::parse("pemblo://x-callback-url/UAF_OPERATION&state=Reg&json=abc")));
    EXPECT_TRUE(logged("\n url isn't matched with UAFxType"));
    auto skipped = UafUtil::handleOpenURL(
        platform::Url::parse("pemblo://x-callback-url/DISCOVER_RESULT&state=a=b&json=%41&flag"));
    // "state=a=b" is dropped for its second '=' and "flag" for having none, while %41 is decoded
    // to "A". A value must therefore not contain a bare '=', which also rules out base64 padding.
    EXPECT_EQ(*skipped, (UrlParams{{"json", "A"}}));
}

TEST_F(RelyingPartyTest, RegistrationRoundTripThroughTheNotification) {
    // The starter answers with this document during the hand-over, so it must be set before the
    // request is made.
    starter->answerDocument = Json{{"errorCode", 0}, {"message", "{\"uafProtocolMessage\":\"[]\"}"}};
    ASSERT_TRUE(UafClient::processRegistrationRequest(registrationMessage(), "pemblo"));
    EXPECT_EQ(UafClient::lastRegistrationSender(), "pemblo");
    ASSERT_EQ(starter->registrations.size(), 1u);
    EXPECT_EQ(starter->registrations[0]->username(), "alice");
    // By the time the call returns the request has been answered and closed.
    EXPECT_FALSE(ZOR_FIDO_ReturnCallback::sharedObject().isProcessing());

    ASSERT_EQ(answers().size(), 1u);
    ASSERT_TRUE(answers()[0]);
    EXPECT_EQ(answers()[0]->rfind("pemblo://x-callback-url/UAF_OPERATION_RESULT&state=Reg&json=", 0), 0u);
    auto params = UafUtil::handleOpenURL(platform::Url::parse(*answers()[0]));
    ASSERT_TRUE(params);
    // Just state and json: the answer URL does not carry the key.
    EXPECT_EQ(params->size(), 2u);
    // Reading the data uses it up, so the parsed document is kept for both of the checks that
    // follow.
    Json document = *UafUtil::parseSecuredClientData(params->at("json"));
    EXPECT_EQ(document, starter->answerDocument);
    EXPECT_EQ(UafClient::getResultCode(document), 0);
    EXPECT_FALSE(UafUtil::parseSecuredClientData(params->at("json")));  // once only
}

TEST_F(RelyingPartyTest, RefusedHandOversGetNoAnswer) {
    // Missing text, broken JSON and JSON that is not an object are all refused. The false return
    // is the caller's only sign, as no notification follows.
    EXPECT_FALSE(UafClient::processRegistrationRequest(std::nullopt, "pemblo"));
    EXPECT_FALSE(UafClient::processRegistrationRequest(std::string("{not json"), "pemblo"));
    EXPECT_FALSE(UafClient::processDeregistrationRequest(std::string("[1,2]"), "pemblo"));
    EXPECT_FALSE(UafClient::checkPolicy(std::nullopt, "pemblo"));
    EXPECT_TRUE(answers().empty());
    // A flag left set here would make the next valid request look like a second one and be
    // refused.
    EXPECT_FALSE(ZOR_FIDO_ReturnCallback::sharedObject().isProcessing());
}

TEST_F(RelyingPartyTest, ASecondHandOverBeforeTheAnswerIsRefused) {
    starter->answerAtOnce = false;
    // Leaves a request open for the rest of the test, until the answer is posted by hand.
    ASSERT_TRUE(UafClient::processAuthenticationRequest(registrationMessage(), "pemblo"));
    std::string key = ZOR_FIDO_AnswerKeySlot::get();
    EXPECT_FALSE(UafClient::discover("pemblo"));
    EXPECT_FALSE(UafClient::processAuthenticationRequest(registrationMessage(), "pemblo"));
    EXPECT_TRUE(logged("Occurred an error : 0x40303"));
    EXPECT_EQ(ZOR_FIDO_AnswerKeySlot::get(), key);  // the refused requests made no key
    EXPECT_EQ(starter->registrations.size(), 1u);  // the message decides the operation

    // The client itself also refuses while busy, and says so in its own words.
    auto url = platform::Url::parse(ZOR_FIDO_Operations::discover("pemblo"));
    EXPECT_FALSE(ZOR_FIDO_ClientConnector::getFidoClientInstance()->callFidoClient(nullptr, url, "app", nullptr));
    // The two refusals log different texts, 0x40303 from the relying party's side and 30303 from
    // the client, which shows which check was hit.
    EXPECT_TRUE(logged("Occurred an error : 30303"));

    // Once answered, the observer may hand over its next request from inside the notification.
    bool nextTaken = false;
    onAnswer = [&](const std::optional<std::string>&) { nextTaken = UafClient::discover("pemblo"); };
    // nextTaken is read right after this call, so the observers run inside post(). The open
    // request must be closed before they are called, or discover would be refused again.
    ZOR_FIDO_ClientAnswer::post(Json{{"errorCode", 0}});
    EXPECT_TRUE(nextTaken);
    // The discovery refused earlier never reached the starter and is not counted.
    EXPECT_EQ(starter->discoveries, 1);
}

TEST_F(RelyingPartyTest, OfTwoThreadsHandingOverAtOnceExactlyOneIsTaken) {
    starter->answerAtOnce = false;
    for (int round = 0; round < 20; ++round) {
        // The request taken in one round is never answered, so without this reset no later round
        // could take one.
        ZOR_FIDO_ClientState::resetForTesting();
        std::atomic<int> taken{0};
        std::atomic<bool> go{false};
        auto handOver = [&] {
            while (!go.load()) std::this_thread::yield();
            if (UafClient::discover("pemblo")) ++taken;
        };
        std::thread a(handOver), b(handOver);
        // Both threads spin until this store, so they call discover close together and not in the
        // order they were started.
        go.store(true);
        a.join();
        b.join();
        ASSERT_EQ(taken.load(), 1) << "round " << round;
        // The key of the request taken is the one in the slot.
        EXPECT_EQ(ZOR_FIDO_ClientState::currentRequest().answerKey, ZOR_FIDO_AnswerKeySlot::get());
    }
}

TEST_F(RelyingPartyTest, ACallerWhileAPolicyCheckHoldsTheHandOverGetsNoAtOnce) {
    // entered tells the test that the check is running, and release lets it finish.
    std::promise<void> entered;
    std::promise<void> release;
    // A shared future can be copied into the callback along with the lambda; a plain future can
    // only be moved.
    auto released = release.get_future().share();
    starter->duringPolicyCheck = [&entered, released] {
        // A promise can be fulfilled once only, so a second policy check in this test would throw
        // here.
        entered.set_value();
        released.wait();
    };
    std::thread checking([] { UafClient::checkPolicy(registrationMessage(), "pemblo"); });
    entered.get_future().wait();
    // A second caller, while the check is still running on the other thread.
    auto second = std::async(std::launch::async, [] { return UafClient::discover("pemblo"); });
    // The time limit turns a blocked second caller into a failed check instead of a test that
    // hangs.
    const bool answeredAtOnce = second.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // The check is released and its thread joined before any ASSERT. Returning early with a
    // joinable thread would end the whole process.
    release.set_value();
    checking.join();
    ASSERT_TRUE(answeredAtOnce) << "the second caller waited for the policy check";
    EXPECT_FALSE(second.get());
    EXPECT_TRUE(logged("Occurred an error : 0x40303"));
    EXPECT_EQ(starter->discoveries, 0);
    EXPECT_EQ(starter->policyChecks.size(), 1u);
}

TEST_F(RelyingPartyTest, AnswerDocumentReaders) {
    // No document reads as 255; otherwise errorCode is used and vantrellStatusCode does not change
    // it.
    EXPECT_EQ(UafClient::getResultCode(std::nullopt), 255);
    EXPECT_EQ(UafClient::getResultCode(Json{{"errorCode", 5}, {"vantrellStatusCode", 0x30005}}), 5);
    EXPECT_TRUE(UafClient::getCheckPolicyResponse(Json{{"errorCode", 0}, {"vantrellStatusCode", 0x30000}}));
    EXPECT_FALSE(UafClient::getChekPolicyResponse(std::nullopt));
    EXPECT_TRUE(UafClient::getDeregistrationResponse(Json{{"errorCode", 0}}));
    // Discovery data needs both parts: a zero errorCode without data gives nothing, and neither
    // does data beside an error.
    EXPECT_FALSE(UafClient::getDiscoverResponse(Json{{"errorCode", 0}}));
    EXPECT_FALSE(UafClient::getDiscoverResponse(Json{{"errorCode", 255}, {"discoveryData", Json::object()}}));

    // The first authenticator fills in nested lists, while the second leaves most members out to
    // show their defaults.
    Json discovery{
        {"supportedUAFVersions", Json::array({{{"major", 1}, {"minor", 0}}})},
        {"clientVendor", "Halvik KVL"},
        {"clientVersion", {{"major", 1}, {"minor", 0}}},
        {"availableAuthenticators",
         Json::array({{{"aaid", "AAAA#0001"},
                       {"userVerification", 2},
                       {"isSecondFactorOnly", 1},
                       {"authenticatorIndex", 0},
                       {"supportedExtensionIDs", Json::array({"x"})},
                       {"tcDisplayPNGCharacteristics",
                        Json::array({{{"width", 10},
                                      {"height", 20},
                                      {"bitDepth", 8},
                                      {"plte", Json::array({{{"r", 1}, {"g", 2}, {"b", 3}},
                                                            {{"r", 4}, {"g", 5}, {"b", 6}},
                                                            {{"r", 7}, {"g", 8}, {"b", 9}}})}}})}},
                      {{"aaid", "BBBB#0002"}, {"userVerification", 4}, {"isSecondFactorOnly", 0}}})}};
    auto data = UafClient::getDiscoverResponse(Json{{"errorCode", 0}, {"discoveryData", discovery}});
    ASSERT_TRUE(data);
    EXPECT_EQ(data->clientVendor(), "Halvik KVL");
    EXPECT_EQ(data->clientVersion()->major(), 1);
    ASSERT_EQ(data->availableAuthenticators().size(), 2u);
    const auto& first = *data->availableAuthenticators()[0];
    EXPECT_EQ(first.aaid(), "AAAA#0001");
    EXPECT_EQ(first.userVerification(), 2u);
    // The flag arrives as the number 1 or 0 and is read as a bool.
    EXPECT_TRUE(first.isSecondFactorOnly());
    EXPECT_EQ(first.supportedExtentionIDs(), Json::array({"x"}));
    ASSERT_EQ(first.tcDisplayPNGCharacteristics().size(), 1u);
    const auto& plte = first.tcDisplayPNGCharacteristics()[0]->plte();
    ASSERT_EQ(plte.size(), 3u);
    EXPECT_EQ(plte[2]->b(), 9);
    EXPECT_EQ(data->availableAuthenticators()[1]->aaid(), "BBBB#0002");
    EXPECT_FALSE(data->availableAuthenticators()[1]->isSecondFactorOnly());
    // A member missing from the JSON reads as empty text, not as an error.
    EXPECT_TRUE(data->availableAuthenticators()[1]->title().empty());
    EXPECT_NE(data->toNSString().find("BBBB#0002"), std::string::npos);

    // Even an empty object gives a usable result, with a version object whose numbers are zero, so
    // callers need no null check on it.
    auto empty = ZOR_FIDO_DiscoveryData::fromJson(Json::object());
    EXPECT_TRUE(empty->availableAuthenticators().empty());
    EXPECT_EQ(empty->clientVersion()->minor(), 0);
}

TEST_F(RelyingPartyTest, UafMessageJsonText) {
    EXPECT_FALSE(ZOR_FIDO_UafMessage::fromJson(std::nullopt));
    auto plain = ZOR_FIDO_UafMessage::fromJson(std::string("{\"uafProtocolMessage\":\"[]\",\"additionalData\":1}"));
    // The comparison is on text, so the member order counts, and additionalData has to stay the
    // number 1 without quotes.
    EXPECT_EQ(ZOR_FIDO_UafMessage::toJson(plain), R"({"uafProtocolMessage":"[]","additionalData":1})");
    plain->build(plain->uafProtocolMessage(), Json("NetxPolicyIsEnabled"));
    EXPECT_EQ(ZOR_FIDO_UafMessage::toJson(plain), R"({"uafProtocolMessage":"[]","additionalData":"NetxPolicyIsEnabled"})");
    // An array is not a message, and the failed parse can be passed straight on to toJson, which
    // then gives no text.
    EXPECT_FALSE(ZOR_FIDO_UafMessage::toJson(ZOR_FIDO_UafMessage::fromJson(std::string("[]"))));
}

TEST_F(RelyingPartyTest, SettingsOfTheRelyingPartyHalf) {
    // Nothing has been stored yet, so 2 is the default for this kind.
    EXPECT_EQ(UafClient::getBiometricsSecurityLevel("finger"), 2);
    EXPECT_TRUE(UafClient::setBiometricsSecurityLevel("finger", 3));
    EXPECT_EQ(UafClient::getBiometricsSecurityLevel("finger"), 3);
    // The level is kept in the user defaults under the kind followed by "_bioLevel".
    EXPECT_EQ(platform::UserDefaults::standard().integer("finger_bioLevel"), 3);
    EXPECT_EQ(UafUtil::getTimeout(), 60);
    // Fractions are cut off, not rounded: 5.9 becomes 5.
    UafUtil::setTimeout(5.9);
    EXPECT_EQ(UafUtil::getTimeout(), 5);
    // The timeout is not held by the fixture, so the value found at the start is put back for
    // later tests.
    UafUtil::setTimeout(60);
}

}  // namespace
}  // namespace fidoclient::testing
