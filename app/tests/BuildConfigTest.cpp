/*
 * Checks the configuration the program derives from its bundle and edition settings: the build
 * flavour, URL schemes, colours, service addresses and beacon presets. Derived values are computed
 * once and then kept, so a test that changes an input after a value was read must call the
 * matching reset before reading it again. Bundle, settings and application are shared objects,
 * which the tests change directly to set up their inputs.
 */
#include <gtest/gtest.h>

#include "app/AppConfig.h"
#include "app/tests/AppTestFixture.h"
#include "platform/foundation/Settings.h"

namespace app::testing {
namespace {

class BuildConfigTest : public AppTest {};

TEST_F(BuildConfigTest, FlavourFromBundleIdentifier) {
    struct Case {
        std::optional<std::string> identifier;
        BuildFlavour flavour;
    };
    // The words are looked for anywhere in the identifier, and dev wins over inhouse in either
    // order: com.x.dev.inhouse is dev. An identifier with neither word, or none at all, falls back
    // to store.
    const Case cases[] = {
        {"com.x.inhouse.dev", BuildFlavour::dev},
        {"com.x.dev.inhouse", BuildFlavour::dev},
        {"com.x.inhouse", BuildFlavour::inhouse},
        {"com.x.app", BuildFlavour::store},
        {std::nullopt, BuildFlavour::store},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier.value_or("(missing)"));
        // The bundle is reset so that the case without an identifier does not inherit the previous
        // one; the configuration reset then drops the flavour computed for the last case.
        platform::Bundle::resetForTesting();
        if (c.identifier) platform::Bundle::main().setIdentifier(*c.identifier);
        resetBuildConfigurationForTesting();
        EXPECT_EQ(buildFlavour(), c.flavour);
    }
}

TEST_F(BuildConfigTest, ColorFromHex) {
    // The hexadecimal pairs 27, 62 and bb are 39, 98 and 187, each scaled by 255 to the range 0 to
    // 1.
    const platform::Color theme{39 / 255.0, 98 / 255.0, 187 / 255.0, 1};
    EXPECT_EQ(colorFromHex("2762bb"), theme);
    EXPECT_EQ(colorFromHex("#2762bb"), theme);
    EXPECT_EQ(colorFromHex("2762BB"), theme);
    // Text that is not a colour, and empty text, give black instead of an error.
    EXPECT_EQ(colorFromHex("zz"), platform::Color::black());
    EXPECT_EQ(colorFromHex(""), platform::Color::black());
    EXPECT_EQ(AppConfig::MAIN_COLOR(), theme);
    EXPECT_EQ(AppConfig::NAVI_BUTTON_COLOR(), colorFromHex("04a1d5"));
    EXPECT_EQ(AppConfig::DIALOG_BUTTON_COLOR(), (platform::Color{0x58 / 255.0, 0xb5 / 255.0, 0x31 / 255.0, 1}));
}

TEST_F(BuildConfigTest, UrlSchemesTakeTheFirstOfEachType) {
    // Four entries give two schemes: the first yields a and ignores b, the empty list and the
    // entry without schemes are skipped, and the last yields c.
    platform::Bundle::main().setInfoValue(
        "CFBundleURLTypes", *platform::json::parse(R"([{"CFBundleURLSchemes":["a","b"]},{"CFBundleURLSchemes":[]},
                                                      {"CFBundleURLName":"n"},{"CFBundleURLSchemes":["c"]}])"));
    EXPECT_EQ(appUrlSchemes(), (std::vector<std::string>{"a", "c"}));

    platform::Bundle::main().setInfoValue("CFBundleURLTypes", "not a list");
    // Without this reset the list computed above would be returned again.
    resetBuildConfigurationForTesting();
    EXPECT_TRUE(appUrlSchemes().empty());
    // With no schemes there is nothing to ask about, so no other edition can be found.
    EXPECT_FALSE(isOtherEditionInstalled(BuildFlavour::inhouse));
}

TEST_F(BuildConfigTest, OtherEditionAsksBothOtherFlavoursInOrder) {
    platform::Bundle::main().setInfoValue("CFBundleURLTypes",
                                          *platform::json::parse(R"([{"CFBundleURLSchemes":["x","y"]}])"));
    std::vector<std::string> asked;
    setOpenUrlQueryObserverForTesting([&](const std::string& url) { asked.push_back(url); });

    EXPECT_FALSE(isOtherEditionInstalled(BuildFlavour::inhouse));
    EXPECT_EQ(asked, (std::vector<std::string>{"xdev://appinstall", "xstore://appinstall"}));

    asked.clear();
    EXPECT_FALSE(isOtherEditionInstalled(BuildFlavour::store));
    EXPECT_EQ(asked, (std::vector<std::string>{"xdev://appinstall", "xinhouse://appinstall"}));

    // Only the other flavours count.
    platform::Application::shared().setOpenableSchemes({"xinhouse"});
    // The only scheme that opens belongs to the flavour asking, so it does not count; for dev the
    // same scheme is another edition.
    EXPECT_FALSE(isOtherEditionInstalled(BuildFlavour::inhouse));
    EXPECT_TRUE(isOtherEditionInstalled(BuildFlavour::dev));
    platform::Application::shared().setOpenableSchemes({"xstore"});
    EXPECT_TRUE(isOtherEditionInstalled(BuildFlavour::inhouse));
}

TEST_F(BuildConfigTest, MembersAndEditionSettings) {
    // No setting has been changed yet, so these are the built-in values.
    EXPECT_EQ(AppConfig::PORTAL_LOGIN_URL(), "https://portal.velmoradalvo.example/mobile/login");
    EXPECT_EQ(AppConfig::BUILTIN_HOSPITAL_CD(), "31100217");
    EXPECT_EQ(AppConfig::ARRIVAL_TARGET_URL(),
              "https://arrival.velmoradalvo.example/mobile-ui/user/api/arrival/v3/31100217/");
    EXPECT_EQ(AppConfig::ARRIVAL_PUSH_URL(),
              "https://portal.velmoradalvo.example/mobile/login/user/api/arrival/push/v1");
    EXPECT_EQ(AppConfig::ARRIVAL_SERVICE_SUBTYPE(), ReservationType::AA);
    EXPECT_EQ(static_cast<int>(AppConfig::ARRIVAL_SERVICE_SUBTYPE()), 1);
    EXPECT_EQ(AppConfig::ARRIVAL_SERVICE_TYPE(), 2);
    EXPECT_EQ(AppConfig::BEACON_MANUFACTURER(), BeaconManufacturer::MRV);
    EXPECT_FALSE(AppConfig::USE_DIGIT7_VERIFICATION());
    EXPECT_EQ(AppConfig::SPEECH_API_KEY_ID(), "");
    EXPECT_EQ(AppConfig::SPEECH_API_KEY(), "");
    EXPECT_EQ(AppConfig::NAVER_CONSUMER_KEY(), "Hk2vQ_rm8TxpL5nWd0Zc");
    EXPECT_EQ(AppConfig::NAVER_CONSUMER_SECRET(), "Qk7RmT2pXa");

    // Computed once: later setting changes need a fresh start.
    auto& settings = platform::EditionSettings::shared();
    settings.set("portalHost", "http://127.0.0.1:8080/");
    settings.set("arrivalHost", "arrival.test");
    settings.set("builtinHospitalCd", "12345678");
    settings.set("naverConsumerSecret", "other");
    // Still the old value, since the new settings are read only after the reset below.
    EXPECT_EQ(AppConfig::BUILTIN_HOSPITAL_CD(), "31100217");
    AppConfig::resetForTesting();
    EXPECT_EQ(AppConfig::PORTAL_LOGIN_URL(), "http://127.0.0.1:8080/mobile/login");
    EXPECT_EQ(AppConfig::ARRIVAL_TARGET_URL(), "https://arrival.test/mobile-ui/user/api/arrival/v3/12345678/");
    EXPECT_EQ(AppConfig::NAVER_CONSUMER_SECRET(), "other");
}

TEST_F(BuildConfigTest, ShippedSettingsCarryTheBuiltInDefaults) {
    // Must be fatal: if the file did not load, the built-in defaults alone would satisfy the
    // checks below and hide it.
    ASSERT_TRUE(platform::EditionSettings::shared().loadFile(std::string(VELMORA_APP_RESOURCES) + "/settings.json"));
    AppConfig::resetForTesting();
    EXPECT_EQ(AppConfig::PORTAL_LOGIN_URL(), "https://portal.velmoradalvo.example/mobile/login");
    EXPECT_EQ(AppConfig::NAVER_CONSUMER_KEY(), AppConfig::kDefaultNaverConsumerKey);
    EXPECT_EQ(AppConfig::NAVER_CONSUMER_SECRET(), AppConfig::kDefaultNaverConsumerSecret);
    EXPECT_EQ(AppConfig::NAVER_URL_SCHEME(), AppConfig::kDefaultNaverUrlScheme);
    EXPECT_EQ(AppConfig::BUILTIN_HOSPITAL_CD(), AppConfig::kDefaultBuiltinHospitalCd);
}

TEST_F(BuildConfigTest, BeaconPresetsAndRawValues) {
    BeaconDB db;
    // Fatal because the checks below index entries 0 and 4.
    ASSERT_EQ(db.hospitalInfo.size(), 5u);
    EXPECT_EQ(db.hospitalInfo[0], db.tolvar_talmire);
    EXPECT_EQ(db.hospitalInfo[4], db.tolvar_mistrel);
    EXPECT_EQ(db.tolvar_brunoth->serviceType, ReservationType::AA);
    EXPECT_EQ(db.tolvar_quorvay->serviceType, ReservationType::DS);
    // All presets share one UUID, so the UUID alone cannot tell the hospitals apart.
    for (const auto& preset : db.hospitalInfo) EXPECT_EQ(preset->uuid, db.tolvar_talmire->uuid);
    EXPECT_EQ(beaconManufacturerFromRaw(2), BeaconManufacturer::MRV);
    // An unknown raw number gives no value instead of a default. The two enumerations have
    // different ranges: 4 is unknown as a manufacturer but valid as a reservation type.
    EXPECT_EQ(beaconManufacturerFromRaw(4), std::nullopt);
    EXPECT_EQ(BeaconServiceConstants::reservationTypeFromRaw(4), ReservationType::DS);
    EXPECT_EQ(BeaconServiceConstants::reservationTypeFromRaw(5), std::nullopt);
}

}  // namespace
}  // namespace app::testing
