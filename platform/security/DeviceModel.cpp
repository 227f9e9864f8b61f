#include "platform/security/DeviceModel.h"

#include <cctype>

namespace platform {

namespace {

// The factory setting of the simulated device; a deployment that keeps real items replaces
// it through setKeychainKey().
const char* const kDefaultKeychainKeyHex =
    "5a1c93e07b4d26f8a1e359c0d7b2486f3e9a71c5d02b84f6e1937a5cb06d2e48";

}  // namespace

DeviceModel& DeviceModel::shared() {
    static DeviceModel model;
    return model;
}

DeviceModel::DeviceModel() { restoreDefaults(); }

void DeviceModel::restoreDefaults() {
    systemVersion_ = "12.0";
    passcodeSet_ = true;
    keychainKey_ = *hexDecode(kDefaultKeychainKeyHex);
    secureEnclaveHook_ = nullptr;
}

void DeviceModel::resetForTesting() {
    DeviceModel& model = shared();
    std::lock_guard<std::mutex> lock(model.mutex_);
    model.restoreDefaults();
}

std::string DeviceModel::systemVersion() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return systemVersion_;
}

void DeviceModel::setSystemVersion(std::string version) {
    std::lock_guard<std::mutex> lock(mutex_);
    systemVersion_ = std::move(version);
}

bool DeviceModel::systemVersionBelow(std::string_view version) const {
    return compareVersions(systemVersion(), version) < 0;
}

bool DeviceModel::isPasscodeSet() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return passcodeSet_;
}

void DeviceModel::setPasscodeSet(bool set) {
    std::lock_guard<std::mutex> lock(mutex_);
    passcodeSet_ = set;
}

Bytes DeviceModel::keychainKey() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return keychainKey_;
}

bool DeviceModel::setKeychainKey(const Bytes& key) {
    if (key.size() != 32) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    keychainKey_ = key;
    return true;
}

bool DeviceModel::secureEnclaveMayStall() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<bool>(secureEnclaveHook_);
}

void DeviceModel::setSecureEnclaveHook(SecureEnclaveHook hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    secureEnclaveHook_ = std::move(hook);
}

void DeviceModel::runSecureEnclaveHook(std::string_view step) const {
    SecureEnclaveHook hook;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hook = secureEnclaveHook_;
    }
    if (hook) hook(step);
}

int compareVersions(std::string_view a, std::string_view b) {
    auto isDigit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            size_t ei = i, ej = j;
            while (ei < a.size() && isDigit(a[ei])) ++ei;
            while (ej < b.size() && isDigit(b[ej])) ++ej;
            std::string_view da = a.substr(i, ei - i), db = b.substr(j, ej - j);
            while (da.size() > 1 && da.front() == '0') da.remove_prefix(1);
            while (db.size() > 1 && db.front() == '0') db.remove_prefix(1);
            if (da.size() != db.size()) return da.size() < db.size() ? -1 : 1;
            if (int c = da.compare(db); c != 0) return c < 0 ? -1 : 1;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
            ++i;
            ++j;
        }
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

}  // namespace platform
