/*
 * Checks both directions of the client's UAF JSON: a request text is unpacked through its nested
 * levels into one data item, and response records are written back into nested text. Reading and
 * writing leave their results behind static accessors, so a test calls the reader or encoder first
 * and then fetches the item or text. The header built last is likewise kept as the current one.
 * The second fixture builds on the first and adds helpers that make such a header and unpack what
 * the encoder wrote. Much of the checking concerns the difference between an absent, a null, an
 * empty and a wrongly typed value.
 */
#include "fido-client/UafJson.h"
#include "fido-client/tests/FidoClientTestSupport.h"

namespace fidoclient::testing {
namespace {

class UafJsonTest : public FidoClientTest {
protected:
    // The transport object text the client reads, around one operation list.
    static std::string request(const Json& operations, std::optional<Json> additionalData = std::nullopt) {
        return platform::json::compact(
            Json{{"message", uafMessage(operations, additionalData)}, {"channelBindings", "null"}});
    }
    static Json registration(const Json& username) {
        Json op{{"header", header("Reg")}, {"challenge", "ch-1"}, {"policy", {{"accepted", Json::array()}}}};
        // A discarded value stands for "leave the key out". Json null cannot serve for that,
        // because a username of null is a case of its own.
        if (!username.is_discarded()) op["username"] = username;
        return op;
    }
    // Each call uses a new parser object, while item() is static: the data outlives the parser and
    // a later read can change it.
    static bool read(const std::string& text) { return ZOR_FIDO_JsonDataParsing().jsonParsing(text); }
    static std::shared_ptr<ZOR_FIDO_UafRequestDataItem> item() { return ZOR_FIDO_JsonDataParsing::getUafdataItem(); }
};

TEST_F(UafJsonTest, TheFirstVersion10OperationIsChosen) {
    Json v11{{"major", 1}, {"minor", 1}};
    Json ops = Json::array({{{"header", header("Reg", v11)}, {"challenge", "from-1.1"}},
                            {{"header", header("Reg")}, {"challenge", "from-1.0"}},
                            {{"header", header("Reg")}, {"challenge", "second-1.0"}}});
    // The result is a position in the list, not a version: entry 0 is version 1.1, entry 1 is the
    // first 1.0, and entry 2 is no longer looked at. Without a match it is -1.
    EXPECT_EQ(ZOR_FIDO_JsonDataParsing::checkProtocolVersion(ops), 1);
    ASSERT_TRUE(read(request(ops)));
    EXPECT_EQ(item()->getChallenge(), "from-1.0");
    EXPECT_EQ(item()->getMajor(), 1);
    EXPECT_EQ(item()->getMinor(), 0);

    // Only 1.1 operations: refused, and the item keeps what it held.
    Json only11 = Json::array({{{"header", header("Auth", v11)}, {"challenge", "x"}}});
    EXPECT_EQ(ZOR_FIDO_JsonDataParsing::checkProtocolVersion(only11), -1);
    EXPECT_FALSE(read(request(only11)));
    // The refused operation was "Auth", so "Reg" here shows that the version is checked before
    // anything is written to the item.
    EXPECT_EQ(item()->getOp(), "Reg");
    EXPECT_EQ(item()->getChallenge(), "from-1.0");
}

TEST_F(UafJsonTest, UsernameLimitIsCountedInUtf16Units) {
    std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
    std::string emoji64, emoji64a;
    // 64 emoji are 128 UTF-16 units, 64 code points and 256 UTF-8 bytes. A limit on bytes would
    // refuse them, and a limit on code points would let the extra "a" through as number 65.
    for (int i = 0; i < 64; ++i) emoji64 += emoji;
    emoji64a = emoji64 + "a";
    struct Case {
        const char* name;
        Json username;
        bool passes;
    } cases[] = {
        {"128 ASCII", std::string(128, 'u'), true},
        {"129 ASCII", std::string(129, 'u'), false},
        {"64 emoji = 128 units", emoji64, true},
        {"64 emoji + 1 = 129 units", emoji64a, false},
        {"128 Hangul (3 UTF-8 bytes each)", [] {
             std::string s;
             for (int i = 0; i < 128; ++i) s += "\xED\x95\x9C";
             return s;
         }(), true},
        {"JSON null", Json(), true},
        {"absent", Json(Json::value_t::discarded), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(request(Json::array({registration(c.username)}))), c.passes);
        // The item is filled either way.
        EXPECT_EQ(item()->getChallenge(), "ch-1");
    }
}

TEST_F(UafJsonTest, RequestsThatAreNotThreeLevelsOfJsonAreRefused) {
    Json ops = Json::array({registration("alice")});
    // Ordered from the outside in: first each level of text is broken in turn, then the nesting is
    // right and a single field has the wrong type, such as version numbers given as text, a
    // numeric username or a transaction that is not a list.
    const std::string cases[] = {
        "not json",
        "[]",
        "{}",
        R"({"message":{"uafProtocolMessage":"[]"}})",            // message not a string
        R"({"message":"[1]"})",                                  // UAF message not an object
        R"({"message":"{\"uafProtocolMessage\":\"{}\"}"})",      // operation list not a list
        R"({"message":"{\"uafProtocolMessage\":\"[\"}"})",       // operation list not JSON
        request(Json::array({{{"header", header("Reg", Json{{"major", "1"}, {"minor", "0"}})}}})),
        request(Json::array({{{"header", header("Reg")}, {"username", 7}}})),
        request(Json::array({{{"header", header("Auth")}, {"transaction", "text"}}})),
        request(Json::array({{{"header", header("Auth")}, {"policy", {{"accepted", Json::array({"aaid"})}}}}})),
        request(Json::array({{{"header", header("Auth")}, {"policy", {{"accepted", {{{{"aaid", "text"}}}}}}}}})),
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(read(text));
    }
    // A missing text is refused just like a malformed one, without an exception reaching the
    // caller.
    EXPECT_FALSE(ZOR_FIDO_JsonDataParsing().jsonParsing(std::nullopt));
    EXPECT_TRUE(logged("UafRequestDataItem: mUafmessage is nil"));
}

TEST_F(UafJsonTest, AuthenticationFieldsAreReadByTheirRules) {
    Json criteria{{"aaid", Json::array({"AAAA#0001"})}, {"keyIDs", Json::array({"k1", "k2"})}};
    // Gives only what the test needs; the AppID and server data checked below come from the
    // defaults of header().
    Json op{{"header", header("Auth", Json{{"major", 1}, {"minor", 0}}, Json{{"exts", Json::array({{{"id", "e"}}})}})},
            {"challenge", "ch"},
            {"policy",
             {{"accepted", Json::array({Json::array({criteria, Json{{"aaid", Json::array({"BBBB#0002"})}}}), nullptr,
                                        Json::array()})},
              {"disallowed", Json::array({nullptr, Json{{"aaid", Json::array({"CCCC#0003"})}}})}}}};
    // The additional data travels beside the operation list in the UAF message and not inside the
    // operation.
    ASSERT_TRUE(read(request(Json::array({op}), Json("NetxPolicyIsEnabled"))));
    auto data = item();
    EXPECT_EQ(data->getOp(), "Auth");
    EXPECT_EQ(data->getAppID(), "https://rp.example/app");
    EXPECT_EQ(data->getServerData(), "sd-1");
    EXPECT_EQ(data->getExtensions(), Json::array({{{"id", "e"}}}));
    EXPECT_EQ(data->getTransation(), Json::array());  // absent gives an empty list
    EXPECT_EQ(data->getAddtionalData(), Json("NetxPolicyIsEnabled"));
    ASSERT_EQ(data->getAccepted().size(), 2u);  // the null group is skipped, the empty one kept
    EXPECT_EQ(data->getAccepted()[0].size(), 2u);
    EXPECT_TRUE(data->getAccepted()[1].empty());
    EXPECT_EQ(data->getAccepted()[0][0]->keyIDs(), (std::vector<std::string>{"k1", "k2"}));
    // A null among the disallowed criteria is skipped too, so CCCC#0003 moves up to position 0.
    ASSERT_EQ(data->getDisallowed().size(), 1u);
    EXPECT_EQ(data->getDisallowed()[0]->aaid(), std::vector<std::string>{"CCCC#0003"});
    // The key ids mirror the accepted groups: one list per group with one entry per criteria. A
    // criteria without key ids is kept as null, and the empty group as an empty list, so positions
    // still line up with getAccepted().
    EXPECT_EQ(data->getkeyIDs(), Json::array({Json::array({Json::array({"k1", "k2"}), nullptr}), Json::array()}));

    // A transaction list holding a null is dropped as a whole; a list without nulls is kept.
    Json tx{{"contentType", "text/plain"}, {"content", "aGk"}};
    op["transaction"] = Json::array({tx, nullptr});
    ASSERT_TRUE(read(request(Json::array({op}))));
    // Callers can meet three outcomes: an absent transaction gives an empty list, a list with a
    // null gives no value, and a clean list is kept as it is.
    EXPECT_FALSE(item()->getTransation());
    // The first read had additional data and this one has none, so nothing may be carried over
    // from the earlier request.
    EXPECT_FALSE(item()->getAddtionalData());
    op["transaction"] = Json::array({tx});
    ASSERT_TRUE(read(request(Json::array({op}))));
    EXPECT_EQ(item()->getTransation(), Json::array({tx}));
}

TEST_F(UafJsonTest, MatchCriteriaListsFlattenAndNumbersDefaultToZero) {
    // Inner lists are flattened in order and nulls dropped, so the AAIDs come out as A#1, B#2,
    // C#3. The same flattening turns the algorithms [1, [2]] into 1, 2.
    auto criteria = ZOR_FIDO_MatchCriteria::builder(
        Json{{"aaid", Json::array({Json::array({"A#1", "B#2"}), nullptr, "C#3"})},
             {"keyIDs", Json::array({nullptr, nullptr})},
             {"vendorID", Json::array()},
             {"userVerification", nullptr},
             {"tcDisplay", 3},
             {"keyProtection", 65537},
             {"authenticationAlgorithms", Json::array({1, Json::array({2})})}},
        "accept");
    ASSERT_TRUE(criteria);
    EXPECT_EQ(criteria->aaid(), (std::vector<std::string>{"A#1", "B#2", "C#3"}));
    // A list of nothing but nulls, an empty list and an absent one all read as none, so callers
    // never have to treat an empty list of these separately.
    EXPECT_FALSE(criteria->keyIDs());
    EXPECT_FALSE(criteria->vendorID());
    EXPECT_FALSE(criteria->assertionSchemes());
    // Zero for a field given as null, and below also for attachmentHint, which is absent.
    EXPECT_EQ(criteria->userVerification(), 0u);
    EXPECT_EQ(criteria->attachmentHint(), 0u);
    EXPECT_EQ(criteria->tcDisplay(), 3);
    // 65537 is 65536 + 1, so its low 16 bits are 1.
    EXPECT_EQ(criteria->keyProtection(), 1);  // stored as signed 16-bit
    EXPECT_EQ(criteria->authenticationAlgorithms(), (std::vector<int64_t>{1, 2}));
    // A criteria has to be an object, and its aaid a list; a single text is not accepted as a list
    // of one.
    EXPECT_FALSE(ZOR_FIDO_MatchCriteria::builder(Json("aaid"), "disallow"));
    EXPECT_FALSE(ZOR_FIDO_MatchCriteria::builder(Json{{"aaid", "A#1"}}, "accept"));

    // Without either list the getters still give empty containers that can be looped over, but
    // there is no text to write.
    auto policy = ZOR_FIDO_Policy::newBuilder(std::nullopt, std::nullopt);
    EXPECT_TRUE(policy->getAcceptedGroups().empty());
    EXPECT_TRUE(policy->getDisallowedList().empty());
    EXPECT_FALSE(policy->toJson());
}

TEST_F(UafJsonTest, TheCurrentHeaderIsTheLastBuilt) {
    EXPECT_FALSE(ZOR_FIDO_OperationHeader::fromJson(std::nullopt));
    auto first = ZOR_FIDO_OperationHeader::newBuilder(std::make_shared<ZOR_FIDO_AsmVersion>(), "Reg", "a", {}, {});
    auto second = ZOR_FIDO_OperationHeader::newBuilder(std::make_shared<ZOR_FIDO_AsmVersion>(), "Auth", "", {}, {});
    // Building a header also makes it the current one; no separate call is needed, and the first
    // header is simply replaced.
    EXPECT_EQ(ZOR_FIDO_OperationHeader::getOperationHeader(), second);
    // The accessor gives the same object and not a copy, so an AppID filled in later is seen by
    // whoever asks for the current header.
    second->setAppID("https://facet.example");
    EXPECT_EQ(ZOR_FIDO_OperationHeader::getOperationHeader()->appID(), "https://facet.example");
    // Slashes are written escaped, and the absent server data and extensions get no key. A
    // default-made version counts as 1.0.
    EXPECT_EQ(second->toJson(), R"({"upv":{"major":1,"minor":0},"op":"Auth","appID":"https:\/\/facet.example"})");

    auto fromText = ZOR_FIDO_OperationHeader::fromJson(uafMessage(Json::array({{{"header", header("Dereg")}}})));
    ASSERT_TRUE(fromText);
    // Reading a header from text replaces the current one just as building does.
    EXPECT_EQ(ZOR_FIDO_OperationHeader::getOperationHeader(), fromText);
    EXPECT_EQ(fromText->op(), "Dereg");
    EXPECT_EQ(fromText->serverData(), "sd-1");
    EXPECT_EQ(fromText->upv()->major(), 1);
    EXPECT_FALSE(fromText->exts());
    EXPECT_FALSE(ZOR_FIDO_OperationHeader::fromJson(std::string(R"({"uafProtocolMessage":"[no"})")));
}

TEST_F(UafJsonTest, NullServerDataReadsAsNoneAndAsmReaderKeepsTheAssertion) {
    // The override sets both fields to null explicitly, which must read as no value and not as an
    // empty or "null" text.
    Json op{{"header", header("Reg", Json{{"major", 1}, {"minor", 0}}, Json{{"serverData", nullptr}, {"appID", nullptr}})}};
    ASSERT_TRUE(read(request(Json::array({op}))));
    EXPECT_FALSE(item()->getServerData());
    EXPECT_FALSE(item()->getAppID());

    // Returns the statusCode of the reply, 2 here, and puts the assertion and its scheme into the
    // same item that the request reader filled.
    EXPECT_EQ(ZOR_FIDO_AsmJsonDataParsing::asmJsonParsing(std::string(
                  R"({"statusCode":2,"responseData":{"assertion":"YXM","assertionScheme":"UAFV1TLV"}})")),
              2);
    EXPECT_EQ(item()->getAssertion(), Json("YXM"));
    EXPECT_EQ(item()->getAssertionScheme(), Json("UAFV1TLV"));
    // Unreadable text gives 0 and clears the assertion of the reply before. The return value alone
    // does not tell this from a status of 0; the log entry and the answer do.
    EXPECT_EQ(ZOR_FIDO_AsmJsonDataParsing::asmJsonParsing(std::string("no json")), 0);
    EXPECT_FALSE(item()->getAssertion());
    EXPECT_TRUE(logged("Occurred an error : 0x30231"));
    EXPECT_EQ(answers().size(), 1u);  // the failure answer; no x-success here, so no URL
}

// Response tests need a current header first and then an encoding call; only after that is there a
// text for writtenOperations() to unpack.
class UafResponseWriterTest : public UafJsonTest {
protected:
    // Building the header makes it current. The extension is put in on purpose, so that a test can
    // show that the writer does not pass header extensions on.
    static std::shared_ptr<ZOR_FIDO_OperationHeader> currentHeader(std::optional<std::string> appID,
                                                                   std::optional<std::string> serverData) {
        return ZOR_FIDO_OperationHeader::newBuilder(std::make_shared<ZOR_FIDO_AsmVersion>(), "Reg", std::move(appID),
                                                    std::move(serverData), Json::array({{{"id", "never"}}}));
    }
    static Json writtenOperations() {
        // Reads the text of the latest encoding and dereferences it unchecked, so the encoding has
        // to have succeeded.
        auto outer = platform::json::parseObject(*ZOR_FIDO_JsonDataEncoding::getserJSON());
        EXPECT_EQ(outer->size(), 1u);
        return *platform::json::parse((*outer)["uafProtocolMessage"].get<std::string>());
    }
};

TEST_F(UafResponseWriterTest, RegistrationResponseText) {
    // The first two numbers are width 200 and height 100, then bit depth 8 and colour type 2, as
    // the written text below shows.
    auto png = fidoasm::DisplayPNGCharacteristicsDescriptorBuilder::builder(200, 100, 8, 2, 0, 0, 0, std::nullopt);
    auto withPng = ZOR_FIDO_AuthenticatorRegistrationAssertion::newBuilder("UAFV1TLV", "AQID", {png}, {});
    // Without PNG data the writer does not leave the list empty: it writes one entry whose fields
    // are all 0.
    auto withoutPng = ZOR_FIDO_AuthenticatorRegistrationAssertion::newBuilder("UAFV1TLV", "BAUG", {}, {});
    auto response = ZOR_FIDO_RegistrationResponse::newBuilder(currentHeader("https://rp.example/app", std::nullopt),
                                                              "fc-params", {withPng, withoutPng});
    ASSERT_TRUE(ZOR_FIDO_JsonDataEncoding::jsonRegiEncodings(response));
    // Keys are sorted at every level. The inner text writes a slash as \/ and the outer level
    // escapes both of these characters again, which gives \\\/ in front of rp.example.
    EXPECT_EQ(*ZOR_FIDO_JsonDataEncoding::getserJSON(),
              R"({"uafProtocolMessage":"[{\"assertions\":[{\"assertion\":\"AQID\",\"assertionScheme\":\"UAFV1TLV\",)"
              R"(\"tcDisplayPNGCharacteristics\":[{\"bitDepth\":8,\"colorType\":2,\"compression\":0,\"filter\":0,)"
              R"(\"height\":100,\"interlace\":0,\"width\":200}]},{\"assertion\":\"BAUG\",\"assertionScheme\":)"
              R"(\"UAFV1TLV\",\"tcDisplayPNGCharacteristics\":[{\"bitDepth\":0,\"colorType\":0,\"compression\":0,)"
              R"(\"filter\":0,\"height\":0,\"interlace\":0,\"width\":0}]}],\"fcParams\":\"fc-params\",)"
              R"(\"header\":{\"appID\":\"https:\\\/\\\/rp.example\\\/app\",\"op\":\"Reg\",\"upv\":)"
              R"({\"major\":1,\"minor\":0}}}]"})");
    Json header = writtenOperations()[0]["header"];
    EXPECT_FALSE(header.contains("serverData"));
    // The header did carry an extension, see currentHeader, so its absence is the writer's doing.
    EXPECT_FALSE(header.contains("exts"));

    // No AppID: no "appID"; server data present: written.
    ZOR_FIDO_JsonDataEncoding::jsonRegiEncodings(
        ZOR_FIDO_RegistrationResponse::newBuilder(currentHeader(std::nullopt, "sd"), "fc", {withoutPng}));
    // The second encoding has replaced the text of the first, so this header belongs to the later
    // response.
    header = writtenOperations()[0]["header"];
    EXPECT_FALSE(header.contains("appID"));
    EXPECT_EQ(header["serverData"], "sd");
    EXPECT_EQ(header["upv"], (Json{{"major", 1}, {"minor", 0}}));
}

TEST_F(UafResponseWriterTest, SignAssertionExtensions) {
    auto flagged = fidoasm::ZOR_FIDO_ExtensionBuilder::builder("ext-1", "ZGF0YQ", true);
    auto plain = fidoasm::ZOR_FIDO_ExtensionBuilder::builder("ext-2", "eA", false);
    struct Case {
        const char* name;
        ExtensionList exts;
        Json expected;  // discarded: no "exts" key
    } cases[] = {
        {"none", {}, Json(Json::value_t::discarded)},
        {"flag set and clear", {flagged, plain},
         Json::array({{{"id", "ext-1"}, {"data", "ZGF0YQ"}, {"fail_if_unknown", "true"}},
                      {{"id", "ext-2"}, {"data", "eA"}, {"fail_if_unknown", "false"}}})},
        {"no extension records", {nullptr}, Json::array()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto assertion = ZOR_FIDO_AuthenticatorSignAssertion::newBuilder("UAFV1TLV", "c2ln", c.exts);
        ASSERT_TRUE(ZOR_FIDO_JsonDataEncoding::jsonAuthEncodings(
            ZOR_FIDO_AuthenticationResponse::newBuilder(currentHeader("app", "sd"), "fc", {assertion})));
        Json written = writtenOperations()[0]["assertions"][0];
        EXPECT_EQ(written["assertion"], "c2ln");
        // Sign assertions go through the same reader here but never get the PNG list, not even the
        // all-zero entry that registrations have.
        EXPECT_FALSE(written.contains("tcDisplayPNGCharacteristics"));
        if (c.expected.is_discarded()) {
            EXPECT_FALSE(written.contains("exts"));
        } else {
            EXPECT_EQ(written["exts"], c.expected);
        }
    }
}

TEST_F(UafResponseWriterTest, TextThatIsNotUtf8IsAnsweredAs0x30239) {
    // The failure is answered to the current request, so that request needs a callback URL and a
    // key with which the answer can be opened again.
    ZOR_FIDO_ClientState::setCurrentRequest({"pemblo://x-callback-url/UAF_OPERATION_RESULT", "Reg",
                                             ZOR_FIDO_SeckeyManager::generateRandomNumber(), "ios:bundle-id:app"});
    ZOR_FIDO_AnswerKeySlot::set(*ZOR_FIDO_ClientState::currentRequest().answerKey);
    // 0xC3 opens a two-byte character, but 0x28 is no continuation byte, since those run from 0x80
    // to 0xBF.
    auto bad = ZOR_FIDO_AuthenticatorRegistrationAssertion::newBuilder("UAFV1TLV", std::string("\xC3\x28"), {}, {});
    EXPECT_FALSE(ZOR_FIDO_JsonDataEncoding::jsonRegiEncodings(
        ZOR_FIDO_RegistrationResponse::newBuilder(currentHeader("app", {}), "fc", {bad})));
    EXPECT_TRUE(logged("Occurred an error : 0x30239"));
    ASSERT_EQ(answers().size(), 1u);
    // The caller gets 255 as the error code; the precise cause, the same number as in the log, is
    // in the second field.
    EXPECT_EQ(openAnswer(answers()[0]), (Json{{"errorCode", 255}, {"vantrellStatusCode", 0x30239}}));
    // A bare number is valid JSON but is refused all the same.
    EXPECT_FALSE(ZOR_FIDO_JsonBuilder::build(Json(5)));
}

TEST_F(UafResponseWriterTest, RecordJsonForms) {
    auto dereg = ZOR_FIDO_DeregisterAuthenticator::newBuilder("AAAA#0001", "a2V5");
    EXPECT_EQ(dereg->toJson(), R"({"aaid":"AAAA#0001","keyID":"a2V5"})");
    // A missing key id gives no text at all, not an object with one key fewer.
    EXPECT_FALSE(ZOR_FIDO_DeregisterAuthenticator::newBuilder("AAAA#0001", std::nullopt)->toJson());

    auto header = currentHeader("app", std::nullopt);
    auto request = ZOR_FIDO_RegistrationRequest::newBuilder(header, "ch", "bob", nullptr);
    Json written = *platform::json::parseObject(*request->toJson());
    EXPECT_EQ(written["header"], *header->toJson());  // the header's own text, as a string
    // A null policy leaves the key out. This differs from an empty policy, for which the
    // authentication request below does write the key.
    EXPECT_FALSE(written.contains("policy"));
    auto auth = ZOR_FIDO_AuthenticationRequest::newBuilder(header, "ch", Json::array(),
                                                           ZOR_FIDO_Policy::newBuilder(std::nullopt, std::nullopt),
                                                           Json::array({Json::array({"k"})}));
    Json authWritten = *platform::json::parseObject(*auth->toJson());
    // Key ids were passed to the builder, yet they stay in the record and are not written.
    EXPECT_FALSE(authWritten.contains("keyIDs"));
    EXPECT_TRUE(authWritten.contains("policy"));
    EXPECT_EQ(ZOR_FIDO_ClientVersion::newBuilder(1, 0)->toJson(), R"({"major":1,"minor":0})");

    auto builder = ZOR_FIDO_ChannelBinding::newBuilder();
    builder->setTlsUnique("tls");
    // build() takes the builder itself as its argument and returns a base type, hence the cast
    // before the fields can be read.
    auto binding = std::dynamic_pointer_cast<ZOR_FIDO_ChannelBinding>(builder->build(*builder));
    ASSERT_TRUE(binding);
    EXPECT_EQ(binding->tlsUnique(), "tls");
    EXPECT_FALSE(binding->serverEndPoint());
    // No text is given even though tlsUnique is set.
    EXPECT_FALSE(binding->toJson());
}

TEST_F(UafResponseWriterTest, DiscoveryAndAuthenticatorDictionaries) {
    auto info = fidoasm::ZOR_FIDO_AuthenticatorInfoBuilder::builderFromDictionary(
        Json{{"authenticatorIndex", 1}, {"aaid", "AAAA#0001"}, {"userVerification", 2}, {"description", "Finger"}});
    auto data = ZOR_FIDO_DiscoveryData_Client::newBuilder({std::make_shared<ZOR_FIDO_AsmVersion>()}, "Halvik KVL",
                                                          std::make_shared<ZOR_FIDO_AsmVersion>(), {info});
    Json dictionary = data->toDictionary();
    EXPECT_EQ(dictionary["supportedUAFVersions"], Json::array({{{"major", 1}, {"minor", 0}}}));
    EXPECT_EQ(dictionary["clientVendor"], "Halvik KVL");
    // The discovery data embeds the authenticator's own dictionary unchanged, so a change to its
    // form shows up here as well.
    EXPECT_EQ(dictionary["availableAuthenticators"][0], info->toDictionary());

    auto bare = ZOR_FIDO_AuthenticatorProtocol::newbuilderFromAuthenticatorInfo(*info);
    bare->setTitle(std::nullopt);
    // The record starts with the description "Finger" from the info, so it has to be cleared to
    // show that an absent text gets no key.
    bare->setAuthenticatorDesc(std::nullopt);
    Json described = bare->toDictionary();
    for (const char* absent : {"title", "description", "tcDisplayContentType", "icon", "tcDisplayPNGCharacteristics"}) {
        EXPECT_FALSE(described.contains(absent)) << absent;
    }
    // Of these eight only userVerification was given; the others are written with their defaults
    // and not left out like the optional texts above.
    for (const char* present : {"supportedUAFVersions", "authenticationAlgorithm", "userVerification", "keyProtection",
                                "matcherProtection", "attachmentHint", "isSecondFactorOnly", "tcDisplay"}) {
        EXPECT_TRUE(described.contains(present)) << present;
    }
    EXPECT_EQ(described["aaid"], "AAAA#0001");
    EXPECT_EQ(described["isSecondFactorOnly"], false);
}

}  // namespace
}  // namespace fidoclient::testing
