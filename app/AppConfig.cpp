/*
 * Turns the edition settings into one immutable snapshot, from which most AppConfig getters copy a
 * single field. The first getter to need it builds the whole snapshot under a lock, so later
 * changes to the settings stay unseen until resetForTesting drops it. The bridge host lists go
 * round the snapshot and read the settings on each call. The bundle identifier and URL schemes
 * have a cache and lock of their own, and from them come the build flavour and the probe for the
 * other flavours' installations.
 */
#include "app/AppConfig.h"

#include <atomic>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <optional>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/Url.h"
#include "platform/ui/Application.h"

namespace app {
namespace {

// Shared as a pointer to const once filled, so readers need no lock for the fields. The initial
// values here match the fallbacks computeValues uses.
struct Values {
    std::string portalLoginUrl;
    std::string builtinHospitalCd;
    std::string arrivalTargetUrl;
    std::string arrivalPushUrl;
    std::string arrivalReceptionUrl;
    BeaconManufacturer beaconManufacturer = BeaconManufacturer::MRV;
    uint8_t arrivalServiceType = 2;
    ReservationType arrivalServiceSubtype = ReservationType::AA;
    std::string beaconDefaultSiteUuid;
    std::string beaconEditionSiteUuid;
    std::string beaconEditionSiteWord;
    std::string beaconServerBase;
    std::string beaconMapApiKey;
    std::string tavroDefaultMapApiKey;
    std::string beaconContentEditionWord;
    std::vector<std::string> arrivalPushEditionWords;
    std::string welcomeGreetingBundleId;
    std::string welcomeGreeting;
    std::string naverConsumerKey;
    std::string naverConsumerSecret;
    std::string naverUrlScheme;
    std::string ipinUrl;
    std::string productionPortalAddress;
    std::string ispCertResultUrl;
    std::string paymentReturnScheme;
    std::string speechApiKeyId;
    std::string speechApiKey;
    platform::Color mainColor;
    platform::Color naviButtonColor;
    platform::Color dialogButtonColor;
};

// A setting with its own scheme loses its trailing slashes, because callers append paths that
// begin with one. A bare host only gains the scheme in front, so it has to be written without a
// slash at the end.
std::string baseUrlOf(const std::string& host) {
    if (host.find("://") != std::string::npos) {
        std::string base = host;
        while (!base.empty() && base.back() == '/') base.pop_back();
        return base;
    }
    return "https://" + host;
}

// Runs while values() holds valuesMutex, which is not recursive. It must therefore read settings
// or fields of v directly, and not call an AppConfig getter that goes through values().
Values computeValues() {
    auto& settings = platform::EditionSettings::shared();
    Values v;
    v.portalLoginUrl =
        baseUrlOf(settings.string(AppConfig::kPortalHostKey, AppConfig::kDefaultPortalHost)) + "/mobile/login";
    // Has to be filled before the arrival target URL, which embeds it: with the built-in code that
    // path ends in "v3/31100217/".
    v.builtinHospitalCd = settings.string(AppConfig::kBuiltinHospitalCdKey, AppConfig::kDefaultBuiltinHospitalCd);
    v.arrivalTargetUrl = baseUrlOf(settings.string(AppConfig::kArrivalHostKey, AppConfig::kDefaultArrivalHost)) +
                         "/mobile-ui/user/api/arrival/v3/" + v.builtinHospitalCd + "/";
    v.arrivalPushUrl = v.portalLoginUrl + "/user/api/arrival/push/v1";
    v.arrivalReceptionUrl = baseUrlOf(settings.string(AppConfig::kArrivalHostKey, AppConfig::kDefaultArrivalHost)) +
                            "/mobile-ui/user/api/arrival/v2/";
    // A raw value out of range keeps this build's value.
    auto rawSetting = [&settings](const char* key, int64_t fallback) {
        auto value = settings.value(key, fallback);
        // A setting of another JSON type, such as the text "3" or the number 2.5, gives the
        // fallback rather than a conversion.
        return value.is_number_integer() ? value.get<int64_t>() : fallback;
    };
    // Two fallbacks work in turn: a setting that is no integer becomes raw 2 before the
    // conversion, and a raw value the conversion rejects becomes MRV after it.
    v.beaconManufacturer = beaconManufacturerFromRaw(rawSetting(AppConfig::kBeaconManufacturerKey, 2))
                               .value_or(BeaconManufacturer::MRV);
    auto mode = rawSetting(AppConfig::kArrivalServiceTypeKey, 2);
    // The range is checked on the 64-bit value, before narrowing. Cast first, 257 would wrap to 1
    // and pass for a valid mode; here it gives 2.
    v.arrivalServiceType = mode >= 0 && mode <= 3 ? static_cast<uint8_t>(mode) : 2;
    v.arrivalServiceSubtype =
        BeaconServiceConstants::reservationTypeFromRaw(rawSetting(AppConfig::kArrivalServiceSubtypeKey, 1))
            .value_or(ReservationType::AA);
    v.beaconDefaultSiteUuid =
        settings.string(AppConfig::kBeaconDefaultSiteUuidKey, AppConfig::kDefaultBeaconDefaultSiteUuid);
    v.beaconEditionSiteUuid =
        settings.string(AppConfig::kBeaconEditionSiteUuidKey, AppConfig::kDefaultBeaconEditionSiteUuid);
    v.beaconEditionSiteWord =
        settings.string(AppConfig::kBeaconEditionSiteWordKey, AppConfig::kDefaultBeaconEditionSiteWord);
    v.beaconServerBase = settings.string(AppConfig::kBeaconServerBaseKey, AppConfig::kDefaultBeaconServerBase);
    v.beaconMapApiKey = settings.string(AppConfig::kBeaconMapApiKeyKey, AppConfig::kDefaultBeaconMapApiKey);
    v.tavroDefaultMapApiKey =
        settings.string(AppConfig::kTavroDefaultMapApiKeyKey, AppConfig::kDefaultTavroDefaultMapApiKey);
    v.beaconContentEditionWord =
        settings.string(AppConfig::kBeaconContentEditionWordKey, AppConfig::kDefaultBeaconContentEditionWord);
    // The built-in words stand in only as the setting's fallback. A setting that is not a list
    // leaves no words at all, and entries that are empty or not text are dropped one by one. A
    // substring search finds an empty word in any text, so none may get into the list.
    auto words = settings.value(AppConfig::kArrivalPushEditionWordsKey, platform::Json::array({"trevik", "quorvay"}));
    if (words.is_array())
        for (const auto& word : words)
            if (word.is_string() && !word.get_ref<const std::string&>().empty())
                v.arrivalPushEditionWords.push_back(word.get<std::string>());
    v.welcomeGreetingBundleId =
        settings.string(AppConfig::kWelcomeGreetingBundleIdKey, AppConfig::kDefaultWelcomeGreetingBundleId);
    v.welcomeGreeting = settings.string(AppConfig::kWelcomeGreetingKey, AppConfig::kDefaultWelcomeGreeting);
    v.naverConsumerKey = settings.string(AppConfig::kNaverConsumerKeyKey, AppConfig::kDefaultNaverConsumerKey);
    v.naverConsumerSecret =
        settings.string(AppConfig::kNaverConsumerSecretKey, AppConfig::kDefaultNaverConsumerSecret);
    v.naverUrlScheme = settings.string(AppConfig::kNaverUrlSchemeKey, AppConfig::kDefaultNaverUrlScheme);
    v.ipinUrl = baseUrlOf(settings.string(AppConfig::kIpinHostKey, AppConfig::kDefaultIpinHost)) + "/ipin";
    // Kept as written, without an added scheme. The fallback is the built-in portal host and not
    // the current portal setting, so moving the portal alone leaves this value unchanged.
    v.productionPortalAddress =
        settings.string(AppConfig::kProductionPortalHostKey, AppConfig::kDefaultPortalHost);
    v.ispCertResultUrl =
        baseUrlOf(settings.string(AppConfig::kPaymentGatewayHostKey, AppConfig::kDefaultPaymentGatewayHost)) +
        "/mobile/crediCard/ispCardCertResult.pay";
    v.paymentReturnScheme = settings.string(AppConfig::kPaymentReturnSchemeKey, AppConfig::kDefaultPaymentReturnScheme);
    v.speechApiKeyId = settings.string(AppConfig::kSpeechApiKeyIdKey, "");
    v.speechApiKey = settings.string(AppConfig::kSpeechApiKeyKey, "");
    // The colours are fixed here and read no setting, so a reset computes the same ones again.
    v.mainColor = colorFromHex("2762bb");
    v.naviButtonColor = colorFromHex("04a1d5");
    v.dialogButtonColor = colorFromHex("58b531");
    return v;
}

std::mutex valuesMutex;
// Guarded by valuesMutex; null means that the next reader computes the snapshot.
std::shared_ptr<const Values> cachedValues;

// The lock is held during the computation, so simultaneous first readers wait and share one
// result. If the computation throws, the cache stays null and the next call tries again. The
// returned pointer keeps its snapshot alive even when a reset drops the cached one.
std::shared_ptr<const Values> values() {
    std::lock_guard lock(valuesMutex);
    if (!cachedValues) cachedValues = std::make_shared<const Values>(computeValues());
    return cachedValues;
}

// Guards both caches below. It is separate from valuesMutex, so the two groups can be read and
// reset independently.
std::mutex bundleMutex;
std::optional<std::string> cachedIdentifier;
// Being optional, it tells "not read yet" from "read and empty", so an empty scheme list is cached
// as well.
std::optional<std::vector<std::string>> cachedSchemes;

std::vector<std::string> readUrlSchemes() {
    std::vector<std::string> schemes;
    auto types = platform::Bundle::main().object("CFBundleURLTypes");
    if (!types || !types->is_array()) return schemes;
    for (const auto& type : *types) {
        // One entry that is not an object discards the whole list, whereas a flawed scheme list
        // further down only skips its own entry.
        if (!type.is_object()) return {};
    }
    for (const auto& type : *types) {
        auto list = type.find("CFBundleURLSchemes");
        // The check for an empty list must come before front(), which needs at least one element.
        if (list == type.end() || !list->is_array() || list->empty()) continue;
        bool allText = true;
        // Every scheme of the entry must be text, although only the first is used. Entries listing
        // a, b and c, d give a and c, in that order.
        for (const auto& scheme : *list) allText = allText && scheme.is_string();
        if (!allText) continue;
        schemes.push_back(list->front().get<std::string>());
    }
    return schemes;
}

// Guards only the stored function; the function itself is called without this lock.
std::mutex queryObserverMutex;
std::function<void(const std::string&)> queryObserver;

}  // namespace

// Like the getters below, this returns a copy. The pointer from values() lives only until the end
// of the expression, so a reference into the snapshot could dangle after a reset.
std::string AppConfig::PORTAL_LOGIN_URL() { return values()->portalLoginUrl; }
std::vector<std::string> AppConfig::BRIDGE_HOSTS() {
    auto& settings = platform::EditionSettings::shared();
    std::vector<std::string> hosts;
    // Takes the host by value so that it can be lower-cased in place. The unsigned char parameter
    // matters, since std::tolower is undefined for negative char values. Empty hosts are dropped,
    // duplicates stay.
    auto add = [&hosts](std::string host) {
        std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
        if (!host.empty()) hosts.push_back(std::move(host));
    };
    // The setting is made a full URL first so that it can be parsed, and only its host part is
    // kept. If parsing fails, the list holds just the extra hosts.
    if (auto portal = platform::Url::parse(
            baseUrlOf(settings.string(AppConfig::kPortalHostKey, AppConfig::kDefaultPortalHost))))
        add(portal->host);
    // These entries are not parsed: apart from the lower-casing, they are compared as written in
    // the setting.
    auto extra = settings.value(AppConfig::kBridgeHostsKey, platform::Json::array());
    if (extra.is_array())
        for (const auto& host : extra)
            if (host.is_string()) add(host.get<std::string>());
    return hosts;
}

namespace {
// Unlike BRIDGE_HOSTS, this keeps the letter case of each entry.
std::vector<std::string> extraBridgeHostSettings() {
    std::vector<std::string> hosts;
    auto extra = platform::EditionSettings::shared().value(AppConfig::kBridgeHostsKey, platform::Json::array());
    if (extra.is_array())
        for (const auto& host : extra)
            if (host.is_string() && !host.get<std::string>().empty()) hosts.push_back(host.get<std::string>());
    return hosts;
}
}  // namespace

std::vector<std::string> AppConfig::BRIDGE_HOST_SETTINGS() {
    // The portal's setting is put in unconditionally, so the list has at least one element;
    // POPUP_BRIDGE_HOST_SETTINGS relies on that.
    std::vector<std::string> hosts{
        platform::EditionSettings::shared().string(AppConfig::kPortalHostKey, AppConfig::kDefaultPortalHost)};
    for (auto& host : extraBridgeHostSettings()) hosts.push_back(std::move(host));
    return hosts;
}

std::vector<std::string> AppConfig::POPUP_BRIDGE_HOST_SETTINGS() {
    auto hosts = BRIDGE_HOST_SETTINGS();
    // Inserting at begin() + 1 is valid only because the portal's entry is there. The order
    // becomes portal, payment gateway, extra hosts.
    hosts.insert(hosts.begin() + 1, platform::EditionSettings::shared().string(AppConfig::kPaymentGatewayHostKey,
                                                                               AppConfig::kDefaultPaymentGatewayHost));
    return hosts;
}

std::vector<std::string> AppConfig::SIGNIN_BRIDGE_HOST_SETTINGS() {
    // The portal may open the view on its own page, and the certification site returns there.
    auto hosts = BRIDGE_HOST_SETTINGS();
    // Goes to the front, so the order is certification site, portal, extra hosts.
    hosts.insert(hosts.begin(), platform::EditionSettings::shared().string(AppConfig::kIpinHostKey,
                                                                           AppConfig::kDefaultIpinHost));
    return hosts;
}

std::string AppConfig::BUILTIN_HOSPITAL_CD() { return values()->builtinHospitalCd; }
std::string AppConfig::ARRIVAL_TARGET_URL() { return values()->arrivalTargetUrl; }
std::string AppConfig::ARRIVAL_PUSH_URL() { return values()->arrivalPushUrl; }
std::string AppConfig::ARRIVAL_RECEPTION_URL() { return values()->arrivalReceptionUrl; }
ReservationType AppConfig::ARRIVAL_SERVICE_SUBTYPE() { return values()->arrivalServiceSubtype; }
uint8_t AppConfig::ARRIVAL_SERVICE_TYPE() { return values()->arrivalServiceType; }
BeaconManufacturer AppConfig::BEACON_MANUFACTURER() { return values()->beaconManufacturer; }
std::string AppConfig::BEACON_DEFAULT_SITE_UUID() { return values()->beaconDefaultSiteUuid; }
std::string AppConfig::BEACON_EDITION_SITE_UUID() { return values()->beaconEditionSiteUuid; }
std::string AppConfig::BEACON_EDITION_SITE_WORD() { return values()->beaconEditionSiteWord; }
std::string AppConfig::BEACON_SERVER_BASE() { return values()->beaconServerBase; }
std::string AppConfig::BEACON_MAP_API_KEY() { return values()->beaconMapApiKey; }
std::string AppConfig::TAVRO_DEFAULT_MAP_API_KEY() { return values()->tavroDefaultMapApiKey; }
std::string AppConfig::BEACON_CONTENT_EDITION_WORD() { return values()->beaconContentEditionWord; }
std::vector<std::string> AppConfig::ARRIVAL_PUSH_EDITION_WORDS() { return values()->arrivalPushEditionWords; }
std::string AppConfig::WELCOME_GREETING_BUNDLE_ID() { return values()->welcomeGreetingBundleId; }
std::string AppConfig::WELCOME_GREETING() { return values()->welcomeGreeting; }
namespace {
// Three states: -1 for no override, 0 for forced off, 1 for forced on.
std::atomic<int> digit7Override{-1};
}
bool AppConfig::USE_DIGIT7_VERIFICATION() {
    // Loaded once into a local, so that both comparisons see the same value even if a test changes
    // the override in between. Without an override the answer is false.
    const int forced = digit7Override.load();
    return forced < 0 ? false : forced == 1;
}
void AppConfig::setUseDigit7VerificationForTesting(std::optional<bool> value) {
    digit7Override = value ? (*value ? 1 : 0) : -1;
}
std::string AppConfig::SPEECH_API_KEY_ID() { return values()->speechApiKeyId; }
std::string AppConfig::SPEECH_API_KEY() { return values()->speechApiKey; }
platform::Color AppConfig::MAIN_COLOR() { return values()->mainColor; }
platform::Color AppConfig::NAVI_BUTTON_COLOR() { return values()->naviButtonColor; }
platform::Color AppConfig::DIALOG_BUTTON_COLOR() { return values()->dialogButtonColor; }
std::string AppConfig::NAVER_CONSUMER_KEY() { return values()->naverConsumerKey; }
std::string AppConfig::IPIN_URL() { return values()->ipinUrl; }
std::string AppConfig::PRODUCTION_PORTAL_ADDRESS() { return values()->productionPortalAddress; }
std::string AppConfig::ISP_CERT_RESULT_URL() { return values()->ispCertResultUrl; }
std::string AppConfig::PAYMENT_RETURN_SCHEME() { return values()->paymentReturnScheme; }
std::string AppConfig::NAVER_CONSUMER_SECRET() { return values()->naverConsumerSecret; }
std::string AppConfig::NAVER_URL_SCHEME() { return values()->naverUrlScheme; }

// Also lifts the digit-7 override. The cached bundle identifier and schemes are left alone;
// resetBuildConfigurationForTesting clears those.
void AppConfig::resetForTesting() {
    digit7Override = -1;
    std::lock_guard lock(valuesMutex);
    cachedValues.reset();
}

platform::Color colorFromHex(const std::string& hex) {
    // Scan as an unsigned hexadecimal number, passing over "#"; stop at the first other
    // character. Nothing scanned gives 0, so black.
    uint64_t value = 0;
    bool scanned = false;
    size_t i = 0;
    while (i < hex.size() && (hex[i] == ' ' || hex[i] == '\t' || hex[i] == '\n')) ++i;
    for (; i < hex.size(); ++i) {
        char c = hex[i];
        // Skipped wherever it stands, not just in front, so "27#62bb" reads the same as "2762bb".
        if (c == '#') continue;
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        scanned = true;
        // An unsigned 32-bit scan saturates on overflow.
        value = std::min<uint64_t>((value << 4) | static_cast<uint64_t>(digit), UINT32_MAX);
    }
    if (!scanned) value = 0;
    // Keeps the last six digits: of eight, the first two are ignored. Shorter text is not
    // expanded, so "fff" is 0x000FFF, with no red, little green and full blue.
    auto rgb = static_cast<uint32_t>(value & 0xFFFFFF);
    // For "2762bb" the bytes are 39, 98 and 187, giving about 0.153, 0.384 and 0.733.
    return platform::Color{((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, 1.0};
}

std::string bundleIdentifier() {
    std::lock_guard lock(bundleMutex);
    if (!cachedIdentifier) cachedIdentifier = platform::Bundle::main().identifier();
    return *cachedIdentifier;
}

// The search is case-sensitive and matches anywhere in the identifier. Since "dev" is tried first,
// an identifier holding both words counts as dev.
BuildFlavour buildFlavour() {
    std::string identifier = bundleIdentifier();
    if (identifier.find("dev") != std::string::npos) return BuildFlavour::dev;
    if (identifier.find("inhouse") != std::string::npos) return BuildFlavour::inhouse;
    return BuildFlavour::store;
}

// Takes bundleMutex itself, so it must not be called with that lock held. Callers get their own
// copy of the list.
std::vector<std::string> appUrlSchemes() {
    std::lock_guard lock(bundleMutex);
    if (!cachedSchemes) cachedSchemes = readUrlSchemes();
    return *cachedSchemes;
}

// Builds one address for each flavour other than the current one by appending its name to the
// application's first scheme. With the scheme "abc" and the current flavour dev, it asks about
// "abcinhouse" and "abcstore". Without a scheme there is nothing to ask, so the answer is false.
bool isOtherEditionInstalled(BuildFlavour current) {
    auto schemes = appUrlSchemes();
    if (schemes.empty()) return false;
    const char* others[2];
    switch (current) {
        case BuildFlavour::dev: others[0] = "inhouse", others[1] = "store"; break;
        case BuildFlavour::inhouse: others[0] = "dev", others[1] = "store"; break;
        case BuildFlavour::store: others[0] = "dev", others[1] = "inhouse"; break;
    }
    std::vector<std::string> urls;
    for (const char* flavour : others) {
        std::string url = platform::percentEncode(schemes.front() + flavour + "://appinstall",
                                                  platform::CharSet::UrlQueryAllowed);
        // Both addresses are checked before the first query, so if either does not parse, the
        // system is not asked and the observer sees nothing.
        if (!platform::Url::parse(url)) return false;
        urls.push_back(url);
    }
    std::function<void(const std::string&)> observer;
    {
        std::lock_guard lock(queryObserverMutex);
        // Copied under the lock and called outside it, so an observer may replace itself without a
        // deadlock.
        observer = queryObserver;
    }
    bool installed = false;
    for (const auto& url : urls) {
        if (observer) observer(url);
        // The loop goes on after a hit, so the observer sees both addresses whatever the first
        // answer was.
        if (platform::Application::shared().canOpenURL(url)) installed = true;
    }
    return installed;
}

// An empty function removes the observer, because the caller tests it before each call.
void setOpenUrlQueryObserverForTesting(std::function<void(const std::string&)> observer) {
    std::lock_guard lock(queryObserverMutex);
    queryObserver = std::move(observer);
}

void resetBuildConfigurationForTesting() {
    std::lock_guard lock(bundleMutex);
    cachedIdentifier.reset();
    cachedSchemes.reset();
}

CryptoUtil& CryptoUtil::shared() {
    // A function-local static is built on the first call, safely even when threads race for it,
    // and each caller gets the same object.
    static CryptoUtil instance;
    return instance;
}

}  // namespace app
