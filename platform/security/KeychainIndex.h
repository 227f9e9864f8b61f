#pragma once
// Inside the keychain only: where its items are, by the attributes queries name.
#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/security/KeychainItem.h"

namespace platform::keychain {

// Positions of the items under the attributes queries name (tag, text label, service,
// account) and under their identity, so that a look-up, an add's duplicate check and an
// update touch the few items that can match rather than every item. Keys are hashes: a list
// may hold an item that does not match (matches() decides), never miss one that does.
// Number labels (the sign counters) are left out: they change at every signature and many
// items share one.
class ItemIndex {
public:
    using Positions = std::vector<uint32_t>;

    void clear() { lists_.clear(); }

    void rebuild(const std::vector<StoredItem>& items) {
        lists_.clear();
        for (size_t i = 0; i < items.size(); ++i) add(items[i], i);
    }

    void add(const StoredItem& item, size_t position) {
        forEachKey(item, [&](uint64_t key) { insertSorted(lists_[key], static_cast<uint32_t>(position)); });
    }

    void remove(const StoredItem& item, size_t position) {
        forEachKey(item, [&](uint64_t key) {
            auto list = lists_.find(key);
            if (list == lists_.end()) return;
            auto at = std::lower_bound(list->second.begin(), list->second.end(), static_cast<uint32_t>(position));
            if (at != list->second.end() && *at == position) list->second.erase(at);
            if (list->second.empty()) lists_.erase(list);
        });
    }

    // The item at `position` changed from `before` to `after`.
    void replace(const StoredItem& before, const StoredItem& after, size_t position) {
        // A sign counter's change (a number label) leaves every key as it was.
        if (sameIndexedAttributes(before, after) || keysOf(before) == keysOf(after)) return;
        remove(before, position);
        add(after, position);
    }

    // The items `gone` at the ascending positions `removed` left the list, and the later ones
    // moved up; `items` is the list as it is now. When few items moved (a removal near the
    // end, the usual case), only the lists of the gone and the moved items are touched rather
    // than every list, which in a large keychain costs more than the rest of the removal.
    void erase(const std::vector<size_t>& removed, const std::vector<StoredItem>& gone,
               const std::vector<StoredItem>& items) {
        const size_t first = removed.front();
        const size_t moved = items.size() > first ? items.size() - first : 0;
        if (moved * 8 > lists_.size()) {
            erasePositions(removed);
            return;
        }
        for (size_t k = 0; k < removed.size(); ++k) remove(gone[k], removed[k]);
        for (size_t now = first, k = 0; now < items.size(); ++now) {
            while (k < removed.size() && removed[k] <= now + k) ++k;
            const uint32_t was = static_cast<uint32_t>(now + k);
            // A move keeps the order of the positions, so each list stays sorted.
            forEachKey(items[now], [&](uint64_t key) {
                auto list = lists_.find(key);
                if (list == lists_.end()) return;
                auto at = std::lower_bound(list->second.begin(), list->second.end(), was);
                if (at != list->second.end() && *at == was) *at = static_cast<uint32_t>(now);
            });
        }
    }

    // The items at these ascending positions left the list; the later ones moved up.
    void erasePositions(const std::vector<size_t>& removed) {
        for (auto list = lists_.begin(); list != lists_.end();) {
            Positions& positions = list->second;
            size_t kept = 0;
            for (uint32_t p : positions) {
                auto before = std::lower_bound(removed.begin(), removed.end(), static_cast<size_t>(p));
                if (before != removed.end() && *before == p) continue;
                positions[kept++] = p - static_cast<uint32_t>(before - removed.begin());
            }
            positions.resize(kept);
            list = positions.empty() ? lists_.erase(list) : std::next(list);
        }
    }

    // Ascending positions of every item the query can match; none when the query names no
    // indexed attribute (then every item is a candidate).
    const Positions* candidates(const SecAttributes& q) const {
        const Positions* best = nullptr;
        auto consider = [&](uint64_t key) {
            auto list = lists_.find(key);
            const Positions* found = list == lists_.end() ? &kNone : &list->second;
            if (!best || found->size() < best->size()) best = found;
        };
        if (q.applicationTag) consider(tagKey(*q.applicationTag));
        if (q.label && !std::holds_alternative<int64_t>(*q.label)) consider(labelKey(*q.label));
        if (q.service) consider(textKey(kService, *q.service));
        if (q.account) consider(textKey(kAccount, *q.account));
        if (q.secClass == SecClass::GenericPassword && q.service && q.account) {
            consider(passwordIdentityKey(*q.service, *q.account));
        }
        return best;
    }

    // Positions of the items that may share the item's identity.
    const Positions& sameIdentityAs(const StoredItem& item) const {
        auto list = lists_.find(identityKey(item));
        return list == lists_.end() ? kNone : list->second;
    }

    static uint64_t identityKey(const StoredItem& item) {
        const SecAttributes& a = item.attributes;
        if (a.secClass == SecClass::GenericPassword) {
            return passwordIdentityKey(a.service.value_or(""), a.account.value_or(""));
        }
        uint64_t h = mix(kSeed, kKeyIdentity);
        h = mixBytes(h, a.applicationTag ? a.applicationTag->data() : nullptr, a.applicationTag ? a.applicationTag->size() : 0);
        return mixBytes(h, item.identity.data(), item.identity.size());
    }

private:
    enum Kind : uint8_t { kTag = 1, kLabelText, kLabelData, kService, kAccount, kPasswordIdentity, kKeyIdentity };
    static constexpr uint64_t kSeed = 14695981039346656037ull;
    static inline const Positions kNone{};

    static uint64_t mix(uint64_t h, uint8_t byte) { return (h ^ byte) * 1099511628211ull; }
    static uint64_t mixBytes(uint64_t h, const void* data, size_t size) {
        // The length first, so that two fields in a row cannot run into each other.
        for (size_t i = 0; i < sizeof size; ++i) h = mix(h, static_cast<uint8_t>(size >> (8 * i)));
        const uint8_t* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < size; ++i) h = mix(h, p[i]);
        return h;
    }
    static uint64_t tagKey(const Bytes& tag) { return mixBytes(mix(kSeed, kTag), tag.data(), tag.size()); }
    static uint64_t textKey(Kind kind, const std::string& text) {
        return mixBytes(mix(kSeed, kind), text.data(), text.size());
    }
    static uint64_t labelKey(const SecAttrValue& label) {
        if (auto text = std::get_if<std::string>(&label)) return textKey(kLabelText, *text);
        const Bytes& data = std::get<Bytes>(label);
        return mixBytes(mix(kSeed, kLabelData), data.data(), data.size());
    }
    static uint64_t passwordIdentityKey(const std::string& service, const std::string& account) {
        uint64_t h = mixBytes(mix(kSeed, kPasswordIdentity), service.data(), service.size());
        return mixBytes(h, account.data(), account.size());
    }

    template <class Visit>
    static void forEachKey(const StoredItem& item, Visit&& visit) {
        const SecAttributes& a = item.attributes;
        if (a.applicationTag) visit(tagKey(*a.applicationTag));
        if (a.label && !std::holds_alternative<int64_t>(*a.label)) visit(labelKey(*a.label));
        if (a.service) visit(textKey(kService, *a.service));
        if (a.account) visit(textKey(kAccount, *a.account));
        visit(identityKey(item));
    }

    static bool sameIndexedAttributes(const StoredItem& x, const StoredItem& y) {
        const SecAttributes& a = x.attributes;
        const SecAttributes& b = y.attributes;
        auto textLabel = [](const SecAttributes& attributes) {
            return attributes.label && !std::holds_alternative<int64_t>(*attributes.label) ? &*attributes.label : nullptr;
        };
        const SecAttrValue* la = textLabel(a);
        const SecAttrValue* lb = textLabel(b);
        return a.secClass == b.secClass && a.applicationTag == b.applicationTag && a.service == b.service &&
               a.account == b.account && (la && lb ? *la == *lb : la == lb) && x.identity == y.identity;
    }

    static std::vector<uint64_t> keysOf(const StoredItem& item) {
        std::vector<uint64_t> keys;
        forEachKey(item, [&](uint64_t key) { keys.push_back(key); });
        return keys;
    }

    // Two keys of one item may share a list (a hash collision): the position is kept once.
    static void insertSorted(Positions& list, uint32_t position) {
        if (list.empty() || list.back() < position) {
            list.push_back(position);
            return;
        }
        auto at = std::lower_bound(list.begin(), list.end(), position);
        if (at == list.end() || *at != position) list.insert(at, position);
    }

    std::unordered_map<uint64_t, Positions> lists_;
};

}  // namespace platform::keychain
