#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Arrival/ArrivalTypes.h"
#include "platform/ui/Color.h"

namespace app {

// The edition's build settings. Each member is computed once, on first use, from the
// edition settings file (hosts, codes, Naver settings) or fixed here; afterwards it is
// constant and may be read from any thread.
class AppConfig {
public:
    // Edition setting keys and their built-in defaults.
    static constexpr const char kPortalHostKey[] = "portalHost";
    static constexpr const char kArrivalHostKey[] = "arrivalHost";
    static constexpr const char kBuiltinHospitalCdKey[] = "builtinHospitalCd";
    static constexpr const char kNaverUrlSchemeKey[] = "naverUrlScheme";
    static constexpr const char kNaverConsumerKeyKey[] = "naverConsumerKey";
    static constexpr const char kNaverConsumerSecretKey[] = "naverConsumerSecret";
    // A list of further hosts whose pages may call native code through "jscall:".
    static constexpr const char kBridgeHostsKey[] = "bridgeHosts";
    static constexpr const char kDefaultPortalHost[] = "portal.velmoradalvo.example";
    static constexpr const char kDefaultArrivalHost[] = "arrival.velmoradalvo.example";
    static constexpr const char kDefaultBuiltinHospitalCd[] = "31100217";
    static constexpr const char kDefaultNaverUrlScheme[] = "velmoradalvonaverlogin";
    static constexpr const char kDefaultNaverConsumerKey[] = "Hk2vQ_rm8TxpL5nWd0Zc";
    static constexpr const char kDefaultNaverConsumerSecret[] = "Qk7RmT2pXa";
    // The outside identity-certification (i-PIN) site.
    static constexpr const char kIpinHostKey[] = "ipinHost";
    static constexpr const char kDefaultIpinHost[] = "ipin.velmoradalvo.example";
    // The portal host of the production servers (the version answer marks it "R").
    static constexpr const char kProductionPortalHostKey[] = "productionPortalHost";
    // The card-payment gateway and the scheme its payment application returns with.
    static constexpr const char kPaymentGatewayHostKey[] = "paymentGatewayHost";
    static constexpr const char kDefaultPaymentGatewayHost[] = "pg.velmoradalvo.example";
    static constexpr const char kPaymentReturnSchemeKey[] = "paymentReturnScheme";
    static constexpr const char kDefaultPaymentReturnScheme[] = "velmorapg";
    // The cloud speech services' client id and key (none built in; never logged).
    static constexpr const char kSpeechApiKeyIdKey[] = "speechApiKeyId";
    static constexpr const char kSpeechApiKeyKey[] = "speechApiKey";
    // Arrival detection: the beacon system (raw value of BeaconManufacturer), the arrival
    // mode (0 to 3) and the arrival rule (raw value of ReservationType).
    static constexpr const char kBeaconManufacturerKey[] = "beaconManufacturer";
    static constexpr const char kArrivalServiceTypeKey[] = "arrivalServiceType";
    static constexpr const char kArrivalServiceSubtypeKey[] = "arrivalServiceSubtype";
    // The positioning library's sites: the default one and the one of the edition whose
    // bundle identifier holds the edition word.
    static constexpr const char kBeaconDefaultSiteUuidKey[] = "beaconDefaultSiteUuid";
    static constexpr const char kDefaultBeaconDefaultSiteUuid[] = "3D7C1A9E-5F2B-4C8D-A6E1-9B0F2D4C6E8A";
    static constexpr const char kBeaconEditionSiteUuidKey[] = "beaconEditionSiteUuid";
    static constexpr const char kDefaultBeaconEditionSiteUuid[] = "B81E4F6A-2C9D-4A37-8E5B-0D1F3A6C9E24";
    static constexpr const char kBeaconEditionSiteWordKey[] = "beaconEditionSiteWord";
    static constexpr const char kDefaultBeaconEditionSiteWord[] = "pelvarn";
    // The positioning server's API base and the third detector's content server.
    static constexpr const char kBeaconServerBaseKey[] = "beaconServerBase";
    static constexpr const char kDefaultBeaconServerBase[] = "https://beacon.velmoradalvo.example:8401";
    // The map service's API key (never logged).
    static constexpr const char kBeaconMapApiKeyKey[] = "beaconMapApiKey";
    static constexpr const char kDefaultBeaconMapApiKey[] = "VmK3dQ8rT2xL9pW4nB7cF1hJ6sA0eY5uZ3gM8qR";
    // The positioning library map screen's own service key, used when none was handed over
    // (never logged).
    static constexpr const char kTavroDefaultMapApiKeyKey[] = "tavroDefaultMapApiKey";
    static constexpr const char kDefaultTavroDefaultMapApiKey[] = "Xq7Lm2Vt9Rp4Kw8Nz3Hc6Jd1Bf5Gs0Ya-Ue_Tio";
    // The word of the bundle identifier of the edition whose positioning-library beacon
    // contents ask for the day's arrival targets.
    static constexpr const char kBeaconContentEditionWordKey[] = "beaconContentEditionWord";
    static constexpr const char kDefaultBeaconContentEditionWord[] = "pelvarn";
    // Words of the bundle name ("CFBundleName") of the editions whose arrival notice asks
    // the hospital server for a push instead of greeting on the device (a JSON list).
    static constexpr const char kArrivalPushEditionWordsKey[] = "arrivalPushEditionWords";
    // The edition with a greeting of its own: its bundle identifier and the greeting.
    static constexpr const char kWelcomeGreetingBundleIdKey[] = "welcomeGreetingBundleId";
    static constexpr const char kDefaultWelcomeGreetingBundleId[] = "com.velmora.dalvo.mistrel";
    static constexpr const char kWelcomeGreetingKey[] = "welcomeGreeting";
    static constexpr const char kDefaultWelcomeGreeting[] =
        "미스트렐병원에 내원해 주셔서 감사합니다.\n오늘 진료예약이 있는 경우 '진료도착확인'을 눌러\n"
        "'접수 요청'을 해주시기 바랍니다.";

    // The portal's login page: "https://" + portal host + "/mobile/login" (a host setting
    // that carries its own scheme, as a test server's does, is used as the base as it is).
    static std::string PORTAL_LOGIN_URL();
    // Hosts whose pages may call native code: the portal's, then those of the bridge-hosts
    // setting, lower-case. Read afresh each time (the demo portal moves the portal host).
    static std::vector<std::string> BRIDGE_HOSTS();
    // The host settings as written (a test server's carries its scheme and port) whose
    // pages may call native code in the main view: the portal's, then the bridge hosts; in
    // the popup also the payment gateway's; in the sign-in view also the
    // identity-certification site's.
    static std::vector<std::string> BRIDGE_HOST_SETTINGS();
    static std::vector<std::string> POPUP_BRIDGE_HOST_SETTINGS();
    static std::vector<std::string> SIGNIN_BRIDGE_HOST_SETTINGS();
    static std::string BUILTIN_HOSPITAL_CD();
    static std::string ARRIVAL_TARGET_URL();
    // The reception request: the arrival server's base + "/mobile-ui/user/api/arrival/v2/".
    static std::string ARRIVAL_RECEPTION_URL();
    static std::string ARRIVAL_PUSH_URL();
    static ReservationType ARRIVAL_SERVICE_SUBTYPE();
    // The arrival mode (0 to 3).
    static uint8_t ARRIVAL_SERVICE_TYPE();
    static BeaconManufacturer BEACON_MANUFACTURER();
    static std::string BEACON_DEFAULT_SITE_UUID();
    static std::string BEACON_EDITION_SITE_UUID();
    static std::string BEACON_EDITION_SITE_WORD();
    static std::string BEACON_SERVER_BASE();
    static std::string BEACON_MAP_API_KEY();
    static std::string TAVRO_DEFAULT_MAP_API_KEY();
    static std::string BEACON_CONTENT_EDITION_WORD();
    static std::vector<std::string> ARRIVAL_PUSH_EDITION_WORDS();
    static std::string WELCOME_GREETING_BUNDLE_ID();
    static std::string WELCOME_GREETING();
    static bool USE_DIGIT7_VERIFICATION();
    // Tests play both verification modes; none restores the built-in one.
    static void setUseDigit7VerificationForTesting(std::optional<bool> value);
    static std::string SPEECH_API_KEY_ID();
    static std::string SPEECH_API_KEY();
    static platform::Color MAIN_COLOR();
    static platform::Color NAVI_BUTTON_COLOR();
    static platform::Color DIALOG_BUTTON_COLOR();
    static std::string NAVER_CONSUMER_KEY();
    static std::string NAVER_CONSUMER_SECRET();
    static std::string NAVER_URL_SCHEME();
    // The i-PIN page: "https://" + i-PIN host + "/ipin".
    static std::string IPIN_URL();
    // The production portal's host; by default the built-in portal host.
    static std::string PRODUCTION_PORTAL_ADDRESS();
    // "https://" + gateway host + "/mobile/crediCard/ispCardCertResult.pay".
    static std::string ISP_CERT_RESULT_URL();
    static std::string PAYMENT_RETURN_SCHEME();

    // Forgets the computed members so that the next read takes the current settings.
    static void resetForTesting();
};

// Six hexadecimal digits, "#" allowed, as an opaque colour; text that does not scan is black.
platform::Color colorFromHex(const std::string& hex);

enum class BuildFlavour { dev = 0, inhouse = 1, store = 2 };

// The main bundle's identifier, read once.
std::string bundleIdentifier();
// dev when the identifier holds "dev", else inhouse when it holds "inhouse", else store.
BuildFlavour buildFlavour();
// The first scheme of each URL type of the info dictionary, read once.
std::vector<std::string> appUrlSchemes();
// Whether the system can open the app-install address of one of the other two flavours.
bool isOtherEditionInstalled(BuildFlavour current);
// Forgets the cached bundle identifier and URL schemes.
void resetBuildConfigurationForTesting();
// Sees each URL that isOtherEditionInstalled asks the system about, before it asks.
void setOpenUrlQueryObserverForTesting(std::function<void(const std::string& url)> observer);

// Classes of the build configuration without behaviour of their own.
class CryptoUtil {
public:
    static CryptoUtil& shared();
};

class InfoPlistHandler {};

class RSAManager;

class AppVersionChecker {
public:
    std::shared_ptr<RSAManager> rsaManager;
    std::string bundleId;
};

}  // namespace app
