#pragma once
// Inside the keychain only: the append-only file of changes beside its sealed snapshot.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/PlatformExport.h"
#include "platform/foundation/Base64.h"

namespace platform {

// Records are opaque here (the keychain seals them); each is stored as a 4-byte
// little-endian length and its bytes. An append is one write: once it returns, the record
// outlives the process; a background flush puts it on the disk soon after (synchronize()
// waits for that). A crash during an append leaves at most one incomplete record at the end.
class PLATFORM_EXPORT KeychainJournal {
public:
    struct Contents {
        std::vector<Bytes> records;
        uint64_t completeBytes = 0;  // the records' extent; anything after it is a torn tail
        bool tornTail = false;
    };
    // The complete records of the file (none when it does not exist).
    static Contents read(const std::string& path);

    KeychainJournal() = default;
    ~KeychainJournal();
    KeychainJournal(const KeychainJournal&) = delete;
    KeychainJournal& operator=(const KeychainJournal&) = delete;

    // Opens the file for appending (made when missing), first cutting it to `keepBytes`.
    bool open(const std::string& path, uint64_t keepBytes);
    // These two may be read while another thread appends (the keychain's heuristics).
    bool isOpen() const { return open_.load(std::memory_order_relaxed); }
    void close();
    uint64_t size() const { return size_.load(std::memory_order_relaxed); }

    // False when the record could not be written whole (the file is then cut back).
    bool append(const Bytes& record);
    // The records in order, in one write: all of them or (the file cut back) none.
    bool appendAll(const std::vector<Bytes>& records);
    // Empties the journal (its records are in a new snapshot by then).
    bool restart();
    // Puts what was appended on the disk now, on the caller's thread.
    bool flush();
    // Exchanges the open files of two journals.
    void swap(KeychainJournal& other);
    // Waits until every record appended so far is on the disk, and every job run in the
    // background has ended; false when a flush failed.
    static bool synchronize();
    // Runs the job on the thread that flushes the journals, before its next flush: work that
    // waits for the disk (a new snapshot) without holding up the caller.
    static void runInBackground(std::function<void()> job);
    // Told the descriptor of each journal file about to be put on the disk (tests check the
    // order of flushes and snapshots). Empty ends it.
    static void setFlushObserverForTesting(std::function<void(int fd)> observer);

    struct File;

private:
    std::shared_ptr<File> file_;
    std::atomic<uint64_t> size_{0};
    std::atomic<bool> open_{false};
};

}  // namespace platform
