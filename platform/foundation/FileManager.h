#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PlatformExport.h"
#include "platform/foundation/Base64.h"

namespace platform {
namespace fs {

PLATFORM_EXPORT bool fileExists(const std::string& path);
PLATFORM_EXPORT bool isDirectory(const std::string& path);
PLATFORM_EXPORT std::optional<uint64_t> fileSize(const std::string& path);
PLATFORM_EXPORT std::optional<Bytes> readFile(const std::string& path);
PLATFORM_EXPORT std::optional<std::string> readTextFile(const std::string& path);
// Writes in place (a crash may leave a partial file).
PLATFORM_EXPORT bool writeFile(const std::string& path, const Bytes& data);
// Writes a temporary file beside the target and renames it over the target, so readers (and a
// relaunch after a crash) see the old or the new content, never a mix. `flushToDisk` also
// waits for the data to reach the disk before the rename and for the folder's new entry
// after it, which guards against power loss at the price of disk round trips per write.
PLATFORM_EXPORT bool writeFileAtomic(const std::string& path, const Bytes& data, bool flushToDisk = true);
// A file the user asked for (a picture, an export), replaced as writeFileAtomic replaces a
// stored file but created as any program's output is: readable as the umask allows (0666
// less the umask), where stored files are the user's alone.
PLATFORM_EXPORT bool writeOutputFile(const std::string& path, const Bytes& data);
// As writeFileAtomic, but the flush to disk (the file, then its folder) comes a moment later
// on a background thread, so that a burst of writes (start-up stores several settings) does
// not wait for the disk once per write. The new content outlives the process at once; the
// rename replaces the old file only with its data on file systems that order the two (ext4's
// default), and flushWrittenFiles() waits for the disk.
PLATFORM_EXPORT bool writeFileAtomicFlushingLater(const std::string& path, const Bytes& data);
// Waits until every file written by writeFileAtomicFlushingLater so far is on the disk with
// its folder; false when a flush failed since the last call.
PLATFORM_EXPORT bool flushWrittenFiles();
// Creates the file with the data (mode 0600) only when nothing is at the path yet; the file
// appears whole or not at all, flushed to disk with its folder. False when something was
// there already (see `existed`) or the write failed.
PLATFORM_EXPORT bool createFileExclusive(const std::string& path, const Bytes& data, bool* existed = nullptr);
// createFileExclusive in two steps, for a caller that wants the slow one on another thread:
// the data is written beside the path when made (not flushed); commit() flushes it, puts it
// at the path only when nothing is there (see `existed`) and flushes the folder. Nothing
// appears at the path before its data is on the disk; a temporary never committed is removed.
class PLATFORM_EXPORT StagedFile {
public:
    StagedFile(const std::string& path, const Bytes& data);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    // Once; false when the write failed, something was at the path or a flush failed.
    bool commit(bool* existed = nullptr);

private:
    std::string path_;
    std::string temp_;
    int fd_ = -1;
    bool written_ = false;
};
// Moves a stored file that cannot be read out of the way, byte for byte, to
// "<path>.unreadable-<UTC time>" (a number added when that name is taken), flushing the
// folder. The new path, or none when the move failed.
std::optional<std::string> keepUnreadable(const std::string& path, double wallSeconds);
// Waits until the folder's entries (a rename, a new file) are on the disk.
PLATFORM_EXPORT bool syncFolder(const std::string& path);
// Makes writeFileAtomic stop half-way for the targets the predicate picks, as a full disk or
// a killed process would (the temporary file is cleaned up; the target is untouched); an
// empty predicate ends it.
PLATFORM_EXPORT void setWriteFailureForTesting(std::function<bool(const std::string& path)> failHalfWay);
// Told the path of every file or folder flushed to disk (tests check that stored files are).
PLATFORM_EXPORT void setSyncObserverForTesting(std::function<void(const std::string& path)> observer);
// Without intermediates the parent must exist and the folder must not; with them, an
// existing folder is success. New folders are private to the user (0700).
PLATFORM_EXPORT bool createDirectory(const std::string& path, bool intermediates);
// Removes a file or a folder with its content; false when nothing was there.
PLATFORM_EXPORT bool removeItem(const std::string& path);
// Entry names (not paths), sorted; empty when the folder is missing.
PLATFORM_EXPORT std::vector<std::string> listDirectory(const std::string& path);
// a + "/" + b, without doubling the separator.
PLATFORM_EXPORT std::string joinPath(const std::string& a, const std::string& b);
// A name from outside (a page, a server, a stored file) that names one entry directly inside
// a folder when joined to it: not empty, not "." or ".." (the folder itself, its parent), no
// "/" or "\" (a Windows peer's separator), no NUL (the name would end early), at most 255
// bytes (longer names no file system here takes).
PLATFORM_EXPORT bool isPlainFileName(std::string_view name);

}  // namespace fs

using fs::createDirectory;
using fs::fileExists;
using fs::listDirectory;
using fs::readFile;
using fs::removeItem;
using fs::writeFileAtomic;

}  // namespace platform
