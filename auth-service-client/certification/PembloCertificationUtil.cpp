/*
 * Builds the tokens of a transaction confirmation as nested tag-length-value items and returns
 * them as base64url text. Inner items are finished first, since each outer one needs the length of
 * its content. The operation's data comes from PembloSharedData on every call, and the key name is
 * derived from it, so that data must stay the same from making a key to signing with it or
 * removing it.
 */
#include "auth-service-client/certification/PembloCertificationUtil.h"

#include "auth-service-client/codes/AESHash.h"
#include "auth-service-client/codes/Base64.h"
#include "auth-service-client/parameters/PembloSharedData.h"
#include "fido-authenticator/tlv/TlvEncoder.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/Log.h"

namespace pemblo {

namespace {

constexpr char kPembloCertificationUtilTag[] = "PembloCertificationUtil";

// Lowest byte first: littleEndian(512, 4) gives 00 02 00 00. size must not exceed 4, because a
// shift by 32 bits or more is undefined for a 32-bit value.
Bytes littleEndian(uint32_t value, size_t size) {
    Bytes out;
    for (size_t i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

Bytes PembloCertificationUtil::TLVBuilder(const Bytes& value, uint16_t tag) {
    // The length field has 16 bits, so a value over 65535 bytes gives an empty result instead of a
    // cut length.
    if (value.size() > 0xFFFF) return {};
    auto encoder = fidoasm::TlvEncoder::newEncoder(tag, static_cast<uint16_t>(value.size()));
    encoder.putValue(value.data());
    return encoder.getTlv();
}

std::string PembloCertificationUtil::encode(const Bytes& data) {
    return Base64::dataWithBase64URLEncodedStringWithoutPadding(data);
}

// Encodes rather than decodes: the result is the bytes of the base64url text, about a third longer
// than the input.
Bytes PembloCertificationUtil::Base64URLencodetoNSData(const std::string& text) {
    return platform::bytesOf(Base64::stringWithBase64URLEncodedStringWithoutPadding(text));
}

Bytes PembloCertificationUtil::sha256(const Bytes& data) { return platform::crypto::sha256(data); }

Bytes PembloCertificationUtil::getKeyData() const {
    auto& shared = PembloSharedData::sharedData();
    auto targets = shared.getTargetAuthenticators();
    // Missing parts count as empty text. A change in any of the four, even in the order of the
    // targets, leads to another key.
    std::string name = shared.getSystemGroup().value_or("") + shared.getDeviceId().value_or("") +
                       shared.getUserId().value_or("") + (targets ? platform::json::compact(*targets) : std::string());
    return platform::bytesOf(PembloAESHash::hashStringWithString(name));
}

bool PembloCertificationUtil::isPublicKeyExist() const { return keys_ && keys_->isDataExist(getKeyData()); }

std::optional<Bytes> PembloCertificationUtil::getPublicKey() const {
    if (!keys_) return std::nullopt;
    return keys_->generateKey(getKeyData());
}

bool PembloCertificationUtil::removePublicKey() const { return keys_ && keys_->removeData(getKeyData()); }

std::string PembloCertificationUtil::confirmationVerifyData() const {
    // 2 stays in force when the target list is missing, empty or starts with something unknown.
    // Only the first target counts, so "uaf-face" followed by "uaf-voice" gives 16.
    uint32_t code = 2;
    auto targets = PembloSharedData::sharedData().getTargetAuthenticators();
    if (targets && targets->is_array() && !targets->empty() && (*targets)[0].is_string()) {
        const std::string first = (*targets)[0].get<std::string>();
        if (first == "uaf-voice") {
            code = 8;
        } else if (first == "uaf-face") {
            code = 16;
        } else if (first == "uaf-all") {
            code = 512;
        }
    }
    Bytes verification = TLVBuilder(littleEndian(code, 4), kTagVerificationCode);
    return encode(TLVBuilder(verification, kTagChallenge));
}

std::optional<std::string> PembloCertificationUtil::generateAssertion() const {
    auto contextId = PembloSharedData::sharedData().getContextId();
    Bytes challenge = Base64URLencodetoNSData(contextId.value_or(""));
    // 24 bytes of identifier encode to exactly 32 characters and 23 to only 31, so 24 is the
    // minimum, and anything beyond the first 24 has no effect on the challenge. Checking before
    // getPublicKey() keeps a short identifier from replacing the stored key pair.
    if (challenge.size() < 32) return std::nullopt;
    challenge.resize(32);
    auto publicKey = getPublicKey();
    // An assertion with an empty key or signature would be accepted by nobody; give none.
    if (!publicKey || publicKey->empty()) {
        platform::logError(kPembloCertificationUtilTag, "No confirmation key could be made");
        return std::nullopt;
    }
    const Bytes one16 = littleEndian(1, 2);
    Bytes signedData = TLVBuilder(concat({TLVBuilder(one16, kTagOne), TLVBuilder(challenge, kTagChallenge),
                                          TLVBuilder(littleEndian(1, 4), kTagCounter),
                                          TLVBuilder(*publicKey, kTagPublicKey)}),
                                  kTagSignedData);
    // The signature covers the finished item, its own tag and length included, so these same bytes
    // must go into the assertion unchanged. keys_ cannot be null here, as getPublicKey() would
    // have returned none.
    auto signature = keys_->signData(getKeyData(), signedData);
    if (!signature || signature->empty()) {
        platform::logError(kPembloCertificationUtilTag, "The confirmation assertion could not be signed");
        return std::nullopt;
    }
    return encode(
        TLVBuilder(concat({TLVBuilder(one16, kTagOne), signedData, TLVBuilder(*signature, kTagSignature)}), kTagAssertion));
}

}  // namespace pemblo
