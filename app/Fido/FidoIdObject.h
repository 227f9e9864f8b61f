#pragma once
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Json.h"

namespace app {

// What this device knows of one FIDO id (the base64 text of the page's id): which biometric
// types were registered through it and which the patient has switched on.
class FidoIdObject {
public:
    // The archive's record name; stored records carry it, so it never changes.
    static constexpr const char kArchiveTypeName[] = "velmora_dalvo_inhouse.FidoIdObject";

    FidoIdObject(std::string id, bool touchRegistered, bool faceRegistered, bool touchSwitchOn, bool faceSwiftchOn)
        : id(std::move(id)),
          touchRegistered(touchRegistered),
          faceRegistered(faceRegistered),
          touchSwitchOn(touchSwitchOn),
          faceSwiftchOn(faceSwiftchOn) {}

    // The coder's keys, in field order ("faceSwiftchOn" as stored records spell it).
    platform::Json encode() const;
    // None without a text "id"; a missing or non-Boolean flag reads false.
    static std::optional<FidoIdObject> decode(const platform::Json& coder);

    bool operator==(const FidoIdObject&) const = default;

    std::string id;
    bool touchRegistered;
    bool faceRegistered;
    bool touchSwitchOn;
    bool faceSwiftchOn;
};

// Loads and stores the records: one user-default entry per FIDO id, keyed by the id itself,
// holding the keyed archive of the record.
class FidoIdObjectProcess {
public:
    // The stored record, or a fresh one (four false flags) that is not saved.
    static FidoIdObject loadFidoIdObject(const std::string& fidoId);
    // Refuses (false, logged) to write over a value of that key that is not a record: the
    // ids share the user defaults with the application's own settings.
    static bool saveFidoIdObject(const FidoIdObject& record, const std::string& fidoId);
    // Sets the registered flag and the switch of one type; the other type stays.
    static void updateFidoRegistration(const std::optional<std::string>& fidoId, bool isFace, bool value);
    // Whether the entry of the key holds a record (false also when there is no entry).
    static bool holdsRecord(const std::string& fidoId);
};

// The fixed values of FIDO sign-in, read from the edition settings with the built-in values
// as defaults.
class FidoConstants {
public:
    // The user default that keeps the last registered FIDO id.
    static constexpr const char kFidoIdKey[] = "fidoId";
    static constexpr const char kRpUrlKey[] = "fidoRpUrl";
    static constexpr const char kDevRpUrlKey[] = "fidoDevRpUrl";
    static constexpr const char kZorUrlKey[] = "fidoZorUrl";
    static constexpr const char kTenantIdKey[] = "fidoTenantId";
    static constexpr const char kAppIdKey[] = "fidoAppId";
    static constexpr const char kClientIdKey[] = "fidoClientId";
    static constexpr const char kDefaultRpUrl[] = "http://portal.velmoradalvo.example/auth-server/rp/";
    static constexpr const char kDefaultDevRpUrl[] = "http://arrival.velmoradalvo.example/auth-server/rp/";
    static constexpr const char kDefaultZorUrl[] = "https://auth.velmoradalvo.example/vantrell-server/";
    static constexpr const char kDefaultTenantId[] = "R8TQ4XZN2J";
    static constexpr const char kDefaultAppId[] = "c7a2e940-3b1f-4d8a-9e65-0f4b7d2a1c93";
    static constexpr const char kDefaultClientId[] = "8d3f6b21-a5c4-47e9-b0d2-6e1f93c84a57";

    static std::string fidoRpUrl();
    static std::string fidoDevRpUrl();
    static std::string fidoZorUrl();
    static std::string fidoTenantId();
    static std::string fidoAppId();
    static std::string fidoClientId();

    // The production relying-party base when the portal's login page lies on the production
    // portal's origin, else the development one. A plain "http" base is allowed, and the
    // first use of one in the process is logged as a warning.
    static std::string relyingPartyBase();
    static void resetForTesting();
};

// Text helpers of the FIDO glue.
class PembloSupportUtil {
public:
    // Eight characters of the base64 SHA-256 of bundle identifier + vendor identifier, with
    // "=", "/" and "+" written as "1", "2" and "3"; none without a vendor identifier.
    static std::optional<std::string> getDeviceId();
    // Base64url without padding of the UTF-8 bytes.
    static std::string Base64URLencodetoNSString(const std::string& text);
    // The characters that may not stand in a URL escaped; reserved ones such as "/", "?",
    // "&" and "=" are kept.
    static std::string encodeUrl(const std::string& text);
    // Standard base64 of the SHA-256 of the UTF-8 bytes.
    static std::optional<std::string> getHashString(const std::string& text);
    // RFC 3986 query value or path segment: everything but letters, digits and "-._~"
    // escaped.
    static std::string encodeComponent(const std::string& text);
    // After 0.3 s, an alert "Alert" with the text and one "OK" action over the key window's
    // root controller.
    static void showAlert(const std::string& text);
};

// A holder of three texts that nothing reads; kept as the sign-in glue's shared values.
class SharedData {
public:
    static SharedData& sharedObject();
    std::optional<std::string> idToken;
    std::optional<std::string> verify;
    std::optional<std::string> errorCount;

private:
    SharedData() = default;
};

}  // namespace app
