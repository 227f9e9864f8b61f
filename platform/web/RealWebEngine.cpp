#include "platform/web/RealWebEngine.h"

#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/ProgramEnd.h"

namespace platform {

namespace {

constexpr const char* kModuleName = "libvelmora_webkitgtk.so";
constexpr const char* kInstallEntry = "velmora_webkitgtk_install";
using InstallEntry = bool (*)(const WebKitGtkOptions*);

// The module beside this library first (a build tree, an installed bundle), then wherever the
// dynamic loader looks.
void* openModule(std::string* error) {
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&installRealWebEngine), &self) != 0 && self.dli_fname) {
        std::string path = self.dli_fname;
        auto slash = path.rfind('/');
        std::string besides = (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/" + kModuleName;
        if (fs::fileExists(besides)) {
            if (void* handle = dlopen(besides.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
            if (error) *error = dlerror();
            return nullptr;
        }
    }
    void* handle = dlopen(kModuleName, RTLD_NOW | RTLD_LOCAL);
    if (!handle && error) *error = dlerror();
    return handle;
}

// The engine's helpers among this process's children: their names ("WebKitWebProcess",
// "WebKitNetworkProcess", shortened by the kernel) start with "WebKit".
std::vector<pid_t> engineHelpers() {
    std::vector<pid_t> found;
    DIR* processes = ::opendir("/proc");
    if (!processes) return found;
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(processes)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || !end || *end != '\0') continue;
        auto stat = fs::readTextFile("/proc/" + std::string(entry->d_name) + "/stat");
        if (!stat) continue;
        // "PID (NAME) STATE PPID ...": the name may hold blanks and parentheses.
        const auto open = stat->find('(');
        const auto close = stat->rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        const std::string name = stat->substr(open + 1, close - open - 1);
        char state = 0;
        long parent = 0;
        if (std::sscanf(stat->c_str() + close + 1, " %c %ld", &state, &parent) != 2) continue;
        if (parent == self && name.rfind("WebKit", 0) == 0) found.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(processes);
    return found;
}

// Whether the child has ended: reaped here, or already by whoever else waits for it (GLib).
bool ended(pid_t pid) {
    const pid_t reaped = ::waitpid(pid, nullptr, WNOHANG);
    return reaped == pid || (reaped < 0 && errno == ECHILD);
}

}  // namespace

void endRealWebEngineProcesses() {
    const auto helpers = engineHelpers();
    for (pid_t pid : helpers) ::kill(pid, SIGKILL);
    // A killed process ends at once unless the kernel holds it in a system call for a moment;
    // the bound only keeps a stuck one from holding the program's end.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(ProgramEnd::kHelperProcessSeconds));
    for (pid_t pid : helpers)
        while (!ended(pid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

bool installRealWebEngine(const WebKitGtkOptions& options, std::string* error) {
    // Loaded once and kept: the toolkit cannot be unloaded.
    static std::mutex mutex;
    static InstallEntry install = nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    if (!install) {
        void* module = openModule(error);
        if (!module) return false;
        install = reinterpret_cast<InstallEntry>(dlsym(module, kInstallEntry));
        if (!install) {
            if (error) *error = std::string(kModuleName) + " has no " + kInstallEntry;
            return false;
        }
    }
    if (!install(&options)) {
        if (error) *error = "no display could be opened";
        return false;
    }
    return true;
}

}  // namespace platform
