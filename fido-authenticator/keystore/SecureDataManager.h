#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Base64.h"

namespace fidoasm {

using platform::Bytes;

// Key handles wrapped with the device's RSA-2048 pair, one keychain item per key id (the
// wrapped handle, with the sign counter in its label), and the checks a Sign command needs.
class ZOR_FIDO_SecureDataManager {
public:
    static void generateKeyPair();
    // Base64 text of a raw key handle -> key handle (whole 256-byte blocks).
    static std::optional<Bytes> wrapKeyHandle(const std::optional<Bytes>& base64Text);
    static std::optional<Bytes> unwrapKeyHandle(const std::optional<Bytes>& keyHandle);
    // The key handle filed under the key id; each fetch adds one to the sign counter.
    static std::optional<Bytes> getData(const std::optional<Bytes>& keyId);
    static bool updateSignCounter(const Bytes& keyId, uint32_t counter);
    // 0xFFFFFFFF when the item cannot be read.
    static uint32_t getSignCounter(const std::optional<Bytes>& keyId);
    // Files the key handle with counter 1; needs a device passcode.
    static bool setData(const std::optional<Bytes>& keyId, const std::optional<Bytes>& keyHandle);
    // errorCode: 0 removed, 1 failed, 0x10014 the secure enclave did not answer in time.
    static bool removeData(const std::optional<Bytes>& keyId, int32_t* errorCode);
    static std::optional<Bytes> hash(const std::optional<Bytes>& data);
    static std::optional<Bytes> getUserName(const std::optional<Bytes>& keyHandle);
    static bool isValidKHAccessToken(const std::optional<Bytes>& token, const std::optional<Bytes>& keyHandle);
    static bool isDataExist(const std::optional<Bytes>& keyId);
    static std::string generateRandomNumber();
    static std::string encode(const std::string& text);
};

// The application tags of the wrapping pair.
inline constexpr const char* kWrappingPrivateKeyTag = "com.halvik.kvl.fido.authenticator.privateKey";
inline constexpr const char* kWrappingPublicKeyTag = "com.halvik.kvl.fido.authenticator.publicKey";
// Length of the fixed head of a raw key handle (token, sign key, name length).
inline constexpr size_t kRawKeyHandleHeadSize = 97;

}  // namespace fidoasm
