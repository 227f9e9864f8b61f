/*
 * Deregistration and discovery queue their work on the global queue and reach the ASM through the
 * shared bridge, while the policy check decodes, parses and matches on the calling thread.
 * Deregistration hands its request to the worker through ZOR_FIDO_OperationState. In the policy
 * check, JsonParsing and ProtocolParsing send the failure answer themselves before they return
 * none, so run only has to stop. Base64Decoder and getAvailableProtocolMessage send nothing and
 * leave the answer to their caller.
 */
#include "fido-client/Deregistration.h"

#include "fido-authenticator/asm/AsmRequest.h"
#include "fido-client/AsmBridge.h"
#include "fido-client/Base64Url.h"
#include "fido-client/ClientState.h"
#include "fido-client/FidoStatus.h"
#include "fido-client/UafJson.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/MainQueue.h"

namespace fidoclient {

// --- Deregistration ----------------------------------------------------------------------------

bool ZOR_FIDO_Deregistration::run(std::shared_ptr<ZOR_FIDO_DeregistrationRequest> request) {
    logFido("Deregi run");
    // Stored before the work is queued, because executeASMOperations takes the request from there
    // and not from an argument.
    ZOR_FIDO_OperationState::setDeregistrationRequest(request);
    if (!request) {
        logOccurredError(kStatusBadRequest);
        onFailed(kUafUnknown, kStatusBadRequest);
        return false;
    }
    // The worker's copy keeps this object alive until the work is done, even if the caller lets go
    // of it. Without an owning std::shared_ptr this call throws.
    auto self = shared_from_this();
    ZOR_FIDO_BackgroundWork::start([self] {
        const bool done = self->processSelectedAuthenticators();
        // The outcome is only logged. The caller already has its true, which means that the work
        // was queued, not that keys were removed.
        platform::MainQueue::shared().async(
            [done] { logFido(done ? "Regi dispatch_async success" : "dispatch_async fail"); });
    });
    return true;
}

bool ZOR_FIDO_Deregistration::processSelectedAuthenticators() {
    return executeASMOperations();
}

bool ZOR_FIDO_Deregistration::executeASMOperations() {
    logFido("executeASMOperations");
    auto request = ZOR_FIDO_OperationState::deregistrationRequest();
    auto header = request ? request->header() : nullptr;
    const std::string appID = header ? header->appID().value_or("") : "";
    auto infos = getAuthenticatorInfo(appID);
    if (!infos) return false;

    const auto exts = asmExtensions(header ? header->exts() : std::nullopt);
    const std::string callerId = ZOR_FIDO_ClientState::callerId();
    auto& bridge = ZOR_FIDO_AsmOperations::getInstance();
    // A copy of its own, so the length that decides which key is the last one stays fixed during
    // the loop.
    const DeregisterAuthenticatorList listed = request ? request->authenticators() : DeregisterAuthenticatorList{};
    for (size_t k = 0; k < listed.size(); ++k) {
        const auto& entry = listed[k];
        std::shared_ptr<ZOR_FIDO_AuthenticatorInfo> info;
        for (const auto& candidate : *infos) {
            // An authenticator without an AAID is passed over, or it would match an entry that has
            // none either. A null entry matches nothing and ends in the unknown-AAID answer, so
            // entry is not null where its key ID is read below. The first match wins.
            if (candidate && entry && candidate->aaid() && candidate->aaid() == entry->aaid()) {
                info = candidate;
                break;
            }
        }
        // Keys handled in earlier rounds are not restored; the ones after this entry are not
        // tried.
        if (!info) {
            logOccurredError(kStatusDeregisterAaidUnknown);
            onFailed(kUafUnknown, kStatusDeregisterAaidUnknown);
            return false;
        }
        auto args = fidoasm::ZOR_FIDO_DeregisterInBuilder::builder(appID, entry->keyID());
        auto asmRequest = fidoasm::ZOR_FIDO_AsmRequestBuilder::builder(
            "Deregister", header ? header->upv() : nullptr, info->authenticatorIndex(), args, exts, callerId);
        // With three keys this is true for k = 0 and 1 and false for k = 2. The bridge has to know
        // it before the request goes out, since it answers a success only after the last key.
        const bool more = k + 1 < listed.size();
        bridge.setMIsContinued(more);
        // Read before the request, to be compared afterwards: 7 before and 8 after the first of
        // three keys means that a failure was answered, and the loop stops. After the last key an
        // answer is expected either way, so it is not compared.
        const uint64_t answered = bridge.answersPosted();
        bridge.newDeregistrate(asmRequest);
        // The ASM has answered by now. While more keys follow only a failure is answered,
        // and that answer ends the operation: a later success must not answer again.
        if (more && bridge.answersPosted() != answered) return false;
    }
    // Every listed key had its request sent. Whether the last one succeeded is not looked at here.
    return true;
}

// --- Discovery -----------------------------------------------------------------------------------

bool ZOR_FIDO_Discovery::run() {
    logFido("ZOR_FIDO_Discovery run");
    // The work captures nothing of this object, so the object may be gone before the work runs.
    ZOR_FIDO_BackgroundWork::start([] {
        const bool done = ZOR_FIDO_AsmOperations::getInstance().newGetInfo();
        platform::MainQueue::shared().async(
            [done] { logFido(done ? "ZOR_FIDO_Discovery dispatch_async success" : "dispatch_async fail"); });
    });
    return true;
}

// --- Policy check --------------------------------------------------------------------------------

std::optional<std::string> ZOR_FIDO_CheckPolicy_Client::Base64Decoder(const std::optional<std::string>& text) {
    return ZOR_FIDO_Base64Decoder_Client::Base64URLdecodetoNSString(text);
}

std::optional<std::string> ZOR_FIDO_CheckPolicy_Client::JsonParsing(const std::string& decoded) {
    auto transport = platform::json::parse(decoded, false);
    // Text that is no JSON object gives 0x30232, while an object whose "message" is missing or not
    // a string gives 0x30200 below.
    if (!transport || !transport->is_object()) {
        logOccurredError(kStatusTransportUnreadable);
        sendErrorCode(kUafUnknown, kStatusTransportUnreadable);
        return std::nullopt;
    }
    auto message = transport->find("message");
    if (message == transport->end() || !message->is_string()) {
        logOccurredError(kStatusBadRequest);
        sendErrorCode(kUafUnknown, kStatusBadRequest);
        return std::nullopt;
    }
    return message->get<std::string>();
}

std::optional<Json> ZOR_FIDO_CheckPolicy_Client::getAvailableProtocolMessage(const std::optional<Json>& messages) {
    if (!messages || !messages->is_array()) {
        logFido("ZOR_FIDO_CheckPolicy getAvailableProtocolMessage, uafProtocolMessages is nil!");
        return std::nullopt;
    }
    for (const auto& message : *messages) {
        // A malformed entry is skipped rather than failing the list, so a usable message after it
        // is still found.
        if (!message.is_object()) continue;
        auto header = message.find("header");
        if (header == message.end() || !header->is_object()) continue;
        auto upv = header->find("upv");
        if (upv == header->end() || !upv->is_object()) continue;
        auto major = upv->find("major");
        auto minor = upv->find("minor");
        if (major == upv->end() || minor == upv->end() || !major->is_number() || !minor->is_number()) continue;
        // Compared as doubles, so 1 and 1.0 are the same. From a list with versions 1.1, 1.0 and
        // 1.0 the second entry is returned.
        if (major->get<double>() == 1 && minor->get<double>() == 0) return message;
    }
    return std::nullopt;
}

std::optional<Json> ZOR_FIDO_CheckPolicy_Client::ProtocolParsing(const std::string& message) {
    auto uafMessage = platform::json::parse(message, false);
    if (!uafMessage || !uafMessage->is_object()) {
        logOccurredError(kStatusTransportUnreadable);
        sendErrorCode(kUafUnknown, kStatusTransportUnreadable);
        return std::nullopt;
    }
    std::optional<Json> list;
    auto text = uafMessage->find("uafProtocolMessage");
    // The member is a string that holds JSON itself, hence the second parse. If it is missing, not
    // a string or unreadable, the list stays none and the request is answered as an unsupported
    // version, 4 / 0x30006.
    if (text != uafMessage->end() && text->is_string()) list = platform::json::parse(text->get<std::string>(), false);
    auto picked = getAvailableProtocolMessage(list);
    if (!picked) {
        logOccurredError(kStatusUnsupportedVersion);
        sendErrorCode(kUafUnsupportedVersion, kStatusUnsupportedVersion);
    }
    return picked;
}

bool ZOR_FIDO_CheckPolicy_Client::run(const std::optional<std::string>& json) {
    if (!json) {
        logFido("uafmessage is nil");
        // Unanswered, the client would stay busy for good.
        logOccurredError(kStatusBadRequest);
        sendErrorCode(kUafUnknown, kStatusBadRequest);
        return false;
    }
    auto decoded = Base64Decoder(json);
    // Text that decodes to nothing is answered like text that does not decode.
    if (!decoded || decoded->empty()) {
        logOccurredError(kStatusBadRequest);
        sendErrorCode(kUafUnknown, kStatusBadRequest);
        return false;
    }
    auto message = JsonParsing(*decoded);
    if (!message) {
        logFido("messageDic is nil");
        return false;
    }
    auto protocolMessage = ProtocolParsing(*message);
    if (!protocolMessage) return false;

    ZOR_FIDO_JsonDataParsing parsing;
    // The whole decoded text is parsed once more, to fill the request item that supplies the
    // policy and the transactions; the message picked above supplies only the header.
    const bool read = parsing.jsonParsing(decoded);
    auto item = read ? ZOR_FIDO_JsonDataParsing::getUafdataItem() : nullptr;
    // The stored item is replaced only after a successful parse, so a request that cannot be read
    // leaves the former one in place.
    if (read) ZOR_FIDO_ClientState::setCurrentRequestItem(item);
    if (!item) {
        logOccurredError(kStatusBadRequest);
        sendErrorCode(kUafUnknown, kStatusBadRequest);
        return false;
    }

    // The header and its "upv" are known to be objects, because getAvailableProtocolMessage
    // returns no other message. The remaining members are not, so each is tested before it is
    // read.
    const Json& header = (*protocolMessage)["header"];
    const std::string op = header.contains("op") && header["op"].is_string() ? header["op"].get<std::string>() : "";
    std::optional<std::string> appID;
    if (header.contains("appID") && header["appID"].is_string()) appID = header["appID"].get<std::string>();
    auto policy = ZOR_FIDO_Policy::newBuilder(item->getAccepted(), item->getDisallowed());
    auto transactions = item->getTransation();

    // A deregistration is answered with no error before the facet and policy checks, which do not
    // apply to it here.
    if (op == "Dereg") {
        sendErrorCode(kUafNoError, kStatusClientOk);
        return true;
    }
    auto version = fidoasm::ZOR_FIDO_VersionBuilder::builderFromDictionary(header["upv"]);
    auto facetId = getValidatedFacetID(appID, ZOR_FIDO_ClientState::callerId(), version);
    if (!facetId) {
        logOccurredError(kStatusUntrustedFacetId);
        sendErrorCode(kUafUntrustedFacetId, kStatusUntrustedFacetId);
        return false;
    }
    // A missing or empty appID is replaced by the validated facet ID, so appID holds a value when
    // it is dereferenced below.
    if (appID.value_or("").empty()) appID = facetId;

    auto groups = filterMatchedAuthenticators(policy, *appID, transactions);
    if (!groups) return false;
    // An empty list is told apart from none: the matching worked but found no authenticator, which
    // is answered with 5 / 0x30005.
    if (groups->empty()) {
        logOccurredError(kStatusNoSuitableAuthenticator);
        sendErrorCode(kUafNoSuitableAuthenticator, kStatusNoSuitableAuthenticator);
        return false;
    }
    sendErrorCode(kUafNoError, kStatusClientOk);
    return true;
}

}  // namespace fidoclient
