#include "fido-authenticator/keystore/KeyStoreUtil.h"

#include "platform/crypto/Crypto.h"
#include "platform/foundation/TextEncoding.h"

namespace fidoasm {

Bytes ZOR_FIDO_Sha256_BIO::hash(const std::optional<Bytes>& data) {
    return platform::crypto::sha256(data.value_or(Bytes{}));
}

std::optional<std::string> ZOR_FIDO_Base64Util::Base64URLdecodetoNSString(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string standard = *text;
    if (standard.size() % 4 == 2) {
        standard += "==";
    } else if (standard.size() % 4 == 3) {
        standard += "=";
    }
    for (char& c : standard) {
        if (c == '_') {
            c = '/';
        } else if (c == '-') {
            c = '+';
        }
    }
    // Whole quads only: a text whose length mod 4 is 1 cannot be base64.
    if (standard.size() % 4 != 0) return std::nullopt;
    auto decoded = platform::base64Decode(standard);
    if (!decoded) return std::nullopt;
    return platform::decodeText(*decoded, platform::TextEncoding::Utf8);
}

std::string ZOR_FIDO_Base64Util::Base64URLencodetoNSString(const std::string& text) {
    return Base64URLencodetoNSData(platform::bytesOf(text));
}

std::string ZOR_FIDO_Base64Util::Base64URLencodetoNSData(const Bytes& data) {
    std::string out;
    for (char c : platform::base64Encode(data)) {
        if (c == '/') {
            out += '_';
        } else if (c == '+') {
            out += '-';
        } else if (c != '=') {
            out += c;
        }
    }
    return out;
}

std::optional<Bytes> ZOR_FIDO_KeyIDsManager::generateKeyId(const std::optional<Bytes>& data) {
    if (!data) return std::nullopt;
    return platform::crypto::sha256(*data);
}

std::string keyStoreErrorText(int32_t status) {
    return "Error Domain=NSOSStatusErrorDomain Code=" + std::to_string(status) + " \"(null)\"";
}

std::string keyStoreStatusText(int32_t status) { return std::to_string(status) + ":" + keyStoreErrorText(status); }

}  // namespace fidoasm
