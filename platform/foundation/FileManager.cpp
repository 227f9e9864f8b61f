#include "platform/foundation/FileManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace platform::fs {

namespace stdfs = std::filesystem;

bool fileExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && stdfs::exists(path, ec);
}

bool isDirectory(const std::string& path) {
    std::error_code ec;
    return !path.empty() && stdfs::is_directory(path, ec);
}

std::optional<uint64_t> fileSize(const std::string& path) {
    std::error_code ec;
    auto size = stdfs::file_size(path, ec);
    if (ec) return std::nullopt;
    return static_cast<uint64_t>(size);
}

std::optional<Bytes> readFile(const std::string& path) {
    if (path.empty() || isDirectory(path)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return data;
}

std::optional<std::string> readTextFile(const std::string& path) {
    auto data = readFile(path);
    if (!data) return std::nullopt;
    return textOf(*data);
}

namespace {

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

bool writeFileAtomic(const std::string& path, const Bytes& data, bool flushToDisk) {
    if (path.empty() || isDirectory(path)) return false;
    static std::atomic<uint64_t> counter{0};
    // Unique per process and call, so two writers of the same file never share a temporary.
    std::string temp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = writeAll(fd, data) && (!flushToDisk || ::fsync(fd) == 0);
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

bool createDirectory(const std::string& path, bool intermediates) {
    if (path.empty()) return false;
    if (intermediates) {
        std::error_code ec;
        stdfs::create_directories(path, ec);
        return isDirectory(path);
    }
    return ::mkdir(path.c_str(), 0700) == 0;
}

bool removeItem(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    if (!stdfs::exists(stdfs::symlink_status(path, ec))) return false;
    return stdfs::remove_all(path, ec) > 0 && !ec;
}

std::vector<std::string> listDirectory(const std::string& path) {
    std::vector<std::string> names;
    std::error_code ec;
    for (stdfs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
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

}  // namespace platform::fs
