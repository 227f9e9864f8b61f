// Only the OpenSSL 3 interfaces: deprecated declarations are hidden so that none creeps in.
#define OPENSSL_API_COMPAT 30000
#define OPENSSL_NO_DEPRECATED

#include "platform/crypto/Crypto.h"

#include <sys/random.h>

#include <cerrno>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/ec.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace platform::crypto {

// A context made ready for one kind of operation on a key, kept for the key's next call of
// that kind: making one looks the operation's implementation up in the library's tables
// again, which costs a sixth of an ECDSA signature. One caller at a time uses it.
struct PreparedContext {
    std::mutex inUse;
    EVP_PKEY_CTX* ctx = nullptr;
    PreparedContext() = default;
    ~PreparedContext() { EVP_PKEY_CTX_free(ctx); }
    PreparedContext(const PreparedContext&) = delete;
    PreparedContext& operator=(const PreparedContext&) = delete;
};

struct KeyHandle {
    EVP_PKEY* pkey = nullptr;
    // An RSA key's modulus at the key's full width, read once: every raw operation checks
    // its input against it, and asking the key for it costs a fifth of a public operation.
    std::once_flag modulusRead;
    Bytes modulus;
    // Whether an RSA key holds its private part, likewise asked once.
    std::once_flag privatePartChecked;
    bool hasPrivatePart = false;
    PreparedContext signing;
    PreparedContext encrypting;
    PreparedContext decrypting;
    explicit KeyHandle(EVP_PKEY* key) : pkey(key) {}
    ~KeyHandle() {
        // The contexts hold references to the key: they go first.
        for (PreparedContext* prepared : {&signing, &encrypting, &decrypting}) {
            EVP_PKEY_CTX_free(prepared->ctx);
            prepared->ctx = nullptr;
        }
        EVP_PKEY_free(pkey);
    }
    KeyHandle(const KeyHandle&) = delete;
    KeyHandle& operator=(const KeyHandle&) = delete;
};

namespace {

template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using ParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using ParamPtr = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;
using EncoderCtxPtr = std::unique_ptr<OSSL_ENCODER_CTX, Deleter<OSSL_ENCODER_CTX, OSSL_ENCODER_CTX_free>>;
using DecoderCtxPtr = std::unique_ptr<OSSL_DECODER_CTX, Deleter<OSSL_DECODER_CTX, OSSL_DECODER_CTX_free>>;

// Runs `use` with a context of `from` that `prepare` made ready: the one kept in `prepared`
// (made at its first use) when no other thread is using it, or else one of the caller's own,
// so that callers on several threads never wait for each other. A context whose operation
// failed is not kept.
std::mutex contextUseObserverMutex;
std::function<void(const void*, bool)> contextUseObserver;
std::atomic<bool> contextUseObserved{false};  // spares each operation the lock

template <class Use>
bool usingContext(EVP_PKEY_CTX* ctx, Use& use) {
    if (!contextUseObserved.load(std::memory_order_acquire)) return use(ctx);
    std::function<void(const void*, bool)> observer;
    {
        std::lock_guard<std::mutex> lock(contextUseObserverMutex);
        observer = contextUseObserver;
    }
    if (!observer) return use(ctx);
    observer(ctx, true);
    const bool ok = use(ctx);
    observer(ctx, false);
    return ok;
}

template <class Prepare, class Use>
bool withPreparedContext(EVP_PKEY* from, PreparedContext& prepared, Prepare&& prepare, Use&& use) {
    std::unique_lock<std::mutex> lock(prepared.inUse, std::try_to_lock);
    if (!lock.owns_lock()) {
        PkeyCtxPtr own(EVP_PKEY_CTX_new_from_pkey(nullptr, from, nullptr));
        return own && prepare(own.get()) && usingContext(own.get(), use);
    }
    if (!prepared.ctx) {
        PkeyCtxPtr made(EVP_PKEY_CTX_new_from_pkey(nullptr, from, nullptr));
        if (!made || !prepare(made.get())) return false;
        prepared.ctx = made.release();
    }
    if (usingContext(prepared.ctx, use)) return true;
    EVP_PKEY_CTX_free(prepared.ctx);
    prepared.ctx = nullptr;
    return false;
}

std::mutex& hookMutex() {
    static std::mutex m;
    return m;
}
std::function<Bytes(size_t)>& randomHook() {
    static std::function<Bytes(size_t)> hook;
    return hook;
}

// The digest by name, fetched once: a fetch at each use searches the library's tables again
// and costs more than hashing a key.
Bytes digest(const EVP_MD* md, const Bytes& data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    static const uint8_t kEmpty = 0;
    if (!md || EVP_Digest(data.empty() ? &kEmpty : data.data(), data.size(), out.data(), &length, md, nullptr) != 1)
        return {};
    out.resize(length);
    return out;
}

const EVP_MD* sha1Digest() {
    static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    return md;
}

const EVP_MD* sha256Digest() {
    static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md;
}

Bytes hmac(const char* digestName, const Bytes& key, const Bytes& data) {
    Bytes out(EVP_MAX_MD_SIZE);
    size_t length = 0;
    // An empty key is legal for HMAC; give OpenSSL a valid pointer anyway.
    static const uint8_t kEmpty = 0;
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, digestName, nullptr, key.empty() ? &kEmpty : key.data(), key.size(),
                   data.data(), data.size(), out.data(), out.size(), &length))
        return {};
    out.resize(length);
    return out;
}

const char* aesCbcName(size_t keyLength) {
    switch (keyLength) {
    case 16: return "AES-128-CBC";
    case 24: return "AES-192-CBC";
    case 32: return "AES-256-CBC";
    default: return nullptr;
    }
}

std::optional<Bytes> aesCbc(bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& input) {
    const char* name = aesCbcName(key.size());
    if (!name || iv.size() != 16) return std::nullopt;
    if (!encrypt && (input.empty() || input.size() % 16 != 0)) return std::nullopt;
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    if (!cipher) return std::nullopt;
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    Bytes out(input.size() + 16);
    int written = 0, finalWritten = 0;
    bool ok = ctx && EVP_CipherInit_ex2(ctx.get(), cipher, key.data(), iv.data(), encrypt ? 1 : 0, nullptr) == 1 &&
              EVP_CipherUpdate(ctx.get(), out.data(), &written, input.data(), static_cast<int>(input.size())) == 1 &&
              EVP_CipherFinal_ex(ctx.get(), out.data() + written, &finalWritten) == 1;
    EVP_CIPHER_free(cipher);
    if (!ok) return std::nullopt;
    out.resize(static_cast<size_t>(written + finalWritten));
    return out;
}

Bytes bnToBytes(const BIGNUM* bn, int width = 0) {
    if (!bn) return {};
    int size = width > 0 ? width : BN_num_bytes(bn);
    Bytes out(static_cast<size_t>(size));
    if (size == 0) return out;
    if (BN_bn2binpad(bn, out.data(), size) != size) return {};
    return out;
}

BnPtr bnParam(EVP_PKEY* pkey, const char* name) {
    BIGNUM* bn = nullptr;
    if (!EVP_PKEY_get_bn_param(pkey, name, &bn)) return nullptr;
    return BnPtr(bn);
}

Bytes encodeKey(EVP_PKEY* pkey, int selection, const char* format, const char* structure) {
    EncoderCtxPtr ctx(OSSL_ENCODER_CTX_new_for_pkey(pkey, selection, format, structure, nullptr));
    if (!ctx || OSSL_ENCODER_CTX_get_num_encoders(ctx.get()) == 0) return {};
    unsigned char* data = nullptr;
    size_t length = 0;
    if (!OSSL_ENCODER_to_data(ctx.get(), &data, &length)) return {};
    Bytes out(data, data + length);
    OPENSSL_free(data);
    return out;
}

EVP_PKEY* decodeKey(const uint8_t* data, size_t length, const char* format, const char* keyType, int selection,
                    const char* structure = nullptr) {
    EVP_PKEY* pkey = nullptr;
    DecoderCtxPtr ctx(OSSL_DECODER_CTX_new_for_pkey(&pkey, format, structure, keyType, selection, nullptr, nullptr));
    if (!ctx) return nullptr;
    const unsigned char* cursor = data;
    size_t left = length;
    if (!OSSL_DECODER_from_data(ctx.get(), &cursor, &left) || left != 0) {
        EVP_PKEY_free(pkey);
        return nullptr;
    }
    return pkey;
}

bool isType(EVP_PKEY* pkey, const char* type) { return pkey && EVP_PKEY_is_a(pkey, type); }

bool isP256(EVP_PKEY* pkey) {
    if (!isType(pkey, "EC")) return false;
    char group[64] = {0};
    size_t length = 0;
    if (!EVP_PKEY_get_utf8_string_param(pkey, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length)) return false;
    return std::strcmp(group, "prime256v1") == 0 || std::strcmp(group, "P-256") == 0;
}

EVP_PKEY* ecFromParams(const Bytes* scalar, const Bytes* publicPoint) {
    ParamBldPtr bld(OSSL_PARAM_BLD_new());
    if (!bld) return nullptr;
    BnPtr priv;
    if (!OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0)) return nullptr;
    if (publicPoint &&
        !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, publicPoint->data(), publicPoint->size()))
        return nullptr;
    if (scalar) {
        priv.reset(BN_bin2bn(scalar->data(), static_cast<int>(scalar->size()), nullptr));
        if (!priv || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv.get())) return nullptr;
    }
    ParamPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* pkey = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &pkey, scalar ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return nullptr;
    return pkey;
}

// The public point of a private scalar: d * G on P-256.
std::optional<Bytes> publicPointOf(const Bytes& scalar) {
    std::unique_ptr<EC_GROUP, Deleter<EC_GROUP, EC_GROUP_free>> group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    std::unique_ptr<EC_POINT, Deleter<EC_POINT, EC_POINT_free>> point(group ? EC_POINT_new(group.get()) : nullptr);
    BnPtr d(BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), nullptr));
    if (!point || !d || EC_POINT_mul(group.get(), point.get(), d.get(), nullptr, nullptr, nullptr) != 1)
        return std::nullopt;
    Bytes out(65);
    if (EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), nullptr) !=
        65)
        return std::nullopt;
    return out;
}

size_t rsaSize(EVP_PKEY* pkey) { return static_cast<size_t>(EVP_PKEY_get_size(pkey)); }

const Bytes& rsaModulus(KeyHandle& key) {
    std::call_once(key.modulusRead, [&key] {
        key.modulus = bnToBytes(bnParam(key.pkey, OSSL_PKEY_PARAM_RSA_N).get(), static_cast<int>(rsaSize(key.pkey)));
    });
    return key.modulus;
}

std::optional<Bytes> rsaRaw(KeyHandle& key, bool usePrivate, const Bytes& input) {
    EVP_PKEY* const pkey = key.pkey;
    if (!pkey) return std::nullopt;
    size_t size = rsaSize(pkey);
    if (input.size() != size) return std::nullopt;
    // The input must be below the modulus, or the operation is not invertible: two
    // big-endian numbers of one width compare as their bytes do.
    const Bytes& n = rsaModulus(key);
    if (n.size() != size || std::memcmp(input.data(), n.data(), size) >= 0) return std::nullopt;
    Bytes out(size);
    size_t length = out.size();
    const bool ok = withPreparedContext(
        pkey, usePrivate ? key.decrypting : key.encrypting,
        [usePrivate](EVP_PKEY_CTX* ctx) {
            const int init = usePrivate ? EVP_PKEY_decrypt_init(ctx) : EVP_PKEY_encrypt_init(ctx);
            return init == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) == 1;
        },
        [&](EVP_PKEY_CTX* ctx) {
            length = out.size();
            return (usePrivate ? EVP_PKEY_decrypt(ctx, out.data(), &length, input.data(), input.size())
                               : EVP_PKEY_encrypt(ctx, out.data(), &length, input.data(), input.size())) == 1;
        });
    if (!ok) return std::nullopt;
    // Keep the fixed width: leading zero bytes are part of the result.
    if (length < size) {
        Bytes padded(size - length, 0);
        padded.insert(padded.end(), out.begin(), out.begin() + static_cast<long>(length));
        return padded;
    }
    out.resize(length);
    return out;
}

// The P-256 domain parameters as a key, made once: a key generated from it copies its
// group, where naming the curve at each generation builds the group (and its Montgomery
// constants) afresh, which costs about as much as making the key.
EVP_PKEY* p256Parameters() {
    static EVP_PKEY* const parameters = [] {
        EVP_PKEY* pkey = nullptr;
        char group[] = "prime256v1";
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0), OSSL_PARAM_END};
        PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
        if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
            EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_KEY_PARAMETERS, params) != 1)
            return static_cast<EVP_PKEY*>(nullptr);
        return pkey;
    }();
    return parameters;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\r' || text.front() == '\t'))
        text.remove_prefix(1);
    return text;
}

}  // namespace

Bytes randomBytes(size_t count) {
    {
        std::lock_guard<std::mutex> lock(hookMutex());
        if (randomHook()) {
            Bytes out = randomHook()(count);
            out.resize(count);
            return out;
        }
    }
    // Straight from the kernel's generator, which also seeds OpenSSL's: the first random
    // value (the device identifier at start) does not set up OpenSSL's library, which costs
    // megabytes the first page does not need.
    Bytes out(count);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::getrandom(out.data() + done, count - done, 0);
        if (n < 0 && errno == EINTR) continue;
        // Never hand out predictable bytes in place of random ones.
        if (n <= 0) std::abort();
        done += static_cast<size_t>(n);
    }
    return out;
}

void setRandomHookForTesting(std::function<Bytes(size_t)> hook) {
    std::lock_guard<std::mutex> lock(hookMutex());
    randomHook() = std::move(hook);
}

void setContextUseObserverForTesting(std::function<void(const void* context, bool starts)> observer) {
    std::lock_guard<std::mutex> lock(contextUseObserverMutex);
    contextUseObserved.store(static_cast<bool>(observer), std::memory_order_release);
    contextUseObserver = std::move(observer);
}

Bytes sha1(const Bytes& data) { return digest(sha1Digest(), data); }
Bytes sha256(const Bytes& data) { return digest(sha256Digest(), data); }
Bytes hmacSha1(const Bytes& key, const Bytes& data) { return hmac("SHA1", key, data); }
Bytes hmacSha256(const Bytes& key, const Bytes& data) { return hmac("SHA256", key, data); }

std::optional<Bytes> aesCbcEncrypt(const Bytes& key, const Bytes& iv, const Bytes& plain) {
    return aesCbc(true, key, iv, plain);
}
std::optional<Bytes> aesCbcDecrypt(const Bytes& key, const Bytes& iv, const Bytes& cipher) {
    return aesCbc(false, key, iv, cipher);
}

std::optional<Bytes> aesEcbEncryptBlocks(const Bytes& key, const Bytes& blocks) {
    const char* name = nullptr;
    switch (key.size()) {
    case 16: name = "AES-128-ECB"; break;
    case 24: name = "AES-192-ECB"; break;
    case 32: name = "AES-256-ECB"; break;
    default: return std::nullopt;
    }
    if (blocks.size() % 16 != 0) return std::nullopt;
    if (blocks.empty()) return Bytes{};
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    if (!cipher) return std::nullopt;
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    Bytes out(blocks.size() + 16);
    int written = 0, finalWritten = 0;
    bool ok = ctx && EVP_EncryptInit_ex2(ctx.get(), cipher, key.data(), nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
              EVP_EncryptUpdate(ctx.get(), out.data(), &written, blocks.data(), static_cast<int>(blocks.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &finalWritten) == 1;
    EVP_CIPHER_free(cipher);
    if (!ok) return std::nullopt;
    out.resize(static_cast<size_t>(written + finalWritten));
    return out;
}

namespace {

Bytes pbkdf2(const char* digest, const Bytes& password, const Bytes& salt, uint32_t iterations, size_t length) {
    if (iterations == 0 || length == 0) return {};
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "PBKDF2", nullptr);
    if (!kdf) return {};
    std::unique_ptr<EVP_KDF_CTX, Deleter<EVP_KDF_CTX, EVP_KDF_CTX_free>> ctx(EVP_KDF_CTX_new(kdf));
    EVP_KDF_free(kdf);
    if (!ctx) return {};
    static uint8_t kEmpty = 0;
    std::string digestName = digest;
    uint64_t iter = iterations;
    int pkcs5 = 1;  // the plain RFC 8018 function, without the SP 800-132 minimums
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD,
                                          password.empty() ? &kEmpty : const_cast<uint8_t*>(password.data()),
                                          password.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.empty() ? &kEmpty : const_cast<uint8_t*>(salt.data()),
                                          salt.size()),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_ITER, &iter),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digestName.data(), 0),
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS5, &pkcs5),
        OSSL_PARAM_END};
    Bytes out(length);
    if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) return {};
    return out;
}

}  // namespace

Bytes pbkdf2Sha256(const Bytes& password, const Bytes& salt, uint32_t iterations, size_t length) {
    return pbkdf2("SHA256", password, salt, iterations, length);
}
Bytes pbkdf2Sha1(const Bytes& password, const Bytes& salt, uint32_t iterations, size_t length) {
    return pbkdf2("SHA1", password, salt, iterations, length);
}

bool constantTimeEquals(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// ---- EC P-256 ----

std::optional<EcKeyPair> EcKeyPair::generate() {
    EVP_PKEY* pkey = nullptr;
    if (EVP_PKEY* parameters = p256Parameters()) {
        // Never destroyed: a generation at exit may still use it.
        static PreparedContext* const generating = new PreparedContext();
        const bool made = withPreparedContext(
            parameters, *generating, [](EVP_PKEY_CTX* ctx) { return EVP_PKEY_keygen_init(ctx) == 1; },
            [&pkey](EVP_PKEY_CTX* ctx) { return EVP_PKEY_generate(ctx, &pkey) == 1; });
        if (!made) pkey = nullptr;
    } else {
        pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "prime256v1");
    }
    if (!pkey) return std::nullopt;
    return EcKeyPair(std::make_shared<KeyHandle>(pkey));
}

std::optional<EcKeyPair> EcKeyPair::fromPrivateDer(const Bytes& der) {
    if (der.empty()) return std::nullopt;
    EVP_PKEY* pkey = decodeKey(der.data(), der.size(), "DER", "EC", EVP_PKEY_KEYPAIR);
    if (!isP256(pkey)) {
        EVP_PKEY_free(pkey);
        return std::nullopt;
    }
    return EcKeyPair(std::make_shared<KeyHandle>(pkey));
}

std::optional<EcKeyPair> EcKeyPair::fromPrivatePem(std::string_view pem) {
    pem = trimmed(pem);
    if (pem.empty()) return std::nullopt;
    EVP_PKEY* pkey =
        decodeKey(reinterpret_cast<const uint8_t*>(pem.data()), pem.size(), "PEM", "EC", EVP_PKEY_KEYPAIR);
    if (!isP256(pkey)) {
        EVP_PKEY_free(pkey);
        return std::nullopt;
    }
    return EcKeyPair(std::make_shared<KeyHandle>(pkey));
}

std::optional<EcKeyPair> EcKeyPair::fromPrivateScalar(const Bytes& scalar) {
    if (scalar.empty() || scalar.size() > 32) return std::nullopt;
    Bytes padded(32 - scalar.size(), 0);
    padded.insert(padded.end(), scalar.begin(), scalar.end());
    // Zero and values at or above the group order are not private keys.
    static const uint8_t kOrder[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
                                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17,
                                       0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};
    if (std::all_of(padded.begin(), padded.end(), [](uint8_t b) { return b == 0; })) return std::nullopt;
    if (std::memcmp(padded.data(), kOrder, 32) >= 0) return std::nullopt;
    auto point = publicPointOf(padded);
    if (!point) return std::nullopt;
    EVP_PKEY* pkey = ecFromParams(&padded, &*point);
    if (!pkey) return std::nullopt;
    return EcKeyPair(std::make_shared<KeyHandle>(pkey));
}

Bytes EcKeyPair::privateDer() const {
    return encodeKey(key_->pkey, EVP_PKEY_KEYPAIR, "DER", "type-specific");
}

std::string EcKeyPair::privatePem() const {
    return textOf(encodeKey(key_->pkey, EVP_PKEY_KEYPAIR, "PEM", "type-specific"));
}

Bytes EcKeyPair::privateScalar() const {
    BnPtr d = bnParam(key_->pkey, OSSL_PKEY_PARAM_PRIV_KEY);
    return bnToBytes(d.get(), 32);
}

Bytes EcKeyPair::publicKeyRaw() const {
    // Make sure the point is written uncompressed whatever the key was loaded from.
    Bytes point(65);
    size_t length = 0;
    if (!EVP_PKEY_get_octet_string_param(key_->pkey, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(), point.size(),
                                         &length))
        return {};
    point.resize(length);
    if (length == 65 && point[0] == 0x04) return point;
    BnPtr x = bnParam(key_->pkey, OSSL_PKEY_PARAM_EC_PUB_X);
    BnPtr y = bnParam(key_->pkey, OSSL_PKEY_PARAM_EC_PUB_Y);
    if (!x || !y) return {};
    Bytes out{0x04};
    Bytes xb = bnToBytes(x.get(), 32), yb = bnToBytes(y.get(), 32);
    out.insert(out.end(), xb.begin(), xb.end());
    out.insert(out.end(), yb.begin(), yb.end());
    return out;
}

Bytes EcKeyPair::publicKeyDer() const {
    return encodeKey(key_->pkey, EVP_PKEY_PUBLIC_KEY, "DER", "SubjectPublicKeyInfo");
}

std::optional<Bytes> EcKeyPair::signDigestDer(const Bytes& digest) const {
    if (digest.empty()) return std::nullopt;
    // The longest signature the key makes.
    const int longest = EVP_PKEY_get_size(key_->pkey);
    if (longest <= 0) return std::nullopt;
    Bytes out(static_cast<size_t>(longest));
    size_t length = 0;
    const bool ok = withPreparedContext(
        key_->pkey, key_->signing, [](EVP_PKEY_CTX* ctx) { return EVP_PKEY_sign_init(ctx) == 1; },
        [&](EVP_PKEY_CTX* ctx) {
            length = out.size();
            return EVP_PKEY_sign(ctx, out.data(), &length, digest.data(), digest.size()) == 1;
        });
    if (!ok) return std::nullopt;
    out.resize(length);
    return out;
}

bool EcKeyPair::verifyDigestDer(const Bytes& publicKeyRaw, const Bytes& digest, const Bytes& signatureDer) {
    if (publicKeyRaw.size() != 65 || publicKeyRaw[0] != 0x04 || digest.empty() || signatureDer.empty()) return false;
    EVP_PKEY* pkey = ecFromParams(nullptr, &publicKeyRaw);  // rejects points off the curve
    if (!pkey) return false;
    KeyHandle holder(pkey);
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr));
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1) return false;
    return EVP_PKEY_verify(ctx.get(), signatureDer.data(), signatureDer.size(), digest.data(), digest.size()) == 1;
}

// ---- RSA ----

std::optional<RsaKey> RsaKey::generate(int bits, uint32_t publicExponent) {
    if (bits < 1024 || bits > 8192) return std::nullopt;
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1) return std::nullopt;
    BnPtr e(BN_new());
    if (!e || !BN_set_word(e.get(), publicExponent)) return std::nullopt;
    unsigned int bitCount = static_cast<unsigned int>(bits);
    OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_PKEY_PARAM_RSA_BITS, &bitCount), OSSL_PARAM_END};
    if (EVP_PKEY_CTX_set_params(ctx.get(), params) != 1 || EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e.get()) != 1)
        return std::nullopt;
    EVP_PKEY* pkey = nullptr;
    if (EVP_PKEY_generate(ctx.get(), &pkey) != 1) return std::nullopt;
    return RsaKey(std::make_shared<KeyHandle>(pkey));
}

std::optional<RsaKey> RsaKey::fromPrivateDer(const Bytes& der) {
    if (der.empty()) return std::nullopt;
    EVP_PKEY* pkey = decodeKey(der.data(), der.size(), "DER", "RSA", EVP_PKEY_KEYPAIR);
    if (!isType(pkey, "RSA")) {
        EVP_PKEY_free(pkey);
        return std::nullopt;
    }
    return RsaKey(std::make_shared<KeyHandle>(pkey));
}

std::optional<RsaKey> RsaKey::fromPublicDer(const Bytes& der) {
    if (der.empty()) return std::nullopt;
    EVP_PKEY* pkey = decodeKey(der.data(), der.size(), "DER", "RSA", EVP_PKEY_PUBLIC_KEY);
    if (!isType(pkey, "RSA")) {
        EVP_PKEY_free(pkey);
        return std::nullopt;
    }
    return RsaKey(std::make_shared<KeyHandle>(pkey));
}

std::optional<RsaKey> RsaKey::fromPublicPem(std::string_view pem) {
    pem = trimmed(pem);
    if (pem.empty()) return std::nullopt;
    EVP_PKEY* pkey =
        decodeKey(reinterpret_cast<const uint8_t*>(pem.data()), pem.size(), "PEM", "RSA", EVP_PKEY_PUBLIC_KEY);
    if (!isType(pkey, "RSA")) {
        EVP_PKEY_free(pkey);
        return std::nullopt;
    }
    return RsaKey(std::make_shared<KeyHandle>(pkey));
}

std::optional<RsaKey> RsaKey::fromPublicComponents(const Bytes& modulus, const Bytes& exponent) {
    if (modulus.empty() || exponent.empty()) return std::nullopt;
    BnPtr n(BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr));
    BnPtr e(BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr));
    ParamBldPtr bld(OSSL_PARAM_BLD_new());
    if (!n || !e || !bld || BN_is_zero(n.get()) || BN_is_zero(e.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()))
        return std::nullopt;
    ParamPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* pkey = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return std::nullopt;
    return RsaKey(std::make_shared<KeyHandle>(pkey));
}

bool RsaKey::hasPrivateKey() const {
    KeyHandle& key = *key_;
    std::call_once(key.privatePartChecked,
                   [&key] { key.hasPrivatePart = bnParam(key.pkey, OSSL_PKEY_PARAM_RSA_D) != nullptr; });
    return key.hasPrivatePart;
}
size_t RsaKey::sizeBytes() const { return rsaSize(key_->pkey); }
Bytes RsaKey::modulus() const { return bnToBytes(bnParam(key_->pkey, OSSL_PKEY_PARAM_RSA_N).get()); }
Bytes RsaKey::publicExponent() const { return bnToBytes(bnParam(key_->pkey, OSSL_PKEY_PARAM_RSA_E).get()); }

Bytes RsaKey::privateDer() const {
    if (!hasPrivateKey()) return {};
    return encodeKey(key_->pkey, EVP_PKEY_KEYPAIR, "DER", "type-specific");
}
Bytes RsaKey::publicDerPkcs1() const {
    return encodeKey(key_->pkey, EVP_PKEY_PUBLIC_KEY, "DER", "type-specific");
}
Bytes RsaKey::publicDerSpki() const {
    return encodeKey(key_->pkey, EVP_PKEY_PUBLIC_KEY, "DER", "SubjectPublicKeyInfo");
}
std::string RsaKey::publicPem() const {
    return textOf(encodeKey(key_->pkey, EVP_PKEY_PUBLIC_KEY, "PEM", "SubjectPublicKeyInfo"));
}

std::optional<Bytes> RsaKey::publicRaw(const Bytes& input) const { return rsaRaw(*key_, false, input); }

std::optional<Bytes> RsaKey::privateRaw(const Bytes& input) const {
    if (!hasPrivateKey()) return std::nullopt;
    return rsaRaw(*key_, true, input);
}

std::optional<Bytes> RsaKey::encryptPkcs1v15(const Bytes& message) const {
    if (message.size() + 11 > sizeBytes()) return std::nullopt;
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key_->pkey, nullptr));
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
        return std::nullopt;
    size_t length = 0;
    static const uint8_t kEmpty = 0;
    const uint8_t* in = message.empty() ? &kEmpty : message.data();
    if (EVP_PKEY_encrypt(ctx.get(), nullptr, &length, in, message.size()) != 1) return std::nullopt;
    Bytes out(length);
    if (EVP_PKEY_encrypt(ctx.get(), out.data(), &length, in, message.size()) != 1) return std::nullopt;
    out.resize(length);
    return out;
}

}  // namespace platform::crypto
