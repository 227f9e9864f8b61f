#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/PlatformExport.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Json.h"

// A stand-in for the outside face-and-voice recognition engine: modules per biometric type
// that enrol, verify, delete and list templates, each request answered by exactly one
// callback on the engine's own thread. What the patient would do in front of the camera or
// microphone is scripted by tests; without a script a request succeeds when it can, so the
// engine verifies nobody: it is present only when the edition setting "faceVoiceEngine" is
// true (tests and scenarios turn it on). Its enrolments are kept in the application home
// (Library/FaceVoiceEngine/enrolments.json), so that they outlive the program as the
// registrations that rest on them do.
namespace platform::biometrics {

inline constexpr const char kEnginePresenceSetting[] = "faceVoiceEngine";

// The engine's template object.
struct EngineTemplate {
    Bytes templateData;
    std::string type;
    std::string provider;
    std::string uniqueId;
};

class EnrollmentCallback {
public:
    virtual ~EnrollmentCallback() = default;
    virtual void enrollmentFinished(uint16_t /*result*/, std::shared_ptr<EngineTemplate> /*enrolled*/,
                                    const std::string& /*uniqueId*/) {}
    virtual void enrollmentWillStart() {}
};

class VerificationCallback {
public:
    virtual ~VerificationCallback() = default;
    virtual void verificationFinished(uint16_t /*result*/, double /*score*/, const std::string& /*uniqueId*/) {}
    virtual void verificationWillStart() {}
};

// The module class of the engine, and of a second face engine that is present only when
// loaded.
inline constexpr const char kEngineModuleClass[] = "QBBiometricsModule";
inline constexpr const char kSecondFaceModuleClass[] = "KVLFaceModule";

// One module. Enrolment requests carry "UID", "appId", "keyId", "userName" and "type";
// verification requests "appId", "keyId" and "type"; deletion "appId" and "keyId".
class PLATFORM_EXPORT EngineModule {
public:
    explicit EngineModule(std::string className) : className_(std::move(className)) {}
    const std::string& className() const { return className_; }

    bool initialize();
    // False when the engine refuses to start; otherwise one callback follows.
    bool enroll(const std::string& type, std::shared_ptr<EnrollmentCallback> callback, const Json& request);
    bool verify(const std::string& type, std::shared_ptr<VerificationCallback> callback, const Json& request);
    bool deleteEnrollment(const std::string& type, const Json& request);
    std::vector<std::string> enrolledUniqueIds(const std::string& type);

private:
    std::string className_;
};

// Plain creation of a module class by name: none when no class of that name is loaded.
PLATFORM_EXPORT std::shared_ptr<EngineModule> createModule(const std::string& className);
PLATFORM_EXPORT bool isClassLoaded(const std::string& className);

// The engine's state and the tests' hands on it.
class PLATFORM_EXPORT SimulatedEngine {
public:
    static SimulatedEngine& shared();
    // The engine's class loaded, the second face engine's not; modules initialise; nothing
    // scripted or held (enrolments live in the home). Waits for callbacks under way.
    static void resetForTesting();

    // Loading the engine's class overrides the presence setting until the next reset.
    void setClassLoaded(const std::string& className, bool loaded);
    // The engine's presence back to the edition setting.
    void followPresenceSetting();
    void setInitializeResult(const std::string& className, bool ok);
    // Every enrolment and verification is refused at the start.
    void setRefuseRequests(bool refuse);

    // The outcome of the next enrolment or verification, in order of scripting. Without one,
    // an enrolment succeeds with a template under the request's UID, and a verification
    // succeeds with the UID of the template of its AppID, key id and type, or fails with 0.
    struct Outcome {
        uint16_t result = 1;
        bool withTemplate = true;
        // The UID reported; none reports the request's (enrolment) or the matched one.
        std::optional<std::string> uniqueId;
        double score = 0.9;
    };
    void script(Outcome outcome);

    // While held, callbacks wait; releasing delivers them in order on the engine thread.
    void holdCallbacks(bool hold);
    size_t heldCallbacks() const;
    // Waits until every callback released so far has run.
    bool waitForCallbacks(double seconds = 10);

    struct Request {
        std::string kind;  // "enroll", "verify", "delete"
        std::string type;
        Json body;
    };
    std::vector<Request> requests() const;

    struct Enrolment {
        std::string uniqueId;
        std::string appId;
        std::string keyId;
        std::string userName;
    };
    std::vector<Enrolment> enrolments(const std::string& type) const;

    struct State;

private:
    SimulatedEngine();
    std::shared_ptr<State> state_;
    friend class EngineModule;
    friend std::shared_ptr<EngineModule> createModule(const std::string& className);
    friend bool isClassLoaded(const std::string& className);
};

}  // namespace platform::biometrics
