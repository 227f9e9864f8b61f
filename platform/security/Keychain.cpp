/*
 * Implements the add, search, update and delete calls over one shared, in-memory list of items
 * that is written out as a stream of changes. A call takes the store's mutex through lockLoaded(),
 * finds items by index candidates confirmed with matches(), and alters the list. It then hands a
 * Change to commit(), which files it under a ticket, and gives the mutex up before persist() waits
 * for the write. Each item carries the ticket of its last change, so a reader can wait for just
 * what it saw. When commit() fails, the list and the index are put back as they were before the
 * mutex is released.
 */
#include "platform/security/Keychain.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/security/DeviceModel.h"
#include "platform/security/KeychainStore.h"
#include "platform/security/SecKeyInternal.h"

namespace platform {

namespace {

using keychain::Change;
using keychain::innermostWriteBehind;
using keychain::ItemIndex;
using keychain::kKeychainTag;
using keychain::Store;
using keychain::StoredItem;

// The requirement can come from the item's own accessibility or from its access control, so both
// are looked at. Adding and updating ask this; searching and deleting do not.
bool needsPasscode(const SecAttributes& a) {
    return a.accessible == SecAttrAccessible::WhenPasscodeSetThisDeviceOnly ||
           (a.accessControl && a.accessControl->protection == SecAttrAccessible::WhenPasscodeSetThisDeviceOnly);
}

// Decides what counts as a duplicate. Index look-ups only propose candidates, and this comparison
// has the last word.
bool sameIdentity(const StoredItem& x, const StoredItem& y) {
    const SecAttributes& a = x.attributes;
    const SecAttributes& b = y.attributes;
    if (a.secClass != b.secClass) return false;
    if (a.secClass == SecClass::GenericPassword) {
        // A missing service or account equals an empty one: an item with account "a" and no
        // service collides with one whose service is "" and account is "a".
        return a.service.value_or("") == b.service.value_or("") && a.account.value_or("") == b.account.value_or("");
    }
    return a.keyClass == b.keyClass && a.keyType == b.keyType && a.keySizeInBits == b.keySizeInBits &&
           a.applicationTag.value_or(Bytes{}) == b.applicationTag.value_or(Bytes{}) && a.tokenID == b.tokenID &&
           x.identity == y.identity;
}

// An attribute left out of the query accepts anything, while one that is given rejects an item
// that lacks it: wanted 5 fits 5, but neither 6 nor none.
template <typename T>
bool fits(const std::optional<T>& wanted, const std::optional<T>& have) {
    return !wanted || (have && *wanted == *have);
}

bool matches(const SecAttributes& q, const StoredItem& item) {
    const SecAttributes& a = item.attributes;
    if (q.secClass != a.secClass) return false;
    if (!fits(q.service, a.service) || !fits(q.account, a.account) || !fits(q.generic, a.generic) ||
        !fits(q.label, a.label) || !fits(q.applicationTag, a.applicationTag) || !fits(q.keyClass, a.keyClass) ||
        !fits(q.keyType, a.keyType) || !fits(q.keySizeInBits, a.keySizeInBits) || !fits(q.tokenID, a.tokenID) ||
        !fits(q.accessible, a.accessible)) {
        return false;
    }
    // A key given by reference must agree in class as well as identity, and items that hold no key
    // are ruled out first.
    if (q.valueRef) {
        if (!item.holdsKey || q.valueRef->keyClass() != a.keyClass || secKeyIdentity(*q.valueRef) != item.identity) {
            return false;
        }
    }
    return true;
}

// Call with the store's mutex held (it may keep the decoded key in the item).
SecItemResult resultFor(const SecAttributes& q, StoredItem& item) {
    // Takes the return options from the query `q` and the content from the item, so the caller
    // decides what is handed out even right after an add.
    SecItemResult result;
    const SecAttributes& a = item.attributes;
    // The private half of a token key may be found and referred to, but its stored bytes are
    // withheld from the result.
    const bool secret = a.tokenID.has_value() && a.keyClass == SecAttrKeyClass::Private;
    if (q.returnData && a.valueData && !secret) result.data = a.valueData;
    if (q.returnAttributes) {
        // Every attribute but the value, which is not copied only to be dropped.
        std::optional<Bytes> value = std::move(item.attributes.valueData);
        // A moved-from optional still counts as holding a value, so it is reset; otherwise the
        // returned attributes would show an empty value instead of none. The value goes back right
        // after the copy because the reference step below reads it.
        item.attributes.valueData.reset();
        result.attributes = item.attributes;
        item.attributes.valueData = std::move(value);
    }
    if (q.returnRef && item.holdsKey && a.valueData && a.keyType && a.keyClass) {
        // The key is decoded at the first request and kept in the item, so later searches hand out
        // the same object. This write to the item is why even a search needs the mutex.
        if (!item.decoded) item.decoded = secKeyFromStorage(*a.valueData, *a.keyType, *a.keyClass, a.tokenID.has_value());
        result.ref = item.decoded;
    }
    return result;
}

// True only when the query names the token itself; a query without it may still match
// secure-enclave items.
bool touchesSecureEnclave(const SecAttributes& q) { return q.tokenID == SecAttrTokenID::SecureEnclave; }

}  // namespace

// Checks the attributes, fills in what the key reference tells, then appends the item at the end,
// which keeps the list oldest first.
OSStatus SecItemAdd(const SecAttributes& attributes, SecItemResult* result) {
    if (!attributes.secClass) return errSecParam;
    StoredItem item;
    item.attributes = attributes;
    SecAttributes& a = item.attributes;
    // Search options and the key reference belong to this call, not to the item, so they are
    // cleared before it is stored. The untouched `attributes` still has them for the result.
    a.returnData = a.returnAttributes = a.returnRef = false;
    a.matchLimit = SecMatchLimit::One;
    a.useNoAuthenticationUI = false;
    a.valueRef = nullptr;
    if (attributes.valueRef) {
        if (*a.secClass != SecClass::Key) return errSecParam;
        const SecKey& key = *attributes.valueRef;
        // A type or class the caller gives must agree with the key. One left out is taken from the
        // key below.
        if ((a.keyType && *a.keyType != key.keyType()) || (a.keyClass && *a.keyClass != key.keyClass())) {
            return errSecParam;
        }
        a.keyType = key.keyType();
        a.keyClass = key.keyClass();
        a.keySizeInBits = key.keySizeInBits();
        if (key.isSecureEnclave()) a.tokenID = SecAttrTokenID::SecureEnclave;
        a.valueData = secKeyStorageForm(key);
        item.identity = secKeyIdentity(key);
        item.holdsKey = true;
        // Keeping the caller's key object spares decoding it from its stored form when a reference
        // is asked for.
        item.decoded = attributes.valueRef;
    } else if (a.tokenID) {
        return errSecParam;  // secure-enclave items come only from key generation
    }
    // Comes before the duplicate check, so without a passcode such an item gives errSecAuthFailed
    // even if an equal one exists.
    if (needsPasscode(a) && !DeviceModel::shared().isPasscodeSet()) return errSecAuthFailed;

    Store& store = Store::shared();
    std::unique_lock<std::mutex> lock = store.lockLoaded();
    if (!store.available()) return errSecNotAvailable;
    // Under the same lock as the append, so two threads adding equal items cannot both pass.
    for (uint32_t p : store.index.sameIdentityAs(item)) {
        if (sameIdentity(item, store.items[p])) return errSecDuplicateItem;
    }
    const size_t position = store.items.size();
    store.items.push_back(item);
    store.index.add(store.items.back(), position);
    Change change;
    change.kind = Change::Kind::Add;
    change.items.push_back(std::move(item));
    Store::Filing filing;
    if (!store.commit(change, filing)) {
        // The index entry goes first, since removing it reads the item that pop_back() destroys.
        store.index.remove(store.items.back(), position);
        store.items.pop_back();
        return errSecAllocate;
    }
    store.items.back().ticket = filing.ticket;
    if (result) *result = resultFor(attributes, store.items.back());
    // The result was filled under the lock because it reads the stored item. Waiting for the write
    // needs no lock, so other callers can go on meanwhile.
    lock.unlock();
    return store.persist(filing, change) ? errSecSuccess : errSecAllocate;
}

OSStatus SecItemCopyMatching(const SecAttributes& query, SecItemResult* result) {
    if (!query.secClass) return errSecParam;
    Store& store = Store::shared();
    std::unique_lock<std::mutex> lock = store.lockLoaded();
    if (!store.available()) return errSecNotAvailable;
    OSStatus status = errSecItemNotFound;
    // What was read is lasting before anyone acts on it: the change that made the item found,
    // or, when none is found, every change so far (one may have removed it).
    uint64_t seen = store.lastQueued();
    // The callback returns true to go on to the next candidate and false to stop, here at the
    // first match.
    store.forCandidates(query, [&](size_t p) {
        StoredItem& item = store.items[p];
        if (!matches(query, item)) return true;
        if (result) *result = resultFor(query, item);
        seen = item.ticket;
        status = errSecSuccess;
        return false;
    });
    lock.unlock();
    store.persist(seen);
    return status;
}

OSStatus SecItemCopyMatching(const SecAttributes& query) {
    // The cast picks the single-result overload; a bare nullptr would fit the vector overload
    // equally well and be ambiguous.
    return SecItemCopyMatching(query, static_cast<SecItemResult*>(nullptr));
}

OSStatus SecItemCopyMatching(const SecAttributes& query, std::vector<SecItemResult>* results) {
    if (!query.secClass) return errSecParam;
    Store& store = Store::shared();
    std::unique_lock<std::mutex> lock = store.lockLoaded();
    if (!store.available()) return errSecNotAvailable;
    std::vector<SecItemResult> found;
    // Ends as the newest ticket among the matches: for items with tickets 4, 9 and 7 the call
    // waits for 9.
    uint64_t seen = 0;
    store.forCandidates(query, [&](size_t p) {
        StoredItem& item = store.items[p];
        if (!matches(query, item)) return true;
        found.push_back(resultFor(query, item));
        seen = std::max(seen, item.ticket);
        // A query left at the default match limit stops after one item in this overload too.
        return query.matchLimit != SecMatchLimit::One;
    });
    if (found.empty()) seen = store.lastQueued();
    lock.unlock();
    store.persist(seen);
    // The caller's vector is left untouched when nothing matches.
    if (found.empty()) return errSecItemNotFound;
    if (results) *results = std::move(found);
    return errSecSuccess;
}

namespace {

// An item's class, key and token are fixed once it is added, so an update that names one of them
// is refused as a whole.
bool validChanges(const SecAttributes& changes) { return !changes.secClass && !changes.valueRef && !changes.tokenID; }

// Call with the store's mutex held: the changes made to the items at `positions` (ascending)
// and committed as one change, which the caller persists once the mutex is released.
// Call with the store's mutex held: a change of nothing but a number label (a sign counter, at
// every signature) set in place, without copying the items, when it leaves the index as it was
// (no text label replaced). False when it is not such a change.
bool countItemsLocked(Store& store, const std::vector<size_t>& positions, const SecAttributes& changes,
                      Change& change, Store::Filing& filing, OSStatus& status) {
    // The label must be a number and come alone. False sends the caller on to the general path
    // with `change` and `filing` still untouched.
    if (!changes.label || !std::holds_alternative<int64_t>(*changes.label) || changes.service || changes.account ||
        changes.generic || changes.applicationTag || changes.accessible || changes.accessControl || changes.valueData) {
        return false;
    }
    for (size_t i : positions) {
        const std::optional<SecAttrValue>& label = store.items[i].attributes.label;
        if (label && !std::holds_alternative<int64_t>(*label)) return false;
    }
    // From here on the call is dealt with here: the return value is true and the outcome, good or
    // bad, is in `status`.
    status = errSecSuccess;
    if (positions.empty()) {
        status = errSecItemNotFound;
        return true;
    }
    // Every item is checked before the first label is set, so a refusal leaves none of them
    // changed.
    for (size_t i : positions) {
        if (needsPasscode(store.items[i].attributes) && !DeviceModel::shared().isPasscodeSet()) {
            status = errSecAuthFailed;
            return true;
        }
    }
    change.kind = Change::Kind::Count;
    change.indices = positions;
    change.count = std::get<int64_t>(*changes.label);
    // The old labels line up with `positions` for the way back: with labels 4 and none and a new
    // count of 5, `before` holds {4, none}.
    std::vector<std::optional<SecAttrValue>> before;
    before.reserve(positions.size());
    for (size_t i : positions) {
        std::optional<SecAttrValue>& label = store.items[i].attributes.label;
        before.push_back(label);
        label.emplace(std::in_place_type<int64_t>, change.count);
    }
    if (!store.commit(change, filing)) {
        for (size_t k = 0; k < positions.size(); ++k) store.items[positions[k]].attributes.label = std::move(before[k]);
        status = errSecAllocate;
        return true;
    }
    for (size_t i : positions) store.items[i].ticket = filing.ticket;
    return true;
}

// Changes are made on copies and checked there. The store is touched only after the last check, so
// the early returns need no undoing.
OSStatus updateItemsLocked(Store& store, const std::vector<size_t>& positions, const SecAttributes& changes,
                           Change& change, Store::Filing& filing) {
    OSStatus counted = errSecSuccess;
    if (countItemsLocked(store, positions, changes, change, filing, counted)) return counted;
    // Only the matches are copied and changed; the rest stays in place.
    change.kind = Change::Kind::Set;
    for (size_t i : positions) {
        StoredItem item = store.items[i];
        SecAttributes& a = item.attributes;
        if (changes.service) a.service = changes.service;
        if (changes.account) a.account = changes.account;
        if (changes.generic) a.generic = changes.generic;
        if (changes.label) a.label = changes.label;
        if (changes.applicationTag) a.applicationTag = changes.applicationTag;
        if (changes.accessible) a.accessible = changes.accessible;
        if (changes.accessControl) a.accessControl = changes.accessControl;
        // New value data is passed over for an item that holds a key, whose bytes must keep
        // fitting the type, class and identity stored beside them.
        if (changes.valueData && !item.holdsKey) a.valueData = changes.valueData;
        if (needsPasscode(a) && !DeviceModel::shared().isPasscodeSet()) return errSecAuthFailed;
        change.indices.push_back(i);
        change.items.push_back(std::move(item));
    }
    if (change.indices.empty()) return errSecItemNotFound;
    // Reached for a number label when a match carried a text label, which the in-place path turns
    // down. The record still needs just the positions and the number.
    if (changes.label && std::holds_alternative<int64_t>(*changes.label) && !changes.service && !changes.account &&
        !changes.generic && !changes.applicationTag && !changes.accessible && !changes.accessControl &&
        !changes.valueData) {
        change.kind = Change::Kind::Count;
        change.count = std::get<int64_t>(*changes.label);
    }
    // No two items may share an identity afterwards: each changed item against the items
    // that may share its identity and are left as they are, then the changed items among
    // themselves. Changes that touch no part of an identity (a sign counter) keep them apart.
    const bool identityMayChange = changes.service || changes.account || changes.applicationTag;
    // The binary search relies on the positions being in ascending order.
    auto changed = [&](size_t index) { return std::binary_search(change.indices.begin(), change.indices.end(), index); };
    for (size_t k = 0; identityMayChange && k < change.indices.size(); ++k) {
        // Items that are being changed are skipped here because their stored form is about to be
        // replaced; their new forms are compared with each other below.
        for (uint32_t j : store.index.sameIdentityAs(change.items[k])) {
            if (!changed(j) && sameIdentity(change.items[k], store.items[j])) return errSecDuplicateItem;
        }
    }
    // Sorting by identity key brings possible duplicates together, so only runs of equal keys are
    // compared. Keys 7, 3, 7 sort to (3,1), (7,0), (7,2), and just copies 0 and 2 are compared in
    // full.
    if (identityMayChange && change.items.size() > 1) {
        std::vector<std::pair<uint64_t, size_t>> keys;
        for (size_t k = 0; k < change.items.size(); ++k) keys.emplace_back(ItemIndex::identityKey(change.items[k]), k);
        std::sort(keys.begin(), keys.end());
        for (size_t k = 0; k < keys.size(); ++k) {
            for (size_t m = k + 1; m < keys.size() && keys[m].first == keys[k].first; ++m) {
                if (sameIdentity(change.items[keys[k].second], change.items[keys[m].second])) return errSecDuplicateItem;
            }
        }
    }
    std::vector<StoredItem> before;
    before.reserve(change.indices.size());
    for (size_t k = 0; k < change.indices.size(); ++k) {
        const size_t p = change.indices[k];
        before.push_back(std::move(store.items[p]));
        // Copied rather than moved, since commit() and the caller's persist() still take the
        // change with its items.
        store.items[p] = change.items[k];
        store.index.replace(before.back(), store.items[p], p);
    }
    if (!store.commit(change, filing)) {
        for (size_t k = 0; k < change.indices.size(); ++k) {
            const size_t p = change.indices[k];
            // The index is put back while both forms exist: it needs the new item to drop and the
            // old one to enter, and the next line overwrites the new one.
            store.index.replace(store.items[p], before[k], p);
            store.items[p] = std::move(before[k]);
        }
        return errSecAllocate;
    }
    for (size_t p : change.indices) store.items[p].ticket = filing.ticket;
    return errSecSuccess;
}

}  // namespace

OSStatus SecItemUpdate(const SecAttributes& query, const SecAttributes& changes) {
    if (!query.secClass || !validChanges(changes)) return errSecParam;
    Store& store = Store::shared();
    std::unique_lock<std::mutex> lock = store.lockLoaded();
    if (!store.available()) return errSecNotAvailable;
    std::vector<size_t> positions;
    // Collects every match; the query's match limit plays no part in an update.
    store.forCandidates(query, [&](size_t i) {
        if (matches(query, store.items[i])) positions.push_back(i);
        return true;
    });
    Change change;
    Store::Filing filing;
    const OSStatus status = updateItemsLocked(store, positions, changes, change, filing);
    if (status != errSecSuccess) return status;
    lock.unlock();
    return store.persist(filing, change) ? errSecSuccess : errSecAllocate;
}

OSStatus Keychain::copyMatchingAndUpdate(const SecAttributes& query, SecItemResult* result,
                                         const std::function<std::optional<SecAttributes>(const SecItemResult&)>& change) {
    if (!query.secClass) return errSecParam;
    Store& store = Store::shared();
    std::unique_lock<std::mutex> lock = store.lockLoaded();
    if (!store.available()) return errSecNotAvailable;
    std::optional<size_t> position;
    store.forCandidates(query, [&](size_t p) {
        if (!matches(query, store.items[p])) return true;
        position = p;
        return false;
    });
    // Finding nothing is an answer too, and it may rest on a removal still being written, so this
    // waits for everything queued so far.
    if (!position) {
        const uint64_t seen = store.lastQueued();
        lock.unlock();
        store.persist(seen);
        return errSecItemNotFound;
    }
    SecItemResult found = resultFor(query, store.items[*position]);
    const uint64_t seen = store.items[*position].ticket;
    // Runs with the store's mutex held, which is what makes the read and the write one step. The
    // callback must not call the keychain itself, as that would lock the same mutex again on this
    // thread.
    std::optional<SecAttributes> changes = change(found);
    if (result) *result = std::move(found);
    // Without changes this is a plain search, and it waits for the ticket of the item it found.
    if (!changes) {
        lock.unlock();
        store.persist(seen);
        return errSecSuccess;
    }
    if (!validChanges(*changes)) return errSecParam;
    Change filed;
    Store::Filing filing;
    const OSStatus status = updateItemsLocked(store, {*position}, *changes, filed, filing);
    if (status != errSecSuccess) return status;
    lock.unlock();
    return store.persist(filing, filed) ? errSecSuccess : errSecAllocate;
}

// Scopes form a chain through outer_, with the newest on top, so they must end in the reverse
// order of their making.
Keychain::WriteBehind::WriteBehind(Start start) : outer_(innermostWriteBehind()), start_(start) {
    innermostWriteBehind() = this;
}

// Waits while this scope is still in the chain, then makes the enclosing one innermost again.
Keychain::WriteBehind::~WriteBehind() {
    wait();
    innermostWriteBehind() = outer_;
}

bool Keychain::WriteBehind::wait() {
    // Nothing is outstanding, so the earlier outcome is repeated. A failure sticks: later waits on
    // this scope keep returning false.
    if (ticket_ == 0) return ok_;
    // Cleared before the wait, so that a second wait(), such as the destructor's, does not wait
    // for the same changes again.
    const uint64_t ticket = std::exchange(ticket_, 0);
    // This thread writes the queue now: its wait is not filed under a scope again.
    Keychain::WriteBehind*& innermost = innermostWriteBehind();
    // The innermost scope may be one nested inside this one, so what was found is put back
    // afterwards, not `this`.
    Keychain::WriteBehind* const self = innermost;
    innermost = nullptr;
    if (!Store::shared().persist(ticket)) ok_ = false;
    innermost = self;
    if (!ok_) logError(kKeychainTag, "keychain changes made behind a write could not be written");
    return ok_;
}

OSStatus SecItemDelete(const SecAttributes& query) {
    if (!query.secClass) return errSecParam;
    // Runs before the mutex is taken, so a hook that blocks holds up this delete but not other
    // keychain calls.
    if (touchesSecureEnclave(query)) DeviceModel::shared().runSecureEnclaveHook("delete");
    Store& store = Store::shared();
    std::unique_lock<std::mutex> lock = store.lockLoaded();
    if (!store.available()) return errSecNotAvailable;
    Change change;
    change.kind = Change::Kind::Remove;
    store.forCandidates(query, [&](size_t i) {
        if (matches(query, store.items[i])) change.indices.push_back(i);
        return true;
    });
    if (change.indices.empty()) return errSecItemNotFound;
    // The removed items move out (kept until the change is filed); the rest close up.
    std::vector<StoredItem> removed;
    removed.reserve(change.indices.size());
    // Items before the first match keep their places, so the compaction starts there.
    size_t kept = change.indices.front();
    // With A B C D E and matches at 1 and 3, B and D move to `removed`, C goes to 1 and E to 2,
    // and `kept` ends at 3. `kept` stays behind `i` at each move, so no item is moved onto itself.
    for (size_t i = change.indices.front(), k = 0; i < store.items.size(); ++i) {
        if (k < change.indices.size() && change.indices[k] == i) {
            removed.push_back(std::move(store.items[i]));
            ++k;
        } else {
            store.items[kept++] = std::move(store.items[i]);
        }
    }
    store.items.resize(kept);
    store.index.erase(change.indices, removed, store.items);
    Store::Filing filing;
    if (!store.commit(change, filing)) {
        // The positions are those from before the removal, so going back in ascending order puts
        // each item in its old place. From A C E, B at 1 gives A B C E, then D at 3 gives A B C D
        // E.
        for (size_t k = 0; k < change.indices.size(); ++k) {
            store.items.insert(store.items.begin() + static_cast<std::ptrdiff_t>(change.indices[k]), std::move(removed[k]));
        }
        // The erase shifted the index along with the list, so it is built anew from the restored
        // items.
        store.index.rebuild(store.items);
        return errSecAllocate;
    }
    lock.unlock();
    return store.persist(filing, change) ? errSecSuccess : errSecAllocate;
}

// Worked out at each call, so the path follows a change of the application home.
std::string Keychain::filePath() {
    return fs::joinPath(fs::joinPath(ApplicationHome::libraryPath(), "Keychains"), "keychain.db");
}

void Keychain::reloadForTesting() {
    Store& store = Store::shared();
    std::lock_guard<std::mutex> lock(store.mutex);
    store.forget();
}

void Keychain::eraseForTesting() {
    Store& store = Store::shared();
    // Held across both the forgetting and the removal, so no other call can load the old files in
    // between.
    std::lock_guard<std::mutex> lock(store.mutex);
    store.forget();
    // The journals lie beside the snapshot under its path plus a suffix. A fold under way keeps
    // its records in ".journal.folding", so that one has to go as well.
    for (const char* suffix : {"", ".journal", ".journal.damaged", ".journal.folding", ".journal.folding.damaged"}) {
        fs::removeItem(filePath() + suffix);
    }
}

bool Keychain::synchronize() { return KeychainJournal::synchronize(); }

void Keychain::setCompactionThresholdForTesting(uint64_t journalBytes) {
    Store& store = Store::shared();
    std::lock_guard<std::mutex> lock(store.mutex);
    store.thresholdForTesting = journalBytes;
}

size_t Keychain::itemCountForTesting() {
    Store& store = Store::shared();
    std::lock_guard<std::mutex> lock(store.mutex);
    // The mutex is already held here, so the files are loaded directly; lockLoaded() would try to
    // take it a second time.
    store.ensureLoaded();
    return store.items.size();
}

}  // namespace platform
