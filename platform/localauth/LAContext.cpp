/*
 * Simulates the check of a device owner by biometrics or passcode, with scripted outcomes in place
 * of a sensor. One shared LocalAuthDevice holds the enrolment, the lock-out, the outcome queues
 * and a history of requests. An LAContext asks it whether a policy can run, takes the next
 * outcomes from it and posts the reply to the global queue. Each class has its own mutex, and a
 * context may hold its lock while calling the device, so device code must not call a context while
 * holding its own.
 */
#include "platform/localauth/LAContext.h"

#include <algorithm>

#include "platform/crypto/Crypto.h"
#include "platform/foundation/Dispatch.h"
#include "platform/security/DeviceModel.h"

namespace platform {

// An unlisted code is kept as it is and only gets the general text.
LAError LAError::make(int code) {
    LAError error;
    error.code = code;
    switch (code) {
        case LAErrorAuthenticationFailed: error.localizedDescription = "Application retry limit exceeded."; break;
        case LAErrorUserCancel: error.localizedDescription = "Canceled by user."; break;
        case LAErrorUserFallback: error.localizedDescription = "Fallback authentication mechanism selected."; break;
        case LAErrorSystemCancel: error.localizedDescription = "Canceled by another authentication."; break;
        case LAErrorPasscodeNotSet: error.localizedDescription = "Passcode not set."; break;
        case LAErrorBiometryNotAvailable: error.localizedDescription = "Biometry is not available on this device."; break;
        case LAErrorBiometryNotEnrolled: error.localizedDescription = "No identities are enrolled."; break;
        case LAErrorBiometryLockout: error.localizedDescription = "Biometry is locked out."; break;
        default: error.localizedDescription = "Authentication failed."; break;
    }
    return error;
}

// ---- the simulated device ------------------------------------------------------------------

LocalAuthDevice& LocalAuthDevice::shared() {
    static LocalAuthDevice device;
    return device;
}

LocalAuthDevice::LocalAuthDevice() { restoreDefaults(); }

// Takes no lock itself: the constructor runs before the object is shared, and resetForTesting
// already holds mutex_, which cannot be locked twice by one thread.
void LocalAuthDevice::restoreDefaults() {
    type_ = LABiometryTypeTouchID;
    enrolled_ = {"finger-1"};
    domainStateOverride_.reset();
    lockedOut_ = false;
    biometricScript_.clear();
    passcodeScript_.clear();
    evaluations_.clear();
    evaluationsRecorded_ = 0;
    repliesDelivered_ = 0;
}

// Replies still queued at this point are counted after the reset, so let them finish first if the
// count matters.
void LocalAuthDevice::resetForTesting() {
    LocalAuthDevice& device = shared();
    std::lock_guard<std::mutex> lock(device.mutex_);
    device.restoreDefaults();
}

void LocalAuthDevice::setBiometryType(LABiometryType type) {
    std::lock_guard<std::mutex> lock(mutex_);
    type_ = type;
}

LABiometryType LocalAuthDevice::biometryType() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return type_;
}

void LocalAuthDevice::setEnrolledSet(std::vector<std::string> identities) {
    std::lock_guard<std::mutex> lock(mutex_);
    enrolled_ = std::move(identities);
    // A new enrolment goes back to the computed state, so a fixed state has to be set after the
    // enrolled set, not before.
    domainStateOverride_.reset();
}

void LocalAuthDevice::setDomainState(std::optional<Bytes> state) {
    std::lock_guard<std::mutex> lock(mutex_);
    domainStateOverride_ = std::move(state);
}

std::vector<std::string> LocalAuthDevice::enrolledSet() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return enrolled_;
}

void LocalAuthDevice::setLockedOut(bool lockedOut) {
    std::lock_guard<std::mutex> lock(mutex_);
    lockedOut_ = lockedOut;
}

bool LocalAuthDevice::isLockedOut() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lockedOut_;
}

void LocalAuthDevice::pushBiometricOutcome(Outcome outcome) {
    std::lock_guard<std::mutex> lock(mutex_);
    biometricScript_.push_back(outcome);
}

void LocalAuthDevice::pushPasscodeOutcome(Outcome outcome) {
    std::lock_guard<std::mutex> lock(mutex_);
    passcodeScript_.push_back(outcome);
}

std::vector<LocalAuthDevice::Evaluation> LocalAuthDevice::evaluations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {evaluations_.entries().begin(), evaluations_.entries().end()};
}

// Counts every request since the last reset, including those the history no longer keeps.
size_t LocalAuthDevice::evaluationCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return evaluationsRecorded_;
}

size_t LocalAuthDevice::repliesDelivered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return repliesDelivered_;
}

std::optional<int> LocalAuthDevice::policyError(int policy) const {
    // Asked before locking, so that DeviceModel is never called with mutex_ held.
    const bool passcode = DeviceModel::shared().isPasscodeSet();
    std::lock_guard<std::mutex> lock(mutex_);
    if (policy == LAPolicyDeviceOwnerAuthentication) {
        if (!passcode) return LAErrorPasscodeNotSet;
        return std::nullopt;
    }
    if (policy != LAPolicyDeviceOwnerAuthenticationWithBiometrics) return LAErrorBiometryNotAvailable;
    // The order of the checks picks the error: with no passcode and no identities the answer is
    // LAErrorPasscodeNotSet, not LAErrorBiometryNotEnrolled.
    if (type_ == LABiometryTypeNone) return LAErrorBiometryNotAvailable;
    if (!passcode) return LAErrorPasscodeNotSet;
    if (enrolled_.empty()) return LAErrorBiometryNotEnrolled;
    if (lockedOut_) return LAErrorBiometryLockout;
    return std::nullopt;
}

// Hashes the biometry type and the sorted identities, so enrolling a then b gives the same state
// as b then a, while adding or removing one changes it. A state set by setDomainState wins over
// this.
Bytes LocalAuthDevice::domainState() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (domainStateOverride_) return *domainStateOverride_;
    std::vector<std::string> sorted = enrolled_;
    std::sort(sorted.begin(), sorted.end());
    std::string text = "domain-state/" + std::to_string(static_cast<int>(type_));
    for (const std::string& identity : sorted) text += "\n" + identity;
    return crypto::sha256(bytesOf(text));
}

size_t LocalAuthDevice::recordEvaluation(Evaluation evaluation) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Measured before the next line moves the strings away.
    const size_t bytes = evaluation.reason.size() + evaluation.fallbackTitle.value_or("").size();
    evaluations_.push(std::move(evaluation), bytes);
    // Numbers start at 0 and stay valid as a reference when older entries are dropped.
    return evaluationsRecorded_++;
}

// Outcomes are used up in the order they were pushed; an empty script means success.
LocalAuthDevice::Outcome LocalAuthDevice::nextBiometricOutcome() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (biometricScript_.empty()) return Outcome::ok();
    Outcome outcome = biometricScript_.front();
    biometricScript_.erase(biometricScript_.begin());
    return outcome;
}

LocalAuthDevice::Outcome LocalAuthDevice::nextPasscodeOutcome(size_t evaluationNumber) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The kept ones are the latest: the first of them is number recorded - kept.
    const size_t kept = evaluations_.entries().size();
    // With 10 recorded and 4 kept, the history holds numbers 6 to 9: number 7 is 3 from the end
    // and sits at index 1, while number 5 is skipped as dropped. The first test keeps the unsigned
    // subtraction from wrapping when a reset has lowered the count.
    if (evaluationNumber < evaluationsRecorded_ && evaluationsRecorded_ - evaluationNumber <= kept)
        evaluations_.at(kept - (evaluationsRecorded_ - evaluationNumber)).passcodePrompted = true;
    if (passcodeScript_.empty()) return Outcome::ok();
    Outcome outcome = passcodeScript_.front();
    passcodeScript_.erase(passcodeScript_.begin());
    return outcome;
}

void LocalAuthDevice::noteReplyDelivered() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++repliesDelivered_;
}

// ---- the context ---------------------------------------------------------------------------

bool LAContext::canEvaluatePolicy(int policy, std::optional<LAError>* error) {
    LocalAuthDevice& device = LocalAuthDevice::shared();
    std::optional<int> code = device.policyError(policy);
    // The passcode policy can pass without usable biometrics, and then domainState_ keeps its
    // earlier value.
    const bool biometricsReady = !device.policyError(LAPolicyDeviceOwnerAuthenticationWithBiometrics);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        biometryType_ = device.biometryType();
        if (!code && biometricsReady) domainState_ = device.domainState();
    }
    if (error) {
        if (code) {
            *error = LAError::make(*code);
        } else {
            // Clears an error left in the caller's variable by an earlier call.
            error->reset();
        }
    }
    return !code;
}

void LAContext::evaluatePolicy(int policy, const std::string& localizedReason, Reply reply) {
    LocalAuthDevice& device = LocalAuthDevice::shared();
    LocalAuthDevice::Evaluation record;
    record.policy = policy;
    record.reason = localizedReason;
    record.fallbackTitle = localizedFallbackTitle();
    // Recorded before the policy is checked, so refused requests appear in the history too.
    const size_t number = device.recordEvaluation(record);

    std::optional<int> refusal = device.policyError(policy);
    const bool biometricsReady = !device.policyError(LAPolicyDeviceOwnerAuthenticationWithBiometrics);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        biometryType_ = device.biometryType();
    }

    bool success = false;
    int code = 0;
    if (refusal) {
        code = *refusal;
    } else if (biometricsReady) {
        // Reached only when biometrics are usable, so a refusal or a lock-out leaves the biometric
        // script untouched.
        LocalAuthDevice::Outcome scan = device.nextBiometricOutcome();
        if (scan.success) {
            success = true;
            std::lock_guard<std::mutex> lock(mutex_);
            domainState_ = device.domainState();
        } else if (policy == LAPolicyDeviceOwnerAuthentication && scan.errorCode != LAErrorUserCancel &&
                   scan.errorCode != LAErrorSystemCancel) {
            // A failed scan falls back to the passcode under this policy, so a failed scan
            // followed by a right passcode succeeds. The two cancel codes end the request instead.
            LocalAuthDevice::Outcome typed = device.nextPasscodeOutcome(number);
            success = typed.success;
            code = typed.errorCode;
        } else {
            code = scan.errorCode;
        }
    } else {
        // Only the passcode policy gets here without usable biometrics. The right passcode
        // lifts a biometric lock-out, as on the device.
        LocalAuthDevice::Outcome typed = device.nextPasscodeOutcome(number);
        success = typed.success;
        code = typed.errorCode;
        if (success) device.setLockedOut(false);
    }

    std::optional<LAError> error;
    if (!success) error = LAError::make(code);
    // The closure holds no pointer to the context, which may therefore be destroyed before the
    // reply runs.
    DispatchQueue::global().async([reply = std::move(reply), success, error]() {
        if (reply) reply(success, error);
        // Counted after the callback returns, so a test that waits for this number knows the
        // callback has finished. An empty reply counts as well.
        LocalAuthDevice::shared().noteReplyDelivered();
    });
}

// Returns the type copied at the last policy call; a later change on the device shows only after
// another one.
LABiometryType LAContext::biometryType() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return biometryType_;
}

std::optional<Bytes> LAContext::evaluatedPolicyDomainState() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return domainState_;
}

std::optional<std::string> LAContext::localizedFallbackTitle() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fallbackTitle_;
}

void LAContext::setLocalizedFallbackTitle(std::optional<std::string> title) {
    std::lock_guard<std::mutex> lock(mutex_);
    fallbackTitle_ = std::move(title);
}

}  // namespace platform
