/*
 * Keeps a list of observers and calls those matching a posted name on the thread that posts. Both
 * post forms go through deliver, which picks its targets from entries_ under mutex_ and calls them
 * with the lock released, so handlers may add, remove or post. Entries are shared pointers: a
 * removal during a post takes the entry off the list, and the poster's copy learns of it through
 * the active flag. Owners are held weakly, so registering does not keep one alive.
 */
#include "platform/foundation/NotificationCenter.h"

#include <algorithm>
#include <atomic>

namespace platform {

struct NotificationCenter::Entry {
    Token token = 0;
    std::string name;
    // Tells an observer registered without an owner, which stays until removed, from one whose
    // owner has died; the weak pointer is expired in both cases.
    bool hasOwner = false;
    std::weak_ptr<void> owner;
    // The owner's address, kept for comparison only, so removal by raw pointer need not lock the
    // weak pointer.
    const void* ownerKey = nullptr;
    const void* object = nullptr;
    Handler handler;
    // Cleared on removal, so a post already under way skips an observer removed meanwhile.
    std::atomic<bool> active{true};
};

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* center = new NotificationCenter();  // outlives late posters
    return *center;
}

void NotificationCenter::resetForTesting() {
    NotificationCenter& center = defaultCenter();
    std::vector<std::shared_ptr<Entry>> dropped;
    {
        std::lock_guard<std::mutex> lock(center.mutex_);
        dropped.swap(center.entries_);
    }
    for (auto& e : dropped) e->active.store(false);
}

NotificationCenter::Token NotificationCenter::addObserver(const std::string& name, std::weak_ptr<void> owner,
                                                          Handler handler, const void* object) {
    auto entry = std::make_shared<Entry>();
    entry->name = name;
    entry->hasOwner = true;
    if (auto alive = owner.lock()) entry->ownerKey = alive.get();
    entry->owner = std::move(owner);
    entry->object = object;
    entry->handler = std::move(handler);
    std::lock_guard<std::mutex> lock(mutex_);
    // Tokens start at 1, so 0 matches no registered observer. Numbering and appending under one
    // lock keeps entries_ in registration order, which is also delivery order.
    entry->token = nextToken_++;
    entries_.push_back(entry);
    return entry->token;
}

NotificationCenter::Token NotificationCenter::addObserver(const std::string& name, Handler handler) {
    auto entry = std::make_shared<Entry>();
    entry->name = name;
    entry->handler = std::move(handler);
    std::lock_guard<std::mutex> lock(mutex_);
    entry->token = nextToken_++;
    entries_.push_back(entry);
    return entry->token;
}

namespace {

// Callers hold mutex_. remove_if keeps the order of the remaining entries, and each flag is
// cleared while its pointer is still in place.
template <typename Entries, typename Pred>
void eraseWhere(Entries& entries, Pred pred) {
    auto it = std::remove_if(entries.begin(), entries.end(), [&](const auto& e) {
        if (!pred(*e)) return false;
        e->active.store(false);
        return true;
    });
    entries.erase(it, entries.end());
}

}  // namespace

void NotificationCenter::removeObserver(Token token) {
    std::lock_guard<std::mutex> lock(mutex_);
    eraseWhere(entries_, [&](const Entry& e) { return e.token == token; });
}

void NotificationCenter::removeObservers(const std::weak_ptr<void>& owner) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Compared by control block, so this works even after the owner has died.
    eraseWhere(entries_, [&](const Entry& e) {
        return e.hasOwner && !e.owner.owner_before(owner) && !owner.owner_before(e.owner);
    });
}

void NotificationCenter::removeObservers(const void* owner) {
    // An owner already dead at registration leaves ownerKey null, so without this check a null
    // argument would match such entries.
    if (!owner) return;
    std::lock_guard<std::mutex> lock(mutex_);
    eraseWhere(entries_, [&](const Entry& e) { return e.hasOwner && e.ownerKey == owner; });
}

void NotificationCenter::removeObservers(const void* owner, const std::string& name) {
    if (!owner) return;
    std::lock_guard<std::mutex> lock(mutex_);
    eraseWhere(entries_, [&](const Entry& e) { return e.hasOwner && e.ownerKey == owner && e.name == name; });
}

void NotificationCenter::postObject(const std::string& name, Json object, Json userInfo) {
    deliver(name, std::make_shared<Json>(std::move(object)), std::move(userInfo), true);
}

void NotificationCenter::post(const std::string& name, std::shared_ptr<void> object, Json userInfo) {
    deliver(name, std::move(object), std::move(userInfo), false);
}

void NotificationCenter::deliver(const std::string& name, std::shared_ptr<void> object, Json userInfo,
                                 bool objectIsJson) {
    std::vector<std::shared_ptr<Entry>> targets;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Observers whose owner has died are dropped here rather than left to pile up.
        eraseWhere(entries_, [](const Entry& e) { return e.hasOwner && e.owner.expired(); });
        for (const auto& e : entries_) {
            if (e->name != name) continue;
            if (e->object && e->object != object.get()) continue;
            targets.push_back(e);
        }
    }
    if (targets.empty()) return;
    const Notification note{name, std::move(object), std::move(userInfo), objectIsJson};
    for (const auto& e : targets) {
        // If A and B are both targets and A's handler removes B, B is skipped; an observer that A
        // adds is not in targets and waits for the next post.
        if (!e->active.load()) continue;
        std::shared_ptr<void> keepOwner;
        if (e->hasOwner) {
            // The strong reference keeps the owner alive until its handler returns, even if the
            // handler releases the last other one.
            keepOwner = e->owner.lock();
            if (!keepOwner) continue;  // the owner died while earlier observers ran
        }
        if (e->handler) e->handler(note);
    }
}

size_t NotificationCenter::observerCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Entries of dead owners remain until the next post sweeps them, so they are left out of the
    // count.
    return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(), [](const auto& e) {
        return !(e->hasOwner && e->owner.expired());
    }));
}

}  // namespace platform
