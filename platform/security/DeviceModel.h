#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/foundation/Base64.h"

namespace platform {

// The simulated device under the security stand-ins: which system version it runs, whether
// the owner has set a passcode, the key that seals the keychain file, and a hook that stands
// for the time the secure enclave takes. Tests change these and call resetForTesting().
class DeviceModel {
public:
    static DeviceModel& shared();
    // Back to the defaults: version "12.0", passcode set, the default keychain key, no hook.
    static void resetForTesting();

    std::string systemVersion() const;
    void setSystemVersion(std::string version);
    // systemVersion() compared numerically with `version` is smaller.
    bool systemVersionBelow(std::string_view version) const;

    bool isPasscodeSet() const;
    void setPasscodeSet(bool set);

    // 32 bytes sealing the keychain file. Never logged; a deployment may replace the default.
    Bytes keychainKey() const;
    // Wrong sizes are refused (false).
    bool setKeychainKey(const Bytes& key);

    // Runs on the thread doing secure-enclave work, before the work, with the name of the
    // step ("generate", "sign", "delete", "lookup"). A test blocks in it to make a step slow.
    using SecureEnclaveHook = std::function<void(std::string_view step)>;
    void setSecureEnclaveHook(SecureEnclaveHook hook);
    // Whether a secure-enclave step can take time at all (only a hook makes it slow).
    bool secureEnclaveMayStall() const;
    void runSecureEnclaveHook(std::string_view step) const;

private:
    DeviceModel();
    void restoreDefaults();

    mutable std::mutex mutex_;
    std::string systemVersion_;
    bool passcodeSet_ = true;
    Bytes keychainKey_;
    SecureEnclaveHook secureEnclaveHook_;
};

// The platform's numeric comparison of version texts: runs of digits compare as numbers,
// anything else character by character; a text that is a prefix of the other is smaller.
// Negative, zero or positive as a is smaller, equal or larger.
int compareVersions(std::string_view a, std::string_view b);

}  // namespace platform
