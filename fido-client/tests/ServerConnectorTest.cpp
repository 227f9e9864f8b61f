/*
 * Runs the UAF client's server calls against a real HTTP server on the loopback interface, so that
 * headers, bodies, time-outs and status handling are seen on the wire. The server records what
 * arrives and answers with a body the test sets beforehand. A test then compares that record with
 * the client's return value, its log and its current request. Helpers build the nested JSON and
 * the binary assertions the calls take as input. The time-out and the HTTP observer are set
 * through static calls, so the fixture sets up before each test and cleans up after it.
 */
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "fido-client/ServerConnector.h"
#include "fido-client/tests/FidoClientTestSupport.h"
#include "fido-client/ClientEntry.h"
#include "fido-authenticator/asm/AsmValues.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Http.h"
#include "platform/testing/TestServer.h"

namespace fidoclient::testing {
namespace {

// Its last part is the bundle identifier given in SetUp. The same text is the default AppID of
// built responses and the AppID under which the fake authenticator holds its key, so these have to
// change together.
constexpr const char kRpCaller[] = "ios:bundle-id:com.halvik.velmora";

// The relying party's FIDO server on 127.0.0.1: answers every POST with the scripted body
// and records what it was sent. A held server answers nothing until released.
class FidoServer {
public:
    FidoServer() {
        server_.Post(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
            // The handler runs on the server's side while the test thread sets and reads the same
            // fields, so reply, hold and requests are touched only under this mutex once the
            // server runs.
            std::unique_lock<std::mutex> lock(mutex_);
            // Recorded before the wait, so a held request already shows up in received().
            requests.push_back(request);
            // Waiting gives up the mutex, which lets release() and setReply() in meanwhile. The
            // reply is read after the wait, so a body set during the hold is the one sent.
            released_.wait(lock, [this] { return !hold; });
            response.set_header("X-Server", "rp-1");
            response.set_content(reply, "application/fido+uaf");
        });
        port_ = platform::testing::startTestServer(server_, loop_);
        // EXPECT, because the ASSERT macros return from the function and cannot be used in a
        // constructor.
        EXPECT_GT(port_, 0);
    }
    ~FidoServer() {
        // A handler still waiting on the hold would keep the server busy, so the hold is lifted
        // before the loop is stopped.
        release();
        // Stopped here and not left to the member's destructor: members go in reverse order, so
        // the requests, the condition variable and the mutex would be gone before loop_.
        loop_.stop();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    void setReply(std::string body) {
        std::lock_guard<std::mutex> lock(mutex_);
        reply = std::move(body);
    }
    void setHold() {
        std::lock_guard<std::mutex> lock(mutex_);
        hold = true;
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Changed under the mutex, so a handler cannot miss it between testing the condition
            // and going to sleep.
            hold = false;
        }
        released_.notify_all();
    }
    // Returns a copy, so the caller can look through it without the lock while further requests
    // come in.
    std::vector<httplib::Request> received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests;
    }

private:
    httplib::Server server_;
    int port_ = 0;
    platform::LocalServerLoop loop_;
    std::mutex mutex_;
    std::condition_variable released_;
    std::string reply = "{}";
    bool hold = false;
    std::vector<httplib::Request> requests;
};

// A request body whose context holds the relying-party context.
std::string requestBody(const Json& rpContext, const std::string& op) {
    // Dereferenced unchecked, which holds because a context is always passed here; with none,
    // toUafRequestJson gives nothing for "Reg".
    return *UafUtil::toUafRequestJson(platform::json::compact(rpContext), op);
}

// Writes tag and length as two bytes each, low byte first, then the value. Tag 0x2E0B with
// "AAAA#0001" gives 0B 2E 09 00 and the nine characters. The value must stay within 65535 bytes,
// the most two length bytes can express.
platform::Bytes tlv(uint16_t tag, const platform::Bytes& value) {
    platform::Bytes out{static_cast<uint8_t>(tag & 0xFF), static_cast<uint8_t>(tag >> 8),
                        static_cast<uint8_t>(value.size() & 0xFF), static_cast<uint8_t>(value.size() >> 8)};
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

// A registration assertion holding an AAID and a key id (and other tags around them).
std::string assertion(const std::string& aaid, const std::string& keyId) {
    platform::Bytes krd = tlv(0x2E0B, platform::bytesOf(aaid));
    auto key = tlv(0x2E09, platform::bytesOf(keyId));
    krd.insert(krd.end(), key.begin(), key.end());
    // Eight zero bytes after the key id, so that the reader has to find the key's end by its
    // length and not by the end of the data.
    auto counters = tlv(0x2E0D, platform::Bytes(8, 0));
    krd.insert(krd.end(), counters.begin(), counters.end());
    // For "AAAA#0001" and "key-one" the three entries take 13 + 11 + 12 = 36 bytes; the two
    // wrappers add four bytes each, which makes 44 before encoding.
    return base64UrlEncode(tlv(0x3E01, tlv(0x3E03, krd)));
}

// The client's UAF registration response message for the assertions.
std::string registrationResponse(const std::vector<std::string>& assertions, const std::string& appID = kRpCaller) {
    // Made an array at once, so that an empty list of assertions is written as [] and not as null.
    Json list = Json::array();
    for (const auto& a : assertions) list.push_back(Json{{"assertionScheme", "UAFV1TLV"}, {"assertion", a}});
    Json response = Json::array({Json{{"header", {{"upv", {{"major", 1}, {"minor", 0}}}, {"op", "Reg"}, {"appID", appID}}},
                                      {"fcParams", "ZmM"},
                                      {"assertions", list}}});
    return uafMessage(response);
}

class ServerConnectorTest : public FidoClientTest {
protected:
    void SetUp() override {
        FidoClientTest::SetUp();
        platform::Bundle::main().setIdentifier("com.halvik.velmora");
        // Long enough for a busy machine; other than the default, so that a test sees it used.
        UafUtil::setTimeout(45);
    }
    void TearDown() override {
        // One test installs a request observer that refers to a vector on its own stack, so no
        // session state may outlive the test.
        platform::HttpSession::resetForTesting();
        // The next test must not inherit the 45 seconds from SetUp or the single second set by the
        // time-out test.
        UafUtil::setTimeout(60);
        FidoClientTest::TearDown();
    }

    // A registration handed to the client, so that the sender is known.
    void registerWithSender(const std::string& sender) {
        std::string message =
            uafMessage(Json::array({{{"header", header("Reg")}, {"challenge", "Y2g"}, {"username", "alice"}}}));
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_TRUE(UafClient::processRegistrationRequest(message, sender));
    }

    // A new fixture object is made for each test, so each starts with its own port, an empty
    // record and no hold.
    FidoServer server;
};

TEST_F(ServerConnectorTest, RequestBodyNestsTheContextAsTextInText) {
    Json rp{{"userName", "alice"}, {"deviceId", "dev-1"}};
    std::string body = requestBody(rp, "Reg");
    Json outer = *platform::json::parseObject(body);
    EXPECT_EQ(outer["op"], "Reg");
    // The context is JSON text inside a JSON string, so it is parsed a second time, and the
    // rpContext in it is text once more.
    Json middle = *platform::json::parseObject(outer["context"].get<std::string>());
    EXPECT_EQ(middle, (Json{{"rpContext", platform::json::compact(rp)}}));
    // A quote inside the relying-party context is escaped once per level, hence three backslashes
    // before it here. The exact text also fixes the key order: userName stays ahead of deviceId as
    // inserted, not sorted.
    EXPECT_EQ(body, R"({"context":"{\"rpContext\":\"{\\\"userName\\\":\\\"alice\\\",\\\"deviceId\\\":\\\"dev-1\\\"}\"}","op":"Reg"})");
    // Without a context the two builders differ: UafUtil gives nothing for "Reg", while the parser
    // class leaves the key out and writes the operation alone for "Auth".
    EXPECT_FALSE(UafUtil::toUafRequestJson(std::nullopt, "Reg"));
    EXPECT_EQ(ZOR_FIDO_UafProtocolParser::toUafRequestJson(std::nullopt, "Auth"), R"({"op":"Auth"})");

    // Read back: the policy name, when present, is taken instead of the policy id.
    auto context = ZOR_FIDO_RpContext::fromJson(
        requestBody(Json{{"userName", ""}, {"policyId", "p-id"}, {"policyName", "p-name"}, {"aaids", {{"a", 1}}}}, "Reg"));
    ASSERT_TRUE(context);
    EXPECT_FALSE(context->userName());  // empty is none
    EXPECT_EQ(context->policyName(), "p-name");
    EXPECT_FALSE(context->policyId());
    EXPECT_EQ(context->aaids(), (Json{{"a", 1}}));
    EXPECT_FALSE(ZOR_FIDO_RpContext::fromJson(std::string(R"({"context":"not json","op":"Reg"})")));

    // The builder accepts an over-long name and refuses only in toJson, so the same object works
    // again once a shorter name is set: 128 bytes fail, 127 pass.
    auto built = ZOR_FIDO_RpContext::newBuilder(std::string(128, 'u'));
    EXPECT_FALSE(built->toJson());
    built->setUserName(std::string(127, 'u'));
    EXPECT_TRUE(built->toJson());
}

TEST_F(ServerConnectorTest, FetchesPostTheBodyWithTheUafHeadersAndTimeOut) {
    // The uafRequest value is a JSON list held as a string. The client hands it on unescaped but
    // not parsed, as the check on uafRequest() shows.
    server.setReply(R"({"statusCode":1200,"lifetimeMillis":60000,"op":"Reg","uafRequest":"[{\"header\":{}}]"})");
    std::vector<platform::HttpRequest> seen;
    // The time-out never reaches the server, so it is read from the client's own request object
    // instead.
    platform::HttpSession::setRequestObserver([&seen](const platform::HttpRequest& r) { seen.push_back(r); });
    std::string body = requestBody(Json{{"userName", "alice"}}, "Reg");

    auto answer = UafClient::getRegistrationRequest(server.url("/fido/request"), body);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->statusCode(), 1200);
    EXPECT_EQ(answer->lifetimeMillis(), 60000);
    EXPECT_EQ(answer->operation(), "Reg");
    EXPECT_EQ(answer->uafRequest(), "[{\"header\":{}}]");
    EXPECT_EQ(answer->responseHeader().value("X-Server", ""), "rp-1");

    auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].get_header_value("Accept"), "application/fido+uaf");
    EXPECT_EQ(received[0].get_header_value("Content-Type"), "application/fido+uaf; charset=utf-8");
    EXPECT_EQ(received[0].body, body);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].timeoutSeconds, 45);

    // Authentication does not look at the context; every fetch needs a body.
    EXPECT_TRUE(UafClient::getAuthenticationRequest(server.url("/a"), std::string(R"({"op":"Auth"})")));
    EXPECT_FALSE(UafClient::getAuthenticationRequest(server.url("/a"), std::nullopt));
    // One registration and one authentication fetch; the call without a body was refused before
    // anything was sent.
    EXPECT_EQ(server.received().size(), 2u);

    // The HTTP exchange succeeds here, but a body that is not JSON counts as no answer and leaves
    // a parse error in the log.
    server.setReply("<html>busy</html>");
    EXPECT_FALSE(UafClient::getAuthenticationRequest(server.url("/a"), std::string(R"({"op":"Auth"})")));
    EXPECT_TRUE(logged("Encountered error parsing: malformed JSON"));
}

TEST_F(ServerConnectorTest, ContextRulesRefuseBeforeAnythingIsSent) {
    struct Case {
        const char* name;
        bool deregistration;
        Json rp;
        const char* log;
    } cases[] = {
        {"128-byte user name", false, Json{{"userName", std::string(128, 'a')}},
         "Length of username is invalid(cur:128, max:128)"},
        {"no user name", false, Json{{"deviceId", "dev-1"}}, "Length of username is invalid(cur:0, max:128)"},
        // 43 three-byte syllables: 129 bytes though only 43 characters.
        {"Korean user name over 127 bytes", false, Json{{"userName", [] {
                                                             std::string s;
                                                             for (int i = 0; i < 43; ++i) s += "가";
                                                             return s;
                                                         }()}},
         "Length of username is invalid(cur:129, max:128)"},
        {"deregistration with a device id only", true, Json{{"deviceId", "dev-1"}},
         "Length of username is invalid(cur:0, max:128)"},
        {"deregistration with neither", true, Json{{"token", "t"}}, "userName and deviceId is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string body = requestBody(c.rp, c.deregistration ? "Dereg" : "Reg");
        auto answer = c.deregistration ? UafClient::getDeregistrationRequest(server.url("/r"), body)
                                       : UafClient::getRegistrationRequest(server.url("/r"), body);
        EXPECT_FALSE(answer);
        EXPECT_TRUE(logged(c.log));
    }
    // Checked once after the loop, so a request sent by any of the five cases would show.
    EXPECT_TRUE(server.received().empty());
    // The counterpart at the boundary: 127 bytes go through to the same URL, so the refusals above
    // came from the context rules and not from the server.
    server.setReply(R"({"statusCode":1200})");
    EXPECT_TRUE(UafClient::getDeregistrationRequest(server.url("/r"),
                                                    requestBody(Json{{"userName", std::string(127, 'a')}}, "Dereg")));
}

TEST_F(ServerConnectorTest, AServerThatDoesNotAnswerEndsTheCallAfterTheTimeOut) {
    UafUtil::setTimeout(1);
    server.setHold();
    // A steady clock, so that a change of the system time during the test cannot distort the
    // measurement.
    auto started = std::chrono::steady_clock::now();
    auto answer = UafClient::getAuthenticationRequest(server.url("/a"), std::string(R"({"op":"Auth"})"));
    auto took = std::chrono::steady_clock::now() - started;
    server.release();
    EXPECT_FALSE(answer);
    // The lower bound shows that the client really waited and did not fail at once, for instance
    // on a refused connection.
    EXPECT_GE(took, std::chrono::seconds(1));
    EXPECT_LT(took, std::chrono::seconds(30)) << "the set time-out, not the fixture's 45 s";
    // A failed post is "no answer": a registration is then taken back.
    registerWithSender("pemblo");
    UafUtil::setTimeout(1);
    server.setHold();
    Json document{{"errorCode", 0}, {"message", registrationResponse({assertion("AAAA#0001", "key-one")})}};
    EXPECT_FALSE(UafClient::sendRegistrationResponse(server.url("/resp"), document, std::string("ctx")));
    server.release();
    // The current request now names "Dereg" although a registration was handed in, which shows
    // that the client went on to a deregistration of its own.
    EXPECT_EQ(ZOR_FIDO_ClientState::currentRequest().state, "Dereg");
}

TEST_F(ServerConnectorTest, ARefusedRegistrationIsDeregisteredThroughTheClient) {
    // The AAID equals the one in the assertion, and authenticatorIndex 0 matches the entry in
    // heldKeys below, so the deregistration can find an authenticator that holds the key.
    starter->infos = AuthenticatorInfoList{fidoasm::ZOR_FIDO_AuthenticatorInfoBuilder::builderFromDictionary(
        Json{{"authenticatorIndex", 0}, {"aaid", "AAAA#0001"}})};
    // The assertion carries the key id as raw bytes, while the held keys and the deregistration
    // request carry it base64url-encoded.
    const std::string keyOne = base64UrlEncodeText("key-one");
    starter->heldKeys[0] = Json{{"statusCode", 0},
                                {"responseData", {{"appRegs", Json::array({{{"appID", kRpCaller}, {"keyIDs", {keyOne}}}})}}}};
    const std::string message = registrationResponse({assertion("AAAA#0001", "key-one")});
    Json document{{"errorCode", 0}, {"message", message}};

    struct Case {
        const char* name;
        std::string reply;
        bool cancels;
    } cases[] = {
        {"accepted", R"({"statusCode":1200,"description":"OK"})", false},
        {"refused", R"({"statusCode":1498,"description":"bad"})", true},
        {"no status", R"({"description":"?"})", true},
        {"not JSON", "oops", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Registered anew each round, because a cancelled round leaves the current request as
        // "Dereg".
        registerWithSender("pemblo");
        // Cleared after registering, so that the count below covers only what
        // sendRegistrationResponse starts.
        starter->deregistrations.clear();
        server.setReply(c.reply);
        auto before = server.received().size();
        auto response = UafClient::sendRegistrationResponse(server.url("/resp"), document, std::string("ctx-1"));
        // An ASSERT, since back() on an empty list would be undefined.
        ASSERT_EQ(server.received().size(), before + 1);
        Json body = *platform::json::parseObject(server.received().back().body);
        // The context text is wrapped once more under rpContext, while the response loses its
        // outer object: only the value of uafProtocolMessage is posted.
        EXPECT_EQ(body, (Json{{"context", R"({"rpContext":"ctx-1"})"},
                              {"uafResponse", (*platform::json::parseObject(message))["uafProtocolMessage"]}}));
        ASSERT_EQ(starter->deregistrations.size(), c.cancels ? 1u : 0u);
        if (c.cancels) {
            // The callback URL is built from the sender given to registerWithSender, so the
            // outcome of the cancellation goes back to the same app.
            EXPECT_EQ(ZOR_FIDO_ClientState::currentRequest().xSuccess, "pemblo://x-callback-url/UAF_OPERATION_RESULT");
            auto request = starter->deregistrations[0];
            EXPECT_EQ(request->header()->appID(), kRpCaller);
            ASSERT_EQ(request->authenticators().size(), 1u);
            EXPECT_EQ(*request->authenticators()[0]->aaid(), "AAAA#0001");
            EXPECT_EQ(*request->authenticators()[0]->keyID(), keyOne);
        }
    }

    // Nothing is posted for an answer that is not a success with a message.
    auto before = server.received().size();
    EXPECT_FALSE(UafClient::sendRegistrationResponse(server.url("/resp"), Json{{"errorCode", 3}, {"message", message}},
                                                     std::nullopt));
    EXPECT_FALSE(UafClient::sendRegistrationResponse(server.url("/resp"), Json{{"errorCode", 0}}, std::nullopt));
    EXPECT_FALSE(UafClient::sendAuthenticationResponse(server.url("/resp"), std::nullopt, std::nullopt));
    EXPECT_EQ(server.received().size(), before);

    // Authentication answers are never taken back.
    starter->deregistrations.clear();
    server.setReply(R"({"statusCode":1498})");
    // The very document that was cancelled above for status 1498. Here the status simply reaches
    // the caller, and the missing context leaves the "context" key out of the body.
    auto response = UafClient::sendAuthenticationResponse(server.url("/resp"), document, std::nullopt);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->statusCode(), 1498);
    EXPECT_EQ(*platform::json::parseObject(server.received().back().body),
              (Json{{"uafResponse", (*platform::json::parseObject(message))["uafProtocolMessage"]}}));
    EXPECT_TRUE(starter->deregistrations.empty());
}

TEST_F(ServerConnectorTest, CancelMessageListsEveryReadableKeyInOrderAsJson) {
    // Dereferences its argument unchecked, so callers assert first that a message was produced.
    auto keys = [](const std::optional<std::string>& text) {
        Json outer = *platform::json::parseObject(*text);
        return *platform::json::parse(outer["uafProtocolMessage"].get<std::string>());
    };
    auto two = ZOR_FIDO_RegistrationCanceler::parseSendResponse(
        registrationResponse({assertion("AAAA#0001", "k-1"), assertion("BBBB#0002", "k-2")}, "https://rp.example/app"));
    ASSERT_TRUE(two);
    Json dereg = keys(two);
    // Both assertions end up in one operation, in their original order, with the AppID taken from
    // the response header. The key ids are base64url: "k-1" becomes "ay0x" and "k-2" becomes
    // "ay0y".
    EXPECT_EQ(dereg, Json::parse(R"([{"header":{"upv":{"major":1,"minor":0},"op":"Dereg","appID":"https://rp.example/app"},
        "authenticators":[{"aaid":"AAAA#0001","keyID":"ay0x"},{"aaid":"BBBB#0002","keyID":"ay0y"}]}])"));
    // For plain values the text is the one the message template gave.
    auto plain = ZOR_FIDO_RegistrationCanceler::parseSendResponse(
        registrationResponse({assertion("AAAA#0001", "k-1")}, "rp-app"));
    EXPECT_EQ(*plain, R"({"uafProtocolMessage":"[{\"header\":{\"upv\":{\"major\":1,\"minor\":0},\"op\":\"Dereg\",\"appID\":\"rp-app\"},\"authenticators\":[{\"aaid\":\"AAAA#0001\",\"keyID\":\"ay0x\"}]}]"})");

    // A quote or backslash in the AppID still gives JSON with the same AppID.
    const std::string odd = "https://rp.example/\"app\\x";
    auto escaped = ZOR_FIDO_RegistrationCanceler::parseSendResponse(registrationResponse({assertion("AAAA#0001", "k")}, odd));
    ASSERT_TRUE(escaped);
    EXPECT_EQ(keys(escaped)[0]["header"]["appID"], odd);

    // An assertion without a key id, or with a length past its end, is left out; none left,
    // no message.
    platform::Bytes cut = tlv(0x2E0B, platform::bytesOf("CCCC#0003"));
    // Tag 0x2E09 with a declared length of 0x0020, 32 bytes, of which a single byte follows. The
    // reader has to compare the length with what is left before it copies.
    cut.insert(cut.end(), {0x09, 0x2E, 0x20, 0x00, 0x01});
    auto partial = ZOR_FIDO_RegistrationCanceler::parseSendResponse(
        registrationResponse({base64UrlEncode(cut), assertion("AAAA#0001", "k-1")}));
    ASSERT_TRUE(partial);
    // Only the AAAA#0001 entry remains; one unreadable assertion does not spoil the others.
    EXPECT_EQ(keys(partial)[0]["authenticators"].size(), 1u);
    EXPECT_FALSE(ZOR_FIDO_RegistrationCanceler::parseSendResponse(registrationResponse({base64UrlEncode(cut)})));
    EXPECT_FALSE(ZOR_FIDO_RegistrationCanceler::parseSendResponse(std::string(R"({"uafProtocolMessage":"[oops"})")));
    EXPECT_TRUE(logged("Encountered error parsing: malformed JSON"));

    // The last occurrence of a tag wins.
    platform::Bytes twice = tlv(0x2E0B, platform::bytesOf("OLD"));
    auto later = tlv(0x2E0B, platform::bytesOf("NEW"));
    twice.insert(twice.end(), later.begin(), later.end());
    // The entries stand at the top level here, without the 0x3E01 and 0x3E03 wrappers, and the
    // lookup finds them all the same.
    EXPECT_EQ(ZOR_FIDO_RegistrationCanceler::parseAssertionDataWithTagID(0x2E0B, base64UrlEncode(twice)),
              platform::bytesOf("NEW"));
    // "!" is not in the base64url alphabet, so there is nothing to search.
    EXPECT_FALSE(ZOR_FIDO_RegistrationCanceler::parseAssertionDataWithTagID(0x2E0B, "!!"));
}

TEST_F(ServerConnectorTest, ServerResponseRecord) {
    auto response = UafUtil::fromServerResponseJson(std::string(
        R"({"statusCode":1200,"description":"OK","location":"/next","postData":"p","additionalTokens":[{"type":"t","value":"v"}],"newUAFRequest":"[]"})"));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->statusCode(), 1200);
    EXPECT_EQ(response->location(), "/next");
    EXPECT_EQ(response->additionalTokens(), Json::parse(R"([{"type":"t","value":"v"}])"));
    EXPECT_EQ(response->UAFRequest(), "[]");
    EXPECT_NE(response->toNSString().find("statusCode : 1200"), std::string::npos);
    // A status beyond 32 bits saturates instead of wrapping round to 1200.
    auto huge = UafUtil::fromServerResponseJson(std::string(R"({"statusCode":4294968496})"));
    ASSERT_TRUE(huge);
    EXPECT_NE(huge->statusCode(), 1200);
    EXPECT_FALSE(UafUtil::fromUafRequestJson(std::string("[1]")));
    EXPECT_FALSE(ZOR_FIDO_ClientInstallManager::installClient());
}

}  // namespace
}  // namespace fidoclient::testing
