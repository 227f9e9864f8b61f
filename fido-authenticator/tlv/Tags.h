#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/foundation/Base64.h"

namespace fidoasm {

using platform::Bytes;

// Vendor tags written inside the match extension, and the supported-extension tag of the
// GetInfo answer; no item class stands for them.
constexpr uint16_t kTagMatchCount = 0x01A4;
constexpr uint16_t kTagMatchHash = 0x01A5;
constexpr uint16_t kTagSupportedExtensionId = 0x2812;

// One complete encoded item, head included. Items are values: built once, then only read.
class Tag {
public:
    // The whole item, head included; composites are built by concatenating these.
    const Bytes& getValue() const { return data_; }
    // base64url of the item without "=".
    std::string encode() const;

    const Bytes& data() const { return data_; }
    void setData(const Bytes& data) { data_ = data; }

protected:
    // Head plus value. A value beyond 65535 bytes cannot be expressed; it is refused with a
    // log line and the item is written empty, so that a reader sees a missing field rather
    // than a cut one.
    static Bytes item(uint16_t tag, const Bytes& value);

    Bytes data_;
};

// Items of a composite value are written one after another.
inline void appendItem(Bytes& out, const Bytes& item) { out.insert(out.end(), item.begin(), item.end()); }

template <uint16_t kTag>
class TagOf : public Tag {
public:
    static constexpr uint16_t TAG = kTag;
};

// The common builder: the item of this class's tag around the given value (no value gives
// length 0).
template <uint16_t kTag, class Self>
class PlainTag : public TagOf<kTag> {
public:
    static Self newBuilder(const Bytes& value) {
        Self tag;
        tag.setData(Tag::item(kTag, value));
        return tag;
    }
};

#define FIDOASM_PLAIN_TAG(Name, value) \
    class Name final : public PlainTag<value, Name> {}

FIDOASM_PLAIN_TAG(TagKeyHandle, 0x2801);
FIDOASM_PLAIN_TAG(TagUserVerifyToken, 0x2803);
FIDOASM_PLAIN_TAG(TagAppId, 0x2804);
FIDOASM_PLAIN_TAG(TagKHAccessToken, 0x2805);
FIDOASM_PLAIN_TAG(TagUserName, 0x2806);
FIDOASM_PLAIN_TAG(TagAttestationType, 0x2807);
FIDOASM_PLAIN_TAG(TagStatusCode, 0x2808);
FIDOASM_PLAIN_TAG(TagAuthenticatorMetadata, 0x2809);
FIDOASM_PLAIN_TAG(TagAssertionScheme, 0x280A);
FIDOASM_PLAIN_TAG(TagTcDisplayPngCharacteristics, 0x280B);
FIDOASM_PLAIN_TAG(TagTcDisplayContentType, 0x280C);
FIDOASM_PLAIN_TAG(TagAuthenticatorIndex, 0x280D);
FIDOASM_PLAIN_TAG(TagApiVersion, 0x280E);
FIDOASM_PLAIN_TAG(TagAuthenticatorAssertion, 0x280F);
FIDOASM_PLAIN_TAG(TagTransactionContent, 0x2810);
FIDOASM_PLAIN_TAG(TagAttestationCert, 0x2E05);
FIDOASM_PLAIN_TAG(TagSignature, 0x2E06);
FIDOASM_PLAIN_TAG(TagKeyId, 0x2E09);
FIDOASM_PLAIN_TAG(TagFinalChallenge, 0x2E0A);
FIDOASM_PLAIN_TAG(TagAaid, 0x2E0B);
FIDOASM_PLAIN_TAG(TagPubKey, 0x2E0C);
// No value (an authentication without transaction) gives an item of length 0.
FIDOASM_PLAIN_TAG(TagTcHash, 0x2E10);
FIDOASM_PLAIN_TAG(TagExtensionId, 0x2E13);
FIDOASM_PLAIN_TAG(TagExtensionData, 0x2E14);
FIDOASM_PLAIN_TAG(TagGetInfoCmd, 0x3401);
FIDOASM_PLAIN_TAG(TagRegisterCmd, 0x3402);
FIDOASM_PLAIN_TAG(TagSignCmd, 0x3403);
FIDOASM_PLAIN_TAG(TagDeregisterCmd, 0x3404);
FIDOASM_PLAIN_TAG(TagOpenSettingsCmd, 0x3406);
FIDOASM_PLAIN_TAG(TagGetInfoCmdResponse, 0x3601);
FIDOASM_PLAIN_TAG(TagRegisterCmdResponse, 0x3602);
FIDOASM_PLAIN_TAG(TagSignCmdResponse, 0x3603);
FIDOASM_PLAIN_TAG(TagDeregisterCmdResponse, 0x3604);
FIDOASM_PLAIN_TAG(TagOpenSettingsCmdResponse, 0x3606);
FIDOASM_PLAIN_TAG(TagUserNameAndKeyHandle, 0x3802);
FIDOASM_PLAIN_TAG(TagAuthenticatorInfo, 0x3811);
FIDOASM_PLAIN_TAG(TagRegAssertion, 0x3E01);
FIDOASM_PLAIN_TAG(TagAuthAssertion, 0x3E02);
FIDOASM_PLAIN_TAG(TagKRD, 0x3E03);
FIDOASM_PLAIN_TAG(TagSignedData, 0x3E04);
FIDOASM_PLAIN_TAG(TagAttestationBasicFull, 0x3E07);
FIDOASM_PLAIN_TAG(TagAttestationBasicSurrogate, 0x3E08);
FIDOASM_PLAIN_TAG(TagExtension, 0x3E12);
FIDOASM_PLAIN_TAG(TagVantrellErrorCodeResponse, 0x4601);
FIDOASM_PLAIN_TAG(TagVantrellErrorCode, 0x4602);

#undef FIDOASM_PLAIN_TAG

// Sign counter, then the registration counter only when it is not 0.
class TagCounters final : public TagOf<0x2E0D> {
public:
    static TagCounters newBuilder(uint32_t signCounter, uint32_t regCounter);
};

// Version, mode, signature algorithm, then the public key algorithm only when it is not 0.
class TagAssertionInfo final : public TagOf<0x2E0E> {
public:
    static TagAssertionInfo newBuilder(uint16_t authenticatorVersion, uint8_t authenticatorMode,
                                       uint16_t SignatureAlgAndEncoding, uint16_t publicKeyAlgAndEncoding);
};

// The value must hold at least 8 bytes; a shorter one is filled up with zero bytes.
class TagAuthenticatorNonce final : public TagOf<0x2E0F> {
public:
    static TagAuthenticatorNonce newBuilder(const Bytes& value);
};

// A count item, then one SHA-256 item per authentication id of the enrolled set.
class TagExtensionMatch final : public TagOf<0x11A4> {
public:
    static TagExtensionMatch newBuilder(const std::vector<std::string>& authenticationIds);
};

}  // namespace fidoasm
