#include "platform/security/KeychainStore.h"

#include <openssl/rand.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/security/DeviceModel.h"
#include "platform/security/KeychainSealing.h"

namespace platform::keychain {

namespace {

std::mutex stepHookMutex;
std::function<void(std::string_view)> stepHook;
std::atomic<bool> stepHooked{false};  // spares each change the lock

}  // namespace

void tellStep(std::string_view step) {
    if (!stepHooked.load(std::memory_order_acquire)) return;
    std::function<void(std::string_view)> hook;
    {
        std::lock_guard<std::mutex> lock(stepHookMutex);
        hook = stepHook;
    }
    if (hook) hook(step);
}

// The write-behind scope this thread is in, if any.
Keychain::WriteBehind*& innermostWriteBehind() {
    thread_local Keychain::WriteBehind* innermost = nullptr;
    return innermost;
}

Store& Store::shared() {
    // Never destroyed: a snapshot being written in the background refers to it.
    static Store* store = new Store();
    return *store;
}

std::unique_lock<std::mutex> Store::lockLoaded() {
    const std::string path = Keychain::filePath();
    std::unique_lock<std::mutex> lock(mutex);
    ensureLoaded(path);
    return lock;
}

void Store::ensureLoaded(const std::string& path) {
    if (loaded_ && path == loadedPath_ && key_) return;
    load(path);
    index.rebuild(items);
}

void Store::load(const std::string& path) {
    closeJournal();
    supersedeFold();
    items.clear();
    generation_ = 0;
    snapshotBytes_ = 0;
    loaded_ = true;
    loadedPath_ = path;
    key_ = DeviceModel::shared().keychainKey();
    if (!key_) return;  // refused key file, logged: the keychain is not available
    auto sealed = fs::readFile(path);
    if (sealed && !loadSnapshot(path, *sealed)) return;
    replayJournal();
}

bool Store::loadSnapshot(const std::string& path, const Bytes& sealed) {
    auto plain = unseal(*key_, sealed);
    auto read = plain ? snapshotFromText(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()))
                      : std::nullopt;
    if (!read) {
        // Another installation's key or a damaged file: the device starts with an empty
        // keychain, and the file is kept for whoever holds its key, with its journal, whose
        // records belong to that file alone.
        auto kept = fs::keepUnreadable(path, Clock::current().wallSeconds());
        for (const std::string& journal : {journalPath(), foldingPath()}) {
            if (fs::fileExists(journal)) fs::keepUnreadable(journal, Clock::current().wallSeconds());
        }
        std::string why = DeviceModel::shared().keychainKeyIsNew()
                              ? " (its key file " + DeviceModel::keychainKeyPath() + " was missing and has been made new)"
                              : "";
        logError(kKeychainTag, "keychain file " + path + " cannot be opened with this installation's key" + why +
                           (kept ? "; kept as " + *kept : "; it cannot be moved aside") + "; starting empty");
        return false;
    }
    generation_ = read->generation;
    snapshotBytes_ = sealed.size();
    items = std::move(read->items);
    for (const auto& [index, problem] : read->skipped) {
        logError(kKeychainTag, "keychain entry " + std::to_string(index) + " skipped: " + problem);
    }
    return true;
}

bool Store::save() {
    if (!key_) return false;
    // Random rather than counted: records written after a snapshot that could not be read
    // can never pass for records of the next one.
    uint64_t generation = 0;
    if (RAND_bytes(reinterpret_cast<uint8_t*>(&generation), sizeof generation) != 1) return false;
    auto sealed = seal(*key_, bytesOf(snapshotText(generation)));
    if (!sealed) {
        logError(kKeychainTag, "keychain file cannot be sealed");
        return false;
    }
    std::lock_guard<std::mutex> files(fileMutex_);
    // The keychain makes its own folder in the home's Library, never the home: a home that is
    // gone (removed while a late write was on its way) is not made again for one file.
    const std::string folder = loadedPath_.substr(0, loadedPath_.find_last_of('/'));
    if (!fs::isDirectory(folder) && !fs::createDirectory(folder, false)) {
        logError(kKeychainTag, "keychain file cannot be written: its folder " + folder + " cannot be made (" +
                                   std::strerror(errno) + ")");
        return false;
    }
    if (!fs::writeFileAtomic(loadedPath_, *sealed)) {
        logError(kKeychainTag, "keychain file cannot be written");
        return false;
    }
    fileEpoch_.fetch_add(1);
    // Its records (of older generations) are in the snapshot.
    fs::removeItem(foldingPath());
    generation_ = generation;
    std::lock_guard<std::mutex> writer(writerMutex_);
    std::lock_guard<std::mutex> append(appendMutex_);
    snapshotBytes_ = sealed->size();
    foldInFlight_ = false;
    foldFailed_ = false;
    // The queued records are in the snapshot, those still being sealed too.
    pending_.clear();
    pendingBytes_ = 0;
    written_.store(queued_, std::memory_order_release);
    queueChanged_.notify_all();
    // The old records name the old generation: from here on they are passed over, so a
    // journal that cannot be emptied or opened costs only speed (the next change writes
    // the whole file again).
    if (journal_.isOpen()) {
        if (!journal_.restart()) journal_.close();
    } else {
        journal_.open(journalPath(), 0);
    }
    return true;
}

void Store::forget() {
    closeJournal();
    supersedeFold();
    loaded_ = false;
    key_.reset();
    loadedPath_.clear();
    items.clear();
    index.clear();
}

void Store::replayJournal() {
    const std::string path = journalPath();
    const std::string older = foldingPath();
    const bool folding = fs::fileExists(older);
    KeychainJournal::Contents before = folding ? KeychainJournal::read(older) : KeychainJournal::Contents{};
    KeychainJournal::Contents contents = KeychainJournal::read(path);
    const Bytes key = *key_;
    uint64_t kept = 0;
    bool damaged = false;
    uint64_t current = generation_;
    for (const auto* file : {&before, &contents}) {
        for (const Bytes& record : file->records) {
            auto plain = unseal(key, record, kRecordMagic);
            RecordReading read =
                plain ? readRecord(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()), current)
                      : RecordReading{};
            if (read.kind == RecordReading::Kind::Fold) {
                // The records after it follow the snapshot this one began.
                current = read.next;
            } else if (read.kind == RecordReading::Kind::Change) {
                damaged = !apply(std::move(read.change));
            } else {
                damaged = read.kind != RecordReading::Kind::OtherGeneration;
            }
            if (damaged) break;
            kept += 4 + record.size();
        }
        damaged = damaged || file->tornTail;
        if (damaged) break;
    }
    generation_ = current;
    if (!damaged && !folding) {
        // When it cannot be opened (no folder yet), the first change writes a snapshot
        // and starts the journal.
        std::lock_guard<std::mutex> writer(writerMutex_);
        std::lock_guard<std::mutex> append(appendMutex_);
        journal_.open(path, contents.completeBytes);
        return;
    }
    if (!damaged) {
        // A new snapshot was being written when the program ended: it is written now.
        save();
        return;
    }
    // The end of the journal holds no complete record: a write cut off by a crash (never
    // confirmed to its caller), or damage. What was read goes into a new snapshot; the old
    // journal is kept aside rather than thrown away.
    logError(kKeychainTag, "keychain journal ends in an incomplete record; kept aside, " +
                       std::to_string(kept) + " bytes of records read");
    for (const std::string& journal : {path, older}) {
        if (!fs::fileExists(journal)) continue;
        const std::string aside = journal + ".damaged";
        fs::removeItem(aside);
        if (::rename(journal.c_str(), aside.c_str()) != 0) {
            logError(kKeychainTag, "damaged keychain journal cannot be kept aside");
            return;
        }
    }
    save();
}

bool Store::apply(Change&& change) {
    switch (change.kind) {
        case Change::Kind::Add:
            if (change.items.size() != 1) return false;
            items.push_back(std::move(change.items[0]));
            return true;
        case Change::Kind::Set:
            if (change.items.size() != change.indices.size()) return false;
            for (size_t i = 0; i < change.indices.size(); ++i) {
                if (change.indices[i] >= items.size()) return false;
                items[change.indices[i]] = std::move(change.items[i]);
            }
            return true;
        case Change::Kind::Remove:
            for (auto it = change.indices.rbegin(); it != change.indices.rend(); ++it) {
                if (*it >= items.size()) return false;
                items.erase(items.begin() + static_cast<std::ptrdiff_t>(*it));
            }
            return true;
        case Change::Kind::Count:
            for (size_t index : change.indices) {
                if (index >= items.size()) return false;
                items[index].attributes.label.emplace(std::in_place_type<int64_t>, change.count);
            }
            return true;
    }
    return false;
}

uint64_t Store::compactionThreshold() const {
    if (thresholdForTesting > 0) return thresholdForTesting;
    return std::max<uint64_t>(256 * 1024, 2 * snapshotBytes_);
}

std::string Store::snapshotText(uint64_t generation) const {
    std::string out = "{\"generation\":" + std::to_string(generation) + ",\"items\":[";
    for (size_t k = 0; k < items.size(); ++k) {
        if (k > 0) out += ',';
        appendItemJson(out, items[k]);
    }
    out += "],\"version\":1}";
    return out;
}

}  // namespace platform::keychain

namespace platform {

void Keychain::setStepHookForTesting(std::function<void(std::string_view step)> hook) {
    std::lock_guard<std::mutex> lock(keychain::stepHookMutex);
    keychain::stepHooked.store(static_cast<bool>(hook), std::memory_order_release);
    keychain::stepHook = std::move(hook);
}

}  // namespace platform
