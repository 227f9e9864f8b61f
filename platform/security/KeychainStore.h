#pragma once
// Inside the keychain only: its items in memory and the files that keep them.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/security/Keychain.h"
#include "platform/security/KeychainIndex.h"
#include "platform/security/KeychainItem.h"
#include "platform/security/KeychainJournal.h"
#include "platform/security/KeychainRecords.h"

namespace platform::keychain {

inline constexpr const char* kKeychainTag = "Keychain";

// Tells the test hook (Keychain::setStepHookForTesting) a step of writing a change.
void tellStep(std::string_view step);

// The write-behind scope this thread is in, if any.
Keychain::WriteBehind*& innermostWriteBehind();

// The sealed file is a snapshot; every change after it is one small sealed record appended
// to a journal beside it, so that a write (a sign counter after each signature) costs an
// append rather than sealing and writing every item again. When the journal has grown, a new
// snapshot takes its records in. Snapshots carry a generation and each record the generation
// of the snapshot it follows: records of another generation are already in the snapshot (a
// crash came between writing it and emptying the journal) and are passed over.
// The new snapshot is written on the journal's flush thread, so that no caller waits for the
// disk: a "fold" record ends the journal (records after it follow the new snapshot's
// generation), the journal is renamed "<file>.journal.folding" and a new one takes the later
// records. Read in that order after the old snapshot, the records give every change; after
// the new one, only the later records count. The folding file goes once the snapshot is on
// the disk.
class Store {
public:
    static Store& shared();

    std::mutex mutex;
    std::vector<StoredItem> items;
    ItemIndex index;  // kept in step with items

    // The mutex, taken with the store loaded. The path is made before the lock is taken:
    // every call asks for it.
    std::unique_lock<std::mutex> lockLoaded();

    // Call with the mutex held.
    void ensureLoaded() { ensureLoaded(Keychain::filePath()); }
    void ensureLoaded(const std::string& path);

    // Call with the mutex held: visit(position) for the items the query can match, oldest
    // first (those the index names, or every item when the query names no indexed
    // attribute), until it answers false.
    template <class Visit>
    void forCandidates(const SecAttributes& query, Visit&& visit) {
        if (const ItemIndex::Positions* positions = index.candidates(query)) {
            for (uint32_t p : *positions) {
                if (!visit(static_cast<size_t>(p))) return;
            }
            return;
        }
        for (size_t p = 0; p < items.size(); ++p) {
            if (!visit(p)) return;
        }
    }

private:
    void load(const std::string& path);

public:
    // Call with the mutex held. False when the file cannot be read with this key: it is kept
    // aside and the keychain starts empty.
    bool loadSnapshot(const std::string& path, const Bytes& sealed);

    // Whether the loaded keychain has its key (call after ensureLoaded).
    bool available() const { return key_.has_value(); }

    // How a committed change reaches the file: a ticket in the journal's queue and, when its
    // record is still to be sealed, what sealing it needs.
    struct Filing {
        uint64_t ticket = 0;  // 0: the change is in a new snapshot already
        bool toSeal = false;
        uint64_t generation = 0;
        Bytes key;
    };

    // Files the change made to `items` (already applied there). False when it cannot be made
    // lasting; the caller then undoes it in memory. The change is either in a new snapshot
    // (ticket 0) or holds a place in the journal's queue under its ticket: the caller releases
    // the mutex and then calls persist(filing, change), which seals the record and writes it,
    // so that neither the sealing nor the file system's write holds up other calls, while the
    // records still reach the journal in the order of their tickets, the order of the changes.
    bool commit(const Change& change, Filing& filing);

    // The ticket of the last change queued (call with the mutex held): what a reader sees is
    // lasting once persist(ticket) returns.
    uint64_t lastQueued() const { return queued_; }

    // Call WITHOUT the mutex, with the change commit() filed. Seals its record into its place
    // in the queue and returns once it (and every record before it) is in the journal or in a
    // snapshot.
    bool persist(const Filing& filing, const Change& change);

    // Call WITHOUT the mutex: seals the change's record into its place in the queue; the
    // record is written by the next caller of persist().
    void place(const Filing& filing, const Change& change);

    // Call WITHOUT the mutex, after place(): when no one is writing, the sealed records go
    // into the journal now, so that the callers who wait for them later seldom wait; when
    // someone is, they go with the next write. Failures are left to those who wait.
    void writeSoon();

    // Call WITHOUT the mutex. Returns once the record of `ticket` (and every one before it) is
    // in the journal or in a snapshot; whoever finds sealed records at the head of the queue
    // writes them all in one append, and a record still being sealed is waited for. False
    // when neither can be written: the change then stays in memory, to be written with a
    // later one.
    bool persist(uint64_t ticket);

    // Writes every item as a new snapshot and starts an empty journal after it (call with the
    // mutex held). A snapshot still being written in the background is waited for and
    // superseded.
    bool save();

    void forget();

    std::string journalPath() const { return loadedPath_ + ".journal"; }
    std::string foldingPath() const { return loadedPath_ + ".journal.folding"; }

private:
    // Call with the mutex held, right after the snapshot was read: the records of a fold cut
    // short, then the journal's.
    void replayJournal();

    bool apply(Change&& change);

    // The journal may grow to about twice the snapshot (at least 256 KiB) before its records
    // are folded into a new snapshot: a write then costs a small share of one snapshot.
    uint64_t compactionThreshold() const;

public:
    uint64_t thresholdForTesting = 0;

private:
    // Call with writerMutex_ and appendMutex_ held (the mutex too: a fold or a close): the
    // sealed records at the head of the queue into the journal, oldest first, in one append,
    // followed by `trailer` when given (then every record must be sealed). False when a record
    // could not be sealed or the append failed.
    bool writeSealedLocked(const Bytes* trailer = nullptr);

    // Call with appendMutex_ held (by `append`): waits while a caller seals a record in the
    // queue. False when one could not be sealed.
    bool awaitSealedLocked(std::unique_lock<std::mutex>& append);

    static constexpr int kYieldsForAWrite = 50;
    enum class HeadWrite { Written, Unsealed, Failed };

    // Call with writerMutex_ held and appendMutex_ held by `append` (released during the
    // write): the sealed records at the head of the queue into the journal in one append.
    // Written also when the queue is empty; Unsealed when its head is still being sealed.
    HeadWrite writeHead(std::unique_lock<std::mutex>& append);

    // See persist(ticket). One caller at a time writes (writerMutex_): it takes the sealed
    // records at the head of the queue and writes them with only writerMutex_ held, so that
    // changes are queued and sealed meanwhile and no caller holding the mutex or the queue
    // waits for the file system.
    bool awaitWritten(uint64_t ticket);

    // The snapshot's text: the same as the JSON tree of every item would give, written
    // directly (a snapshot of many items is written while callers wait for the mutex).
    std::string snapshotText(uint64_t generation) const;

    // Call with the mutex held, the journal grown past its threshold and no fold under way:
    // the journal ends in a fold record and moves aside, a new one takes the later records,
    // and the flush thread writes the snapshot of the items as they stand. When anything
    // fails here, the next change writes the whole snapshot itself.
    void beginFold();

    // On the flush thread: the fold's snapshot goes on the disk, unless the keychain was read
    // again or written whole since it began.
    void finishFold(uint64_t epoch, KeychainJournal& folding, const std::string& text, const Bytes& key,
                    const std::string& path);

    // Call with the mutex held, before the items are dropped or read again: a fold still to be
    // written in the background is not written (its files stay, and the next load finishes it).
    void supersedeFold();

    // Call with the mutex held. Records still queued belong to the journal being closed.
    // Call with the mutex held and the items still those of the closing keychain: queued
    // changes the journal cannot take go into a whole snapshot rather than being dropped.
    void closeJournal();

    bool loaded_ = false;
    std::optional<Bytes> key_;
    std::string loadedPath_;
    uint64_t generation_ = 0;
    uint64_t snapshotBytes_ = 0;
    // Order of locking: mutex, fileMutex_, writerMutex_, appendMutex_. fileMutex_ is held while
    // a snapshot is written (a fold's on the flush thread, or a whole one) and for fileEpoch_'s
    // changes, which mark every snapshot written and every load. writerMutex_ guards the
    // journal's file (its size and open state may be read without it) and is held by the one
    // caller writing records. appendMutex_ guards the queue and the fold's state, never across
    // a write; queued_ changes only with it and the mutex held.
    std::mutex fileMutex_;
    std::atomic<uint64_t> fileEpoch_{0};
    bool foldInFlight_ = false;
    bool foldFailed_ = false;
    std::mutex writerMutex_;
    std::mutex appendMutex_;
    KeychainJournal journal_;
    // A change's place in the queue, in ticket order; its record once its caller sealed it.
    struct Slot {
        uint64_t ticket = 0;
        std::optional<Bytes> record;
        bool failed = false;  // it could not be sealed: a whole snapshot is written instead
    };
    std::deque<Slot> pending_;
    std::condition_variable queueChanged_;  // a record sealed or written, the queue emptied
    uint64_t pendingBytes_ = 0;
    uint64_t queued_ = 0;
    std::atomic<uint64_t> written_{0};
};

}  // namespace platform::keychain
