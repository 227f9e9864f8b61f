#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Base64.h"

namespace platform {
namespace fs {

bool fileExists(const std::string& path);
bool isDirectory(const std::string& path);
std::optional<uint64_t> fileSize(const std::string& path);
std::optional<Bytes> readFile(const std::string& path);
std::optional<std::string> readTextFile(const std::string& path);
// Writes in place (a crash may leave a partial file).
bool writeFile(const std::string& path, const Bytes& data);
// Writes a temporary file beside the target and renames it over the target, so readers (and a
// relaunch after a crash) see the old or the new content, never a mix. `flushToDisk` also
// waits for the data to reach the disk before the rename, which guards against power loss at
// the price of a disk round trip per write.
bool writeFileAtomic(const std::string& path, const Bytes& data, bool flushToDisk = true);
// Without intermediates the parent must exist and the folder must not; with them, an
// existing folder is success.
bool createDirectory(const std::string& path, bool intermediates);
// Removes a file or a folder with its content; false when nothing was there.
bool removeItem(const std::string& path);
// Entry names (not paths), sorted; empty when the folder is missing.
std::vector<std::string> listDirectory(const std::string& path);
// a + "/" + b, without doubling the separator.
std::string joinPath(const std::string& a, const std::string& b);

}  // namespace fs

using fs::createDirectory;
using fs::fileExists;
using fs::listDirectory;
using fs::readFile;
using fs::removeItem;
using fs::writeFileAtomic;

}  // namespace platform
