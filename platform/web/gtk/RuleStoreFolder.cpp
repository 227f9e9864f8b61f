#include "platform/web/gtk/RuleStoreFolder.h"

#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>

namespace platform::webkitgtk {

namespace {

struct UnfinishedFolders {
    std::mutex mutex;
    std::set<std::string> folders;
    bool removedAtExit = false;
};

// Never destroyed: the exit handler reads it after static objects may be gone.
UnfinishedFolders& unfinishedFolders() {
    static auto* held = new UnfinishedFolders();
    return *held;
}

void removeFolderTree(const std::string& folder) {
    // The engine's compile may still be writing into it at exit: a file it makes between the
    // removal of the files and of the folder leaves the folder standing, so the removal is made
    // again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        if (!std::filesystem::exists(folder, ignored)) return;
    }
}

void removeUnfinishedFoldersAtExit() {
    auto& held = unfinishedFolders();
    std::lock_guard lock(held.mutex);
    for (const auto& folder : held.folders) removeFolderTree(folder);
    held.folders.clear();
}

}  // namespace

std::optional<std::string> makeRuleStoreFolder() {
    gchar* made = g_dir_make_tmp("velmora-rules-XXXXXX", nullptr);
    if (!made) return std::nullopt;
    std::string folder = made;
    g_free(made);
    auto& held = unfinishedFolders();
    std::lock_guard lock(held.mutex);
    if (!held.removedAtExit) {
        held.removedAtExit = true;
        std::atexit(removeUnfinishedFoldersAtExit);
    }
    held.folders.insert(folder);
    return folder;
}

void removeRuleStoreFolder(const std::string& folder) {
    auto& held = unfinishedFolders();
    std::lock_guard lock(held.mutex);
    removeFolderTree(folder);
    held.folders.erase(folder);
}

}  // namespace platform::webkitgtk
