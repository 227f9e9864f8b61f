#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

// A value with a change signal: every set is delivered synchronously, on the setter's
// thread, to the observers present at that moment, in the order they started observing.
// The signal does not replay: a new observer hears only later changes.
template <class T>
class MutableProperty {
public:
    using Token = uint64_t;
    using Observer = std::function<void(const T&)>;

    explicit MutableProperty(T initial = T{}) : value_(std::move(initial)) {}
    MutableProperty(const MutableProperty&) = delete;
    MutableProperty& operator=(const MutableProperty&) = delete;

    T value() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

    void setValue(T value) {
        std::vector<std::shared_ptr<Entry>> targets;
        {
            std::lock_guard lock(mutex_);
            value_ = value;
            targets = entries_;
        }
        for (const auto& entry : targets) {
            if (entry->owned && entry->owner.expired()) {
                removeObserver(entry->token);
                continue;
            }
            entry->observer(value);
        }
    }

    Token observeValues(Observer observer) { return add(std::weak_ptr<void>(), false, std::move(observer)); }
    // Held weakly: once the owner is gone its observer hears nothing and is dropped.
    Token observeValues(std::weak_ptr<void> owner, Observer observer) {
        return add(std::move(owner), true, std::move(observer));
    }

    void removeObserver(Token token) {
        std::lock_guard lock(mutex_);
        std::erase_if(entries_, [token](const auto& entry) { return entry->token == token; });
    }

    size_t observerCount() const {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }

private:
    struct Entry {
        Token token;
        std::weak_ptr<void> owner;
        bool owned;
        Observer observer;
    };

    Token add(std::weak_ptr<void> owner, bool owned, Observer observer) {
        std::lock_guard lock(mutex_);
        Token token = nextToken_++;
        entries_.push_back(std::make_shared<Entry>(Entry{token, std::move(owner), owned, std::move(observer)}));
        return token;
    }

    mutable std::mutex mutex_;
    T value_;
    std::vector<std::shared_ptr<Entry>> entries_;
    Token nextToken_ = 1;
};

}  // namespace platform
