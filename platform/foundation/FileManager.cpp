#include "platform/foundation/FileManager.h"

#include "platform/foundation/BatchFlusher.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <ctime>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace platform::fs {

namespace stdfs = std::filesystem;

// One stat call each: the start asks these of its home, bundle and stored files dozens of
// times before its first page.
bool fileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<uint64_t> fileSize(const std::string& path) {
    std::error_code ec;
    auto size = stdfs::file_size(path, ec);
    if (ec) return std::nullopt;
    return static_cast<uint64_t>(size);
}

std::optional<Bytes> readFile(const std::string& path) {
    if (path.empty()) return std::nullopt;
    // Plain reads, not a file stream: the start reads its bundle, settings and stored files
    // before its first page, and a stream sets up the standard library's locale first.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    Bytes data;
    if (S_ISREG(st.st_mode) && st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
    uint8_t chunk[16384];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        data.insert(data.end(), chunk, chunk + n);
    }
    ::close(fd);
    return data;
}

std::optional<std::string> readTextFile(const std::string& path) {
    auto data = readFile(path);
    if (!data) return std::nullopt;
    return textOf(*data);
}

namespace {

std::mutex& syncObserverMutex() {
    static std::mutex m;
    return m;
}

std::function<void(const std::string&)>& syncObserver() {
    static std::function<void(const std::string&)> observer;
    return observer;
}

// fsync with the test observer told.
bool syncDescriptor(int fd, const std::string& path) {
    bool ok = ::fsync(fd) == 0;
    std::function<void(const std::string&)> observer;
    {
        std::lock_guard<std::mutex> lock(syncObserverMutex());
        observer = syncObserver();
    }
    if (ok && observer) observer(path);
    return ok;
}

std::string parentOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string temporaryBeside(const std::string& path) {
    static std::atomic<uint64_t> counter{0};
    // Unique per process and call, so two writers of the same file never share a temporary.
    return path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

bool writeAll(int fd, const Bytes& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool writeFile(const std::string& path, const Bytes& data) {
    if (path.empty()) return false;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = writeAll(fd, data);
    ok = (::close(fd) == 0) && ok;
    return ok;
}

namespace {
std::mutex writeFailureMutex;
std::function<bool(const std::string&)> writeFailure;

bool failWriteHalfWay(const std::string& path) {
    std::lock_guard lock(writeFailureMutex);
    return writeFailure && writeFailure(path);
}
}  // namespace

namespace {

// The files written with writeFileAtomicFlushingLater, each flushed and then its folder.
struct WrittenFilesBatch {
    std::vector<std::string> files;

    bool flush() const {
        bool ok = true;
        std::vector<std::string> folders;
        for (const std::string& file : files) {
            // A file removed since is not an error; one that cannot be flushed is.
            int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                ok = syncDescriptor(fd, file) && ok;
                ::close(fd);
            } else if (errno != ENOENT) {
                ok = false;
            }
            const std::string folder = parentOf(file);
            if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
        }
        // A folder removed since (its home went with it) is not an error either.
        for (const std::string& folder : folders) {
            if (!syncFolder(folder) && isDirectory(folder)) ok = false;
        }
        return ok;
    }
};
using WrittenFilesFlusher = BatchFlusher<WrittenFilesBatch>;

}  // namespace

bool writeFileAtomicFlushingLater(const std::string& path, const Bytes& data) {
    if (!writeFileAtomic(path, data, false)) return false;
    WrittenFilesFlusher::shared().request([&path](WrittenFilesBatch& batch) {
        if (std::find(batch.files.begin(), batch.files.end(), path) == batch.files.end()) batch.files.push_back(path);
    });
    return true;
}

bool flushWrittenFiles() { return WrittenFilesFlusher::shared().synchronize(); }

void setWriteFailureForTesting(std::function<bool(const std::string& path)> failHalfWay) {
    std::lock_guard lock(writeFailureMutex);
    writeFailure = std::move(failHalfWay);
}

namespace {

// writeFileAtomic with the new file's mode before the umask.
bool replaceFile(const std::string& path, const Bytes& data, bool flushToDisk, mode_t mode) {
    if (path.empty() || isDirectory(path)) return false;
    std::string temp = temporaryBeside(path);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return false;
    bool ok;
    if (failWriteHalfWay(path)) {
        writeAll(fd, Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(data.size() / 2)));
        ok = false;
    } else {
        ok = writeAll(fd, data) && (!flushToDisk || syncDescriptor(fd, temp));
    }
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // Without this the rename itself may be lost at a power cut, leaving the old file.
    if (flushToDisk) syncFolder(parentOf(path));
    return true;
}

}  // namespace

bool writeFileAtomic(const std::string& path, const Bytes& data, bool flushToDisk) {
    return replaceFile(path, data, flushToDisk, 0600);
}

bool writeOutputFile(const std::string& path, const Bytes& data) { return replaceFile(path, data, true, 0666); }

bool createFileExclusive(const std::string& path, const Bytes& data, bool* existed) {
    return StagedFile(path, data).commit(existed);
}

StagedFile::StagedFile(const std::string& path, const Bytes& data) : path_(path) {
    if (path_.empty()) return;
    temp_ = temporaryBeside(path_);
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ >= 0) written_ = writeAll(fd_, data);
}

StagedFile::~StagedFile() {
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(temp_.c_str());
}

bool StagedFile::commit(bool* existed) {
    if (existed) *existed = false;
    if (fd_ < 0) return false;
    bool ok = written_ && syncDescriptor(fd_, temp_);
    ok = (::close(fd_) == 0) && ok;
    fd_ = -1;
    // link() never replaces: of two processes creating the file at once, one wins and the
    // other reads the winner's file.
    if (ok && ::link(temp_.c_str(), path_.c_str()) != 0) {
        if (existed && errno == EEXIST) *existed = true;
        ok = false;
    }
    ::unlink(temp_.c_str());
    if (ok) syncFolder(parentOf(path_));
    return ok;
}

std::optional<std::string> keepUnreadable(const std::string& path, double wallSeconds) {
    std::time_t seconds = static_cast<std::time_t>(wallSeconds);
    std::tm utc{};
    if (!::gmtime_r(&seconds, &utc)) return std::nullopt;
    char stamp[32];
    if (std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc) == 0) return std::nullopt;
    std::string base = path + ".unreadable-" + stamp;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string target = attempt == 0 ? base : base + "-" + std::to_string(attempt);
        // link() + unlink() instead of rename(): an earlier kept file is never replaced.
        if (::link(path.c_str(), target.c_str()) == 0) {
            ::unlink(path.c_str());
            syncFolder(parentOf(path));
            return target;
        }
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

bool syncFolder(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = syncDescriptor(fd, path);
    ::close(fd);
    return ok;
}

void setSyncObserverForTesting(std::function<void(const std::string& path)> observer) {
    std::lock_guard<std::mutex> lock(syncObserverMutex());
    syncObserver() = std::move(observer);
}

namespace {

// Each missing folder of the chain, private to the user: the deepest first, and a parent only
// when the folder cannot be made for its absence (a new home is a few calls, not one per
// folder from the root down).
bool createFolderChain(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) == 0) return true;
    if (errno == EEXIST) return isDirectory(path);
    if (errno != ENOENT) return false;
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return false;
    if (!createFolderChain(path.substr(0, slash))) return false;
    return ::mkdir(path.c_str(), 0700) == 0 || (errno == EEXIST && isDirectory(path));
}

}  // namespace

bool createDirectory(const std::string& path, bool intermediates) {
    if (path.empty()) return false;
    if (!intermediates) return ::mkdir(path.c_str(), 0700) == 0;
    if (isDirectory(path)) return true;
    return createFolderChain(path);
}

bool removeItem(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    if (!stdfs::exists(stdfs::symlink_status(path, ec))) return false;
    return stdfs::remove_all(path, ec) > 0 && !ec;
}

std::vector<std::string> listDirectory(const std::string& path) {
    std::vector<std::string> names;
    DIR* folder = path.empty() ? nullptr : ::opendir(path.c_str());
    if (!folder) return names;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(folder);
    std::sort(names.begin(), names.end());
    return names;
}

std::string joinPath(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    bool aSlash = a.back() == '/';
    bool bSlash = b.front() == '/';
    if (aSlash && bSlash) return a + b.substr(1);
    if (aSlash || bSlash) return a + b;
    return a + "/" + b;
}

bool isPlainFileName(std::string_view name) {
    return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace platform::fs
