#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Json.h"

namespace platform {
class View;
class ViewController;
class Window;
class Responder;
}  // namespace platform

namespace pemblo {

using platform::Bytes;
using platform::Json;

// The edition setting naming the keychain item whose value encrypts the SSO token files.
inline constexpr const char kSsoTokenKeychainItemSetting[] = "pembloSsoTokenKeychainItem";
inline constexpr const char kDefaultSsoTokenKeychainItem[] = "JIKWNEDH539BME";

// Small tools of the client: files and the SSO token file in Documents, query strings,
// dates, keychain values, view lookup, alerts, and device facts.
class PembloUtil {
public:
    // --- On the road of an operation -------------------------------------------------
    // "a=1&b=2" -> {"a": "1", "b": "2"}: elements without "=" are skipped, the first two
    // parts of an element are name and value, each percent-encoded for a URL query.
    static Json parseQueryString(const std::string& text);
    static int64_t getPembloStatusCode(int64_t code) { return code; }
    static std::string documentPath();
    // Atomic (temporary file, then rename).
    static bool writeFile(const Bytes& data, const std::string& path);
    static std::optional<Bytes> readFile(const std::string& path);

    // The SSO token file: Documents/<user name>, holding the archive of a one-element array
    // with the token dictionary, encrypted under the keychain value named by the setting
    // pembloSsoTokenKeychainItem. A user name that is not a plain file name
    // (platform::fs::isPlainFileName) has no token file.
    static bool isExistedSsoToken(const std::string& username);
    static std::optional<Json> readSsoToken(const std::string& username);
    static bool writeSsoToken(const Json& token, const std::string& username);
    static bool deleteSsoToken(const std::string& username);
    // The token file's path; none for a user name that cannot name a file.
    static std::optional<std::string> ssoTokenPath(const std::string& username);
    // "yyyyMMddHHmmss" in the device's time zone, later than now.
    static bool isTokenValide(const std::string& text);

    // --- The rest of the toolbox -----------------------------------------------------
    static void alertPop(const std::string& /*message*/) {}
    static std::shared_ptr<platform::ViewController> getCloserViewController(
        const std::shared_ptr<platform::Responder>& object);
    static std::shared_ptr<platform::ViewController> getParentViewController(
        const std::shared_ptr<platform::View>& view);
    static std::string appVersion();
    // Generic-password items: account = key, service = the bundle identifier.
    static bool saveInKeychain(const std::string& key, const std::string& value);
    static std::optional<std::string> getFromKeychain(const std::string& key);
    static bool deleteKeychain(const std::string& key);
    static bool isAppRan();
    static void setAppRan();
    static bool isPushNotificationEnabled();
    static std::string getDeviceId();
    // The first 17 characters of a new random UUID.
    static std::string getEnrollId();
    static bool isFileExist(const std::string& path);
    static bool removeFile(const std::string& path);
    // A new key window on the main screen above the alert level, with an empty root.
    static std::shared_ptr<platform::Window> getUiWindow();
    static void showAlertViewWithTitle(const std::string& title, const std::string& message,
                                       const std::shared_ptr<platform::ViewController>& controller);
    // Now as "yyyy-MM-dd HH:mm:ss" in the device's time zone.
    static std::string timestamp();
    // The device time zone's name with "/" replaced by "-".
    static std::string localTimeZone();
    static std::optional<std::string> getIPAddress() { return std::nullopt; }
    static std::string getXibString(const std::string& nibName);
    static bool isBetteryChargingNow();
    static std::string getBatteryPercent();
    static std::optional<std::string> getCPUType();
    static std::optional<Json> getDictionaryFromJsonUrlString(const std::string& url);
    static std::optional<Json> getDictionaryFromJsonString(const std::string& text);
    static std::string getJsonStringFromDictionary(const Json& dictionary);
    // 100 not reachable, 200 Wi-Fi, 300 cellular.
    static int32_t handleNetworkChange();
    static std::string networkConnectivity();
    static std::optional<std::string> networkOperator();
};

}  // namespace pemblo
