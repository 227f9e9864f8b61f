/*
 * Checks the helpers around the protocol: choosing paths and names, filtering replies, parsing
 * queries, keeping tokens and reading device facts. Path and name helpers take no operation
 * argument; they read the action from the shared data, so a test must set the operation before
 * asking. Token tests build expiry texts from the platform clock in the default time zone, which
 * the fixture fixes first, and then move the clock to make tokens expire. Bundle, screen and
 * device model are process-wide objects that the tests change in place.
 */
#include "auth-service-client/protocol/PembloProUtils.h"
#include "auth-service-client/tests/AuthTestSupport.h"
#include "auth-service-client/util/PembloUtil.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/ui/Device.h"

namespace pemblo::testing {
namespace {

class ProtocolUtils : public AuthServiceTest {
protected:
    void SetUp() override {
        AuthServiceTest::SetUp();
        platform::Bundle::main().setIdentifier("com.halvik.velmora");
        // A fixed zone keeps results the same on any machine. Expiry texts are written and read in
        // it, and the device test expects its name.
        platform::TimeZone::setDefault(platform::TimeZone::named("Asia/Seoul"));
    }
    // Gives wall time plus the offset as fourteen digits in the default zone. A negative offset
    // gives a time already past, and anything finer than a second is lost.
    static std::string expiryIn(double seconds) {
        return platform::DateFormatter("yyyyMMddHHmmss", platform::TimeZone::defaultZone())
            .format(platform::Clock::current().wallSeconds() + seconds);
    }
    // All the fields a stored token needs; tests erase one to get an incomplete token.
    static Json token(const std::string& expires) {
        return Json{{"SCOPE", "openid"},
                    {"EXPIRES_IN", expires},
                    {"REFRESH_TOKEN", "refresh-secret"},
                    {"ID_TOKEN", "id-token-value"},
                    {"ACCESS_TOKEN", "access-secret"}};
    }
    void action(const char* operation) {
        PembloSharedData::sharedData().initReceivedAppParametersWithDictionary(Json{{"operation", operation}});
    }
};

TEST_F(ProtocolUtils, PhasePaths) {
    auto& shared = PembloSharedData::sharedData();
    action("DEREGISTRATION");
    EXPECT_EQ(PembloProUtils::getUri("req"), "pemblo/v2/dereg/req");
    EXPECT_EQ(PembloProUtils::getUri("res"), "pemblo/v2/dereg/res");
    action("CONFIRMATION");
    EXPECT_EQ(PembloProUtils::getUri("req"), "pemblo/v2/confirm/req");
    action("REGISTRATION");
    // A phase that is not recognised gets the response path, not an error.
    EXPECT_EQ(PembloProUtils::getUri("anything"), "pemblo/v2/reg/res");
    action("GETAUTHENTICATORS");
    // An operation without a code has action -1, and the message prints it as an unsigned 64-bit
    // number: 2 to the power 64, minus 1.
    EXPECT_EQ(PembloProUtils::getUri("req"), "REQ Wrong action type : 18446744073709551615");
    EXPECT_EQ(PembloProUtils::getUri("res"), "RES Wrong action type : 18446744073709551615");
    // A path set by hand wins for "req" even when the action is unknown. It also survives the next
    // change of operation, while "res" is still derived from the action.
    shared.setRequestPath(std::string("custom/path"));
    EXPECT_EQ(PembloProUtils::getUri("req"), "custom/path");
    action("AUTHENTICATION");
    EXPECT_EQ(PembloProUtils::getUri("req"), "custom/path");
    EXPECT_EQ(PembloProUtils::getUri("res"), "pemblo/v2/auth/res");
}

TEST_F(ProtocolUtils, ActionNames) {
    action("AUTHENTICATION");
    EXPECT_EQ(PembloProUtils::getActionType(), "AUTHENTICATION");
    action("CONFIRMATION");
    EXPECT_EQ(PembloProUtils::getActionType(), "CONFIRMATION");
    action("REGISTRATION");
    // Registration is a valid action with code 0, yet it has no name here and falls into the error
    // text with its code.
    EXPECT_EQ(PembloProUtils::getActionType(), "Action----Type----Error - 0");
    action("other");
    EXPECT_EQ(PembloProUtils::getActionType(), "Action----Type----Error - 18446744073709551615");
}

TEST_F(ProtocolUtils, PolicyLookupTakesTheLastMatch) {
    Json list = Json::array({{{"type", "UAF"}, {"value", "a"}}, {{"type", "OTP"}, {"value", "o"}},
                             {{"type", "UAF"}, {"value", "b"}}});
    // Two entries have type UAF, with "a" before "b"; the later one wins.
    EXPECT_EQ(PembloProUtils::getPembloPolicyValue(list, "UAF"), Json("b"));
    EXPECT_EQ(PembloProUtils::getPembloPolicyValue(list, "OTP"), Json("o"));
    EXPECT_FALSE(PembloProUtils::getPembloPolicyValue(list, "PIN"));
    // A list that is absent, or is not an array, gives nothing instead of throwing.
    EXPECT_FALSE(PembloProUtils::getPembloPolicyValue(std::nullopt, "UAF"));
    EXPECT_FALSE(PembloProUtils::getPembloPolicyValue(Json("x"), "UAF"));
    EXPECT_EQ(PembloProUtils::getPembloPolicyType(list), "UAF");
    // An OTP entry alone yields no type, although its value can be looked up by name above.
    EXPECT_FALSE(PembloProUtils::getPembloPolicyType(Json::array({{{"type", "OTP"}}})));
}

TEST_F(ProtocolUtils, AbnormalRepliesAreKeptAndRefused) {
    Json abnormal{{"pembloStatusCode", "212003"}, {"errorMessage", "x"}};
    EXPECT_FALSE(PembloProUtils::filterAbnormalError(abnormal));
    // The refused reply yields no result, but its whole body stays in the shared data for callers
    // to read later.
    EXPECT_EQ(PembloSharedData::sharedData().getPembloApiAbnormalMsg(), abnormal);
    Json normal{{"pembloStatusCode", 102200}};
    EXPECT_EQ(PembloProUtils::filterAbnormalError(normal), normal);
    // A reply without a status code passes through unchanged.
    EXPECT_EQ(PembloProUtils::filterAbnormalError(Json::object()), Json::object());
}

TEST_F(ProtocolUtils, QueryStringAndTokenTimes) {
    // The part "x" has no equals sign and is dropped. In "json=a=b" the value ends at the second
    // equals sign, so only "a" is kept.
    EXPECT_EQ(PembloUtil::parseQueryString("a=1&state=Reg&x&json=a=b"),
              (Json{{"a", "1"}, {"state", "Reg"}, {"json", "a"}}));
    // The later "m" replaces the earlier one. Values are percent-encoded, not decoded, so the
    // percent sign of "%41" itself becomes "%25".
    EXPECT_EQ(PembloUtil::parseQueryString("m=a b&k=%41&m=2"), (Json{{"m", "2"}, {"k", "%2541"}}));
    // The space needs its own query, because the repeated key above hides the first value of "m".
    EXPECT_EQ(PembloUtil::parseQueryString("n=a b"), (Json{{"n", "a%20b"}}));

    EXPECT_TRUE(PembloUtil::isTokenValide(expiryIn(60)));
    EXPECT_FALSE(PembloUtil::isTokenValide(expiryIn(-1)));
    EXPECT_FALSE(PembloUtil::isTokenValide(""));
    // This date and the twelve-digit text below lie far in the future, so they are refused for
    // their form and not for their age.
    EXPECT_FALSE(PembloUtil::isTokenValide("2099-01-01"));
    EXPECT_FALSE(PembloUtil::isTokenValide("209901011200"));
    // The text is read in the device's zone: 9 hours ahead of UTC here.
    std::string utcLater = platform::DateFormatter("yyyyMMddHHmmss", platform::TimeZone::utc())
                               .format(platform::Clock::current().wallSeconds() + 3600);
    // At 12:00 UTC it is 21:00 in Seoul. The text says 13:00, and read as Seoul time that is eight
    // hours ago.
    EXPECT_FALSE(PembloUtil::isTokenValide(utcLater));
}

TEST_F(ProtocolUtils, SsoTokenFileIsSealedAndExpires) {
    ASSERT_FALSE(PembloUtil::readSsoToken("user1"));
    ASSERT_FALSE(PembloProUtils::getSsoToken("user1"));
    ASSERT_TRUE(PembloUtil::writeSsoToken(token(expiryIn(10)), "user1"));
    std::string path = platform::ApplicationHome::documentsPath() + "/user1";
    auto file = platform::readFile(path);
    ASSERT_TRUE(file);
    std::string raw = platform::textOf(*file);
    // The list includes a key name as well as values, so sealing the values alone would not pass.
    for (const char* secret : {"id-token-value", "refresh-secret", "access-secret", "EXPIRES_IN"}) {
        EXPECT_EQ(raw.find(secret), std::string::npos) << secret;
    }
    // The expected expiry is formatted afresh, so this holds only while the clock is still in the
    // second in which the token was written.
    EXPECT_EQ(PembloUtil::readSsoToken("user1"), token(expiryIn(10)));
    auto found = PembloProUtils::getSsoToken("user1");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->ID_TOKEN, "id-token-value");
    // One second past the ten-second expiry.
    advance(11);
    EXPECT_FALSE(PembloProUtils::getSsoToken("user1"));

    // A token with a field missing is not one.
    Json partial = token(expiryIn(100));
    partial.erase("SCOPE");
    // Writing does not check the fields; the lookup does. The expiry is 100 seconds ahead, so age
    // is not the reason for the refusal.
    ASSERT_TRUE(PembloUtil::writeSsoToken(partial, "user2"));
    EXPECT_FALSE(PembloProUtils::getSsoToken("user2"));
    // A file written by someone else does not read.
    ASSERT_TRUE(platform::writeFileAtomic(platform::ApplicationHome::documentsPath() + "/user3",
                                          platform::bytesOf(platform::json::compact(Json::array({token(expiryIn(100))})))));
    EXPECT_FALSE(PembloProUtils::getSsoToken("user3"));
    EXPECT_TRUE(PembloUtil::deleteSsoToken("user1"));
    EXPECT_FALSE(PembloUtil::isExistedSsoToken("user1"));
}

TEST_F(ProtocolUtils, UserNamesThatAreNotPlainFileNamesHaveNoToken) {
    // A file one level up that a crafted name would reach.
    std::string outside = platform::ApplicationHome::path() + "/x";
    ASSERT_TRUE(PembloUtil::writeSsoToken(token(expiryIn(100)), "x"));
    // The outside file is a byte copy of a properly sealed token, so the name has to be what stops
    // the read, not bad content.
    ASSERT_TRUE(platform::fs::writeFileAtomic(outside, *platform::readFile(platform::ApplicationHome::documentsPath() + "/x")));
    // The last name needs its explicit length, since a plain C string would end at the zero byte
    // and leave the ordinary name "a".
    for (std::string name : {std::string("../x"), std::string(""), std::string("."), std::string(".."),
                             std::string("a/b"), std::string("a\\b"), std::string("a\0b", 3)}) {
        EXPECT_FALSE(PembloUtil::isExistedSsoToken(name)) << name;
        EXPECT_FALSE(PembloUtil::readSsoToken(name)) << name;
        EXPECT_FALSE(PembloProUtils::getSsoToken(name)) << name;
        EXPECT_FALSE(PembloUtil::writeSsoToken(token(expiryIn(100)), name)) << name;
        EXPECT_FALSE(PembloUtil::deleteSsoToken(name)) << name;
    }
    // Shows that the delete calls in the loop did not reach the file outside.
    EXPECT_TRUE(platform::fileExists(outside));
    // Ordinary names, Korean included, stay plain file names.
    ASSERT_TRUE(PembloUtil::writeSsoToken(token(expiryIn(100)), "김철수.user"));
    EXPECT_TRUE(platform::fileExists(platform::ApplicationHome::documentsPath() + "/김철수.user"));
}

TEST_F(ProtocolUtils, KeychainValuesAndDeviceFacts) {
    EXPECT_TRUE(PembloUtil::saveInKeychain("k", "v1"));
    // Saving under an existing key replaces the value.
    EXPECT_TRUE(PembloUtil::saveInKeychain("k", "v2"));
    EXPECT_EQ(PembloUtil::getFromKeychain("k"), "v2");
    EXPECT_TRUE(PembloUtil::deleteKeychain("k"));
    EXPECT_FALSE(PembloUtil::getFromKeychain("k"));

    EXPECT_FALSE(PembloUtil::isAppRan());
    PembloUtil::setAppRan();
    EXPECT_TRUE(PembloUtil::isAppRan());

    std::string enroll = PembloUtil::getEnrollId();
    // Eight characters, a dash, four, a dash and three make 17. The assertion stops the test
    // before the indexing below could run past a shorter text.
    ASSERT_EQ(enroll.size(), 17u);
    EXPECT_EQ(enroll[8], '-');
    EXPECT_EQ(enroll[13], '-');

    auto& model = platform::DeviceModel::shared();
    // This is a copy; changes to it count only once setFacts hands it back.
    auto facts = model.facts();
    EXPECT_EQ(PembloUtil::networkConnectivity(), "WiFi");
    EXPECT_FALSE(PembloUtil::getCPUType());
    // The percentage is the level times 100, so 0.5 reads as "50" and "-100" corresponds to a
    // level of -1.
    EXPECT_EQ(PembloUtil::getBatteryPercent(), "-100");
    facts.reachability = platform::DeviceModel::Reachability::Cellular;
    facts.carrierName = "KT";
    facts.cpuType = 12;
    facts.cpuSubtype = 11;
    facts.batteryLevel = 0.5f;
    facts.batteryState = platform::DeviceModel::BatteryState::Full;
    model.setFacts(facts);
    EXPECT_EQ(PembloUtil::handleNetworkChange(), 300);
    EXPECT_EQ(PembloUtil::networkOperator(), "KT");
    EXPECT_EQ(PembloUtil::getCPUType(), "ARMV7S");
    EXPECT_EQ(PembloUtil::getBatteryPercent(), "50");
    EXPECT_TRUE(PembloUtil::isBetteryChargingNow());
    // The slash in the zone name set by the fixture becomes a hyphen.
    EXPECT_EQ(PembloUtil::localTimeZone(), "Asia-Seoul");
}

TEST_F(ProtocolUtils, NibNamesByScreen) {
    platform::Screen::main().setSize({320, 568});
    // The size fits, but there is no "Login5" file yet, so the plain name is used.
    EXPECT_EQ(PembloUtil::getXibString("Login"), "Login");
    ASSERT_TRUE(platform::fs::writeFileAtomic(bundlePath + "/Login5.nib", Bytes{1}));
    platform::Bundle::main().setResourcePath(bundlePath);
    EXPECT_EQ(PembloUtil::getXibString("Login"), "Login5");
    // The file is still there, so now the size alone brings back the plain name.
    platform::Screen::main().setSize({375, 667});
    EXPECT_EQ(PembloUtil::getXibString("Login"), "Login");
    // The screen is shared by the whole process, so the size must not leak into later tests.
    platform::Screen::resetForTesting();
}

}  // namespace
}  // namespace pemblo::testing
