#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/PlatformExport.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/KeptEntries.h"

namespace platform {

enum LAPolicy : int {
    LAPolicyDeviceOwnerAuthenticationWithBiometrics = 1,
    LAPolicyDeviceOwnerAuthentication = 2,  // biometrics or the device passcode
};

enum LABiometryType : int {
    LABiometryTypeNone = 0,
    LABiometryTypeTouchID = 1,
    LABiometryTypeFaceID = 2,
};

enum LAErrorCode : int {
    LAErrorAuthenticationFailed = -1,
    LAErrorUserCancel = -2,
    LAErrorUserFallback = -3,
    LAErrorSystemCancel = -4,
    LAErrorPasscodeNotSet = -5,
    LAErrorBiometryNotAvailable = -6,
    LAErrorBiometryNotEnrolled = -7,
    LAErrorBiometryLockout = -8,
};

struct LAError {
    int code = 0;
    std::string localizedDescription;
    static LAError make(int code);
};

// One authentication context, as the platform gives it; its answers come from the simulated
// device (LocalAuthDevice) and the passcode flag of the device model.
class PLATFORM_EXPORT LAContext {
public:
    using Reply = std::function<void(bool success, const std::optional<LAError>& error)>;

    LAContext() = default;
    LAContext(const LAContext&) = delete;
    LAContext& operator=(const LAContext&) = delete;

    bool canEvaluatePolicy(int policy, std::optional<LAError>* error = nullptr);
    // The reply runs exactly once, on a background thread, never inside this call.
    void evaluatePolicy(int policy, const std::string& localizedReason, Reply reply);

    // None until canEvaluatePolicy or evaluatePolicy has been called; then the hardware's type
    // whatever the answer was.
    LABiometryType biometryType() const;
    // Present once canEvaluatePolicy succeeded or a biometric evaluation succeeded with
    // biometrics enrolled; the same bytes for as long as the enrolled set stays the same.
    std::optional<Bytes> evaluatedPolicyDomainState() const;

    // None shows the platform's own title, an empty text hides the button.
    std::optional<std::string> localizedFallbackTitle() const;
    void setLocalizedFallbackTitle(std::optional<std::string> title);

private:
    mutable std::mutex mutex_;
    LABiometryType biometryType_ = LABiometryTypeNone;
    std::optional<Bytes> domainState_;
    std::optional<std::string> fallbackTitle_;
};

// The simulated biometric hardware and the user in front of it. A test sets the device state
// and scripts what each evaluation does; the latest evaluations are recorded (kEvaluationsKept,
// kEvaluationBytes), however many a program's pages ask for.
class PLATFORM_EXPORT LocalAuthDevice {
public:
    struct Outcome {
        bool success = true;
        int errorCode = 0;
        static Outcome ok() { return {true, 0}; }
        static Outcome error(int code) { return {false, code}; }
    };
    struct Evaluation {
        int policy = 0;
        std::string reason;
        std::optional<std::string> fallbackTitle;
        bool passcodePrompted = false;  // set when the evaluation went on to the passcode
    };

    static constexpr size_t kEvaluationsKept = 256;
    static constexpr size_t kEvaluationBytes = 256 * 1024;

    static LocalAuthDevice& shared();
    // Touch ID with one enrolled finger, not locked out, empty scripts, no records.
    static void resetForTesting();

    void setBiometryType(LABiometryType type);
    LABiometryType biometryType() const;
    // The enrolled fingers or faces by name; empty means nothing enrolled.
    void setEnrolledSet(std::vector<std::string> identities);
    std::vector<std::string> enrolledSet() const;
    // Domain-state bytes the next evaluations report in place of those derived from the
    // enrolled set; changing the enrolled set drops them (the state changes with the set).
    void setDomainState(std::optional<Bytes> state);
    void setLockedOut(bool lockedOut);
    bool isLockedOut() const;

    // What the next biometric scans and passcode prompts do, in order; an empty script
    // succeeds.
    void pushBiometricOutcome(Outcome outcome);
    void pushPasscodeOutcome(Outcome outcome);

    // The latest, oldest first.
    std::vector<Evaluation> evaluations() const;
    // Every evaluation since the last reset, the ones no longer recorded too.
    size_t evaluationCount() const;
    // Replies delivered so far (all evaluations answer on a background thread).
    size_t repliesDelivered() const;

    // Internal: used by LAContext.
    std::optional<int> policyError(int policy) const;
    Bytes domainState() const;
    // The evaluation's number, counted from the last reset.
    size_t recordEvaluation(Evaluation evaluation);
    Outcome nextBiometricOutcome();
    Outcome nextPasscodeOutcome(size_t evaluationNumber);
    void noteReplyDelivered();

private:
    LocalAuthDevice();
    void restoreDefaults();

    mutable std::mutex mutex_;
    LABiometryType type_ = LABiometryTypeTouchID;
    std::vector<std::string> enrolled_;
    std::optional<Bytes> domainStateOverride_;
    bool lockedOut_ = false;
    std::vector<Outcome> biometricScript_;
    std::vector<Outcome> passcodeScript_;
    KeptEntries<Evaluation> evaluations_{kEvaluationsKept, kEvaluationBytes};
    size_t evaluationsRecorded_ = 0;
    size_t repliesDelivered_ = 0;
};

}  // namespace platform
