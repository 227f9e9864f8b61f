#pragma once
#include <optional>
#include <string>

#include "platform/foundation/Base64.h"

namespace fidoasm {

using platform::Bytes;

// Named P-256 signing keys. From system version 9.0 the private key lives in the secure
// enclave (CSKeyChainAuthKey); below it a software key whose private scalar is kept in a
// keychain key item (CSKeyData). Public keys are 65 bytes 0x04 || X || Y; signatures DER
// ECDSA over SHA-256 of the data.
class CSKeyManager {
public:
    std::optional<Bytes> generateKey(const std::optional<Bytes>& name);
    std::optional<Bytes> signData(const std::optional<Bytes>& name, const std::optional<Bytes>& data);
    bool removeData(const std::optional<Bytes>& name);
    bool isDataExist(const std::optional<Bytes>& name);
    bool verifyData(const std::optional<std::string>& label, const std::optional<Bytes>& signature,
                    const std::optional<Bytes>& data);
    bool verifyDataForOpenSSL(const std::optional<Bytes>& name, const std::optional<Bytes>& signature,
                              const std::optional<Bytes>& data, const std::optional<Bytes>& publicKey);
    std::optional<Bytes> hash(const std::optional<Bytes>& data);
    static std::string Base64URLencodeFromDatatoNSString(const Bytes& data);

    const std::optional<Bytes>& publicKey() const { return publicKey_; }
    void setPublicKey(std::optional<Bytes> key) { publicKey_ = std::move(key); }

private:
    std::optional<Bytes> publicKey_;
};

// Secure-enclave key pairs by label; the public key is kept as its own keychain item.
class CSKeyChainAuthKey {
public:
    static std::optional<Bytes> generateKeyPair(const std::string& label);
    static std::optional<Bytes> signData(const std::string& label, const Bytes& data);
    static std::optional<Bytes> getPublicKey(const std::string& label);
    static bool removePrivateKey(const std::string& label);
    static bool removePublicKey(const std::string& label);
    static bool isDataExist(const std::optional<std::string>& label);
    static std::optional<Bytes> hash(const std::optional<Bytes>& data);
};

// Software private keys (below 9.0): one keychain key item per name holding the scalar as
// upper-case hexadecimal text, zero-filled to 64 bytes.
class CSKeyData {
public:
    // Adds, never replaces.
    static bool setData(const std::optional<Bytes>& name, const std::optional<Bytes>& value);
    static std::optional<Bytes> getData(const Bytes& name);
    static bool removeData(const Bytes& name);
    static bool exists(const Bytes& name);
    static std::optional<Bytes> hash(const std::optional<std::string>& text);
    static std::string Base64URLencodeFromDatatoNSString(const Bytes& data);
};

}  // namespace fidoasm
