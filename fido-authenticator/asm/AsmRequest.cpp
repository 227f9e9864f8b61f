/*
 * Converts ASM requests between JSON and objects in both directions. Reading starts in
 * ZOR_FIDO_AsmRequest::fromJson, which uses requestType to choose the builder for the arguments;
 * those builders return null when a required field is missing, and the request is then left
 * without arguments instead of being rejected. Writing goes through toDictionary, which checks
 * required fields again because the setters can leave them unset. Operations later recognise the
 * arguments by their class, so the class chosen here has to match requestType.
 */
#include "fido-authenticator/asm/AsmRequest.h"

#include "fido-authenticator/asm/AsmJson.h"

namespace fidoasm {

using asmjson::log;

// ZOR_FIDO_RegisterIn

std::optional<Json> ZOR_FIDO_RegisterIn::toDictionary() const {
    // Checked one by one so that the log names the first missing field.
    if (!appID_) {
        log("ZOR_FIDO_RegisterIntoDictionary, appID is nil!");
        return std::nullopt;
    }
    if (!username_) {
        log("ZOR_FIDO_RegisterIntoDictionary, username is nil!");
        return std::nullopt;
    }
    if (!finalChallenge_) {
        log("ZOR_FIDO_RegisterIntoDictionary, finalChallenge is nil!");
        return std::nullopt;
    }
    return Json{{"appID", *appID_},
                {"username", *username_},
                {"finalChallenge", *finalChallenge_},
                {"attestationType", attestationType_}};
}

std::shared_ptr<ZOR_FIDO_RegisterIn> ZOR_FIDO_RegisterInBuilder::builder(std::optional<std::string> appID,
                                                                         std::optional<std::string> username,
                                                                         std::optional<std::string> finalChallenge,
                                                                         uint16_t attestationType) {
    // Presence alone is tested: an empty user name passes, an absent one does not.
    if (!appID || !username || !finalChallenge) {
        log("ZOR_FIDORegisterInBuilder builder, required field is nil!");
        return nullptr;
    }
    auto in = std::make_shared<ZOR_FIDO_RegisterIn>();
    in->setAppID(std::move(appID));
    in->setUsername(std::move(username));
    in->setFinalChallenge(std::move(finalChallenge));
    in->setAttestationType(attestationType);
    return in;
}

std::shared_ptr<ZOR_FIDO_RegisterIn> ZOR_FIDO_RegisterInBuilder::builderFromDictionary(const Json& dictionary) {
    // The value may be JSON of another kind, such as an array or a number; that gives null before
    // a field is looked up.
    if (!dictionary.is_object()) return nullptr;
    // Missing texts arrive unset and are refused by builder, whereas a missing attestationType is
    // replaced by 0.
    return builder(asmjson::text(dictionary, "appID"), asmjson::text(dictionary, "username"),
                   asmjson::text(dictionary, "finalChallenge"),
                   asmjson::number<uint16_t>(dictionary, "attestationType").value_or(0));
}

// ZOR_FIDO_AuthenticateIn

std::optional<Json> ZOR_FIDO_AuthenticateIn::toDictionary() const {
    if (!appID_ || !finalChallenge_) {
        log("ZOR_FIDO_AuthenticateIn toDictionary, required field is nil!");
        return std::nullopt;
    }
    Json d = Json::object();
    d["appID"] = *appID_;
    // An unset list leaves the key out, while an empty one is still written. The builder stores an
    // empty list for absent ids, so a request read without keyIDs is written back with the key.
    if (keyIDs_) d["keyIDs"] = asmjson::textList(*keyIDs_);
    d["finalChallenge"] = *finalChallenge_;
    Json transactions = Json::array();
    // Null entries and transactions that cannot be written are dropped: of three with one
    // unwritable, two go out. If none remains, the key is omitted.
    for (const auto& transaction : transaction_) {
        if (!transaction) continue;
        if (auto entry = transaction->toDictionary()) transactions.push_back(std::move(*entry));
    }
    if (!transactions.empty()) d["transaction"] = std::move(transactions);
    return d;
}

std::shared_ptr<ZOR_FIDO_AuthenticateIn> ZOR_FIDO_AuthenticateInBuilder::builder(
    std::optional<std::string> appID, std::optional<std::vector<std::string>> keyIDs,
    std::optional<std::string> finalChallenge,
    std::optional<std::vector<std::shared_ptr<ZOR_FIDO_Transaction>>> transaction) {
    if (!appID || !finalChallenge) {
        log("AuthenticatorInBuilder builder, required field is nil!");
        return nullptr;
    }
    auto in = std::make_shared<ZOR_FIDO_AuthenticateIn>();
    in->setAppID(std::move(appID));
    // Absent ids become an empty list, which the Authenticate operation takes as the cue to search
    // without key ids.
    in->setKeyIDs(keyIDs ? std::move(*keyIDs) : std::vector<std::string>{});
    in->setFinalChallenge(std::move(finalChallenge));
    in->setTransaction(transaction ? std::move(*transaction) : std::vector<std::shared_ptr<ZOR_FIDO_Transaction>>{});
    return in;
}

std::shared_ptr<ZOR_FIDO_AuthenticateIn> ZOR_FIDO_AuthenticateInBuilder::builderFromDictionary(
    const Json& dictionary) {
    if (!dictionary.is_object()) return nullptr;
    // Stays unset when the key is missing or holds no array. The builder turns that into an empty
    // list, the same result as an array without a readable entry.
    std::optional<std::vector<std::shared_ptr<ZOR_FIDO_Transaction>>> transactions;
    if (const Json* list = asmjson::member(dictionary, "transaction"); list && list->is_array()) {
        transactions.emplace();
        for (const Json& entry : *list) {
            // An unreadable entry is skipped, and the others keep their order.
            if (auto transaction = ZOR_FIDO_TransactionBuilder::builderFromDictionary(entry)) {
                transactions->push_back(transaction);
            }
        }
    }
    return builder(asmjson::text(dictionary, "appID"), asmjson::texts(dictionary, "keyIDs"),
                   asmjson::text(dictionary, "finalChallenge"), std::move(transactions));
}

// ZOR_FIDO_DeregisterIn

std::optional<Json> ZOR_FIDO_DeregisterIn::toDictionary() const {
    if (!appID_ || !keyID_) {
        log("ZOR_FIDO_DeregisterIn toDictionary, required field is nil!");
        return std::nullopt;
    }
    return Json{{"appID", *appID_}, {"keyID", *keyID_}};
}

std::shared_ptr<ZOR_FIDO_DeregisterIn> ZOR_FIDO_DeregisterInBuilder::builder(std::optional<std::string> appID,
                                                                             std::optional<std::string> keyID) {
    // The test has to come before the moves below, since a moved-from optional still counts as
    // set.
    if (!appID || !keyID) {
        log("ZOR_FIDO_DeregisterInBuilder builder, required field is nil!");
        return nullptr;
    }
    auto in = std::make_shared<ZOR_FIDO_DeregisterIn>();
    in->setAppID(std::move(appID));
    in->setKeyID(std::move(keyID));
    return in;
}

std::shared_ptr<ZOR_FIDO_DeregisterIn> ZOR_FIDO_DeregisterInBuilder::builderFromDictionary(const Json& dictionary) {
    if (!dictionary.is_object()) {
        log("ZOR_FIDO_DeregisterInBuilder builderFromDictionary, dictionary is nil!");
        return nullptr;
    }
    // The field checks are left to builder, so a dictionary lacking either text also ends in null.
    return builder(asmjson::text(dictionary, "appID"), asmjson::text(dictionary, "keyID"));
}

// ZOR_FIDO_AsmRequest

std::optional<Json> ZOR_FIDO_AsmRequest::toDictionary() const {
    // The one field a request cannot be written without; toJson logs this case.
    if (!requestType_) return std::nullopt;
    Json d = Json::object();
    d["requestType"] = *requestType_;
    if (asmVersion_) d["asmVersion"] = asmVersion_->toDictionary();
    // GetInfo asks which authenticators there are, so it has no single one to address.
    if (*requestType_ != "GetInfo") d["authenticatorIndex"] = authenticatorIndex_;
    if (args_) {
        // Arguments that cannot be written are left out, and the rest of the request is still
        // produced.
        if (auto args = args_->toDictionary()) d["args"] = std::move(*args);
    }
    // Unset extensions omit the key, an empty list is written as an empty array. After a
    // successful fromJson the list is set, so such a request is written with the array even if its
    // input had none.
    if (exts_) {
        Json list = Json::array();
        for (const auto& extension : *exts_) {
            if (extension) list.push_back(extension->toDictionary());
        }
        d["exts"] = std::move(list);
    }
    return d;
}

std::optional<Bytes> ZOR_FIDO_AsmRequest::toJson() const {
    auto dictionary = toDictionary();
    if (!dictionary) {
        log("ZOR_FIDO_AsmRequest toJson, requestType is nil!");
        return std::nullopt;
    }
    return asmjson::serialise(*dictionary);
}

// Nothing in the object changes until the JSON has parsed and requestType is found. Past that
// point the result is true, even when the arguments could not be read.
bool ZOR_FIDO_AsmRequest::fromJson(const std::optional<Bytes>& jsonData) {
    if (!jsonData) {
        log("ZOR_FIDO_AsmRequest fromjson, jsondata is nil!");
        return false;
    }
    auto object = asmjson::parseObject(jsonData);
    if (!object) {
        log("ZOR_FIDO_AsmRequest fromJson, asmRequestDic is nil!");
        return false;
    }
    auto requestType = asmjson::text(*object, "requestType");
    if (!requestType) {
        log("ZOR_FIDO_AsmRequest fromJson, requestType is nil!");
        return false;
    }
    requestType_ = requestType;
    // No version is compared anywhere, so the one in the JSON is not taken over.
    asmVersion_ = std::make_shared<ZOR_FIDO_AsmVersion>();
    // Without a usable index the current value stays.
    if (auto index = asmjson::number<uint8_t>(*object, "authenticatorIndex")) authenticatorIndex_ = *index;
    // An absent key leaves args_ alone; arguments that cannot be read set it to null, which
    // readArguments in the operations answers with kAsmNoArgs.
    if (const Json* args = asmjson::member(*object, "args")) args_ = getAsmRequestIn(*requestType, *args);
    // Starts a new list, so reading into a used object does not add to its earlier extensions.
    exts_.emplace();
    if (const Json* list = asmjson::member(*object, "exts"); list && list->is_array()) {
        for (const Json& entry : *list) {
            if (!entry.is_object()) {
                log("ZOR_FIDO_Extension is empty");
                continue;
            }
            if (auto extension = ZOR_FIDO_ExtensionBuilder::builderFromDictionary(entry)) exts_->push_back(extension);
        }
    }
    return true;
}

// The comparison is exact, so "register" gives null. Null is also the normal result for types
// without an argument class here, such as GetInfo. A new type with arguments needs its own line,
// or readArguments will not find the class it expects.
std::shared_ptr<ZOR_FIDO_AsmRequestIn> ZOR_FIDO_AsmRequest::getAsmRequestIn(const std::string& requestType,
                                                                            const Json& args) const {
    if (requestType == "Register") return ZOR_FIDO_RegisterInBuilder::builderFromDictionary(args);
    if (requestType == "Authenticate") return ZOR_FIDO_AuthenticateInBuilder::builderFromDictionary(args);
    if (requestType == "Deregister") return ZOR_FIDO_DeregisterInBuilder::builderFromDictionary(args);
    return nullptr;
}

// Unlike the argument builders, this one checks nothing and does not return null: a missing
// requestType shows when toDictionary gives none. The callerID stays in the object, as
// toDictionary does not write it.
std::shared_ptr<ZOR_FIDO_AsmRequest> ZOR_FIDO_AsmRequestBuilder::builder(
    std::optional<std::string> requestType, std::shared_ptr<ZOR_FIDO_AsmVersion> asmVersion,
    uint8_t authenticatorIndex, std::shared_ptr<ZOR_FIDO_AsmRequestIn> args,
    std::optional<std::vector<std::shared_ptr<ZOR_FIDO_Extension>>> exts, std::optional<std::string> callerID) {
    auto request = std::make_shared<ZOR_FIDO_AsmRequest>();
    request->setRequestType(std::move(requestType));
    request->setAsmVersion(std::move(asmVersion));
    request->setAuthenticatorIndex(authenticatorIndex);
    request->setArgs(std::move(args));
    request->setExts(std::move(exts));
    request->setCallerID(std::move(callerID));
    return request;
}

}  // namespace fidoasm
