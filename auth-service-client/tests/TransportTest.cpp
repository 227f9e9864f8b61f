/*
 * Runs the server phases of the client against a local TLS server and checks both directions: the
 * method, path, query, headers and body that the server recorded, and the status, model or JSON
 * that the caller gets back. The fixture points the shared HTTP session and the shared parameters
 * at that server; a test then scripts a reply if it needs one, calls a phase and reads the
 * recorded call. The parameters live in one shared object, so a test calls start() again when it
 * wants another operation or other values. Tests of the sealed channel install the key material
 * first.
 */
#include <httplib.h>

#include "auth-service-client/fido-bridge/PembloFidoClientInterface.h"
#include "auth-service-client/testing/TestAuthServer.h"
#include "auth-service-client/tests/FidoTestSupport.h"
#include "auth-service-client/transport/PembloApiRequest.h"
#include "auth-service-client/transport/PembloProtocols.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Http.h"
#include "platform/testing/TestServer.h"
#include "platform/testing/TlsTestCa.h"

namespace pemblo::testing {
namespace {

class Transport : public FidoBridgeTest {
protected:
    // The server has to exist before start(), which reads its base URL.
    void SetUp() override {
        FidoBridgeTest::SetUp();
        platform::HttpSession::resetForTesting();
        platform::HttpSession::setCaBundle(platform::testing::TlsTestCa::shared().caPath);
        server = std::make_unique<TestAuthServer>();
        start("REGISTRATION");
    }
    void TearDown() override {
        server.reset();
        platform::HttpSession::resetForTesting();
        FidoBridgeTest::TearDown();
    }
    // Fills the shared parameters for one operation. Entries of extra replace the defaults of the
    // same name and leave the rest: {"tenant", "a b"} replaces "hosp" while the user stays
    // "user1". The base URL and client id are set again on each call, so a test that wants another
    // base URL sets it after start().
    void start(const char* operation, Json extra = Json::object()) {
        Json p{{"operation", operation}, {"username", "user1"}, {"serviceId", "svc/1"}, {"clientId", "abc"},
               {"deviceId", "dev1"},     {"tenant", "hosp"},    {"app", "app1"}};
        p.update(extra);
        auto& shared = PembloSharedData::sharedData();
        shared.initReceivedAppParametersWithDictionary(p);
        shared.setBaseUrl(server->baseUrl());
        shared.setClientId(std::string("abc"));
    }
    // Installs the key file of the very server that plays the other side, so it can open what the
    // client seals.
    void installSeal() {
        installSealMaterial(bundlePath, server->peer().identifier, server->peer().keyFile());
        platform::Bundle::main().setIdentifier("com.halvik.velmora");
    }
    // The newest recorded call. When none arrived the test is marked as failed but goes on with an
    // empty call, so the comparisons after it fail instead of reading an empty optional.
    ReceivedCall last() {
        auto call = server->lastCall();
        EXPECT_TRUE(call);
        return call.value_or(ReceivedCall{});
    }

    // A test may drop or replace it; the shared base URL has to be set again for the new one.
    std::unique_ptr<TestAuthServer> server;
};

TEST_F(Transport, RegistrationRequestPhase) {
    auto reply = PembloApiRequest::regRequestRequest();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->pembloStatusCode(), 102200);
    EXPECT_EQ(reply->contextId(), "ctx-reg-1");
    ReceivedCall call = last();
    EXPECT_EQ(call.method, "POST");
    EXPECT_EQ(call.path, "/hosp/app1/pemblo/v2/reg/req");
    EXPECT_EQ(call.headers["content-type"], "application/json");
    EXPECT_EQ(call.headers["accept"], "application/json");
    // The part after "Basic " is the Base64 of the client id "abc" from start().
    EXPECT_EQ(call.headers["authorization"], "Basic YWJj");
    EXPECT_FALSE(call.sealed());
    // Checked on the raw text, because a JSON parser reads "svc\/1" and "svc/1" as the same string
    // and the comparison below would not see the difference.
    EXPECT_EQ(call.body.find("\\/"), std::string::npos);
    EXPECT_NE(call.body.find("\"svc/1\""), std::string::npos);
    const std::optional<Json> sent = call.json();
    ASSERT_TRUE(sent) << "no call arrived, or its body is not JSON";
    // The whole body is compared, so a field added, dropped or renamed fails here. Fields without
    // a value still go out, as an empty string or as null.
    EXPECT_EQ(*sent, (Json{{"action", "REGISTRATION"},
                                  {"organization", ""},
                                  {"phase", "REQUEST"},
                                  {"serviceId", "svc/1"},
                                  {"system", "app1"},
                                  {"username", "user1"},
                                  {"deviceId", "dev1"},
                                  {"clientId", "abc"},
                                  {"authorizationCode", ""},
                                  {"targetAuthenticators", nullptr}}));
}

TEST_F(Transport, UrlSegmentsAndHeaders) {
    start("AUTHENTICATION", Json{{"tenant", "a b"}, {"app", "x"}});
    // The slash at the end must not lead to a double slash in the path.
    PembloSharedData::sharedData().setBaseUrl(server->baseUrl() + "/");
    ASSERT_TRUE(PembloApiRequest::authRequestRequest());
    EXPECT_EQ(last().path, "/a%20b/x/pemblo/v2/auth/req");

    // Values from the page cannot change the path or add headers.
    start("AUTHENTICATION",
          Json{{"tenant", "../admin?x=1"},
               {"app", ".."},
               {"httpHeaderValues", {{"Authorization", "Bearer t"}, {"X-Bad", "a\r\nInjected: 1"}, {"X-Ok", "한"}}}});
    ASSERT_TRUE(PembloApiRequest::authRequestRequest());
    ReceivedCall call = last();
    // The slash, question mark and equals sign of the tenant are escaped, so it stays one segment
    // and starts no query. Its dots may stay because the segment holds more than dots; the
    // application ".." is nothing else, so its dots are escaped too.
    EXPECT_EQ(call.path, "/..%2Fadmin%3Fx%3D1/%2E%2E/pemblo/v2/auth/req");
    // A header from the parameters replaces the default of the same name, here the "Basic" one.
    EXPECT_EQ(call.headers["authorization"], "Bearer t");
    // The line break drops this header as a whole, not just the part after the break; the other
    // headers of the same object still go out.
    EXPECT_EQ(call.headers.count("x-bad"), 0u);
    EXPECT_EQ(call.headers.count("injected"), 0u);
    EXPECT_EQ(call.headers["x-ok"], "한");
    EXPECT_TRUE(loggedContaining("left out: X-Bad"));

    PembloSharedData::sharedData().setRequestParam(std::string("a=1&b=2"));
    start("AUTHENTICATION");
    PembloSharedData::sharedData().setRequestParam(std::string("a=1&b=2"));
    ASSERT_TRUE(PembloApiRequest::authRequestRequest());
    // The shared query is sent as it stands: its "=" and "&" are not escaped.
    EXPECT_EQ(last().query, "a=1&b=2");
}

TEST_F(Transport, ConfirmationBodiesAndSealedResponsePhase) {
    installSeal();
    start("CONFIRMATION", Json{{"txData", "dHg"}, {"tcType", "tc-text"}});
    auto request = PembloApiRequest::authRequestRequest();
    ASSERT_TRUE(request);
    // The key material is installed, yet this phase goes plain, because its path ends in "req".
    EXPECT_FALSE(last().sealed());
    const std::optional<Json> sent = last().json();
    ASSERT_TRUE(sent);
    EXPECT_EQ((*sent)["action"], "CONFIRMATION");
    EXPECT_EQ((*sent)["assertions"], Json::array({{{"type", "UAF"}, {"value", "UAFTEST"}}}));
    EXPECT_EQ(last().path, "/hosp/app1/pemblo/v2/confirm/req");

    // The model of the first phase carries the FIDO answer into the second, where it must come
    // back as the value of the assertion.
    request->setFidoMessage(Json("UAF-RESPONSE"));
    auto response = PembloApiRequest::authResponseRequest(request);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->pembloStatusCode(), 102200);
    ASSERT_TRUE(response->ssoToken());
    EXPECT_EQ(response->ssoToken()->ID_TOKEN, "id-token-1");
    ReceivedCall call = last();
    EXPECT_EQ(call.path, "/hosp/app1/pemblo/v2/confirm/res");
    ASSERT_TRUE(call.sealed());
    // No brace in the raw body means that the JSON does not show on the wire. The content type
    // stays that of JSON all the same, and json() below gives the unsealed content.
    EXPECT_EQ(call.body.find('{'), std::string::npos);
    EXPECT_EQ(call.headers["content-type"], "application/json");
    ASSERT_TRUE(call.json());
    Json body = *call.json();
    // The request phase sent "CONFIRMATION"; the response phase of the same operation names
    // "AUTHENTICATION", although its path is still the confirm one.
    EXPECT_EQ(body["action"], "AUTHENTICATION");
    EXPECT_EQ(body["contextId"], "ctx-auth-1");
    EXPECT_EQ(body["authorizationCode"], "auth-code-1");
    EXPECT_EQ(body["assertions"], Json::array({{{"type", "UAF"}, {"value", "UAF-RESPONSE"}}}));
}

// The ending of the path decides, not the phase: "custom/response" does not end in "res" and goes
// plain in a response phase, while "custom/res" is sealed in a request phase.
TEST_F(Transport, WhichPathsAreSealed) {
    installSeal();
    PembloSharedData::sharedData().setResponsePath(std::string("custom/response"));
    ASSERT_TRUE(PembloApiRequest::regResponseRequest(std::make_shared<PembloProRegReqRes>()));
    EXPECT_EQ(last().path, "/hosp/app1/custom/response");
    EXPECT_FALSE(last().sealed());
    EXPECT_TRUE(last().json());

    PembloSharedData::sharedData().setRequestPath(std::string("custom/res"));
    ASSERT_TRUE(PembloApiRequest::regRequestRequest());
    EXPECT_TRUE(last().sealed());

    // Without the key file the response phase goes in plain JSON, with a warning.
    platform::fs::removeItem(bundlePath + "/vantrell-pemblo-s1.bin");
    // Back to the default path, which ends in "res", so that the missing key file is the only
    // reason left for a plain body.
    PembloSharedData::sharedData().setResponsePath(std::nullopt);
    auto reply = PembloApiRequest::regResponseRequest(std::make_shared<PembloProRegReqRes>());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->pembloStatusCode(), 102200);
    EXPECT_EQ(last().path, "/hosp/app1/pemblo/v2/reg/res");
    EXPECT_FALSE(last().sealed());
    const std::optional<Json> sent = last().json();
    ASSERT_TRUE(sent);
    EXPECT_EQ((*sent)["pushRegId"], "test");
    EXPECT_TRUE(loggedContaining("goes unsealed"));
}

TEST_F(Transport, TransportFailuresBecomeStatusReplies) {
    // Nothing listens any more.
    std::string base = server->baseUrl();
    // The base URL was copied before this, since the server object is gone afterwards.
    server.reset();
    PembloSharedData::sharedData().setBaseUrl(base);
    auto refused = PembloApiRequest::regRequestRequest();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->pembloStatusCode(), 211491);
    server = std::make_unique<TestAuthServer>();
    PembloSharedData::sharedData().setBaseUrl(server->baseUrl());

    // The exchange itself succeeds here, so the status is the one for a body that is not JSON, not
    // the one for a missing reply.
    server->reply("/reg/req", TestAuthServer::Reply{200, "<html>", false, {}});
    EXPECT_EQ(PembloApiRequest::regRequestRequest()->pembloStatusCode(), 191001);
    // An HTTP status of 500 is no transport failure: the code and message in the body reach the
    // caller.
    server->reply("/reg/req", Json{{"pembloStatusCode", 212003}, {"errorMessage", "x"}}, 500);
    auto serverError = PembloApiRequest::regRequestRequest();
    EXPECT_EQ(serverError->pembloStatusCode(), 212003);
    EXPECT_EQ(serverError->errorMessage(), "x");

    installSeal();
    // The text would parse as JSON, but after a sealed request a reply that does not unseal is
    // refused and not read as plain text.
    server->reply("/reg/res", TestAuthServer::Reply{200, "{\"pembloStatusCode\":102200}", true, {}});
    EXPECT_EQ(PembloApiRequest::regResponseRequest(std::make_shared<PembloProRegReqRes>())->pembloStatusCode(), 216005);

    // Key material whose base is zero opens but cannot seal: nothing is sent.
    Bytes broken = server->peer().keyFile();
    std::fill(broken.begin() + 128, broken.begin() + 256, 0);
    installSealMaterial(bundlePath, server->peer().identifier, broken);
    // Drops the calls recorded so far, so that the empty list below speaks for this attempt alone.
    server->clearCalls();
    EXPECT_EQ(PembloApiRequest::regResponseRequest(std::make_shared<PembloProRegReqRes>())->pembloStatusCode(), 216004);
    EXPECT_TRUE(server->calls().empty());
}

TEST_F(Transport, AbnormalAndIncompleteReplies) {
    // The status must be a number. The same digits as a string make the reply abnormal: the caller
    // gets no model, and the reply is kept in the shared data.
    server->reply("/reg/req", Json{{"pembloStatusCode", "212003"}});
    EXPECT_FALSE(PembloApiRequest::regRequestRequest());
    EXPECT_EQ(PembloSharedData::sharedData().getPembloApiAbnormalMsg(), (Json{{"pembloStatusCode", "212003"}}));
    server->reply("/reg/req", Json{{"contextId", "c"}});
    EXPECT_FALSE(PembloApiRequest::regRequestRequest());
    // An array is refused even before the abnormal filter, which is given objects only.
    server->reply("/reg/req", Json::array());
    EXPECT_FALSE(PembloApiRequest::regRequestRequest());

    // The rewrite block sees the reply as text; refusing it refuses the reply.
    server->reply("/reg/req", Json{{"pembloStatusCode", 1}});
    // The exact comparison works because the block receives compact text without spaces. Code 1 is
    // rewritten to a success; code 2 further down gets none, and so no model.
    PembloSharedData::sharedData().setResponseProperties([](const std::string& text) -> std::optional<std::string> {
        return text == "{\"pembloStatusCode\":1}" ? std::optional<std::string>("{\"pembloStatusCode\":102200}")
                                                 : std::nullopt;
    });
    EXPECT_EQ(PembloApiRequest::regRequestRequest()->pembloStatusCode(), 102200);
    server->reply("/reg/req", Json{{"pembloStatusCode", 2}});
    EXPECT_FALSE(PembloApiRequest::regRequestRequest());
}

TEST_F(Transport, AuthenticatorListIsPlainAndUnchanged) {
    installSeal();
    // Both values hold characters that have a meaning in a URL, a slash in the one and an
    // ampersand in the other.
    start("GETAUTHENTICATORS", Json{{"username", "kim/../x"}, {"deviceId", "d&1"}});
    Json list{{"pembloAuthenticatorDatas", Json::array({{{"aaid", "A#1"}, {"userVerification", 2}, {"registered", false}}})}};
    server->reply("/authenticators", Json{{"phase", "RESPONSE"}, {"authenticators", Json::array()}});
    EXPECT_EQ(PembloApiRequest::getAuthenticatorRequest(list), (Json{{"phase", "RESPONSE"}, {"authenticators", Json::array()}}));
    ReceivedCall call = last();
    EXPECT_EQ(call.method, "POST");
    EXPECT_EQ(call.path, "/hosp/app1/pemblo/v2/users/kim%2F..%2Fx/authenticators");
    EXPECT_EQ(call.query, "deviceId=d%261");
    // Plain despite the installed key: this call does not pass through requestOperation, where
    // sealing happens.
    EXPECT_FALSE(call.sealed());
    ASSERT_TRUE(call.json());
    EXPECT_EQ(*call.json(), list);
    // Neither an array nor a status given as text is refused here, as they would be in a phase
    // that imports a model.
    server->reply("/authenticators", Json::array());
    EXPECT_EQ(PembloApiRequest::getAuthenticatorRequest(list), Json::array());
    server->reply("/authenticators", Json{{"pembloStatusCode", "text"}});
    EXPECT_EQ(PembloApiRequest::getAuthenticatorRequest(list), (Json{{"pembloStatusCode", "text"}}));
}

TEST_F(Transport, SignatureVerification) {
    PembloSharedData::sharedData().setUserId(std::string("user 1"));
    Json reply = PembloApiRequest::verifyRequest(Json{{"verify", "v+/="}, {"token", "t"}});
    EXPECT_EQ(reply["pembloStatusCode"], 102200);
    ReceivedCall call = last();
    EXPECT_EQ(call.method, "GET");
    EXPECT_EQ(call.path, "/hosp/app1/verify/signature");
    // The order is fixed. The system has no value and still appears, as "systemId=" with nothing
    // after it. The space becomes %20 and not "+", and a real "+" becomes %2B.
    EXPECT_EQ(call.query, "userId=user%201&systemId=&deviceId=dev1&clientId=abc&verifyData=v%2B%2F%3D&token=t");
}

TEST_F(Transport, NextRequestsBecomeSilentDeregistrationsInOrder) {
    server->reply("/reg/res", Json{{"pembloStatusCode", 102200},
                                   {"nextRequests", Json::array({{{"type", "UAF"}, {"value", deregistration("first")}},
                                                                 {{"type", "OTP"}, {"value", "x"}},
                                                                 {{"type", "UAF"}, {"value", deregistration("second")}}})}});
    auto reply = PembloApiRequest::regResponseRequest(std::make_shared<PembloProRegReqRes>());
    ASSERT_TRUE(reply);
    // Two of the three entries count: the "OTP" one between them is skipped without ending the
    // loop.
    ASSERT_EQ(starter->deregistrations.size(), 2u);
    EXPECT_EQ(starter->deregistrations[0]->header()->serverData(), "first");
    EXPECT_EQ(starter->deregistrations[1]->header()->serverData(), "second");
    EXPECT_TRUE(PembloSharedData::sharedData().notificationSkipForReREG());

    // Not on a failed registration.
    server->reply("/reg/res", Json{{"pembloStatusCode", 212003},
                                   {"nextRequests", Json::array({{{"type", "UAF"}, {"value", deregistration("x")}}})}});
    // The failed reply is still returned as a model; only its nextRequests are ignored, so the
    // count stays at two.
    ASSERT_TRUE(PembloApiRequest::regResponseRequest(std::make_shared<PembloProRegReqRes>()));
    EXPECT_EQ(starter->deregistrations.size(), 2u);
}

// The played server takes a body up to the local servers' cap and refuses a longer one before
// it is buffered or recorded.
TEST_F(Transport, TheServerRefusesABodyOverTheCap) {
    // A client of its own instead of PembloApiRequest, because the body is just a run of "x" and
    // the limit under test is the server's.
    httplib::Client client(server->baseUrl());
    client.set_ca_cert_path(platform::testing::TlsTestCa::shared().caPath);
    client.set_connection_timeout(platform::testing::kTestServerIoTimeoutSeconds, 0);
    client.set_read_timeout(platform::testing::kTestServerIoTimeoutSeconds, 0);
    client.set_write_timeout(platform::testing::kTestServerIoTimeoutSeconds, 0);
    // Both sides of the limit: exactly the cap is answered with 200 and recorded once, one byte
    // more gets 413 and leaves no record.
    for (size_t size : {platform::testing::kMaxRequestBodyBytes, platform::testing::kMaxRequestBodyBytes + 1}) {
        SCOPED_TRACE(size);
        server->clearCalls();
        const bool over = size > platform::testing::kMaxRequestBodyBytes;
        auto result = client.Post("/hosp/app1/pemblo/v2/reg/req", std::string(size, 'x'), "application/json");
        // The refusal must arrive as an HTTP answer, not as a broken connection.
        ASSERT_TRUE(result) << httplib::to_string(result.error());
        EXPECT_EQ(result->status, over ? 413 : 200);
        EXPECT_EQ(server->calls().size(), over ? 0u : 1u);
    }
}

}  // namespace
}  // namespace pemblo::testing
