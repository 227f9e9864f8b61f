#include "platform/foundation/ApplicationHome.h"

#include <dirent.h>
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
#include <vector>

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
// Stored files are written atomically in many folders of the home (the defaults, the keychain,
// the offline store, the wayfinding pointer, enrolments, saved answers...): the sweep walks the
// whole home rather than a list that every new writer would have to join. Deep enough for
// every folder the application makes, bounded so a link loop or a deep tree cannot hold the start.
constexpr int kSweepDepth = 6;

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

bool isStaleTemporaryName(const std::string& name, const std::string& ownPid) {
    // "<name>.tmp-<pid>-<n>": digits, a dash, digits at the end.
    size_t mark = name.rfind(".tmp-");
    if (mark == std::string::npos || mark == 0) return false;
    const std::string tail = name.substr(mark + 5);
    size_t dash = tail.find('-');
    if (dash == std::string::npos || dash == 0 || dash + 1 == tail.size()) return false;
    const std::string pid = tail.substr(0, dash);
    const std::string count = tail.substr(dash + 1);
    auto digits = [](const std::string& text) {
        return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
    };
    return digits(pid) && digits(count) && pid != ownPid;
}

// Removes the temporary files a write left when its process was killed mid-way
// ("<name>.tmp-<pid>-<n>", see fs::writeFileAtomic) of every process but this one, in the
// folder and the folders below it (links are not followed); only for a claimed home, whose
// writers are gone. The number removed.
size_t removeStaleTemporaries(const std::string& folder, const std::string& ownPid, int depth) {
    size_t removed = 0;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    std::vector<std::string> below;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        unsigned char type = entry->d_type;
        const bool stale = isStaleTemporaryName(name, ownPid);
        if (type == DT_UNKNOWN && (stale || depth > 0)) {
            struct stat st {};
            if (::lstat(fs::joinPath(folder, name).c_str(), &st) != 0) continue;
            type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
        }
        if (type == DT_REG && stale) {
            if (::unlink(fs::joinPath(folder, name).c_str()) == 0) ++removed;
        } else if (type == DT_DIR && depth > 0) {
            below.push_back(name);
        }
    }
    ::closedir(dir);
    for (const auto& name : below) removed += removeStaleTemporaries(fs::joinPath(folder, name), ownPid, depth - 1);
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
        stale = removeStaleTemporaries(home, std::to_string(::getpid()), kSweepDepth);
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
