#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/PlatformExport.h"
#include "platform/foundation/Base64.h"

// The one place that talks to libcrypto. Everything goes through the EVP interfaces of
// OpenSSL 3; nothing here throws, failures come back as an empty optional or false.
namespace platform::crypto {

// Cryptographically secure bytes. A test may install a hook that supplies them instead
// (deterministic keys and IVs); an empty hook restores the system generator.
PLATFORM_EXPORT Bytes randomBytes(size_t count);
PLATFORM_EXPORT void setRandomHookForTesting(std::function<Bytes(size_t)> hook);
// Told each time an operation starts (true) or ends (false) on a libcrypto context, with the
// context: a test checks that no context is used by two callers at once. Empty ends it.
PLATFORM_EXPORT void setContextUseObserverForTesting(std::function<void(const void* context, bool starts)> observer);

PLATFORM_EXPORT Bytes sha1(const Bytes& data);
PLATFORM_EXPORT Bytes sha256(const Bytes& data);
PLATFORM_EXPORT Bytes hmacSha1(const Bytes& key, const Bytes& data);
PLATFORM_EXPORT Bytes hmacSha256(const Bytes& key, const Bytes& data);

// AES-CBC with PKCS#7 padding. The key length picks the variant (16 -> AES-128,
// 32 -> AES-256); the IV is 16 bytes. Any other size, or a bad padding on decrypt, fails.
PLATFORM_EXPORT std::optional<Bytes> aesCbcEncrypt(const Bytes& key, const Bytes& iv, const Bytes& plain);
PLATFORM_EXPORT std::optional<Bytes> aesCbcDecrypt(const Bytes& key, const Bytes& iv, const Bytes& cipher);

// AES in ECB mode without padding: each 16-byte block enciphered on its own, the building
// block of counter modes whose counter layout OpenSSL does not offer (a little-endian
// counter, say). The key length picks the variant; the input must be whole blocks.
PLATFORM_EXPORT std::optional<Bytes> aesEcbEncryptBlocks(const Bytes& key, const Bytes& blocks);

// PBKDF2 with HMAC-SHA256 / HMAC-SHA1. Empty on a zero iteration count or length.
PLATFORM_EXPORT Bytes pbkdf2Sha256(const Bytes& password, const Bytes& salt, uint32_t iterations, size_t length);
PLATFORM_EXPORT Bytes pbkdf2Sha1(const Bytes& password, const Bytes& salt, uint32_t iterations, size_t length);

// Time depends only on the lengths, never on where the contents differ.
PLATFORM_EXPORT bool constantTimeEquals(const Bytes& a, const Bytes& b);

// Opaque holder for a libcrypto key.
struct KeyHandle;

// An EC key pair on P-256 (prime256v1).
class PLATFORM_EXPORT EcKeyPair {
public:
    static std::optional<EcKeyPair> generate();
    // SEC1 "EC PRIVATE KEY" or PKCS#8, DER or PEM.
    static std::optional<EcKeyPair> fromPrivateDer(const Bytes& der);
    static std::optional<EcKeyPair> fromPrivatePem(std::string_view pem);
    // The private scalar as a 32-byte big-endian number (what a key stored as hex holds).
    static std::optional<EcKeyPair> fromPrivateScalar(const Bytes& scalar);

    Bytes privateDer() const;        // SEC1 ECPrivateKey, with the public point
    std::string privatePem() const;  // the same as "-----BEGIN EC PRIVATE KEY-----"
    Bytes privateScalar() const;     // 32 bytes, big-endian
    Bytes publicKeyRaw() const;      // 65 bytes: 0x04 || X || Y
    Bytes publicKeyDer() const;      // SubjectPublicKeyInfo

    // ECDSA over an already computed digest (normally 32 bytes); DER-encoded signature.
    std::optional<Bytes> signDigestDer(const Bytes& digest) const;
    static bool verifyDigestDer(const Bytes& publicKeyRaw, const Bytes& digest, const Bytes& signatureDer);

private:
    explicit EcKeyPair(std::shared_ptr<KeyHandle> key) : key_(std::move(key)) {}
    std::shared_ptr<KeyHandle> key_;
};

// An RSA key (public, or public and private). Raw operations are the bare modular
// exponentiation without padding: the input must be exactly sizeBytes() long and,
// read as a big-endian number, smaller than the modulus.
class PLATFORM_EXPORT RsaKey {
public:
    static std::optional<RsaKey> generate(int bits = 2048, uint32_t publicExponent = 65537);
    // PKCS#1 RSAPrivateKey or PKCS#8.
    static std::optional<RsaKey> fromPrivateDer(const Bytes& der);
    // PKCS#1 RSAPublicKey or SubjectPublicKeyInfo.
    static std::optional<RsaKey> fromPublicDer(const Bytes& der);
    // "BEGIN PUBLIC KEY" or "BEGIN RSA PUBLIC KEY" armour.
    static std::optional<RsaKey> fromPublicPem(std::string_view pem);
    // Big-endian modulus and exponent.
    static std::optional<RsaKey> fromPublicComponents(const Bytes& modulus, const Bytes& exponent);

    bool hasPrivateKey() const;
    size_t sizeBytes() const;
    Bytes modulus() const;
    Bytes publicExponent() const;

    Bytes privateDer() const;        // PKCS#1 RSAPrivateKey; empty for a public key
    Bytes publicDerPkcs1() const;    // RSAPublicKey
    Bytes publicDerSpki() const;     // SubjectPublicKeyInfo
    std::string publicPem() const;   // "-----BEGIN PUBLIC KEY-----"

    std::optional<Bytes> publicRaw(const Bytes& input) const;
    std::optional<Bytes> privateRaw(const Bytes& input) const;
    // PKCS#1 v1.5 type-2 padding; the message may be at most sizeBytes() - 11 bytes.
    std::optional<Bytes> encryptPkcs1v15(const Bytes& message) const;

private:
    explicit RsaKey(std::shared_ptr<KeyHandle> key) : key_(std::move(key)) {}
    std::shared_ptr<KeyHandle> key_;
};

}  // namespace platform::crypto
