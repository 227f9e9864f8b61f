#include "platform/ui/Device.h"

#include <sys/utsname.h>

#include "platform/foundation/UserDefaults.h"

#include <algorithm>
#include <cstdlib>

namespace platform {

Screen& Screen::main() {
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
    if (scale > 0) scale_ = scale;
}

Rect Screen::applicationFrame() const {
    std::lock_guard<std::mutex> lock(mutex_);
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
    std::lock_guard<std::mutex> lock(mutex_);
    brightness_ = std::clamp(value, 0.0, 1.0);
}

Device& Device::current() {
    static auto* device = new Device();
    return *device;
}

void Device::resetForTesting() {
    Device& d = current();
    std::lock_guard<std::mutex> lock(d.mutex_);
    d.vendorId_ = std::string("6F3A2C1E-9B4D-4E7A-8C21-5D0F3B9A7E64");
    d.systemVersion_ = "14.2";
    d.idiom_ = UserInterfaceIdiom::Phone;
    d.languages_ = {"ko-KR"};
    d.machine_.clear();
}

std::optional<std::string> Device::identifierForVendor() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return vendorId_;
}

void Device::setIdentifierForVendor(std::optional<std::string> uuid) {
    std::lock_guard<std::mutex> lock(mutex_);
    vendorId_ = std::move(uuid);
}

std::string Device::systemVersion() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return systemVersion_;
}

void Device::setSystemVersion(const std::string& version) {
    std::lock_guard<std::mutex> lock(mutex_);
    systemVersion_ = version;
}

bool Device::systemVersionAtLeast(const std::string& version) const {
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
    UserDefaults::standard().set("AppleLanguages", Json(languages));
    std::lock_guard<std::mutex> lock(mutex_);
    languages_ = std::move(languages);
}

std::string Device::machineIdentifier() const {
    std::lock_guard<std::mutex> lock(mutex_);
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
        while (i <= text.size()) {
            size_t dot = text.find('.', i);
            if (dot == std::string::npos) dot = text.size();
            out.push_back(std::strtol(text.substr(i, dot - i).c_str(), nullptr, 10));
            i = dot + 1;
        }
        return out;
    };
    auto pa = parts(a), pb = parts(b);
    const size_t n = std::max(pa.size(), pb.size());
    pa.resize(n, 0);
    pb.resize(n, 0);
    for (size_t i = 0; i < n; ++i)
        if (pa[i] != pb[i]) return pa[i] < pb[i] ? -1 : 1;
    return 0;
}

}  // namespace platform
