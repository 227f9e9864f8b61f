/*
 * Stores a path as a small JSON record and reads it back, checking that the file exists both
 * times. It also reports free disk space, which a test can replace with a fixed answer guarded by
 * diskMutex.
 */
#include "platform/foundation/Bookmark.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <mutex>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Json.h"

namespace platform {
namespace {
std::mutex diskMutex;
// The outer optional says whether an answer is fixed; the inner one is that answer, where none
// imitates a failed query.
std::optional<std::optional<uint64_t>> fixedAnswer;
}  // namespace

std::optional<Bytes> bookmarkDataForPath(const std::string& path) {
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) return std::nullopt;
    Json record = {{"path", path}, {"inode", static_cast<uint64_t>(info.st_ino)}};
    std::string text = json::compact(record);
    return Bytes(text.begin(), text.end());
}

std::optional<std::string> resolveBookmark(const Bytes& data) {
    auto record = json::parseObject(std::string(data.begin(), data.end()));
    if (!record || !record->contains("path") || !(*record)["path"].is_string()) return std::nullopt;
    std::string path = (*record)["path"].get<std::string>();
    if (!fs::fileExists(path)) return std::nullopt;
    return path;
}

std::optional<uint64_t> freeDiskSpace(const std::string& path) {
    {
        std::lock_guard lock(diskMutex);
        if (fixedAnswer) return *fixedAnswer;
    }
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
    // Both factors are widened before multiplying, so the product is computed in 64 bits: 1000
    // blocks of 4096 bytes give 4096000.
    return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}

void setFreeDiskSpaceForTesting(std::optional<std::optional<uint64_t>> answer) {
    std::lock_guard lock(diskMutex);
    fixedAnswer = answer;
}

}  // namespace platform
