/*
 * Makes, imports, stores, exports and uses EC and RSA keys, and builds access control objects. A
 * SecKey pairs a type, a class and an enclave mark with shared constant material that holds either
 * an EC point with an optional private half or an RSA key. New keys come from SecKeyGeneratePair,
 * which files the permanent ones through SecItemAdd, or from secKeyFromStorage, which reads back
 * the bytes secKeyStorageForm writes. Signing and verifying take EC keys, encrypting and
 * decrypting RSA keys, and each checks type and class before it touches the material.
 */
#include "platform/security/SecKey.h"

#include <cstring>

#include "platform/crypto/Crypto.h"
#include "platform/security/DeviceModel.h"
#include "platform/security/Keychain.h"
#include "platform/security/SecKeyInternal.h"

namespace platform {

namespace {

constexpr SecAccessControlCreateFlags kKnownAccessControlFlags =
    kSecAccessControlUserPresence | kSecAccessControlBiometryAny | kSecAccessControlBiometryCurrentSet |
    kSecAccessControlDevicePasscode | kSecAccessControlOr | kSecAccessControlAnd |
    kSecAccessControlPrivateKeyUsage | kSecAccessControlApplicationPassword;

// For a public key `pair` is nullopt, so the point is kept on its own and is there for keys of
// either class.
std::shared_ptr<SecKeyMaterial> ecMaterial(std::optional<crypto::EcKeyPair> pair, Bytes publicPoint) {
    auto material = std::make_shared<SecKeyMaterial>();
    material->ecPrivate = std::move(pair);
    material->ecPublic = std::move(publicPoint);
    return material;
}

std::shared_ptr<SecKeyMaterial> rsaMaterial(crypto::RsaKey key) {
    auto material = std::make_shared<SecKeyMaterial>();
    material->rsa = std::move(key);
    return material;
}

// A check of form alone: 65 bytes, the uncompressed marker 0x04 followed by two 32-byte
// coordinates. The size is tested first, so data[0] is not read from empty data.
bool isPoint(const Bytes& data) { return data.size() == 65 && data[0] == 0x04; }

SecKeyRef publicOf(const SecKey& key) {
    const SecKeyMaterial& m = key.material();
    if (key.keyType() == SecAttrKeyType::EC) {
        return std::make_shared<SecKey>(SecAttrKeyType::EC, SecAttrKeyClass::Public, false,
                                        ecMaterial(std::nullopt, m.ecPublic));
    }
    if (!m.rsa) return nullptr;
    // Going through the public DER leaves the private numbers out of the new key; copying m.rsa
    // would carry them into an object marked Public.
    auto pub = crypto::RsaKey::fromPublicDer(m.rsa->publicDerPkcs1());
    if (!pub) return nullptr;
    return std::make_shared<SecKey>(SecAttrKeyType::RSA, SecAttrKeyClass::Public, false, rsaMaterial(*pub));
}

}  // namespace

SecAccessControlRef SecAccessControlCreateWithFlags(SecAttrAccessible protection,
                                                    SecAccessControlCreateFlags flags, OSStatus* errorCode) {
    // One bit outside the known set refuses the whole call, so a flag this code does not know is
    // reported rather than silently dropped.
    if ((flags & ~kKnownAccessControlFlags) != 0) {
        if (errorCode) *errorCode = errSecParam;
        return nullptr;
    }
    if (errorCode) *errorCode = errSecSuccess;
    auto control = std::make_shared<SecAccessControl>();
    control->protection = protection;
    control->flags = flags;
    return control;
}

SecKey::SecKey(SecAttrKeyType type, SecAttrKeyClass keyClass, bool secureEnclave,
               std::shared_ptr<const SecKeyMaterial> material)
    : keyType_(type), keyClass_(keyClass), secureEnclave_(secureEnclave), material_(std::move(material)) {}

int SecKey::keySizeInBits() const {
    if (keyType_ == SecAttrKeyType::EC) return 256;
    return material_->rsa ? static_cast<int>(material_->rsa->sizeBytes() * 8) : 0;
}

size_t SecKey::blockSize() const {
    // The longest DER signature for a 256-bit curve: 2 bytes of sequence header plus two integers
    // of at most 2 + 33 bytes, 2 + 2 * 35 = 72. A buffer of this size therefore passes the
    // capacity check in SecKeyRawSign.
    if (keyType_ == SecAttrKeyType::EC) return 72;
    return material_->rsa ? material_->rsa->sizeBytes() : 0;
}

Bytes secKeyStorageForm(const SecKey& key) {
    const SecKeyMaterial& m = key.material();
    if (key.keyType() == SecAttrKeyType::EC) {
        // The point comes first and a private key's scalar follows it, 65 + 32 = 97 bytes, the
        // exact length secKeyFromStorage asks of a private key. Changing this layout would make
        // items already stored unreadable.
        Bytes out = m.ecPublic;
        if (key.keyClass() == SecAttrKeyClass::Private && m.ecPrivate) {
            Bytes scalar = m.ecPrivate->privateScalar();
            out.insert(out.end(), scalar.begin(), scalar.end());
        }
        return out;
    }
    if (!m.rsa) return {};
    return key.keyClass() == SecAttrKeyClass::Private ? m.rsa->privateDer() : m.rsa->publicDerPkcs1();
}

SecKeyRef secKeyFromStorage(const Bytes& stored, SecAttrKeyType type, SecAttrKeyClass keyClass,
                            bool secureEnclave) {
    if (type == SecAttrKeyType::EC) {
        if (keyClass == SecAttrKeyClass::Public) {
            if (!isPoint(stored)) return nullptr;
            return std::make_shared<SecKey>(type, keyClass, false, ecMaterial(std::nullopt, stored));
        }
        if (keyClass != SecAttrKeyClass::Private || stored.size() != 97) return nullptr;
        Bytes point(stored.begin(), stored.begin() + 65);
        auto pair = crypto::EcKeyPair::fromPrivateScalar(Bytes(stored.begin() + 65, stored.end()));
        // The point is worked out again from the scalar and must equal the stored one.
        // secKeyIdentity hashes the point, so a mismatched pair would be known by another key's
        // identity.
        if (!pair || pair->publicKeyRaw() != point) return nullptr;
        return std::make_shared<SecKey>(type, keyClass, secureEnclave, ecMaterial(std::move(pair), point));
    }
    if (keyClass == SecAttrKeyClass::Private) {
        auto key = crypto::RsaKey::fromPrivateDer(stored);
        // Data that parses but has no private half is refused, so a key marked Private from here
        // can do private operations.
        if (!key || !key->hasPrivateKey()) return nullptr;
        return std::make_shared<SecKey>(type, keyClass, false, rsaMaterial(*key));
    }
    if (keyClass != SecAttrKeyClass::Public) return nullptr;
    auto key = crypto::RsaKey::fromPublicDer(stored);
    if (!key) return nullptr;
    return std::make_shared<SecKey>(type, keyClass, false, rsaMaterial(*key));
}

Bytes secKeyIdentity(const SecKey& key) {
    // The hash of the public key's storage form, taken from the material as it stands (a key
    // of either class), without making the public key first.
    const SecKeyMaterial& m = key.material();
    // Both halves of a pair give the same hash, as only public data goes into it; that is what
    // ties a private key to its public one.
    if (key.keyType() == SecAttrKeyType::EC) return crypto::sha1(m.ecPublic);
    if (!m.rsa) return {};
    return crypto::sha1(m.rsa->publicDerPkcs1());
}

std::optional<Bytes> SecKeyCopyExternalRepresentation(const SecKeyRef& key) {
    if (!key) return std::nullopt;
    // The refusal sits here because secKeyStorageForm makes no such distinction and would give the
    // scalar of an enclave key too.
    if (key->isSecureEnclave() && key->keyClass() == SecAttrKeyClass::Private) return std::nullopt;
    Bytes form = secKeyStorageForm(*key);
    if (form.empty()) return std::nullopt;
    return form;
}

SecKeyRef SecKeyCreateWithData(const Bytes& external, SecAttrKeyType type, SecAttrKeyClass keyClass) {
    // Imported keys are never marked as enclave keys, whatever they were exported from.
    return secKeyFromStorage(external, type, keyClass, false);
}

SecKeyRef SecKeyCopyPublicKey(const SecKeyRef& key) { return key ? publicOf(*key) : nullptr; }

size_t SecKeyGetBlockSize(const SecKeyRef& key) { return key ? key->blockSize() : 0; }

OSStatus SecKeyGeneratePair(const SecKeyPairParameters& parameters, SecKeyRef* publicKey, SecKeyRef* privateKey) {
    // Cleared before any check, so every failing return leaves the caller with null rather than an
    // older key.
    if (publicKey) *publicKey = nullptr;
    if (privateKey) *privateKey = nullptr;
    const bool secureEnclave = parameters.tokenID == SecAttrTokenID::SecureEnclave;

    SecKeyRef priv;
    if (parameters.keyType == SecAttrKeyType::EC) {
        if (parameters.keySizeInBits != 256) return errSecParam;
        if (secureEnclave) DeviceModel::shared().runSecureEnclaveHook("generate");
        auto pair = crypto::EcKeyPair::generate();
        if (!pair) return errSecAllocate;
        // Copied out before the pair is moved: reading it from `pair` inside the call below would
        // depend on the order in which arguments are evaluated.
        Bytes point = pair->publicKeyRaw();
        priv = std::make_shared<SecKey>(SecAttrKeyType::EC, SecAttrKeyClass::Private, secureEnclave,
                                        ecMaterial(std::move(pair), point));
    } else {
        // RSA is not offered in the enclave. The size must be whole bytes: 2048 passes, while 1028
        // leaves 4 over and is refused.
        if (secureEnclave || parameters.keySizeInBits < 1024 || parameters.keySizeInBits > 4096 ||
            parameters.keySizeInBits % 8 != 0) {
            return errSecParam;
        }
        auto key = crypto::RsaKey::generate(parameters.keySizeInBits);
        if (!key) return errSecAllocate;
        priv = std::make_shared<SecKey>(SecAttrKeyType::RSA, SecAttrKeyClass::Private, false, rsaMaterial(*key));
    }
    SecKeyRef pub = publicOf(*priv);
    if (!pub) return errSecAllocate;

    auto store = [&](const SecAttributes* own, const SecKeyRef& key) -> OSStatus {
        SecAttributes item = own ? *own : SecAttributes{};
        // The half's own setting wins over the pair's, and with neither the key is not stored. A
        // half that says false in a permanent pair is skipped and still counts as success.
        bool permanent = item.isPermanent.value_or(parameters.isPermanent.value_or(false));
        if (!permanent) return errSecSuccess;
        item.secClass = SecClass::Key;
        item.isPermanent = true;
        // The caller's attributes are kept, but the new key replaces any value they carried, and
        // the return flags are cleared since only the status is used.
        item.valueRef = key;
        item.valueData.reset();
        item.returnData = item.returnAttributes = item.returnRef = false;
        return SecItemAdd(item);
    };
    if (OSStatus status = store(parameters.privateKeyAttributes, priv); status != errSecSuccess) return status;
    // An enclave pair has only its private half stored; the public key is still handed back below.
    if (!secureEnclave) {
        if (OSStatus status = store(parameters.publicKeyAttributes, pub); status != errSecSuccess) {
            // Leave no half pair behind.
            SecAttributes undo;
            undo.secClass = SecClass::Key;
            if (parameters.privateKeyAttributes && parameters.privateKeyAttributes->applicationTag) {
                undo.applicationTag = parameters.privateKeyAttributes->applicationTag;
            }
            undo.valueRef = priv;
            SecItemDelete(undo);
            // The status of the failed add is returned; the result of the delete is not looked at.
            return status;
        }
    }
    if (publicKey) *publicKey = pub;
    if (privateKey) *privateKey = priv;
    return errSecSuccess;
}

OSStatus SecKeyRawSign(const SecKeyRef& key, SecPadding padding, const Bytes& digest, Bytes* signature,
                       size_t signatureCapacity) {
    (void)padding;  // ECDSA has no padding; the platform accepts either value for EC keys
    if (!key || !signature || digest.empty()) return errSecParam;
    if (key->keyType() != SecAttrKeyType::EC) return errSecUnimplemented;
    if (key->keyClass() != SecAttrKeyClass::Private || !key->material().ecPrivate) return errSecParam;
    if (key->isSecureEnclave()) DeviceModel::shared().runSecureEnclaveHook("sign");
    auto der = key->material().ecPrivate->signDigestDer(digest);
    if (!der) return errSecDecode;
    // The length of a DER signature varies, so it is known only after signing. On this refusal
    // `signature` is left as it was, though the enclave hook has already run.
    if (der->size() > signatureCapacity) return errSecParam;
    *signature = std::move(*der);
    return errSecSuccess;
}

OSStatus SecKeyRawVerify(const SecKeyRef& key, SecPadding padding, const Bytes& digest, const Bytes& signature) {
    (void)padding;
    if (!key || digest.empty()) return errSecParam;
    if (key->keyType() != SecAttrKeyType::EC) return errSecUnimplemented;
    // Only the public point is needed, so a private key verifies as well as a public one.
    return crypto::EcKeyPair::verifyDigestDer(key->material().ecPublic, digest, signature) ? errSecSuccess
                                                                                           : errSecVerifyFailed;
}

OSStatus SecKeyEncrypt(const SecKeyRef& key, SecPadding padding, const Bytes& plain, Bytes* cipher) {
    if (!key || !cipher || key->keyType() != SecAttrKeyType::RSA || !key->material().rsa) return errSecParam;
    const crypto::RsaKey& rsa = *key->material().rsa;
    const size_t block = rsa.sizeBytes();
    std::optional<Bytes> out;
    if (padding == SecPadding::PKCS1) {
        out = rsa.encryptPkcs1v15(plain);
    } else {
        if (plain.size() > block) return errSecParam;
        // Without PKCS1 the text is filled with zeros on the left to a full block: 20 bytes under
        // a 2048-bit key get 236 zeros before them. Leading zeros leave the big-endian number
        // unchanged.
        Bytes input(block - plain.size(), 0);
        input.insert(input.end(), plain.begin(), plain.end());
        out = rsa.publicRaw(input);
    }
    if (!out) return errSecParam;
    *cipher = std::move(*out);
    return errSecSuccess;
}

OSStatus SecKeyDecrypt(const SecKeyRef& key, SecPadding padding, const Bytes& cipher, Bytes* plain) {
    if (!key || !plain || key->keyType() != SecAttrKeyType::RSA || !key->material().rsa) return errSecParam;
    const crypto::RsaKey& rsa = *key->material().rsa;
    if (!rsa.hasPrivateKey() || key->keyClass() != SecAttrKeyClass::Private) return errSecParam;
    // Only the raw operation is offered: a block made with PKCS1 padding must be decrypted with
    // None, and its padding taken off by the caller.
    if (padding != SecPadding::None) return errSecUnimplemented;
    if (cipher.size() != rsa.sizeBytes()) return errSecParam;
    auto out = rsa.privateRaw(cipher);
    if (!out) return errSecParam;
    *plain = std::move(*out);
    return errSecSuccess;
}

int SecRandomCopyBytes(size_t count, uint8_t* bytes) {
    // Asking for nothing succeeds even with a null buffer, so this test must stay ahead of the
    // null check.
    if (count == 0) return 0;
    if (!bytes) return -1;
    Bytes random = crypto::randomBytes(count);
    // A short result is a failure, and the buffer is then left untouched rather than partly
    // filled.
    if (random.size() != count) return -1;
    std::memcpy(bytes, random.data(), count);
    return 0;
}

}  // namespace platform
