#pragma once
#include <concepts>
#include <optional>
#include <string>

#include "platform/foundation/Base64.h"

namespace fidoasm {

using platform::Bytes;

// A class that digests data through one class operation.
template <typename T>
concept ZOR_FIDO_HashOperation = requires(const std::optional<Bytes>& data) {
    { T::hash(data) } -> std::same_as<Bytes>;
};

class ZOR_FIDO_Sha256_BIO {
public:
    // SHA-256, 32 bytes; no data digests as empty data.
    static Bytes hash(const std::optional<Bytes>& data);
};
static_assert(ZOR_FIDO_HashOperation<ZOR_FIDO_Sha256_BIO>);

class ZOR_FIDO_Base64Util {
public:
    // Base64url text (padding optional) to the UTF-8 text it carries; none when the text is
    // none, does not decode or is not UTF-8.
    static std::optional<std::string> Base64URLdecodetoNSString(const std::optional<std::string>& text);
    // Base64url without "=" of the text's UTF-8 bytes / of the data.
    static std::string Base64URLencodetoNSString(const std::string& text);
    static std::string Base64URLencodetoNSData(const Bytes& data);
};

class ZOR_FIDO_KeyIDsManager {
public:
    // SHA-256 of the data; none for none.
    static std::optional<Bytes> generateKeyId(const std::optional<Bytes>& data);
};

// "<status>:<error of the status domain>", the tail of the key store's keychain log lines.
std::string keyStoreStatusText(int32_t status);
// The error of the status domain alone.
std::string keyStoreErrorText(int32_t status);

}  // namespace fidoasm
