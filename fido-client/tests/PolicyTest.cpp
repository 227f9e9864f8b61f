/*
 * Tests policy matching at two levels: whether one authenticator meets one criterion, and which
 * groups a whole policy yields for a device. The helpers turn request JSON into policy and
 * criteria records, which go to the engine or the matcher together with the authenticators. The
 * engine returns the accepted groups it can fill, in policy order, and each group remembers what
 * the match settled, such as attestation type, key ids and transactions. Criteria with key ids
 * make the matcher ask the fake ASM for registrations, so those tests set appRegs and open a
 * request first.
 */
#include "fido-client/UafJson.h"
#include "fido-client/tests/FakeAsm.h"

namespace fidoclient::testing {
namespace {

const std::string kPolicyApp = "https://rp.example/app";

// A policy as the request JSON gives it.
std::shared_ptr<ZOR_FIDO_Policy> policy(const Json& accepted, const Json& disallowed = nullptr) {
    auto groups = ZOR_FIDO_JsonDataParsing::getAccpeptedList(accepted);
    std::optional<CriteriaList> banned;
    // A null argument leaves the list unset, which is not the same as passing an empty list.
    if (!disallowed.is_null()) banned = ZOR_FIDO_JsonDataParsing::getDisallowedList(disallowed);
    EXPECT_TRUE(groups);
    return ZOR_FIDO_Policy::newBuilder(groups, banned);
}

std::shared_ptr<ZOR_FIDO_MatchCriteria> criteria(const Json& json) {
    auto record = ZOR_FIDO_MatchCriteria::builder(json, "accept");
    EXPECT_TRUE(record) << json.dump();
    return record;
}

// The AAIDs of each matched group.
std::vector<std::vector<std::string>> aaids(const MatchedAuthenticatorsList& groups) {
    std::vector<std::vector<std::string>> out;
    for (const auto& group : groups) {
        std::vector<std::string> names;
        // An authenticator without an AAID appears as "?", so it shows up as a mismatch in the
        // comparison and is not lost.
        for (const auto& info : group->getAuthenticatorInfoSet()) names.push_back(info->aaid().value_or("?"));
        out.push_back(names);
    }
    return out;
}

class Policy : public FidoCoreTest {
protected:
    MatchedAuthenticatorsList filter(const AuthenticatorInfoList& infos, const std::shared_ptr<ZOR_FIDO_Policy>& p,
                                     std::optional<Json> transactions = std::nullopt) {
        // Each call builds a new engine, so nothing the engine object holds passes from one
        // filtering to the next.
        ZOR_FIDO_PolicyEngine engine(kPolicyApp, std::move(transactions));
        return engine.getAvailableAuthenticators(infos, p);
    }
    bool matches(const std::shared_ptr<ZOR_FIDO_AuthenticatorInfo>& info, const Json& criterion) {
        ZOR_FIDO_PolicyMatcher matcher(kPolicyApp);
        return matcher.match(info, criteria(criterion));
    }

    // Two entries share the vendor part 7E2A and the third has its own, so a vendor criterion can
    // hit two authenticators or exactly one.
    const AuthenticatorInfoList device = {authenticator(0, "7E2A#2300"), authenticator(1, "7E2A#2350"),
                                          authenticator(2, "0C11#0001")};
};

TEST_F(Policy, GroupsFollowTheAcceptedListAndTheDisallowedCount) {
    struct Case {
        const char* name;
        Json accepted;
        Json disallowed;
        std::vector<std::vector<std::string>> expected;
    };
    // A criterion must match exactly one authenticator: one that accepts both 7E2A#2300 and
    // 7E2A#2350 yields no group, just like one that matches nothing. A criterion whose
    // authenticator is disallowed is waived, so the pair with 7E2A#2350 banned shrinks to
    // 7E2A#2300 alone. A group that loses its only member this way is not returned at all.
    // FFFF#0000 is absent but not disallowed, so nothing waives it and its group fails.
    const std::vector<Case> cases = {
        {"one aaid", Json::parse(R"([[{"aaid":["7E2A#2300"]}]])"), nullptr, {{"7E2A#2300"}}},
        {"one criterion, two matches", Json::parse(R"([[{"aaid":["7E2A#2300","7E2A#2350"]}]])"), nullptr, {}},
        {"two criteria", Json::parse(R"([[{"aaid":["7E2A#2300"]},{"aaid":["0C11#0001"]}]])"), nullptr,
         {{"7E2A#2300", "0C11#0001"}}},
        {"disallowed member waived", Json::parse(R"([[{"aaid":["7E2A#2300"]},{"aaid":["7E2A#2350"]}]])"),
         Json::parse(R"([{"aaid":["7E2A#2350"]}])"), {{"7E2A#2300"}}},
        {"only member disallowed", Json::parse(R"([[{"aaid":["7E2A#2350"]}]])"),
         Json::parse(R"([{"aaid":["7E2A#2350"]}])"), {}},
        {"missing member", Json::parse(R"([[{"aaid":["7E2A#2300"]},{"aaid":["FFFF#0000"]}]])"), nullptr, {}},
        {"empty group skipped, order kept",
         Json::parse(R"([[],[{"aaid":["0C11#0001"]}],[{"aaid":["7E2A#2300"]}]])"), nullptr,
         {{"0C11#0001"}, {"7E2A#2300"}}},
        {"vendor id", Json::parse(R"([[{"vendorID":["7E2A"],"authenticationAlgorithms":[1],"assertionSchemes":["UAFV1TLV"]}]])"),
         nullptr, {}},  // two matches for one criterion
        {"vendor id, one left", Json::parse(R"([[{"vendorID":["0C11"],"authenticationAlgorithms":[1],"assertionSchemes":["UAFV1TLV"]}]])"),
         nullptr, {{"0C11#0001"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(aaids(filter(device, policy(c.accepted, c.disallowed))), c.expected) << c.name;
    }
}

TEST_F(Policy, AMatchRecordsBasicFullAttestationUnlessATypeIsChosen) {
    auto groups = filter(device, policy(Json::parse(R"([[{"aaid":["7E2A#2300"]}]])")));
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0]->size(), 1u);
    // The criterion names no attestation type, so the recorded 0x3E07 is the default.
    EXPECT_EQ(groups[0]->getAttestationType(*device[0]), 0x3E07);
    // No key ids in the criterion means no list for the authenticator, not an empty one.
    EXPECT_EQ(groups[0]->getkeIdList(*device[0]), std::nullopt);

    // The criterion's order decides, and the chosen type stays for later criteria.
    auto both = authenticator(3, "AAAA#0001", Json{{"attestationTypes", Json::array({0x3E07, 0x3E08})}});
    auto later = authenticator(4, "BBBB#0001");
    // 15880 is 0x3E08 and 15879 is 0x3E07. The authenticator lists 0x3E07 first and the criterion
    // lists 0x3E08 first, so a result of 0x3E08 shows whose order counts.
    groups = filter({both, later},
                    policy(Json::parse(R"([[{"vendorID":["AAAA"],"authenticationAlgorithms":[1],
                                           "assertionSchemes":["UAFV1TLV"],"attestationTypes":[15880,15879]},
                                          {"aaid":["BBBB#0001"]}]])")));
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0]->getAttestationType(*both), 0x3E08);
    EXPECT_EQ(groups[0]->getAttestationType(*later), 0x3E08);

    // Asked for 0x3E08 directly, this authenticator does not match. The 0x3E08 recorded for it
    // above was therefore carried over from the earlier criterion and is not a type it offers.
    EXPECT_FALSE(matches(later, Json::parse(R"({"authenticationAlgorithms":[1],"assertionSchemes":["UAFV1TLV"],
                                                "attestationTypes":[15880]})")));
}

TEST_F(Policy, CriteriaMustBeAPermittedCombination) {
    const auto info = device[0];
    struct Case {
        const char* criterion;
        bool expected;
    };
    // An AAID already fixes the model, so a criterion with one may not also carry vendor,
    // verification, protection, scheme or attestation members, even where they fit: 7E2A is this
    // authenticator's own vendor and still fails. attachmentHint may be added and is then
    // compared. Without an AAID, both algorithms and schemes are required. The vendor ID must
    // equal the whole part before "#", so "7E2" does not match 7E2A.
    const std::vector<Case> cases = {
        {R"({"aaid":["7E2A#2300"]})", true},
        {R"({"aaid":["7E2A#2300"],"userVerification":2})", false},
        {R"({"aaid":["7E2A#2300"],"vendorID":["7E2A"]})", false},
        {R"({"aaid":["7E2A#2300"],"keyProtection":2})", false},
        {R"({"aaid":["7E2A#2300"],"assertionSchemes":["UAFV1TLV"]})", false},
        {R"({"aaid":["7E2A#2300"],"attestationTypes":[15879]})", false},
        {R"({"aaid":["7E2A#2300"],"attachmentHint":1})", true},
        {R"({"aaid":["7E2A#2300"],"attachmentHint":2})", false},
        {R"({"authenticationAlgorithms":[1]})", false},
        {R"({"assertionSchemes":["UAFV1TLV"]})", false},
        {R"({"authenticationAlgorithms":[1],"assertionSchemes":["UAFV1TLV"]})", true},
        {R"({"authenticationAlgorithms":[2],"assertionSchemes":["UAFV1TLV"]})", false},
        {R"({"authenticationAlgorithms":[1],"assertionSchemes":["UAFV2TLV"]})", false},
        {R"({"authenticationAlgorithms":[1],"assertionSchemes":["UAFV1TLV"],"keyIDs":["k1"]})", false},
        {R"({"vendorID":["7E2"],"authenticationAlgorithms":[1],"assertionSchemes":["UAFV1TLV"]})", false},
    };
    for (const auto& c : cases) EXPECT_EQ(matches(info, Json::parse(c.criterion)), c.expected) << c.criterion;
}

TEST_F(Policy, MasksFollowTheVerifyAllRule) {
    struct Case {
        const char* member;
        uint64_t wanted, offered;
        bool expected;
    };
    // Masks normally match when they share a bit: 0x02 and 0x06 share 0x02, while 0x02 and 0x04
    // share none. For userVerification, bit 0x400 on either side demands equal masks, so 0x02
    // against 0x402 fails although bit 0x02 is common. A wanted mask of 0 sets no condition.
    const std::vector<Case> cases = {
        {"userVerification", 0x02, 0x402, false}, {"userVerification", 0x402, 0x402, true},
        {"userVerification", 0x402, 0x02, false}, {"userVerification", 0x02, 0x06, true},
        {"userVerification", 0x02, 0x04, false},  {"userVerification", 0, 0x402, true},
        {"keyProtection", 0x04, 0x06, true},      {"keyProtection", 0x04, 0x02, false},
        {"matcherProtection", 0x01, 0x02, false}, {"tcDisplay", 0x01, 0x03, true},
        {"attachmentHint", 0x02, 0x01, false},    {"attachmentHint", 0x03, 0x01, true},
    };
    for (const auto& c : cases) {
        auto info = authenticator(0, "7E2A#2300", Json{{c.member, c.offered}});
        // Most of these members may not stand beside an AAID, so the criterion uses the algorithm
        // and scheme pair. That pair fits the authenticator, which leaves the mask to decide the
        // result.
        Json criterion{{"authenticationAlgorithms", Json::array({1})},
                       {"assertionSchemes", Json::array({"UAFV1TLV"})},
                       {c.member, c.wanted}};
        EXPECT_EQ(matches(info, criterion), c.expected) << c.member << " " << c.wanted << " vs " << c.offered;
    }
}

TEST_F(Policy, KeyIdsMatchOnlyWhatTheAsmListsForTheAppId) {
    // Index 0 has keys under two app IDs, so k1 is registered on the authenticator but not for the
    // policy's app ID.
    asm_.appRegs[0] = Json::array({Json{{"appID", "https://other.example"}, {"keyIDs", Json::array({"k1"})}},
                                   Json{{"appID", kPolicyApp}, {"keyIDs", Json::array({"k2", "k3"})}}});
    auto info = device[0];
    beginRequest("Auth");

    // One common key is enough: k9 is unknown, but k3 is registered for this app ID.
    EXPECT_TRUE(matches(info, Json::parse(R"({"aaid":["7E2A#2300"],"keyIDs":["k9","k3"]})")));
    ASSERT_EQ(asm_.count("GetRegistrations"), 1u);
    auto request = asm_.requests("GetRegistrations")[0];
    EXPECT_EQ(request.json, (Json{{"requestType", "GetRegistrations"},
                                  {"asmVersion", Json{{"major", 1}, {"minor", 0}}},
                                  {"authenticatorIndex", 0}}));
    EXPECT_EQ(request.callerId, kCaller);

    EXPECT_FALSE(matches(info, Json::parse(R"({"aaid":["7E2A#2300"],"keyIDs":["k1"]})")));
    // k2 belongs to index 0, and this authenticator has index 1, so the key does not count for it.
    EXPECT_FALSE(matches(device[1], Json::parse(R"({"aaid":["7E2A#2350"],"keyIDs":["k2"]})")));
    // Every match with key ids asks the ASM again, so three matches make three requests and
    // registrations are not kept between them.
    EXPECT_EQ(asm_.count("GetRegistrations"), 3u);
    // Without key ids the ASM is not asked.
    EXPECT_TRUE(matches(info, Json::parse(R"({"aaid":["7E2A#2300"]})")));
    EXPECT_EQ(asm_.count("GetRegistrations"), 3u);

    // The group records the criterion's key ids for the AAID.
    auto groups = filter(device, policy(Json::parse(R"([[{"aaid":["7E2A#2300"],"keyIDs":["k2"]}]])")));
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0]->getkeIdList(*info), (std::vector<std::string>{"k2"}));

    // No answer, or an ASM failure, is no match.
    asm_.refused = {"GetRegistrations"};
    EXPECT_FALSE(matches(info, Json::parse(R"({"aaid":["7E2A#2300"],"keyIDs":["k2"]})")));
}

TEST_F(Policy, ARegisteredKeyListedAsDisallowedExcludesItsAuthenticator) {
    asm_.appRegs[1] = Json::array({Json{{"appID", kPolicyApp}, {"keyIDs", Json::array({"old"})}}});
    beginRequest("Reg");
    // The disallowed entry applies because "old" is registered at index 1 for this app ID. That
    // empties the first group, and the second is still returned.
    auto groups = filter(device, policy(Json::parse(R"([[{"aaid":["7E2A#2350"]}],[{"aaid":["7E2A#2300"]}]])"),
                                        Json::parse(R"([{"aaid":["7E2A#2350"],"keyIDs":["old"]}])")));
    EXPECT_EQ(aaids(groups), (std::vector<std::vector<std::string>>{{"7E2A#2300"}}));
}

TEST_F(Policy, TransactionsNeedAMatchingDisplay) {
    Json png{{"width", 200}, {"height", 100}, {"bitDepth", 8}, {"colorType", 6}, {"compression", 0},
             {"filter", 0}, {"interlace", 0}};
    auto text = authenticator(0, "AAAA#0001", Json{{"tcDisplay", 1}, {"tcDisplayContentType", "text/plain"}});
    auto blank = authenticator(1, "BBBB#0001");
    auto image = authenticator(2, "CCCC#0001", Json{{"tcDisplay", 1},
                                                    {"tcDisplayContentType", "image/png"},
                                                    {"tcDisplayPNGCharacteristics", Json::array({png})}});
    Json plain = Json::array({Json{{"contentType", "text/plain"}, {"content", "SGVsbG8"}}});
    Json otherPng = png;
    // The two PNG descriptions differ only in width, 201 against 200, so a match needs every
    // characteristic to be equal.
    otherPng["width"] = 201;
    Json pngTransactions = Json::array({Json{{"contentType", "image/png"}, {"content", "AA"},
                                             {"tcDisplayPNGCharacteristics", otherPng}},
                                        Json{{"contentType", "image/png"}, {"content", "AB"},
                                             {"tcDisplayPNGCharacteristics", png}}});
    auto p = policy(Json::parse(R"([[{"aaid":["AAAA#0001"]}],[{"aaid":["BBBB#0001"]}],[{"aaid":["CCCC#0001"]}]])"));

    // The image authenticator also has a display, but its content type is image/png, so a
    // text/plain transaction leaves only the text one.
    auto groups = filter({text, blank, image}, p, plain);
    ASSERT_EQ(aaids(groups), (std::vector<std::vector<std::string>>{{"AAAA#0001"}}));
    EXPECT_EQ(groups[0]->getTransactions(*text), plain);

    groups = filter({text, blank, image}, p, pngTransactions);
    ASSERT_EQ(aaids(groups), (std::vector<std::vector<std::string>>{{"CCCC#0001"}}));
    // One fitting transaction is enough to keep the authenticator. The group records only those
    // that fit, here the second with width 200, not the whole list that was passed in.
    EXPECT_EQ(groups[0]->getTransactions(*image), Json::array({pngTransactions[1]}));

    // No transactions: every display qualifies.
    EXPECT_EQ(filter({text, blank, image}, p, Json::array()).size(), 3u);
}

TEST_F(Policy, ExtensionsMarkedFailIfUnknownMustBeSupported) {
    auto info = authenticator(0, "7E2A#2300", Json{{"supportedExtensionIDs", Json::array({"ext-a"})}});
    // This one is given no supported extension ids. It fails for ext-b even when the criterion
    // leaves out fail_if_unknown, while the authenticator that lists ext-a passes the same
    // extension.
    auto none = authenticator(1, "7E2A#2350");
    struct Case {
        std::shared_ptr<ZOR_FIDO_AuthenticatorInfo> info;
        const char* criterion;
        bool expected;
    };
    const std::vector<Case> cases = {
        {info, R"({"aaid":["7E2A#2300"],"exts":[{"id":"ext-a","data":"","fail_if_unknown":true}]})", true},
        {info, R"({"aaid":["7E2A#2300"],"exts":[{"id":"ext-b","data":"","fail_if_unknown":false}]})", false},
        {info, R"({"aaid":["7E2A#2300"],"exts":[{"id":"ext-b","data":""}]})", true},
        {none, R"({"aaid":["7E2A#2350"],"exts":[{"id":"ext-b","data":""}]})", false},
        {none, R"({"aaid":["7E2A#2350"]})", true},
    };
    for (const auto& c : cases) EXPECT_EQ(matches(c.info, Json::parse(c.criterion)), c.expected) << c.criterion;
}

}  // namespace
}  // namespace fidoclient::testing
