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

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"

namespace platform {

namespace {
const char* const kJournalTag = "Keychain";
constexpr size_t kLengthSize = 4;
// A record longer than this is damage, not a record (the largest item is a few kilobytes).
constexpr uint32_t kLongestRecord = 16u << 20;
}  // namespace

struct KeychainJournal::File {
    int fd = -1;
    ~File() {
        if (fd >= 0) ::close(fd);
    }
};

namespace {

// One thread for the process that puts appended records on the disk, so that a write does
// not wait for the disk. A record is safe from a crash of the process once written; the flush
// guards against losing the machine, and one flush serves every record appended within a
// short window after the first (a registration appends three), so that a burst of writes
// neither wakes the thread nor waits for the disk once per record. synchronize() flushes at
// once.
class Flusher {
public:
    static constexpr std::chrono::milliseconds kWindow{2};

    static Flusher& shared() {
        // Never destroyed: a block still running at exit may append.
        static Flusher* flusher = new Flusher();
        return *flusher;
    }

    void request(std::shared_ptr<KeychainJournal::File> file) {
        std::lock_guard<std::mutex> lock(mutex_);
        file_ = std::move(file);
        ++requested_;
        ensureThread();
        // A thread inside its window flushes this record too without being woken.
        if (idle_) wake_.notify_one();
    }

    void post(std::function<void()> job) {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
        ++requested_;
        ensureThread();
        if (idle_) wake_.notify_one();
    }

    bool synchronize() {
        std::unique_lock<std::mutex> lock(mutex_);
        const uint64_t target = requested_;
        if (completed_ >= target) return !failed_;
        ensureThread();
        ++urgent_;
        wake_.notify_one();
        done_.wait(lock, [&] { return completed_ >= target; });
        --urgent_;
        bool ok = !failed_;
        failed_ = false;
        return ok;
    }

private:
    Flusher() {
        // A forked child keeps a copy of this state but not the thread: it starts its own.
        // The lock is taken around fork so that the child never inherits it held.
        pthread_atfork([] { shared().mutex_.lock(); }, [] { shared().mutex_.unlock(); },
                       [] {
                           Flusher& f = shared();
                           f.running_ = false;
                           f.idle_ = false;
                           f.urgent_ = 0;
                           // The parent's jobs are the parent's to run.
                           f.jobs_.clear();
                           f.mutex_.unlock();
                           // The parent's waiting thread is still counted in the condition
                           // variables, and a signal would wait for it forever: start afresh.
                           new (&f.wake_) std::condition_variable();
                           new (&f.done_) std::condition_variable();
                       });
    }

    // Call with the lock held. The fork handler clears running_ in a child, so no process
    // id needs asking for at each request.
    void ensureThread() {
        if (running_) return;
        running_ = true;
        const pid_t owner = ::getpid();
        std::thread([this, owner] { run(owner); }).detach();
    }

    void run(pid_t owner) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            idle_ = true;
            wake_.wait(lock, [&] { return requested_ > completed_; });
            idle_ = false;
            if (::getpid() != owner) return;
            wake_.wait_for(lock, kWindow, [&] { return urgent_ > 0; });
            const uint64_t target = requested_;
            auto file = file_;
            std::vector<std::function<void()>> jobs;
            jobs.swap(jobs_);
            lock.unlock();
            for (auto& job : jobs) job();
            bool ok = !file || ::fdatasync(file->fd) == 0;
            lock.lock();
            if (!ok) {
                failed_ = true;
                logError(kJournalTag, "keychain journal cannot be flushed: " + std::to_string(errno));
            }
            completed_ = std::max(completed_, target);
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::shared_ptr<KeychainJournal::File> file_;
    std::vector<std::function<void()>> jobs_;
    uint64_t requested_ = 0;
    uint64_t completed_ = 0;
    bool failed_ = false;
    bool running_ = false;  // this process has its thread
    bool idle_ = false;     // the thread waits for a request
    int urgent_ = 0;        // callers of synchronize() waiting
};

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
    auto file = std::make_shared<File>();
    file->fd = fd;
    struct stat info {};
    if (::fstat(fd, &info) != 0) return false;
    if (static_cast<uint64_t>(info.st_size) > keepBytes &&
        ::ftruncate(fd, static_cast<off_t>(keepBytes)) != 0) {
        return false;
    }
    size_ = std::min<uint64_t>(keepBytes, static_cast<uint64_t>(info.st_size));
    file_ = std::move(file);
    return true;
}

void KeychainJournal::close() {
    file_.reset();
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
        for (size_t i = 0; i < kLengthSize; ++i) framed.push_back(static_cast<uint8_t>(length >> (8 * i)));
        framed.insert(framed.end(), record.begin(), record.end());
    }
    if (!writeAll(file_->fd, framed.data(), framed.size())) {
        // A part written would hide every later record: cut it off again.
        if (::ftruncate(file_->fd, static_cast<off_t>(size_)) != 0) close();
        return false;
    }
    size_ += framed.size();
    Flusher::shared().request(file_);
    return true;
}

bool KeychainJournal::restart() {
    if (!file_ || ::ftruncate(file_->fd, 0) != 0) return false;
    size_ = 0;
    Flusher::shared().request(file_);
    return true;
}

bool KeychainJournal::flush() { return file_ && ::fdatasync(file_->fd) == 0; }

void KeychainJournal::swap(KeychainJournal& other) {
    file_.swap(other.file_);
    std::swap(size_, other.size_);
}

bool KeychainJournal::synchronize() { return Flusher::shared().synchronize(); }

void KeychainJournal::runInBackground(std::function<void()> job) { Flusher::shared().post(std::move(job)); }

}  // namespace platform
