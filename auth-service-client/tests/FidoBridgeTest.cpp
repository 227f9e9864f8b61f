/*
 * Checks the translation between the FIDO client and the service's own JSON: requests go out
 * through the interface, a test starter answers them with a prepared JSON, and processHanler()
 * turns the result URL back into an object. An answer therefore has to be set before the request
 * it belongs to, and results() keeps the URLs in order of arrival. A result can be opened once;
 * one that does not open ends as error 255.
 */
#include "auth-service-client/fido-bridge/PembloFidoClientInterface.h"
#include "auth-service-client/tests/FidoTestSupport.h"

namespace pemblo::testing {
namespace {

using FidoBridge = FidoBridgeTest;

// One entry of the discovery list. Title and description are filler that the conversion must drop.
Json authenticator(const std::string& aaid, uint64_t userVerification) {
    return Json{{"title", "t"}, {"aaid", aaid}, {"description", "d"}, {"userVerification", userVerification}};
}

TEST_F(FidoBridge, ErrorCodes) {
    struct Case {
        uint64_t in;
        int64_t out;
    } cases[] = {{0, 102200}, {3, 212003}, {255, 212255}, {1, 212001}};
    // Zero maps to the success code 102200; the other codes are added to 212000, so 255 gives
    // 212255.
    for (const auto& c : cases) EXPECT_EQ(PembloFidoClientInterface::convertToPembloErrorCode(c.in), c.out) << c.in;
}

TEST_F(FidoBridge, DiscoveryBecomesTheServerList) {
    Json discovery{{"supportedUAFVersions", Json::array()},
                   {"clientVendor", "v"},
                   {"clientVersion", {{"major", 1}, {"minor", 0}}},
                   {"availableAuthenticators",
                    Json::array({authenticator("0012#0001", 2), authenticator("0012#0003", 1024)})}};
    // Of an entry only aaid and userVerification survive. The discovery data has no registered
    // field, so it is added as false.
    EXPECT_EQ(PembloFidoClientInterface::parseDiscoverData(discovery),
              (Json{{"pembloAuthenticatorDatas",
                     Json::array({{{"aaid", "0012#0001"}, {"userVerification", 2}, {"registered", false}},
                                  {{"aaid", "0012#0003"}, {"userVerification", 1024}, {"registered", false}}})}}));
    // Without a list the key is still there with an empty array, so a reader need not check for
    // its absence.
    EXPECT_EQ(PembloFidoClientInterface::parseDiscoverData(Json::object()),
              (Json{{"pembloAuthenticatorDatas", Json::array()}}));
}

TEST_F(FidoBridge, DiscoveryResultIsReadOnce) {
    starter->answer = Json{{"errorCode", 0},
                           {"discoveryData",
                            {{"supportedUAFVersions", Json::array()},
                             {"clientVendor", "v"},
                             {"clientVersion", {{"major", 1}, {"minor", 0}}},
                             {"availableAuthenticators", Json::array({authenticator("A#1", 2), authenticator("B#2", 4),
                                                                      authenticator("C#3", 8)})}}}};
    ASSERT_TRUE(PembloFidoClientInterface::discover());
    EXPECT_EQ(fidoclient::ZOR_FIDO_ClientState::currentRequest().xSuccess, "pemblo://x-callback-url/DISCOVER_RESULT");
    ASSERT_EQ(results().size(), 1u);
    Json result = PembloFidoClientInterface::processHanler(results()[0]);
    EXPECT_EQ(result["errorCode"], 0);
    EXPECT_EQ(result["vantrellStatusCode"], 0);
    ASSERT_EQ(result["discoveryData"]["pembloAuthenticatorDatas"].size(), 3u);
    // Looking at the third entry shows that the order of the authenticators is kept.
    EXPECT_EQ(result["discoveryData"]["pembloAuthenticatorDatas"][2]["aaid"], "C#3");
    EXPECT_FALSE(result.contains("message"));
    // The answer key is spent: the same result no longer opens, and that is a failure.
    EXPECT_EQ(PembloFidoClientInterface::processHanler(results()[0]),
              (Json{{"errorCode", 255}, {"vantrellStatusCode", 0}}));
}

TEST_F(FidoBridge, ResultsThatDoNotOpenAreFailures) {
    // The inputs are no URL, text that is not a URL, a wrong host, and the right host with a
    // payload that does not open. They share one answer, so a caller cannot tell them apart.
    for (std::optional<std::string> url :
         {std::optional<std::string>(), std::optional<std::string>("not a url"),
          std::optional<std::string>("pemblo://elsewhere/UAF_OPERATION_RESULT&state=Dereg&json=e30"),
          std::optional<std::string>("pemblo://x-callback-url/UAF_OPERATION_RESULT&state=Dereg&json=e30")}) {
        Json result = PembloFidoClientInterface::processHanler(url);
        EXPECT_EQ(result, (Json{{"errorCode", 255}, {"vantrellStatusCode", 0}})) << url.value_or("(none)");
        EXPECT_EQ(PembloFidoClientInterface::convertToPembloErrorCode(result["errorCode"].get<uint64_t>()), 212255);
    }
}

TEST_F(FidoBridge, HandOversUseTheSenderAndTheSkipFlag) {
    starter->answer = Json{{"errorCode", 0}, {"message", "UAF-RESPONSE"}};
    ASSERT_TRUE(PembloFidoClientInterface::processRegistration(uafMessage("Reg", "r1", Json{{"challenge", "Y2g"}, {"username", "u"}})));
    EXPECT_EQ(fidoclient::UafClient::lastRegistrationSender(), "pemblo");
    ASSERT_EQ(results().size(), 1u);
    Json result = PembloFidoClientInterface::processHanler(results()[0]);
    // The starter's answer had no vantrellStatusCode, so it is filled in with 0.
    EXPECT_EQ(result, (Json{{"errorCode", 0}, {"vantrellStatusCode", 0}, {"message", "UAF-RESPONSE"}}));

    starter->answer = Json{{"errorCode", 3}, {"vantrellStatusCode", 0x30003}};
    ASSERT_TRUE(PembloFidoClientInterface::processAuthentication(uafMessage("Auth", "a1", Json{{"challenge", "Y2g"}})));
    // Index 1 is the second result, since reading the first did not remove it. A failure keeps
    // both of its codes and gets no message.
    EXPECT_EQ(PembloFidoClientInterface::processHanler(results()[1]),
              (Json{{"errorCode", 3}, {"vantrellStatusCode", 0x30003}}));

    auto& shared = PembloSharedData::sharedData();
    starter->answer = Json{{"errorCode", 0}};
    // The second argument asks for a deregistration whose result is not announced; it raises the
    // shared flag and counts as one suppressed deregistration until its result is observed.
    ASSERT_TRUE(PembloFidoClientInterface::processDeregistration(deregistration("d1"), true));
    EXPECT_TRUE(shared.notificationSkipForReREG());
    // Nothing observes the results here, so the silent one stays outstanding: an ordinary
    // deregistration does not make the client forget it.
    ASSERT_TRUE(PembloFidoClientInterface::processDeregistration(deregistration("d2"), false));
    EXPECT_EQ(shared.suppressedDeregistrations(), 1);
    EXPECT_EQ(starter->deregistrations.size(), 2u);
    EXPECT_FALSE(PembloFidoClientInterface::processRegistration(std::nullopt));
}

}  // namespace
}  // namespace pemblo::testing
