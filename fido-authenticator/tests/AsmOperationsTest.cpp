/*
 * Checks how the factory picks an operation and how the operations that need no user action
 * answer: GetInfo, Deregister, GetRegistrations and OpenSettings. Requests go through the fixture,
 * and the answers are read without waiting, since these operations finish inside doOperation.
 * Other tests call a reader or onFailed directly, to feed in values that the real authenticators
 * would not produce. Where a database is involved, the file is overwritten with garbage late in
 * the test, because the steps before it need working rows.
 */
#include <gtest/gtest.h>

#include "fido-authenticator/asm/AsmResponse.h"
#include "fido-authenticator/keystore/SecureDataManager.h"
#include "fido-authenticator/tests/AsmOperationTestSupport.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"

namespace fidoasm {
namespace {

using platform::Json;
using testing::RecordingAsmDelegate;
using testing::tlv;
using testing::cat;

class AsmOperationsTest : public testing::AsmOperationTest {};

// The type must match exactly: "GetRegistration" is refused although the class for
// "GetRegistrations" bears that name. Missing data, text that is not JSON and an object without
// requestType also give no operation.
TEST_F(AsmOperationsTest, FactoryMakesTheOperationOfTheRequestType) {
    std::vector<std::string> lines;
    platform::Log::setSink([&](platform::LogLevel, std::string_view, std::string_view m) { lines.emplace_back(m); });
    auto make = [](const std::string& text) {
        return ZOR_FIDO_AsmOperationFactory::createFactory(platform::bytesOf(text));
    };
    EXPECT_FALSE(make(R"({"requestType":"GetRegistration"})"));
    EXPECT_TRUE(std::dynamic_pointer_cast<ZOR_FIDO_AsmOpenSettings>(make(R"({"requestType":"OpenSettings"})")));
    EXPECT_TRUE(std::dynamic_pointer_cast<ZOR_FIDO_AsmGetInfo>(make(R"({"requestType":"GetInfo"})")));
    EXPECT_TRUE(std::dynamic_pointer_cast<ZOR_FIDO_AsmGetRegistration>(make(R"({"requestType":"GetRegistrations"})")));
    EXPECT_TRUE(std::dynamic_pointer_cast<ZOR_FIDO_AsmDeregister>(make(R"({"requestType":"Deregister"})")));
    EXPECT_FALSE(ZOR_FIDO_AsmOperationFactory::createFactory(std::nullopt));
    EXPECT_FALSE(make("not json"));
    EXPECT_FALSE(make(R"({"type":"GetInfo"})"));
    // The sink refers to the local lines, so it is removed before that vector goes away.
    platform::Log::setSink(nullptr);
    // Looks for each message anywhere in the log, so other lines and their order do not matter.
    for (const char* line : {"ZOR_FIDO_AsmOperationFactory createFactory, jsondata is nil!",
                             "ZOR_FIDO_AsmOperationFactory createFactory, invalid jsondata",
                             "ZOR_FIDO_AsmOperationFactory createFactory, JSON parsing is failed"}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    }
}

// No wait is needed here: the answer is in the delegate when request() returns.
TEST_F(AsmOperationsTest, GetInfoAnswersAtOnceWithTheAuthenticators) {
    auto delegate = std::make_shared<RecordingAsmDelegate>();
    ASSERT_TRUE(request({{"requestType", "GetInfo"}}, delegate));
    ASSERT_EQ(delegate->responses.size(), 1u);
    Json json = delegate->json();
    EXPECT_EQ(json["statusCode"], 0);
    // A reference into json, not a copy, so json has to stay alive while list and otp are in use.
    const Json& list = json["responseData"]["Authenticators"];
    ASSERT_EQ(list.size(), 6u);  // Touch ID, face, voice, face and voice, PIN, OTP
    const Json& otp = list.back();
    EXPECT_EQ(otp["aaid"], "7E2A#2360");
    EXPECT_EQ(otp["authenticatorIndex"], 7);
    EXPECT_EQ(otp["attachmentHint"], 1);
    EXPECT_EQ(otp["isUserEnrolled"], true);
    EXPECT_EQ(otp["asmVersions"], Json::parse(R"([{"major":1,"minor":0}])"));
    EXPECT_EQ(otp["userVerification"], 0x200);
    EXPECT_EQ(otp["attestationTypes"], Json::parse("[15880]"));
    // An authenticator without a transaction display leaves the content type out, while the first
    // one in the list has it along with a PNG size.
    EXPECT_FALSE(otp.contains("tcDisplayContentType"));
    EXPECT_TRUE(!otp.contains("tcDisplayPNGCharacteristics") || otp["tcDisplayPNGCharacteristics"].empty());
    EXPECT_EQ(list[0]["tcDisplayContentType"], "image/png");
    EXPECT_EQ(list[0]["tcDisplayPNGCharacteristics"][0]["width"], 540);
}

// Builds one authenticator item as GetInfo receives it. The type is written low byte first, so
// 0x0013 becomes 13 00. The metadata has 15 bytes by default; a smaller metadataSize cuts the end
// off, which is how the test makes an item that is too short.
Bytes infoItem(uint16_t type, const Bytes& png, const Bytes& attestation, size_t metadataSize = 15) {
    Bytes metadata{static_cast<uint8_t>(type & 0xFF), static_cast<uint8_t>(type >> 8), 5, 0, 2, 0, 0, 1, 0, 1, 0, 3, 0, 2, 0};
    metadata.resize(metadataSize);
    return tlv(0x3811, cat({tlv(0x280D, {3}), tlv(0x2E0B, platform::bytesOf("7E2A#2341")),
                            tlv(0x280C, platform::bytesOf("image/png")), tlv(0x280B, png), tlv(0x2809, metadata),
                            tlv(0x2812, platform::bytesOf("ext-a")), tlv(0x280A, platform::bytesOf("UAFV1TLV")),
                            tlv(0x2807, attestation)}));
}

TEST_F(AsmOperationsTest, GetInfoReaderMapsBitsAndSkipsShortItems) {
    // The PNG sizes sit around a limit of 13 bytes: 16 leaves 3 bytes for plte, 13 leaves none,
    // and 12 is too short to be read.
    const Bytes png13(13, 1);
    Bytes png16(16, 1);
    // 0x0013 and 0x004C have no bit in common. The first sets all three flags checked below and
    // the second sets none of them, so each flag is seen both ways.
    const Bytes value = cat({infoItem(0x0013, png16, {0x08, 0x3E, 0x07}), infoItem(0x004C, png13, {}),
                             infoItem(0x004C, png13, {}, 14), infoItem(0x004C, Bytes(12, 0), {})});
    auto list = ZOR_FIDO_AsmGetInfo::readAuthenticators(value);
    ASSERT_EQ(list.size(), 3u) << "the item with short metadata is left out";
    EXPECT_TRUE(list[0]->hasSettings());
    EXPECT_TRUE(list[0]->isSecondFactorOnly());
    EXPECT_TRUE(list[0]->isRoamingAuthenticator());
    // The value has three bytes, 08 3E 07. The first two form 0x3E08 and the odd byte at the end
    // is dropped.
    EXPECT_EQ(list[0]->attestationTypes(), std::vector<uint16_t>{0x3E08});
    EXPECT_EQ(list[0]->tcDisplay(), 3);
    ASSERT_EQ(list[0]->tcDisplayPNGCharacteristics().size(), 1u);
    // The bytes after the first 13 become plte: 16 - 13 = 3. With exactly 13 bytes it is unset, as
    // list[1] shows, and not empty.
    EXPECT_EQ(list[0]->tcDisplayPNGCharacteristics()[0]->plte(), Bytes(3, 1));
    EXPECT_EQ(list[0]->supportedExtensionIDs(), std::vector<std::string>{"ext-a"});
    EXPECT_FALSE(list[1]->hasSettings());
    EXPECT_FALSE(list[1]->isSecondFactorOnly());
    EXPECT_FALSE(list[1]->isRoamingAuthenticator());
    EXPECT_EQ(list[1]->attestationTypes(), std::vector<uint16_t>{});
    EXPECT_FALSE(list[1]->tcDisplayPNGCharacteristics()[0]->plte());
    // A PNG value of 12 bytes costs the item its PNG characteristics but not its place in the
    // list, unlike short metadata.
    EXPECT_TRUE(list[2]->tcDisplayPNGCharacteristics().empty()) << "a short PNG value is not read";
}

// Status values are translated per operation, so one table cannot serve both: 2 becomes 1 for
// GetInfo but stays 2 for Deregister. The second argument goes through unchanged. A status that
// maps to 0 is still delivered through onFailed.
TEST_F(AsmOperationsTest, FailureMappingPassesTheDetailedCodeOn) {
    struct Case {
        std::shared_ptr<ZOR_FIDO_AsmCommandOperation> operation;
        int32_t status;
        int32_t asmStatus;
    };
    auto getInfo = [] { return std::make_shared<ZOR_FIDO_AsmGetInfo>(); };
    auto deregister = [] { return std::make_shared<ZOR_FIDO_AsmDeregister>(); };
    std::vector<Case> cases = {{getInfo(), 2, 1}, {getInfo(), 5, 1}, {deregister(), 5, 0}, {deregister(), 6, 1},
                               {deregister(), 2, 2}, {deregister(), 3, 0}};
    for (Case& c : cases) {
        auto delegate = std::make_shared<RecordingAsmDelegate>();
        c.operation->setDelegate(delegate);
        c.operation->onFailed(c.status, 0x10777);
        ASSERT_EQ(delegate->failures.size(), 1u);
        EXPECT_EQ(delegate->failures[0], std::make_pair(c.asmStatus, 0x10777u)) << c.status;
    }
}

// The row is deleted before the command goes to the authenticator, and a failed delete ends the
// operation there. The parts below cover success, a token the authenticator refuses, a request
// without args and an unreadable database.
TEST_F(AsmOperationsTest, DeregisterDeletesTheRowThenTheKey) {
    // A registration made through the authenticator with the ASM's own access token.
    const Bytes keyHandle = registerKey(7, "kim", accessTokenFor("app"));
    // The key id is the base64url SHA-256 of the raw key handle, while the row holds the handle
    // itself in standard base64. Mixing up the two encodings would make lookups miss.
    const std::string keyId = platform::base64UrlEncode(platform::crypto::sha256(keyHandle));
    ASSERT_TRUE(ZOR_FIDO_ASMDBManager::insertRegisterData(7, "caller", "app", platform::base64Encode(keyHandle), keyId, 1.0));

    auto delegate = std::make_shared<RecordingAsmDelegate>();
    request(deregisterRequest(7, "app", keyId), delegate);
    ASSERT_EQ(delegate->responses.size(), 1u);
    EXPECT_EQ(delegate->responses[0], R"({"statusCode":0,"vantrellStatusCode":0})");
    EXPECT_TRUE(ZOR_FIDO_ASMDBManager::selectKeyhandleData(7, "app", {keyId})->empty());

    // Another caller's token does not remove a key, but the row is gone first all the same.
    const Bytes other = registerKey(7, "lee", accessTokenFor("app"));
    const std::string otherId = platform::base64UrlEncode(platform::crypto::sha256(other));
    auto stranger = std::make_shared<RecordingAsmDelegate>();
    // This key has no row, which the delete accepts, so the request gets as far as the
    // authenticator. The token then differs because the caller does, and the authenticator's code
    // comes back.
    request(deregisterRequest(7, "app", otherId), stranger, "another caller");
    EXPECT_EQ(stranger->failures.at(0), std::make_pair(2, 0x10005u));

    auto noArgs = std::make_shared<RecordingAsmDelegate>();
    request({{"requestType", "Deregister"}, {"authenticatorIndex", 7}}, noArgs);
    EXPECT_EQ(noArgs->failures.at(0), std::make_pair(1, 0x20100u));

    // Garbage in place of the database makes the row delete fail. The request comes from the right
    // caller this time, so a command would have removed the key; finding it still there shows that
    // none was sent.
    ASSERT_TRUE(platform::fs::writeFile(ZOR_FIDO_ASMDBManager::databasePath(), Bytes(4096, 'x')));
    auto broken = std::make_shared<RecordingAsmDelegate>();
    auto operation = std::dynamic_pointer_cast<ZOR_FIDO_AsmDeregister>(request(deregisterRequest(7, "app", otherId), broken));
    EXPECT_EQ(broken->failures.at(0), std::make_pair(2, 0x20112u));
    EXPECT_TRUE(ZOR_FIDO_SecureDataManager::isDataExist(platform::crypto::sha256(other))) << "no command was sent";
}

// Without registrations the answer is a success with an empty appRegs array, which a client can
// tell apart from the failure of an unreadable database further down.
TEST_F(AsmOperationsTest, GetRegistrationsAndOpenSettings) {
    auto empty = std::make_shared<RecordingAsmDelegate>();
    request({{"requestType", "GetRegistrations"}, {"authenticatorIndex", 7}}, empty);
    ASSERT_EQ(empty->responses.size(), 1u);
    EXPECT_EQ(empty->json()["statusCode"], 0);
    EXPECT_EQ(empty->json()["responseData"]["appRegs"], Json::array());

    ASSERT_TRUE(ZOR_FIDO_ASMDBManager::insertRegisterData(7, "caller", "app", "KH", "kid", 1.0));
    auto one = std::make_shared<RecordingAsmDelegate>();
    request({{"requestType", "GetRegistrations"}, {"authenticatorIndex", 7}}, one);
    EXPECT_EQ(one->json()["responseData"]["appRegs"], Json::parse(R"([{"appID":"app","keyIDs":["kid"]}])"));

    auto unreadable = std::make_shared<RecordingAsmDelegate>();
    // Made directly, because the factory chooses by requestType and this text has none. "[1]" is
    // valid JSON but not an object, and it is refused as unreadable.
    auto operation = std::make_shared<ZOR_FIDO_AsmGetRegistration>();
    operation->setDelegate(unreadable);
    operation->doOperation(platform::bytesOf("[1]"), "caller");
    EXPECT_EQ(unreadable->failures.at(0), std::make_pair(1, 0x20230u));

    ASSERT_TRUE(platform::fs::writeFile(ZOR_FIDO_ASMDBManager::databasePath(), Bytes(4096, 'x')));
    auto failed = std::make_shared<RecordingAsmDelegate>();
    request({{"requestType", "GetRegistrations"}, {"authenticatorIndex", 7}}, failed);
    EXPECT_EQ(failed->failures.at(0), std::make_pair(1, 0x20111u));

    // OpenSettings is recognised by the factory but answers with a failure, even for a well-formed
    // request.
    auto settings = std::make_shared<RecordingAsmDelegate>();
    request({{"requestType", "OpenSettings"}, {"authenticatorIndex", 7}}, settings);
    ASSERT_EQ(settings->failures.size(), 1u);
    EXPECT_EQ(settings->failures[0], std::make_pair(1, 0x20203u));
}

}  // namespace
}  // namespace fidoasm
