/*
 * Pins down how an authenticator request and its arguments turn into JSON and back. Builders make
 * the objects, toJson or toDictionary writes them, and fromJson or builderFromDictionary reads
 * them into fresh objects whose getters are compared. Writing is compared as exact text, so key
 * order and slash escaping count too. A failure shows as an unset or false result plus a line in
 * the fixture's list, which gathers the log for the whole test, so it has to be cleared before an
 * exact comparison if earlier steps have logged.
 */
#include "fido-authenticator/asm/AsmRequest.h"
#include "fido-authenticator/tests/AsmTestSupport.h"

using namespace fidoasm;
using fidoasm::testing::AsmMessageTest;
using platform::bytesOf;

using AsmRequestTest = AsmMessageTest;

TEST_F(AsmRequestTest, GetInfoRequestIsTheTypeAlone) {
    // Index 3 and a caller are passed in, yet neither reaches the text: GetInfo drops the index,
    // while GetRegistrations below, given the same 3, writes it.
    auto request = ZOR_FIDO_AsmRequestBuilder::builder("GetInfo", nullptr, 3, nullptr, std::nullopt, "caller");
    EXPECT_EQ(text(request->toJson()), R"({"requestType":"GetInfo"})");

    auto registrations = ZOR_FIDO_AsmRequestBuilder::builder("GetRegistrations", nullptr, 3, nullptr, std::nullopt,
                                                              std::nullopt);
    EXPECT_EQ(text(registrations->toJson()), R"({"requestType":"GetRegistrations","authenticatorIndex":3})");
    // Reading goes into a fresh object, so the values checked afterwards can only come from the
    // JSON.
    ZOR_FIDO_AsmRequest readBack;
    EXPECT_TRUE(readBack.fromJson(registrations->toJson()));
    EXPECT_EQ(readBack.requestType(), "GetRegistrations");
    EXPECT_EQ(readBack.authenticatorIndex(), 3);
    EXPECT_FALSE(readBack.args());
}

TEST_F(AsmRequestTest, RegisterRequestWritesAndReadsBack) {
    auto version = ZOR_FIDO_VersionBuilder::builder(1, 0);
    // The attestation type is written as a decimal number: 0x3E07 is 15872 + 7, hence 15879 in the
    // text below.
    auto args = ZOR_FIDO_RegisterInBuilder::builder("https://rp.example/app", "patient", "fc-text", 0x3E07);
    std::vector<std::shared_ptr<ZOR_FIDO_Extension>> exts = {ZOR_FIDO_ExtensionBuilder::builder("ext-1", "d", false)};
    auto request = ZOR_FIDO_AsmRequestBuilder::builder("Register", version, 2, args, exts, "caller");
    exts.clear();  // the request keeps its own copy of the list

    const auto json = request->toJson();
    EXPECT_EQ(text(json),
              R"({"requestType":"Register","asmVersion":{"major":1,"minor":0},"authenticatorIndex":2,)"
              R"("args":{"appID":"https:\/\/rp.example\/app","username":"patient","finalChallenge":"fc-text",)"
              R"("attestationType":15879},"exts":[{"id":"ext-1","data":"d","fail_if_unknown":false}]})");

    ZOR_FIDO_AsmRequest readBack;
    ASSERT_TRUE(readBack.fromJson(json));
    // args() returns the base type. The request type in the JSON decides which class is made, so
    // the cast gives null unless "Register" led to register arguments.
    auto readArgs = std::dynamic_pointer_cast<ZOR_FIDO_RegisterIn>(readBack.args());
    ASSERT_TRUE(readArgs);
    EXPECT_EQ(readArgs->appID(), "https://rp.example/app");
    EXPECT_EQ(readArgs->username(), "patient");
    EXPECT_EQ(readArgs->finalChallenge(), "fc-text");
    EXPECT_EQ(readArgs->attestationType(), 0x3E07);
    ASSERT_TRUE(readBack.exts() && readBack.exts()->size() == 1);
    EXPECT_EQ((*readBack.exts())[0]->_id(), "ext-1");
    // The builder was given a caller, but the JSON above has no key for it, so nothing can bring
    // it back.
    EXPECT_FALSE(readBack.callerID());
}

TEST_F(AsmRequestTest, ReadingTakesNoVersionAndNarrowsTheIndex) {
    ZOR_FIDO_AsmRequest request;
    ASSERT_TRUE(request.fromJson(bytesOf(
        R"({"requestType":"Deregister","asmVersion":{"major":2,"minor":5},"authenticatorIndex":257,)"
        R"("args":{"appID":"a","keyID":"k"}})")));
    ASSERT_TRUE(request.asmVersion());
    // The JSON says 2.5 and the object still reports 1.0: the version in the text does not reach
    // the request.
    EXPECT_EQ(request.asmVersion()->major(), 1);
    EXPECT_EQ(request.asmVersion()->minor(), 0);
    // The index is cut to its low eight bits: 257 is 0x101, which leaves 1. An index above 255
    // therefore reads as another, valid looking one instead of failing.
    EXPECT_EQ(request.authenticatorIndex(), 1);
    auto args = std::dynamic_pointer_cast<ZOR_FIDO_DeregisterIn>(request.args());
    ASSERT_TRUE(args);
    EXPECT_EQ(args->keyID(), "k");
    // Without an "exts" key the list is set but empty, not unset.
    EXPECT_TRUE(request.exts() && request.exts()->empty());

    // Arguments of a type that has none are not read; a wrongly typed index is no index.
    ZOR_FIDO_AsmRequest other;
    ASSERT_TRUE(other.fromJson(bytesOf(R"({"requestType":"OpenSettings","authenticatorIndex":"4","args":{"x":1}})")));
    EXPECT_FALSE(other.args());
    // The text "4" is not converted. The index falls back to 0, the same value that a real index 0
    // would give.
    EXPECT_EQ(other.authenticatorIndex(), 0);
}

TEST_F(AsmRequestTest, ReadingSkipsUnusableExtensions) {
    ZOR_FIDO_AsmRequest request;
    // Of the four entries, the second lacks its data and the third is no object. Both are dropped
    // while the others keep their order, and the read as a whole succeeds. An answer behaves
    // differently: there one bad extension fails the read.
    ASSERT_TRUE(request.fromJson(bytesOf(
        R"({"requestType":"Authenticate","exts":[{"id":"a","data":"1"},{"id":"no-data"},"junk",)"
        R"({"id":"b","data":"2","fail_if_unknown":1}]})")));
    ASSERT_TRUE(request.exts());
    ASSERT_EQ(request.exts()->size(), 2u);
    EXPECT_EQ((*request.exts())[0]->_id(), "a");
    EXPECT_FALSE((*request.exts())[0]->fail_if_unknown());
    EXPECT_EQ((*request.exts())[1]->_id(), "b");
    // The number 1 counts as true here, and the first entry, which has no such key, reads as
    // false.
    EXPECT_TRUE((*request.exts())[1]->fail_if_unknown());
    EXPECT_TRUE(logged("ZOR_FIDO_Extension is empty"));
    EXPECT_TRUE(logged("ZOR_FIDO_ExtensionBuilder builder, required field is nil!"));
    // Authenticate without "args" leaves them unset for the operation to refuse.
    EXPECT_FALSE(request.args());
}

TEST_F(AsmRequestTest, UnreadableRequestsAreRefusedWithTheirLogLine) {
    struct Case {
        // Optional, so that the first case can pass no input at all, as opposed to bytes that do
        // not parse.
        std::optional<platform::Bytes> json;
        const char* line;
    };
    const Case cases[] = {
        {std::nullopt, "ZOR_FIDO_AsmRequest fromjson, jsondata is nil!"},
        {bytesOf("not json"), "ZOR_FIDO_AsmRequest fromJson, asmRequestDic is nil!"},
        {bytesOf("[1,2]"), "ZOR_FIDO_AsmRequest fromJson, asmRequestDic is nil!"},
        {bytesOf(R"({"authenticatorIndex":1})"), "ZOR_FIDO_AsmRequest fromJson, requestType is nil!"},
        {bytesOf(R"({"requestType":5})"), "ZOR_FIDO_AsmRequest fromJson, requestType is nil!"},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty log, since the comparison below is exact: it also proves
        // that a refusal writes one line and no more.
        lines.clear();
        ZOR_FIDO_AsmRequest request;
        EXPECT_FALSE(request.fromJson(c.json)) << c.line;
        EXPECT_EQ(lines, std::vector<std::string>{c.line});
    }
    lines.clear();
    ZOR_FIDO_AsmRequest untyped;
    // Nothing but the type is needed for writing, and a default-made request has none, so toJson
    // gives an unset result.
    EXPECT_FALSE(untyped.toJson());
    EXPECT_EQ(lines, std::vector<std::string>{"ZOR_FIDO_AsmRequest toJson, requestType is nil!"});
}

TEST_F(AsmRequestTest, AuthenticateArgumentsWriteKeyIdsAlwaysAndTransactionsWhenAny) {
    auto bare = ZOR_FIDO_AuthenticateInBuilder::builder("app", std::nullopt, "fc", std::nullopt);
    ASSERT_TRUE(bare);
    // Key ids that were never set are still written, as an empty array, while unset transactions
    // leave no key at all.
    EXPECT_EQ(platform::json::compact(*bare->toDictionary()), R"({"appID":"app","keyIDs":[],"finalChallenge":"fc"})");

    // The last argument, the palette, is left unset, and so the picture's JSON below has no key
    // for it.
    auto png = DisplayPNGCharacteristicsDescriptorBuilder::builder(200, 100, 8, 6, 0, 0, 0, std::nullopt);
    auto transaction = ZOR_FIDO_TransactionBuilder::builder("text/plain", "SGVsbG8", png);
    auto full = ZOR_FIDO_AuthenticateInBuilder::builder(
        "app", std::vector<std::string>{"k1", "k2"}, "fc",
        std::vector<std::shared_ptr<ZOR_FIDO_Transaction>>{transaction});
    const auto dictionary = *full->toDictionary();
    EXPECT_EQ(platform::json::compact(dictionary),
              R"({"appID":"app","keyIDs":["k1","k2"],"finalChallenge":"fc","transaction":[{"contentType":"text\/plain",)"
              R"("content":"SGVsbG8","tcDisplayPNGCharacteristics":{"width":200,"height":100,"bitDepth":8,)"
              R"("colorType":6,"compression":0,"filter":0,"interlace":0}}]})");

    auto readBack = ZOR_FIDO_AuthenticateInBuilder::builderFromDictionary(dictionary);
    ASSERT_TRUE(readBack);
    EXPECT_EQ(readBack->keyIDs(), (std::vector<std::string>{"k1", "k2"}));
    ASSERT_EQ(readBack->transaction().size(), 1u);
    EXPECT_EQ(readBack->transaction()[0]->content(), "SGVsbG8");
    ASSERT_TRUE(readBack->transaction()[0]->tcDisplayPNGCharacteristics());
    // Compared through their dictionaries because the two descriptors are separate objects behind
    // pointers; comparing the pointers would always differ.
    EXPECT_EQ(readBack->transaction()[0]->tcDisplayPNGCharacteristics()->toDictionary(), png->toDictionary());
}

TEST_F(AsmRequestTest, ArgumentBuildersRefuseMissingRequiredFields) {
    // Six calls fail but five lines are expected: reading register arguments from a null
    // dictionary, the last call, refuses without logging. The order of the calls must match the
    // order of the list below.
    EXPECT_FALSE(ZOR_FIDO_RegisterInBuilder::builder("app", std::nullopt, "fc", 0));
    EXPECT_FALSE(ZOR_FIDO_AuthenticateInBuilder::builder(std::nullopt, std::nullopt, "fc", std::nullopt));
    EXPECT_FALSE(ZOR_FIDO_DeregisterInBuilder::builder("app", std::nullopt));
    EXPECT_FALSE(ZOR_FIDO_DeregisterInBuilder::builderFromDictionary(platform::Json()));
    EXPECT_FALSE(ZOR_FIDO_TransactionBuilder::builder("text/plain", std::nullopt, nullptr));
    EXPECT_FALSE(ZOR_FIDO_RegisterInBuilder::builderFromDictionary(platform::Json()));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "ZOR_FIDORegisterInBuilder builder, required field is nil!",
                         "AuthenticatorInBuilder builder, required field is nil!",
                         "ZOR_FIDO_DeregisterInBuilder builder, required field is nil!",
                         "ZOR_FIDO_DeregisterInBuilder builderFromDictionary, dictionary is nil!",
                         "ZOR_FIDO_TransactionBuilder builder, required field is nil!",
                     }));

    // Writing names the first missing register field only.
    lines.clear();
    // Setters allow a half-filled object that the builder would have refused. The final challenge
    // is missing as well, but writing stops at the username, so one line is logged.
    ZOR_FIDO_RegisterIn partial;
    partial.setAppID("app");
    EXPECT_FALSE(partial.toDictionary());
    EXPECT_EQ(lines, std::vector<std::string>{"ZOR_FIDO_RegisterIntoDictionary, username is nil!"});

    // Arguments that cannot be written leave "args" out of the request.
    auto request = ZOR_FIDO_AsmRequestBuilder::builder("Register", nullptr, 0,
                                                       std::make_shared<ZOR_FIDO_RegisterIn>(partial), std::nullopt,
                                                       std::nullopt);
    // The request is still written although its arguments failed. Index 0 is written like any
    // other number, while the null version leaves no key.
    EXPECT_EQ(text(request->toJson()), R"({"requestType":"Register","authenticatorIndex":0})");
}

TEST_F(AsmRequestTest, TransactionReadWithoutPictureLogsAndKeepsWhatItHas) {
    // Reading is looser than building: the builder refuses a transaction without content, whereas
    // this one lacks its content type and is made anyway.
    auto transaction = ZOR_FIDO_TransactionBuilder::builderFromDictionary(platform::Json{{"content", "x"}});
    ASSERT_TRUE(transaction);
    EXPECT_FALSE(transaction->contentType());
    EXPECT_FALSE(transaction->tcDisplayPNGCharacteristics());
    EXPECT_TRUE(logged("DisplayPNGCharacteristicsDescriptorBuilder builderFromDictionary, dictionary is nil!"));
    lines.clear();
    // The gap comes out at writing, where the content type is required. The log was cleared above
    // because reading had already put the picture's line there.
    EXPECT_FALSE(transaction->toDictionary());
    EXPECT_EQ(lines, std::vector<std::string>{"ZOR_FIDO_Transaction builder, required field is nil!"});
}
