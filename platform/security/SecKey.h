#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/PlatformExport.h"
#include "platform/foundation/Base64.h"

namespace platform {

using OSStatus = int32_t;

// Status codes of the security calls.
inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecUnimplemented = -4;
inline constexpr OSStatus errSecParam = -50;
inline constexpr OSStatus errSecAllocate = -108;
inline constexpr OSStatus errSecNotAvailable = -25291;  // no keychain (its key was refused)
inline constexpr OSStatus errSecAuthFailed = -25293;
inline constexpr OSStatus errSecDuplicateItem = -25299;
inline constexpr OSStatus errSecItemNotFound = -25300;
inline constexpr OSStatus errSecDecode = -26275;
inline constexpr OSStatus errSecVerifyFailed = -67808;

// Keychain attribute values.
enum class SecAttrKeyClass { Public, Private, Symmetric };
enum class SecAttrKeyType { EC, RSA };
enum class SecAttrTokenID { SecureEnclave };
enum class SecAttrAccessible {
    WhenUnlocked,  // the default of an item that names none
    AfterFirstUnlock,
    Always,
    WhenPasscodeSetThisDeviceOnly,
    WhenUnlockedThisDeviceOnly,
    AfterFirstUnlockThisDeviceOnly,
    AlwaysThisDeviceOnly,
};

// Access control flags (bit values as the platform defines them).
using SecAccessControlCreateFlags = uint64_t;
inline constexpr SecAccessControlCreateFlags kSecAccessControlUserPresence = 1u << 0;
inline constexpr SecAccessControlCreateFlags kSecAccessControlBiometryAny = 1u << 1;
inline constexpr SecAccessControlCreateFlags kSecAccessControlBiometryCurrentSet = 1u << 3;
inline constexpr SecAccessControlCreateFlags kSecAccessControlDevicePasscode = 1u << 4;
inline constexpr SecAccessControlCreateFlags kSecAccessControlOr = 1u << 14;
inline constexpr SecAccessControlCreateFlags kSecAccessControlAnd = 1u << 15;
inline constexpr SecAccessControlCreateFlags kSecAccessControlPrivateKeyUsage = 1u << 30;
inline constexpr SecAccessControlCreateFlags kSecAccessControlApplicationPassword = 1u << 31;

// Kept with an item; of its conditions only "a passcode is set" is enforced.
struct SecAccessControl {
    SecAttrAccessible protection = SecAttrAccessible::WhenUnlocked;
    SecAccessControlCreateFlags flags = 0;
};
using SecAccessControlRef = std::shared_ptr<const SecAccessControl>;

// Null (with *errorCode = errSecParam when given) for flags the platform does not know.
PLATFORM_EXPORT
SecAccessControlRef SecAccessControlCreateWithFlags(SecAttrAccessible protection,
                                                    SecAccessControlCreateFlags flags,
                                                    OSStatus* errorCode = nullptr);

enum class SecPadding { None, PKCS1 };

struct SecKeyMaterial;

// A key reference. A secure-enclave private key is a software P-256 key that lives only in
// the keychain file; nothing hands its private part out as data.
class PLATFORM_EXPORT SecKey {
public:
    SecAttrKeyType keyType() const { return keyType_; }
    SecAttrKeyClass keyClass() const { return keyClass_; }
    int keySizeInBits() const;
    bool isSecureEnclave() const { return secureEnclave_; }
    // Bytes of one raw block: 256 for RSA-2048, 72 (the longest signature) for P-256.
    size_t blockSize() const;

    // Internal: made by the keychain and key generation.
    SecKey(SecAttrKeyType type, SecAttrKeyClass keyClass, bool secureEnclave,
           std::shared_ptr<const SecKeyMaterial> material);
    const SecKeyMaterial& material() const { return *material_; }

private:
    SecAttrKeyType keyType_;
    SecAttrKeyClass keyClass_;
    bool secureEnclave_;
    std::shared_ptr<const SecKeyMaterial> material_;
};
using SecKeyRef = std::shared_ptr<const SecKey>;

// The platform's external form: EC public 0x04 || X || Y (65 bytes), EC private
// 0x04 || X || Y || K (97 bytes), RSA PKCS#1 (public RSAPublicKey, private RSAPrivateKey).
// None for a secure-enclave private key.
PLATFORM_EXPORT std::optional<Bytes> SecKeyCopyExternalRepresentation(const SecKeyRef& key);
SecKeyRef SecKeyCreateWithData(const Bytes& external, SecAttrKeyType type, SecAttrKeyClass keyClass);
SecKeyRef SecKeyCopyPublicKey(const SecKeyRef& key);
PLATFORM_EXPORT size_t SecKeyGetBlockSize(const SecKeyRef& key);

struct SecAttributes;

// Makes a key pair: EC 256 bits (in the secure enclave when tokenID says so; that needs
// access control whose conditions the device meets) or RSA 1024-4096 bits. The two attribute
// sets are those of the private and the public key; permanent ones are added to the keychain.
struct SecKeyPairParameters {
    SecAttrKeyType keyType = SecAttrKeyType::EC;
    int keySizeInBits = 256;
    std::optional<SecAttrTokenID> tokenID;
    std::optional<bool> isPermanent;  // applies to both keys unless their own sets say
    const SecAttributes* privateKeyAttributes = nullptr;
    const SecAttributes* publicKeyAttributes = nullptr;
};
PLATFORM_EXPORT
OSStatus SecKeyGeneratePair(const SecKeyPairParameters& parameters, SecKeyRef* publicKey,
                            SecKeyRef* privateKey);

// EC keys with PKCS1 (or None): ECDSA over the given digest, DER signature. The output must
// fit `signatureCapacity` bytes (errSecParam otherwise).
PLATFORM_EXPORT
OSStatus SecKeyRawSign(const SecKeyRef& key, SecPadding padding, const Bytes& digest, Bytes* signature,
                       size_t signatureCapacity = 128);
PLATFORM_EXPORT
OSStatus SecKeyRawVerify(const SecKeyRef& key, SecPadding padding, const Bytes& digest,
                         const Bytes& signature);
// RSA without padding: the input (at most one block, read as a big-endian number smaller
// than the modulus) becomes one full block; decryption gives the full block back, leading
// zero bytes included.
PLATFORM_EXPORT OSStatus SecKeyEncrypt(const SecKeyRef& key, SecPadding padding, const Bytes& plain, Bytes* cipher);
PLATFORM_EXPORT OSStatus SecKeyDecrypt(const SecKeyRef& key, SecPadding padding, const Bytes& cipher, Bytes* plain);

// Secure random bytes (through the crypto module, so its test hook applies). 0 or -1.
PLATFORM_EXPORT int SecRandomCopyBytes(size_t count, uint8_t* bytes);

}  // namespace platform
