/*
 * Holds the settings of the simulated device and supplies the 32-byte keychain key. The key comes
 * from an override if one is set, otherwise from a file that is created on first use and then
 * cached with its path. One mutex guards the key state, the hook and the facts, while the passcode
 * and hook flags are atomics read without it. The system version lives outside the object, behind
 * free functions.
 */
#include "platform/security/DeviceModel.h"

#include <openssl/rand.h>
#include <sys/stat.h>
#include "platform/foundation/SystemVersion.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Settings.h"

namespace platform {

namespace {

constexpr const char* kDeviceModelTag = "Keychain";
constexpr size_t kKeySize = 32;

// Accepts only a plain file, closed to group and others, of exactly 32 bytes. A file that fails a
// check is logged and left as it is, not replaced, because a new key could not open what the old
// one protected.
std::optional<Bytes> readKeyFile(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link fails the plain file test below.
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    if (!S_ISREG(st.st_mode)) {
        logError(kDeviceModelTag, "the keychain key " + path + " is not a plain file; refused");
        return std::nullopt;
    }
    // Any permission bit for group or others refuses the file: 0640 & 077 is 040, while 0600 gives
    // 0.
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        logError(kDeviceModelTag, "the keychain key " + path + " may be read or written by others (mode " + mode +
                           "); refused: make it 0600");
        return std::nullopt;
    }
    auto key = fs::readFile(path);
    if (!key || key->size() != kKeySize) {
        logError(kDeviceModelTag, "the keychain key " + path + " cannot be read or is damaged; refused");
        return std::nullopt;
    }
    return key;
}

// The key at the path, or a new random one put there when nothing is.
std::optional<Bytes> loadOrCreateKey(const std::string& path, bool& created) {
    created = false;
    struct stat st {};
    // Whatever already sits at the path goes through the checks and is never overwritten.
    if (::lstat(path.c_str(), &st) == 0) return readKeyFile(path);
    // Only a missing file leads to a new key; after an error such as denied access a key may well
    // be there.
    if (errno != ENOENT) {
        logError(kDeviceModelTag, "the keychain key " + path + " cannot be read: " + std::strerror(errno));
        return std::nullopt;
    }
    // A folder the setting names is made; the home never is: a key for a home that is gone
    // (removed while a late write was on its way) is not made in a new one.
    size_t slash = path.find_last_of('/');
    // A slash at position 0 means the file sits in the root, so there is no folder to make.
    if (slash != std::string::npos && slash > 0 && path.substr(0, slash) != ApplicationHome::path()) {
        fs::createDirectory(path.substr(0, slash), true);
    }
    Bytes key(kKeySize);
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
        logError(kDeviceModelTag, "no random bytes for a keychain key");
        return std::nullopt;
    }
    bool existed = false;
    // Exclusive creation settles the race since the lstat above: if two programs get this far, one
    // creates the file and the other reads that key.
    if (fs::createFileExclusive(path, key, &existed)) {
        created = true;
        logInfo(kDeviceModelTag, "made a new keychain key at " + path);
        return key;
    }
    if (existed) return readKeyFile(path);  // another program made it first
    logError(kDeviceModelTag, "the keychain key " + path + " cannot be created: " + std::strerror(errno));
    return std::nullopt;
}

}  // namespace

DeviceModel& DeviceModel::shared() {
    static DeviceModel model;
    return model;
}

DeviceModel::DeviceModel() { restoreDefaults(); }

// Takes no lock itself: resetForTesting already holds the mutex, which cannot be locked twice, and
// the constructor runs before anyone else can reach the object. Dropping the cached path and key
// makes the next keychainKey go back to the file.
void DeviceModel::restoreDefaults() {
    setCurrentSystemVersion(kDefaultSystemVersion);
    passcodeSet_ = true;
    keyOverride_.reset();
    keyPath_.clear();
    keyFromFile_.reset();
    keyIsNew_ = false;
    secureEnclaveHook_ = nullptr;
    hookSet_.store(false);
    facts_ = Facts{};
}

void DeviceModel::resetForTesting() {
    DeviceModel& model = shared();
    std::lock_guard<std::mutex> lock(model.mutex_);
    model.restoreDefaults();
}

std::string DeviceModel::systemVersion() const { return currentSystemVersion(); }

void DeviceModel::setSystemVersion(std::string version) { setCurrentSystemVersion(version); }

bool DeviceModel::systemVersionBelow(std::string_view version) const {
    return compareVersions(systemVersion(), version) < 0;
}

bool DeviceModel::isPasscodeSet() const { return passcodeSet_.load(); }

void DeviceModel::setPasscodeSet(bool set) { passcodeSet_.store(set); }

std::string DeviceModel::keychainKeyPath() {
    std::string chosen = EditionSettings::shared().string("KeychainKeyPath", "");
    return chosen.empty() ? fs::joinPath(ApplicationHome::path(), "keychain.key") : chosen;
}

// The path is worked out on each call, so a changed setting loads the key from the new place. The
// lock is held through the file work, which keeps two threads from loading or creating at once.
std::optional<Bytes> DeviceModel::keychainKey() const {
    std::string path = keychainKeyPath();
    std::lock_guard<std::mutex> lock(mutex_);
    if (keyOverride_) return keyOverride_;
    // Read once per file; a refused file is looked at again on the next use.
    if (path != keyPath_ || !keyFromFile_) {
        bool created = false;
        // A refusal stores an empty value, and that is what makes the next call try again.
        keyFromFile_ = loadOrCreateKey(path, created);
        keyPath_ = path;
        keyIsNew_ = created;
    }
    return keyFromFile_;
}

// Tells about the latest load, so it is meaningful only after keychainKey; before that it is
// false. It stays true while the created key is cached, and an override hides it.
bool DeviceModel::keychainKeyIsNew() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !keyOverride_ && keyIsNew_;
}

// A key of the wrong size is refused and an earlier override stays. An accepted one wins over the
// file until the defaults are restored.
bool DeviceModel::setKeychainKey(const Bytes& key) {
    if (key.size() != kKeySize) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    keyOverride_ = key;
    return true;
}

bool DeviceModel::secureEnclaveMayStall() const { return hookSet_.load(); }

void DeviceModel::setSecureEnclaveHook(SecureEnclaveHook hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    hookSet_.store(static_cast<bool>(hook));
    secureEnclaveHook_ = std::move(hook);
}

void DeviceModel::runSecureEnclaveHook(std::string_view step) const {
    // Asked at every key operation from any thread: without a hook no lock is taken.
    if (!hookSet_.load()) return;
    // The hook is copied under the lock but called outside it, so a hook that stalls blocks no
    // other user of the model and may itself call methods that lock.
    SecureEnclaveHook hook;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hook = secureEnclaveHook_;
    }
    // The hook may have been removed between the flag test and the copy.
    if (hook) hook(step);
}

DeviceModel::Facts DeviceModel::facts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return facts_;
}

void DeviceModel::setFacts(const Facts& facts) {
    std::lock_guard<std::mutex> lock(mutex_);
    facts_ = facts;
}

// Changes one field under the lock; reading facts and setting them back could undo another
// thread's change in between.
void DeviceModel::setBatteryMonitoringEnabled(bool enabled) {
    std::lock_guard<std::mutex> lock(mutex_);
    facts_.batteryMonitoringEnabled = enabled;
}

// Compares runs of digits as numbers and everything else byte by byte, so "9.3" comes before
// "10.0" and "1.02" equals "1.2".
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
            // With leading zeros gone, the longer run is the larger number and equal lengths
            // compare as text. Nothing is converted to an integer, so long runs cannot overflow.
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
    // When one text runs out first, the longer one is greater: "10.0" comes after "10", not level
    // with it.
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

}  // namespace platform
