#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/PlatformExport.h"
#include "platform/foundation/Base64.h"

namespace platform {

// The simulated device under the security stand-ins: which system version it runs, whether
// the owner has set a passcode, the key that seals the keychain file, and a hook that stands
// for the time the secure enclave takes. Tests change these and call resetForTesting().
class PLATFORM_EXPORT DeviceModel {
public:
    static DeviceModel& shared();
    // Back to the defaults: version "14.2" (the one setting Device reads too), passcode set,
    // the installation's keychain key (read from its file again), no hook.
    static void resetForTesting();

    // The one system version setting, shared with the interface model's Device.
    std::string systemVersion() const;
    void setSystemVersion(std::string version);
    // systemVersion() compared numerically with `version` is smaller.
    bool systemVersionBelow(std::string_view version) const;

    bool isPasscodeSet() const;
    void setPasscodeSet(bool set);

    // 32 bytes sealing the keychain file, random for each installation. They live in their
    // own file (keychainKeyPath(), mode 0600), made atomically the first time; a key file
    // that others may read or write, or that is damaged, is refused (logged) and the
    // keychain cannot be used: none. Never logged.
    std::optional<Bytes> keychainKey() const;
    // Whether this process made the key file now (a new installation, or a home that came
    // without its key file).
    bool keychainKeyIsNew() const;
    // The edition setting "KeychainKeyPath", else "<home>/keychain.key": outside the home's
    // data folders, so that copying those never copies the key.
    static std::string keychainKeyPath();
    // Replaces the key for this process (tests: another device). Wrong sizes are refused.
    bool setKeychainKey(const Bytes& key);

    // Runs on the thread doing secure-enclave work, before the work, with the name of the
    // step ("generate", "sign", "delete", "lookup"). A test blocks in it to make a step slow.
    using SecureEnclaveHook = std::function<void(std::string_view step)>;
    void setSecureEnclaveHook(SecureEnclaveHook hook);
    // Whether a secure-enclave step can take time at all (only a hook makes it slow).
    bool secureEnclaveMayStall() const;
    void runSecureEnclaveHook(std::string_view step) const;

    // Device facts that utilities report: network reachability, the cellular carrier, the
    // battery and the processor. Defaults: reachable over Wi-Fi, no carrier, battery state
    // unknown (level -1), a 64-bit ARM processor.
    enum class Reachability { NotReachable, WiFi, Cellular };
    enum class BatteryState { Unknown, Unplugged, Charging, Full };
    struct Facts {
        Reachability reachability = Reachability::WiFi;
        std::optional<std::string> carrierName;
        BatteryState batteryState = BatteryState::Unknown;
        float batteryLevel = -1;  // 0..1, -1 when unknown
        bool batteryMonitoringEnabled = false;
        int cpuType = 0x0100000C;  // the system's "hw.cputype"
        int cpuSubtype = 0;        // "hw.cpusubtype"
    };
    Facts facts() const;
    void setFacts(const Facts& facts);
    void setBatteryMonitoringEnabled(bool enabled);

private:
    DeviceModel();
    void restoreDefaults();

    mutable std::mutex mutex_;
    // Read by every keychain change and key operation, on any thread: kept outside the lock.
    std::atomic<bool> passcodeSet_{true};
    std::atomic<bool> hookSet_{false};
    std::optional<Bytes> keyOverride_;
    mutable std::string keyPath_;  // the file keyFromFile_ came from
    mutable std::optional<Bytes> keyFromFile_;
    mutable bool keyIsNew_ = false;
    SecureEnclaveHook secureEnclaveHook_;
    Facts facts_;
};

// The platform's numeric comparison of version texts: runs of digits compare as numbers,
// anything else character by character; a text that is a prefix of the other is smaller.
// Negative, zero or positive as a is smaller, equal or larger.
PLATFORM_EXPORT int compareVersions(std::string_view a, std::string_view b);

}  // namespace platform
