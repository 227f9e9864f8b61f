#include "platform/security/Keychain.h"

#include <openssl/evp.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <pthread.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/crypto/Crypto.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/security/DeviceModel.h"
#include "platform/security/KeychainJournal.h"
#include "platform/security/SecKeyInternal.h"

namespace platform {

namespace {

const char* const kKeychainTag = "Keychain";
const Bytes kMagic = {'V', 'K', 'C', 'H', 1};
// A journal record is sealed under its own head, so that neither kind passes for the other.
const Bytes kRecordMagic = {'V', 'K', 'C', 'J', 1};
constexpr size_t kNonceSize = 12;
constexpr size_t kGcmTagSize = 16;

struct StoredItem {
    SecAttributes attributes;  // no valueRef and no return options; valueData holds the value
    Bytes identity;            // the key's own hash, empty for plain data
    bool holdsKey = false;     // valueData is the storage form of a key
    // The key decoded from valueData, kept for the life of the process once made: decoding
    // (and an RSA key's first private operation) costs far more than the work done with it.
    SecKeyRef decoded;
    // The journal ticket of the change that made the item as it stands (0: read from the
    // files): a reader of the item waits for that record alone, not for later changes of others.
    uint64_t ticket = 0;
};

// ---- sealing the file -------------------------------------------------------------------

// Fetched once: naming the cipher at each use looks it up in the library's tables again.
const EVP_CIPHER* aes256Gcm() {
    static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    return cipher ? cipher : EVP_aes_256_gcm();
}

struct CipherCtx {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

// Nonces straight from the system generator (a test's random hook must never repeat one
// here), drawn sixteen at a time: each draw costs more than sealing a record. Each thread
// draws its own, so that sealers on several threads share no lock. A forked child drops what
// its parent had drawn, so that the two never seal with the same nonce.
class NoncePool {
public:
    static bool take(uint8_t* nonce) {
        static const bool watchingForks = [] {
            pthread_atfork(nullptr, nullptr, [] { forks_.fetch_add(1, std::memory_order_relaxed); });
            return true;
        }();
        (void)watchingForks;
        thread_local NoncePool pool;
        const uint64_t forks = forks_.load(std::memory_order_relaxed);
        if (pool.forks_seen_ != forks) {
            OPENSSL_cleanse(pool.drawn_, sizeof pool.drawn_);
            pool.left_ = 0;
            pool.forks_seen_ = forks;
        }
        if (pool.left_ == 0) {
            if (RAND_bytes(pool.drawn_, static_cast<int>(sizeof pool.drawn_)) != 1) return false;
            pool.left_ = kBatch;
        }
        --pool.left_;
        std::memcpy(nonce, pool.drawn_ + pool.left_ * kNonceSize, kNonceSize);
        // A nonce handed out is not kept.
        OPENSSL_cleanse(pool.drawn_ + pool.left_ * kNonceSize, kNonceSize);
        return true;
    }

    ~NoncePool() { OPENSSL_cleanse(drawn_, sizeof drawn_); }

private:
    static constexpr size_t kBatch = 16;
    static inline std::atomic<uint64_t> forks_{0};
    uint8_t drawn_[kBatch * kNonceSize] = {};
    size_t left_ = 0;
    uint64_t forks_seen_ = 0;
};

// Each thread's sealing context keeps the key schedule of the last key it sealed with: every
// change seals a record, and expanding the key again each time costs about as much as
// sealing a small record.
class SealingContext {
public:
    // The context ready to seal under `key` with `nonce`; null when it cannot be made.
    static EVP_CIPHER_CTX* forKey(const Bytes& key, const uint8_t* nonce) {
        thread_local SealingContext context;
        if (!context.cipher_.ctx) return nullptr;
        if (context.key_ != key) {
            context.forget();
            if (EVP_EncryptInit_ex(context.cipher_.ctx, aes256Gcm(), nullptr, key.data(), nonce) != 1) return nullptr;
            context.key_ = key;
            return context.cipher_.ctx;
        }
        // The same key: only the nonce is new.
        if (EVP_EncryptInit_ex(context.cipher_.ctx, nullptr, nullptr, nullptr, nonce) != 1) {
            context.forget();
            return nullptr;
        }
        return context.cipher_.ctx;
    }

    ~SealingContext() { forget(); }

private:
    void forget() {
        OPENSSL_cleanse(key_.data(), key_.size());
        key_.clear();
    }

    CipherCtx cipher_;
    Bytes key_;
};

std::optional<Bytes> seal(const Bytes& key, const Bytes& plain, const Bytes& magic = kMagic) {
    Bytes nonce(kNonceSize);
    if (!NoncePool::take(nonce.data())) return std::nullopt;
    if (key.size() != 32) return std::nullopt;
    // The thread's own context: never freed here.
    EVP_CIPHER_CTX* const ctx = SealingContext::forKey(key, nonce.data());
    if (!ctx) return std::nullopt;
    int len = 0;
    if (EVP_EncryptUpdate(ctx, nullptr, &len, magic.data(), static_cast<int>(magic.size())) != 1) {
        return std::nullopt;
    }
    Bytes out = magic;
    out.insert(out.end(), nonce.begin(), nonce.end());
    size_t head = out.size();
    out.resize(head + plain.size() + kGcmTagSize);
    if (EVP_EncryptUpdate(ctx, out.data() + head, &len, plain.data(), static_cast<int>(plain.size())) != 1) {
        return std::nullopt;
    }
    int total = len;
    if (EVP_EncryptFinal_ex(ctx, out.data() + head + total, &len) != 1) return std::nullopt;
    total += len;
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kGcmTagSize, out.data() + head + total) != 1) {
        return std::nullopt;
    }
    out.resize(head + total + kGcmTagSize);
    return out;
}

std::optional<Bytes> unseal(const Bytes& key, const Bytes& sealed, const Bytes& magic = kMagic) {
    if (sealed.size() < magic.size() + kNonceSize + kGcmTagSize ||
        !std::equal(magic.begin(), magic.end(), sealed.begin())) {
        return std::nullopt;
    }
    const uint8_t* nonce = sealed.data() + magic.size();
    const uint8_t* body = nonce + kNonceSize;
    size_t bodySize = sealed.size() - magic.size() - kNonceSize - kGcmTagSize;
    Bytes tag(sealed.end() - kGcmTagSize, sealed.end());
    CipherCtx c;
    if (!c.ctx || EVP_DecryptInit_ex(c.ctx, aes256Gcm(), nullptr, key.data(), nonce) != 1) return std::nullopt;
    int len = 0;
    if (EVP_DecryptUpdate(c.ctx, nullptr, &len, magic.data(), static_cast<int>(magic.size())) != 1) {
        return std::nullopt;
    }
    Bytes out(bodySize + 16);
    if (EVP_DecryptUpdate(c.ctx, out.data(), &len, body, static_cast<int>(bodySize)) != 1) return std::nullopt;
    int total = len;
    if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kGcmTagSize, tag.data()) != 1) return std::nullopt;
    if (EVP_DecryptFinal_ex(c.ctx, out.data() + total, &len) != 1) return std::nullopt;
    out.resize(total + len);
    return out;
}

// ---- the file's JSON form ----------------------------------------------------------------
// Texts are kept as base64 of their bytes: an item's text need not be valid UTF-8.

std::string textToJson(const std::string& text) { return base64Encode(bytesOf(text)); }

Json valueToJson(const SecAttrValue& value) {
    if (auto n = std::get_if<int64_t>(&value)) return Json{{"n", *n}};
    if (auto s = std::get_if<std::string>(&value)) return Json{{"s", textToJson(*s)}};
    return Json{{"d", base64Encode(std::get<Bytes>(value))}};
}

std::optional<SecAttrValue> valueFromJson(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    if (j.contains("n") && j["n"].is_number_integer()) return SecAttrValue(j["n"].get<int64_t>());
    if (j.contains("s") && j["s"].is_string()) {
        if (auto d = base64Decode(j["s"].get<std::string>())) return SecAttrValue(textOf(*d));
    }
    if (j.contains("d") && j["d"].is_string()) {
        if (auto d = base64Decode(j["d"].get<std::string>())) return SecAttrValue(*d);
    }
    return std::nullopt;
}

Json itemToJson(const StoredItem& item) {
    const SecAttributes& a = item.attributes;
    Json j = Json::object();
    j["class"] = a.secClass == SecClass::Key ? "key" : "genp";
    if (a.service) j["svce"] = textToJson(*a.service);
    if (a.account) j["acct"] = textToJson(*a.account);
    if (a.generic) j["gena"] = valueToJson(*a.generic);
    if (a.label) j["labl"] = valueToJson(*a.label);
    if (a.applicationTag) j["atag"] = base64Encode(*a.applicationTag);
    if (a.keyClass) j["kcls"] = static_cast<int>(*a.keyClass);
    if (a.keyType) j["type"] = static_cast<int>(*a.keyType);
    if (a.keySizeInBits) j["bsiz"] = *a.keySizeInBits;
    if (a.tokenID) j["tkid"] = static_cast<int>(*a.tokenID);
    if (a.accessible) j["pdmn"] = static_cast<int>(*a.accessible);
    if (a.accessControl) {
        j["accc"] = Json{{"p", static_cast<int>(a.accessControl->protection)}, {"f", a.accessControl->flags}};
    }
    if (a.isPermanent) j["perm"] = *a.isPermanent;
    if (a.valueData) j["data"] = base64Encode(*a.valueData);
    if (!item.identity.empty()) j["klbl"] = base64Encode(item.identity);
    if (item.holdsKey) j["hkey"] = true;
    return j;
}

// The same text as itemToJson(item).dump(), written directly: a journal record is written at
// every change, and building the JSON tree first costs as much as sealing and writing it.
// Every text value is base64 or a fixed word, so nothing needs escaping.
void appendQuoted(std::string& out, const std::string& text) {
    out += '"';
    out += text;
    out += '"';
}

void appendValueJson(std::string& out, const SecAttrValue& value) {
    if (auto n = std::get_if<int64_t>(&value)) {
        out += "{\"n\":" + std::to_string(*n) + "}";
    } else if (auto t = std::get_if<std::string>(&value)) {
        out += "{\"s\":";
        appendQuoted(out, textToJson(*t));
        out += '}';
    } else {
        out += "{\"d\":";
        appendQuoted(out, base64Encode(std::get<Bytes>(value)));
        out += '}';
    }
}

void appendItemJson(std::string& out, const StoredItem& item) {
    const SecAttributes& a = item.attributes;
    out += "{\"class\":";
    out += a.secClass == SecClass::Key ? "\"key\"" : "\"genp\"";
    auto key = [&](const char* name) {
        out += ",\"";
        out += name;
        out += "\":";
    };
    auto number = [&](const char* name, auto value) {
        key(name);
        out += std::to_string(value);
    };
    if (a.service) {
        key("svce");
        appendQuoted(out, textToJson(*a.service));
    }
    if (a.account) {
        key("acct");
        appendQuoted(out, textToJson(*a.account));
    }
    if (a.generic) {
        key("gena");
        appendValueJson(out, *a.generic);
    }
    if (a.label) {
        key("labl");
        appendValueJson(out, *a.label);
    }
    if (a.applicationTag) {
        key("atag");
        appendQuoted(out, base64Encode(*a.applicationTag));
    }
    if (a.keyClass) number("kcls", static_cast<int>(*a.keyClass));
    if (a.keyType) number("type", static_cast<int>(*a.keyType));
    if (a.keySizeInBits) number("bsiz", *a.keySizeInBits);
    if (a.tokenID) number("tkid", static_cast<int>(*a.tokenID));
    if (a.accessible) number("pdmn", static_cast<int>(*a.accessible));
    if (a.accessControl) {
        key("accc");
        out += "{\"p\":" + std::to_string(static_cast<int>(a.accessControl->protection)) +
               ",\"f\":" + std::to_string(a.accessControl->flags) + "}";
    }
    if (a.isPermanent) {
        key("perm");
        out += *a.isPermanent ? "true" : "false";
    }
    if (a.valueData) {
        key("data");
        appendQuoted(out, base64Encode(*a.valueData));
    }
    if (!item.identity.empty()) {
        key("klbl");
        appendQuoted(out, base64Encode(item.identity));
    }
    if (item.holdsKey) {
        key("hkey");
        out += "true";
    }
    out += '}';
}

// Every field is checked before use: the file comes from disk, and an entry damaged or
// written by other code must be skipped, never trusted. `problem` names the first bad field.
std::optional<StoredItem> itemFromJson(const Json& j, std::string& problem) {
    if (!j.is_object()) {
        problem = "not an object";
        return std::nullopt;
    }
    StoredItem item;
    SecAttributes& a = item.attributes;
    auto field = [&](const char* name) -> const Json* {
        auto it = j.find(name);
        return it == j.end() ? nullptr : &*it;
    };
    auto bad = [&](const char* name) {
        problem = std::string("bad \"") + name + "\"";
        return std::nullopt;
    };
    auto text = [&](const char* name, std::optional<std::string>& out) {
        const Json* v = field(name);
        if (!v) return true;
        if (!v->is_string()) return false;
        auto decoded = base64Decode(v->get<std::string>());
        if (!decoded) return false;
        out = textOf(*decoded);
        return true;
    };
    auto bytes = [&](const char* name, std::optional<Bytes>& out) {
        const Json* v = field(name);
        if (!v) return true;
        if (!v->is_string()) return false;
        out = base64Decode(v->get<std::string>());
        return out.has_value();
    };
    auto value = [&](const char* name, std::optional<SecAttrValue>& out) {
        const Json* v = field(name);
        if (!v) return true;
        out = valueFromJson(*v);
        return out.has_value();
    };
    // An enumeration stored as its number; only the values the enumeration has.
    auto number = [&](const char* name, int64_t low, int64_t high, std::optional<int64_t>& out) {
        const Json* v = field(name);
        if (!v) return true;
        if (!v->is_number_integer()) return false;
        int64_t n = v->get<int64_t>();
        if (n < low || n > high) return false;
        out = n;
        return true;
    };
    constexpr int64_t kLastAccessible = static_cast<int64_t>(SecAttrAccessible::AlwaysThisDeviceOnly);

    const Json* cls = field("class");
    if (!cls || !cls->is_string() || (*cls != "key" && *cls != "genp")) return bad("class");
    a.secClass = *cls == "key" ? SecClass::Key : SecClass::GenericPassword;
    if (!text("svce", a.service)) return bad("svce");
    if (!text("acct", a.account)) return bad("acct");
    if (!value("gena", a.generic)) return bad("gena");
    if (!value("labl", a.label)) return bad("labl");
    if (!bytes("atag", a.applicationTag)) return bad("atag");
    std::optional<int64_t> n;
    if (!number("kcls", 0, static_cast<int64_t>(SecAttrKeyClass::Symmetric), n)) return bad("kcls");
    if (n) a.keyClass = static_cast<SecAttrKeyClass>(*n);
    n.reset();
    if (!number("type", 0, static_cast<int64_t>(SecAttrKeyType::RSA), n)) return bad("type");
    if (n) a.keyType = static_cast<SecAttrKeyType>(*n);
    n.reset();
    if (!number("bsiz", 0, 1 << 16, n)) return bad("bsiz");
    if (n) a.keySizeInBits = static_cast<int>(*n);
    n.reset();
    if (!number("tkid", 0, static_cast<int64_t>(SecAttrTokenID::SecureEnclave), n)) return bad("tkid");
    if (n) a.tokenID = static_cast<SecAttrTokenID>(*n);
    n.reset();
    if (!number("pdmn", 0, kLastAccessible, n)) return bad("pdmn");
    if (n) a.accessible = static_cast<SecAttrAccessible>(*n);
    if (const Json* acc = field("accc")) {
        if (!acc->is_object()) return bad("accc");
        auto p = acc->find("p");
        auto f = acc->find("f");
        if (p == acc->end() || !p->is_number_integer() || p->get<int64_t>() < 0 || p->get<int64_t>() > kLastAccessible ||
            f == acc->end() || !f->is_number_unsigned()) {
            return bad("accc");
        }
        auto control = std::make_shared<SecAccessControl>();
        control->protection = static_cast<SecAttrAccessible>(p->get<int64_t>());
        control->flags = f->get<uint64_t>();
        a.accessControl = control;
    }
    if (const Json* perm = field("perm")) {
        if (!perm->is_boolean()) return bad("perm");
        a.isPermanent = perm->get<bool>();
    }
    if (!bytes("data", a.valueData)) return bad("data");
    std::optional<Bytes> identity;
    if (!bytes("klbl", identity)) return bad("klbl");
    item.identity = identity.value_or(Bytes{});
    if (const Json* holds = field("hkey")) {
        if (!holds->is_boolean()) return bad("hkey");
        item.holdsKey = holds->get<bool>();
    }
    if (item.holdsKey && (a.secClass != SecClass::Key || !a.valueData || !a.keyType || !a.keyClass)) return bad("hkey");
    return item;
}

// ---- finding items -----------------------------------------------------------------------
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

// ---- the store ---------------------------------------------------------------------------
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

std::mutex stepHookMutex;
std::function<void(std::string_view)> stepHook;
std::atomic<bool> stepHooked{false};  // spares each change the lock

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

// One change as the journal keeps it. A change of nothing but a number label (a sign counter
// moving at each signature) is kept as the number alone: the whole item would make the record
// several times longer, to seal, to write and to fold into snapshots.
struct Change {
    enum class Kind { Add, Set, Remove, Count } kind = Kind::Add;
    std::vector<size_t> indices;    // Set, Remove, Count: ascending positions in the item list
    std::vector<StoredItem> items;  // Add: the new item; Set, Count: the new form of each position
    int64_t count = 0;              // Count: the number label each position now holds
};

const char* opName(Change::Kind kind) {
    switch (kind) {
        case Change::Kind::Add: return "add";
        case Change::Kind::Set: return "set";
        case Change::Kind::Remove: return "del";
        case Change::Kind::Count: return "cnt";
    }
    return "";
}

class Store {
public:
    static Store& shared() {
        // Never destroyed: a snapshot being written in the background refers to it.
        static Store* store = new Store();
        return *store;
    }

    std::mutex mutex;
    std::vector<StoredItem> items;
    ItemIndex index;  // kept in step with items

    // The mutex, taken with the store loaded. The path is made before the lock is taken:
    // every call asks for it.
    std::unique_lock<std::mutex> lockLoaded() {
        const std::string path = Keychain::filePath();
        std::unique_lock<std::mutex> lock(mutex);
        ensureLoaded(path);
        return lock;
    }

    // Call with the mutex held.
    void ensureLoaded() { ensureLoaded(Keychain::filePath()); }
    void ensureLoaded(const std::string& path) {
        if (loaded_ && path == loadedPath_ && key_) return;
        load(path);
        index.rebuild(items);
    }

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
    void load(const std::string& path) {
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

public:
    // Call with the mutex held. False when the file cannot be read with this key: it is kept
    // aside and the keychain starts empty.
    bool loadSnapshot(const std::string& path, const Bytes& sealed) {
        auto plain = unseal(*key_, sealed);
        auto parsed = plain ? json::parse(textOf(*plain), false) : std::nullopt;
        if (!parsed || !parsed->is_object() || !(*parsed)["items"].is_array()) {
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
        if ((*parsed)["generation"].is_number_unsigned()) generation_ = (*parsed)["generation"].get<uint64_t>();
        snapshotBytes_ = sealed.size();
        size_t index = 0;
        for (const Json& j : (*parsed)["items"]) {
            std::string problem;
            if (auto item = itemFromJson(j, problem)) {
                items.push_back(std::move(*item));
            } else {
                logError(kKeychainTag, "keychain entry " + std::to_string(index) + " skipped: " + problem);
            }
            ++index;
        }
        return true;
    }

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
    bool commit(const Change& change, Filing& filing) {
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

    // The ticket of the last change queued (call with the mutex held): what a reader sees is
    // lasting once persist(ticket) returns.
    uint64_t lastQueued() const { return queued_; }

    // Call WITHOUT the mutex, with the change commit() filed. Seals its record into its place
    // in the queue and returns once it (and every record before it) is in the journal or in a
    // snapshot.
    bool persist(const Filing& filing, const Change& change) {
        if (filing.ticket == 0) return true;
        place(filing, change);
        // Behind a write, the change starts on its way to the file while the caller works on.
        if (Keychain::WriteBehind* scope = innermostWriteBehind()) {
            if (scope->start_ == Keychain::WriteBehind::Start::WhenFree) writeSoon();
        }
        return persist(filing.ticket);
    }

    // Call WITHOUT the mutex: seals the change's record into its place in the queue; the
    // record is written by the next caller of persist().
    void place(const Filing& filing, const Change& change) {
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

    // Call WITHOUT the mutex, after place(): when no one is writing, the sealed records go
    // into the journal now, so that the callers who wait for them later seldom wait; when
    // someone is, they go with the next write. Failures are left to those who wait.
    void writeSoon() {
        std::unique_lock<std::mutex> writer(writerMutex_, std::try_to_lock);
        if (!writer.owns_lock()) return;
        std::unique_lock<std::mutex> append(appendMutex_);
        writeHead(append);
    }

    // Call WITHOUT the mutex. Returns once the record of `ticket` (and every one before it) is
    // in the journal or in a snapshot; whoever finds sealed records at the head of the queue
    // writes them all in one append, and a record still being sealed is waited for. False
    // when neither can be written: the change then stays in memory, to be written with a
    // later one.
    bool persist(uint64_t ticket) {
        if (ticket == 0 || written_.load(std::memory_order_acquire) >= ticket) return true;
        // Within a write-behind scope the wait is the scope's, at its end.
        if (Keychain::WriteBehind* scope = innermostWriteBehind()) {
            scope->ticket_ = std::max(scope->ticket_, ticket);
            return true;
        }
        return awaitWritten(ticket);
    }

    // Writes every item as a new snapshot and starts an empty journal after it (call with the
    // mutex held). A snapshot still being written in the background is waited for and
    // superseded.
    bool save() {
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
        fs::createDirectory(fs::joinPath(ApplicationHome::libraryPath(), "Keychains"), true);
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

    void forget() {
        closeJournal();
        supersedeFold();
        loaded_ = false;
        key_.reset();
        loadedPath_.clear();
        items.clear();
        index.clear();
    }

    std::string journalPath() const { return loadedPath_ + ".journal"; }
    std::string foldingPath() const { return loadedPath_ + ".journal.folding"; }

private:
    // Call with the mutex held, right after the snapshot was read: the records of a fold cut
    // short, then the journal's.
    void replayJournal() {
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
                auto parsed = plain ? json::parse(textOf(*plain), false) : std::nullopt;
                if (!parsed || !parsed->is_object()) {
                    damaged = true;
                    break;
                }
                if ((*parsed)["g"] == current) {
                    if ((*parsed)["op"] == "fold") {
                        // The records after it follow the snapshot this one began.
                        if (!(*parsed)["next"].is_number_unsigned()) {
                            damaged = true;
                            break;
                        }
                        current = (*parsed)["next"].get<uint64_t>();
                    } else {
                        auto change = changeFromJson(*parsed);
                        if (!change || !apply(*change)) {
                            damaged = true;
                            break;
                        }
                    }
                }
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

    bool apply(const Change& change) {
        switch (change.kind) {
            case Change::Kind::Add:
                if (change.items.size() != 1) return false;
                items.push_back(change.items[0]);
                return true;
            case Change::Kind::Set:
                if (change.items.size() != change.indices.size()) return false;
                for (size_t i = 0; i < change.indices.size(); ++i) {
                    if (change.indices[i] >= items.size()) return false;
                    items[change.indices[i]] = change.items[i];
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

    // The text of changeToJson(change, generation), written directly.
    static std::string changeText(const Change& change, uint64_t generation) {
        std::string out = "{\"g\":" + std::to_string(generation) + ",\"op\":\"";
        out += opName(change.kind);
        out += "\",\"i\":[";
        for (size_t k = 0; k < change.indices.size(); ++k) {
            if (k > 0) out += ',';
            out += std::to_string(change.indices[k]);
        }
        if (change.kind == Change::Kind::Count) {
            out += "],\"n\":" + std::to_string(change.count) + "}";
            return out;
        }
        out += "],\"items\":[";
        for (size_t k = 0; k < change.items.size(); ++k) {
            if (k > 0) out += ',';
            appendItemJson(out, change.items[k]);
        }
        out += "]}";
        return out;
    }

    static Json changeToJson(const Change& change, uint64_t generation) {
        Json j = Json::object();
        j["g"] = generation;
        j["op"] = opName(change.kind);
        j["i"] = change.indices;
        if (change.kind == Change::Kind::Count) {
            j["n"] = change.count;
            return j;
        }
        j["items"] = Json::array();
        for (const StoredItem& item : change.items) j["items"].push_back(itemToJson(item));
        return j;
    }

    static std::optional<Change> changeFromJson(const Json& j) {
        if (!j.contains("op") || !j["op"].is_string() || !j.contains("i") || !j["i"].is_array()) return std::nullopt;
        Change change;
        const std::string op = j["op"].get<std::string>();
        if (op == "add") {
            change.kind = Change::Kind::Add;
        } else if (op == "set") {
            change.kind = Change::Kind::Set;
        } else if (op == "del") {
            change.kind = Change::Kind::Remove;
        } else if (op == "cnt") {
            change.kind = Change::Kind::Count;
        } else {
            return std::nullopt;
        }
        for (const Json& index : j["i"]) {
            if (!index.is_number_unsigned()) return std::nullopt;
            change.indices.push_back(index.get<size_t>());
        }
        if (change.kind == Change::Kind::Count) {
            if (!j.contains("n") || !j["n"].is_number_integer()) return std::nullopt;
            change.count = j["n"].get<int64_t>();
            return change;
        }
        if (!j.contains("items") || !j["items"].is_array()) return std::nullopt;
        for (const Json& item : j["items"]) {
            std::string problem;
            auto parsed = itemFromJson(item, problem);
            if (!parsed) return std::nullopt;
            change.items.push_back(std::move(*parsed));
        }
        return change;
    }

    // The journal may grow to about twice the snapshot (at least 256 KiB) before its records
    // are folded into a new snapshot: a write then costs a small share of one snapshot.
    uint64_t compactionThreshold() const {
        if (thresholdForTesting > 0) return thresholdForTesting;
        return std::max<uint64_t>(256 * 1024, 2 * snapshotBytes_);
    }

public:
    uint64_t thresholdForTesting = 0;

private:

    // The journal record of a change that follows the snapshot of `generation`; needs no lock.
    static std::optional<Bytes> sealChange(const Change& change, uint64_t generation, const Bytes& key) {
        const std::string text = changeText(change, generation);
        assert(text == changeToJson(change, generation).dump());
        return seal(key, bytesOf(text), kRecordMagic);
    }

    // Call with writerMutex_ and appendMutex_ held (the mutex too: a fold or a close): the
    // sealed records at the head of the queue into the journal, oldest first, in one append,
    // followed by `trailer` when given (then every record must be sealed). False when a record
    // could not be sealed or the append failed.
    bool writeSealedLocked(const Bytes* trailer = nullptr) {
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

    // Call with appendMutex_ held (by `append`): waits while a caller seals a record in the
    // queue. False when one could not be sealed.
    bool awaitSealedLocked(std::unique_lock<std::mutex>& append) {
        auto sealed = [&] {
            return std::all_of(pending_.begin(), pending_.end(), [](const Slot& s) { return s.record || s.failed; });
        };
        if (!sealed()) tellStep("await-sealed");
        queueChanged_.wait(append, sealed);
        return std::none_of(pending_.begin(), pending_.end(), [](const Slot& s) { return s.failed; });
    }

    static constexpr int kYieldsForAWrite = 50;
    enum class HeadWrite { Written, Unsealed, Failed };

    // Call with writerMutex_ held and appendMutex_ held by `append` (released during the
    // write): the sealed records at the head of the queue into the journal in one append.
    // Written also when the queue is empty; Unsealed when its head is still being sealed.
    HeadWrite writeHead(std::unique_lock<std::mutex>& append) {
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

    // See persist(ticket). One caller at a time writes (writerMutex_): it takes the sealed
    // records at the head of the queue and writes them with only writerMutex_ held, so that
    // changes are queued and sealed meanwhile and no caller holding the mutex or the queue
    // waits for the file system.
    bool awaitWritten(uint64_t ticket) {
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

    // The snapshot's text: the same as the JSON tree of every item would give, written
    // directly (a snapshot of many items is written while callers wait for the mutex).
    std::string snapshotText(uint64_t generation) const {
        std::string out = "{\"generation\":" + std::to_string(generation) + ",\"items\":[";
        for (size_t k = 0; k < items.size(); ++k) {
            if (k > 0) out += ',';
            appendItemJson(out, items[k]);
        }
        out += "],\"version\":1}";
        return out;
    }

    // Call with the mutex held, the journal grown past its threshold and no fold under way:
    // the journal ends in a fold record and moves aside, a new one takes the later records,
    // and the flush thread writes the snapshot of the items as they stand. When anything
    // fails here, the next change writes the whole snapshot itself.
    void beginFold() {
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

    // On the flush thread: the fold's snapshot goes on the disk, unless the keychain was read
    // again or written whole since it began.
    void finishFold(uint64_t epoch, KeychainJournal& folding, const std::string& text, const Bytes& key,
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

    // Call with the mutex held, before the items are dropped or read again: a fold still to be
    // written in the background is not written (its files stay, and the next load finishes it).
    void supersedeFold() {
        std::lock_guard<std::mutex> files(fileMutex_);
        fileEpoch_.fetch_add(1);
        std::lock_guard<std::mutex> append(appendMutex_);
        foldInFlight_ = false;
        foldFailed_ = false;
    }

    // Call with the mutex held. Records still queued belong to the journal being closed.
    // Call with the mutex held and the items still those of the closing keychain: queued
    // changes the journal cannot take go into a whole snapshot rather than being dropped.
    void closeJournal() {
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

bool needsPasscode(const SecAttributes& a) {
    return a.accessible == SecAttrAccessible::WhenPasscodeSetThisDeviceOnly ||
           (a.accessControl && a.accessControl->protection == SecAttrAccessible::WhenPasscodeSetThisDeviceOnly);
}

bool sameIdentity(const StoredItem& x, const StoredItem& y) {
    const SecAttributes& a = x.attributes;
    const SecAttributes& b = y.attributes;
    if (a.secClass != b.secClass) return false;
    if (a.secClass == SecClass::GenericPassword) {
        return a.service.value_or("") == b.service.value_or("") && a.account.value_or("") == b.account.value_or("");
    }
    return a.keyClass == b.keyClass && a.keyType == b.keyType && a.keySizeInBits == b.keySizeInBits &&
           a.applicationTag.value_or(Bytes{}) == b.applicationTag.value_or(Bytes{}) && a.tokenID == b.tokenID &&
           x.identity == y.identity;
}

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
    if (q.valueRef) {
        if (!item.holdsKey || q.valueRef->keyClass() != a.keyClass || secKeyIdentity(*q.valueRef) != item.identity) {
            return false;
        }
    }
    return true;
}

// Call with the store's mutex held (it may keep the decoded key in the item).
SecItemResult resultFor(const SecAttributes& q, StoredItem& item) {
    SecItemResult result;
    const SecAttributes& a = item.attributes;
    const bool secret = a.tokenID.has_value() && a.keyClass == SecAttrKeyClass::Private;
    if (q.returnData && a.valueData && !secret) result.data = a.valueData;
    if (q.returnAttributes) {
        SecAttributes copy = a;
        copy.valueData.reset();
        result.attributes = std::move(copy);
    }
    if (q.returnRef && item.holdsKey && a.valueData && a.keyType && a.keyClass) {
        if (!item.decoded) item.decoded = secKeyFromStorage(*a.valueData, *a.keyType, *a.keyClass, a.tokenID.has_value());
        result.ref = item.decoded;
    }
    return result;
}

bool touchesSecureEnclave(const SecAttributes& q) { return q.tokenID == SecAttrTokenID::SecureEnclave; }

}  // namespace

OSStatus SecItemAdd(const SecAttributes& attributes, SecItemResult* result) {
    if (!attributes.secClass) return errSecParam;
    StoredItem item;
    item.attributes = attributes;
    SecAttributes& a = item.attributes;
    a.returnData = a.returnAttributes = a.returnRef = false;
    a.matchLimit = SecMatchLimit::One;
    a.useNoAuthenticationUI = false;
    a.valueRef = nullptr;
    if (attributes.valueRef) {
        if (*a.secClass != SecClass::Key) return errSecParam;
        const SecKey& key = *attributes.valueRef;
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
        item.decoded = attributes.valueRef;
    } else if (a.tokenID) {
        return errSecParam;  // secure-enclave items come only from key generation
    }
    if (needsPasscode(a) && !DeviceModel::shared().isPasscodeSet()) return errSecAuthFailed;

    Store& store = Store::shared();
    std::unique_lock<std::mutex> lock = store.lockLoaded();
    if (!store.available()) return errSecNotAvailable;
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
        store.index.remove(store.items.back(), position);
        store.items.pop_back();
        return errSecAllocate;
    }
    store.items.back().ticket = filing.ticket;
    if (result) *result = resultFor(attributes, store.items.back());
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
    return SecItemCopyMatching(query, static_cast<SecItemResult*>(nullptr));
}

OSStatus SecItemCopyMatching(const SecAttributes& query, std::vector<SecItemResult>* results) {
    if (!query.secClass) return errSecParam;
    Store& store = Store::shared();
    std::unique_lock<std::mutex> lock = store.lockLoaded();
    if (!store.available()) return errSecNotAvailable;
    std::vector<SecItemResult> found;
    uint64_t seen = 0;
    store.forCandidates(query, [&](size_t p) {
        StoredItem& item = store.items[p];
        if (!matches(query, item)) return true;
        found.push_back(resultFor(query, item));
        seen = std::max(seen, item.ticket);
        return query.matchLimit != SecMatchLimit::One;
    });
    if (found.empty()) seen = store.lastQueued();
    lock.unlock();
    store.persist(seen);
    if (found.empty()) return errSecItemNotFound;
    if (results) *results = std::move(found);
    return errSecSuccess;
}

namespace {

bool validChanges(const SecAttributes& changes) { return !changes.secClass && !changes.valueRef && !changes.tokenID; }

// Call with the store's mutex held: the changes made to the items at `positions` (ascending)
// and committed as one change, which the caller persists once the mutex is released.
OSStatus updateItemsLocked(Store& store, const std::vector<size_t>& positions, const SecAttributes& changes,
                           Change& change, Store::Filing& filing) {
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
        if (changes.valueData && !item.holdsKey) a.valueData = changes.valueData;
        if (needsPasscode(a) && !DeviceModel::shared().isPasscodeSet()) return errSecAuthFailed;
        change.indices.push_back(i);
        change.items.push_back(std::move(item));
    }
    if (change.indices.empty()) return errSecItemNotFound;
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
    auto changed = [&](size_t index) { return std::binary_search(change.indices.begin(), change.indices.end(), index); };
    for (size_t k = 0; identityMayChange && k < change.indices.size(); ++k) {
        for (uint32_t j : store.index.sameIdentityAs(change.items[k])) {
            if (!changed(j) && sameIdentity(change.items[k], store.items[j])) return errSecDuplicateItem;
        }
    }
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
        store.items[p] = change.items[k];
        store.index.replace(before.back(), store.items[p], p);
    }
    if (!store.commit(change, filing)) {
        for (size_t k = 0; k < change.indices.size(); ++k) {
            const size_t p = change.indices[k];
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
    if (!position) {
        const uint64_t seen = store.lastQueued();
        lock.unlock();
        store.persist(seen);
        return errSecItemNotFound;
    }
    SecItemResult found = resultFor(query, store.items[*position]);
    const uint64_t seen = store.items[*position].ticket;
    std::optional<SecAttributes> changes = change(found);
    if (result) *result = std::move(found);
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

Keychain::WriteBehind::WriteBehind(Start start) : outer_(innermostWriteBehind()), start_(start) {
    innermostWriteBehind() = this;
}

Keychain::WriteBehind::~WriteBehind() {
    wait();
    innermostWriteBehind() = outer_;
}

bool Keychain::WriteBehind::wait() {
    if (ticket_ == 0) return ok_;
    const uint64_t ticket = std::exchange(ticket_, 0);
    // This thread writes the queue now: its wait is not filed under a scope again.
    Keychain::WriteBehind*& innermost = innermostWriteBehind();
    Keychain::WriteBehind* const self = innermost;
    innermost = nullptr;
    if (!Store::shared().persist(ticket)) ok_ = false;
    innermost = self;
    if (!ok_) logError(kKeychainTag, "keychain changes made behind a write could not be written");
    return ok_;
}

OSStatus SecItemDelete(const SecAttributes& query) {
    if (!query.secClass) return errSecParam;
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
    size_t kept = change.indices.front();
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
        for (size_t k = 0; k < change.indices.size(); ++k) {
            store.items.insert(store.items.begin() + static_cast<std::ptrdiff_t>(change.indices[k]), std::move(removed[k]));
        }
        store.index.rebuild(store.items);
        return errSecAllocate;
    }
    lock.unlock();
    return store.persist(filing, change) ? errSecSuccess : errSecAllocate;
}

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
    std::lock_guard<std::mutex> lock(store.mutex);
    store.forget();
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

void Keychain::setStepHookForTesting(std::function<void(std::string_view step)> hook) {
    std::lock_guard<std::mutex> lock(stepHookMutex);
    stepHooked.store(static_cast<bool>(hook), std::memory_order_release);
    stepHook = std::move(hook);
}

size_t Keychain::itemCountForTesting() {
    Store& store = Store::shared();
    std::lock_guard<std::mutex> lock(store.mutex);
    store.ensureLoaded();
    return store.items.size();
}

}  // namespace platform
