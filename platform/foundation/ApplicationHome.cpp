#include "platform/foundation/ApplicationHome.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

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

constexpr const char* kDataFolders[] = {"Documents", "Library/Preferences", "Library/Caches"};
// Every folder the stored files are written to, the home itself included ("Documents/Wayvell"
// holds the wayfinding resources' pointer to the version in use).
constexpr const char* kStoredFileFolders[] = {"",          "Library",           "Library/Preferences",
                                              "Library/Caches", "Library/Keychains", "Documents",
                                              "Documents/patients", "Documents/Wayvell"};

struct Claim {
    int fd = -1;
    std::string path;
};

Claim& claimSlot() {
    static Claim claim;
    return claim;
}

void createFolders(const std::string& home) {
    for (const char* sub : kDataFolders) {
        if (!fs::createDirectory(fs::joinPath(home, sub), true)) {
            logWarning("ApplicationHome", "cannot create " + fs::joinPath(home, sub));
        }
    }
}

// Removes the temporary files a write left when its process was killed mid-way
// ("<name>.tmp-<pid>-<n>", see fs::writeFileAtomic) of every process but this one; only for
// the folders of a claimed home, whose writers are gone. The number removed.
size_t removeStaleTemporaries(const std::string& folder) {
    const std::string own = std::to_string(::getpid());
    size_t removed = 0;
    for (const auto& name : fs::listDirectory(folder)) {
        // "<name>.tmp-<pid>-<n>": digits, a dash, digits at the end.
        size_t mark = name.rfind(".tmp-");
        if (mark == std::string::npos || mark == 0) continue;
        const std::string tail = name.substr(mark + 5);
        size_t dash = tail.find('-');
        if (dash == std::string::npos || dash == 0 || dash + 1 == tail.size()) continue;
        const std::string pid = tail.substr(0, dash);
        const std::string count = tail.substr(dash + 1);
        auto digits = [](const std::string& text) {
            return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
        };
        if (!digits(pid) || !digits(count) || pid == own) continue;
        const std::string path = fs::joinPath(folder, name);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlink(path.c_str()) == 0) ++removed;
    }
    return removed;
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

std::optional<std::string> ApplicationHome::claim() {
    std::lock_guard<std::mutex> lock(homeMutex());
    std::string home = homeSlot().empty() ? fromEnvironment() : homeSlot();
    Claim& held = claimSlot();
    if (held.fd >= 0 && held.path == home) return std::nullopt;
    const std::string named = "the application home " + home;
    struct stat st {};
    const bool existed = ::stat(home.c_str(), &st) == 0;
    if (existed && !S_ISDIR(st.st_mode)) return named + " is not a folder";
    if (!fs::createDirectory(home, true)) return named + " cannot be created: " + std::strerror(errno);
    std::string lockPath = fs::joinPath(home, "home.lock");
    // Opened without creating first: a second program on a home that has its lock file
    // writes nothing at all.
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return named + " cannot be written (" + lockPath + ": " + std::strerror(errno) + ")";
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return named + " is in use by another program (" + lockPath + " is locked)";
        return named + " cannot be locked (" + lockPath + ": " + std::strerror(error) + ")";
    }
    // Every data folder must take a new file, or the program would run on and lose
    // whatever it stores there.
    for (const char* sub : kDataFolders) {
        std::string folder = fs::joinPath(home, sub);
        std::string probe = fs::joinPath(folder, ".write-check");
        int pf = fs::createDirectory(folder, true) ? ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)
                                                   : -1;
        if (pf < 0) {
            int error = errno;
            ::flock(fd, LOCK_UN);
            ::close(fd);
            return named + " cannot be written (" + folder + ": " + std::strerror(error) + ")";
        }
        ::close(pf);
        ::unlink(probe.c_str());
    }
    if (held.fd >= 0) ::close(held.fd);
    held.fd = fd;
    held.path = home;
    homeSlot() = home;
    // With the home held, no other program writes here: temporaries of earlier ones were
    // left by a kill mid-write and hold stored data (defaults, the keychain) in the open. A
    // home made just now has none.
    size_t stale = 0;
    if (existed) {
        for (const char* sub : kStoredFileFolders) stale += removeStaleTemporaries(fs::joinPath(home, sub));
    }
    if (stale > 0) logWarning("ApplicationHome", "removed " + std::to_string(stale) + " unfinished write(s) of earlier runs");
    return std::nullopt;
}

void ApplicationHome::releaseClaimForTesting() {
    std::lock_guard<std::mutex> lock(homeMutex());
    Claim& held = claimSlot();
    if (held.fd >= 0) ::close(held.fd);
    held = Claim{};
}

void ApplicationHome::resetForTesting() {
    std::lock_guard<std::mutex> lock(homeMutex());
    homeSlot().clear();
}

}  // namespace platform
