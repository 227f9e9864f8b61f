/*
 * Finds the folder that holds the framework's resources and loads files from it by name. An image
 * request goes through path, which asks folder for the location on each call, so a changed
 * override takes effect at once. That override is shared state, read and written under one mutex.
 */
#include "wayfinding-framework/FrameworkResources.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

#include "platform/foundation/FileManager.h"
#include "wayfinding-framework/ResourceNames.h"

#ifndef WAYVELL_SOURCE_RESOURCES
#define WAYVELL_SOURCE_RESOURCES ""
#endif

namespace wayvell {
namespace {

std::mutex& folderMutex() {
    static std::mutex m;
    return m;
}
std::string& overrideFolder() {
    static std::string folder;
    return folder;
}

std::string besideLibrary() {
    Dl_info info{};
    // Looking up this function's own address yields the file this code was loaded from.
    if (dladdr(reinterpret_cast<void*>(&besideLibrary), &info) == 0 || !info.dli_fname) return {};
    std::string file = info.dli_fname;
    auto slash = file.rfind('/');
    if (slash == std::string::npos) return {};
    return platform::fs::joinPath(file.substr(0, slash), "WayvellFramework.bundle");
}

}  // namespace

std::string FrameworkResources::folder() {
    {
        std::lock_guard lock(folderMutex());
        if (!overrideFolder().empty()) return overrideFolder();
    }
    // Comes after the override but before the bundle; an empty variable counts as unset.
    if (const char* env = std::getenv("VELMORA_WAYVELL_RESOURCES"); env && *env) return env;
    // The location is worked out once, while the directory's existence is checked on each call
    // that gets here.
    static const std::string beside = besideLibrary();
    if (!beside.empty() && platform::fs::isDirectory(beside)) return beside;
    return WAYVELL_SOURCE_RESOURCES;
}

void FrameworkResources::setFolderForTesting(const std::string& folder) {
    std::lock_guard lock(folderMutex());
    overrideFolder() = folder;
}

std::optional<std::string> FrameworkResources::path(const std::string& name) {
    // Slashes and ".." are refused, so the joined path names a direct entry of the folder.
    if (!isPlainName(name)) return std::nullopt;
    std::string p = platform::fs::joinPath(folder(), name);
    if (!platform::fs::fileExists(p)) return std::nullopt;
    return p;
}

std::shared_ptr<platform::Image> FrameworkResources::image(const std::string& name) {
    auto p = path(name);
    if (!p) return nullptr;
    auto data = platform::fs::readFile(*p);
    if (!data) return nullptr;
    auto image = platform::Image::fromData(*data);
    return image;
}

}  // namespace wayvell
