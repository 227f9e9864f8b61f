/*
 * Stores key handles in the keychain by key id, each with a signature counter in its label, and
 * wraps and unwraps handles with an RSA pair found by fixed tags. A handle is wrapped from base64
 * text; getUserName and isValidKHAccessToken undo both layers to read the raw bytes. setData
 * starts the counter, getData moves it on with each fetch, and getSignCounter reads it without a
 * change. removeData deletes either the stored item or the enclave pair, depending on the system
 * version.
 */
#include "fido-authenticator/keystore/SecureDataManager.h"

#include <algorithm>

#include "fido-authenticator/keystore/EnclaveKeyPair.h"
#include "fido-authenticator/keystore/KeyChainAuthKey.h"
#include "fido-authenticator/keystore/KeyStoreUtil.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/Log.h"
#include "platform/security/DeviceModel.h"
#include "platform/security/Keychain.h"

namespace fidoasm {

namespace {

const char* const kSecureDataTag = "SecureDataManager";

platform::SecAttributes wrappingKeyQuery(const char* tag, platform::SecAttrKeyClass keyClass) {
    platform::SecAttributes query;
    query.secClass = platform::SecClass::Key;
    query.keyClass = keyClass;
    query.keyType = platform::SecAttrKeyType::RSA;
    query.applicationTag = platform::bytesOf(tag);
    query.returnRef = true;
    return query;
}

// The item is filed as a private EC key, but the value setData puts in it is the key handle. The
// methods that store, fetch, count or check handles share this query, so they address the same
// item.
platform::SecAttributes keyHandleQuery(const Bytes& keyId) { return privateEcKeyItemQuery(keyId); }

platform::SecKeyRef lookUpWrappingKey(const char* tag, platform::SecAttrKeyClass keyClass,
                                      platform::OSStatus* status) {
    platform::SecItemResult found;
    *status = platform::SecItemCopyMatching(wrappingKeyQuery(tag, keyClass), &found);
    // Success without a reference becomes a decode error, so a null result comes with a status
    // that explains it in the log.
    if (*status == platform::errSecSuccess && !found.ref) *status = platform::errSecDecode;
    return *status == platform::errSecSuccess ? found.ref : nullptr;
}

// The label as the counter it holds; none when the item has no numeric label.
std::optional<uint32_t> counterOf(const platform::SecItemResult& found) {
    if (!found.attributes || !found.attributes->label) return std::nullopt;
    // The label can hold text or a number, and only the integer form is a counter.
    const int64_t* number = std::get_if<int64_t>(&*found.attributes->label);
    if (!number) return std::nullopt;
    // Keeps the low 32 bits, the width of the counter.
    return static_cast<uint32_t>(*number);
}

bool secureDataSystemBelow9() { return platform::DeviceModel::shared().systemVersionBelow("9.0"); }

// The label of the enclave pair for a key id. Key-id bytes 0x41 0x42 give "QUI=" here and "AB" in
// legacyLabel.
std::string base64Label(const Bytes& keyId) { return platform::base64Encode(keyId); }

// The label of keys made by older installations: the key-id bytes read as ASCII; none when a
// byte is not ASCII.
std::optional<std::string> legacyLabel(const Bytes& keyId) {
    if (std::any_of(keyId.begin(), keyId.end(), [](uint8_t b) { return b >= 0x80; })) return std::nullopt;
    return platform::textOf(keyId);
}

// Takes off both layers: RSA decryption gives base64 text, and decoding that gives the raw handle.
// None when either step fails.
std::optional<Bytes> unwrappedRaw(const std::optional<Bytes>& keyHandle) {
    auto text = ZOR_FIDO_SecureDataManager::unwrapKeyHandle(keyHandle);
    if (!text) return std::nullopt;
    return platform::base64Decode(platform::textOf(*text));
}

}  // namespace

void ZOR_FIDO_SecureDataManager::generateKeyPair() {
    platform::SecAttributes privateAttributes;
    privateAttributes.applicationTag = platform::bytesOf(kWrappingPrivateKeyTag);
    platform::SecAttributes publicAttributes;
    publicAttributes.applicationTag = platform::bytesOf(kWrappingPublicKeyTag);
    platform::SecKeyPairParameters parameters;
    parameters.keyType = platform::SecAttrKeyType::RSA;
    parameters.keySizeInBits = 2048;
    // Makes the pair persistent, so that it can be looked up by tag afterwards; this is why no
    // references are requested below.
    parameters.isPermanent = true;
    parameters.privateKeyAttributes = &privateAttributes;
    parameters.publicKeyAttributes = &publicAttributes;
    platform::OSStatus status = platform::SecKeyGeneratePair(parameters, nullptr, nullptr);
    if (status != platform::errSecSuccess) {
        platform::logError(kSecureDataTag, "Adding key pair is failed with OSError " + keyStoreStatusText(status) + ".");
    }
}

// Encrypts the text block by block and joins the results. With the 2048-bit key a block is 256
// bytes: 300 bytes of text are split into 256 and 44, and give 512 bytes of cipher text. The input
// has to be base64 text, not raw bytes, because unwrapKeyHandle drops leading zero bytes from each
// block and base64 text contains none.
std::optional<Bytes> ZOR_FIDO_SecureDataManager::wrapKeyHandle(const std::optional<Bytes>& base64Text) {
    if (!base64Text) return std::nullopt;
    platform::OSStatus status = 0;
    platform::SecKeyRef publicKey = lookUpWrappingKey(kWrappingPublicKeyTag, platform::SecAttrKeyClass::Public, &status);
    if (!publicKey) {
        platform::logError(kSecureDataTag, "Getting data failed with OSError " + keyStoreStatusText(status));
        // The first use creates the pair. generateKeyPair returns nothing, so the second look-up
        // shows whether it worked; there is no third try.
        generateKeyPair();
        publicKey = lookUpWrappingKey(kWrappingPublicKeyTag, platform::SecAttrKeyClass::Public, &status);
        if (!publicKey) {
            platform::logError(kSecureDataTag, "Getting data failed with OSError " + keyStoreStatusText(status));
            return std::nullopt;
        }
    }
    const size_t block = platform::SecKeyGetBlockSize(publicKey);
    // A block size of zero would keep the loop below from advancing.
    if (block == 0) return std::nullopt;
    Bytes wrapped;
    for (size_t offset = 0; offset < base64Text->size(); offset += block) {
        // The last chunk may be shorter than a block.
        size_t length = std::min(block, base64Text->size() - offset);
        Bytes chunk(base64Text->begin() + static_cast<std::ptrdiff_t>(offset),
                    base64Text->begin() + static_cast<std::ptrdiff_t>(offset + length));
        Bytes cipher;
        if (platform::SecKeyEncrypt(publicKey, platform::SecPadding::None, chunk, &cipher) != platform::errSecSuccess) {
            // One failed chunk fails the whole call, so a partly wrapped handle is not returned.
            return std::nullopt;
        }
        wrapped.insert(wrapped.end(), cipher.begin(), cipher.end());
    }
    return wrapped;
}

// Reverses wrapKeyHandle with the private key. A missing key is not generated here, since a new
// pair could not decrypt handles wrapped with the old one.
std::optional<Bytes> ZOR_FIDO_SecureDataManager::unwrapKeyHandle(const std::optional<Bytes>& keyHandle) {
    if (!keyHandle) return std::nullopt;
    platform::OSStatus status = 0;
    platform::SecKeyRef privateKey =
        lookUpWrappingKey(kWrappingPrivateKeyTag, platform::SecAttrKeyClass::Private, &status);
    if (!privateKey) return std::nullopt;
    const size_t block = platform::SecKeyGetBlockSize(privateKey);
    if (block == 0) return std::nullopt;
    Bytes text;
    for (size_t offset = 0; offset < keyHandle->size(); offset += block) {
        size_t length = std::min(block, keyHandle->size() - offset);
        Bytes chunk(keyHandle->begin() + static_cast<std::ptrdiff_t>(offset),
                    keyHandle->begin() + static_cast<std::ptrdiff_t>(offset + length));
        Bytes plain;
        if (platform::SecKeyDecrypt(privateKey, platform::SecPadding::None, chunk, &plain) != platform::errSecSuccess) {
            return std::nullopt;
        }
        // Without padding, a short chunk is encrypted as a number, and decryption can return it
        // with zeros in front. The 44-byte chunk of the example may come back as 212 zeros and 44
        // characters; only the characters are kept.
        auto first = std::find_if(plain.begin(), plain.end(), [](uint8_t b) { return b != 0; });
        text.insert(text.end(), first, plain.end());
    }
    return text;
}

namespace {

platform::SecAttributes signCounterChange(uint32_t counter) {
    platform::SecAttributes changes;
    // Adds one in 32 bits, so 0xFFFFFFFF wraps to 0, and only then widens to the integer form that
    // counterOf expects.
    changes.label.emplace(std::in_place_type<int64_t>, static_cast<int64_t>(static_cast<uint32_t>(counter + 1)));
    return changes;
}

void logCounterUpdateFailure(platform::OSStatus status) {
    platform::logError(kSecureDataTag, "Update key with label failed with OSError " + keyStoreStatusText(status) + ".");
}

}  // namespace

std::optional<Bytes> ZOR_FIDO_SecureDataManager::getData(const std::optional<Bytes>& keyId) {
    if (!keyId) return std::nullopt;
    platform::SecAttributes query = keyHandleQuery(*keyId);
    query.returnData = true;
    query.returnAttributes = true;
    platform::SecItemResult found;
    bool fetched = false;
    // The fetch is what moves the counter, in the same step as the look-up, so that signers
    // on several threads never file the same counter twice; a label that is no counter starts
    // it afresh.
    platform::OSStatus status = platform::Keychain::copyMatchingAndUpdate(
        query, &found, [&](const platform::SecItemResult& item) -> std::optional<platform::SecAttributes> {
            // Without data there is no fetch to count, so no change is requested.
            if (!item.data) return std::nullopt;
            fetched = true;
            // A label of 5 is replaced by 6; a label that is not a number counts as 0 and becomes
            // 1.
            return signCounterChange(counterOf(item).value_or(0));
        });
    // Tests the flag and not the status, because the status may also report a failed update after
    // a good fetch.
    if (!fetched) {
        platform::logError(kSecureDataTag, "Getting data failed with OSError " + keyStoreStatusText(status));
        return std::nullopt;
    }
    // A failed counter update is logged, and the fetched handle is still returned.
    if (status != platform::errSecSuccess) logCounterUpdateFailure(status);
    return found.data;
}

// Takes the current counter, not the new one: passing 7 stores 8. getData already moves the
// counter, so calling this after a fetch counts a second step.
bool ZOR_FIDO_SecureDataManager::updateSignCounter(const Bytes& keyId, uint32_t counter) {
    platform::OSStatus status = platform::SecItemUpdate(keyHandleQuery(keyId), signCounterChange(counter));
    if (status != platform::errSecSuccess) {
        logCounterUpdateFailure(status);
        return false;
    }
    return true;
}

uint32_t ZOR_FIDO_SecureDataManager::getSignCounter(const std::optional<Bytes>& keyId) {
    // The status that is logged when there is no key id.
    platform::OSStatus status = platform::errSecParam;
    if (keyId) {
        platform::SecAttributes query = keyHandleQuery(*keyId);
        query.returnAttributes = true;
        platform::SecItemResult found;
        status = platform::SecItemCopyMatching(query, &found);
        if (status == platform::errSecSuccess) {
            if (auto counter = counterOf(found)) return *counter;
            // The item was found but its label is not a number, so the success status is replaced
            // before logging.
            status = platform::errSecDecode;
        }
    }
    platform::logError(kSecureDataTag, "Getting attributes of key with label failed with OSError " + keyStoreStatusText(status));
    // The failure answer is the largest 32-bit value, so callers must test for it before using the
    // result as a counter.
    return 0xFFFFFFFFu;
}

// Adds a new item and does not overwrite: SecItemAdd refuses a duplicate, so a handle already
// stored under the key id has to be removed first.
bool ZOR_FIDO_SecureDataManager::setData(const std::optional<Bytes>& keyId, const std::optional<Bytes>& keyHandle) {
    if (!keyId || !keyHandle) return false;
    platform::SecAttributes item = keyHandleQuery(*keyId);
    item.accessible = platform::SecAttrAccessible::WhenPasscodeSetThisDeviceOnly;
    item.valueData = *keyHandle;
    // Written as an integer, or counterOf would not recognise it. The counter starts at 1, and the
    // first getData moves it to 2.
    item.label.emplace(std::in_place_type<int64_t>, 1);
    platform::OSStatus status = platform::SecItemAdd(item);
    if (status != platform::errSecSuccess) {
        platform::logError(kSecureDataTag, "Adding key with label failed with OSError " + keyStoreStatusText(status) + ".");
        return false;
    }
    return true;
}

// Without a key id the error code is left untouched. Below system 9.0 it is written only on
// failure; on the later path it is written on success too.
bool ZOR_FIDO_SecureDataManager::removeData(const std::optional<Bytes>& keyId, int32_t* errorCode) {
    if (!keyId) return false;
    if (secureDataSystemBelow9()) {
        platform::OSStatus status = platform::SecItemDelete(keyHandleQuery(*keyId));
        if (status != platform::errSecSuccess) {
            platform::logError(kSecureDataTag, "Delete key with label failed with OSError " + std::to_string(status) + ": " +
                                         keyStoreErrorText(status) + ".");
            if (errorCode) *errorCode = kKeyChainAuthKeyFailure;
            return false;
        }
        return true;
    }
    const std::string label = base64Label(*keyId);
    const std::optional<std::string> legacy = legacyLabel(*keyId);
    // Only a plain failure leads to the older label. A time-out has its own code and is not
    // retried, as the late removal may still complete.
    if (ZOR_FIDO_KeyChainAuthKey::removePrivateKey(label) == kKeyChainAuthKeyFailure) {
        platform::logError(kSecureDataTag, "delete failed");
        if (legacy) ZOR_FIDO_KeyChainAuthKey::removePrivateKey(*legacy);
    }
    int32_t result = ZOR_FIDO_KeyChainAuthKey::removePublicKey(label);
    if (result == kKeyChainAuthKeyFailure) {
        platform::logError(kSecureDataTag, "delete failed");
        // The older label's result replaces the first one, so a key found only under that label
        // counts as removed. Without such a label the failure stands.
        result = legacy ? ZOR_FIDO_KeyChainAuthKey::removePublicKey(*legacy) : kKeyChainAuthKeyFailure;
    }
    if (errorCode) *errorCode = result;
    // The answer follows the public key's removal; the private key's result does not enter into
    // it.
    return result == kKeyChainAuthKeySuccess;
}

std::optional<Bytes> ZOR_FIDO_SecureDataManager::hash(const std::optional<Bytes>& data) {
    if (!data) return std::nullopt;
    return platform::crypto::sha256(*data);
}

// The name is whatever follows the fixed-size head of the raw handle. A handle that cannot be
// unwrapped gives none, while one shorter than the head gives empty data.
std::optional<Bytes> ZOR_FIDO_SecureDataManager::getUserName(const std::optional<Bytes>& keyHandle) {
    auto raw = unwrappedRaw(keyHandle);
    if (!raw) return std::nullopt;
    if (raw->size() < kRawKeyHandleHeadSize) return Bytes{};
    return Bytes(raw->begin() + kRawKeyHandleHeadSize, raw->end());
}

bool ZOR_FIDO_SecureDataManager::isValidKHAccessToken(const std::optional<Bytes>& token,
                                                      const std::optional<Bytes>& keyHandle) {
    if (!token || !keyHandle) {
        platform::logError(kSecureDataTag, "token or keyHandle is nil");
        return false;
    }
    auto raw = unwrappedRaw(keyHandle);
    if (!raw || raw->size() < 32) return false;
    // The access token is the first 32 bytes of the raw handle. The comparison includes the
    // length, so a token of another size does not match.
    return Bytes(raw->begin(), raw->begin() + 32) == *token;
}

// Looks for the stored key-handle item only; it does not look for the enclave pair that removeData
// deletes from system 9.0 on.
bool ZOR_FIDO_SecureDataManager::isDataExist(const std::optional<Bytes>& keyId) {
    if (!keyId) return false;
    return platform::SecItemCopyMatching(keyHandleQuery(*keyId)) ==
           platform::errSecSuccess;
}

std::string ZOR_FIDO_SecureDataManager::generateRandomNumber() {
    Bytes random(32);
    platform::SecRandomCopyBytes(random.size(), random.data());
    // 32 bytes become 44 characters of standard base64, including one "=" at the end.
    return platform::base64Encode(random);
}

std::string ZOR_FIDO_SecureDataManager::encode(const std::string& text) {
    return ZOR_FIDO_Base64Util::Base64URLencodetoNSString(text);
}

}  // namespace fidoasm

