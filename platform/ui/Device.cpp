/*
 * Answers what screen and device the app runs on, from two process-wide objects that each guard
 * their fields with a mutex. The vendor identifier is the involved part: it lives in a file in the
 * home's Library folder and is cached together with that folder's path. prepareIdentifierForVendor
 * reads it or writes a new one and leaves the flush to a detached thread; identifierForVendor
 * waits for that thread, or does the whole work itself. The flag vendorIdPreparing_ and the
 * condition variable vendorIdPrepared_ join the two. The system version is held outside the Device
 * object, and languages are looked for in UserDefaults first.
 */
#include "platform/ui/Device.h"

#include "platform/foundation/SystemVersion.h"
#include <sys/utsname.h>

#include "platform/foundation/UserDefaults.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "platform/crypto/Crypto.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"

namespace platform {

namespace {

// Accepts 36 characters with dashes at 8, 13, 18 and 23 and upper-case hex digits elsewhere. Lower
// case is refused, which matches what randomUuid writes.
bool isUuidText(const std::string& text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        char c = text[i];
        if (dash ? c != '-' : !(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

// A version 4 UUID in upper case, as the platform writes them.
std::string randomUuid() {
    Bytes b = crypto::randomBytes(16);
    b.resize(16);
    // The high half of byte 6 becomes the version: 0xAB turns into 0x4B.
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
    // The top two bits of byte 8 become 10, the variant: 0xC5 turns into 0x85.
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
    // 36 characters and the closing zero.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

std::optional<std::string> readVendorId(const std::string& path) {
    auto text = fs::readTextFile(path);
    // The text must be the identifier and nothing else; even a trailing line break makes it 37
    // characters and so unreadable.
    if (text && isUuidText(*text)) return text;
    return std::nullopt;
}

// Where the identifier is kept, its folder made should it be missing.
std::string vendorIdPathIn(const std::string& libraryPath) {
    fs::createDirectory(libraryPath, true);
    return fs::joinPath(libraryPath, "vendor-identifier");
}

// A new identifier, its file written beside its place in the home's Library and not yet
// flushed.
struct FreshVendorId {
    // Members are initialised in the order they are declared, and file is built from path and
    // identifier, so it must stay last.
    std::string path;
    std::string identifier;
    fs::StagedFile file;
    FreshVendorId(const std::string& libraryPath, std::string made)
        : path(vendorIdPathIn(libraryPath)), identifier(std::move(made)), file(path, bytesOf(identifier)) {}
};

// Flushes the fresh identifier and puts it in place; the identifier the home keeps.
std::optional<std::string> keepVendorId(FreshVendorId& fresh) {
    bool existed = false;
    // Where a file is already in place, the stored identifier wins over the fresh one, so that
    // whoever comes second answers the same as the first.
    if (fresh.file.commit(&existed)) return fresh.identifier;
    if (existed) {
        if (auto stored = readVendorId(fresh.path)) return stored;
        // A damaged file: replaced, since an identifier nobody can read identifies nothing.
        logError("Device", "unreadable vendor identifier " + fresh.path + "; a new one is made");
        if (fs::writeFileAtomic(fresh.path, bytesOf(fresh.identifier))) return fresh.identifier;
    }
    logError("Device", "the vendor identifier cannot be kept in " + fresh.path);
    // Still answered when it could not be stored: the caller caches it for this run, but a later
    // launch will not find it.
    return fresh.identifier;
}

// The home's identifier, made the first time and kept: the same on every launch, its own on
// every installation.
std::optional<std::string> vendorIdOfHome(const std::string& libraryPath) {
    // Reading comes first and makes no folder; that is left to FreshVendorId, which needs it for
    // writing.
    if (auto stored = readVendorId(fs::joinPath(libraryPath, "vendor-identifier"))) return stored;
    FreshVendorId fresh(libraryPath, randomUuid());
    return keepVendorId(fresh);
}

}  // namespace

Screen& Screen::main() {
    // Allocated and not deleted, so it can still be used while other statics are destroyed at
    // exit.
    static auto* screen = new Screen();
    return *screen;
}

void Screen::resetForTesting() {
    Screen& s = main();
    std::lock_guard<std::mutex> lock(s.mutex_);
    s.size_ = Size{375, 812};
    s.scale_ = 3;
    s.statusBar_ = 44;
    s.brightness_ = 0.5;
    s.brightnessObserver_ = nullptr;
}

Rect Screen::bounds() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return Rect(Point{0, 0}, size_);
}

void Screen::setSize(Size size) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_ = size;
}

double Screen::scale() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return scale_;
}

void Screen::setScale(double scale) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Zero and negative scales are ignored and the old one stays.
    if (scale > 0) scale_ = scale;
}

Rect Screen::applicationFrame() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // With the reset values this is y 44 and height 812 - 44 = 768.
    return Rect(0, statusBar_, size_.width, size_.height - statusBar_);
}

void Screen::setStatusBarHeight(double height) {
    std::lock_guard<std::mutex> lock(mutex_);
    statusBar_ = std::max(0.0, height);
}

double Screen::brightness() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return brightness_;
}

void Screen::setBrightness(double value) {
    std::function<void(double)> observer;
    double clamped = std::clamp(value, 0.0, 1.0);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        brightness_ = clamped;
        // Copied under the lock but called after it is released: the mutex is not recursive, and
        // an observer reading brightness() would otherwise lock it twice. It receives the clamped
        // value, so 1.4 arrives as 1.
        observer = brightnessObserver_;
    }
    if (observer) observer(clamped);
}

void Screen::setBrightnessObserver(std::function<void(double)> observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    brightnessObserver_ = std::move(observer);
}

std::function<void(double)> Screen::brightnessObserver() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return brightnessObserver_;
}

Device& Device::current() {
    // Must outlive the detached thread of prepareIdentifierForVendor, which holds this pointer;
    // hence it is not deleted.
    static auto* device = new Device();
    return *device;
}

void Device::resetForTesting() {
    Device& d = current();
    std::unique_lock<std::mutex> lock(d.mutex_);
    // A running preparation is waited for, or its thread would write its identifier into the state
    // just reset.
    d.vendorIdPrepared_.wait(lock, [&] { return !d.vendorIdPreparing_; });
    d.vendorIdSet_ = false;
    d.vendorId_.reset();
    d.vendorIdHome_.clear();
    d.vendorIdFromHome_.reset();
    setCurrentSystemVersion(kDefaultSystemVersion);
    d.idiom_ = UserInterfaceIdiom::Phone;
    d.languages_ = {"ko-KR"};
    d.machine_.clear();
}

std::optional<std::string> Device::identifierForVendor() const {
    const std::string library = ApplicationHome::libraryPath();
    std::unique_lock<std::mutex> lock(mutex_);
    // An identifier set by hand, including none, is answered without waiting and without touching
    // the disk.
    if (vendorIdSet_) return vendorId_;
    vendorIdPrepared_.wait(lock, [this] { return !vendorIdPreparing_; });
    // The cache holds for one Library path; if the home has changed, the identifier is read or
    // made anew. The lock is kept throughout, so two callers cannot make two identifiers at once.
    if (library != vendorIdHome_ || !vendorIdFromHome_) {
        vendorIdFromHome_ = vendorIdOfHome(library);
        vendorIdHome_ = library;
    }
    return vendorIdFromHome_;
}

void Device::prepareIdentifierForVendor() {
    const std::string library = ApplicationHome::libraryPath();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Nothing to do when one was set by hand, is being made, or is already cached for this
        // home.
        if (vendorIdSet_ || vendorIdPreparing_ || (library == vendorIdHome_ && vendorIdFromHome_)) return;
        // Every launch but the first reads it back at once: no thread for that.
        if (auto stored = readVendorId(fs::joinPath(library, "vendor-identifier"))) {
            vendorIdFromHome_ = std::move(stored);
            vendorIdHome_ = library;
            return;
        }
        // Raised before the lock is released, so that callers from here on wait instead of making
        // an identifier of their own.
        vendorIdPreparing_ = true;
    }
    try {
        // Written here, a few calls; the thread flushes it, which is the wait for the disk,
        // and starts on that at once.
        auto fresh = std::make_shared<FreshVendorId>(library, randomUuid());
        // The thread shares ownership of the staged file, which must outlive this function.
        std::thread([this, library, fresh] {
            // Runs without the lock, so that the wait for the disk does not hold up the other
            // getters.
            auto made = keepVendorId(*fresh);
            std::lock_guard<std::mutex> lock(mutex_);
            // The result and its path are stored before the flag falls, all under one lock, so a
            // woken caller finds the cache complete.
            vendorIdFromHome_ = std::move(made);
            vendorIdHome_ = library;
            vendorIdPreparing_ = false;
            vendorIdPrepared_.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the first call makes it.
        std::lock_guard<std::mutex> lock(mutex_);
        vendorIdPreparing_ = false;
    }
}

void Device::setIdentifierForVendor(std::optional<std::string> uuid) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Separate from the value because none is a valid choice: it tells "set to nothing" from "not
    // set".
    vendorIdSet_ = true;
    vendorId_ = std::move(uuid);
}

std::string Device::systemVersion() const { return currentSystemVersion(); }

void Device::setSystemVersion(const std::string& version) { setCurrentSystemVersion(version); }

bool Device::systemVersionAtLeast(const std::string& version) const {
    // Compares by number, not as text: 13.10 is at least 13.9, and 13 is at least 13.0.
    return compareVersions(systemVersion(), version) >= 0;
}

std::string Device::model() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return idiom_ == UserInterfaceIdiom::Pad ? "iPad" : "iPhone";
}

UserInterfaceIdiom Device::userInterfaceIdiom() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return idiom_;
}

void Device::setUserInterfaceIdiom(UserInterfaceIdiom idiom) {
    std::lock_guard<std::mutex> lock(mutex_);
    idiom_ = idiom;
}

std::vector<std::string> Device::preferredLanguages() const {
    // A stored list wins even when it is empty or holds no strings; languages_ answers only when
    // there is no such array. Entries that are not strings are skipped.
    if (auto list = UserDefaults::standard().array("AppleLanguages")) {
        std::vector<std::string> languages;
        for (const auto& entry : *list)
            if (entry.is_string()) languages.push_back(entry.get<std::string>());
        return languages;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return languages_;
}

void Device::setPreferredLanguages(std::vector<std::string> languages) {
    // Written to the defaults as well, since preferredLanguages looks there first. The JSON copy
    // is made before the list is moved from.
    UserDefaults::standard().set("AppleLanguages", Json(languages));
    std::lock_guard<std::mutex> lock(mutex_);
    languages_ = std::move(languages);
}

std::string Device::machineIdentifier() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // A name set by hand takes the place of the system's; setting an empty one returns to what
    // uname reports.
    if (!machine_.empty()) return machine_;
    struct utsname name {};
    if (::uname(&name) != 0) return "";
    return name.machine;
}

void Device::setMachineIdentifier(const std::string& identifier) {
    std::lock_guard<std::mutex> lock(mutex_);
    machine_ = identifier;
}

void Device::registerSystemDefaults() {
    UserDefaults::standard().registerDefaults(Json{{"AppleLanguages", Json::array({"ko-KR"})}});
}

int Device::compareVersions(const std::string& a, const std::string& b) {
    auto parts = [](const std::string& text) {
        std::vector<long> out;
        size_t i = 0;
        // The <= lets an empty text or a trailing dot yield a last part of 0: "12." gives 12 and
        // 0.
        while (i <= text.size()) {
            size_t dot = text.find('.', i);
            if (dot == std::string::npos) dot = text.size();
            // Reads leading digits and stops at the first other character, so "4b" counts as 4 and
            // "beta" as 0.
            out.push_back(std::strtol(text.substr(i, dot - i).c_str(), nullptr, 10));
            i = dot + 1;
        }
        return out;
    };
    auto pa = parts(a), pb = parts(b);
    const size_t n = std::max(pa.size(), pb.size());
    // The shorter version is filled up with zeros, so 12 equals 12.0 and is less than 12.0.1.
    pa.resize(n, 0);
    pb.resize(n, 0);
    for (size_t i = 0; i < n; ++i)
        if (pa[i] != pb[i]) return pa[i] < pb[i] ? -1 : 1;
    return 0;
}

}  // namespace platform
