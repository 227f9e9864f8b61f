/*
 * Hands protocol messages to the FIDO client and turns its answers into the dictionaries and
 * status codes used by the rest of the client. Each hand-over first leaves a mark in
 * PembloSharedData, either the id of the running operation or the order to suppress the result,
 * and takes it back if the client refuses. The answer comes separately as a result URL, which
 * processHanler decrypts and reduces to error codes, discovery data and message.
 */
#include "auth-service-client/fido-bridge/PembloFidoClientInterface.h"

#include "auth-service-client/messages/PembloProMessages.h"
#include "auth-service-client/parameters/PembloSharedData.h"
#include "fido-client/RelyingParty.h"
#include "fido-client/RelyingPartyMessages.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Url.h"

namespace pemblo {

namespace {

constexpr char kPembloFidoClientInterfaceTag[] = "PembloFidoClientInterface";
// The FIDO client's general failure, reported when its result cannot be read.
constexpr uint64_t kUnreadableResult = 255;

// A missing key or a value that is not a number reads as 0. A floating-point value loses its
// fraction, so 7.0 becomes 7.
uint64_t unsignedValue(const Json& document, const char* key) {
    auto it = document.find(key);
    if (it == document.end() || !it->is_number()) return 0;
    if (it->is_number_unsigned()) return it->get<uint64_t>();
    if (it->is_number_integer()) return static_cast<uint64_t>(it->get<int64_t>());
    return static_cast<uint64_t>(it->get<double>());
}

}  // namespace

// The timeout is set once, when getInstance builds the single object, and so before a caller can
// hand over a message through that object.
PembloFidoClientInterface::PembloFidoClientInterface() { fidoclient::UafUtil::setTimeout(5); }

PembloFidoClientInterface& PembloFidoClientInterface::getInstance() {
    static PembloFidoClientInterface* instance = new PembloFidoClientInterface();
    return *instance;
}

namespace {

// The running operation awaits the result of this hand-over. Noted before the hand-over,
// since the client may answer before it returns; forgotten when it refuses.
template <class HandOver>
bool forTheRunningOperation(HandOver handOver) {
    auto& shared = PembloSharedData::sharedData();
    shared.setHandedOverOperationId(shared.operationId());
    const bool taken = handOver();
    // The id is taken out and thrown away, since no result will follow a refused hand-over and a
    // leftover id could be matched to a later one.
    if (!taken) shared.takeHandedOverOperationId();
    return taken;
}

}  // namespace

bool PembloFidoClientInterface::processRegistration(const std::optional<std::string>& message) {
    return forTheRunningOperation([&] { return fidoclient::UafClient::processRegistrationRequest(message, kSender); });
}

bool PembloFidoClientInterface::processAuthentication(const std::optional<std::string>& message) {
    return forTheRunningOperation([&] { return fidoclient::UafClient::processAuthenticationRequest(message, kSender); });
}

bool PembloFidoClientInterface::processDeregistration(const std::optional<std::string>& message,
                                                      bool skipResultNotification) {
    // The two ways exclude each other: a deregistration with a suppressed result notes no
    // operation id, because the running operation is not waiting for its answer.
    if (!skipResultNotification) {
        return forTheRunningOperation(
            [&] { return fidoclient::UafClient::processDeregistrationRequest(message, kSender); });
    }
    auto& shared = PembloSharedData::sharedData();
    // Set before the hand-over for the same reason as the id: the answer may come before the call
    // returns. A refusal withdraws it, so that it does not swallow the result of a later
    // deregistration.
    shared.setNotificationSkipForReREG(true);
    const bool taken = fidoclient::UafClient::processDeregistrationRequest(message, kSender);
    if (!taken) shared.takeSuppressedDeregistration();
    return taken;
}

bool PembloFidoClientInterface::discover() {
    return forTheRunningOperation([] { return fidoclient::UafClient::discover(kSender); });
}

Json PembloFidoClientInterface::processHanler(const std::optional<std::string>& resultUrl) {
    std::optional<Json> plain;
    // A missing URL, a URL that is not accepted, a missing "json" parameter and data that does not
    // open all leave plain empty and end in the one fallback below.
    if (resultUrl) {
        auto params = fidoclient::UafUtil::handleOpenURL(platform::Url::parse(*resultUrl));
        if (params) {
            auto json = params->find("json");
            if (json != params->end()) plain = fidoclient::UafUtil::parseSecuredClientData(json->second);
        }
    }
    Json result = Json::object();
    if (!plain || !plain->is_object()) {
        platform::logWarning(kPembloFidoClientInterfaceTag, "The FIDO client's result could not be read");
        result["errorCode"] = kUnreadableResult;
        result["vantrellStatusCode"] = uint64_t{0};
        return result;
    }
    result["errorCode"] = unsignedValue(*plain, "errorCode");
    result["vantrellStatusCode"] = unsignedValue(*plain, "vantrellStatusCode");
    auto discovery = plain->find("discoveryData");
    // The two optional keys are added only when the client sent them, so their absence stays
    // visible to the reader. The message is copied unchanged, while discovery data is rebuilt as
    // an authenticator list.
    if (discovery != plain->end()) result["discoveryData"] = parseDiscoverData(*discovery);
    auto message = plain->find("message");
    if (message != plain->end()) result["message"] = *message;
    return result;
}

int64_t PembloFidoClientInterface::convertToPembloErrorCode(uint64_t errorCode) {
    if (errorCode == 0) return 102200;
    // The unreadable result 255 becomes 212255. Zero is handled before this, since success has a
    // code outside this range.
    return 212000 + static_cast<int64_t>(errorCode);
}

Json PembloFidoClientInterface::parseDiscoverData(const Json& discoveryData) {
    Json entries = Json::array();
    // Data that is not an object or cannot be read gives a list without entries, not an error.
    // Null authenticators are skipped in the same spirit, and the others keep their order.
    if (discoveryData.is_object()) {
        auto data = fidoclient::ZOR_FIDO_DiscoveryData::fromJson(discoveryData);
        if (data) {
            for (const auto& authenticator : data->availableAuthenticators()) {
                if (!authenticator) continue;
                PembloProAuthenticator entry;
                entry.setAaid(authenticator->aaid());
                entry.setUserVerification(Json(authenticator->userVerification()));
                entries.push_back(entry.toDictionary());
            }
        }
    }
    PembloProAuthenticatorList list;
    list.setPembloAuthenticatorDatas(entries);
    return list.toDictionary();
}

}  // namespace pemblo
