// Folding a grown journal into a new snapshot, written on the journal's flush thread.
#include "platform/security/KeychainStore.h"

#include <openssl/rand.h>
#include <stdio.h>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/security/KeychainSealing.h"

namespace platform::keychain {

void Store::beginFold() {
    uint64_t next = 0;
    if (RAND_bytes(reinterpret_cast<uint8_t*>(&next), sizeof next) != 1) return;
    auto marker = seal(*key_,
                       bytesOf("{\"g\":" + std::to_string(generation_) + ",\"i\":[],\"items\":[],\"next\":" +
                               std::to_string(next) + ",\"op\":\"fold\"}"),
                       kRecordMagic);
    if (!marker) return;
    std::string text = snapshotText(next);
    auto folding = std::make_shared<KeychainJournal>();
    {
        std::lock_guard<std::mutex> writer(writerMutex_);
        std::unique_lock<std::mutex> append(appendMutex_);
        // The records queued before the marker are sealed by their callers, who need no
        // lock of ours for it; when one cannot be, its caller writes a whole snapshot.
        if (!awaitSealedLocked(append) || !writeSealedLocked(&*marker)) return;
        // The marker is in the journal: from here on records follow the new generation.
        generation_ = next;
        if (::rename(journalPath().c_str(), foldingPath().c_str()) != 0) {
            foldFailed_ = true;
            return;
        }
        folding->swap(journal_);
        // When it cannot be made, the next change writes the whole snapshot.
        journal_.open(journalPath(), 0);
        foldInFlight_ = true;
    }
    const uint64_t epoch = fileEpoch_.load();
    KeychainJournal::runInBackground(
        [this, epoch, folding, text = std::move(text), key = *key_, path = loadedPath_] {
            finishFold(epoch, *folding, text, key, path);
        });
}

void Store::finishFold(uint64_t epoch, KeychainJournal& folding, const std::string& text, const Bytes& key,
                const std::string& path) {
    std::lock_guard<std::mutex> files(fileMutex_);
    if (fileEpoch_.load() != epoch) return;
    // The records the snapshot takes in reach the disk first: they count until it is there.
    bool ok = folding.flush();
    auto sealed = ok ? seal(key, bytesOf(text)) : std::nullopt;
    ok = sealed && fs::writeFileAtomic(path, *sealed);
    folding.close();
    if (ok) fs::removeItem(path + ".journal.folding");
    std::lock_guard<std::mutex> append(appendMutex_);
    foldInFlight_ = false;
    if (ok) {
        snapshotBytes_ = sealed->size();
    } else {
        foldFailed_ = true;
        logError(kKeychainTag, "keychain file cannot be written; the next change writes it again");
    }
}

void Store::supersedeFold() {
    std::lock_guard<std::mutex> files(fileMutex_);
    fileEpoch_.fetch_add(1);
    std::lock_guard<std::mutex> append(appendMutex_);
    foldInFlight_ = false;
    foldFailed_ = false;
}

}  // namespace platform::keychain
