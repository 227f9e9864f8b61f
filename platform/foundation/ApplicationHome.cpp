#include "platform/foundation/ApplicationHome.h"

#include <cstdlib>
#include <mutex>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"

namespace platform {

namespace {

std::mutex& homeMutex() {
    static std::mutex m;
    return m;
}

std::string& homeSlot() {
    static std::string path;
    return path;
}

std::string fromEnvironment() {
    if (const char* chosen = std::getenv("VELMORA_HOME"); chosen && *chosen) return chosen;
    const char* user = std::getenv("HOME");
    return fs::joinPath(user && *user ? user : "/tmp", ".velmora");
}

void createFolders(const std::string& home) {
    for (const char* sub : {"Documents", "Library/Preferences", "Library/Caches"}) {
        if (!fs::createDirectory(fs::joinPath(home, sub), true)) {
            logWarning("ApplicationHome", "cannot create " + fs::joinPath(home, sub));
        }
    }
}

}  // namespace

std::string ApplicationHome::path() {
    std::lock_guard<std::mutex> lock(homeMutex());
    std::string& home = homeSlot();
    if (home.empty()) {
        home = fromEnvironment();
        createFolders(home);
    }
    return home;
}

std::string ApplicationHome::documentsPath() { return fs::joinPath(path(), "Documents"); }
std::string ApplicationHome::libraryPath() { return fs::joinPath(path(), "Library"); }
std::string ApplicationHome::cachesPath() { return fs::joinPath(path(), "Library/Caches"); }
std::string ApplicationHome::preferencesPath() { return fs::joinPath(path(), "Library/Preferences"); }

void ApplicationHome::setPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(homeMutex());
    homeSlot() = path;
    if (!path.empty()) createFolders(path);
}

void ApplicationHome::resetForTesting() {
    std::lock_guard<std::mutex> lock(homeMutex());
    homeSlot().clear();
}

}  // namespace platform
