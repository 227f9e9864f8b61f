#pragma once
// Shared between the key calls and the keychain store; not for callers.
#include <optional>

#include "platform/crypto/Crypto.h"
#include "platform/security/SecKey.h"

namespace platform {

struct SecKeyMaterial {
    std::optional<crypto::EcKeyPair> ecPrivate;
    Bytes ecPublic;  // 65 bytes, for both EC classes
    std::optional<crypto::RsaKey> rsa;
};

// The bytes the keychain keeps for a key: the external form, private part included even
// for a secure-enclave key (the file is sealed and no call returns them for such a key).
Bytes secKeyStorageForm(const SecKey& key);
SecKeyRef secKeyFromStorage(const Bytes& stored, SecAttrKeyType type, SecAttrKeyClass keyClass,
                            bool secureEnclave);
// SHA-1 of the public key's external form: what tells two keys under one tag apart.
Bytes secKeyIdentity(const SecKey& key);

}  // namespace platform
