/*
 * Checks how request parameters are validated, stored and handed on. Parameter objects come either
 * from positional arguments or from a dictionary, and both routes must apply the same length limit
 * to transaction text and store it in the same encoding. The last test works on the shared data
 * object instead, where each init call derives an action code from the operation name and later
 * getters read the state it left.
 */
#include "auth-service-client/parameters/PembloConstants.h"
#include "auth-service-client/parameters/PembloParameters.h"
#include "auth-service-client/tests/AuthTestSupport.h"

namespace pemblo::testing {
namespace {

using Parameters = AuthServiceTest;

// Only the text and its type vary here, so when two calls differ in one of them, a changed result
// comes from that one.
std::shared_ptr<PembloParameters> confirmation(const std::string& text, const std::string& tcType) {
    return PembloParameters::initWithOperation("CONFIRMATION", "t", "a", "svc", "user1", "cid", "dev",
                                               std::vector<std::string>{"uaf-face"}, "hash", text, tcType,
                                               std::nullopt);
}

TEST_F(Parameters, PlainTransactionTextIsLimitedTo200Characters) {
    EXPECT_TRUE(confirmation(std::string(200, 'x'), "tc-text"));
    EXPECT_FALSE(confirmation(std::string(201, 'x'), "tc-text"));
    EXPECT_FALSE(confirmation(std::string(201, 'x'), "exttc-text"));
    EXPECT_TRUE(confirmation(std::string(201, 'x'), "image/png"));
    // Korean characters count one each, not by their three UTF-8 bytes.
    std::string korean;
    for (int i = 0; i < 200; ++i) korean += "가";
    EXPECT_TRUE(confirmation(korean, "tc-text"));
    // The next test builds from a dictionary with even fewer keys, so it is the length that is
    // refused here, not the absent fields.
    EXPECT_FALSE(PembloParameters::initWithDictionary(
        Json{{"operation", "CONFIRMATION"}, {"txData", std::string(201, 'y')}, {"tcType", "tc-text"}}));
}

TEST_F(Parameters, TransactionTextIsKeptAsUnpaddedBase64Url) {
    auto p = confirmation("abc?", "tc-text");
    ASSERT_TRUE(p);
    // Four bytes leave one over after the first group of three, so padded base64 would be
    // "YWJjPw=="; the two padding signs are dropped.
    EXPECT_EQ(p->getTxData(), "YWJjPw");
    auto fromDictionary = PembloParameters::initWithDictionary(Json{{"txData", "결제 승인"}, {"tcType", "tc-text"}});
    ASSERT_TRUE(fromDictionary);
    EXPECT_EQ(fromDictionary->getTxData(), platform::base64UrlEncode(std::string("결제 승인")));
}

TEST_F(Parameters, ParameterDictionaryUsesTheLibraryKeys) {
    auto p = PembloParameters::initWithDictionary(Json{{"operation", "REGISTRATION"},
                                                       {"userId", "kim"},
                                                       {"authenticators", {"uaf-pin"}},
                                                       {"tenant", "hosp"},
                                                       {"httpHeaderValues", {{"X-A", "1"}}}});
    ASSERT_TRUE(p);
    // The whole object is compared, so a field that was not supplied must be left out, not written
    // as null.
    EXPECT_EQ(p->parameterDictionary(), (Json{{"operation", "REGISTRATION"},
                                              {"username", "kim"},
                                              {"targetAuthenticators", {"uaf-pin"}},
                                              {"tenant", "hosp"},
                                              {"httpHeaderValues", {{"X-A", "1"}}}}));
}

TEST_F(Parameters, ActionCodesAndReceivedParameters) {
    struct Case {
        const char* operation;
        int64_t action;
    } cases[] = {{"REGISTRATION", 0}, {"AUTHENTICATION", 1}, {"CONFIRMATION", 3},
                 {"DEREGISTRATION", 4}, {"GETAUTHENTICATORS", -1}, {"registration", -1}};
    auto& shared = PembloSharedData::sharedData();
    for (const auto& c : cases) {
        // The same shared object serves each case, so every init has to overwrite the action left
        // by the one before. Lookup is case-sensitive: "registration" gives -1, not 0.
        shared.initReceivedAppParametersWithDictionary(Json{{"operation", c.operation}});
        EXPECT_EQ(shared.getReceivedAppParameterForAction(), c.action) << c.operation;
    }
    shared.initReceivedAppParametersWithDictionary(
        Json{{"operation", "AUTHENTICATION"}, {"targetAuthenticators", {"a"}}, {"httpHeaderValues", {{"H", "v"}}}});
    EXPECT_EQ(shared.getReceivedAppParametes("missing"), Json(""));
    // The derived code is also stored under "action", as text and not as a number.
    EXPECT_EQ(shared.getReceivedAppParametes("action"), Json("1"));
    EXPECT_EQ(shared.getReceivedAppParametersArray("targetAuthenticators"), Json({"a"}));
    // The typed getters do not convert: an object asked for as an array gives nothing.
    EXPECT_FALSE(shared.getReceivedAppParametersArray("httpHeaderValues"));
    EXPECT_EQ(shared.getReceivedAppParametersDictionary("httpHeaderValues"), (Json{{"H", "v"}}));
    EXPECT_EQ(shared.gethttpHeaderValues(), (Json{{"H", "v"}}));
    shared.setReceivedAppParametes("targetAuthenticators", std::nullopt);
    EXPECT_FALSE(shared.getReceivedAppParametersArray("targetAuthenticators"));
    shared.setReceivedAppParametersForAction(4);
    EXPECT_EQ(shared.getReceivedAppParameterForAction(), 4);
}

}  // namespace
}  // namespace pemblo::testing
