#include "platform/testing/PlatformTest.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/biometrics/FaceVoiceEngine.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Reachability.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/bluetooth/Bluetooth.h"
#include "platform/localauth/LAContext.h"
#include "platform/maps/MapView.h"
#include "platform/motion/Motion.h"
#include "platform/security/DeviceModel.h"
#include "platform/ui/Device.h"

namespace platform::testing {

namespace {

// A test that ends its process (a death test's child, which runs the test's set-up again in a
// process of its own and leaves by exit()) never reaches its tear-down: its folder goes at the
// process's exit instead. Only the process that made the folder removes it; a forked child
// shares its parent's folder and leaves it to the parent.
struct FolderAtExit {
    std::string path;
    pid_t owner = 0;
};

FolderAtExit& folderAtExit() {
    static FolderAtExit* folder = [] {
        auto* made = new FolderAtExit;
        std::atexit([] {
            const FolderAtExit& left = folderAtExit();
            if (left.path.empty() || left.owner != ::getpid()) return;
            std::error_code ignored;
            std::filesystem::remove_all(left.path, ignored);
        });
        return made;
    }();
    return *folder;
}

std::string makeTestRoot() {
    std::string base = std::filesystem::temp_directory_path().string();
    std::string pattern = fs::joinPath(base, "velmora-test-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot create a test folder under " << base;
        return "";
    }
    return pattern;
}

}  // namespace

void PlatformTest::SetUp() {
    clock = std::make_shared<ManualClock>();
    Clock::setCurrent(clock);
    MainQueue::resetForTesting();

    testRoot = makeTestRoot();
    folderAtExit() = FolderAtExit{testRoot, ::getpid()};
    home = fs::joinPath(testRoot, "home");
    bundlePath = fs::joinPath(testRoot, "bundle");
    fs::createDirectory(bundlePath, true);
    ApplicationHome::setPath(home);
    UserDefaults::resetForTesting();
    Device::registerSystemDefaults();
    NotificationCenter::resetForTesting();
    Bundle::resetForTesting();
    Bundle::main().setResourcePath(bundlePath);
    EditionSettings::resetForTesting();
    DeviceModel::resetForTesting();
    LocalAuthDevice::resetForTesting();
    // Tests have the face-and-voice engine; the program has it only when its setting says so.
    biometrics::SimulatedEngine::resetForTesting();
    BluetoothDevice::resetForTesting();
    MotionDevice::resetForTesting();
    MapServices::resetForTesting();
    Reachability::resetForTesting();
}

void PlatformTest::TearDown() {
    MainQueue::shared().runUntilIdle();
    MainQueue::resetForTesting();
    NotificationCenter::resetForTesting();
    UserDefaults::resetForTesting();
    Bundle::resetForTesting();
    EditionSettings::resetForTesting();
    DeviceModel::resetForTesting();
    LocalAuthDevice::resetForTesting();
    if (!testRoot.empty()) fs::removeItem(testRoot);
    folderAtExit() = FolderAtExit{};
    Clock::setCurrent(nullptr);
}

void PlatformTest::switchHome(const std::string& path) {
    home = path;
    ApplicationHome::setPath(path);
    UserDefaults::resetForTesting();
    Device::registerSystemDefaults();
}

void PlatformTest::relaunchDefaults() {
    UserDefaults::resetForTesting();
    Device::registerSystemDefaults();
}

}  // namespace platform::testing
