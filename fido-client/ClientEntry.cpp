/*
 * Takes a transport URL, claims the client's single operation slot and routes the request by the
 * type in the URL path. The payload of a UAF operation goes from base64url to JSON to a message
 * item, from which the header and policy are built for the installed starter. The steps share the
 * caller id, the current request and its item through ZOR_FIDO_ClientState, so these are set
 * before the steps that read them. A deregistration first asks the ASM which of the listed keys
 * its authenticators hold.
 */
#include "fido-client/ClientEntry.h"

#include <array>

#include "fido-authenticator/asm/AsmRequest.h"
#include "fido-client/Base64Url.h"
#include "fido-client/ClientSeams.h"
#include "fido-client/ClientState.h"
#include "fido-client/FidoStatus.h"
#include "fido-client/UafJson.h"
#include "platform/foundation/Log.h"

namespace fidoclient {

namespace {

// The order has to match the index constants of ZOR_FIDO_UAFxTypeMessage, since getUAFxType uses
// them as positions here.
constexpr std::array<const char*, 7> kUafxTypes = {
    "DISCOVER",      "DISCOVER_RESULT",      "CHECK_POLICY", "CHECK_POLICY_RESULT",
    "UAF_OPERATION", "UAF_OPERATION_RESULT", "UAF_OPERATION_COMPLETION_STATUS",
};

// Until the client operations are installed there is nothing to run a request with; the
// request still gets its one answer.
bool answerWithoutOperations() {
    logOccurredError(kStatusBadRequest);
    ZOR_FIDO_ClientAnswer::onFailed(kUafUnknown, kStatusBadRequest);
    return false;
}

// Empty pieces are kept, so an empty text gives one empty piece and "a=b=c" split at "=" gives
// three; parseURLParams relies on that count. The pieces are views into the text, which must
// outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (true) {
        size_t end = text.find(separator, start);
        pieces.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return pieces;
}

// A value that is no object, a missing key and a member of another type all give none, so callers
// can pass unchecked JSON entries.
std::optional<std::string> textMember(const platform::Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

std::string ZOR_FIDO_UAFxTypeMessage::getUAFxType(int index) {
    if (index < 0 || index >= static_cast<int>(kUafxTypes.size())) return "";
    return kUafxTypes[static_cast<size_t>(index)];
}

// --- KVLFidoClient ----------------------------------------------------------------------

bool KVLFidoClient::callFidoClient(const void*, const std::optional<platform::Url>& openURL,
                                   const std::string& sourceApplication, const void*) {
    auto& callback = ZOR_FIDO_ReturnCallback::sharedObject();
    uint64_t operation;
    {
        // Test and set in one step; the lock is not held while the request runs, so an
        // observer may hand over its next request from inside the answer.
        std::lock_guard<std::mutex> lock(mutex_);
        // A result of 0 means the slot is taken. The call then returns before any shared request
        // state is written, so the running request keeps its own.
        operation = callback.beginOperation();
        if (operation == 0) {
            platform::logError(kFidoLogTag, "Occurred an error : 30303");
            return false;
        }
    }
    // Everything the request starts, here and later on other threads, works for it.
    ZOR_FIDO_OperationScope scope(operation);
    // Set only once the slot is held. A bundle id of com.example.app gives
    // "ios:bundle-id:com.example.app", which also serves as the AppID of a deregistration that
    // names none.
    ZOR_FIDO_ClientState::setCallerId("ios:bundle-id:" + sourceApplication);
    // False comes back only for a missing URL or a wrong host, before anything was started or
    // answered, so the slot is given up here without an answer.
    if (!handleOpenURL(openURL)) {
        callback.abandon(operation);
        return false;
    }
    return true;
}

bool KVLFidoClient::handleOpenURL(const std::optional<platform::Url>& url) {
    if (!url || url->host != "x-callback-url") return false;
    // Drops the leading slash: "/DISCOVER" becomes "DISCOVER".
    std::string type = url->path.empty() ? "" : url->path.substr(1);
    auto params = parseURLParams(url->query.value_or(""));
    auto valueOf = [&](const char* key) -> std::optional<std::string> {
        auto it = params.find(key);
        if (it == params.end()) return std::nullopt;
        return it->second;
    };
    // The stored request is copied, changed and written back, which keeps its other members. The
    // three set here are overwritten even when the URL lacks them, so no value of an earlier
    // request survives. This comes before the dispatch, which may already answer.
    ZOR_FIDO_CurrentRequest request = ZOR_FIDO_ClientState::currentRequest();
    request.answerKey = valueOf("key");
    request.xSuccess = valueOf("x-success");
    request.state = valueOf("state");
    ZOR_FIDO_ClientState::setCurrentRequest(request);
    std::optional<std::string> json = valueOf("json");

    auto starter = ZOR_FIDO_ClientOperationStarter::installed();
    // No starter check here: newUafOperation decodes the message first, so a malformed one gets
    // its own error even when no operations are installed.
    if (type == ZOR_FIDO_UAFxTypeMessage::getUAFxType(ZOR_FIDO_UAFxTypeMessage::kUafOperation)) {
        ZOR_FIDO_ClientOperations().newUafOperation(json);
    } else if (type == ZOR_FIDO_UAFxTypeMessage::getUAFxType(ZOR_FIDO_UAFxTypeMessage::kDiscover)) {
        starter ? starter->runDiscovery() : answerWithoutOperations();
    } else if (type == ZOR_FIDO_UAFxTypeMessage::getUAFxType(ZOR_FIDO_UAFxTypeMessage::kCheckPolicy)) {
        starter ? starter->runCheckPolicy(json) : answerWithoutOperations();
    } else {
        // Other types, including the result names and an empty path, still get an answer, so that
        // the request ends.
        ZOR_FIDO_ClientAnswer::sendErrorCode(kUafNoError, kStatusClientOk);
    }
    // True even when the operation could not start, because its failure has been answered; false
    // would make callFidoClient abandon the operation as well.
    return true;
}

std::map<std::string, std::string> KVLFidoClient::parseURLParams(std::string_view query) {
    std::map<std::string, std::string> params;
    for (std::string_view piece : split(query, '&')) {
        auto parts = split(piece, '=');
        // Both "a" and "a=b=c" are dropped, so an "=" inside a value must arrive as %3D. Names are
        // taken as they stand, and the last readable value of a repeated name wins.
        if (parts.size() != 2) continue;
        auto value = platform::percentDecode(parts[1]);
        if (value) params[std::string(parts[0])] = *value;
    }
    return params;
}

std::map<std::string, std::string> KVLFidoClient::parseQueryString(std::string_view query) {
    std::map<std::string, std::string> params;
    for (std::string_view piece : split(query, '&')) {
        // Splits at the first "=" only, so unlike in parseURLParams "a=b=c" gives "b=c" under "a".
        size_t equals = piece.find('=');
        if (equals == std::string_view::npos) continue;
        auto name = platform::percentDecode(piece.substr(0, equals));
        auto value = platform::percentDecode(piece.substr(equals + 1));
        if (name && value) params[*name] = *value;
    }
    return params;
}

bool KVLFidoClient::isFidoClientReady() {
    // The same lock as in callFidoClient keeps this from reading while a request is claiming the
    // slot. The answer may be outdated once returned; only callFidoClient reserves the client.
    std::lock_guard<std::mutex> lock(mutex_);
    return !ZOR_FIDO_ReturnCallback::sharedObject().isProcessing();
}

// --- Decoding a UAF operation -------------------------------------------------------------

bool ZOR_FIDO_ClientOperations::newUafOperation(const std::optional<std::string>& json) {
    logFido("newUafOperation");
    auto text = ZOR_FIDO_Base64Decoder_Client::Base64URLdecodetoNSString(json);
    // A missing parameter, bad base64url, bytes that are not UTF-8 and an empty text all end in
    // the same failure.
    if (!text || text->empty()) {
        logOccurredError(kStatusBadRequest);
        ZOR_FIDO_ClientAnswer::onFailed(kUafUnknown, kStatusBadRequest);
        return false;
    }
    ZOR_FIDO_JsonDataParsing parsing;
    if (!parsing.jsonParsing(text)) {
        logOccurredError(kStatusTransportUnreadable);
        ZOR_FIDO_ClientAnswer::sendErrorCode(kUafUnknown, kStatusTransportUnreadable);
        return false;
    }
    // The item is fetched through a static getter, not from the parser object, so the parse above
    // has to come first.
    auto item = ZOR_FIDO_JsonDataParsing::getUafdataItem();
    // Stored before the check because the deregistration helpers read the item from the client
    // state, not from a parameter.
    ZOR_FIDO_ClientState::setCurrentRequestItem(item);
    if (!item) {
        logOccurredError(kStatusBadRequest);
        ZOR_FIDO_ClientAnswer::onFailed(kUafUnknown, kStatusBadRequest);
        return false;
    }

    // The protocol version is always 1.0, whatever the message names.
    auto header = ZOR_FIDO_OperationHeader::newBuilder(std::make_shared<ZOR_FIDO_AsmVersion>(), item->getOp(),
                                                       item->getAppID(), item->getServerData(), item->getExtensions());
    auto policy = ZOR_FIDO_Policy::newBuilder(item->getAccepted(), item->getDisallowed());
    auto starter = ZOR_FIDO_ClientOperationStarter::installed();
    // A message without an operation name becomes an empty text, which matches no branch and ends
    // in the unknown-operation answer.
    std::string op = item->getOp().value_or("");

    if (op == "Reg") {
        if (!starter) return answerWithoutOperations();
        return starter->runRegistration(
            ZOR_FIDO_RegistrationRequest::newBuilder(header, item->getChallenge(), item->getUsername(), policy));
    }
    if (op == "Auth") {
        auto request = ZOR_FIDO_AuthenticationRequest::newBuilder(header, item->getChallenge(), item->getTransation(),
                                                                  policy, item->getkeyIDs());
        auto additional = item->getAddtionalData();
        // Written for every authentication, so a mode left on by an earlier one is switched off
        // unless this message carries exactly the enabling text. It has to be set before the
        // operation runs, as results are handled according to it.
        ZOR_FIDO_ClientState::setNextPolicyMode(additional && additional->is_string() &&
                                                additional->get<std::string>() == kNextPolicyEnabled);
        if (!starter) return answerWithoutOperations();
        return starter->runAuthentication(request);
    }
    if (op == "Dereg") {
        if (!starter) return answerWithoutOperations();
        std::string appID = item->getAppID().value_or("");
        if (appID.empty()) {
            // The header was built with the empty AppID, so both it and the item need the
            // substitute: the header goes into the request, while getDeRegMatchKeyId compares the
            // item's AppID with the registrations.
            appID = ZOR_FIDO_ClientState::callerId();
            item->setAppID(appID);
            header->setAppID(appID);
        }
        auto infos = starter->getAuthenticatorInfo(appID);
        // The GetInfo failure has been answered already; a second answer would be one too many.
        if (!infos) return false;
        auto list = getDeregistrationAuthenticatorList(*infos);
        // No list (a registration answer could not be read) and an empty list (no listed key is
        // held) get the same answer.
        if (!list || list->empty()) {
            logOccurredError(kStatusNoSuitableAuthenticator);
            ZOR_FIDO_ClientAnswer::sendErrorCode(kUafUnknown, kStatusNoSuitableAuthenticator);
            return false;
        }
        return starter->runDeregistration(ZOR_FIDO_DeregistrationRequest::newBuilder(header, std::move(*list)));
    }
    // Names are compared exactly, so "reg" ends here too.
    logOccurredError(kStatusUnknownOperation);
    ZOR_FIDO_ClientAnswer::onFailed(kUafUnknown, kStatusUnknownOperation);
    return false;
}

// Asks each authenticator in turn and checks every listed key against its answer, so a key held by
// two authenticators gives two entries.
std::optional<DeregisterAuthenticatorList> ZOR_FIDO_ClientOperations::getDeregistrationAuthenticatorList(
    const AuthenticatorInfoList& infos) {
    DeregisterAuthenticatorList list;
    auto item = ZOR_FIDO_ClientState::currentRequestItem();
    platform::Json listed = item ? item->getDeregikeyID().value_or(platform::Json::array()) : platform::Json::array();
    for (const auto& info : infos) {
        if (!info) continue;
        auto registrations = deRegkeyIdMatch(*info);
        // One unreadable answer discards the whole list: if the second of three authenticators
        // fails, matches from the first are dropped and the third is not asked.
        if (!registrations) return std::nullopt;
        for (const auto& entry : listed) {
            auto keyId = textMember(entry, "keyID");
            if (!keyId) continue;
            if (auto match = getDeRegMatchKeyId(*registrations, *keyId)) {
                list.push_back(ZOR_FIDO_DeregisterAuthenticator::newBuilder(textMember(entry, "aaid"), *match));
            }
        }
    }
    return list;
}

std::optional<platform::Json> ZOR_FIDO_ClientOperations::deRegkeyIdMatch(const ZOR_FIDO_AuthenticatorInfo& info) {
    auto starter = ZOR_FIDO_ClientOperationStarter::installed();
    if (!starter) return std::nullopt;
    std::string callerId = ZOR_FIDO_ClientState::callerId();
    auto request = fidoasm::ZOR_FIDO_AsmRequestBuilder::builder("GetRegistrations", std::make_shared<ZOR_FIDO_AsmVersion>(),
                                                                info.authenticatorIndex(), nullptr, std::nullopt, callerId);
    // Blocks until the ASM has answered, which lets the list be built in a plain loop.
    auto response = starter->runAsmRequestSynchronously(*request, callerId);
    if (!response) return std::nullopt;
    auto registrations = platform::json::parseObject(platform::textOf(*response));
    // An answer that does not parse as an object, or has no members, counts as unreadable, which
    // makes the caller give up its list.
    if (!registrations || registrations->empty()) return std::nullopt;
    return registrations;
}

std::optional<std::string> ZOR_FIDO_ClientOperations::getDeRegMatchKeyId(const platform::Json& registrations,
                                                                          const std::string& keyId) {
    auto item = ZOR_FIDO_ClientState::currentRequestItem();
    std::string appID = item ? item->getAppID().value_or("") : "";
    auto data = registrations.find("responseData");
    if (data == registrations.end() || !data->is_object()) return std::nullopt;
    auto appRegs = data->find("appRegs");
    if (appRegs == data->end() || !appRegs->is_array()) return std::nullopt;
    for (const auto& entry : *appRegs) {
        // An entry without a text appID never matches, not even an empty AppID, because none
        // differs from an empty text. Entries that are not objects are skipped here too, so the
        // find below is only used on objects.
        if (textMember(entry, "appID") != appID) continue;
        auto keyIDs = entry.find("keyIDs");
        if (keyIDs == entry.end() || !keyIDs->is_array()) return std::nullopt;
        for (const auto& candidate : *keyIDs) {
            if (candidate.is_string() && candidate.get<std::string>() == keyId) return keyId;
        }
        // The first entry with the request's AppID decides; later entries are not searched.
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace fidoclient
