/*
 * Stores opaque records in an append-only file, reads them back, and has a shared background
 * thread put them on the disk. An append builds one buffer of length-prefixed records, writes it,
 * adds to size_ and then asks the flusher for a sync; reading walks the same framing and stops at
 * the first incomplete record. The open descriptor is shared with flush batches, so one that holds
 * it can still sync after a close or swap. size_ also marks where to cut back to when a write
 * fails.
 */
#include "platform/security/KeychainJournal.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "platform/foundation/BatchFlusher.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"

namespace platform {

namespace {
const char* const kJournalTag = "Keychain";
constexpr size_t kLengthSize = 4;
// A record longer than this is damage, not a record (the largest item is a few kilobytes).
constexpr uint32_t kLongestRecord = 16u << 20;
}  // namespace

namespace {

std::mutex flushObserverMutex;
std::function<void(int)> flushObserver;
std::atomic<bool> flushObserved{false};  // spares each flush the lock

// The observer is copied under the lock and called after its release, so it may itself replace the
// observer without deadlock. It is told before the sync, even one that then fails.
bool flushDescriptor(int fd) {
    if (flushObserved.load(std::memory_order_acquire)) {
        std::function<void(int)> observer;
        {
            std::lock_guard<std::mutex> lock(flushObserverMutex);
            observer = flushObserver;
        }
        if (observer) observer(fd);
    }
    return ::fdatasync(fd) == 0;
}

}  // namespace

struct KeychainJournal::File {
    int fd = -1;
    ~File() {
        if (fd >= 0) ::close(fd);
    }
};

namespace {

// Appended records reach the disk on the flusher's thread, so that a write does not wait for
// the disk. A record is safe from a crash of the process once written; the flush guards
// against losing the machine. Work that must follow the records already appended (a fold)
// runs on the same thread before the flush.
struct JournalFlushBatch {
    std::shared_ptr<KeychainJournal::File> file;
    std::vector<std::function<void()>> jobs;

    bool flush() const {
        for (const auto& job : jobs) job();
        if (!file || flushDescriptor(file->fd)) return true;
        logError(kJournalTag, "keychain journal cannot be flushed: " + std::to_string(errno));
        return false;
    }
};
using JournalFlusher = BatchFlusher<JournalFlushBatch>;

// A write may take only part of the data, so the loop goes on from where it stopped. An
// interrupted call is retried; a return of zero counts as failure rather than looping forever.
bool writeAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

KeychainJournal::Contents KeychainJournal::read(const std::string& path) {
    Contents contents;
    auto data = fs::readFile(path);
    if (!data) return contents;
    size_t offset = 0;
    while (data->size() - offset >= kLengthSize) {
        const uint8_t* head = data->data() + offset;
        const uint32_t length = static_cast<uint32_t>(head[0]) | (static_cast<uint32_t>(head[1]) << 8) |
                                (static_cast<uint32_t>(head[2]) << 16) | (static_cast<uint32_t>(head[3]) << 24);
        // The loop condition keeps this subtraction from wrapping. After a bad length the next
        // record's start is unknown, so reading ends: a 10-byte record (14 bytes framed) and 2
        // stray bytes give completeBytes 14 and a torn tail.
        if (length > kLongestRecord || data->size() - offset - kLengthSize < length) break;
        contents.records.emplace_back(head + kLengthSize, head + kLengthSize + length);
        offset += kLengthSize + length;
    }
    contents.completeBytes = offset;
    contents.tornTail = offset < data->size();
    return contents;
}

KeychainJournal::~KeychainJournal() { close(); }

bool KeychainJournal::open(const std::string& path, uint64_t keepBytes) {
    close();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // File owns the descriptor from here, so the early returns below close it.
    auto file = std::make_shared<File>();
    file->fd = fd;
    struct stat info {};
    if (::fstat(fd, &info) != 0) return false;
    // Only a longer file is cut: ftruncate would pad a shorter one with zeros, which read() would
    // take for empty records. With keepBytes 14, a 20-byte file becomes 14 and a 10-byte one stays
    // 10.
    if (static_cast<uint64_t>(info.st_size) > keepBytes &&
        ::ftruncate(fd, static_cast<off_t>(keepBytes)) != 0) {
        return false;
    }
    size_ = std::min<uint64_t>(keepBytes, static_cast<uint64_t>(info.st_size));
    file_ = std::move(file);
    open_ = true;
    return true;
}

void KeychainJournal::close() {
    file_.reset();
    open_ = false;
    size_ = 0;
}

bool KeychainJournal::append(const Bytes& record) { return appendAll({record}); }

bool KeychainJournal::appendAll(const std::vector<Bytes>& records) {
    if (!file_) return false;
    size_t total = 0;
    for (const Bytes& record : records) {
        if (record.size() > kLongestRecord) return false;
        total += kLengthSize + record.size();
    }
    if (total == 0) return true;
    Bytes framed;
    framed.reserve(total);
    for (const Bytes& record : records) {
        const uint32_t length = static_cast<uint32_t>(record.size());
        // Low byte first, as read() expects: a length of 300 becomes the bytes 2C 01 00 00.
        for (size_t i = 0; i < kLengthSize; ++i) framed.push_back(static_cast<uint8_t>(length >> (8 * i)));
        framed.insert(framed.end(), record.begin(), record.end());
    }
    // When even the cut fails the journal closes, so that no later append lands behind the damage.
    if (!writeAll(file_->fd, framed.data(), framed.size())) {
        // A part written would hide every later record: cut it off again.
        if (::ftruncate(file_->fd, static_cast<off_t>(size_.load())) != 0) close();
        return false;
    }
    size_ += framed.size();
    JournalFlusher::shared().request([this](JournalFlushBatch& batch) { batch.file = file_; });
    return true;
}

bool KeychainJournal::restart() {
    // The descriptor was opened with O_APPEND, so the next write lands at offset 0 without a seek.
    if (!file_ || ::ftruncate(file_->fd, 0) != 0) return false;
    size_ = 0;
    JournalFlusher::shared().request([this](JournalFlushBatch& batch) { batch.file = file_; });
    return true;
}

bool KeychainJournal::flush() { return file_ && flushDescriptor(file_->fd); }

void KeychainJournal::swap(KeychainJournal& other) {
    file_.swap(other.file_);
    const uint64_t size = size_.exchange(other.size_.load());
    other.size_ = size;
    const bool open = open_.exchange(other.open_.load());
    other.open_ = open;
}

bool KeychainJournal::synchronize() { return JournalFlusher::shared().synchronize(); }

void KeychainJournal::setFlushObserverForTesting(std::function<void(int fd)> observer) {
    std::lock_guard<std::mutex> lock(flushObserverMutex);
    // Tested before the move below, which may leave the parameter empty. A flush that saw the flag
    // just before it was cleared can find no function, hence the second test in flushDescriptor.
    flushObserved.store(static_cast<bool>(observer), std::memory_order_release);
    flushObserver = std::move(observer);
}

void KeychainJournal::runInBackground(std::function<void()> job) {
    JournalFlusher::shared().request([&job](JournalFlushBatch& batch) { batch.jobs.push_back(std::move(job)); });
}

}  // namespace platform
