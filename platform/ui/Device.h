#pragma once
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/PlatformExport.h"
#include "platform/ui/Geometry.h"

namespace platform {

// The main screen. Everything is settable so that tests can pick a device.
class PLATFORM_EXPORT Screen {
public:
    static Screen& main();
    // A 375 x 812 point screen at scale 3, brightness 0.5, status bar 44 points.
    static void resetForTesting();

    Rect bounds() const;
    void setSize(Size size);
    double scale() const;
    void setScale(double scale);
    // The bounds below the status bar.
    Rect applicationFrame() const;
    void setStatusBarHeight(double height);
    double brightness() const;
    // Clamped to 0..1; the observer (the scenario journal) hears each value set.
    void setBrightness(double value);
    void setBrightnessObserver(std::function<void(double)> observer);
    std::function<void(double)> brightnessObserver() const;

private:
    mutable std::mutex mutex_;
    Size size_{375, 812};
    double scale_ = 3;
    double statusBar_ = 44;
    double brightness_ = 0.5;
    std::function<void(double)> brightnessObserver_;
};

enum class UserInterfaceIdiom { Phone, Pad };

// The device and its system.
class PLATFORM_EXPORT Device {
public:
    static Device& current();
    // A phone on the default system version "14.2" with the home's vendor identifier and
    // languages ["en-US"].
    static void resetForTesting();

    // Upper-case UUID text; none when the device gives none. Unless a test sets one, a
    // random UUID made once for the application home and kept in
    // "<home>/Library/vendor-identifier", so every installation has its own.
    // Made on the first launch, it is handed out only once it is on the disk with its folder,
    // so that no crash can change an identifier a page or a server has seen.
    std::optional<std::string> identifierForVendor() const;
    // Makes the home's identifier on a thread of its own when the home has none yet, so that
    // its flush to disk runs beside the rest of the launch; identifierForVendor waits for it.
    // The program calls it as soon as the home is claimed.
    void prepareIdentifierForVendor();
    // Replaces the home's identifier for this process (tests).
    void setIdentifierForVendor(std::optional<std::string> uuid);
    std::string systemName() const { return "iOS"; }
    // The one system version setting, shared with the security stand-ins' DeviceModel.
    std::string systemVersion() const;
    void setSystemVersion(const std::string& version);
    // Numeric, part by part ("10.3" is at least "9.0").
    bool systemVersionAtLeast(const std::string& version) const;
    std::string model() const;
    UserInterfaceIdiom userInterfaceIdiom() const;
    void setUserInterfaceIdiom(UserInterfaceIdiom idiom);
    // The user's preferred languages, most preferred first ("ko-KR", "en"): the user default
    // "AppleLanguages" (the system registers ["ko-KR"], see registerSystemDefaults).
    std::vector<std::string> preferredLanguages() const;
    // Stores the list under "AppleLanguages".
    void setPreferredLanguages(std::vector<std::string> languages);
    // The hardware model identifier ("iPhone10,3"); this machine's architecture by default.
    std::string machineIdentifier() const;
    void setMachineIdentifier(const std::string& identifier);
    // Registers what the system's global domain answers in the standard user defaults
    // ("AppleLanguages" = ["ko-KR"]). The program calls it at start, test fixtures after each
    // reset of the defaults.
    static void registerSystemDefaults();

    // -1, 0 or 1 comparing dotted version texts numerically; missing parts count as 0.
    static int compareVersions(const std::string& a, const std::string& b);

private:
    mutable std::mutex mutex_;
    bool vendorIdSet_ = false;  // by a test: vendorId_ holds it
    std::optional<std::string> vendorId_;
    mutable std::string vendorIdHome_;  // the home vendorIdFromHome_ belongs to
    mutable std::optional<std::string> vendorIdFromHome_;
    bool vendorIdPreparing_ = false;  // a thread makes the home's identifier
    mutable std::condition_variable vendorIdPrepared_;
    UserInterfaceIdiom idiom_ = UserInterfaceIdiom::Phone;
    std::vector<std::string> languages_{"ko-KR"};
    std::string machine_;
};

}  // namespace platform
