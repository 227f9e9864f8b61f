#include "platform/security/Keychain.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <mutex>

#include "platform/crypto/Crypto.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/security/DeviceModel.h"
#include "platform/security/SecKeyInternal.h"

namespace platform {

namespace {

const char* const kKeychainTag = "Keychain";
const Bytes kMagic = {'V', 'K', 'C', 'H', 1};
constexpr size_t kNonceSize = 12;
constexpr size_t kGcmTagSize = 16;

struct StoredItem {
    SecAttributes attributes;  // no valueRef and no return options; valueData holds the value
    Bytes identity;            // the key's own hash, empty for plain data
    bool holdsKey = false;     // valueData is the storage form of a key
};

// ---- sealing the file -------------------------------------------------------------------

struct CipherCtx {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

std::optional<Bytes> seal(const Bytes& key, const Bytes& plain) {
    // Straight from the system generator: a test's random hook must never repeat a nonce here.
    Bytes nonce(kNonceSize);
    if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) return std::nullopt;
    CipherCtx c;
    if (!c.ctx || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1) {
        return std::nullopt;
    }
    int len = 0;
    if (EVP_EncryptUpdate(c.ctx, nullptr, &len, kMagic.data(), static_cast<int>(kMagic.size())) != 1) {
        return std::nullopt;
    }
    Bytes out = kMagic;
    out.insert(out.end(), nonce.begin(), nonce.end());
    size_t head = out.size();
    out.resize(head + plain.size() + kGcmTagSize);
    if (EVP_EncryptUpdate(c.ctx, out.data() + head, &len, plain.data(), static_cast<int>(plain.size())) != 1) {
        return std::nullopt;
    }
    int total = len;
    if (EVP_EncryptFinal_ex(c.ctx, out.data() + head + total, &len) != 1) return std::nullopt;
    total += len;
    if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kGcmTagSize, out.data() + head + total) != 1) {
        return std::nullopt;
    }
    out.resize(head + total + kGcmTagSize);
    return out;
}

std::optional<Bytes> unseal(const Bytes& key, const Bytes& sealed) {
    if (sealed.size() < kMagic.size() + kNonceSize + kGcmTagSize ||
        !std::equal(kMagic.begin(), kMagic.end(), sealed.begin())) {
        return std::nullopt;
    }
    const uint8_t* nonce = sealed.data() + kMagic.size();
    const uint8_t* body = nonce + kNonceSize;
    size_t bodySize = sealed.size() - kMagic.size() - kNonceSize - kGcmTagSize;
    Bytes tag(sealed.end() - kGcmTagSize, sealed.end());
    CipherCtx c;
    if (!c.ctx || EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1) return std::nullopt;
    int len = 0;
    if (EVP_DecryptUpdate(c.ctx, nullptr, &len, kMagic.data(), static_cast<int>(kMagic.size())) != 1) {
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

std::string textFromJson(const Json& j) { return textOf(base64Decode(j.get<std::string>()).value_or(Bytes{})); }

Json valueToJson(const SecAttrValue& value) {
    if (auto n = std::get_if<int64_t>(&value)) return Json{{"n", *n}};
    if (auto s = std::get_if<std::string>(&value)) return Json{{"s", textToJson(*s)}};
    return Json{{"d", base64Encode(std::get<Bytes>(value))}};
}

std::optional<SecAttrValue> valueFromJson(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    if (j.contains("n") && j["n"].is_number_integer()) return SecAttrValue(j["n"].get<int64_t>());
    if (j.contains("s") && j["s"].is_string()) return SecAttrValue(textFromJson(j["s"]));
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

std::optional<StoredItem> itemFromJson(const Json& j) {
    if (!j.is_object() || !j.contains("class")) return std::nullopt;
    StoredItem item;
    SecAttributes& a = item.attributes;
    try {
        a.secClass = j["class"] == "key" ? SecClass::Key : SecClass::GenericPassword;
        if (j.contains("svce")) a.service = textFromJson(j["svce"]);
        if (j.contains("acct")) a.account = textFromJson(j["acct"]);
        if (j.contains("gena")) a.generic = valueFromJson(j["gena"]);
        if (j.contains("labl")) a.label = valueFromJson(j["labl"]);
        if (j.contains("atag")) a.applicationTag = base64Decode(j["atag"].get<std::string>());
        if (j.contains("kcls")) a.keyClass = static_cast<SecAttrKeyClass>(j["kcls"].get<int>());
        if (j.contains("type")) a.keyType = static_cast<SecAttrKeyType>(j["type"].get<int>());
        if (j.contains("bsiz")) a.keySizeInBits = j["bsiz"].get<int>();
        if (j.contains("tkid")) a.tokenID = static_cast<SecAttrTokenID>(j["tkid"].get<int>());
        if (j.contains("pdmn")) a.accessible = static_cast<SecAttrAccessible>(j["pdmn"].get<int>());
        if (j.contains("accc")) {
            auto control = std::make_shared<SecAccessControl>();
            control->protection = static_cast<SecAttrAccessible>(j["accc"]["p"].get<int>());
            control->flags = j["accc"]["f"].get<uint64_t>();
            a.accessControl = control;
        }
        if (j.contains("perm")) a.isPermanent = j["perm"].get<bool>();
        if (j.contains("data")) a.valueData = base64Decode(j["data"].get<std::string>());
        if (j.contains("klbl")) item.identity = base64Decode(j["klbl"].get<std::string>()).value_or(Bytes{});
        item.holdsKey = j.value("hkey", false);
    } catch (const Json::exception&) {
        return std::nullopt;
    }
    return item;
}

// ---- the store ---------------------------------------------------------------------------

class Store {
public:
    static Store& shared() {
        static Store store;
        return store;
    }

    std::mutex mutex;
    std::vector<StoredItem> items;

    // Call with the mutex held.
    void ensureLoaded() {
        std::string path = Keychain::filePath();
        if (loaded_ && path == loadedPath_) return;
        items.clear();
        loaded_ = true;
        loadedPath_ = path;
        auto sealed = fs::readFile(path);
        if (!sealed) return;
        auto plain = unseal(DeviceModel::shared().keychainKey(), *sealed);
        auto parsed = plain ? json::parse(textOf(*plain), false) : std::nullopt;
        if (!parsed || !parsed->is_object() || !(*parsed)["items"].is_array()) {
            // Wrong device key or a damaged file: the device starts with an empty keychain.
            logError(kKeychainTag, "keychain file cannot be opened; starting empty");
            return;
        }
        for (const Json& j : (*parsed)["items"]) {
            if (auto item = itemFromJson(j)) items.push_back(std::move(*item));
        }
    }

    bool save() {
        Json root = Json::object();
        root["version"] = 1;
        root["items"] = Json::array();
        for (const StoredItem& item : items) root["items"].push_back(itemToJson(item));
        auto sealed = seal(DeviceModel::shared().keychainKey(), bytesOf(root.dump()));
        if (!sealed) {
            logError(kKeychainTag, "keychain file cannot be sealed");
            return false;
        }
        fs::createDirectory(fs::joinPath(ApplicationHome::libraryPath(), "Keychains"), true);
        if (!fs::writeFileAtomic(loadedPath_, *sealed)) {
            logError(kKeychainTag, "keychain file cannot be written");
            return false;
        }
        return true;
    }

    void forget() {
        loaded_ = false;
        loadedPath_.clear();
        items.clear();
    }

private:
    bool loaded_ = false;
    std::string loadedPath_;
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

SecItemResult resultFor(const SecAttributes& q, const StoredItem& item) {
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
        result.ref = secKeyFromStorage(*a.valueData, *a.keyType, *a.keyClass, a.tokenID.has_value());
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
    } else if (a.tokenID) {
        return errSecParam;  // secure-enclave items come only from key generation
    }
    if (needsPasscode(a) && !DeviceModel::shared().isPasscodeSet()) return errSecAuthFailed;

    Store& store = Store::shared();
    std::lock_guard<std::mutex> lock(store.mutex);
    store.ensureLoaded();
    for (const StoredItem& other : store.items) {
        if (sameIdentity(item, other)) return errSecDuplicateItem;
    }
    store.items.push_back(item);
    if (!store.save()) {
        store.items.pop_back();
        return errSecAllocate;
    }
    if (result) *result = resultFor(attributes, item);
    return errSecSuccess;
}

OSStatus SecItemCopyMatching(const SecAttributes& query, SecItemResult* result) {
    if (!query.secClass) return errSecParam;
    Store& store = Store::shared();
    std::lock_guard<std::mutex> lock(store.mutex);
    store.ensureLoaded();
    for (const StoredItem& item : store.items) {
        if (matches(query, item)) {
            if (result) *result = resultFor(query, item);
            return errSecSuccess;
        }
    }
    return errSecItemNotFound;
}

OSStatus SecItemCopyMatching(const SecAttributes& query) {
    return SecItemCopyMatching(query, static_cast<SecItemResult*>(nullptr));
}

OSStatus SecItemCopyMatching(const SecAttributes& query, std::vector<SecItemResult>* results) {
    if (!query.secClass) return errSecParam;
    Store& store = Store::shared();
    std::lock_guard<std::mutex> lock(store.mutex);
    store.ensureLoaded();
    std::vector<SecItemResult> found;
    for (const StoredItem& item : store.items) {
        if (matches(query, item)) {
            found.push_back(resultFor(query, item));
            if (query.matchLimit == SecMatchLimit::One) break;
        }
    }
    if (found.empty()) return errSecItemNotFound;
    if (results) *results = std::move(found);
    return errSecSuccess;
}

OSStatus SecItemUpdate(const SecAttributes& query, const SecAttributes& changes) {
    if (!query.secClass || changes.secClass || changes.valueRef || changes.tokenID) return errSecParam;
    Store& store = Store::shared();
    std::lock_guard<std::mutex> lock(store.mutex);
    store.ensureLoaded();
    std::vector<StoredItem> updated = store.items;
    bool any = false;
    for (StoredItem& item : updated) {
        if (!matches(query, item)) continue;
        any = true;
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
    }
    if (!any) return errSecItemNotFound;
    for (size_t i = 0; i < updated.size(); ++i) {
        for (size_t j = i + 1; j < updated.size(); ++j) {
            if (sameIdentity(updated[i], updated[j])) return errSecDuplicateItem;
        }
    }
    std::swap(store.items, updated);
    if (!store.save()) {
        std::swap(store.items, updated);
        return errSecAllocate;
    }
    return errSecSuccess;
}

OSStatus SecItemDelete(const SecAttributes& query) {
    if (!query.secClass) return errSecParam;
    if (touchesSecureEnclave(query)) DeviceModel::shared().runSecureEnclaveHook("delete");
    Store& store = Store::shared();
    std::lock_guard<std::mutex> lock(store.mutex);
    store.ensureLoaded();
    std::vector<StoredItem> kept;
    for (const StoredItem& item : store.items) {
        if (!matches(query, item)) kept.push_back(item);
    }
    if (kept.size() == store.items.size()) return errSecItemNotFound;
    std::swap(store.items, kept);
    if (!store.save()) {
        std::swap(store.items, kept);
        return errSecAllocate;
    }
    return errSecSuccess;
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
    fs::removeItem(filePath());
    store.forget();
}

size_t Keychain::itemCountForTesting() {
    Store& store = Store::shared();
    std::lock_guard<std::mutex> lock(store.mutex);
    store.ensureLoaded();
    return store.items.size();
}

}  // namespace platform
