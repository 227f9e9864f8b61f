/*
 * Checks how createFinalChallenge packs an app ID, a challenge and a facet ID into base64url text,
 * and what happens when one of them cannot be used. The success test decodes the text and compares
 * members one by one, so member order does not matter. The failure test opens a request before
 * each call, because the error goes out as the answer to that request and ends it.
 */
#include "fido-client/FinalChallenge.h"
#include "fido-client/tests/FakeAsm.h"

namespace fidoclient::testing {
namespace {

class FinalChallenge : public FidoCoreTest {};

TEST_F(FinalChallenge, IsBase64UrlOfExactlyTheFourKeys) {
    struct Case {
        std::string appID, challenge, facetID;
    };
    // Inputs chosen so that plain base64 of the JSON would carry "+", "/" and padding.
    const std::vector<Case> cases = {
        {"https://rp.example/app", "Zm9vYmFy", kCaller},
        {kCaller, "", kCaller},
        {"https://rp.example/a?b=c&d=e", "?\?\?>>>~~~", "https://web.rp.example"},
        {"https://rp.example/\xED\x95\x9C\xEA\xB8\x80", "\"quoted\" \\ slash/", kCaller},
        {"https://x", "ab", "ios:bundle-id:a"},
    };
    for (const auto& c : cases) {
        auto text = ZOR_FIDO_UafClientOperation().createFinalChallenge(c.appID, c.challenge, c.facetID);
        ASSERT_TRUE(text) << c.challenge;
        EXPECT_EQ(text->find_first_of("=+/"), std::string::npos) << *text;
        auto decoded = base64UrlDecodeText(*text);
        ASSERT_TRUE(decoded);
        auto object = platform::json::parseObject(*decoded);
        ASSERT_TRUE(object) << *decoded;
        EXPECT_EQ(object->size(), 4u);
        EXPECT_EQ(object->value("appID", ""), c.appID);
        // The fallback is "-" and not "", because one case has an empty challenge that a missing
        // member would otherwise equal.
        EXPECT_EQ(object->value("challenge", "-"), c.challenge);
        EXPECT_EQ(object->value("facetID", ""), c.facetID);
        ASSERT_TRUE(object->contains("channelBinding"));
        EXPECT_EQ((*object)["channelBinding"], Json::object());
    }
    EXPECT_TRUE(answers().empty());
}

TEST_F(FinalChallenge, AMissingValueEndsTheOperationWith0x30210) {
    struct Case {
        std::optional<std::string> appID, challenge, facetID;
    };
    // The last case has all three values, but the byte FF cannot occur in UTF-8, so it ends like a
    // missing value.
    const std::vector<Case> cases = {
        {"https://rp.example/app", std::nullopt, kCaller},
        {std::nullopt, "Zm9v", kCaller},
        {"https://rp.example/app", "Zm9v", std::nullopt},
        {"https://rp.example/app", std::string("bad \xFF utf-8"), kCaller},
    };
    for (size_t k = 0; k < cases.size(); ++k) {
        beginRequest("Reg");
        EXPECT_EQ(ZOR_FIDO_UafClientOperation().createFinalChallenge(cases[k].appID, cases[k].challenge,
                                                                       cases[k].facetID),
                  std::nullopt);
        // Answers pile up across beginRequest calls, so answer k belongs to case k.
        ASSERT_EQ(answers().size(), k + 1);
        EXPECT_EQ(answerDocument(k), (Json{{"errorCode", 255}, {"vantrellStatusCode", 0x30210}}));
        EXPECT_FALSE(busy());
    }
    EXPECT_TRUE(logged("Occurred an error : 0x30210"));
}

TEST_F(FinalChallenge, BuilderCopiesItsValuesIntoTheParameters) {
    auto builder = ZOR_FIDO_FinalChallengeParams::newBuilder("app", "ch", "facet", Json::object());
    auto params = std::dynamic_pointer_cast<ZOR_FIDO_FinalChallengeParams>(builder->build(*builder));
    ASSERT_TRUE(params);
    EXPECT_EQ(params->mAppID(), "app");
    EXPECT_EQ(params->mChallenge(), "ch");
    EXPECT_EQ(params->mFacetID(), "facet");
    EXPECT_EQ(params->mChannelBinding(), Json::object());
    // One unset member is enough for toJson to give no value instead of an object with three
    // members.
    params->setMChannelBinding(std::nullopt);
    EXPECT_EQ(params->toJson(), std::nullopt);
}

}  // namespace
}  // namespace fidoclient::testing
