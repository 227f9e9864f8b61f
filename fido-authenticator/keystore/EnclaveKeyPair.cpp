/*
 * Creates, finds, uses and deletes elliptic-curve key pairs in the keychain, with the label as the
 * only link between calls, since no key reference is kept. The private half is found by its label
 * attribute and the public half by its application tag, so each can be removed without the other.
 * A pair has to be generated before publicKey or sign can succeed.
 */
#include "fido-authenticator/keystore/EnclaveKeyPair.h"

#include "platform/crypto/Crypto.h"

namespace fidoasm {

namespace {

// Serves for look-up, deletion and as the base of the new item in generate, so what is stored is
// what is later found. A change here loses sight of items already stored.
platform::SecAttributes enclavePublicKeyQuery(const std::string& label) {
    platform::SecAttributes query;
    query.secClass = platform::SecClass::Key;
    query.applicationTag = platform::bytesOf(label);
    query.keyType = platform::SecAttrKeyType::EC;
    return query;
}

// Has to match the label attribute that generate sets on the private key.
platform::SecAttributes enclavePrivateKeyQuery(const std::string& label) {
    platform::SecAttributes query;
    query.secClass = platform::SecClass::Key;
    query.keyClass = platform::SecAttrKeyClass::Private;
    query.label = platform::SecAttrValue(label);
    return query;
}

}  // namespace

platform::SecAttributes privateEcKeyItemQuery(const Bytes& tag) {
    platform::SecAttributes query;
    query.secClass = platform::SecClass::Key;
    query.keyClass = platform::SecAttrKeyClass::Private;
    query.keyType = platform::SecAttrKeyType::EC;
    query.applicationTag = tag;
    return query;
}

bool ZOR_FIDO_EnclaveKeyPair::generate(const std::string& label) {
    // The key depends on a device passcode being set and does not move to another device. The
    // private-key-usage flag is what permits signing with an enclave key.
    auto access = platform::SecAccessControlCreateWithFlags(platform::SecAttrAccessible::WhenPasscodeSetThisDeviceOnly,
                                                            platform::kSecAccessControlPrivateKeyUsage);
    platform::SecAttributes privateAttributes;
    privateAttributes.accessControl = access;
    privateAttributes.isPermanent = true;
    privateAttributes.label = platform::SecAttrValue(label);
    platform::SecKeyPairParameters parameters;
    parameters.keyType = platform::SecAttrKeyType::EC;
    parameters.keySizeInBits = 256;
    parameters.tokenID = platform::SecAttrTokenID::SecureEnclave;
    parameters.privateKeyAttributes = &privateAttributes;
    platform::SecKeyRef publicKey;
    platform::SecKeyRef privateKey;
    if (platform::SecKeyGeneratePair(parameters, &publicKey, &privateKey) != platform::errSecSuccess) return false;
    // An earlier public-key item under the label goes (nothing to remove is no failure).
    platform::SecAttributes query = enclavePublicKeyQuery(label);
    platform::SecItemDelete(query);
    platform::SecAttributes item = query;
    item.valueRef = publicKey;
    // SecItemAdd refuses a duplicate, so the deletion has to come first.
    return platform::SecItemAdd(item) == platform::errSecSuccess;
}

std::optional<Bytes> ZOR_FIDO_EnclaveKeyPair::publicKey(const std::string& label) {
    platform::SecAttributes query = enclavePublicKeyQuery(label);
    query.returnData = true;
    platform::SecItemResult found;
    if (platform::SecItemCopyMatching(query, &found) != platform::errSecSuccess) return std::nullopt;
    return found.data;
}

std::optional<Bytes> ZOR_FIDO_EnclaveKeyPair::sign(const std::string& label, const Bytes& data,
                                                   platform::OSStatus* failedStatus, const char** failedStep) {
    // Gives the failure exits one shape: both out parameters are optional, and neither is written
    // on success.
    auto fail = [&](platform::OSStatus status, const char* step) -> std::optional<Bytes> {
        if (failedStatus) *failedStatus = status;
        if (failedStep) *failedStep = step;
        return std::nullopt;
    };
    platform::SecAttributes query = enclavePrivateKeyQuery(label);
    // Asks for a reference, not data, because an enclave private key cannot be exported.
    query.returnRef = true;
    platform::SecItemResult found;
    platform::OSStatus status = platform::SecItemCopyMatching(query, &found);
    if (status != platform::errSecSuccess) return fail(status, "SecItemCopyMatching");
    // A success status without a key is turned into "not found", so a failed call does not report
    // success.
    if (!found.ref) return fail(platform::errSecItemNotFound, "SecItemCopyMatching");
    Bytes signature;
    // The digest is made here, so callers pass the message itself; passing a digest would sign the
    // hash of a hash.
    status = platform::SecKeyRawSign(found.ref, platform::SecPadding::PKCS1, platform::crypto::sha256(data), &signature,
                                     128);
    if (status != platform::errSecSuccess) return fail(status, "SecKeyRawSign");
    return signature;
}

bool ZOR_FIDO_EnclaveKeyPair::removePrivateKey(const std::string& label) {
    platform::SecAttributes query = enclavePrivateKeyQuery(label);
    // Limits the deletion to enclave keys; a software key with the same label stays. The result is
    // also false when there was no such key.
    query.tokenID = platform::SecAttrTokenID::SecureEnclave;
    return platform::SecItemDelete(query) == platform::errSecSuccess;
}

bool ZOR_FIDO_EnclaveKeyPair::removePublicKey(const std::string& label) {
    return platform::SecItemDelete(enclavePublicKeyQuery(label)) == platform::errSecSuccess;
}

// Requests no result, so the status alone answers and the key is not used.
bool ZOR_FIDO_EnclaveKeyPair::hasPrivateKey(const std::string& label) {
    platform::SecAttributes query = enclavePrivateKeyQuery(label);
    query.tokenID = platform::SecAttrTokenID::SecureEnclave;
    return platform::SecItemCopyMatching(query) == platform::errSecSuccess;
}

}  // namespace fidoasm
