/*
 * Converts the value objects carried inside ASM requests and responses between C++ and JSON:
 * versions, PNG display characteristics, transactions, extensions, key registrations and
 * authenticator descriptions. Objects that hold others nest the dictionaries of those they hold,
 * and reading mostly ends in a plain builder, which applies the required-field checks where there
 * are any. Missing numbers and flags read as 0 and false, while missing text stays unset. A null
 * pointer or an empty optional means that the value cannot be used, and the enclosing object
 * decides whether to skip it or fail.
 */
#include "fido-authenticator/asm/AsmValues.h"

#include "fido-authenticator/asm/AsmJson.h"

namespace fidoasm {

using asmjson::log;

// ZOR_FIDO_AsmVersion

Json ZOR_FIDO_AsmVersion::toDictionary() const {
    // Written as signed 16-bit numbers: up to 32767 the value is unchanged, while 40000 would
    // appear as -25536.
    return Json{{"major", static_cast<int16_t>(major_)}, {"minor", static_cast<int16_t>(minor_)}};
}

std::shared_ptr<ZOR_FIDO_AsmVersion> ZOR_FIDO_VersionBuilder::builder(uint16_t major, uint16_t minor) {
    auto version = std::make_shared<ZOR_FIDO_AsmVersion>();
    version->setMajor(major);
    version->setMinor(minor);
    return version;
}

std::shared_ptr<ZOR_FIDO_AsmVersion> ZOR_FIDO_VersionBuilder::builderFromDictionary(const Json& dictionary) {
    // Being an object is the only condition. A missing number counts as 0, so {"major": 1} gives
    // version 1.0 and {} gives 0.0.
    if (!dictionary.is_object()) return nullptr;
    return builder(asmjson::number<uint16_t>(dictionary, "major").value_or(0),
                   asmjson::number<uint16_t>(dictionary, "minor").value_or(0));
}

// ZOR_FIDO_AsmRgbPalletteEntry

Json ZOR_FIDO_AsmRgbPalletteEntry::toDictionary() const { return Json{{"r", r_}, {"g", g_}, {"b", b_}}; }

std::shared_ptr<ZOR_FIDO_AsmRgbPalletteEntry> ZOR_FIDO_AsmRgbPalletteEntryBuilder::builder(uint16_t r, uint16_t g,
                                                                                         uint16_t b) {
    auto entry = std::make_shared<ZOR_FIDO_AsmRgbPalletteEntry>();
    entry->setR(r);
    entry->setG(g);
    entry->setB(b);
    return entry;
}

// ZOR_FIDO_DisplayPNGCharacteristicsDescriptor

Json ZOR_FIDO_DisplayPNGCharacteristicsDescriptor::toDictionary() const {
    Json d = Json::object();
    d["width"] = width_;
    d["height"] = height_;
    d["bitDepth"] = bitDepth_;
    d["colorType"] = colorType_;
    d["compression"] = compression_;
    d["filter"] = filter_;
    d["interlace"] = interlace_;
    if (plte_) {
        Json entries = Json::array();
        // plte_ is a flat run of r, g, b bytes, and each step turns three of them into one entry.
        // Comparing i + 3 with the size keeps the last index in range and drops an incomplete
        // tail: with 7 bytes, i is 0 and then 3, giving two entries, and at 6 the test 9 <= 7 ends
        // the loop. Comparing i with size() - 3 instead would wrap round for a palette shorter
        // than three bytes, as the size is unsigned.
        for (size_t i = 0; i + 3 <= plte_->size(); i += 3) {
            entries.push_back(ZOR_FIDO_AsmRgbPalletteEntryBuilder::builder((*plte_)[i], (*plte_)[i + 1],
                                                                         (*plte_)[i + 2])->toDictionary());
        }
        d["plte"] = std::move(entries);
    }
    return d;
}

std::shared_ptr<ZOR_FIDO_DisplayPNGCharacteristicsDescriptor> DisplayPNGCharacteristicsDescriptorBuilder::builder(
    uint64_t width, uint64_t height, uint8_t bitDepth, uint8_t colorType, uint8_t compression, uint8_t filter,
    uint8_t interlace, std::optional<Bytes> plte) {
    auto descriptor = std::make_shared<ZOR_FIDO_DisplayPNGCharacteristicsDescriptor>();
    descriptor->setWidth(width);
    descriptor->setHeight(height);
    descriptor->setBitDepth(bitDepth);
    descriptor->setColorType(colorType);
    descriptor->setCompression(compression);
    descriptor->setFilter(filter);
    descriptor->setInterlace(interlace);
    descriptor->setPlte(std::move(plte));
    return descriptor;
}

std::shared_ptr<ZOR_FIDO_DisplayPNGCharacteristicsDescriptor>
DisplayPNGCharacteristicsDescriptorBuilder::builderFromDictionary(const Json& dictionary) {
    if (!dictionary.is_object()) {
        log("DisplayPNGCharacteristicsDescriptorBuilder builderFromDictionary, dictionary is nil!");
        return nullptr;
    }
    std::optional<Bytes> plte;
    if (const Json* entries = asmjson::member(dictionary, "plte"); entries && entries->is_array()) {
        // Engaged before the loop so that "plte": [] is read as an empty palette and not as none.
        plte.emplace();
        for (const Json& entry : *entries) {
            if (!entry.is_object()) continue;
            // The order r, g, b must match the indexes used in toDictionary. A missing channel
            // still adds a 0 byte, which keeps the bytes in groups of three: {"r": 255, "b": 16}
            // becomes 255, 0, 16. Skipping it would shift the colours that follow.
            for (const char* channel : {"r", "g", "b"}) {
                plte->push_back(asmjson::number<uint8_t>(entry, channel).value_or(0));
            }
        }
    }
    auto byteOf = [&](const char* key) { return asmjson::number<uint8_t>(dictionary, key).value_or(0); };
    return builder(asmjson::number<uint64_t>(dictionary, "width").value_or(0),
                   asmjson::number<uint64_t>(dictionary, "height").value_or(0), byteOf("bitDepth"),
                   byteOf("colorType"), byteOf("compression"), byteOf("filter"), byteOf("interlace"),
                   std::move(plte));
}

// ZOR_FIDO_Transaction

std::optional<Json> ZOR_FIDO_Transaction::toDictionary() const {
    // Gives none, not a partial object, when either text is unset. This can happen for a
    // transaction from builderFromDictionary, which does not require them.
    if (!contentType_ || !content_) {
        log("ZOR_FIDO_Transaction builder, required field is nil!");
        return std::nullopt;
    }
    Json d = Json::object();
    d["contentType"] = *contentType_;
    d["content"] = *content_;
    if (tcDisplayPNGCharacteristics_) d["tcDisplayPNGCharacteristics"] = tcDisplayPNGCharacteristics_->toDictionary();
    return d;
}

std::shared_ptr<ZOR_FIDO_Transaction> ZOR_FIDO_TransactionBuilder::builder(
    std::optional<std::string> contentType, std::optional<std::string> content,
    std::shared_ptr<ZOR_FIDO_DisplayPNGCharacteristicsDescriptor> tcDisplayPNGCharacteristics) {
    if (!contentType || !content) {
        log("ZOR_FIDO_TransactionBuilder builder, required field is nil!");
        return nullptr;
    }
    auto transaction = std::make_shared<ZOR_FIDO_Transaction>();
    transaction->setContentType(std::move(contentType));
    transaction->setContent(std::move(content));
    transaction->setTcDisplayPNGCharacteristics(std::move(tcDisplayPNGCharacteristics));
    return transaction;
}

std::shared_ptr<ZOR_FIDO_Transaction> ZOR_FIDO_TransactionBuilder::builderFromDictionary(const Json& dictionary) {
    if (!dictionary.is_object()) {
        log("ZOR_FIDO_TransactionBuilder builderFromDictionary, dictionary is nil!");
        return nullptr;
    }
    // Filled through the setters and not through builder, so an object without contentType or
    // content still yields a transaction. The missing field only shows up later, when toDictionary
    // gives none.
    auto transaction = std::make_shared<ZOR_FIDO_Transaction>();
    transaction->setContentType(asmjson::text(dictionary, "contentType"));
    transaction->setContent(asmjson::text(dictionary, "content"));
    const Json* png = asmjson::member(dictionary, "tcDisplayPNGCharacteristics");
    // Without the key a null Json is passed, and the descriptor builder logs that its dictionary
    // is nil and returns null. That log line is therefore normal for a transaction with no PNG
    // characteristics, and toDictionary then leaves the key out.
    transaction->setTcDisplayPNGCharacteristics(
        DisplayPNGCharacteristicsDescriptorBuilder::builderFromDictionary(png ? *png : Json()));
    return transaction;
}

// ZOR_FIDO_Extension

Json ZOR_FIDO_Extension::toDictionary() const {
    Json d = Json::object();
    if (_id_) d["id"] = *_id_;
    if (data_) d["data"] = *data_;
    // Written even when false, unlike id and data, which are left out when unset.
    // ZOR_FIDO_AsmResponse does not use this form: it writes its own entries without the flag.
    d["fail_if_unknown"] = fail_if_unknown_;
    return d;
}

std::shared_ptr<ZOR_FIDO_Extension> ZOR_FIDO_ExtensionBuilder::builder(std::optional<std::string> id,
                                                                       std::optional<std::string> data,
                                                                       bool fail_if_unknown) {
    // Only unset fields are refused; empty strings pass. The null returned here makes
    // ZOR_FIDO_AsmResponse::fromJson reject the whole response, so a stricter test would also
    // reject more responses.
    if (!id || !data) {
        log("ZOR_FIDO_ExtensionBuilder builder, required field is nil!");
        return nullptr;
    }
    auto extension = std::make_shared<ZOR_FIDO_Extension>();
    extension->set_id(std::move(id));
    extension->setData(std::move(data));
    extension->setFail_if_unknown(fail_if_unknown);
    return extension;
}

std::shared_ptr<ZOR_FIDO_Extension> ZOR_FIDO_ExtensionBuilder::builderFromDictionary(const Json& dictionary) {
    if (!dictionary.is_object()) {
        log("ZOR_FIDO_ExtensionBuilder builderFromDictionary, dictionary is nil!");
        return nullptr;
    }
    // A missing flag reads as false. Extensions in a written response carry no flag, so reading
    // them back gives false whatever the object held before.
    return builder(asmjson::text(dictionary, "id"), asmjson::text(dictionary, "data"),
                   asmjson::flag(dictionary, "fail_if_unknown").value_or(false));
}

// ZOR_FIDO_AppRegistration

std::optional<Json> ZOR_FIDO_AppRegistration::toDictionary() const {
    // Both fields are needed, but keyIDs may be an empty list. When this gives none,
    // ZOR_FIDO_GetRegistrationsOut leaves the registration out of its list.
    if (!appID_ || !keyIDs_) {
        log("ZOR_FIDO_AppRegistration toDictionary, required field is nil!");
        return std::nullopt;
    }
    return Json{{"appID", *appID_}, {"keyIDs", asmjson::textList(*keyIDs_)}};
}

std::shared_ptr<ZOR_FIDO_AppRegistration> ZOR_FIDO_AppRegistrationBuilder::builder(
    std::optional<std::string> appID, std::optional<std::vector<std::string>> keyIDs) {
    if (!appID || !keyIDs) {
        log("AppRegisterationBuilder builder, required field is nil!");
        return nullptr;
    }
    auto registration = std::make_shared<ZOR_FIDO_AppRegistration>();
    registration->setAppID(std::move(appID));
    registration->setKeyIDs(std::move(keyIDs));
    return registration;
}

std::shared_ptr<ZOR_FIDO_AppRegistration> ZOR_FIDO_AppRegistrationBuilder::builderFromDictionary(
    const Json& dictionary) {
    if (!dictionary.is_object()) {
        log("ZOR_FIDO_AppRegistrationBuilder builderFromDictionary, dictionary is nil!");
        return nullptr;
    }
    return builder(asmjson::text(dictionary, "appID"), asmjson::texts(dictionary, "keyIDs"));
}

// ZOR_FIDO_AuthenticatorInfo

Json ZOR_FIDO_AuthenticatorInfo::toDictionary() const {
    Json d = Json::object();
    d["authenticatorIndex"] = authenticatorIndex_;
    Json versions = Json::array();
    // Null versions are skipped, yet the array is written even if nothing is left in it, unlike
    // tcDisplayPNGCharacteristics below.
    for (const auto& version : asmVersions_) {
        if (version) versions.push_back(version->toDictionary());
    }
    d["asmVersions"] = std::move(versions);
    d["isUserEnrolled"] = isUserEnrolled_;
    d["hasSettings"] = hasSettings_;
    if (aaid_) d["aaid"] = *aaid_;
    if (assertionScheme_) d["assertionScheme"] = *assertionScheme_;
    // Signed 16-bit like the version numbers, so an algorithm value above 32767 would come out
    // negative.
    d["authenticationAlgorithm"] = static_cast<int16_t>(authenticationAlgorithm_);
    if (attestationTypes_) d["attestationTypes"] = *attestationTypes_;
    d["userVerification"] = userVerification_;
    d["keyProtection"] = keyProtection_;
    d["matcherProtection"] = matcherProtection_;
    d["attachmentHint"] = attachmentHint_;
    d["isSecondFactorOnly"] = isSecondFactorOnly_;
    d["isRoamingAuthenticator"] = isRoamingAuthenticator_;
    if (supportedExtensionIDs_) d["supportedExtensionIDs"] = asmjson::textList(*supportedExtensionIDs_);
    d["tcDisplay"] = tcDisplay_;
    if (tcDisplayContentType_) d["tcDisplayContentType"] = *tcDisplayContentType_;
    Json descriptors = Json::array();
    for (const auto& descriptor : tcDisplayPNGCharacteristics_) {
        if (descriptor) descriptors.push_back(descriptor->toDictionary());
    }
    // Tested on the converted list, not on the member, so a member that holds only null pointers
    // also leaves the key out.
    if (!descriptors.empty()) d["tcDisplayPNGCharacteristics"] = std::move(descriptors);
    if (title_) d["title"] = *title_;
    if (description_) d["description"] = *description_;
    if (icon_) d["icon"] = *icon_;
    return d;
}

// Moves the arguments into the fields without any check. Some neighbouring parameters share a
// type, such as isUserEnrolled and hasSettings, keyProtection and matcherProtection, or title,
// description and icon, so a swapped pair still compiles. A new field has to be added here, in
// toDictionary and in builderFromDictionary, at the matching position.
std::shared_ptr<ZOR_FIDO_AuthenticatorInfo> ZOR_FIDO_AuthenticatorInfoBuilder::builder(
    uint8_t authenticatorIndex, std::vector<std::shared_ptr<ZOR_FIDO_AsmVersion>> asmVersions, bool isUserEnrolled,
    bool hasSettings, std::optional<std::string> aaid, std::optional<std::string> assertionScheme,
    uint16_t authenticationAlgorithm, std::optional<std::vector<uint16_t>> attestationTypes,
    uint64_t userVerification, uint16_t keyProtection, uint16_t matcherProtection, uint64_t attachmentHint,
    bool isSecondFactorOnly, bool isRoamingAuthenticator, std::optional<std::vector<std::string>> supportedExtensionIDs,
    uint16_t tcDisplay, std::optional<std::string> tcDisplayContentType,
    std::vector<std::shared_ptr<ZOR_FIDO_DisplayPNGCharacteristicsDescriptor>> tcDisplayPNGCharacteristics,
    std::optional<std::string> title, std::optional<std::string> description, std::optional<std::string> icon) {
    auto info = std::make_shared<ZOR_FIDO_AuthenticatorInfo>();
    info->setAuthenticatorIndex(authenticatorIndex);
    info->setAsmVersions(std::move(asmVersions));
    info->setIsUserEnrolled(isUserEnrolled);
    info->setHasSettings(hasSettings);
    info->setAaid(std::move(aaid));
    info->setAssertionScheme(std::move(assertionScheme));
    info->setAuthenticationAlgorithm(authenticationAlgorithm);
    info->setAttestationTypes(std::move(attestationTypes));
    info->setUserVerification(userVerification);
    info->setKeyProtection(keyProtection);
    info->setMatcherProtection(matcherProtection);
    info->setAttachmentHint(attachmentHint);
    info->setIsSecondFactorOnly(isSecondFactorOnly);
    info->setIsRoamingAuthenticator(isRoamingAuthenticator);
    info->setSupportedExtensionIDs(std::move(supportedExtensionIDs));
    info->setTcDisplay(tcDisplay);
    info->setTcDisplayContentType(std::move(tcDisplayContentType));
    info->setTcDisplayPNGCharacteristics(std::move(tcDisplayPNGCharacteristics));
    info->setTitle(std::move(title));
    info->setDescription(std::move(description));
    info->setIcon(std::move(icon));
    return info;
}

std::shared_ptr<ZOR_FIDO_AuthenticatorInfo> ZOR_FIDO_AuthenticatorInfoBuilder::builderFromDictionary(
    const Json& d) {
    std::vector<std::shared_ptr<ZOR_FIDO_AsmVersion>> versions;
    if (const Json* list = asmjson::member(d, "asmVersions"); list && list->is_array()) {
        for (const Json& entry : *list) {
            if (auto version = ZOR_FIDO_VersionBuilder::builderFromDictionary(entry)) versions.push_back(version);
        }
    }
    // Stays unset without an array in the JSON, so toDictionary leaves the key out again; an empty
    // array gives an engaged empty list. Entries that numberOf cannot read are dropped one by one,
    // without failing the rest.
    std::optional<std::vector<uint16_t>> attestationTypes;
    if (const Json* list = asmjson::member(d, "attestationTypes"); list && list->is_array()) {
        attestationTypes.emplace();
        for (const Json& entry : *list) {
            if (auto type = asmjson::numberOf<uint16_t>(entry)) attestationTypes->push_back(*type);
        }
    }
    std::vector<std::shared_ptr<ZOR_FIDO_DisplayPNGCharacteristicsDescriptor>> descriptors;
    if (const Json* list = asmjson::member(d, "tcDisplayPNGCharacteristics"); list && list->is_array()) {
        for (const Json& entry : *list) {
            if (auto descriptor = DisplayPNGCharacteristicsDescriptorBuilder::builderFromDictionary(entry)) {
                descriptors.push_back(descriptor);
            }
        }
    }
    // These helpers supply the defaults: false for flags, 0 for numbers. They hold d by reference
    // and are used only in the call below.
    auto flag = [&](const char* key) { return asmjson::flag(d, key).value_or(false); };
    auto u16 = [&](const char* key) { return asmjson::number<uint16_t>(d, key).value_or(0); };
    auto u64 = [&](const char* key) { return asmjson::number<uint64_t>(d, key).value_or(0); };
    // The arguments must follow the parameter order of builder. No field is required and there is
    // no null return, so ZOR_FIDO_GetInfoOutBuilder gets one info for each list element.
    return builder(asmjson::number<uint8_t>(d, "authenticatorIndex").value_or(0), std::move(versions),
                   flag("isUserEnrolled"), flag("hasSettings"), asmjson::text(d, "aaid"),
                   asmjson::text(d, "assertionScheme"), u16("authenticationAlgorithm"), std::move(attestationTypes),
                   u64("userVerification"), u16("keyProtection"), u16("matcherProtection"), u64("attachmentHint"),
                   flag("isSecondFactorOnly"), flag("isRoamingAuthenticator"),
                   asmjson::texts(d, "supportedExtensionIDs"), u16("tcDisplay"),
                   asmjson::text(d, "tcDisplayContentType"), std::move(descriptors), asmjson::text(d, "title"),
                   asmjson::text(d, "description"), asmjson::text(d, "icon"));
}

}  // namespace fidoasm
