/*
 * Creates, uses and deletes named elliptic-curve signing keys in one of two keychain forms, chosen
 * by system version. From 9.0 on, CSKeyManager hands the work to CSKeyChainAuthKey, whose private
 * keys are made in the Secure Enclave and used through references. Below that, CSKeyData keeps the
 * private scalar as hex text, and signing rebuilds the key pair from it. Both paths sign the
 * SHA-256 of the data, so verification hashes the data the same way. The keychain is the only
 * state, and a name can sign only after a key was generated under it.
 */
#include "auth-service-client/offline/CSKeyManager.h"

#include <algorithm>

#include "platform/crypto/Crypto.h"
#include "platform/foundation/Log.h"
#include "platform/security/DeviceModel.h"
#include "platform/security/Keychain.h"

namespace pemblo {

namespace {

const char* const kCSKeyManagerTag = "CSKeyManager";

// Asked anew by each operation, so a name has to be generated, used and removed on the same side
// of this test; 9.0 itself takes the enclave path.
bool secureEnclavePath() { return !platform::DeviceModel::shared().systemVersionBelow("9.0"); }

// Key names hold ASCII text; the enclave path labels keys with it.
std::string labelOf(const Bytes& name) { return platform::textOf(name); }

// The public half is found by application tag and the private half by label, both made from the
// same text, so each query matches only its own half.
platform::SecAttributes enclavePublicQuery(const std::string& label) {
    platform::SecAttributes query;
    query.secClass = platform::SecClass::Key;
    query.applicationTag = platform::bytesOf(label);
    query.keyType = platform::SecAttrKeyType::EC;
    return query;
}

platform::SecAttributes enclavePrivateQuery(const std::string& label) {
    platform::SecAttributes query;
    query.secClass = platform::SecClass::Key;
    query.keyClass = platform::SecAttrKeyClass::Private;
    query.label = platform::SecAttrValue(label);
    return query;
}

platform::SecAttributes softwareQuery(const Bytes& name) {
    platform::SecAttributes query;
    query.secClass = platform::SecClass::Key;
    query.keyClass = platform::SecAttrKeyClass::Private;
    query.keyType = platform::SecAttrKeyType::EC;
    query.applicationTag = name;
    return query;
}

// The scalar as big-number hex: upper case, without leading zero bytes.
Bytes scalarText(const Bytes& scalar) {
    std::string hex = platform::hexEncode(scalar, true);
    // Drops whole zero bytes but keeps the last pair: a 32-byte scalar that starts 00 0A gives 62
    // digits beginning with 0A, and an all-zero one would give 00.
    size_t skip = 0;
    while (skip + 2 < hex.size() && hex.compare(skip, 2, "00") == 0) skip += 2;
    Bytes value = platform::bytesOf(hex.substr(skip));
    // Fills the text to a fixed 64 bytes with zero bytes, which scalarFromText takes as its end; a
    // scalar without leading zero bytes has 64 digits and gets none.
    value.resize(64, 0);
    return value;
}

// Reverses scalarText and also takes an odd number of digits: ABC, read up to the first zero byte,
// becomes 0ABC, decodes to 0A BC and is put after 30 zero bytes.
std::optional<Bytes> scalarFromText(const Bytes& value) {
    auto end = std::find(value.begin(), value.end(), uint8_t{0});
    std::string hex(value.begin(), end);
    // More than 64 digits would decode to over 32 bytes and make the subtraction for the leading
    // zeros below wrap around.
    if (hex.empty() || hex.size() > 64) return std::nullopt;
    if (hex.size() % 2) hex.insert(hex.begin(), '0');
    std::optional<Bytes> bytes = platform::hexDecode(hex);
    if (!bytes) return std::nullopt;
    Bytes scalar(32 - bytes->size(), 0);
    scalar.insert(scalar.end(), bytes->begin(), bytes->end());
    return scalar;
}

}  // namespace

// ---- CSKeyManager --------------------------------------------------------------------------

std::optional<Bytes> CSKeyManager::generateKey(const std::optional<Bytes>& name) {
    if (!name) return std::nullopt;
    // Clears an old key first and stops if that fails, so the name does not end up with two keys.
    if (isDataExist(name) && !removeData(name)) return std::nullopt;
    if (secureEnclavePath()) return CSKeyChainAuthKey::generateKeyPair(labelOf(*name));

    std::optional<platform::crypto::EcKeyPair> pair = platform::crypto::EcKeyPair::generate();
    if (!pair) {
        platform::logError(kCSKeyManagerTag, "ECDSA generation keypair is failed.");
        return std::nullopt;
    }
    // Only the private scalar is stored. The public key leaves through the return value alone, so
    // the caller has to keep it for verifyDataForOpenSSL.
    CSKeyData::setData(name, scalarText(pair->privateScalar()));
    return pair->publicKeyRaw();
}

std::optional<Bytes> CSKeyManager::signData(const std::optional<Bytes>& name, const std::optional<Bytes>& data) {
    if (!name || !data) return std::nullopt;
    if (secureEnclavePath()) return CSKeyChainAuthKey::signData(labelOf(*name), *data);

    std::optional<Bytes> value = CSKeyData::getData(*name);
    if (!value) return std::nullopt;
    std::optional<Bytes> scalar = scalarFromText(*value);
    std::optional<platform::crypto::EcKeyPair> pair =
        scalar ? platform::crypto::EcKeyPair::fromPrivateScalar(*scalar) : std::nullopt;
    if (!pair) {
        platform::logError(kCSKeyManagerTag, "This key is invalid.");
        return std::nullopt;
    }
    std::optional<Bytes> signature = pair->signDigestDer(platform::crypto::sha256(*data));
    if (!signature) platform::logError(kCSKeyManagerTag, "Signing data is failed, 0");
    return signature;
}

bool CSKeyManager::removeData(const std::optional<Bytes>& name) {
    if (!name) return false;
    if (secureEnclavePath()) {
        const std::string label = labelOf(*name);
        // Both removals run before their results are combined; calling them inside the && would
        // leave the public half behind whenever the private one failed. True means that both
        // halves were deleted.
        const bool privateRemoved = CSKeyChainAuthKey::removePrivateKey(label);
        const bool publicRemoved = CSKeyChainAuthKey::removePublicKey(label);
        return privateRemoved && publicRemoved;
    }
    return CSKeyData::removeData(*name);
}

bool CSKeyManager::isDataExist(const std::optional<Bytes>& name) {
    if (!name) return false;
    if (secureEnclavePath()) return CSKeyChainAuthKey::isDataExist(labelOf(*name));
    return CSKeyData::exists(*name);
}

bool CSKeyManager::verifyData(const std::optional<std::string>& label, const std::optional<Bytes>& signature,
                              const std::optional<Bytes>& data) {
    if (!label || !signature || !data) return false;
    // Below 9.0 no public key is kept; callers there verify with the key generateKey gave.
    std::optional<Bytes> publicKey = CSKeyChainAuthKey::getPublicKey(*label);
    if (!publicKey) return false;
    return platform::crypto::EcKeyPair::verifyDigestDer(*publicKey, platform::crypto::sha256(*data), *signature);
}

bool CSKeyManager::verifyDataForOpenSSL(const std::optional<Bytes>& name, const std::optional<Bytes>& signature,
                                        const std::optional<Bytes>& data, const std::optional<Bytes>& publicKey) {
    if (!name || !signature || !data || !publicKey) return false;
    return platform::crypto::EcKeyPair::verifyDigestDer(*publicKey, platform::crypto::sha256(*data), *signature);
}

std::optional<Bytes> CSKeyManager::hash(const std::optional<Bytes>& data) {
    if (!data) return std::nullopt;
    return platform::crypto::sha256(*data);
}

std::string CSKeyManager::Base64URLencodeFromDatatoNSString(const Bytes& data) {
    return platform::base64UrlEncode(data);
}

// ---- CSKeyChainAuthKey ---------------------------------------------------------------------

std::optional<Bytes> CSKeyChainAuthKey::generateKeyPair(const std::string& label) {
    // Generation adds a new permanent item instead of replacing one, so an earlier private key of
    // this label goes first. The result is ignored because there may be none.
    removePrivateKey(label);
    auto access = platform::SecAccessControlCreateWithFlags(platform::SecAttrAccessible::WhenPasscodeSetThisDeviceOnly,
                                                            platform::kSecAccessControlPrivateKeyUsage);
    platform::SecAttributes privateAttributes;
    privateAttributes.accessControl = access;
    // Puts the private key in the keychain as it is made; otherwise signData would find nothing
    // under the label later.
    privateAttributes.isPermanent = true;
    privateAttributes.label = platform::SecAttrValue(label);
    platform::SecKeyPairParameters parameters;
    parameters.keyType = platform::SecAttrKeyType::EC;
    parameters.keySizeInBits = 256;
    parameters.tokenID = platform::SecAttrTokenID::SecureEnclave;
    parameters.privateKeyAttributes = &privateAttributes;
    platform::SecKeyRef publicKey;
    platform::SecKeyRef privateKey;
    if (platform::SecKeyGeneratePair(parameters, &publicKey, &privateKey) != platform::errSecSuccess) return std::nullopt;
    platform::SecAttributes query = enclavePublicQuery(label);
    // Only the private half is stored by the generation. A public key left from an earlier pair is
    // deleted first, because adding does not overwrite and getPublicKey could return the old one.
    if (platform::SecItemCopyMatching(query) == platform::errSecSuccess) platform::SecItemDelete(query);
    platform::SecAttributes item = query;
    item.valueRef = publicKey;
    if (platform::SecItemAdd(item) != platform::errSecSuccess) return std::nullopt;
    return getPublicKey(label);
}

std::optional<Bytes> CSKeyChainAuthKey::signData(const std::string& label, const Bytes& data) {
    platform::SecAttributes query = enclavePrivateQuery(label);
    // Asks for a reference, not for data, since the private key does not leave the enclave; the
    // signing below goes through that reference.
    query.returnRef = true;
    platform::SecItemResult found;
    if (platform::SecItemCopyMatching(query, &found) != platform::errSecSuccess || !found.ref) return std::nullopt;
    Bytes signature;
    // Raw signing does no hashing of its own, so the digest goes in, just as verifyData hashes
    // before it checks.
    if (platform::SecKeyRawSign(found.ref, platform::SecPadding::PKCS1, platform::crypto::sha256(data), &signature,
                                128) != platform::errSecSuccess) {
        return std::nullopt;
    }
    return signature;
}

std::optional<Bytes> CSKeyChainAuthKey::getPublicKey(const std::string& label) {
    platform::SecAttributes query = enclavePublicQuery(label);
    query.returnData = true;
    platform::SecItemResult found;
    if (platform::SecItemCopyMatching(query, &found) != platform::errSecSuccess) return std::nullopt;
    return found.data;
}

bool CSKeyChainAuthKey::removePrivateKey(const std::string& label) {
    platform::SecAttributes query = enclavePrivateQuery(label);
    // Limits the match to enclave keys, so deleting by label passes over a private key kept
    // elsewhere in the keychain.
    query.tokenID = platform::SecAttrTokenID::SecureEnclave;
    return platform::SecItemDelete(query) == platform::errSecSuccess;
}

bool CSKeyChainAuthKey::removePublicKey(const std::string& label) {
    return platform::SecItemDelete(enclavePublicQuery(label)) == platform::errSecSuccess;
}

bool CSKeyChainAuthKey::isDataExist(const std::optional<std::string>& label) {
    if (!label) return false;
    platform::SecAttributes query = enclavePrivateQuery(*label);
    query.tokenID = platform::SecAttrTokenID::SecureEnclave;
    return platform::SecItemCopyMatching(query) == platform::errSecSuccess;
}

std::optional<Bytes> CSKeyChainAuthKey::hash(const std::optional<Bytes>& data) {
    if (!data) return std::nullopt;
    return platform::crypto::sha256(*data);
}

// ---- CSKeyData -----------------------------------------------------------------------------

bool CSKeyData::setData(const std::optional<Bytes>& name, const std::optional<Bytes>& value) {
    if (!name || !value) return false;
    // Starts from the search query, so the stored item carries the attributes that getData, exists
    // and removeData look for. An existing item makes the add fail, which is why generateKey
    // removes it beforehand.
    platform::SecAttributes item = softwareQuery(*name);
    item.label = platform::SecAttrValue(int64_t{1});
    item.accessible = platform::SecAttrAccessible::WhenPasscodeSetThisDeviceOnly;
    item.valueData = *value;
    return platform::SecItemAdd(item) == platform::errSecSuccess;
}

std::optional<Bytes> CSKeyData::getData(const Bytes& name) {
    platform::SecAttributes query = softwareQuery(name);
    query.returnData = true;
    query.returnAttributes = true;
    platform::SecItemResult found;
    platform::OSStatus status = platform::SecItemCopyMatching(query, &found);
    if (status != platform::errSecSuccess) {
        platform::logError(kCSKeyManagerTag, "Getting data failed with OSError " + std::to_string(status));
        return std::nullopt;
    }
    return found.data;
}

bool CSKeyData::removeData(const Bytes& name) {
    // Deleting a missing key counts as a failure too: the status is not success, so the result is
    // false.
    platform::OSStatus status = platform::SecItemDelete(softwareQuery(name));
    if (status != platform::errSecSuccess) {
        platform::logError(kCSKeyManagerTag, "Delete key with label failed with OSError " + std::to_string(status) + ".");
        return false;
    }
    return true;
}

bool CSKeyData::exists(const Bytes& name) {
    return platform::SecItemCopyMatching(softwareQuery(name)) == platform::errSecSuccess;
}

std::optional<Bytes> CSKeyData::hash(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return platform::crypto::sha256(platform::bytesOf(*text));
}

std::string CSKeyData::Base64URLencodeFromDatatoNSString(const Bytes& data) { return platform::base64UrlEncode(data); }

}  // namespace pemblo
