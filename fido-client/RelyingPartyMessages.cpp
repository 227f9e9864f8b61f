/*
 * Converts between JSON and the typed messages that the relying party exchanges with the client.
 * Outgoing, a ZOR_FIDO_UafMessage keeps the protocol text unparsed until toJson merges the
 * additional data into it. Incoming, ZOR_FIDO_DiscoveryData::fromJson walks the dictionary through
 * the local helpers, which fill versions, authenticators and PNG descriptions by way of their
 * build methods. Reading is lenient: a member that is missing or of the wrong type becomes 0,
 * empty text or an empty array, so one bad field does not lose the rest of the answer. The text
 * methods at the end render discovery data for people to read, not for parsing back.
 */
#include "fido-client/RelyingPartyMessages.h"

#include <cmath>
#include <sstream>

namespace fidoclient {

namespace {

// Treats a JSON null like an absent member, and anything but an object as having no members. The
// pointer leads into the given object, so it is valid only while that object lives unchanged.
const Json* rpMember(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// Reads a member as an unsigned field of width T. The final cast keeps only the low bits: for
// uint16_t, 65537 becomes 1 and -1 becomes 65535. Text, arrays and objects give 0, the same as a
// missing member.
template <class T>
T number(const Json& object, const char* key) {
    const Json* value = rpMember(object, key);
    if (!value) return 0;
    if (value->is_boolean()) return static_cast<T>(value->get<bool>() ? 1 : 0);
    // Must come before the integer test, which is true for unsigned values as well. Read as
    // int64_t, anything from 2^63 up would not fit.
    if (value->is_number_unsigned()) return static_cast<T>(value->get<uint64_t>());
    if (value->is_number_integer()) return static_cast<T>(value->get<int64_t>());
    if (value->is_number_float()) {
        double d = value->get<double>();
        // Converting a double that the integer type cannot hold is undefined behaviour, so the
        // bounds stay a little inside the limits: 9.2e18 is below 2^63 (about 9.22e18) and 1.8e19
        // is below 2^64 (about 18.4e18). Fractions are cut, so 2.9 gives 2; anything beyond the
        // bounds falls through to 0.
        if (std::isfinite(d) && d > -9.2e18 && d < 9.2e18) return static_cast<T>(static_cast<int64_t>(d));
        // Covers the upper half of the uint64_t range, which the signed route above cannot carry.
        if (std::isfinite(d) && d >= 9.2e18 && d < 1.8e19) return static_cast<T>(static_cast<uint64_t>(d));
    }
    return 0;
}

std::string text(const Json& object, const char* key) {
    const Json* value = rpMember(object, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

// Returns a copy. The loops below iterate directly over the returned temporary, which a range-for
// keeps alive until the loop ends.
Json list(const Json& object, const char* key) {
    const Json* value = rpMember(object, key);
    return value && value->is_array() ? *value : Json::array();
}

// Never null: an entry that is not an object simply gives version 0.0.
std::shared_ptr<ZOR_FIDO_FidoVersion> versionFrom(const Json& dictionary) {
    auto version = std::make_shared<ZOR_FIDO_FidoVersion>();
    version->build(number<uint16_t>(dictionary, "major"), number<uint16_t>(dictionary, "minor"));
    return version;
}

std::shared_ptr<ZOR_FIDO_TcDisplayPngCharacteristics> pngFrom(const Json& dictionary) {
    std::vector<std::shared_ptr<ZOR_FIDO_RgbPalletteEntry>> plte;
    // A malformed palette entry becomes 0, 0, 0 instead of being skipped, so the later colours
    // keep their index in the palette.
    for (const Json& entry : list(dictionary, "plte")) {
        auto colour = std::make_shared<ZOR_FIDO_RgbPalletteEntry>();
        colour->build(number<uint16_t>(entry, "r"), number<uint16_t>(entry, "g"), number<uint16_t>(entry, "b"));
        plte.push_back(colour);
    }
    auto png = std::make_shared<ZOR_FIDO_TcDisplayPngCharacteristics>();
    png->build(number<uint64_t>(dictionary, "width"), number<uint64_t>(dictionary, "height"),
               number<uint8_t>(dictionary, "bitDepth"), number<uint8_t>(dictionary, "colorType"),
               number<uint8_t>(dictionary, "compression"), number<uint8_t>(dictionary, "filter"),
               number<uint8_t>(dictionary, "interlace"), std::move(plte));
    return png;
}

std::shared_ptr<ZOR_FIDO_Authenticator> authenticatorFrom(const Json& dictionary) {
    std::vector<std::shared_ptr<ZOR_FIDO_TcDisplayPngCharacteristics>> pngs;
    for (const Json& entry : list(dictionary, "tcDisplayPNGCharacteristics")) pngs.push_back(pngFrom(entry));
    auto authenticator = std::make_shared<ZOR_FIDO_Authenticator>();
    // Arguments are matched by position, and neighbours often share a type, so the compiler will
    // not notice two swapped ones. Keep this order in step with ZOR_FIDO_Authenticator::build. The
    // second-factor flag is read as a number so that both true and 1 set it.
    authenticator->build(text(dictionary, "title"), text(dictionary, "aaid"), text(dictionary, "description"),
                         list(dictionary, "supportedUAFVersions"), text(dictionary, "assertionScheme"),
                         number<uint16_t>(dictionary, "authenticationAlgorithm"), list(dictionary, "attestationTypes"),
                         number<uint64_t>(dictionary, "userVerification"), number<uint16_t>(dictionary, "keyProtection"),
                         number<uint16_t>(dictionary, "matcherProtection"), number<uint64_t>(dictionary, "attachmentHint"),
                         number<uint64_t>(dictionary, "isSecondFactorOnly") != 0, number<uint16_t>(dictionary, "tcDisplay"),
                         text(dictionary, "tcDisplayContentType"), std::move(pngs), text(dictionary, "icon"),
                         list(dictionary, "supportedExtensionIDs"));
    return authenticator;
}

}  // namespace

// Despite its name, it returns the finished message, not a builder.
std::shared_ptr<ZOR_FIDO_UafMessage> ZOR_FIDO_UafMessage::newBuilder(std::optional<std::string> uafProtocolMessage,
                                                                     std::optional<Json> additionalData) {
    auto message = std::make_shared<ZOR_FIDO_UafMessage>();
    message->build(std::move(uafProtocolMessage), std::move(additionalData));
    return message;
}

// Stores both values without looking at them; whether the text is valid JSON shows only when
// toJson parses it.
ZOR_FIDO_UafMessage& ZOR_FIDO_UafMessage::build(std::optional<std::string> uafProtocolMessage,
                                                std::optional<Json> additionalData) {
    uafProtocolMessage_ = std::move(uafProtocolMessage);
    additionalData_ = std::move(additionalData);
    return *this;
}

// Refuses only missing text. Malformed text still gives a message here, and then toJson yields
// nothing for it.
std::shared_ptr<ZOR_FIDO_UafMessage> ZOR_FIDO_UafMessage::fromJson(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    return newBuilder(text, std::nullopt);
}

std::optional<std::string> ZOR_FIDO_UafMessage::toJson(const std::shared_ptr<ZOR_FIDO_UafMessage>& message) {
    if (!message || !message->uafProtocolMessage()) return std::nullopt;
    // Parsed into a new object, so the stored text stays as it was and toJson can be called again
    // with the same result.
    auto object = platform::json::parseObject(*message->uafProtocolMessage());
    if (!object) return std::nullopt;
    // Replaces an "additionalData" member already in the text. With the text {"a":1} and the
    // additional value 5, the result holds "a":1 and "additionalData":5.
    if (message->additionalData()) (*object)["additionalData"] = *message->additionalData();
    // The text is written anew from the parsed object, so spacing in the original is not kept.
    return platform::json::compact(*object);
}

// Like the other build methods, it overwrites every field and returns the object itself, so calls
// can be chained and a second call replaces the first.
ZOR_FIDO_FidoVersion& ZOR_FIDO_FidoVersion::build(uint16_t major, uint16_t minor) {
    major_ = major;
    minor_ = minor;
    return *this;
}

ZOR_FIDO_RgbPalletteEntry& ZOR_FIDO_RgbPalletteEntry::build(uint16_t r, uint16_t g, uint16_t b) {
    r_ = r;
    g_ = g;
    b_ = b;
    return *this;
}

// The palette vector is moved in, but its entries are shared pointers: a caller that kept one
// still refers to the same colour object.
ZOR_FIDO_TcDisplayPngCharacteristics& ZOR_FIDO_TcDisplayPngCharacteristics::build(
    uint64_t width, uint64_t height, uint8_t bitDepth, uint8_t colorType, uint8_t compression, uint8_t filter,
    uint8_t interlace, std::vector<std::shared_ptr<ZOR_FIDO_RgbPalletteEntry>> plte) {
    width_ = width;
    height_ = height;
    bitDepth_ = bitDepth;
    colorType_ = colorType;
    compression_ = compression;
    filter_ = filter;
    interlace_ = interlace;
    plte_ = std::move(plte);
    return *this;
}

// Strings, arrays and the PNG list arrive by value and are moved into place, so a caller that
// passes temporaries or uses std::move avoids copying a long icon text.
ZOR_FIDO_Authenticator& ZOR_FIDO_Authenticator::build(
    std::string title, std::string aaid, std::string description, Json supportedUAFVersions,
    std::string assertionScheme, uint16_t authenticationAlgorithm, Json attestationTypes, uint64_t userVerification,
    uint16_t keyProtection, uint16_t matcherProtection, uint64_t attachmentHint, bool isSecondFactorOnly,
    uint16_t tcDisplay, std::string tcDisplayContentType,
    std::vector<std::shared_ptr<ZOR_FIDO_TcDisplayPngCharacteristics>> tcDisplayPNGCharacteristics, std::string icon,
    Json supportedExtentionIDs) {
    title_ = std::move(title);
    aaid_ = std::move(aaid);
    description_ = std::move(description);
    supportedUAFVersions_ = std::move(supportedUAFVersions);
    assertionScheme_ = std::move(assertionScheme);
    authenticationAlgorithm_ = authenticationAlgorithm;
    attestationTypes_ = std::move(attestationTypes);
    userVerification_ = userVerification;
    keyProtection_ = keyProtection;
    matcherProtection_ = matcherProtection;
    attachmentHint_ = attachmentHint;
    isSecondFactorOnly_ = isSecondFactorOnly;
    tcDisplay_ = tcDisplay;
    tcDisplayContentType_ = std::move(tcDisplayContentType);
    tcDisplayPNGCharacteristics_ = std::move(tcDisplayPNGCharacteristics);
    icon_ = std::move(icon);
    supportedExtentionIDs_ = std::move(supportedExtentionIDs);
    return *this;
}

// Accepts null pointers for the client version and inside the lists, which is why the text methods
// below test for them.
std::shared_ptr<ZOR_FIDO_DiscoveryData> ZOR_FIDO_DiscoveryData::newBuilder(
    std::vector<std::shared_ptr<ZOR_FIDO_FidoVersion>> supportedUAFVersions, std::string clientVendor,
    std::shared_ptr<ZOR_FIDO_FidoVersion> clientVersion,
    std::vector<std::shared_ptr<ZOR_FIDO_Authenticator>> availableAuthenticators) {
    auto data = std::make_shared<ZOR_FIDO_DiscoveryData>();
    data->build(std::move(supportedUAFVersions), std::move(clientVendor), std::move(clientVersion),
                std::move(availableAuthenticators));
    return data;
}

ZOR_FIDO_DiscoveryData& ZOR_FIDO_DiscoveryData::build(
    std::vector<std::shared_ptr<ZOR_FIDO_FidoVersion>> supportedUAFVersions, std::string clientVendor,
    std::shared_ptr<ZOR_FIDO_FidoVersion> clientVersion,
    std::vector<std::shared_ptr<ZOR_FIDO_Authenticator>> availableAuthenticators) {
    supportedUAFVersions_ = std::move(supportedUAFVersions);
    clientVendor_ = std::move(clientVendor);
    clientVersion_ = std::move(clientVersion);
    availableAuthenticators_ = std::move(availableAuthenticators);
    return *this;
}

// Always returns an object, even for an empty dictionary. List entries keep their order, and each
// one yields an element even if it is malformed.
std::shared_ptr<ZOR_FIDO_DiscoveryData> ZOR_FIDO_DiscoveryData::fromJson(const Json& dictionary) {
    std::vector<std::shared_ptr<ZOR_FIDO_FidoVersion>> versions;
    for (const Json& entry : list(dictionary, "supportedUAFVersions")) versions.push_back(versionFrom(entry));
    std::vector<std::shared_ptr<ZOR_FIDO_Authenticator>> authenticators;
    for (const Json& entry : list(dictionary, "availableAuthenticators")) authenticators.push_back(authenticatorFrom(entry));
    const Json* clientVersion = rpMember(dictionary, "clientVersion");
    // Without a "clientVersion" member, an empty object is read instead, giving version 0.0, so
    // data made here has a non-null client version.
    return newBuilder(std::move(versions), text(dictionary, "clientVendor"),
                      versionFrom(clientVersion ? *clientVersion : Json::object()), std::move(authenticators));
}

std::string ZOR_FIDO_DiscoveryData::toNSString() const {
    std::ostringstream out;
    out << "supportedUAFVersions :";
    for (const auto& version : supportedUAFVersions_) {
        // Each version brings its own leading space, so 1.0 and 1.1 give "supportedUAFVersions :
        // 1.0 1.1".
        if (version) out << " " << version->major() << "." << version->minor();
    }
    out << "\nclientVendor : " << clientVendor_ << "\nclientVersion : ";
    if (clientVersion_) out << clientVersion_->major() << "." << clientVersion_->minor();
    out << "\navailableAuthenticators :\n" << toNSStringAvailableAuthenticators(availableAuthenticators_);
    return out.str();
}

// Writes one indented block per authenticator and skips null entries. The four array members (UAF
// versions, attestation types, PNG characteristics and extension IDs) are left out, so this is not
// the complete record.
std::string ZOR_FIDO_DiscoveryData::toNSStringAvailableAuthenticators(
    const std::vector<std::shared_ptr<ZOR_FIDO_Authenticator>>& authenticators) {
    std::ostringstream out;
    for (const auto& a : authenticators) {
        if (!a) continue;
        out << "  title : " << a->title() << "\n  aaid : " << a->aaid() << "\n  description : " << a->description()
            << "\n  assertionScheme : " << a->assertionScheme()
            << "\n  authenticationAlgorithm : " << a->authenticationAlgorithm()
            << "\n  userVerification : " << a->userVerification() << "\n  keyProtection : " << a->keyProtection()
            << "\n  matcherProtection : " << a->matcherProtection() << "\n  attachmentHint : " << a->attachmentHint()
            << "\n  isSecondFactorOnly : " << (a->isSecondFactorOnly() ? "YES" : "NO")
            << "\n  tcDisplay : " << a->tcDisplay() << "\n  tcDisplayContentType : " << a->tcDisplayContentType()
            << "\n  icon : " << a->icon() << "\n";
    }
    return out.str();
}

}  // namespace fidoclient
