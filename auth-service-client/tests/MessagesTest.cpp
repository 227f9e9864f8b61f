/*
 * Checks the JSON bodies built for the request and response phases of registration, authentication
 * and deregistration, and the rules by which server replies are read in. The operation's
 * parameters go into PembloSharedData first; a PembloProObj factory then builds the message, and
 * toDictionary gives the JSON to compare. For a response phase, a reply is parsed with
 * fromDictionary, takes the FIDO answer through setFidoMessage and is handed to the factory.
 * Because the bodies draw on that shared state, start has to run before a message is built.
 */
#include "auth-service-client/messages/PembloProObj.h"
#include "auth-service-client/tests/AuthTestSupport.h"
#include "auth-service-client/util/PembloUtil.h"
#include "platform/foundation/Clock.h"

namespace pemblo::testing {
namespace {

class Messages : public AuthServiceTest {
protected:
    // Members of extra are merged over the defaults, so a test can add a parameter or replace one
    // of the seven given here.
    void start(const char* operation, Json extra = Json::object()) {
        Json p{{"operation", operation}, {"username", "user1"}, {"serviceId", "svc1"}, {"clientId", "cid"},
               {"deviceId", "dev1"},     {"tenant", "hosp"},    {"app", "app1"}};
        p.update(extra);
        PembloSharedData::sharedData().initReceivedAppParametersWithDictionary(p);
    }
};

TEST_F(Messages, RegistrationBodies) {
    start("REGISTRATION");
    // Parameters that were not received still appear in the body: organization and
    // authorizationCode as empty text, targetAuthenticators as null. The parameter app goes out
    // under the name system.
    EXPECT_EQ(PembloProObj::regReqReq()->toDictionary(), (Json{{"action", "REGISTRATION"},
                                                               {"organization", ""},
                                                               {"phase", "REQUEST"},
                                                               {"serviceId", "svc1"},
                                                               {"system", "app1"},
                                                               {"username", "user1"},
                                                               {"deviceId", "dev1"},
                                                               {"clientId", "cid"},
                                                               {"authorizationCode", ""},
                                                               {"targetAuthenticators", nullptr}}));
    start("REGISTRATION", Json{{"targetAuthenticators", {"uaf-pin"}}, {"authorizationCode", "code"}});
    Json withTargets = PembloProObj::regReqReq()->toDictionary();
    EXPECT_EQ(withTargets["targetAuthenticators"], Json({"uaf-pin"}));
    EXPECT_EQ(withTargets["authorizationCode"], "code");

    // The single policy row has three entries, and the one FIDO message set below is repeated for
    // each of them, which gives three equal assertions.
    auto reply = PembloProRegReqRes::fromDictionary(
        Json{{"pembloStatusCode", 102200}, {"pembloPolicy", Json::array({Json::array({1, 2, 3})})}});
    ASSERT_TRUE(reply);
    reply->setFidoMessage(Json("UAF-RESPONSE"));
    Json body = PembloProObj::regResReq(reply)->toDictionary();
    EXPECT_EQ(body["assertion"], nullptr);
    EXPECT_EQ(body["pushRegId"], "test");
    EXPECT_EQ(body["contextId"], nullptr);
    EXPECT_EQ(body["extension"], nullptr);
    EXPECT_EQ(body["organization"], "");
    EXPECT_EQ(body["phase"], "RESPONSE");
    EXPECT_EQ(body["assertions"], Json::array({{{"type", "UAF"}, {"value", "UAF-RESPONSE"}},
                                               {{"type", "UAF"}, {"value", "UAF-RESPONSE"}},
                                               {{"type", "UAF"}, {"value", "UAF-RESPONSE"}}}));
    // Without a policy there is nothing to repeat the message for, and the list is then an empty
    // array, not null.
    EXPECT_EQ(PembloProObj::regResReq(PembloProRegReqRes::fromDictionary(Json{{"pembloStatusCode", 1}}))
                  ->toDictionary()["assertions"],
              Json::array());
    PembloSharedData::sharedData().setExtension(Json{{"offlineKey", "k"}});
    // The reply is the same object as before and only the shared data has changed, so the
    // extension comes from there and not from the reply.
    EXPECT_EQ(PembloProObj::regResReq(reply)->toDictionary()["extension"], (Json{{"offlineKey", "k"}}));
}

TEST_F(Messages, AuthenticationAndConfirmationBodies) {
    start("CONFIRMATION", Json{{"txData", "dHg"}, {"tcType", "tc-text"}});
    Json request = PembloProObj::authReqReq()->toDictionary();
    EXPECT_EQ(request["action"], "CONFIRMATION");
    // No FIDO answer exists yet in the request phase, so the entry carries a fixed text.
    EXPECT_EQ(request["assertions"], Json::array({{{"type", "UAF"}, {"value", "UAFTEST"}}}));
    EXPECT_EQ(request["txData"], "dHg");
    EXPECT_FALSE(request.contains("ssoToken"));
    EXPECT_EQ(request["otpId"], "");

    auto reply = PembloProAuthReqRes::fromDictionary(Json{{"pembloStatusCode", 102200},
                                                          {"contextId", "ctx"},
                                                          {"authorizationCode", "ac"},
                                                          {"pembloPolicy", Json::array({Json::array({1})})}});
    reply->setFidoMessage(Json("R"));
    Json response = PembloProObj::authResReq(reply)->toDictionary();
    // The operation in the shared data is still CONFIRMATION, yet the response phase reports
    // AUTHENTICATION.
    EXPECT_EQ(response["action"], "AUTHENTICATION");
    EXPECT_EQ(response["contextId"], "ctx");
    EXPECT_EQ(response["authorizationCode"], "ac");
    EXPECT_EQ(response["assertions"], Json::array({{{"type", "UAF"}, {"value", "R"}}}));

    // A valid SSO token of the user travels with the authentication request.
    platform::TimeZone::setDefault(platform::TimeZone::utc());
    // EXPIRES_IN is a point in time written as digits without a zone, here 600 seconds ahead of
    // the test clock. Both the default zone and this formatter are UTC, because an offset of hours
    // would outweigh those ten minutes.
    std::string later = platform::DateFormatter("yyyyMMddHHmmss", platform::TimeZone::utc())
                            .format(platform::Clock::current().wallSeconds() + 600);
    ASSERT_TRUE(PembloUtil::writeSsoToken(Json{{"SCOPE", "s"}, {"EXPIRES_IN", later}, {"REFRESH_TOKEN", "r"},
                                               {"ID_TOKEN", "id-1"}, {"ACCESS_TOKEN", "a"}},
                                          "user1"));
    start("AUTHENTICATION");
    // Only the ID_TOKEN member of the stored token goes into the body.
    EXPECT_EQ(PembloProObj::authReqReq()->toDictionary()["ssoToken"], "id-1");
}

TEST_F(Messages, DeregistrationBodies) {
    start("DEREGISTRATION");
    EXPECT_EQ(PembloProObj::deregReqReq()->toDictionary()["organization"], "");
    // The body takes a single assertion object here, not a list. Its value is the FIDO answer "D";
    // the "m" of the nested request is not sent back.
    auto uafFirst = PembloProDeregReqRes::fromDictionary(
        Json{{"pembloStatusCode", 102200}, {"nestedRequests", Json::array({{{"type", "UAF"}, {"value", "m"}}})}});
    uafFirst->setFidoMessage(Json("D"));
    Json body = PembloProObj::deregResReq(uafFirst)->toDictionary();
    EXPECT_EQ(body["assertion"], (Json{{"type", "UAF"}, {"value", "D"}}));
    EXPECT_FALSE(body.contains("ssoToken"));
    EXPECT_EQ(body["contextId"], nullptr);
    // When the list holds only another type, or nothing, the assertion becomes an empty object and
    // not null.
    for (Json nested : {Json::array({{{"type", "OTP"}}}), Json::array()}) {
        auto other = PembloProDeregReqRes::fromDictionary(Json{{"pembloStatusCode", 1}, {"nestedRequests", nested}});
        EXPECT_EQ(PembloProObj::deregResReq(other)->toDictionary()["assertion"], Json::object());
    }
}

TEST_F(Messages, ReplyImport) {
    // The status code alone makes a valid reply, even when it reports something other than 102200.
    // It has to be an integer in a JSON object: a missing code, the same digits as text, or an
    // array yield no reply.
    EXPECT_TRUE(PembloProRegReqRes::fromDictionary(Json{{"pembloStatusCode", 211491}}));
    EXPECT_FALSE(PembloProRegReqRes::fromDictionary(Json{{"contextId", "c"}}));
    EXPECT_FALSE(PembloProRegReqRes::fromDictionary(Json{{"pembloStatusCode", "102200"}}));
    EXPECT_FALSE(PembloProRegReqRes::fromDictionary(Json::array()));
    // This token has only two of the five members that the stored token above has. It is dropped
    // as a whole, while the reply and its otp are kept.
    auto reply = PembloProAuthResRes::fromDictionary(
        Json{{"pembloStatusCode", 102200}, {"otp", "123"}, {"ssoToken", {{"SCOPE", "s"}, {"ID_TOKEN", "i"}}}});
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ssoToken());
    EXPECT_FALSE(reply->toDictionary().contains("ssoToken"));
    EXPECT_EQ(reply->otp(), "123");
    // A wrongly typed optional field counts as absent.
    auto odd = PembloProDeregReqRes::fromDictionary(Json{{"pembloStatusCode", 1}, {"noAuthentication", 1}});
    ASSERT_TRUE(odd);
    EXPECT_FALSE(odd->noAuthentication());
}

}  // namespace
}  // namespace pemblo::testing
