#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fido-authenticator/connectors/AuthenticatorInterface.h"

namespace platform {
class LAContext;
struct LAError;
}  // namespace platform

namespace fidoasm {

// What Touch ID and Face ID share: a LocalAuthentication context per verification, the
// enrolled set identified by the hash of the domain state, the passcode way out of a lock-out,
// and the offline hash entry after a registration. Results arrive on the context's reply
// thread (failures found before prompting: on the caller's thread).
class DeviceBiometricConnector : public ZOR_FIDO_MetadataConnector {
public:
    int32_t recognizeBiometric() override;
    bool deleteTemplate() override { return true; }
    std::optional<std::vector<std::string>> getAuthenticationIdList() override;

    bool directCallbackEnabled() const { return directCallbackEnabled_; }
    void setDirectCallbackEnabled(bool enabled) { directCallbackEnabled_ = enabled; }
    std::optional<std::vector<std::string>> idList() const;

    void returnLAErrorTochIDLockout(const std::shared_ptr<platform::LAContext>& context, int errorCode,
                                    const std::string& localAuthMsg);
    void returnLAPolicyDeviceOwnerAuthenticationWithBiometrics(bool success,
                                                               const std::optional<platform::LAError>& error);
    void returnFailLAPolicyDeviceOwnerAuthentication(const std::optional<platform::LAError>& error);

protected:
    DeviceBiometricConnector(int index, bool face) : ZOR_FIDO_MetadataConnector(connectorMetadata(index)), face_(face) {}
    bool checkDeviceBiometricsType() const;

private:
    void readProperties();
    std::string touchIdReason() const;
    void evaluateBiometrics(const std::shared_ptr<platform::LAContext>& context, const std::string& reason,
                            bool readStateAlways);
    void reportCode(int32_t status, uint32_t code, bool prefixed);
    void reportDirect(int errorCode);

    const bool face_;
    bool directCallbackEnabled_ = false;
    mutable std::mutex mutex_;
    std::optional<std::vector<std::string>> idList_;
};

// Index 0, fingerprint.
class ZOR_FIDO_DeviceAuthenticatorConnector : public DeviceBiometricConnector {
public:
    // None on a device whose biometry is not Touch ID (from system 11).
    static std::shared_ptr<ZOR_FIDO_DeviceAuthenticatorConnector> create();
    ZOR_FIDO_DeviceAuthenticatorConnector() : DeviceBiometricConnector(0, false) {}
};

// Index 6, face.
class ZOR_FIDO_DeviceFaceAuthenticatorConnector : public DeviceBiometricConnector {
public:
    // None below system 11 and on a device whose biometry is not Face ID.
    static std::shared_ptr<ZOR_FIDO_DeviceFaceAuthenticatorConnector> create();
    ZOR_FIDO_DeviceFaceAuthenticatorConnector() : DeviceBiometricConnector(6, true) {}
};

}  // namespace fidoasm
