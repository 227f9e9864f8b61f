/*
 * Keeps one record per FIDO id in the user defaults, with the registration and switch flags for
 * touch and face, and supplies the settings and text helpers the FIDO code shares. Records are
 * archived under the id itself as key: updateFidoRegistration loads one, changes one type's flags
 * and saves it again. The constants are read from the edition settings with built-in fallbacks,
 * and relyingPartyBase picks between two of them by the portal in use.
 */
#include "app/Fido/FidoIdObject.h"

#include <atomic>

#include "app/AppConfig.h"
#include "app/AppLog.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Window.h"

namespace app {

namespace {

constexpr char kFidoIdObjectTag[] = "FidoIdObject";

// A missing key or a value that is not a boolean reads as false, so the number 1 does not switch
// anything on.
bool flag(const platform::Json& coder, const char* key) {
    auto it = coder.find(key);
    return it != coder.end() && it->is_boolean() && it->get<bool>();
}

// Gives none in three cases: nothing stored under the id, data that is no archive of this type, or
// an archive decode rejects. holdsRecord relies on this to tell a record from other values.
std::optional<FidoIdObject> storedRecord(const std::string& fidoId) {
    auto data = platform::UserDefaults::standard().data(fidoId);
    if (!data) return std::nullopt;
    auto coder = platform::KeyedArchiver::unarchive(*data, FidoIdObject::kArchiveTypeName);
    return coder ? FidoIdObject::decode(*coder) : std::nullopt;
}

std::atomic<bool> plainBaseWarned{false};

}  // namespace

// ---- records ----------------------------------------------------------------------------------

platform::Json FidoIdObject::encode() const {
    // The keys must match those decode reads, including the spelling "faceSwiftchOn": under a
    // changed key, records already stored would read that switch as off.
    return platform::Json{{"id", id},
                          {"touchRegistered", touchRegistered},
                          {"faceRegistered", faceRegistered},
                          {"touchSwitchOn", touchSwitchOn},
                          {"faceSwiftchOn", faceSwiftchOn}};
}

// Only the id is required: {"id": "YWJj"} decodes with its four flags false, while an id that is
// not a string gives none.
std::optional<FidoIdObject> FidoIdObject::decode(const platform::Json& coder) {
    if (!coder.is_object()) return std::nullopt;
    auto id = coder.find("id");
    if (id == coder.end() || !id->is_string()) return std::nullopt;
    return FidoIdObject(id->get<std::string>(), flag(coder, "touchRegistered"), flag(coder, "faceRegistered"),
                        flag(coder, "touchSwitchOn"), flag(coder, "faceSwiftchOn"));
}

// An unknown id gets a fresh record with its flags off, which is not stored until someone saves
// it.
FidoIdObject FidoIdObjectProcess::loadFidoIdObject(const std::string& fidoId) {
    if (auto record = storedRecord(fidoId)) return *record;
    return FidoIdObject(fidoId, false, false, false, false);
}

bool FidoIdObjectProcess::holdsRecord(const std::string& fidoId) { return storedRecord(fidoId).has_value(); }

bool FidoIdObjectProcess::saveFidoIdObject(const FidoIdObject& record, const std::string& fidoId) {
    auto& defaults = platform::UserDefaults::standard();
    // Ids share their key space with the other defaults, so a key is written only when it is free
    // or already holds a readable record.
    if (defaults.has(fidoId) && !holdsRecord(fidoId)) {
        // The key names one of the application's own settings: that value stays.
        platform::logWarning(kFidoIdObjectTag, "Not saved: the id's key holds another value");
        return false;
    }
    defaults.set(fidoId, platform::KeyedArchiver::archivedData(FidoIdObject::kArchiveTypeName, record.encode()));
    defaults.synchronize();
    return true;
}

// Registration and switch change together, and the other type keeps its flags. For an id without a
// record, isFace false and value true store touch registered and switched on, with face off.
void FidoIdObjectProcess::updateFidoRegistration(const std::optional<std::string>& fidoId, bool isFace, bool value) {
    if (!fidoId) return;
    platform::logInfo(kFidoIdObjectTag, "delegate로 정보저장");
    FidoIdObject record = loadFidoIdObject(*fidoId);
    if (isFace) {
        record.faceRegistered = value;
        record.faceSwiftchOn = value;
    } else {
        record.touchRegistered = value;
        record.touchSwitchOn = value;
    }
    saveFidoIdObject(record, *fidoId);
}

// ---- fixed values -----------------------------------------------------------------------------

namespace {
std::string setting(const char* key, const char* fallback) {
    return platform::EditionSettings::shared().string(key, fallback);
}
}  // namespace

std::string FidoConstants::fidoRpUrl() { return setting(kRpUrlKey, kDefaultRpUrl); }
std::string FidoConstants::fidoDevRpUrl() { return setting(kDevRpUrlKey, kDefaultDevRpUrl); }
std::string FidoConstants::fidoZorUrl() { return setting(kZorUrlKey, kDefaultZorUrl); }
std::string FidoConstants::fidoTenantId() { return setting(kTenantIdKey, kDefaultTenantId); }
std::string FidoConstants::fidoAppId() { return setting(kAppIdKey, kDefaultAppId); }
std::string FidoConstants::fidoClientId() { return setting(kClientIdKey, kDefaultClientId); }

std::string FidoConstants::relyingPartyBase() {
    std::string portal = AppConfig::PRODUCTION_PORTAL_ADDRESS();
    const std::string origin = portal.find("://") != std::string::npos ? portal : "https://" + portal;
    const bool production = !portal.empty() && AppConfig::PORTAL_LOGIN_URL().find(origin) != std::string::npos;
    std::string base = production ? fidoRpUrl() : fidoDevRpUrl();
    // The search from position 0 tests the prefix, and "https:" does not match because its fifth
    // character is "s". exchange sets the flag and returns its old value, so the warning is logged
    // once even with several threads.
    if (base.rfind("http:", 0) == 0 && !plainBaseWarned.exchange(true)) {
        // The relying party's servers speak plain HTTP; the token and code travel unprotected.
        platform::logWarning(kFidoIdObjectTag, "The relying-party base is plain http");
    }
    return base;
}

void FidoConstants::resetForTesting() { plainBaseWarned = false; }

// ---- text helpers -----------------------------------------------------------------------------

std::optional<std::string> PembloSupportUtil::getDeviceId() {
    auto vendor = platform::Device::current().identifierForVendor();
    if (!vendor) return std::nullopt;
    // The 32-byte digest gives 44 base64 characters, so cutting to 8 below only shortens. The same
    // bundle and vendor id give the same text each time.
    std::string text = platform::base64Encode(
        platform::crypto::sha256(platform::bytesOf(platform::Bundle::main().identifier() + *vendor)));
    // Leaves letters and digits only, so that the id needs no escaping: "ab/+" becomes "ab23".
    for (char& c : text) {
        if (c == '=') c = '1';
        if (c == '/') c = '2';
        if (c == '+') c = '3';
    }
    text.resize(8);
    return text;
}

std::string PembloSupportUtil::Base64URLencodetoNSString(const std::string& text) {
    std::string encoded = platform::base64Encode(platform::bytesOf(text));
    std::string out;
    for (char c : encoded) {
        if (c == '=') continue;
        out.push_back(c == '/' ? '_' : c == '+' ? '-' : c);
    }
    return out;
}

std::string PembloSupportUtil::encodeUrl(const std::string& text) {
    return platform::percentEncode(text, platform::CharSet::LegacyUrl);
}

std::optional<std::string> PembloSupportUtil::getHashString(const std::string& text) {
    auto digest = platform::crypto::sha256(platform::bytesOf(text));
    if (digest.size() != 32) return std::nullopt;
    return platform::base64Encode(digest);
}

// Works on bytes, so "é" in UTF-8 becomes "%C3%A9"; unsigned char keeps the table index from going
// negative. "%" is escaped as well, so encode a value once: a second pass turns "%2F" into
// "%252F".
std::string PembloSupportUtil::encodeComponent(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

void PembloSupportUtil::showAlert(const std::string& text) {
    // The window and its root are looked up after the 0.3 seconds, so the alert goes to the screen
    // shown then, and without a root nothing is shown.
    platform::MainQueue::shared().asyncAfter(0.3, [text] {
        auto window = platform::Application::shared().keyWindow();
        auto root = window ? window->rootViewController() : nullptr;
        if (!root) return;
        auto alert = platform::AlertController::make("Alert", text);
        // Tapping the action dismisses the alert.
        alert->addAction(platform::AlertAction::make("OK", platform::AlertAction::Style::Default));
        root->present(alert, true);
    });
}

SharedData& SharedData::sharedObject() {
    static SharedData* instance = new SharedData();
    return *instance;
}

}  // namespace app
