/*
 * Exercises what the client operations share: reading authenticator descriptions from a fake ASM,
 * keeping them per app ID, sending failure answers and checking the facet ID. The kept list is
 * visible from every operation object, so the tests count GetInfo requests at the fake to see
 * whether it was reused. A failure returns no value to the caller and is also sent as the answer
 * to the request that beginRequest opened. The last test drives the same path from the client
 * entry, with a starter that records what it is given.
 */
#include "fido-client/ClientEntry.h"
#include "fido-client/UafJson.h"
#include "fido-client/tests/FakeAsm.h"

namespace fidoclient::testing {
namespace {

class OperationBase : public FidoCoreTest {
protected:
    // The outer array lists alternative groups and the inner one holds the criteria of a group, so
    // this policy has one group with one criterion. The second argument is left unset because
    // nothing is disallowed.
    std::shared_ptr<ZOR_FIDO_Policy> anyOf(const std::string& aaid) {
        return ZOR_FIDO_Policy::newBuilder(
            ZOR_FIDO_JsonDataParsing::getAccpeptedList(Json::array({Json::array({Json{{"aaid", {aaid}}}})})),
            std::nullopt);
    }
    Json failure(uint32_t status) { return Json{{"errorCode", 255}, {"vantrellStatusCode", status}}; }
};

TEST_F(OperationBase, DescriptionsAreReadOncePerAppId) {
    asm_.authenticators = Json::array({authenticatorJson(0, "7E2A#2300")});
    beginRequest("Auth");
    ZOR_FIDO_UafClientOperation base;
    const std::string a = "https://rp.example/a";
    const std::string b = "https://rp.example/b";

    auto groups = base.filterMatchedAuthenticators(anyOf("7E2A#2300"), a, std::nullopt);
    ASSERT_TRUE(groups);
    EXPECT_EQ(groups->size(), 1u);
    // A second operation object with the same app ID causes no new GetInfo, so the list does not
    // live in the object.
    EXPECT_TRUE(ZOR_FIDO_UafClientOperation().filterMatchedAuthenticators(anyOf("7E2A#2300"), a, std::nullopt));
    EXPECT_EQ(asm_.count("GetInfo"), 1u);
    auto getInfo = asm_.requests("GetInfo")[0];
    // Exact equality also shows that GetInfo carries no ASM version and no authenticator index,
    // unlike GetRegistrations.
    EXPECT_EQ(getInfo.json, (Json{{"requestType", "GetInfo"}}));
    EXPECT_EQ(getInfo.callerId, kCaller);

    // Only the latest app ID is kept. Asking for a, b and a again gives 1, 2 and 3 GetInfo
    // requests, because loading b drops the list of a.
    base.filterMatchedAuthenticators(anyOf("7E2A#2300"), b, std::nullopt);
    EXPECT_EQ(asm_.count("GetInfo"), 2u);
    EXPECT_EQ(base.getCachedAuthenticatorInfoList(a), std::nullopt);
    base.filterMatchedAuthenticators(anyOf("7E2A#2300"), a, std::nullopt);
    EXPECT_EQ(asm_.count("GetInfo"), 3u);

    // The list the last filtering used, for the registration assertions.
    auto available = ZOR_FIDO_UafClientOperation::getAvailableAuthenticatorInfo();
    ASSERT_EQ(available.size(), 1u);
    EXPECT_EQ(available[0]->aaid(), "7E2A#2300");
    EXPECT_TRUE(answers().empty());
    EXPECT_TRUE(busy());
}

TEST_F(OperationBase, UnreadableDescriptionsEndTheOperation) {
    struct Case {
        const char* name;
        std::function<void(FakeAsm&)> arrange;
        uint32_t status;
    };
    // Three ways of getting no usable answer share 0x30052, while an answer that arrives but
    // cannot be parsed gives 0x30231.
    const std::vector<Case> cases = {
        {"no answer", [](FakeAsm& fake) { fake.getInfoSilent = true; }, 0x30052},
        {"ASM failure", [](FakeAsm& fake) { fake.getInfoFailure = std::make_pair(1, 0x10001u); }, 0x30052},
        {"no ASM operation", [](FakeAsm& fake) { fake.refused = {"GetInfo"}; }, 0x30052},
        {"not JSON", [](FakeAsm& fake) { fake.getInfoBody = "<<garbage>>"; }, 0x30231},
    };
    for (size_t k = 0; k < cases.size(); ++k) {
        FakeAsm fake;
        cases[k].arrange(fake);
        fake.install();
        beginRequest("Reg");
        ZOR_FIDO_UafClientOperation base;
        // The app ID ends in the case number, so a list kept from one case could never stand in
        // for the GetInfo of the next.
        EXPECT_EQ(base.filterMatchedAuthenticators(anyOf("7E2A#2300"), "https://rp.example/" + std::to_string(k),
                                                   std::nullopt),
                  std::nullopt)
            << cases[k].name;
        ASSERT_EQ(answers().size(), k + 1) << cases[k].name;
        EXPECT_EQ(answerDocument(k), failure(cases[k].status)) << cases[k].name;
        EXPECT_FALSE(busy()) << cases[k].name;
    }
    // Each fake in the loop is destroyed at the end of its turn, so the fixture's own fake has to
    // be installed again.
    asm_.install();
    EXPECT_TRUE(logged("Occurred an error : 0x30052"));
    EXPECT_TRUE(logged("Occurred an error : 0x30231"));
}

TEST_F(OperationBase, DescriptionsKeepTheAsmValues) {
    Json png{{"width", 10}, {"height", 20}, {"bitDepth", 8}, {"colorType", 2}, {"compression", 0},
             {"filter", 0}, {"interlace", 0}};
    asm_.authenticators = Json::array({authenticatorJson(3, "7E2A#2300", Json{{"isUserEnrolled", false},
                                                                               {"tcDisplayPNGCharacteristics", Json::array()},
                                                                               {"userVerification", 0x402},
                                                                               {"title", "Face"}}),
                                       authenticatorJson(4, "7E2A#2350",
                                                         Json{{"tcDisplay", 1},
                                                              {"tcDisplayContentType", "image/png"},
                                                              {"tcDisplayPNGCharacteristics", Json::array({png})}})});
    beginRequest("Reg");
    auto list = ZOR_FIDO_UafClientOperation().getAuthenticatorInfo("https://rp.example/app");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    const auto& first = *(*list)[0];
    // Index 3 stands at list position 0: the index is the value the ASM reports, not the place in
    // the list.
    EXPECT_EQ(first.authenticatorIndex(), 3);
    EXPECT_FALSE(first.isUserEnrolled());
    EXPECT_TRUE(first.tcDisplayPNGCharacteristics().empty());
    // 0x402 combines the bits 0x400 and 0x002, and both must survive the parsing.
    EXPECT_EQ(first.userVerification(), 0x402u);
    EXPECT_EQ(first.title(), "Face");
    // The round trip back to JSON must equal the ASM's own object, so a member that is dropped or
    // changed on the way shows up here.
    EXPECT_EQ((*list)[1]->toDictionary(), asm_.authenticators[1]);
    EXPECT_TRUE(ZOR_FIDO_UafClientOperation().getCachedAuthenticatorInfoList("https://rp.example/app"));
}

TEST_F(OperationBase, FailureAnswerIsTheProtectedResultUrl) {
    beginRequest("Reg");
    ZOR_FIDO_UafClientOperation::onFailed(7, 0x30007);
    ASSERT_EQ(answers().size(), 1u);
    const std::string url = answers()[0].value_or("");
    const std::string prefix = std::string(kXSuccess) + "&state=Reg&json=";
    // With start position 0, rfind can match only at the beginning, which makes this a prefix
    // test.
    ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
    const std::string json = url.substr(prefix.size());
    // These characters have a meaning of their own in a query, so the json value must not contain
    // them.
    EXPECT_EQ(json.find_first_of("=+/&"), std::string::npos);
    // The text is base64url of the protected answer (a JWE JSON object).
    auto jwe = base64UrlDecodeText(json);
    ASSERT_TRUE(jwe);
    auto object = platform::json::parseObject(*jwe);
    ASSERT_TRUE(object);
    EXPECT_TRUE(object->contains("ciphertext"));
    // parseSecuredClientData takes the key from the slot, so the key that sealed this answer has
    // to be there first.
    ZOR_FIDO_AnswerKeySlot::set(key_);
    EXPECT_EQ(UafUtil::parseSecuredClientData(json), (Json{{"errorCode", 7}, {"vantrellStatusCode", 0x30007}}));
    EXPECT_FALSE(busy());
    EXPECT_TRUE(logged("onFailed"));
}

TEST_F(OperationBase, OnlyABusyFailureKeepsTheClientBusy) {
    beginRequest("Auth");
    // With 0x30303 onFailed sends the answer but leaves the running operation in place.
    // sendErrorCode with the same status sends an equal answer and does end it.
    ZOR_FIDO_UafClientOperation::onFailed(255, 0x30303);
    EXPECT_TRUE(busy());
    ZOR_FIDO_UafClientOperation::sendErrorCode(255, 0x30303);
    EXPECT_FALSE(busy());
    EXPECT_EQ(answerDocument(0), failure(0x30303));
    EXPECT_EQ(answerDocument(1), failure(0x30303));
}

TEST_F(OperationBase, FacetIdComesFromTheTrustedFacetCheck) {
    ZOR_FIDO_UafClientOperation base;
    auto version = std::make_shared<ZOR_FIDO_AsmVersion>();
    // An empty app ID makes the caller's ID the facet ID, while an app ID with the plain http
    // scheme gives no value.
    EXPECT_EQ(base.getValidatedFacetID("", kCaller, version), kCaller);
    EXPECT_EQ(base.getValidatedFacetID("http://rp.example", kCaller, version), std::nullopt);
}

// The client entry reaches the ASM through the operation base once its starter is installed.
class RecordingStarter : public ZOR_FIDO_ClientOperationStarterBase {
public:
    // The other operations return false, so only a message that reaches runDeregistration can
    // count as started and leave a record.
    bool runRegistration(std::shared_ptr<ZOR_FIDO_RegistrationRequest>) override { return false; }
    bool runAuthentication(std::shared_ptr<ZOR_FIDO_AuthenticationRequest>) override { return false; }
    bool runDeregistration(std::shared_ptr<ZOR_FIDO_DeregistrationRequest> request) override {
        deregistrations.push_back(request);
        return true;
    }
    bool runDiscovery() override { return false; }
    bool runCheckPolicy(const std::optional<std::string>&) override { return false; }
    std::vector<std::shared_ptr<ZOR_FIDO_DeregistrationRequest>> deregistrations;
};

TEST_F(OperationBase, TheClientEntryReadsAuthenticatorsAndRegistrationsThroughTheBase) {
    const std::string app = "https://rp.example/app";
    asm_.authenticators = Json::array({authenticatorJson(0, "7E2A#2300"), authenticatorJson(1, "7E2A#2350")});
    // appRegs is keyed by authenticator index, so key k1 belongs to 7E2A#2350.
    asm_.appRegs[1] = Json::array({Json{{"appID", app}, {"keyIDs", Json::array({"k1"})}}});
    auto recording = std::make_shared<RecordingStarter>();
    ZOR_FIDO_ClientOperationStarter::install(recording);
    beginRequest("Dereg");

    const std::string json = transportJson(uafMessage(Json::array(
        {Json{{"header", header("Dereg", Json{{"major", 1}, {"minor", 0}}, Json{{"appID", app}})},
              {"authenticators", Json::array({Json{{"aaid", "7E2A#2350"}, {"keyID", "k1"}}})}}})));
    EXPECT_TRUE(ZOR_FIDO_ClientOperations().newUafOperation(json));

    EXPECT_EQ(asm_.count("GetInfo"), 1u);
    // Both authenticators are asked for their registrations, although the message names only the
    // second.
    EXPECT_EQ(asm_.count("GetRegistrations"), 2u);
    EXPECT_TRUE(ZOR_FIDO_UafClientOperation().getCachedAuthenticatorInfoList(app));
    ASSERT_EQ(recording->deregistrations.size(), 1u);
    ASSERT_EQ(recording->deregistrations[0]->authenticators().size(), 1u);
    EXPECT_EQ(recording->deregistrations[0]->authenticators()[0]->keyID(), "k1");

    // A GetInfo that fails is answered once, by the base.
    asm_.getInfoSilent = true;
    beginRequest("Dereg");
    // The same message succeeded just before and its list was kept, yet the silent GetInfo must
    // still surface. The descriptions are therefore read anew for this request.
    EXPECT_FALSE(ZOR_FIDO_ClientOperations().newUafOperation(json));
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(answerDocument(0), failure(0x30052));
}

}  // namespace
}  // namespace fidoclient::testing
