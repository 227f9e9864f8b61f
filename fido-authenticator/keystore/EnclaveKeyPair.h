#pragma once
#include <optional>
#include <string>

#include "platform/foundation/Base64.h"
#include "platform/security/Keychain.h"

namespace fidoasm {

using platform::Bytes;

// One P-256 pair per label in the secure enclave: the private key under the label, the
// public key (65 bytes, 0x04 || X || Y) as a keychain key item tagged with the label. The
// authenticator's keys and the offline store's keys are both kept this way; each step runs
// on the caller's thread.
class ZOR_FIDO_EnclaveKeyPair {
public:
    // Makes a pair and keeps its public key, replacing an earlier public key item. An earlier
    // private key under the label is the caller's to remove first.
    static bool generate(const std::string& label);
    static std::optional<Bytes> publicKey(const std::string& label);
    // DER ECDSA signature over SHA-256 of the data. On failure the status of the step that
    // failed, and its name, are written when asked for.
    static std::optional<Bytes> sign(const std::string& label, const Bytes& data,
                                     platform::OSStatus* failedStatus = nullptr, const char** failedStep = nullptr);
    static bool removePrivateKey(const std::string& label);
    static bool removePublicKey(const std::string& label);
    static bool hasPrivateKey(const std::string& label);
};

// A private EC key item by its application tag: the authenticator's key-handle items and the
// offline store's software keys are kept this way.
platform::SecAttributes privateEcKeyItemQuery(const Bytes& tag);

}  // namespace fidoasm
