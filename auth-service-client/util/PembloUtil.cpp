/*
 * Thin static helpers over the platform layer that keep no state of their own: what lasts is in
 * Documents, the keychain and the user defaults. The token calls build on one another: the user
 * name becomes a path, the keychain gives the key text, and the archive is encrypted on the way
 * out and decrypted on the way in. Reading never makes a key; the first write does. Failures come
 * back as none, false, null or an empty string, so callers must check the result.
 */
#include "auth-service-client/util/PembloUtil.h"

#include <cmath>
#include <cstdio>

#include "auth-service-client/codes/AESHash.h"
#include "auth-service-client/util/JsonText.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DateFormat.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Http.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/notifications/UserNotifications.h"
#include "platform/security/DeviceModel.h"
#include "platform/security/Keychain.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Window.h"

namespace pemblo {

namespace {

constexpr char kPembloUtilTag[] = "PembloUtil";
// Given to both the archiver and the unarchiver, so writeSsoToken and readSsoToken must keep using
// the same value.
constexpr char kTokenArchiveType[] = "PembloProSsoTokenList";
constexpr double kAlertWindowLevel = 2000;

std::string ssoKeychainItem() {
    // The setting picks the key as well as the name: under another item name, token files written
    // earlier no longer find their key.
    return platform::EditionSettings::shared().string(kSsoTokenKeychainItemSetting, kDefaultSsoTokenKeychainItem);
}

// The key text of the token files, made on the first write.
std::optional<std::string> ssoKeyText(bool create) {
    const std::string item = ssoKeychainItem();
    auto key = PembloUtil::getFromKeychain(item);
    // An empty stored value counts as no key, so a write replaces it and a read gives up.
    if (key && !key->empty()) return key;
    if (!create) return std::nullopt;
    // 24 bytes are eight groups of three, and Base64 turns each group into four characters, hence
    // 32 with no padding.
    std::string made = platform::base64UrlEncode(platform::crypto::randomBytes(24));  // 32 characters
    // The key is handed out only once it is stored; otherwise a file could be encrypted under a
    // key that no later read can find.
    if (!PembloUtil::saveInKeychain(item, made)) return std::nullopt;
    return made;
}

}  // namespace

Json PembloUtil::parseQueryString(const std::string& text) {
    Json result = Json::object();
    size_t start = 0;
    // "<=" lets the last element through even when it is empty: for "a=1&" the final pass starts
    // at 4, the text's size, and finds nothing to add. Empty text gives an empty object the same
    // way.
    while (start <= text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string::npos) end = text.size();
        std::string element = text.substr(start, end - start);
        size_t eq = element.find('=');
        if (eq != std::string::npos) {
            std::string name = element.substr(0, eq);
            std::string rest = element.substr(eq + 1);
            // A second "=" ends the value: "a=1=2" gives "1", and "a=" gives an empty string.
            std::string value = rest.substr(0, rest.find('='));
            // A name that occurs twice keeps its last value.
            result[platform::percentEncode(name, platform::CharSet::UrlQueryAllowed)] =
                platform::percentEncode(value, platform::CharSet::UrlQueryAllowed);
        }
        start = end + 1;
    }
    return result;
}

std::string PembloUtil::documentPath() { return platform::ApplicationHome::documentsPath(); }

bool PembloUtil::writeFile(const Bytes& data, const std::string& path) { return platform::writeFileAtomic(path, data); }

std::optional<Bytes> PembloUtil::readFile(const std::string& path) { return platform::readFile(path); }

std::optional<std::string> PembloUtil::ssoTokenPath(const std::string& username) {
    // The name comes from the page: it may only name a file directly in Documents.
    if (!platform::fs::isPlainFileName(username)) return std::nullopt;
    return platform::fs::joinPath(documentPath(), username);
}

// Tells only that the file is there; readSsoToken may still return none for it.
bool PembloUtil::isExistedSsoToken(const std::string& username) {
    auto path = ssoTokenPath(username);
    return path && platform::fileExists(*path);
}

std::optional<Json> PembloUtil::readSsoToken(const std::string& username) {
    auto path = ssoTokenPath(username);
    if (!path) return std::nullopt;
    auto sealed = readFile(*path);
    if (!sealed) return std::nullopt;
    // No key is made here: a new one could not decrypt a file that already exists.
    auto key = ssoKeyText(false);
    if (!key) return std::nullopt;
    auto archive = PembloAESHash::aesDecrypt(*sealed, *key);
    if (!archive) {
        platform::logWarning(kPembloUtilTag, "The SSO token file does not decrypt");
        return std::nullopt;
    }
    auto list = platform::KeyedArchiver::unarchive(*archive, kTokenArchiveType);
    // The shape is checked before indexing, because writeSsoToken stores exactly one token in the
    // array.
    if (!list || !list->is_array() || list->size() != 1) return std::nullopt;
    return (*list)[0];
}

bool PembloUtil::writeSsoToken(const Json& token, const std::string& username) {
    // The name is checked before the key is asked for, so a refused name leaves no new key in the
    // keychain.
    auto path = ssoTokenPath(username);
    if (!path) return false;
    auto key = ssoKeyText(true);
    if (!key) return false;
    Bytes archive = platform::KeyedArchiver::archivedData(kTokenArchiveType, Json::array({token}));
    auto sealed = PembloAESHash::aesEncrypt(archive, *key);
    return sealed && writeFile(*sealed, *path);
}

// Removes the file alone; the keychain key stays, since the token files of all user names share
// it.
bool PembloUtil::deleteSsoToken(const std::string& username) {
    auto path = ssoTokenPath(username);
    return path && platform::removeItem(*path);
}

bool PembloUtil::isTokenValide(const std::string& text) {
    platform::DateFormatter formatter("yyyyMMddHHmmss", platform::TimeZone::defaultZone());
    auto when = formatter.parse(text);
    // Text that does not parse is not valid, and neither is a time equal to now.
    return when && *when > platform::Clock::current().wallSeconds();
}

std::shared_ptr<platform::ViewController> PembloUtil::getCloserViewController(
    const std::shared_ptr<platform::Responder>& object) {
    if (auto controller = std::dynamic_pointer_cast<platform::ViewController>(object)) return controller;
    // An object that is neither a controller nor a view casts to null, which the climb below
    // answers with null.
    return getParentViewController(std::dynamic_pointer_cast<platform::View>(object));
}

std::shared_ptr<platform::ViewController> PembloUtil::getParentViewController(
    const std::shared_ptr<platform::View>& view) {
    // The climb starts at the superview and returns the first controller found as an ancestor's
    // next responder, so the nearest one wins.
    for (auto v = view ? view->superview() : nullptr; v; v = v->superview()) {
        if (auto controller = std::dynamic_pointer_cast<platform::ViewController>(v->nextResponder())) return controller;
    }
    return nullptr;
}

std::string PembloUtil::appVersion() {
    auto version = platform::Bundle::main().object("CFBundleShortVersionString");
    return version && version->is_string() ? version->get<std::string>() : std::string();
}

bool PembloUtil::saveInKeychain(const std::string& key, const std::string& value) {
    platform::SecAttributes query;
    query.secClass = platform::SecClass::GenericPassword;
    query.service = platform::Bundle::main().identifier();
    query.account = key;
    // Deleting first turns the add into a replacement. The status is ignored because there may be
    // no earlier item under this key.
    platform::SecItemDelete(query);
    // Copied after the delete, so that the value is part of the new item but not of the search.
    platform::SecAttributes item = query;
    item.valueData = platform::bytesOf(value);
    return platform::SecItemAdd(item) == platform::errSecSuccess;
}

std::optional<std::string> PembloUtil::getFromKeychain(const std::string& key) {
    platform::SecAttributes query;
    query.secClass = platform::SecClass::GenericPassword;
    query.service = platform::Bundle::main().identifier();
    query.account = key;
    query.returnData = true;
    platform::SecItemResult result;
    // A stored empty value is still a success and comes back as an empty string, not as none.
    if (platform::SecItemCopyMatching(query, &result) != platform::errSecSuccess || !result.data) return std::nullopt;
    return platform::textOf(*result.data);
}

// Unlike in saveInKeychain, the status counts here: true means that the delete itself reported
// success.
bool PembloUtil::deleteKeychain(const std::string& key) {
    platform::SecAttributes query;
    query.secClass = platform::SecClass::GenericPassword;
    query.service = platform::Bundle::main().identifier();
    query.account = key;
    return platform::SecItemDelete(query) == platform::errSecSuccess;
}

bool PembloUtil::isAppRan() { return platform::UserDefaults::standard().string("AppRan") == std::string("YES"); }

void PembloUtil::setAppRan() {
    auto& defaults = platform::UserDefaults::standard();
    defaults.set("AppRan", Json("YES"));
    defaults.synchronize();
}

bool PembloUtil::isPushNotificationEnabled() {
    std::string version = platform::Device::current().systemVersion();
    // Only the part before the first dot is read: "12.4" gives 12. A version without a dot is
    // taken whole, and text that is not a number gives 0 and so the older query.
    int major = std::atoi(version.substr(0, version.find('.')).c_str());
    if (major >= 8) {
        return platform::UserNotificationCenter::current().authorizationStatus() ==
               platform::UserNotificationCenter::AuthorizationStatus::Authorized;
    }
    return platform::Application::shared().isRegisteredForRemoteNotifications();
}

std::string PembloUtil::getDeviceId() { return platform::Device::current().identifierForVendor().value_or(""); }

std::string PembloUtil::getEnrollId() {
    Bytes r = platform::crypto::randomBytes(16);
    // Bytes 6 and 8 carry the version and variant bits of a random (version 4) UUID.
    r[6] = static_cast<uint8_t>((r[6] & 0x0F) | 0x40);
    r[8] = static_cast<uint8_t>((r[8] & 0x3F) | 0x80);
    std::string hex = platform::hexEncode(r, true);
    std::string uuid = hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) +
                       "-" + hex.substr(20);
    // The cut keeps 8 + 1 + 4 + 1 + 3 characters, so the third group is "4" and two random digits.
    // That leaves 14 random hex digits, 56 bits, and the variant byte falls outside.
    return uuid.substr(0, 17);
}

bool PembloUtil::isFileExist(const std::string& path) { return platform::fileExists(path); }

bool PembloUtil::removeFile(const std::string& path) { return platform::removeItem(path); }

std::shared_ptr<platform::Window> PembloUtil::getUiWindow() {
    auto window = std::make_shared<platform::Window>();
    window->setRootViewController(std::make_shared<platform::ViewController>());
    // One above the alert level, 2001, so that the window lies over others at that level.
    window->windowLevel = kAlertWindowLevel + 1;
    window->makeKeyAndVisible();
    return window;
}

void PembloUtil::showAlertViewWithTitle(const std::string& title, const std::string& message,
                                        const std::shared_ptr<platform::ViewController>& controller) {
    auto alert = platform::AlertController::make(title, message);
    // A tapped action dismisses its alert.
    alert->addAction(platform::AlertAction::make(platform::Bundle::main().localizedString("kBTNOK", ""),
                                                 platform::AlertAction::Style::Default));
    if (controller) {
        controller->present(alert, true);
    } else {
        // With no controller to present from, a new window lends its empty root controller.
        getUiWindow()->rootViewController()->present(alert, false);
    }
}

std::string PembloUtil::timestamp() {
    return platform::DateFormatter("yyyy-MM-dd HH:mm:ss", platform::TimeZone::defaultZone())
        .format(platform::Clock::current().wallSeconds());
}

std::string PembloUtil::localTimeZone() {
    std::string name = platform::TimeZone::defaultZone().name();
    // Every slash is replaced, not just the first: "America/Argentina/Salta" becomes
    // "America-Argentina-Salta".
    for (char& c : name) {
        if (c == '/') c = '-';
    }
    return name;
}

std::string PembloUtil::getXibString(const std::string& nibName) {
    auto bounds = platform::Screen::main().bounds();
    // The longer side is the same in portrait and landscape, so rotation does not change the
    // choice.
    double longer = std::max(bounds.size.width, bounds.size.height);
    std::string suffixed;
    if (longer == 568) {
        suffixed = nibName + "5";
    } else if (longer == 736) {
        suffixed = nibName + "6+";
    } else {
        return nibName;
    }
    // The suffixed name is used only if the bundle has that nib: on a 320 x 568 screen "Login"
    // becomes "Login5" when it exists and stays "Login" otherwise.
    return platform::Bundle::main().pathForResource(suffixed, "nib") ? suffixed : nibName;
}

bool PembloUtil::isBetteryChargingNow() {
    auto state = platform::DeviceModel::shared().facts().batteryState;
    // A full battery counts as charging too.
    return state == platform::DeviceModel::BatteryState::Charging || state == platform::DeviceModel::BatteryState::Full;
}

std::string PembloUtil::getBatteryPercent() {
    auto& model = platform::DeviceModel::shared();
    // Monitoring is switched on before the level is read, as the platform reports no real level
    // without it.
    model.setBatteryMonitoringEnabled(true);
    // The cast drops the fraction rather than rounding: a level of 0.875 gives "87".
    return std::to_string(static_cast<int>(model.facts().batteryLevel * 100));
}

std::optional<std::string> PembloUtil::getCPUType() {
    auto facts = platform::DeviceModel::shared().facts();
    // The trailing space is part of the result, so a comparison has to include it.
    if (facts.cpuType == 7) return std::string("x86 ");
    // Other processor types give none, while an unlisted subtype of type 12 still gives "ARM".
    if (facts.cpuType != 12) return std::nullopt;
    switch (facts.cpuSubtype) {
        case 6: return std::string("ARMV6");
        case 9: return std::string("ARMV7");
        case 10: return std::string("ARMV7F");
        case 11: return std::string("ARMV7S");
        case 12: return std::string("ARMV7K");
        case 13: return std::string("ARMV8");
        default: return std::string("ARM");
    }
}

std::optional<Json> PembloUtil::getDictionaryFromJsonUrlString(const std::string& url) {
    platform::HttpSession session;
    platform::HttpRequest request;
    request.url = url;
    auto response = session.send(request);
    // An unsuccessful response gives none before its body is parsed.
    if (!response.ok()) return std::nullopt;
    return parseOutsideJson(platform::textOf(response.body));
}

// Bare scalars are admitted by default, here and in the URL variant, so a caller that needs an
// object must check the type.
std::optional<Json> PembloUtil::getDictionaryFromJsonString(const std::string& text) { return parseOutsideJson(text); }

std::string PembloUtil::getJsonStringFromDictionary(const Json& dictionary) { return platform::json::compact(dictionary); }

int32_t PembloUtil::handleNetworkChange() {
    switch (platform::DeviceModel::shared().facts().reachability) {
        case platform::DeviceModel::Reachability::NotReachable: return 100;
        case platform::DeviceModel::Reachability::WiFi: return 200;
        case platform::DeviceModel::Reachability::Cellular: return 300;
    }
    // Reached only by a value outside the three cases, which then counts as not reachable.
    return 100;
}

std::string PembloUtil::networkConnectivity() {
    // Works from the numeric codes above, so a code changed there must be changed here too, or it
    // falls to "Not Connected".
    switch (handleNetworkChange()) {
        case 200: return "WiFi";
        case 300: return "Cellular";
        default: return "Not Connected";
    }
}

std::optional<std::string> PembloUtil::networkOperator() { return platform::DeviceModel::shared().facts().carrierName; }

}  // namespace pemblo
