/*
 * Drives the bridge between the UAF client and an authenticator module against a fake ASM,
 * checking the requests that go out and the answer that comes back. Most tests begin a request,
 * give the bridge ASM requests they have built, and let the fake succeed, fail or refuse them.
 * Multi-request registrations run on a second thread, since each request but the last blocks until
 * its result arrives, while the test thread plays the ASM. The more-requests flag, the next-policy
 * mode and the bridge's collected assertions outlive a single call, so several tests also check
 * the state an operation leaves behind.
 */
#include <thread>

#include "fido-client/tests/FakeAsm.h"

namespace fidoclient::testing {
namespace {

const std::string kApp = "https://rp.example/app";

class AsmBridge : public FidoCoreTest {
protected:
    // The bridge is one shared instance, so assertions or a continued flag left in it reach its
    // next user unless something resets them.
    ZOR_FIDO_AsmOperations& bridge() { return ZOR_FIDO_AsmOperations::getInstance(); }

    // The builder's result is dropped on purpose: the call is made for the current header it
    // leaves behind, from which the answer later takes its op and appID.
    void beginUafOperation(const std::string& op) {
        beginRequest(op, op);
        ZOR_FIDO_OperationHeader::newBuilder(std::make_shared<ZOR_FIDO_AsmVersion>(), op, kApp, "sd-1", std::nullopt);
    }

    // Static, so the captureless lambdas in the case table further down can call it too.
    static std::shared_ptr<fidoasm::ZOR_FIDO_AsmRequest> registerRequest(uint8_t index, const std::string& fc) {
        return fidoasm::ZOR_FIDO_AsmRequestBuilder::builder(
            "Register", std::make_shared<ZOR_FIDO_AsmVersion>(), index,
            fidoasm::ZOR_FIDO_RegisterInBuilder::builder(kApp, "patient", fc, 0x3E07), std::nullopt, kCaller);
    }
    static std::shared_ptr<fidoasm::ZOR_FIDO_AsmRequest> authenticateRequest(uint8_t index, const std::string& fc) {
        return fidoasm::ZOR_FIDO_AsmRequestBuilder::builder(
            "Authenticate", std::make_shared<ZOR_FIDO_AsmVersion>(), index,
            fidoasm::ZOR_FIDO_AuthenticateInBuilder::builder(kApp, std::vector<std::string>{}, fc, std::nullopt),
            std::nullopt, kCaller);
    }
    // The authenticator index is fixed at 0; the tests tell these requests apart by key ID alone.
    static std::shared_ptr<fidoasm::ZOR_FIDO_AsmRequest> deregisterRequest(const std::string& keyId) {
        return fidoasm::ZOR_FIDO_AsmRequestBuilder::builder("Deregister", std::make_shared<ZOR_FIDO_AsmVersion>(), 0,
                                                            fidoasm::ZOR_FIDO_DeregisterInBuilder::builder(kApp, keyId),
                                                            std::nullopt, kCaller);
    }

    // Hands n requests over the way a registration or authentication does: the flag set
    // before the first, a fresh semaphore before every request but the last, the flag
    // cleared before the last, and a wait for each result but the last.
    std::thread handOver(size_t n, bool authenticate) {
        // The caller owns the thread and must join it, because destroying a std::thread that is
        // still joinable ends the process.
        return std::thread([this, n, authenticate] {
            ZOR_FIDO_OperationState::setMoreRequests(true);
            for (size_t k = 0; k < n; ++k) {
                // Read again before each request, since a failing result clears the flag. With n =
                // 3 and a failure at k = 1, the thread wakes, finds the flag cleared at k = 2 and
                // leaves after two requests.
                if (!ZOR_FIDO_OperationState::moreRequests()) break;
                const bool last = k + 1 == n;
                std::shared_ptr<platform::Semaphore> semaphore;
                if (last) {
                    // Must come before the request is sent: the bridge answers on a result that
                    // finds the flag cleared, and the result may arrive before the sending call
                    // returns.
                    ZOR_FIDO_OperationState::setMoreRequests(false);
                } else {
                    // Starts at 0 and is registered before the request goes out, so even an
                    // immediate result finds something to signal. The last request gets none, as
                    // nobody waits for it.
                    semaphore = std::make_shared<platform::Semaphore>(0);
                    bridge().setOpSema(semaphore);
                }
                if (authenticate) {
                    bridge().newAuthenticate(authenticateRequest(static_cast<uint8_t>(k), "fc-text"));
                } else {
                    bridge().newRegister(registerRequest(static_cast<uint8_t>(k), "fc-text"));
                }
                // The wait is bounded so that a result which never signals shows up as a test
                // failure instead of a hang. For the last request the pointer is null and the wait
                // is skipped.
                if (semaphore && !semaphore->wait(10.0)) ADD_FAILURE() << "no result for request " << k;
            }
        });
    }

    // The single operation of the UAF response message inside an answer.
    static Json uafResponse(const Json& document) {
        // The answer nests JSON as text twice: "message" is a string holding an object, and that
        // object's "uafProtocolMessage" is a string holding an array with one operation.
        auto message = platform::json::parseObject(document.value("message", ""));
        EXPECT_TRUE(message);
        auto list = platform::json::parse(message->value("uafProtocolMessage", ""));
        EXPECT_TRUE(list && list->is_array() && list->size() == 1);
        return (*list)[0];
    }
};

TEST_F(AsmBridge, DiscoveryAnswersWithTheClientAndItsAuthenticators) {
    asm_.authenticators = Json::array({authenticatorJson(0, "7E2A#2300"), authenticatorJson(1, "7E2A#2350")});
    beginRequest("Discover");
    EXPECT_TRUE(bridge().newGetInfo());

    ASSERT_EQ(asm_.count("GetInfo"), 1u);
    // Comparing the whole object also proves that nothing else is sent, neither an ASM version nor
    // an authenticator index.
    EXPECT_EQ(asm_.requests("GetInfo")[0].json, (Json{{"requestType", "GetInfo"}}));
    EXPECT_EQ(asm_.requests("GetInfo")[0].callerId, kCaller);
    ASSERT_EQ(answers().size(), 1u);
    auto document = answerDocument();
    ASSERT_TRUE(document);
    EXPECT_EQ((*document)["errorCode"], 0);
    const Json& data = (*document)["discoveryData"];
    EXPECT_EQ(data["clientVendor"], "Halvik KVL");
    EXPECT_EQ(data["supportedUAFVersions"], Json::parse(R"([{"major":1,"minor":0}])"));
    EXPECT_EQ(data["clientVersion"], Json::parse(R"({"major":1,"minor":0})"));
    EXPECT_EQ(data["availableAuthenticators"], asm_.authenticators);
    EXPECT_FALSE(busy());
}

TEST_F(AsmBridge, DiscoveryFailuresCarryTheAsmStatus) {
    // A failure status inside the ASM's response: status 1 becomes errorCode 255, and the detail
    // code is passed on unchanged.
    asm_.getInfoStatus = 1;
    asm_.getInfoDetail = 0x10004;
    beginRequest("Discover");
    bridge().newGetInfo();
    EXPECT_EQ(answerDocument(0), (Json{{"errorCode", 255}, {"vantrellStatusCode", 0x10004}}));

    // An unreadable body carries no detail to pass on, so the bridge reports its own code 0x30231.
    asm_.getInfoBody = "not json";
    beginRequest("Discover");
    bridge().newGetInfo();
    EXPECT_EQ(answerDocument(1), (Json{{"errorCode", 255}, {"vantrellStatusCode", 0x30231}}));
    EXPECT_TRUE(logged("onSucceeded: asmResponse fromJson Discover resultcode not true"));

    // The body override has to go first, so that the failure pair decides the outcome. Its detail
    // 0x10001 is passed on just like the one above.
    asm_.getInfoBody.reset();
    asm_.getInfoFailure = std::make_pair(1, 0x10001u);
    beginRequest("Discover");
    bridge().newGetInfo();
    EXPECT_EQ(answerDocument(2), (Json{{"errorCode", 255}, {"vantrellStatusCode", 0x10001}}));
    EXPECT_FALSE(busy());
}

TEST_F(AsmBridge, RegistrationOverTwoAuthenticatorsAnswersOnceWithBothAssertions) {
    Json png{{"width", 64}, {"height", 32}, {"bitDepth", 8}, {"colorType", 6}, {"compression", 0},
             {"filter", 0}, {"interlace", 0}};
    // Only authenticator 0 is listed. Its PNG characteristics are expected beside the first
    // assertion, although the fake's result never mentions them.
    ZOR_FIDO_OperationState::setAvailableList(
        {authenticator(0, "7E2A#2300", Json{{"tcDisplayPNGCharacteristics", Json::array({png})}})});
    beginUafOperation("Reg");
    std::thread operation = handOver(2, false);

    ASSERT_TRUE(asm_.waitForPending(1));
    asm_.succeed(0, "first-assertion");
    ASSERT_TRUE(asm_.waitForPending(2));
    // The second request is out and the first result has been handled, but that result found the
    // flag still set, so it was only collected.
    EXPECT_TRUE(answers().empty());
    asm_.succeed(1, "second-assertion");
    operation.join();

    ASSERT_EQ(answers().size(), 1u);
    auto document = answerDocument();
    ASSERT_TRUE(document);
    EXPECT_EQ((*document)["errorCode"], 0);
    Json response = uafResponse(*document);
    EXPECT_EQ(response["header"]["op"], "Reg");
    EXPECT_EQ(response["header"]["appID"], kApp);
    EXPECT_EQ(response["fcParams"], "fc-text");
    ASSERT_EQ(response["assertions"].size(), 2u);
    EXPECT_EQ(response["assertions"][0]["assertion"], "first-assertion");
    EXPECT_EQ(response["assertions"][1]["assertion"], "second-assertion");
    EXPECT_EQ(response["assertions"][0]["tcDisplayPNGCharacteristics"][0]["width"], 64);
    // Answering must empty the collection, or these assertions would turn up in the next
    // operation's answer.
    EXPECT_TRUE(bridge().assertions().empty());
    EXPECT_FALSE(busy());

    // The requests reached the ASM as written, with the caller beside them.
    auto registers = asm_.requests("Register");
    ASSERT_EQ(registers.size(), 2u);
    EXPECT_EQ(registers[1].json["authenticatorIndex"], 1);
    EXPECT_EQ(registers[1].json["args"]["finalChallenge"], "fc-text");
    EXPECT_EQ(registers[1].callerId, kCaller);
    // The final challenge can still be read after the operation has ended.
    EXPECT_EQ(ZOR_FIDO_AsmOperations::currentFinalChallenge(), "fc-text");
}

TEST_F(AsmBridge, AFailureAnswersAtOnceAndStopsTheHandOver) {
    // Each case plans three requests and fails the one at index succeedFirst, so requestsSent is
    // succeedFirst + 1 and the third is never sent. Status 3 keeps its value as the error code,
    // while 1 and 2 both become 255.
    struct Case {
        const char* name;
        size_t succeedFirst;  // results that succeed before the failing one
        int32_t status;
        int expectedError;
        size_t requestsSent;
    };
    const std::vector<Case> cases = {
        {"cancel at the second", 1, 3, 3, 2},
        {"error at the first", 0, 1, 255, 1},
        {"access denied at the second", 1, 2, 255, 2},
    };
    for (size_t k = 0; k < cases.size(); ++k) {
        const auto& c = cases[k];
        // A new fake for each case starts the pending indexes and the Register count at zero. The
        // fixture's answers keep growing, which is why case k expects k + 1 of them.
        FakeAsm fake;
        fake.install();
        beginUafOperation("Reg");
        std::thread operation = handOver(3, false);
        for (size_t s = 0; s < c.succeedFirst; ++s) {
            ASSERT_TRUE(fake.waitForPending(s + 1));
            fake.succeed(s, "assertion");
        }
        ASSERT_TRUE(fake.waitForPending(c.succeedFirst + 1));
        fake.fail(c.succeedFirst, c.status, 0x10005);
        // Returns promptly only if the failure both signals the semaphore and clears the flag;
        // without the signal the bounded wait would run out and report a failure.
        operation.join();

        ASSERT_EQ(answers().size(), k + 1) << c.name;
        EXPECT_EQ(answerDocument(k), (Json{{"errorCode", c.expectedError}, {"vantrellStatusCode", 0x10005}})) << c.name;
        EXPECT_EQ(fake.count("Register"), c.requestsSent) << c.name;
        EXPECT_TRUE(bridge().assertions().empty()) << c.name;
        EXPECT_FALSE(ZOR_FIDO_OperationState::moreRequests()) << c.name;
    }
    // Each local fake is gone after its turn of the loop, so the fixture's own one has to be put
    // back in its place.
    asm_.install();
}

TEST_F(AsmBridge, AuthenticationAnswersWithTheSignAssertions) {
    beginUafOperation("Auth");
    // With n = 1 the first request is also the last: the flag is cleared before it goes out, no
    // semaphore is made, and its one result is answered directly.
    std::thread operation = handOver(1, true);
    ASSERT_TRUE(asm_.waitForPending(1));
    asm_.succeed(0, "signed", "UAFV1TLV", Json::array({Json{{"id", "ext-a"}, {"data", "ZGF0YQ"}}}));
    operation.join();

    auto document = answerDocument();
    ASSERT_TRUE(document);
    EXPECT_EQ((*document)["errorCode"], 0);
    Json response = uafResponse(*document);
    EXPECT_EQ(response["header"]["op"], "Auth");
    ASSERT_EQ(response["assertions"].size(), 1u);
    EXPECT_EQ(response["assertions"][0]["assertion"], "signed");
    EXPECT_EQ(response["assertions"][0]["exts"][0]["id"], "ext-a");
}

TEST_F(AsmBridge, NextPolicyModeTriesTheNextGroupWithoutAnswering) {
    beginUafOperation("Auth");
    ZOR_FIDO_ClientState::setNextPolicyMode(true);
    // This mode signals a semaphore of its own, not the one given to setOpSema. The test can send
    // from its own thread because it does the waiting itself.
    auto semaphore = ZOR_FIDO_OperationState::makeNextPolicySemaphore();

    // A failing group and an unreadable answer each only wake the operation.
    bridge().newAuthenticate(authenticateRequest(0, "fc-text"));
    asm_.fail(0, 1, 0x10001);
    EXPECT_TRUE(semaphore->wait(5.0));
    bridge().newAuthenticate(authenticateRequest(1, "fc-text"));
    asm_.answerPending(1, "not json");
    EXPECT_TRUE(semaphore->wait(5.0));
    EXPECT_TRUE(answers().empty());
    // Failures leave the mode on and the operation open, so a further group can still be tried.
    EXPECT_TRUE(ZOR_FIDO_ClientState::nextPolicyMode());
    EXPECT_TRUE(busy());

    // The first success turns the mode off and answers.
    bridge().newAuthenticate(authenticateRequest(2, "fc-text"));
    asm_.succeed(2, "signed");
    EXPECT_TRUE(semaphore->wait(5.0));
    EXPECT_FALSE(ZOR_FIDO_ClientState::nextPolicyMode());
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ((*answerDocument())["errorCode"], 0);
    EXPECT_FALSE(busy());
}

TEST_F(AsmBridge, DeregistrationAnswersOnceAfterTheLastKey) {
    beginUafOperation("Dereg");
    // Tells the bridge that more keys follow, so a success is not answered yet. It has to be set
    // before the call, because the result is handled by the time the call returns.
    bridge().setMIsContinued(true);
    EXPECT_TRUE(bridge().newDeregistrate(deregisterRequest("key-1")));
    EXPECT_TRUE(answers().empty());
    // Cleared before the last key, which makes this success the one that is answered.
    bridge().setMIsContinued(false);
    EXPECT_TRUE(bridge().newDeregistrate(deregisterRequest("key-2")));
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(answerDocument(), (Json{{"errorCode", 0}}));
    EXPECT_EQ(asm_.count("Deregister"), 2u);
    EXPECT_EQ(asm_.requests("Deregister")[1].json["args"]["keyID"], "key-2");

    // A failing Deregister answers at once, even while more keys follow.
    asm_.deregisterStatus = 1;
    asm_.deregisterDetail = 0x20112;
    beginUafOperation("Dereg");
    bridge().setMIsContinued(true);
    bridge().newDeregistrate(deregisterRequest("key-3"));
    EXPECT_EQ(answerDocument(1), (Json{{"errorCode", 255}, {"vantrellStatusCode", 0x20112}}));
    EXPECT_FALSE(busy());
}

// Covers input that never reaches the ASM as well as results that come back unusable. In each case
// the error code is 255, the status is one of the bridge's own codes, and the client is free
// again.
TEST_F(AsmBridge, RequestsAndResultsTheBridgeCannotUseEndTheOperation) {
    struct Case {
        const char* name;
        std::function<void(ZOR_FIDO_AsmOperations&, FakeAsm&)> act;
        uint32_t status;
    };
    const std::vector<Case> cases = {
        {"no request", [](ZOR_FIDO_AsmOperations& b, FakeAsm&) { EXPECT_FALSE(b.newRegister(nullptr)); }, 0x30203},
        {"no request to deregister",
         [](ZOR_FIDO_AsmOperations& b, FakeAsm&) { EXPECT_FALSE(b.newDeregistrate(nullptr)); }, 0x30203},
        {"request without type",
         [](ZOR_FIDO_AsmOperations& b, FakeAsm&) {
             auto request = registerRequest(0, "fc");
             // Removed after building, since the builder takes the type as an argument.
             request->setRequestType(std::nullopt);
             EXPECT_FALSE(b.newRegister(request));
         },
         0x30230},
        {"response not JSON",
         [](ZOR_FIDO_AsmOperations& b, FakeAsm& fake) {
             b.newRegister(registerRequest(0, "fc"));
             // The cases share the fixture's fake and answered requests keep their index, so the
             // newest request is the one at pendingCount() - 1.
             fake.answerPending(fake.pendingCount() - 1, "<html>");
         },
         0x30231},
        {"response without assertion",
         [](ZOR_FIDO_AsmOperations& b, FakeAsm& fake) {
             b.newRegister(registerRequest(0, "fc"));
             // Readable JSON with status 0 is not enough: without an assertion the result still
             // fails, with 0x30204 instead of the 0x30231 for unreadable text.
             fake.answerPending(fake.pendingCount() - 1,
                                R"({"statusCode":0,"responseData":{"assertionScheme":"UAFV1TLV"},"vantrellStatusCode":0})");
         },
         0x30204},
    };
    for (size_t k = 0; k < cases.size(); ++k) {
        beginUafOperation("Reg");
        cases[k].act(bridge(), asm_);
        ASSERT_EQ(answers().size(), k + 1) << cases[k].name;
        EXPECT_EQ(answerDocument(k), (Json{{"errorCode", 255}, {"vantrellStatusCode", cases[k].status}}))
            << cases[k].name;
        EXPECT_FALSE(busy()) << cases[k].name;
    }
}

TEST_F(AsmBridge, AnAsmWithoutTheOperationReleasesTheWaitingOperation) {
    asm_.refused = {"Register"};
    beginUafOperation("Reg");
    std::thread operation = handOver(2, false);
    operation.join();  // would wait forever if the refusal left the semaphore alone
    EXPECT_EQ(answerDocument(), (Json{{"errorCode", 255}, {"vantrellStatusCode", 0x30230}}));
    // Two requests were planned, yet the refusal of the first ends the operation, so no second
    // answer follows.
    EXPECT_EQ(answers().size(), 1u);
    EXPECT_FALSE(busy());
}

TEST_F(AsmBridge, RawUrlEncodeEscapesTheBase64Characters) {
    // A space becomes %20 and a plus sign %2B, so a decoder that reads "+" as a space cannot
    // damage base64 text. A missing value encodes to an empty string.
    EXPECT_EQ(ZOR_FIDO_AsmOperations::rawurlencode("a+b/c=d&e f"), "a%2Bb%2Fc%3Dd%26e%20f");
    EXPECT_EQ(ZOR_FIDO_AsmOperations::rawurlencode(std::nullopt), "");
}

}  // namespace
}  // namespace fidoclient::testing
