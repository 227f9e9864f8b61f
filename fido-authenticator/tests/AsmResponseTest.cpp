/*
 * Pins down the answer side of the messages: status codes, the output object for each kind of
 * operation, extensions and the authenticator description. An answer is built, written with toJson
 * and compared as exact text, or read with fromJson, which needs the response type from its caller
 * because the JSON does not carry it. That type picks the output class, and the tests cast
 * responseData() to see which one was made. Missing output data leaves the answer readable, while
 * a bad extension fails the read. Log lines gather in the fixture's list, so exact comparisons
 * clear it first where earlier steps have logged.
 */
#include "fido-authenticator/asm/AsmResponse.h"
#include "fido-authenticator/tests/AsmTestSupport.h"

using namespace fidoasm;
using fidoasm::testing::AsmMessageTest;
using platform::bytesOf;
using platform::Json;

using AsmResponseTest = AsmMessageTest;

namespace {

// An entry with every optional field set and numbers at the edge of their width: 0xFFFF and 0x8000
// do not fit a signed 16-bit number, the user verification has all 64 bits set and 1 << 40 needs
// more than 32. The palette has six bytes, which make two colours of three bytes each. Each call
// builds a new object, so two results can be compared without sharing anything.
std::shared_ptr<ZOR_FIDO_AuthenticatorInfo> fullInfo() {
    return ZOR_FIDO_AuthenticatorInfoBuilder::builder(
        4, {ZOR_FIDO_VersionBuilder::builder(1, 0), ZOR_FIDO_VersionBuilder::builder(0x8000, 1)}, true, false,
        "AB12#0001", "UAFV1TLV", 0xFFFF, std::vector<uint16_t>{0x3E07, 0x3E08}, 0xFFFFFFFFFFFFFFFFull, 0x0A, 0x02,
        0x1ull << 40, false, true, std::vector<std::string>{"EXT_1"}, 0x03, "text/plain",
        {DisplayPNGCharacteristicsDescriptorBuilder::builder(320, 480, 8, 2, 0, 0, 1, platform::Bytes{1, 2, 3, 4, 5, 6})},
        "Title", "Desc", "data:image/png;base64,AA");
}

}  // namespace

TEST_F(AsmResponseTest, CodesAreAlwaysWrittenAndOptionalPartsOnlyWhenSet) {
    auto bare = ZOR_FIDO_AsmResponseBuilder::builder(2, nullptr, std::nullopt, std::nullopt, 0x20011);
    // Both codes are written in decimal: 0x20011 is 131072 + 17 = 131089. No data and no
    // extensions were given, so neither key appears.
    EXPECT_EQ(text(bare->toJson()), R"({"statusCode":2,"vantrellStatusCode":131089})");

    // A list that is set but empty is written as an empty array, unlike the unset list above. The
    // type "Authenticate" is kept in the object only and does not show in the text.
    auto emptyExts = ZOR_FIDO_AsmResponseBuilder::builder(0, nullptr, std::vector<std::shared_ptr<ZOR_FIDO_Extension>>{},
                                                          "Authenticate", 0);
    EXPECT_EQ(text(emptyExts->toJson()), R"({"statusCode":0,"exts":[],"vantrellStatusCode":0})");

    auto registered = ZOR_FIDO_AsmResponseBuilder::builder(
        0, ZOR_FIDO_RegisterOutBuilder::builder("AT4-x_y", "UAFV1TLV"), std::nullopt, "Register", 0);
    EXPECT_EQ(text(registered->toJson()),
              R"({"statusCode":0,"responseData":{"assertion":"AT4-x_y","assertionScheme":"UAFV1TLV"},)"
              R"("vantrellStatusCode":0})");
    // This line is logged by a write that succeeded, so its presence does not mean a failure.
    EXPECT_TRUE(logged("ZOR_FIDO_RegisterOut toDictionary"));

    // Answer extensions travel as {"id", "data"}.
    auto withExt = ZOR_FIDO_AsmResponseBuilder::builder(
        0, ZOR_FIDO_AuthenticateOutBuilder::builder("a", "UAFV1TLV"),
        std::vector<std::shared_ptr<ZOR_FIDO_Extension>>{ZOR_FIDO_ExtensionBuilder::builder("E", "D", false)},
        "Authenticate", 0);
    // The extension was built with a fail_if_unknown flag, but an answer leaves it out, while a
    // request writes it as a third key.
    EXPECT_EQ(text(withExt->toJson()),
              R"({"statusCode":0,"responseData":{"assertion":"a","assertionScheme":"UAFV1TLV"},)"
              R"("exts":[{"id":"E","data":"D"}],"vantrellStatusCode":0})");
}

TEST_F(AsmResponseTest, ResponseTypeSelectsTheOutputClass) {
    const auto getInfo = bytesOf(R"({"statusCode":0,"responseData":{"Authenticators":[]}})");
    const auto signedAnswer = bytesOf(R"({"statusCode":0,"responseData":{"assertion":"x","assertionScheme":"S"}})");
    const auto registrations = bytesOf(R"({"statusCode":0,"responseData":{"appRegs":[{"appID":"a","keyIDs":["k"]}]}})");
    struct Case {
        platform::Bytes json;
        std::optional<std::string> type;
        // A plain function pointer is enough because the lambdas below capture nothing and so
        // convert to it.
        bool (*is)(const std::shared_ptr<ZOR_FIDO_AsmResponseOut>&);
    };
    auto none = [](const std::shared_ptr<ZOR_FIDO_AsmResponseOut>& out) { return !out; };
    const Case cases[] = {
        {getInfo, "GetInfo",
         [](const auto& out) { return bool(std::dynamic_pointer_cast<ZOR_FIDO_GetInfoOut>(out)); }},
        {signedAnswer, "Register",
         [](const auto& out) { return bool(std::dynamic_pointer_cast<ZOR_FIDO_RegisterOut>(out)); }},
        {signedAnswer, "Authenticate",
         [](const auto& out) { return bool(std::dynamic_pointer_cast<ZOR_FIDO_AuthenticateOut>(out)); }},
        {registrations, "GetReigstrations",
         [](const auto& out) { return bool(std::dynamic_pointer_cast<ZOR_FIDO_GetRegistrationsOut>(out)); }},
        {registrations, "GetRegistrations", none},
        {signedAnswer, std::nullopt, none},
    };
    for (const Case& c : cases) {
        ZOR_FIDO_AsmResponse response;
        // The read succeeds in all the cases, including those where no output object is made. A
        // caller has to look at responseData() and not only at the result.
        EXPECT_TRUE(response.fromJson(c.json, c.type));
        EXPECT_TRUE(c.is(response.responseData())) << c.type.value_or("<none>");
        // The type given by the caller is kept as it came, even when it is unset or selects no
        // class.
        EXPECT_EQ(response.responseType(), c.type);
    }
    EXPECT_TRUE(logged("ZOR_FIDO_AsmResponse getAsmResonseOut, responseType is nil!"));

    ZOR_FIDO_AsmResponse response;
    ASSERT_TRUE(response.fromJson(registrations, "GetReigstrations"));
    auto out = std::dynamic_pointer_cast<ZOR_FIDO_GetRegistrationsOut>(response.responseData());
    ASSERT_TRUE(out->appRegs() && out->appRegs()->size() == 1);
    EXPECT_EQ((*out->appRegs())[0]->keyIDs(), std::vector<std::string>{"k"});
    // An output object can also be written by itself; the text is then the inner object, without
    // status codes around it.
    EXPECT_EQ(text(out->toJson()), R"({"appRegs":[{"appID":"a","keyIDs":["k"]}]})");
}

TEST_F(AsmResponseTest, IncompleteOutputGivesNoDataButTheAnswerStillReads) {
    ZOR_FIDO_AsmResponse response;
    // The assertion is there but its scheme is not, so no output object is made at all, not a
    // partial one. The codes are absent too and read as 0, which means that a 0 here does not
    // prove the sender wrote one.
    EXPECT_TRUE(response.fromJson(bytesOf(R"({"responseData":{"assertion":"x"}})"), "Register"));
    EXPECT_FALSE(response.responseData());
    EXPECT_EQ(response.statusCode(), 0);
    EXPECT_EQ(response.vantrellStatusCode(), 0u);
    EXPECT_EQ(lines, std::vector<std::string>{"ZOR_FIDO_RegisterOutBuilder builderFromDictionary, assertiohScheme is nil!"});

    lines.clear();
    // Both fields are missing, and the log names the assertion alone: the check stops at the first
    // gap.
    EXPECT_TRUE(response.fromJson(bytesOf(R"({"responseData":{}})"), "Authenticate"));
    EXPECT_EQ(lines, std::vector<std::string>{"ZOR_FIDO_AuthenticateOutBuilder builderFromDictionary, assertion is nil!"});

    lines.clear();
    // The array is present under another key, which counts as missing.
    EXPECT_TRUE(response.fromJson(bytesOf(R"({"responseData":{"list":[]}})"), "GetInfo"));
    EXPECT_EQ(lines,
              std::vector<std::string>{"ZOR_FIDO_GetInfoOutBuilder builderFromDictionary, Authenticators information is nil!"});
}

TEST_F(AsmResponseTest, AnUnusableExtensionFailsTheRead) {
    ZOR_FIDO_AsmResponse response;
    // The three keys are read in turn: status code, extensions, then the second code. The entry
    // without data stops the read in the middle, so the status is 1 while the second code never
    // becomes 7. The good first extension is not kept either, because the list is stored only once
    // it is complete.
    EXPECT_FALSE(response.fromJson(
        bytesOf(R"({"statusCode":1,"exts":[{"id":"a","data":"b"},{"id":"no-data"}],"vantrellStatusCode":7})"),
        "Authenticate"));
    EXPECT_TRUE(logged("ZOR_FIDO_AsmRequest fromJson, ext is nil!"));
    EXPECT_EQ(response.statusCode(), 1);  // what was read before stays
    EXPECT_FALSE(response.exts());
    EXPECT_EQ(response.vantrellStatusCode(), 0u);

    // The same object is read again and the failed attempt does not get in the way. The status
    // code is signed, hence -3, and the second code is an unsigned 32-bit number, so 4294967295
    // arrives as 0xFFFFFFFF.
    ASSERT_TRUE(response.fromJson(
        bytesOf(R"({"statusCode":-3,"exts":[{"id":"a","data":"b","fail_if_unknown":true}],"vantrellStatusCode":4294967295})"),
        "Authenticate"));
    EXPECT_EQ(response.statusCode(), -3);
    EXPECT_EQ(response.vantrellStatusCode(), 0xFFFFFFFFu);
    ASSERT_TRUE(response.exts() && response.exts()->size() == 1);
    EXPECT_TRUE((*response.exts())[0]->fail_if_unknown());

    lines.clear();
    EXPECT_FALSE(response.fromJson(bytesOf("{\"statusCode\":"), "Register"));
    EXPECT_FALSE(response.fromJson(std::nullopt, "Register"));
    // JSON that breaks off and no input at all give the same line, so the list holds it twice. The
    // parentheses matter: this is the constructor taking a count and a value.
    EXPECT_EQ(lines, std::vector<std::string>(2, "ZOR_FIDO_AsmResponse fromJson, can't convert jsonobject"));
}

TEST_F(AsmResponseTest, AuthenticatorInfoWritesItsKeysAndReadsBack) {
    const Json written = fullInfo()->toDictionary();
    std::vector<std::string> keys;
    // Keys are collected in the order of iteration, so the comparison covers the order in which
    // the fields are written as well as their names.
    for (auto it = written.begin(); it != written.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"authenticatorIndex", "asmVersions", "isUserEnrolled", "hasSettings",
                                              "aaid", "assertionScheme", "authenticationAlgorithm", "attestationTypes",
                                              "userVerification", "keyProtection", "matcherProtection",
                                              "attachmentHint", "isSecondFactorOnly", "isRoamingAuthenticator",
                                              "supportedExtensionIDs", "tcDisplay", "tcDisplayContentType",
                                              "tcDisplayPNGCharacteristics", "title", "description", "icon"}));
    // The number goes out as a signed 16-bit value: 0xFFFF is 65535, and 65535 - 65536 = -1. The
    // version's 0x8000 becomes -32768 in the same way. Reading has to undo this, which the getters
    // at the end confirm.
    EXPECT_EQ(written["authenticationAlgorithm"], -1);
    EXPECT_EQ(written["asmVersions"][1], (Json{{"major", -32768}, {"minor", 1}}));
    // Six palette bytes are grouped in threes: 1, 2, 3 make the first colour and 4, 5, 6 the
    // second.
    EXPECT_EQ(written["tcDisplayPNGCharacteristics"][0]["plte"],
              Json::parse(R"([{"r":1,"g":2,"b":3},{"r":4,"g":5,"b":6}])"));

    auto answer = ZOR_FIDO_AsmResponseBuilder::builder(
        0, ZOR_FIDO_GetInfoOutBuilder::builder(std::vector<std::shared_ptr<ZOR_FIDO_AuthenticatorInfo>>{fullInfo()}),
        std::nullopt, "GetInfo", 0);
    ZOR_FIDO_AsmResponse response;
    ASSERT_TRUE(response.fromJson(answer->toJson(), "GetInfo"));
    auto out = std::dynamic_pointer_cast<ZOR_FIDO_GetInfoOut>(response.responseData());
    ASSERT_TRUE(out && out->Authenticators() && out->Authenticators()->size() == 1);
    const auto& info = *(*out->Authenticators())[0];
    // Writing the read entry once more and comparing covers all the keys at once. The getters
    // below are still needed, since a wrong sign could survive in both dictionaries unnoticed.
    EXPECT_EQ(info.toDictionary(), written);
    EXPECT_EQ(info.authenticationAlgorithm(), 0xFFFF);
    EXPECT_EQ(info.userVerification(), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(info.asmVersions()[1]->major(), 0x8000);
    EXPECT_EQ(info.tcDisplayPNGCharacteristics()[0]->plte(), (platform::Bytes{1, 2, 3, 4, 5, 6}));
}

TEST_F(AsmResponseTest, AuthenticatorInfoLeavesOutOnlyUnsetOptionalFields) {
    auto info = ZOR_FIDO_AuthenticatorInfoBuilder::builder(0, {}, false, false, std::nullopt, std::nullopt, 1,
                                                           std::nullopt, 2, 1, 1, 1, false, false, std::nullopt, 0,
                                                           std::nullopt, {}, std::nullopt, std::nullopt, std::nullopt);
    // Of the 21 keys of a full entry 12 remain. Numbers and flags are written even when they are 0
    // or false. The two empty lists differ: the versions stay as an empty array, the picture
    // descriptions vanish.
    EXPECT_EQ(platform::json::compact(info->toDictionary()),
              R"({"authenticatorIndex":0,"asmVersions":[],"isUserEnrolled":false,"hasSettings":false,)"
              R"("authenticationAlgorithm":1,"userVerification":2,"keyProtection":1,"matcherProtection":1,)"
              R"("attachmentHint":1,"isSecondFactorOnly":false,"isRoamingAuthenticator":false,"tcDisplay":0})");
    // Reading never refuses an entry.
    auto fromNothing = ZOR_FIDO_AuthenticatorInfoBuilder::builderFromDictionary(Json("not an object"));
    // Even a JSON string in place of an object gives an entry, with its fields unset. Callers
    // cannot use a null result to detect a bad entry.
    ASSERT_TRUE(fromNothing);
    EXPECT_FALSE(fromNothing->aaid());
}

TEST_F(AsmResponseTest, OutputBuildersRefuseMissingFields) {
    EXPECT_FALSE(ZOR_FIDO_GetInfoOutBuilder::builder(std::nullopt));
    EXPECT_FALSE(ZOR_FIDO_RegisterOutBuilder::builder("a", std::nullopt));
    EXPECT_FALSE(ZOR_FIDO_AuthenticateOutBuilder::builder(std::nullopt, "S"));
    EXPECT_FALSE(ZOR_FIDO_GetRegistrationsOutBuilder::builder(std::nullopt));
    EXPECT_FALSE(ZOR_FIDO_AppRegistrationBuilder::builder("a", std::nullopt));
    EXPECT_FALSE(ZOR_FIDO_GetInfoOutBuilder::builderFromDictionary(Json()));
    // Each of the six calls logs exactly one line, in call order, so a new call above needs its
    // line at the same place here.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "ZOR_FIDO_GetInfoOutBuilder builder, required field is nil!",
                         "ZOR_FIDO_RegisterOutBuilder builder, required filed is nil!",
                         "ZOR_FIDO_AuthenticateOutBuilder builder, required filed is nil!",
                         "ZOR_FIDO_GetRegistrationsOutBuilder builder, required field is nil!",
                         "AppRegisterationBuilder builder, required field is nil!",
                         "ZOR_FIDO_GetInfoOutBuilder builderFromDictionary, dictionary is nil!",
                     }));

    lines.clear();
    ZOR_FIDO_AuthenticateOut incomplete;
    // Only the assertion is set, which the builder would refuse; the setter is the way to get such
    // an object.
    incomplete.setAssertion("a");
    auto response = ZOR_FIDO_AsmResponseBuilder::builder(0, std::make_shared<ZOR_FIDO_AuthenticateOut>(incomplete),
                                                         std::nullopt, "Authenticate", 0);
    // Data that cannot be written is dropped and the answer still goes out with status 0. The log
    // line is the only sign of the loss.
    EXPECT_EQ(text(response->toJson()), R"({"statusCode":0,"vantrellStatusCode":0})");
    EXPECT_EQ(lines, std::vector<std::string>{"ZOR_FIDO_AuthenticateOut toDictionary, required field is nil!"});
}

TEST_F(AsmResponseTest, RegistrationListSkipsIncompleteEntries) {
    // The first entry has no key ids and is skipped without failing the list, so "b" moves to
    // position 0.
    auto out = ZOR_FIDO_GetRegistrationsOutBuilder::builderFromDictionary(
        Json::parse(R"({"appRegs":[{"appID":"a"},{"appID":"b","keyIDs":["k1","k2"]}]})"));
    ASSERT_TRUE(out && out->appRegs());
    ASSERT_EQ(out->appRegs()->size(), 1u);
    EXPECT_EQ((*out->appRegs())[0]->appID(), "b");

    // A dictionary without "appRegs" reads as an empty list, although the builder refuses an unset
    // one.
    auto empty = ZOR_FIDO_GetRegistrationsOutBuilder::builderFromDictionary(Json::object());
    ASSERT_TRUE(empty);
    EXPECT_EQ(text(empty->toJson()), R"({"appRegs":[]})");
}
