/*
 * Creates, uses, checks and removes signing keys by name, picking the enclave or the software path
 * anew on each call from the system version. The enclave path turns the name into a text label and
 * passes through CSKeyChainAuthKey to ZOR_FIDO_EnclaveKeyPair. The software path writes the
 * private scalar as hex text through CSKeyData, and signData later rebuilds the key pair from that
 * text. generateKey clears an existing key of the same name first and returns the new public key
 * without touching publicKey_, so a caller who wants it kept there must call setPublicKey.
 */
#include "fido-authenticator/securestore/CSKeyManager.h"

#include <algorithm>

#include "fido-authenticator/keystore/EnclaveKeyPair.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/Log.h"
#include "platform/security/DeviceModel.h"
#include "platform/security/Keychain.h"

namespace fidoasm {

namespace {

const char* const kCSKeyManagerTag = "CSKeyManager";

bool secureEnclavePath() { return !platform::DeviceModel::shared().systemVersionBelow("9.0"); }

// Key names hold ASCII text; the enclave path labels keys with it.
std::string labelOf(const Bytes& name) { return platform::textOf(name); }

// The scalar as big-number hex: upper case, without leading zero bytes.
Bytes scalarText(const Bytes& scalar) {
    std::string hex = platform::hexEncode(scalar, true);
    // Only whole zero bytes are dropped, and the last byte always stays. A scalar that starts 00
    // 0A gives 62 digits starting "0A".
    size_t skip = 0;
    while (skip + 2 < hex.size() && hex.compare(skip, 2, "00") == 0) skip += 2;
    Bytes value = platform::bytesOf(hex.substr(skip));
    // The zero bytes added here mark the end of the text for scalarFromText. A scalar with no
    // leading zero byte fills all 64 places and has no end mark.
    value.resize(64, 0);
    return value;
}

// Reverses scalarText: the digits run to the first zero byte, or to the end of the value when
// there is none.
std::optional<Bytes> scalarFromText(const Bytes& value) {
    auto end = std::find(value.begin(), value.end(), uint8_t{0});
    std::string hex(value.begin(), end);
    // Over 64 digits would decode to more than 32 bytes and make the fill length below wrap
    // around.
    if (hex.empty() || hex.size() > 64) return std::nullopt;
    // scalarText writes two digits per byte, so an odd count can only come from text stored some
    // other way.
    if (hex.size() % 2) hex.insert(hex.begin(), '0');
    std::optional<Bytes> bytes = platform::hexDecode(hex);
    if (!bytes) return std::nullopt;
    // Puts back the zero bytes that scalarText dropped: 60 digits decode to 30 bytes and get two
    // zero bytes in front.
    Bytes scalar(32 - bytes->size(), 0);
    scalar.insert(scalar.end(), bytes->begin(), bytes->end());
    return scalar;
}

}  // namespace

// ---- CSKeyManager --------------------------------------------------------------------------

std::optional<Bytes> CSKeyManager::generateKey(const std::optional<Bytes>& name) {
    if (!name) return std::nullopt;
    // CSKeyData::setData cannot overwrite, so the old key has to go first. From here on it is
    // gone, even if making the new one fails.
    if (isDataExist(name) && !removeData(name)) return std::nullopt;
    if (secureEnclavePath()) return CSKeyChainAuthKey::generateKeyPair(labelOf(*name));

    std::optional<platform::crypto::EcKeyPair> pair = platform::crypto::EcKeyPair::generate();
    if (!pair) {
        platform::logError(kCSKeyManagerTag, "ECDSA generation keypair is failed.");
        return std::nullopt;
    }
    CSKeyData::setData(name, scalarText(pair->privateScalar()));
    return pair->publicKeyRaw();
}

std::optional<Bytes> CSKeyManager::signData(const std::optional<Bytes>& name, const std::optional<Bytes>& data) {
    if (!name || !data) return std::nullopt;
    if (secureEnclavePath()) return CSKeyChainAuthKey::signData(labelOf(*name), *data);

    std::optional<Bytes> value = CSKeyData::getData(*name);
    if (!value) return std::nullopt;
    std::optional<Bytes> scalar = scalarFromText(*value);
    // Unreadable text and a scalar that yields no key pair both leave pair empty and end in the
    // same error.
    std::optional<platform::crypto::EcKeyPair> pair =
        scalar ? platform::crypto::EcKeyPair::fromPrivateScalar(*scalar) : std::nullopt;
    if (!pair) {
        platform::logError(kCSKeyManagerTag, "This key is invalid.");
        return std::nullopt;
    }
    // The pair signs a finished digest, so the hash is taken here; the enclave path above hands
    // over the data unhashed.
    std::optional<Bytes> signature = pair->signDigestDer(platform::crypto::sha256(*data));
    if (!signature) platform::logError(kCSKeyManagerTag, "Signing data is failed, 0");
    return signature;
}

bool CSKeyManager::removeData(const std::optional<Bytes>& name) {
    if (!name) return false;
    if (secureEnclavePath()) {
        const std::string label = labelOf(*name);
        // Both removals run before their results are joined. Putting the calls straight into the
        // && would skip the public key whenever the private one could not be removed.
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

// Finds the public key by its label. A missing key gives false, just as a wrong signature does.
bool CSKeyManager::verifyData(const std::optional<std::string>& label, const std::optional<Bytes>& signature,
                              const std::optional<Bytes>& data) {
    if (!label || !signature || !data) return false;
    // Below 9.0 no public key is kept; callers there verify with the key generateKey gave.
    std::optional<Bytes> publicKey = CSKeyChainAuthKey::getPublicKey(*label);
    if (!publicKey) return false;
    return platform::crypto::EcKeyPair::verifyDigestDer(*publicKey, platform::crypto::sha256(*data), *signature);
}

// The name must be present but selects nothing; the public key passed in alone decides which key
// the signature is checked against.
bool CSKeyManager::verifyDataForOpenSSL(const std::optional<Bytes>& name, const std::optional<Bytes>& signature,
                                        const std::optional<Bytes>& data, const std::optional<Bytes>& publicKey) {
    if (!name || !signature || !data || !publicKey) return false;
    return platform::crypto::EcKeyPair::verifyDigestDer(*publicKey, platform::crypto::sha256(*data), *signature);
}

// Only a missing value gives none; empty data is hashed like any other.
std::optional<Bytes> CSKeyManager::hash(const std::optional<Bytes>& data) {
    if (!data) return std::nullopt;
    return platform::crypto::sha256(*data);
}

std::string CSKeyManager::Base64URLencodeFromDatatoNSString(const Bytes& data) {
    return platform::base64UrlEncode(data);
}

// ---- CSKeyChainAuthKey ---------------------------------------------------------------------

std::optional<Bytes> CSKeyChainAuthKey::generateKeyPair(const std::string& label) {
    // The result is ignored because on a first use there is nothing to remove.
    // CSKeyManager::generateKey has already cleared the name, so this serves direct callers.
    removePrivateKey(label);
    if (!ZOR_FIDO_EnclaveKeyPair::generate(label)) return std::nullopt;
    // The public key is looked up again after the pair is made, so none can also mean that the
    // pair exists but its public key could not be read.
    return getPublicKey(label);
}

std::optional<Bytes> CSKeyChainAuthKey::signData(const std::string& label, const Bytes& data) {
    return ZOR_FIDO_EnclaveKeyPair::sign(label, data);
}

std::optional<Bytes> CSKeyChainAuthKey::getPublicKey(const std::string& label) {
    return ZOR_FIDO_EnclaveKeyPair::publicKey(label);
}

bool CSKeyChainAuthKey::removePrivateKey(const std::string& label) {
    return ZOR_FIDO_EnclaveKeyPair::removePrivateKey(label);
}

bool CSKeyChainAuthKey::removePublicKey(const std::string& label) {
    return ZOR_FIDO_EnclaveKeyPair::removePublicKey(label);
}

// Looks at the private key alone; a public key item left without its private key does not count as
// existing.
bool CSKeyChainAuthKey::isDataExist(const std::optional<std::string>& label) {
    return label && ZOR_FIDO_EnclaveKeyPair::hasPrivateKey(*label);
}

std::optional<Bytes> CSKeyChainAuthKey::hash(const std::optional<Bytes>& data) {
    if (!data) return std::nullopt;
    return platform::crypto::sha256(*data);
}

// ---- CSKeyData -----------------------------------------------------------------------------

bool CSKeyData::setData(const std::optional<Bytes>& name, const std::optional<Bytes>& value) {
    if (!name || !value) return false;
    // Adding, reading, deleting and testing all build their query with the same helper, so they
    // address the same item for a name.
    platform::SecAttributes item = privateEcKeyItemQuery(*name);
    item.label = platform::SecAttrValue(int64_t{1});
    // Adding fails on a device without a passcode, the system deletes the item when the passcode
    // is turned off, and the item does not move to another device.
    item.accessible = platform::SecAttrAccessible::WhenPasscodeSetThisDeviceOnly;
    item.valueData = *value;
    return platform::SecItemAdd(item) == platform::errSecSuccess;
}

std::optional<Bytes> CSKeyData::getData(const Bytes& name) {
    platform::SecAttributes query = privateEcKeyItemQuery(name);
    query.returnData = true;
    query.returnAttributes = true;
    platform::SecItemResult found;
    platform::OSStatus status = platform::SecItemCopyMatching(query, &found);
    // A missing item is logged as an error too, so use exists for a plain presence test.
    if (status != platform::errSecSuccess) {
        platform::logError(kCSKeyManagerTag, "Getting data failed with OSError " + std::to_string(status));
        return std::nullopt;
    }
    return found.data;
}

bool CSKeyData::removeData(const Bytes& name) {
    // Deleting an item that is not there also returns false, so generateKey has to ask isDataExist
    // before it removes.
    platform::OSStatus status = platform::SecItemDelete(privateEcKeyItemQuery(name));
    if (status != platform::errSecSuccess) {
        platform::logError(kCSKeyManagerTag, "Delete key with label failed with OSError " + std::to_string(status) + ".");
        return false;
    }
    return true;
}

// Asks for no data back, so the status alone answers and the scalar is not read out.
bool CSKeyData::exists(const Bytes& name) {
    return platform::SecItemCopyMatching(privateEcKeyItemQuery(name)) == platform::errSecSuccess;
}

std::optional<Bytes> CSKeyData::hash(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return platform::crypto::sha256(platform::bytesOf(*text));
}

std::string CSKeyData::Base64URLencodeFromDatatoNSString(const Bytes& data) { return platform::base64UrlEncode(data); }

}  // namespace fidoasm
