/*
 * Carries UAF messages and discovery answers between a relying-party caller and the client as
 * plain value objects. The classes get storage, getter and setter from one field macro, so a new
 * object starts zeroed or empty and is filled by single setters or by one build call that returns
 * the object itself. A discovery answer forms a tree held by shared pointers: versions and
 * authenticators under the discovery data, PNG characteristics under an authenticator, palette
 * entries under those. Copying an object therefore copies pointers, and a change made through one
 * copy shows in the other.
 */
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Json.h"

// What a relying-party caller sees of the client: the message it hands over and the
// discovery answer it reads back.
namespace fidoclient {

using platform::Json;

// The macro leaves the class in its private section, so a public member declared after a field
// needs its own access label. The getter returns a reference into the object: it shows later
// setter calls and must not outlive the object. A type with a comma outside parentheses, such as a
// map, would be split into extra macro arguments.
#define FIDORP_FIELD(Type, name, setter)                     \
public:                                                      \
    const Type& name() const { return name##_; }             \
    void setter(Type value) { name##_ = std::move(value); }  \
                                                             \
private:                                                     \
    Type name##_ {}

// A UAF message as the relying party got it from its server, plus an optional member that
// is merged in under "additionalData" (only next-policy authentication sets one).
class ZOR_FIDO_UafMessage {
public:
    static std::shared_ptr<ZOR_FIDO_UafMessage> newBuilder(std::optional<std::string> uafProtocolMessage,
                                                           std::optional<Json> additionalData);
    ZOR_FIDO_UafMessage& build(std::optional<std::string> uafProtocolMessage, std::optional<Json> additionalData);
    // Holds the text unparsed; none for no text.
    static std::shared_ptr<ZOR_FIDO_UafMessage> fromJson(const std::optional<std::string>& text);
    // The message text as compact JSON with "additionalData" set; none when the text is no
    // JSON object.
    static std::optional<std::string> toJson(const std::shared_ptr<ZOR_FIDO_UafMessage>& message);

    // Holds the whole message document, an object with its own "uafProtocolMessage" member, not
    // just that member's value. As it is kept as text, malformed JSON shows up when toJson returns
    // none, not when the object is made.
    FIDORP_FIELD(std::optional<std::string>, uafProtocolMessage, setUafProtocolMessage);
    // No value means there is nothing to merge; a Json null is a value and counts as present.
    FIDORP_FIELD(std::optional<Json>, additionalData, setAdditionalData);
};

class ZOR_FIDO_FidoVersion {
public:
    ZOR_FIDO_FidoVersion& build(uint16_t major, uint16_t minor);

    FIDORP_FIELD(uint16_t, major, setMajor);
    FIDORP_FIELD(uint16_t, minor, setMinor);
};

class ZOR_FIDO_RgbPalletteEntry {
public:
    ZOR_FIDO_RgbPalletteEntry& build(uint16_t r, uint16_t g, uint16_t b);

    FIDORP_FIELD(uint16_t, r, setR);
    FIDORP_FIELD(uint16_t, g, setG);
    FIDORP_FIELD(uint16_t, b, setB);
};

// The fields follow the order of a PNG's IHDR chunk, with the palette added at the end. The
// setters store what they get, without checking that bit depth and colour type go together.
class ZOR_FIDO_TcDisplayPngCharacteristics {
public:
    ZOR_FIDO_TcDisplayPngCharacteristics& build(uint64_t width, uint64_t height, uint8_t bitDepth, uint8_t colorType,
                                                uint8_t compression, uint8_t filter, uint8_t interlace,
                                                std::vector<std::shared_ptr<ZOR_FIDO_RgbPalletteEntry>> plte);

    FIDORP_FIELD(uint64_t, width, setWidth);
    FIDORP_FIELD(uint64_t, height, setHeight);
    FIDORP_FIELD(uint8_t, bitDepth, setBitDepth);
    FIDORP_FIELD(uint8_t, colorType, setColorType);
    FIDORP_FIELD(uint8_t, compression, setCompression);
    FIDORP_FIELD(uint8_t, filter, setFilter);
    FIDORP_FIELD(uint8_t, interlace, setInterlace);
    // A pixel of an indexed image names its colour by position, so the order of the entries is
    // part of the data.
    FIDORP_FIELD(std::vector<std::shared_ptr<ZOR_FIDO_RgbPalletteEntry>>, plte, setPlte);
};

// The UAF client API's Authenticator dictionary.
class ZOR_FIDO_Authenticator {
public:
    // The arguments are told apart by position alone. Neighbours of the same type, such as
    // keyProtection and matcherProtection or title and aaid, compile just as well when swapped.
    ZOR_FIDO_Authenticator& build(std::string title, std::string aaid, std::string description,
                                  Json supportedUAFVersions, std::string assertionScheme,
                                  uint16_t authenticationAlgorithm, Json attestationTypes, uint64_t userVerification,
                                  uint16_t keyProtection, uint16_t matcherProtection, uint64_t attachmentHint,
                                  bool isSecondFactorOnly, uint16_t tcDisplay, std::string tcDisplayContentType,
                                  std::vector<std::shared_ptr<ZOR_FIDO_TcDisplayPngCharacteristics>> tcDisplayPNGCharacteristics,
                                  std::string icon, Json supportedExtentionIDs);

    FIDORP_FIELD(std::string, title, setTitle);
    FIDORP_FIELD(std::string, aaid, setAaid);
    FIDORP_FIELD(std::string, description, setDescription);
    // Lists as received.
    FIDORP_FIELD(Json, supportedUAFVersions, setSupportedUAFVersions);
    FIDORP_FIELD(std::string, assertionScheme, setAssertionScheme);
    // One registry value, unlike userVerification below: compare it for equality, not with a mask.
    FIDORP_FIELD(uint16_t, authenticationAlgorithm, setAuthenticationAlgorithm);
    FIDORP_FIELD(Json, attestationTypes, setAttestationTypes);
    // A set of UAF registry bits, so one number can name several methods: fingerprint 0x02 and
    // passcode 0x04 together give 6. Test it with a mask.
    FIDORP_FIELD(uint64_t, userVerification, setUserVerification);
    FIDORP_FIELD(uint16_t, keyProtection, setKeyProtection);
    FIDORP_FIELD(uint16_t, matcherProtection, setMatcherProtection);
    FIDORP_FIELD(uint64_t, attachmentHint, setAttachmentHint);
    FIDORP_FIELD(bool, isSecondFactorOnly, setIsSecondFactorOnly);
    FIDORP_FIELD(uint16_t, tcDisplay, setTcDisplay);
    FIDORP_FIELD(std::string, tcDisplayContentType, setTcDisplayContentType);
    FIDORP_FIELD(std::vector<std::shared_ptr<ZOR_FIDO_TcDisplayPngCharacteristics>>, tcDisplayPNGCharacteristics,
                 setTcDisplayPNGCharacteristics);
    FIDORP_FIELD(std::string, icon, setIcon);
    // Starts as JSON null rather than an empty array, like the other Json members, so check the
    // kind before using it as a list.
    FIDORP_FIELD(Json, supportedExtentionIDs, setSupportedExtentionIDs);
};

class ZOR_FIDO_DiscoveryData {
public:
    static std::shared_ptr<ZOR_FIDO_DiscoveryData> newBuilder(
        std::vector<std::shared_ptr<ZOR_FIDO_FidoVersion>> supportedUAFVersions, std::string clientVendor,
        std::shared_ptr<ZOR_FIDO_FidoVersion> clientVersion,
        std::vector<std::shared_ptr<ZOR_FIDO_Authenticator>> availableAuthenticators);
    ZOR_FIDO_DiscoveryData& build(std::vector<std::shared_ptr<ZOR_FIDO_FidoVersion>> supportedUAFVersions,
                                  std::string clientVendor, std::shared_ptr<ZOR_FIDO_FidoVersion> clientVersion,
                                  std::vector<std::shared_ptr<ZOR_FIDO_Authenticator>> availableAuthenticators);
    // From the "discoveryData" member of an answer document. A missing key reads as an
    // empty text or list, or 0.
    static std::shared_ptr<ZOR_FIDO_DiscoveryData> fromJson(const Json& dictionary);
    // A readable multi-line text for logs; not a wire format.
    std::string toNSString() const;
    static std::string toNSStringAvailableAuthenticators(
        const std::vector<std::shared_ptr<ZOR_FIDO_Authenticator>>& authenticators);

    FIDORP_FIELD(std::vector<std::shared_ptr<ZOR_FIDO_FidoVersion>>, supportedUAFVersions, setSupportedUAFVersions);
    FIDORP_FIELD(std::string, clientVendor, setClientVendor);
    // Null until set: a default-made object has no version to dereference.
    FIDORP_FIELD(std::shared_ptr<ZOR_FIDO_FidoVersion>, clientVersion, setClientVersion);
    FIDORP_FIELD(std::vector<std::shared_ptr<ZOR_FIDO_Authenticator>>, availableAuthenticators,
                 setAvailableAuthenticators);
};

#undef FIDORP_FIELD

}  // namespace fidoclient
