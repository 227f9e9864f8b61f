#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/biometrics/FaceVoiceEngine.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Json.h"

namespace fidoasm {

using platform::Bytes;

// The result of one engine operation, for the connector that asked.
class OperationDelegate {
public:
    virtual ~OperationDelegate() = default;
    virtual void onOperationFinished(uint16_t result, const std::optional<std::vector<std::string>>& idList) = 0;
};

class BiometricsEnrollmentDelegate {
public:
    virtual ~BiometricsEnrollmentDelegate() = default;
    virtual void didFinishEnrollment(uint16_t result, const std::string& enrolledUID) = 0;
};

class BiometricsVerificationDelegate {
public:
    virtual ~BiometricsVerificationDelegate() = default;
    virtual void didFinishVerification(uint16_t result, double matchingScore, const std::string& matchedUID) = 0;
};

// An archivable copy of one engine template.
class ObjectToArchvieExtractor {
public:
    static constexpr const char* kTypeName = "ObjectToArchvieExtractor";

    static ObjectToArchvieExtractor initWithBiometricsData(const platform::biometrics::EngineTemplate& data);
    std::shared_ptr<platform::biometrics::EngineTemplate> getBiometricsData() const;
    // The keyed coding: "biometricsDataTemplate", "biometricsDataType",
    // "biometricsDataProvider", "biometricsDataUniqueId".
    platform::Json encodeWithCoder() const;
    static std::optional<ObjectToArchvieExtractor> initWithCoder(const platform::Json& coded);

    Bytes templateData;
    std::string type;
    std::string provider;
    std::string uniqueId;
};

// The one front to the recognition engine: a module per engine type ("face", "voice",
// "faceandvoice" and, when its class is loaded, "facevesk"). Every engine request gets its
// own callback object, so each result goes to the delegate of the request it answers.
// Newly enrolled templates are kept in Documents as "<16 random characters>.datt", an
// encrypted keyed archive; deleting a template removes its file.
class BiometricsManager {
public:
    static BiometricsManager& getInstance();

    bool initialize();
    bool enroll(const std::string& type, const platform::Json& extra,
                std::shared_ptr<BiometricsEnrollmentDelegate> delegate);
    bool verify(const std::string& type, const platform::Json& extra,
                std::shared_ptr<BiometricsVerificationDelegate> delegate);
    // Deletes the template the request names ("appId", "keyId") and its file.
    bool flushEngine(const std::string& type, const platform::Json& extra);
    bool flushEngine(const std::string& /*type*/) { return false; }
    bool hasEnrolled(const std::string& type);
    bool isInitialized(const std::string& type);
    // That many base64url characters of 32 secure random bytes; none above 32.
    static std::optional<std::string> generateRandomNumber(uint8_t length);

    // The UID of an enrolment: SHA-256 over the AppID, user name and key id texts and the
    // engine type, base64 with "/" -> "_", "+" -> "-" and the "=" kept.
    static std::string uniqueIdFor(const std::string& appId, const std::string& userName, const std::string& keyId,
                                   const std::string& type);

    // Template files: written encrypted under the offline store's key with a random IV in
    // front; none when a file does not open.
    static bool writeTemplateFile(const ObjectToArchvieExtractor& object);
    static std::optional<ObjectToArchvieExtractor> readTemplateFile(const std::string& path);
    static std::vector<std::string> templateFiles();

private:
    BiometricsManager() = default;
    std::shared_ptr<platform::biometrics::EngineModule> module(const std::string& type);

    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<platform::biometrics::EngineModule>> biometricsModules_;
};

// The connector's front: one per connector, made for its engine type.
class BiometricsOperator {
public:
    // None when the engine does not initialise or has no module of the type.
    static std::shared_ptr<BiometricsOperator> initWithType(const std::string& type);

    // "enroll_for_register", "verify_for_authenticate" or "delete_template". The delegate
    // (kept until its result has arrived) hears the result of this request only; deletion
    // touches no request under way. The vendor text is not used.
    bool operate(const std::string& operation, const std::string& type, const std::string& vendor,
                 const platform::Json& extra, std::shared_ptr<OperationDelegate> delegate);
    void prepareToVerify() {}
};

}  // namespace fidoasm
