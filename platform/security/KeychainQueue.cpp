// The queue of changes on their way into the journal, in the order they were made.
#include "platform/security/KeychainStore.h"

#include <algorithm>
#include <thread>

#include "platform/foundation/Log.h"

namespace platform::keychain {

bool Store::commit(const Change& change, Filing& filing) {
    filing = Filing{};
    bool snapshot = false;
    bool fold = false;
    bool behind = false;
    {
        std::lock_guard<std::mutex> append(appendMutex_);
        behind = foldInFlight_ && journal_.size() + pendingBytes_ > 2 * compactionThreshold();
    }
    // The journal has grown to twice its bound while its fold is still being written: the
    // disk is behind, and the change waits for it rather than let the journal grow on.
    if (behind) KeychainJournal::synchronize();
    {
        std::lock_guard<std::mutex> append(appendMutex_);
        snapshot = !journal_.isOpen() || foldFailed_;
        fold = !foldInFlight_ && journal_.size() + pendingBytes_ > compactionThreshold();
    }
    if (snapshot) return save();
    if (fold) {
        // The fold's marker follows this record in the journal, so it is sealed here.
        auto record = sealChange(change, generation_, *key_);
        if (!record) return save();
        {
            std::lock_guard<std::mutex> append(appendMutex_);
            filing.ticket = ++queued_;
            pendingBytes_ += 4 + record->size();
            pending_.push_back(Slot{filing.ticket, std::move(*record), false});
        }
        beginFold();
        return true;
    }
    {
        std::lock_guard<std::mutex> append(appendMutex_);
        filing.ticket = ++queued_;
        pending_.push_back(Slot{filing.ticket, std::nullopt, false});
    }
    filing.toSeal = true;
    filing.generation = generation_;
    filing.key = *key_;
    return true;
}

bool Store::persist(const Filing& filing, const Change& change) {
    if (filing.ticket == 0) return true;
    place(filing, change);
    // Behind a write, the change starts on its way to the file while the caller works on.
    if (Keychain::WriteBehind* scope = innermostWriteBehind()) {
        if (scope->start_ == Keychain::WriteBehind::Start::WhenFree) writeSoon();
    }
    return persist(filing.ticket);
}

void Store::place(const Filing& filing, const Change& change) {
    if (!filing.toSeal) return;
    tellStep("seal");
    std::optional<Bytes> record = sealChange(change, filing.generation, filing.key);
    std::lock_guard<std::mutex> append(appendMutex_);
    // Gone from the queue: a snapshot written since holds the change.
    auto slot = std::lower_bound(pending_.begin(), pending_.end(), filing.ticket,
                                 [](const Slot& s, uint64_t t) { return s.ticket < t; });
    if (slot != pending_.end() && slot->ticket == filing.ticket) {
        if (record) {
            pendingBytes_ += 4 + record->size();
            slot->record = std::move(*record);
        } else {
            slot->failed = true;
        }
        queueChanged_.notify_all();
    }
}

void Store::writeSoon() {
    std::unique_lock<std::mutex> writer(writerMutex_, std::try_to_lock);
    if (!writer.owns_lock()) return;
    std::unique_lock<std::mutex> append(appendMutex_);
    writeHead(append);
}

bool Store::persist(uint64_t ticket) {
    if (ticket == 0 || written_.load(std::memory_order_acquire) >= ticket) return true;
    // Within a write-behind scope the wait is the scope's, at its end.
    if (Keychain::WriteBehind* scope = innermostWriteBehind()) {
        scope->ticket_ = std::max(scope->ticket_, ticket);
        return true;
    }
    return awaitWritten(ticket);
}

bool Store::writeSealedLocked(const Bytes* trailer) {
    size_t count = 0;
    while (count < pending_.size() && pending_[count].record) ++count;
    if (count < pending_.size() && (pending_[count].failed || trailer)) return false;
    if (count == 0 && !trailer) return true;
    std::vector<Bytes> records;
    records.reserve(count + 1);
    uint64_t bytes = 0;
    for (size_t k = 0; k < count; ++k) {
        bytes += 4 + pending_[k].record->size();
        records.push_back(std::move(*pending_[k].record));
    }
    if (trailer) records.push_back(*trailer);
    if (!journal_.appendAll(records)) {
        for (size_t k = 0; k < count; ++k) pending_[k].record = std::move(records[k]);
        return false;
    }
    if (count > 0) {
        written_.store(pending_[count - 1].ticket, std::memory_order_release);
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
        pendingBytes_ -= bytes;
        queueChanged_.notify_all();
    }
    return true;
}

bool Store::awaitSealedLocked(std::unique_lock<std::mutex>& append) {
    auto sealed = [&] {
        return std::all_of(pending_.begin(), pending_.end(), [](const Slot& s) { return s.record || s.failed; });
    };
    if (!sealed()) tellStep("await-sealed");
    queueChanged_.wait(append, sealed);
    return std::none_of(pending_.begin(), pending_.end(), [](const Slot& s) { return s.failed; });
}

Store::HeadWrite Store::writeHead(std::unique_lock<std::mutex>& append) {
    size_t count = 0;
    while (count < pending_.size() && pending_[count].record) ++count;
    if (count == 0) {
        // An empty queue has been written (or filed in a snapshot) whole.
        if (pending_.empty()) return HeadWrite::Written;
        return pending_.front().failed ? HeadWrite::Failed : HeadWrite::Unsealed;
    }
    std::vector<Bytes> records;
    records.reserve(count);
    uint64_t bytes = 0;
    for (size_t k = 0; k < count; ++k) {
        bytes += 4 + pending_[k].record->size();
        records.push_back(std::move(*pending_[k].record));
        pending_[k].record.reset();
    }
    const uint64_t last = pending_[count - 1].ticket;
    append.unlock();
    // Only writers take records out of the queue or empty it (a snapshot, a close and a
    // fold hold writerMutex_ too): the taken slots stay at its head meanwhile.
    const bool ok = journal_.appendAll(records);
    append.lock();
    if (!ok) {
        for (size_t k = 0; k < count; ++k) pending_[k].record = std::move(records[k]);
        return HeadWrite::Failed;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
    pendingBytes_ -= bytes;
    written_.store(last, std::memory_order_release);
    queueChanged_.notify_all();
    return HeadWrite::Written;
}

bool Store::awaitWritten(uint64_t ticket) {
    for (;;) {
        std::unique_lock<std::mutex> writer(writerMutex_, std::try_to_lock);
        if (!writer.owns_lock()) {
            // Someone is writing, most likely this record among others: a write takes a
            // few microseconds, so this waits for it without going to sleep on the lock
            // (the wake-up would cost more than the write) unless it runs long.
            for (int turn = 0; turn < kYieldsForAWrite; ++turn) {
                if (written_.load(std::memory_order_acquire) >= ticket) return true;
                std::this_thread::yield();
            }
            writer.lock();
        }
        std::unique_lock<std::mutex> append(appendMutex_);
        if (written_.load(std::memory_order_relaxed) >= ticket) return true;
        const HeadWrite done = writeHead(append);
        if (done == HeadWrite::Failed) break;
        if (done == HeadWrite::Unsealed) {
            // The record at the head is still being sealed by its caller.
            writer.unlock();
            queueChanged_.wait(append, [&] {
                return written_.load(std::memory_order_relaxed) >= ticket || pending_.empty() ||
                       pending_.front().record || pending_.front().failed;
            });
        }
    }
    logError(kKeychainTag, "keychain journal cannot be written; writing the whole file");
    std::lock_guard<std::mutex> lock(mutex);
    if (written_.load(std::memory_order_relaxed) >= ticket) return true;
    return save();
}

void Store::closeJournal() {
    bool written;
    {
        std::lock_guard<std::mutex> writer(writerMutex_);
        std::unique_lock<std::mutex> append(appendMutex_);
        written = awaitSealedLocked(append) && writeSealedLocked();
    }
    if (!written) {
        logError(kKeychainTag, "keychain journal cannot be written; writing the whole file");
        if (!save()) {
            std::lock_guard<std::mutex> writer(writerMutex_);
            std::lock_guard<std::mutex> append(appendMutex_);
            logError(kKeychainTag, "keychain file cannot be written either; " +
                                       std::to_string(pending_.size()) + " changes are lost");
            pending_.clear();
            pendingBytes_ = 0;
        }
    }
    std::lock_guard<std::mutex> writer(writerMutex_);
    std::lock_guard<std::mutex> append(appendMutex_);
    written_.store(queued_, std::memory_order_release);
    queueChanged_.notify_all();
    journal_.close();
}

}  // namespace platform::keychain
