/*
 * Builds the items whose value needs more than a plain copy: counters, assertion info, nonce and
 * extension match. Each builder assembles its value in a local buffer, and item() then puts the
 * head in front through TlvEncoder.
 */
#include "fido-authenticator/tlv/Tags.h"


#include "fido-authenticator/tlv/TlvEncoder.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/Log.h"

namespace fidoasm {

namespace {

// Writes the lowest byte first and drops bits above the width: 0x10002 with width 4 becomes 02 00
// 01 00.
void appendLe(Bytes& out, uint32_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

std::string Tag::encode() const { return platform::base64UrlEncode(data_); }

Bytes Tag::item(uint16_t tag, const Bytes& value) {
    // The head has 16 bits for the length. Without this check the cast below would wrap, and
    // 65,537 bytes would be written as an item of length 1.
    if (value.size() > 0xFFFF) {
        platform::logError("TlvEncoder", "value of " + std::to_string(value.size()) +
                                             " bytes does not fit in one item; written empty");
        return TlvEncoder::newEncoder(tag, 0).getTlv();
    }
    TlvEncoder encoder = TlvEncoder::newEncoder(tag, static_cast<uint16_t>(value.size()));
    encoder.putValue(value.data());
    return encoder.getTlv();
}

TagCounters TagCounters::newBuilder(uint32_t signCounter, uint32_t regCounter) {
    Bytes value;
    appendLe(value, signCounter, 4);
    // The value is therefore 4 or 8 bytes long, and its length tells a reader whether a
    // registration counter follows.
    if (regCounter != 0) appendLe(value, regCounter, 4);
    TagCounters tag;
    tag.setData(item(TAG, value));
    return tag;
}

TagAssertionInfo TagAssertionInfo::newBuilder(uint16_t authenticatorVersion, uint8_t authenticatorMode,
                                              uint16_t SignatureAlgAndEncoding,
                                              uint16_t publicKeyAlgAndEncoding) {
    Bytes value;
    appendLe(value, authenticatorVersion, 2);
    appendLe(value, authenticatorMode, 1);
    appendLe(value, SignatureAlgAndEncoding, 2);
    // The value takes 5 bytes without the public key algorithm and 7 with it.
    if (publicKeyAlgAndEncoding != 0) appendLe(value, publicKeyAlgAndEncoding, 2);
    TagAssertionInfo tag;
    tag.setData(item(TAG, value));
    return tag;
}

TagAuthenticatorNonce TagAuthenticatorNonce::newBuilder(const Bytes& value) {
    // The item always declares at least 8 bytes, so a short nonce is padded here rather
    // than leaving the head to promise bytes that are not there.
    Bytes nonce = value;
    // A 3-byte nonce gets five zero bytes at its end; one of 8 bytes or more is kept whole.
    if (nonce.size() < 8) nonce.resize(8, 0);
    TagAuthenticatorNonce tag;
    tag.setData(item(TAG, nonce));
    return tag;
}

TagExtensionMatch TagExtensionMatch::newBuilder(const std::vector<std::string>& authenticationIds) {
    // The count item takes 6 bytes and each hash item 36, so two ids give a value of 78 bytes.
    // Order and duplicates are kept as given.
    Bytes value = item(kTagMatchCount, [&] {
        Bytes count;
        appendLe(count, static_cast<uint16_t>(authenticationIds.size()), 2);
        return count;
    }());
    for (const std::string& id : authenticationIds) {
        Bytes hash = item(kTagMatchHash, platform::crypto::sha256(platform::bytesOf(id)));
        value.insert(value.end(), hash.begin(), hash.end());
    }
    TagExtensionMatch tag;
    tag.setData(item(TAG, value));
    return tag;
}

}  // namespace fidoasm
