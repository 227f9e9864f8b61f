/*
 * Declares the value objects that carry ASM data between JSON and C++, each paired with a separate
 * class of static builders. A builder takes the fields one by one or, for most types, from a JSON
 * dictionary, and toDictionary leads back to JSON. Objects nest through shared pointers: an
 * authenticator info holds lists of versions and PNG descriptors, and a transaction holds one
 * descriptor. Where toDictionary returns an optional, the caller has to test the result before
 * nesting it in a larger message.
 */
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fido-authenticator/asm/AsmProperty.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Json.h"

// The value types nested in the ASM's JSON requests and responses. Builders answer none
// (with one log line) when a required field is missing; none is not an error by itself.
namespace fidoasm {

using platform::Bytes;
using platform::Json;

class ZOR_FIDO_AsmVersion {
public:
    // A default-constructed version is 1.0, unlike one read from an empty dictionary, whose
    // missing numbers read as 0.
    ZOR_FIDO_AsmVersion() : major_(1), minor_(0) {}
    // {"major", "minor"}, each written as a signed 16-bit number.
    Json toDictionary() const;

    // The field is unsigned but is written signed, so values from 32768 up appear negative in
    // JSON: 65535 becomes -1.
    FIDOASM_PROPERTY(uint16_t, major, setMajor);
    FIDOASM_PROPERTY(uint16_t, minor, setMinor);
};

class ZOR_FIDO_VersionBuilder {
public:
    // Wider arguments are narrowed to 16 bits before the call, so 65537 would arrive as 1; check
    // ranges beforehand.
    static std::shared_ptr<ZOR_FIDO_AsmVersion> builder(uint16_t major, uint16_t minor);
    // None for no object; a missing number reads as 0.
    static std::shared_ptr<ZOR_FIDO_AsmVersion> builderFromDictionary(const Json& dictionary);
};

// One palette colour. The channels are 16 bits wide, but an entry cut from palette bytes holds 0
// to 255 in each.
class ZOR_FIDO_AsmRgbPalletteEntry {
public:
    Json toDictionary() const;

    FIDOASM_PROPERTY(uint16_t, r, setR);
    FIDOASM_PROPERTY(uint16_t, g, setG);
    FIDOASM_PROPERTY(uint16_t, b, setB);
};

class ZOR_FIDO_AsmRgbPalletteEntryBuilder {
public:
    static std::shared_ptr<ZOR_FIDO_AsmRgbPalletteEntry> builder(uint16_t r, uint16_t g, uint16_t b);
};

class ZOR_FIDO_DisplayPNGCharacteristicsDescriptor {
public:
    // "plte", when set, is a list of {"r", "g", "b"} entries, three palette bytes each.
    Json toDictionary() const;

    // 64 bits wide here, while the GetInfo command response carries width and height in 32 bits
    // each.
    FIDOASM_PROPERTY(uint64_t, width, setWidth);
    FIDOASM_PROPERTY(uint64_t, height, setHeight);
    FIDOASM_PROPERTY(uint8_t, bitDepth, setBitDepth);
    FIDOASM_PROPERTY(uint8_t, colorType, setColorType);
    FIDOASM_PROPERTY(uint8_t, compression, setCompression);
    FIDOASM_PROPERTY(uint8_t, filter, setFilter);
    FIDOASM_PROPERTY(uint8_t, interlace, setInterlace);
    // Flat bytes, three to an entry: ff 00 00 00 00 ff stands for two entries, the first (255, 0,
    // 0) and the second (0, 0, 255). None means no palette and is distinct from an empty one.
    FIDOASM_PROPERTY(std::optional<Bytes>, plte, setPlte);
};

class DisplayPNGCharacteristicsDescriptorBuilder {
public:
    // Five neighbouring arguments share the type uint8_t, so two swapped ones still compile; keep
    // to the order of the fields.
    static std::shared_ptr<ZOR_FIDO_DisplayPNGCharacteristicsDescriptor> builder(
        uint64_t width, uint64_t height, uint8_t bitDepth, uint8_t colorType, uint8_t compression,
        uint8_t filter, uint8_t interlace, std::optional<Bytes> plte);
    static std::shared_ptr<ZOR_FIDO_DisplayPNGCharacteristicsDescriptor> builderFromDictionary(
        const Json& dictionary);
};

class ZOR_FIDO_Transaction {
public:
    // None (logged) without contentType or content.
    std::optional<Json> toDictionary() const;

    // None and an empty string are different states of this field.
    FIDOASM_PROPERTY(std::optional<std::string>, contentType, setContentType);
    // base64url form of the content bytes.
    FIDOASM_PROPERTY(std::optional<std::string>, content, setContent);
    // Held by shared pointer, so a descriptor given to two transactions is one object and a change
    // to it shows in both. It may be null.
    FIDOASM_PROPERTY(std::shared_ptr<ZOR_FIDO_DisplayPNGCharacteristicsDescriptor>, tcDisplayPNGCharacteristics,
                     setTcDisplayPNGCharacteristics);
};

// A transaction read from a dictionary can lack its content type or content. The gap shows when
// toDictionary answers none, so code that reads the fields directly has to test them first.
class ZOR_FIDO_TransactionBuilder {
public:
    static std::shared_ptr<ZOR_FIDO_Transaction> builder(
        std::optional<std::string> contentType, std::optional<std::string> content,
        std::shared_ptr<ZOR_FIDO_DisplayPNGCharacteristicsDescriptor> tcDisplayPNGCharacteristics);
    // Takes the three fields as they stand and checks nothing.
    static std::shared_ptr<ZOR_FIDO_Transaction> builderFromDictionary(const Json& dictionary);
};

class ZOR_FIDO_Extension {
public:
    // {"id", "data", "fail_if_unknown"}.
    Json toDictionary() const;

    // Goes into JSON under the key "id", without the underscore of the field name.
    FIDOASM_PROPERTY(std::optional<std::string>, _id, set_id);
    FIDOASM_PROPERTY(std::optional<std::string>, data, setData);
    // A plain bool cannot tell an absent key from one that was false.
    FIDOASM_PROPERTY(bool, fail_if_unknown, setFail_if_unknown);
};

class ZOR_FIDO_ExtensionBuilder {
public:
    static std::shared_ptr<ZOR_FIDO_Extension> builder(std::optional<std::string> id, std::optional<std::string> data,
                                                       bool fail_if_unknown);
    static std::shared_ptr<ZOR_FIDO_Extension> builderFromDictionary(const Json& dictionary);
};

class ZOR_FIDO_AppRegistration {
public:
    // The optional result makes room for a refusal, so test it before use.
    std::optional<Json> toDictionary() const;

    FIDOASM_PROPERTY(std::optional<std::string>, appID, setAppID);
    // None means that no list was given; an empty list is a list without keys.
    FIDOASM_PROPERTY(std::optional<std::vector<std::string>>, keyIDs, setKeyIDs);
};

class ZOR_FIDO_AppRegistrationBuilder {
public:
    static std::shared_ptr<ZOR_FIDO_AppRegistration> builder(std::optional<std::string> appID,
                                                             std::optional<std::vector<std::string>> keyIDs);
    static std::shared_ptr<ZOR_FIDO_AppRegistration> builderFromDictionary(const Json& dictionary);
};

// One authenticator of the GetInfo answer.
class ZOR_FIDO_AuthenticatorInfo {
public:
    // Returns plain Json, so a caller gets no signal from the return type when optional fields are
    // unset.
    Json toDictionary() const;

    FIDOASM_PROPERTY(uint8_t, authenticatorIndex, setAuthenticatorIndex);
    // The list itself cannot be none, only empty; its elements are pointers, so a null element is
    // possible.
    FIDOASM_PROPERTY(std::vector<std::shared_ptr<ZOR_FIDO_AsmVersion>>, asmVersions, setAsmVersions);
    FIDOASM_PROPERTY(bool, isUserEnrolled, setIsUserEnrolled);
    FIDOASM_PROPERTY(bool, hasSettings, setHasSettings);
    FIDOASM_PROPERTY(std::optional<std::string>, aaid, setAaid);
    FIDOASM_PROPERTY(std::optional<std::string>, assertionScheme, setAssertionScheme);
    FIDOASM_PROPERTY(uint16_t, authenticationAlgorithm, setAuthenticationAlgorithm);
    FIDOASM_PROPERTY(std::optional<std::vector<uint16_t>>, attestationTypes, setAttestationTypes);
    // 64 bits here, against 32 in the authenticator metadata of the GetInfo command response.
    FIDOASM_PROPERTY(uint64_t, userVerification, setUserVerification);
    FIDOASM_PROPERTY(uint16_t, keyProtection, setKeyProtection);
    FIDOASM_PROPERTY(uint16_t, matcherProtection, setMatcherProtection);
    FIDOASM_PROPERTY(uint64_t, attachmentHint, setAttachmentHint);
    FIDOASM_PROPERTY(bool, isSecondFactorOnly, setIsSecondFactorOnly);
    FIDOASM_PROPERTY(bool, isRoamingAuthenticator, setIsRoamingAuthenticator);
    FIDOASM_PROPERTY(std::optional<std::vector<std::string>>, supportedExtensionIDs, setSupportedExtensionIDs);
    FIDOASM_PROPERTY(uint16_t, tcDisplay, setTcDisplay);
    FIDOASM_PROPERTY(std::optional<std::string>, tcDisplayContentType, setTcDisplayContentType);
    FIDOASM_PROPERTY(std::vector<std::shared_ptr<ZOR_FIDO_DisplayPNGCharacteristicsDescriptor>>,
                     tcDisplayPNGCharacteristics, setTcDisplayPNGCharacteristics);
    FIDOASM_PROPERTY(std::optional<std::string>, title, setTitle);
    FIDOASM_PROPERTY(std::optional<std::string>, description, setDescription);
    FIDOASM_PROPERTY(std::optional<std::string>, icon, setIcon);
};

class ZOR_FIDO_AuthenticatorInfoBuilder {
public:
    // Takes 21 positional arguments in the order of the fields above. Neighbours such as the two
    // protection values or the last three texts share a type, so the compiler does not notice a
    // swap.
    static std::shared_ptr<ZOR_FIDO_AuthenticatorInfo> builder(
        uint8_t authenticatorIndex, std::vector<std::shared_ptr<ZOR_FIDO_AsmVersion>> asmVersions,
        bool isUserEnrolled, bool hasSettings, std::optional<std::string> aaid,
        std::optional<std::string> assertionScheme, uint16_t authenticationAlgorithm,
        std::optional<std::vector<uint16_t>> attestationTypes, uint64_t userVerification, uint16_t keyProtection,
        uint16_t matcherProtection, uint64_t attachmentHint, bool isSecondFactorOnly, bool isRoamingAuthenticator,
        std::optional<std::vector<std::string>> supportedExtensionIDs, uint16_t tcDisplay,
        std::optional<std::string> tcDisplayContentType,
        std::vector<std::shared_ptr<ZOR_FIDO_DisplayPNGCharacteristicsDescriptor>> tcDisplayPNGCharacteristics,
        std::optional<std::string> title, std::optional<std::string> description, std::optional<std::string> icon);
    // Always gives an object; each key is read with the width of its field.
    static std::shared_ptr<ZOR_FIDO_AuthenticatorInfo> builderFromDictionary(const Json& dictionary);
};

}  // namespace fidoasm
