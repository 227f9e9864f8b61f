/*
 * Pins the coding helpers, and the app-to-app message built on them, to fixed inputs and results.
 * The helpers form a chain: a seed and the fixture's clock become hex texts, those feed the HMAC,
 * and the eight-digit code serves as the key text that opens a PembloMessage. Cases that expect a
 * particular time code set the clock first, and moving it changes what still opens. Refused input
 * shows up as an empty optional, an empty string or false.
 */
#include "auth-service-client/app-to-app/AppToAppSettings.h"
#include "auth-service-client/app-to-app/PembloMessage.h"
#include "auth-service-client/codes/AESHash.h"
#include "auth-service-client/codes/Base64.h"
#include "auth-service-client/codes/TimeBasedOTP.h"
#include "auth-service-client/protocol/PembloProUtils.h"
#include "auth-service-client/tests/AuthTestSupport.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/Settings.h"

namespace pemblo::testing {
namespace {

using Codes = AuthServiceTest;

TEST_F(Codes, Base64UrlBothWays) {
    EXPECT_EQ(Base64::NSDataDecodeWithBase64URLNSString("QQ"), Bytes({0x41}));
    EXPECT_EQ(Base64::NSDataDecodeWithBase64URLNSString("QUI"), Bytes({0x41, 0x42}));
    EXPECT_EQ(Base64::NSDataDecodeWithBase64URLNSString("QUI="), Bytes({0x41, 0x42}));
    EXPECT_FALSE(Base64::NSDataDecodeWithBase64URLNSString("QUJDR"));  // 1 modulo 4
    EXPECT_FALSE(Base64::NSDataDecodeWithBase64URLNSString("Q!=="));
    EXPECT_FALSE(Base64::NSDataDecodeWithBase64URLNSString(std::nullopt));
    EXPECT_EQ(Base64::stringWithBase64URLEncodedStringWithoutPadding("abc?"), "YWJjPw");
    EXPECT_EQ(Base64::stringWithBase64URLEncodedStringWithPadding("abc?"), "YWJjPw==");
    // FB FF splits into the six-bit groups 62, 63 and 60, so this one value reaches both
    // characters in which the URL alphabet differs from plain Base64.
    EXPECT_EQ(Base64::dataWithBase64URLEncodedStringWithoutPadding(Bytes({0xfb, 0xff})), "-_8");
    EXPECT_EQ(Base64::NSStringDecodeWithBase64URLNSString(Base64::stringWithBase64URLEncodedStringWithoutPadding("한글")),
              "한글");
    EXPECT_FALSE(Base64::NSStringDecodeWithBase64URLNSString("_w"));  // 0xFF is not UTF-8
}

TEST_F(Codes, OneTimeCodeSteps) {
    clock->setWallMs(1700000000000LL);
    // Each half-byte of the seed becomes a byte of its own in hex: 'a' is 0x61 and turns into 06
    // 01, so five characters give twenty digits.
    EXPECT_EQ(PembloTimeBasedOTP::keyText("abcde"), "06010602060306040605");
    EXPECT_EQ(PembloTimeBasedOTP::keyText("A"), "0401");
    EXPECT_EQ(PembloTimeBasedOTP::keyText(""), "");
    // The clock stands at 28333333 whole minutes; the argument 1 gives 28333334, which is 1B05516
    // in hex, padded to sixteen digits.
    EXPECT_EQ(PembloTimeBasedOTP::timeText(1), "0000000001B05516");
    EXPECT_EQ(PembloTimeBasedOTP::hmacsha1("0000000001B05516", "06010602060306040605"),
              "3SbIGMfG1t+iXNwMQOvrwEjyLvI=");
    EXPECT_EQ(PembloTimeBasedOTP::getPasswordWithSeed("abcde", 1), "94423339");
    EXPECT_EQ(TimeBasedOTP::getPasswordWithSeed("abcde", 1), "94423339");
    // Both letter cases are read, and the odd last digit is dropped because it has no partner.
    EXPECT_EQ(PembloTimeBasedOTP::hexStr2Bytes("0a1Bf"), Bytes({0x0a, 0x1b}));
}

TEST_F(Codes, OneTimeCodeIsAlwaysEightDigitsAndFollowsTheMinute) {
    std::string previous;
    int changes = 0;
    for (int minute = 0; minute < 300; ++minute) {
        clock->setWallMs(1700000000000LL + minute * 60000LL);
        // Even rounds use a real seed and odd rounds the empty one, so an empty seed must still
        // yield a full code with its leading zeros.
        std::string code = PembloTimeBasedOTP::getPasswordWithSeed(minute % 2 ? "" : "Vx7mQ", 0);
        ASSERT_EQ(code.size(), 8u) << code;
        ASSERT_EQ(code.find_first_not_of("0123456789"), std::string::npos) << code;
        if (code != previous) ++changes;
        previous = code;
    }
    // Two neighbouring codes may coincide by chance, so fewer than 300 changes are accepted.
    EXPECT_GT(changes, 250);
    EXPECT_EQ(PembloTimeBasedOTP::generateTOTP("0401", "1", "9", ""), "");
}

TEST_F(Codes, TextCipherAndDigest) {
    // The expected text is fixed, so equal text and key must seal to equal output; the 25 bytes
    // are padded to two AES blocks, 32 bytes, before Base64.
    auto sealed = PembloAESHash::aesEncryptWithString("AUTHENTICATION|user1|svc1", "12345678");
    EXPECT_EQ(sealed, "RJPRlE2xFf0WGVdQ0PUtYM+p852dkhQ/RyniYd721kk=");
    EXPECT_EQ(PembloAESHash::aesDecryptWithString(*sealed, "12345678"), "AUTHENTICATION|user1|svc1");
    EXPECT_FALSE(PembloAESHash::aesDecryptWithString(*sealed, "12345679"));
    // 33 bytes exceed the longest AES key, 32, and sealing is refused instead of cutting the key.
    EXPECT_FALSE(PembloAESHash::aesEncrypt(Bytes{1}, std::string(33, 'k')));
    EXPECT_EQ(PembloAESHash::hashStringWithString("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(PembloAESHash::hashStringWithString("가"), platform::hexEncode(platform::crypto::sha256(
                                                             platform::bytesOf(std::string("가")))));
}

TEST_F(Codes, FailedDecryptionLogNeverShowsTheKey) {
    auto sealed = AESHash::aesEncryptWithString("x", "topsecretkey");
    EXPECT_FALSE(AESHash::aesDecryptWithString(*sealed, "otherkeytext"));
    EXPECT_TRUE(loggedContaining("aesDecryptWithString-ERROR"));
    EXPECT_FALSE(loggedContaining("otherkeytext"));
}

TEST_F(Codes, AppToAppMessageOpensAndSignatureChecks) {
    clock->setWallMs(1700000000000LL);
    platform::EditionSettings::shared().set(kSignatureSeedSetting, "Pq9Zt");
    PembloMessage message("AUTHENTICATION", "hosp", "app", "svc1", "user1", "cid", "dev",
                          std::vector<std::string>{"uaf-pin"}, std::nullopt, Json{{"X", "1"}});
    EXPECT_FALSE(message.setOtpId("otp"));
    EXPECT_FALSE(message.otpId());
    auto encrypted = message.parseMessage();
    ASSERT_TRUE(encrypted);
    // The key does not travel with the message: the reader derives the same code from the shared
    // seed and the clock.
    auto plain = PembloAESHash::aesDecryptWithString(
        *encrypted, PembloTimeBasedOTP::getPasswordWithSeed(appToAppMessageSeed(), 1));
    ASSERT_TRUE(plain);
    Json json = *platform::json::parseObject(*plain);
    EXPECT_EQ(json["userId"], "user1");
    EXPECT_EQ(json["authenticators"], Json({"uaf-pin"}));
    EXPECT_TRUE(PembloProUtils::checkUrlSignature(json));

    // Checked before the clock moves, so a refusal here comes from the changed or missing field
    // and not from age.
    Json altered = json;
    altered["serviceId"] = "svc2";
    EXPECT_FALSE(PembloProUtils::checkUrlSignature(altered));
    altered = json;
    altered.erase("signature");
    EXPECT_FALSE(PembloProUtils::checkUrlSignature(altered));
    // A message read two minutes later no longer opens.
    clock->advance(120);
    EXPECT_FALSE(PembloProUtils::checkUrlSignature(json));

    PembloMessage confirmation("CONFIRMATION", "t", "a", "s", "u", "c", "d", std::nullopt, std::nullopt,
                               std::nullopt);
    EXPECT_TRUE(confirmation.setOtpId("otp-1"));
    EXPECT_EQ(confirmation.otpId(), "otp-1");

    std::string url = PembloClientSdk::operationUrl(*encrypted, "velmora://back", "peer");
    ASSERT_EQ(url.rfind("peer://operation?", 0), 0u);
    auto envelope = Base64::NSStringDecodeWithBase64URLNSString(url.substr(17));
    EXPECT_EQ(*platform::json::parseObject(*envelope), (Json{{"message", *encrypted}, {"srcUrl", "velmora://back"}}));
}

}  // namespace
}  // namespace pemblo::testing
