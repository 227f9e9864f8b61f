/*
 * Runs one LocalAuthentication check per request and turns its outcome into a success call or a
 * status and code pair for the delegate. A request first asks whether biometrics can be evaluated,
 * then prompts, goes through the passcode after a lock-out, or reports a failure at once. The
 * prompt's reply stores the hashed domain state in idList_ before the outcome is handled, because
 * a registration saves the first id from that list for offline use. Starting a request returns -1
 * on every path, so the return value says nothing about the outcome.
 */
#include "fido-authenticator/connectors/DeviceAuthenticatorConnector.h"
#include "fido-authenticator/authenticator/OccurredError.h"

#include <cstdio>

#include "fido-authenticator/connectors/AuthenticatorControlFactory.h"
#include "fido-authenticator/tlv/Tags.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/localauth/LAContext.h"
#include "platform/security/DeviceModel.h"

namespace fidoasm {

namespace {

const char* const kDeviceAuthenticatorConnectorTag = "DeviceAuthenticatorConnector";
const char* const kFaceReason = "Scan your faceprint";

bool systemBelow(const char* version) { return platform::DeviceModel::shared().systemVersionBelow(version); }

// The two values handed on for one failure: a coarse status, and a code that names the cause.
struct Failure {
    int32_t status;
    uint32_t code;
};

// Passcode failures of both, and evaluation failures of Face ID.
Failure passcodeFailure(int code) {
    // A missing error arrives here as 0, matches no case and becomes 2 with 0x10130. The two
    // cancellations share code 0x10003 and differ only in status: 5 when the user cancelled, 2
    // when the system did.
    switch (code) {
        case platform::LAErrorSystemCancel: return {2, 0x10003};
        case platform::LAErrorUserCancel: return {5, 0x10003};
        case platform::LAErrorAuthenticationFailed: return {2, 0x10002};
        default: return {2, 0x10130};
    }
}

}  // namespace

// The connector has to be owned by a shared_ptr, because the prompts later call
// shared_from_this(). The type check needs the built object, since it reads face_.
std::shared_ptr<ZOR_FIDO_DeviceAuthenticatorConnector> ZOR_FIDO_DeviceAuthenticatorConnector::create() {
    auto connector = std::make_shared<ZOR_FIDO_DeviceAuthenticatorConnector>();
    return connector->checkDeviceBiometricsType() ? connector : nullptr;
}

std::shared_ptr<ZOR_FIDO_DeviceFaceAuthenticatorConnector> ZOR_FIDO_DeviceFaceAuthenticatorConnector::create() {
    auto connector = std::make_shared<ZOR_FIDO_DeviceFaceAuthenticatorConnector>();
    return connector->checkDeviceBiometricsType() ? connector : nullptr;
}

bool DeviceBiometricConnector::checkDeviceBiometricsType() const {
    // Below system 11 there is no biometry type to ask for, so the version alone decides: the
    // fingerprint connector is accepted and the face connector refused.
    if (systemBelow("11.0")) return !face_;
    platform::LAContext context;
    // LocalAuthentication fills in biometryType only once canEvaluatePolicy has been called. The
    // result is ignored, so the type decides even when biometrics cannot be used at the moment.
    context.canEvaluatePolicy(platform::LAPolicyDeviceOwnerAuthenticationWithBiometrics);
    return context.biometryType() == (face_ ? platform::LABiometryTypeFaceID : platform::LABiometryTypeTouchID);
}

// Returns a copy made under the lock, because a reply on another thread may replace the list at
// any time.
std::optional<std::vector<std::string>> DeviceBiometricConnector::idList() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return idList_;
}

std::optional<std::vector<std::string>> DeviceBiometricConnector::getAuthenticationIdList() { return idList(); }

// A missing or unparsable file leaves the flag as it was, including a value given to
// setDirectCallbackEnabled. A parsed file always overwrites it, with false when the key is absent
// or not a boolean.
void DeviceBiometricConnector::readProperties() {
    auto path = platform::Bundle::main().pathForResource("properties", "plist");
    if (!path) return;
    auto bytes = platform::fs::readFile(*path);
    if (!bytes) return;
    auto properties = platform::json::parseObject(platform::textOf(*bytes));
    if (!properties) return;
    auto it = properties->find("biometricsDirectCallbackEnable");
    directCallbackEnabled_ = it != properties->end() && it->is_boolean() && it->get<bool>();
}

// LocalAuthentication does not accept an empty reason, so a single space stands in when no text is
// configured. The default "empty" marks a missing translation and is replaced by the space too.
std::string DeviceBiometricConnector::touchIdReason() const {
    std::optional<std::string> key = platform::UserDefaults::standard().string("pemblo_fingerprint_sub_title");
    if (!key) return " ";
    std::string text = platform::Bundle::main().localizedString(*key, "empty", "fingerprint_subtitle");
    return text == "empty" ? " " : text;
}

// With prefixed set, the code is logged under this connector's tag and the delegate is called from
// here, if there is one. Otherwise reportFailure takes over both values.
void DeviceBiometricConnector::reportCode(int32_t status, uint32_t code, bool prefixed) {
    if (prefixed) {
        platform::logError(kDeviceAuthenticatorConnectorTag, occurredError(code));
        if (ZOR_FIDO_AuthenticatorConnectorDelegate* target = delegate()) target->authenticationFailed(status, code);
        return;
    }
    reportFailure(status, code);
}

// Used for a fingerprint pre-check failure that gets no passcode prompt. Only the lock-out depends
// on the flag: 8 with 0x10310 when it is on, otherwise the same 2 with 0x10130 as an unknown
// error.
void DeviceBiometricConnector::reportDirect(int errorCode) {
    switch (errorCode) {
        case platform::LAErrorBiometryLockout:
            if (directCallbackEnabled_) reportCode(8, 0x10310, false);
            else reportCode(2, 0x10130, false);
            return;
        case platform::LAErrorBiometryNotEnrolled: reportCode(2, 0x10132, false); return;
        case platform::LAErrorBiometryNotAvailable: reportCode(2, 0x10133, false); return;
        case platform::LAErrorPasscodeNotSet: reportCode(2, 0x10131, false); return;
        case platform::LAErrorAuthenticationFailed: reportCode(2, 0x10002, false); return;
        default: reportCode(2, 0x10130, false); return;
    }
}

int32_t DeviceBiometricConnector::recognizeBiometric() {
    auto context = std::make_shared<platform::LAContext>();
    const std::string reason = face_ ? kFaceReason : touchIdReason();
    // Read again for each request and before any branch, since the flag decides how a lock-out is
    // handled below.
    readProperties();
    context->setLocalizedFallbackTitle(std::string());

    std::optional<platform::LAError> error;
    const bool can = context->canEvaluatePolicy(platform::LAPolicyDeviceOwnerAuthenticationWithBiometrics, &error);
    const int code = error ? error->code : 0;
    if (!can && code == platform::LAErrorUserCancel) {
        reportCode(5, 0x10003, true);
        return -1;
    }
    if (face_) {
        if (!can) {
            returnLAErrorTochIDLockout(context, code, reason);
            return -1;
        }
        // The policy accepts whichever biometry the device has, so a usable sensor of another type
        // must be turned away here and is reported as not available.
        if (!systemBelow("11.0") && context->biometryType() != platform::LABiometryTypeFaceID) {
            reportCode(2, 0x10133, true);
            return -1;
        }
        evaluateBiometrics(context, reason, true);
        return -1;
    }
    // With direct callbacks off and system 9 or later, a failed pre-check goes to the lock-out
    // handler, which can offer the passcode. With the flag on, a lock-out ends at once as 8 with
    // 0x10310.
    if (can) {
        evaluateBiometrics(context, reason, false);
    } else if (!directCallbackEnabled_ && !systemBelow("9.0")) {
        returnLAErrorTochIDLockout(context, code, reason);
    } else {
        reportDirect(code);
    }
    return -1;
}

void DeviceBiometricConnector::evaluateBiometrics(const std::shared_ptr<platform::LAContext>& context,
                                                  const std::string& reason, bool readStateAlways) {
    // The reply holds the connector and its context until it has run.
    auto self = std::static_pointer_cast<DeviceBiometricConnector>(shared_from_this());
    context->evaluatePolicy(
        platform::LAPolicyDeviceOwnerAuthenticationWithBiometrics, reason,
        [self, context, readStateAlways](bool success, const std::optional<platform::LAError>& error) {
            std::optional<std::vector<std::string>> ids;
            // The domain state is available from system 9, and the face path always reads it. Its
            // hash serves as the id, so a change in the enrolled set shows up as a different id.
            // Without a state, ids stays empty and clears the earlier list.
            if (readStateAlways || !systemBelow("9.0")) {
                if (std::optional<Bytes> state = context->evaluatedPolicyDomainState()) {
                    ids = std::vector<std::string>{platform::base64Encode(platform::crypto::sha256(*state))};
                }
            }
            {
                // The lock must end with this block: the handler called next reads idList(), which
                // takes the same non-recursive mutex and would deadlock.
                std::lock_guard<std::mutex> lock(self->mutex_);
                self->idList_ = std::move(ids);
            }
            self->returnLAPolicyDeviceOwnerAuthenticationWithBiometrics(success, error);
        });
}

void DeviceBiometricConnector::returnLAErrorTochIDLockout(const std::shared_ptr<platform::LAContext>& context,
                                                          int errorCode, const std::string& localAuthMsg) {
    if (errorCode == platform::LAErrorBiometryLockout && face_ && directCallbackEnabled_) {
        reportCode(8, 0x10310, false);
        return;
    }
    // The device owner policy also accepts the passcode, which lifts the biometric lock-out.
    // Success there does not finish the request: the biometric prompt still follows, and its
    // result is what counts.
    if (errorCode == platform::LAErrorBiometryLockout) {
        const std::string reason = face_ ? localAuthMsg : std::string(" ");
        auto self = std::static_pointer_cast<DeviceBiometricConnector>(shared_from_this());
        context->evaluatePolicy(platform::LAPolicyDeviceOwnerAuthentication, reason,
                                [self, context, reason](bool success, const std::optional<platform::LAError>& error) {
                                    if (!success) {
                                        self->returnFailLAPolicyDeviceOwnerAuthentication(error);
                                        return;
                                    }
                                    self->evaluateBiometrics(context, reason, self->face_);
                                });
        return;
    }
    switch (errorCode) {
        case platform::LAErrorBiometryNotEnrolled: reportCode(2, 0x10132, false); return;
        case platform::LAErrorBiometryNotAvailable: reportCode(2, 0x10133, false); return;
        case platform::LAErrorPasscodeNotSet: reportCode(2, 0x10131, false); return;
        case platform::LAErrorAuthenticationFailed: reportCode(2, 0x10002, false); return;
        default: reportCode(2, 0x10130, false); return;
    }
}

void DeviceBiometricConnector::returnLAPolicyDeviceOwnerAuthenticationWithBiometrics(
    bool success, const std::optional<platform::LAError>& error) {
    if (success) {
        ZOR_FIDO_AuthenticatorConnectorDelegate* target = delegate();
        if (!target) return;
        // Only a registration writes the offline entry, and it does so before the delegate hears
        // of the success. The id may be none when no domain state could be read.
        if (operationType() == TagRegisterCmd::TAG) {
            std::optional<std::vector<std::string>> ids = idList();
            std::optional<std::string> first;
            if (ids && !ids->empty()) first = ids->front();
            // A failed write does not change the verification's outcome.
            OfflineUtil::saveHashForOfflineAuthentication(first, appId().value_or(Bytes{}), keyId().value_or(Bytes{}));
        }
        target->authenticationSucceeded();
        return;
    }
    const int code = error ? error->code : 0;
    // A fingerprint lock-out during the prompt is reported without a passcode prompt. For face it
    // falls through to passcodeFailure, whose default gives 2 with 0x10130.
    if (!face_ && code == platform::LAErrorBiometryLockout) {
        if (directCallbackEnabled_) reportCode(8, 0x10310, false);
        else reportCode(2, 0x10130, false);
        return;
    }
    Failure failure = passcodeFailure(code);
    reportCode(failure.status, failure.code, false);
}

// Ends a request whose passcode prompt failed; no biometric prompt follows. A user cancel, for
// example, is reported as 5 with 0x10003.
void DeviceBiometricConnector::returnFailLAPolicyDeviceOwnerAuthentication(
    const std::optional<platform::LAError>& error) {
    Failure failure = passcodeFailure(error ? error->code : 0);
    reportCode(failure.status, failure.code, false);
}

}  // namespace fidoasm
