#include "platform/security/KeychainSealing.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace platform::keychain {

const Bytes kMagic = {'V', 'K', 'C', 'H', 1};
const Bytes kRecordMagic = {'V', 'K', 'C', 'J', 1};

namespace {

constexpr size_t kNonceSize = 12;
constexpr size_t kGcmTagSize = 16;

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

// Each thread's sealing context, and its opening one, keeps the key schedule of the last key
// it used: every change seals a record, a launch opens every record of the journal, and
// expanding the key again each time costs about as much as sealing a small record.
class SealingContext {
public:
    // The context ready to seal (or open) under `key` with `nonce`; null when it cannot be made.
    static EVP_CIPHER_CTX* forKey(const Bytes& key, const uint8_t* nonce, bool sealing) {
        thread_local SealingContext sealer;
        thread_local SealingContext opener;
        SealingContext& context = sealing ? sealer : opener;
        const int direction = sealing ? 1 : 0;
        if (!context.cipher_.ctx) return nullptr;
        if (context.key_ != key) {
            context.forget();
            if (EVP_CipherInit_ex(context.cipher_.ctx, aes256Gcm(), nullptr, key.data(), nonce, direction) != 1) {
                return nullptr;
            }
            context.key_ = key;
            return context.cipher_.ctx;
        }
        // The same key: only the nonce is new.
        if (EVP_CipherInit_ex(context.cipher_.ctx, nullptr, nullptr, nullptr, nonce, direction) != 1) {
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

}  // namespace

std::optional<Bytes> seal(const Bytes& key, const Bytes& plain, const Bytes& magic) {
    Bytes nonce(kNonceSize);
    if (!NoncePool::take(nonce.data())) return std::nullopt;
    if (key.size() != 32) return std::nullopt;
    // The thread's own context: never freed here.
    EVP_CIPHER_CTX* const ctx = SealingContext::forKey(key, nonce.data(), true);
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

std::optional<Bytes> unseal(const Bytes& key, const Bytes& sealed, const Bytes& magic) {
    if (sealed.size() < magic.size() + kNonceSize + kGcmTagSize ||
        !std::equal(magic.begin(), magic.end(), sealed.begin())) {
        return std::nullopt;
    }
    const uint8_t* nonce = sealed.data() + magic.size();
    const uint8_t* body = nonce + kNonceSize;
    size_t bodySize = sealed.size() - magic.size() - kNonceSize - kGcmTagSize;
    Bytes tag(sealed.end() - kGcmTagSize, sealed.end());
    if (key.size() != 32) return std::nullopt;
    // The thread's own context: never freed here.
    EVP_CIPHER_CTX* const ctx = SealingContext::forKey(key, nonce, false);
    if (!ctx) return std::nullopt;
    int len = 0;
    if (EVP_DecryptUpdate(ctx, nullptr, &len, magic.data(), static_cast<int>(magic.size())) != 1) {
        return std::nullopt;
    }
    Bytes out(bodySize + 16);
    if (EVP_DecryptUpdate(ctx, out.data(), &len, body, static_cast<int>(bodySize)) != 1) return std::nullopt;
    int total = len;
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kGcmTagSize, tag.data()) != 1) return std::nullopt;
    if (EVP_DecryptFinal_ex(ctx, out.data() + total, &len) != 1) return std::nullopt;
    out.resize(total + len);
    return out;
}

}  // namespace platform::keychain
