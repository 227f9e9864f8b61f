/*
 * Converts ASM responses to JSON and back: the envelope with its status codes and extensions, and
 * the output object inside it. When reading, fromJson parses the bytes and stores the response
 * type given by the caller, and getAsmResponseOut uses that type to choose the builder for
 * "responseData". When writing, toDictionary asks the output object for its own dictionary and
 * puts the result under that key. The output builders return null when a required field is
 * missing, and the envelope treats a null output object as no data, not as a failure.
 */
#include "fido-authenticator/asm/AsmResponse.h"

#include "fido-authenticator/asm/AsmJson.h"
#include "platform/foundation/Log.h"

namespace fidoasm {

using asmjson::log;

// ZOR_FIDO_GetInfoOut

std::optional<Json> ZOR_FIDO_GetInfoOut::toDictionary() const {
    Json d = Json::object();
    // An unset list leaves the key out, while an empty one is written as "Authenticators": [].
    // builderFromDictionary accepts only the second form, so the difference matters to a reader.
    if (Authenticators_) {
        Json list = Json::array();
        for (const auto& info : *Authenticators_) {
            if (info) list.push_back(info->toDictionary());
        }
        d["Authenticators"] = std::move(list);
    }
    return d;
}

// The dereference relies on toDictionary returning an object on every path, even with no list set.
// If it ever gains a path that returns none, this needs a check first.
std::optional<Bytes> ZOR_FIDO_GetInfoOut::toJson() const { return asmjson::serialise(*toDictionary()); }

std::shared_ptr<ZOR_FIDO_GetInfoOut> ZOR_FIDO_GetInfoOutBuilder::builder(
    std::optional<std::vector<std::shared_ptr<ZOR_FIDO_AuthenticatorInfo>>> Authenticators) {
    if (!Authenticators) {
        log("ZOR_FIDO_GetInfoOutBuilder builder, required field is nil!");
        return nullptr;
    }
    auto out = std::make_shared<ZOR_FIDO_GetInfoOut>();
    out->setAuthenticators(std::move(Authenticators));
    return out;
}

std::shared_ptr<ZOR_FIDO_GetInfoOut> ZOR_FIDO_GetInfoOutBuilder::builderFromDictionary(const Json& dictionary) {
    if (!dictionary.is_object()) {
        log("ZOR_FIDO_GetInfoOutBuilder builderFromDictionary, dictionary is nil!");
        return nullptr;
    }
    const Json* list = asmjson::member(dictionary, "Authenticators");
    // A missing or non-array list is an error here, unlike "appRegs" in
    // ZOR_FIDO_GetRegistrationsOutBuilder, where it becomes an empty list.
    if (!list || !list->is_array()) {
        log("ZOR_FIDO_GetInfoOutBuilder builderFromDictionary, Authenticators information is nil!");
        return nullptr;
    }
    std::vector<std::shared_ptr<ZOR_FIDO_AuthenticatorInfo>> infos;
    for (const Json& entry : *list) infos.push_back(ZOR_FIDO_AuthenticatorInfoBuilder::builderFromDictionary(entry));
    return builder(std::move(infos));
}

// ZOR_FIDO_RegisterOut and ZOR_FIDO_AuthenticateOut

std::optional<Json> ZOR_FIDO_RegisterOut::toDictionary() const {
    platform::logInfo("fidoasm", "ZOR_FIDO_RegisterOut toDictionary");
    // Both fields can still be unset on an object made without the builder, so they are tested
    // again before being dereferenced. ZOR_FIDO_AsmResponse::toDictionary then leaves out
    // "responseData".
    if (!assertion_ || !assertionScheme_) {
        log("ZOR_FIDO_RegisterOut toDictionary, required filed is nil!");
        return std::nullopt;
    }
    return Json{{"assertion", *assertion_}, {"assertionScheme", *assertionScheme_}};
}

std::shared_ptr<ZOR_FIDO_RegisterOut> ZOR_FIDO_RegisterOutBuilder::builder(std::optional<std::string> assertion,
                                                                           std::optional<std::string> assertionScheme) {
    if (!assertion || !assertionScheme) {
        log("ZOR_FIDO_RegisterOutBuilder builder, required filed is nil!");
        return nullptr;
    }
    auto out = std::make_shared<ZOR_FIDO_RegisterOut>();
    out->setAssertion(std::move(assertion));
    out->setAssertionScheme(std::move(assertionScheme));
    return out;
}

std::shared_ptr<ZOR_FIDO_RegisterOut> ZOR_FIDO_RegisterOutBuilder::builderFromDictionary(const Json& dictionary) {
    // The fields are tested one at a time so that the log names the missing one; the test in
    // builder has one message for both.
    auto assertion = asmjson::text(dictionary, "assertion");
    if (!assertion) {
        log("ZOR_FIDO_RegisterOutBuilder builderFromDictionary, assertion is nil!");
        return nullptr;
    }
    auto scheme = asmjson::text(dictionary, "assertionScheme");
    if (!scheme) {
        log("ZOR_FIDO_RegisterOutBuilder builderFromDictionary, assertiohScheme is nil!");
        return nullptr;
    }
    return builder(std::move(assertion), std::move(scheme));
}

// Same JSON shape as ZOR_FIDO_RegisterOut, so the content cannot tell the two apart; the response
// type decides which class is built on reading.
std::optional<Json> ZOR_FIDO_AuthenticateOut::toDictionary() const {
    if (!assertion_ || !assertionScheme_) {
        log("ZOR_FIDO_AuthenticateOut toDictionary, required field is nil!");
        return std::nullopt;
    }
    return Json{{"assertion", *assertion_}, {"assertionScheme", *assertionScheme_}};
}

std::shared_ptr<ZOR_FIDO_AuthenticateOut> ZOR_FIDO_AuthenticateOutBuilder::builder(
    std::optional<std::string> assertion, std::optional<std::string> assertionScheme) {
    if (!assertion || !assertionScheme) {
        log("ZOR_FIDO_AuthenticateOutBuilder builder, required filed is nil!");
        return nullptr;
    }
    auto out = std::make_shared<ZOR_FIDO_AuthenticateOut>();
    out->setAssertion(std::move(assertion));
    out->setAssertionScheme(std::move(assertionScheme));
    return out;
}

std::shared_ptr<ZOR_FIDO_AuthenticateOut> ZOR_FIDO_AuthenticateOutBuilder::builderFromDictionary(
    const Json& dictionary) {
    auto assertion = asmjson::text(dictionary, "assertion");
    if (!assertion) {
        log("ZOR_FIDO_AuthenticateOutBuilder builderFromDictionary, assertion is nil!");
        return nullptr;
    }
    auto scheme = asmjson::text(dictionary, "assertionScheme");
    if (!scheme) {
        log("ZOR_FIDO_AuthenticateOutBuilder builderFromDictionary, assertiohScheme is nil!");
        return nullptr;
    }
    return builder(std::move(assertion), std::move(scheme));
}

// ZOR_FIDO_GetRegistrationsOut

std::optional<Json> ZOR_FIDO_GetRegistrationsOut::toDictionary() const {
    Json d = Json::object();
    if (appRegs_) {
        Json list = Json::array();
        for (const auto& registration : *appRegs_) {
            // Null pointers and registrations lacking appID or keyIDs are skipped, so the written
            // list can be shorter than appRegs_ and positions may not match.
            if (!registration) continue;
            if (auto entry = registration->toDictionary()) list.push_back(std::move(*entry));
        }
        d["appRegs"] = std::move(list);
    }
    return d;
}

std::optional<Bytes> ZOR_FIDO_GetRegistrationsOut::toJson() const { return asmjson::serialise(*toDictionary()); }

std::shared_ptr<ZOR_FIDO_GetRegistrationsOut> ZOR_FIDO_GetRegistrationsOutBuilder::builder(
    std::optional<std::vector<std::shared_ptr<ZOR_FIDO_AppRegistration>>> appRegs) {
    if (!appRegs) {
        log("ZOR_FIDO_GetRegistrationsOutBuilder builder, required field is nil!");
        return nullptr;
    }
    auto out = std::make_shared<ZOR_FIDO_GetRegistrationsOut>();
    out->setAppRegs(std::move(appRegs));
    return out;
}

std::shared_ptr<ZOR_FIDO_GetRegistrationsOut> ZOR_FIDO_GetRegistrationsOutBuilder::builderFromDictionary(
    const Json& dictionary) {
    std::vector<std::shared_ptr<ZOR_FIDO_AppRegistration>> registrations;
    if (const Json* list = asmjson::member(dictionary, "appRegs"); list && list->is_array()) {
        for (const Json& entry : *list) {
            if (auto registration = ZOR_FIDO_AppRegistrationBuilder::builderFromDictionary(entry)) {
                registrations.push_back(registration);
            }
        }
    }
    return builder(std::move(registrations));
}

// ZOR_FIDO_AsmResponse

Json ZOR_FIDO_AsmResponse::toDictionary() const {
    Json d = Json::object();
    d["statusCode"] = statusCode_;
    if (responseData_) {
        // An output object may give no dictionary, as the base class does. The key is then left
        // out instead of being written as null.
        if (auto data = responseData_->toDictionary()) d["responseData"] = std::move(*data);
    }
    if (exts_) {
        Json list = Json::array();
        for (const auto& extension : *exts_) {
            if (!extension) continue;
            Json entry = Json::object();
            // Built by hand because ZOR_FIDO_Extension::toDictionary would also write
            // "fail_if_unknown". An entry lacking id or data is still written, but fromJson
            // refuses such an entry.
            if (extension->_id()) entry["id"] = *extension->_id();
            if (extension->data()) entry["data"] = *extension->data();
            list.push_back(std::move(entry));
        }
        d["exts"] = std::move(list);
    }
    d["vantrellStatusCode"] = vantrellStatusCode_;
    return d;
}

std::optional<Bytes> ZOR_FIDO_AsmResponse::toJson() const { return asmjson::serialise(toDictionary()); }

bool ZOR_FIDO_AsmResponse::fromJson(const std::optional<Bytes>& jsonData,
                                    const std::optional<std::string>& responseType) {
    auto object = asmjson::parseObject(jsonData);
    if (!object) {
        log("ZOR_FIDO_AsmResponse fromJson, can't convert jsonobject");
        return false;
    }
    // Must be set before getAsmResponseOut runs, since that method reads responseType_ and does
    // not take the type as an argument. In the other order the data would be parsed as the type of
    // an earlier call, or dropped if none was set.
    responseType_ = responseType;
    // Without a readable status the value is 0, the same as success, so 0 alone does not show that
    // the field was present.
    statusCode_ = asmjson::number<int16_t>(*object, "statusCode").value_or(0);
    const Json* data = asmjson::member(*object, "responseData");
    // Absent data is passed as a null Json, which gives a null output object. Data that its
    // builder refuses also ends as null, and fromJson can still return true, so callers must test
    // responseData() before using it.
    responseData_ = getAsmResponseOut(data ? *data : Json());
    if (const Json* list = asmjson::member(*object, "exts")) {
        std::vector<std::shared_ptr<ZOR_FIDO_Extension>> extensions;
        bool valid = list->is_array();
        if (valid) {
            // One bad extension rejects the whole response. The entries are collected in a local
            // list, so a failed read does not change exts_, but responseType_, statusCode_ and
            // responseData_ have already been replaced by then.
            for (const Json& entry : *list) {
                auto extension = ZOR_FIDO_ExtensionBuilder::builderFromDictionary(entry);
                if (!extension) {
                    valid = false;
                    break;
                }
                extensions.push_back(extension);
            }
        }
        if (!valid) {
            log("ZOR_FIDO_AsmRequest fromJson, ext is nil!");
            return false;
        }
        exts_ = std::move(extensions);
    }
    vantrellStatusCode_ = asmjson::number<uint32_t>(*object, "vantrellStatusCode").value_or(0);
    return true;
}

std::shared_ptr<ZOR_FIDO_AsmResponseOut> ZOR_FIDO_AsmResponse::getAsmResponseOut(const Json& responseData) const {
    // Tested before the type, so a response without data needs no type and logs nothing.
    if (responseData.is_null()) return nullptr;
    if (!responseType_) {
        log("ZOR_FIDO_AsmResponse getAsmResonseOut, responseType is nil!");
        return nullptr;
    }
    const std::string& type = *responseType_;
    if (type == "GetInfo") return ZOR_FIDO_GetInfoOutBuilder::builderFromDictionary(responseData);
    if (type == "Register") return ZOR_FIDO_RegisterOutBuilder::builderFromDictionary(responseData);
    if (type == "Authenticate") return ZOR_FIDO_AuthenticateOutBuilder::builderFromDictionary(responseData);
    if (type == "GetReigstrations") return ZOR_FIDO_GetRegistrationsOutBuilder::builderFromDictionary(responseData);
    return nullptr;
}

// Null responseData and unset exts are accepted and leave their keys out of the JSON. responseType
// is kept for getAsmResponseOut, but toDictionary does not write it.
std::shared_ptr<ZOR_FIDO_AsmResponse> ZOR_FIDO_AsmResponseBuilder::builder(
    int16_t statusCode, std::shared_ptr<ZOR_FIDO_AsmResponseOut> responseData,
    std::optional<std::vector<std::shared_ptr<ZOR_FIDO_Extension>>> exts, std::optional<std::string> responseType,
    uint32_t vantrellStatusCode) {
    auto response = std::make_shared<ZOR_FIDO_AsmResponse>();
    response->setStatusCode(statusCode);
    response->setResponseData(std::move(responseData));
    response->setExts(std::move(exts));
    response->setResponseType(std::move(responseType));
    response->setVantrellStatusCode(vantrellStatusCode);
    return response;
}

}  // namespace fidoasm
