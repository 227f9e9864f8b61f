/*
 * Turns a text into base64 cipher text and back by chaining the crypto and base64 helpers, and a
 * step that yields nothing ends the call with no result.
 */
#include "platform/maker/NiceAppUtil.h"

#include "platform/crypto/Crypto.h"
#include "platform/foundation/Base64.h"

namespace platform {
namespace {

Bytes keyBytes(const std::string& key) {
    Bytes bytes(key.begin(), key.end());
    bytes.resize(32, 0);
    return bytes;
}

const Bytes kZeroIv(16, 0);

}  // namespace

std::optional<std::string> NiceAppUtil::niceAES256EncryptToBase64WithValue(const std::string& value,
                                                                           const std::string& key) {
    if (key.empty()) return std::nullopt;
    auto cipher = crypto::aesCbcEncrypt(keyBytes(key), kZeroIv, bytesOf(value));
    if (!cipher) return std::nullopt;
    return base64Encode(*cipher);
}

std::optional<std::string> NiceAppUtil::niceAES256DecryptFromBase64(const std::string& base64,
                                                                    const std::string& key) {
    if (key.empty()) return std::nullopt;
    // Text that is not base64 stops before the cipher is tried, with the same empty result as
    // cipher text that does not open, so a caller cannot tell the two apart.
    auto cipher = base64Decode(base64);
    if (!cipher) return std::nullopt;
    auto plain = crypto::aesCbcDecrypt(keyBytes(key), kZeroIv, *cipher);
    if (!plain) return std::nullopt;
    return textOf(*plain);
}

}  // namespace platform
