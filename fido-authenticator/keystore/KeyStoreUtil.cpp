/*
 * Small stateless helpers for digests, base64url text and keychain error texts. The two digest
 * functions differ on missing input, so they are not interchangeable: one hashes it as empty, the
 * other returns none.
 */
#include "fido-authenticator/keystore/KeyStoreUtil.h"

#include "platform/crypto/Crypto.h"
#include "platform/foundation/TextEncoding.h"

namespace fidoasm {

Bytes ZOR_FIDO_Sha256_BIO::hash(const std::optional<Bytes>& data) {
    return platform::crypto::sha256(data.value_or(Bytes{}));
}

std::optional<std::string> ZOR_FIDO_Base64Util::Base64URLdecodetoNSString(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto decoded = platform::base64UrlDecodeLenient(*text);
    if (!decoded) return std::nullopt;
    return platform::decodeText(*decoded, platform::TextEncoding::Utf8);
}

// The text is encoded as its raw bytes, through the same path as binary data.
std::string ZOR_FIDO_Base64Util::Base64URLencodetoNSString(const std::string& text) {
    return Base64URLencodetoNSData(platform::bytesOf(text));
}

std::string ZOR_FIDO_Base64Util::Base64URLencodetoNSData(const Bytes& data) { return platform::base64UrlEncode(data); }

std::optional<Bytes> ZOR_FIDO_KeyIDsManager::generateKeyId(const std::optional<Bytes>& data) {
    if (!data) return std::nullopt;
    return platform::crypto::sha256(*data);
}

// Status -25300 gives: Error Domain=NSOSStatusErrorDomain Code=-25300 "(null)". keyStoreStatusText
// puts "-25300:" in front of it.
std::string keyStoreErrorText(int32_t status) {
    return "Error Domain=NSOSStatusErrorDomain Code=" + std::to_string(status) + " \"(null)\"";
}

std::string keyStoreStatusText(int32_t status) { return std::to_string(status) + ":" + keyStoreErrorText(status); }

}  // namespace fidoasm
