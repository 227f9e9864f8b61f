#include "platform/web/RealWebEngine.h"

#include <dlfcn.h>

#include <mutex>

#include "platform/foundation/FileManager.h"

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

}  // namespace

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
