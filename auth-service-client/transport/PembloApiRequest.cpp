/*
 * Carries out the server calls of the operations, one exchange per method, and waits for the
 * answer on the calling thread. The request and response phases share phase(): a body from
 * PembloProObj goes through requestOperation, and the answer passes acceptedReply before it
 * becomes a model. A response phase builds its body from the model that the request phase
 * returned, so the two run in that order. The authenticator list and the signature check put their
 * own URL together and return the JSON without that acceptance step. Parameters come from the
 * shared data at the time of the call.
 */
#include "auth-service-client/transport/PembloApiRequest.h"

#include "auth-service-client/fido-bridge/PembloFidoClientInterface.h"
#include "auth-service-client/messages/PembloProObj.h"
#include "auth-service-client/parameters/PembloConstants.h"
#include "auth-service-client/parameters/PembloSharedData.h"
#include "auth-service-client/protocol/PembloProUtils.h"
#include "auth-service-client/transport/PembloProtocols.h"
#include "auth-service-client/util/JsonText.h"
#include "platform/foundation/Log.h"

namespace pemblo {

namespace {

constexpr char kPembloApiRequestTag[] = "PembloApiRequest";

// The flag picks the path and the query of the same phase together. The path's ending matters
// beyond the address, since requestOperation seals by it. Null means a refused reply or a failed
// import; a failed exchange normally gives a model that holds just a status.
template <class Model>
std::shared_ptr<Model> phase(const Json& body, bool request) {
    auto& shared = PembloSharedData::sharedData();
    const std::string path = PembloProUtils::getUri(request ? "req" : "res");
    auto query = request ? shared.getRequestParam() : shared.getResponseParam();
    Json reply = PembloProtocols::requestOperation(body, path, query);
    // Status-only replies made by the transport pass through here as well, so the rewrite block
    // sees them too.
    auto accepted = PembloApiRequest::acceptedReply(reply);
    if (!accepted) return nullptr;
    auto model = Model::fromDictionary(*accepted);
    if (!model) platform::logWarning(kPembloApiRequestTag, "The reply does not import");
    return model;
}

}  // namespace

// Rewriting comes before the checks, so the block can turn a reply that would be refused into one
// that is accepted, and the other way round.
std::optional<Json> PembloApiRequest::acceptedReply(const Json& reply) {
    Json current = reply;
    if (auto rewrite = PembloSharedData::sharedData().getResponseProperties()) {
        // Once a block is set its answer is binding: none, or text that does not parse, refuses
        // the reply and does not fall back to the original.
        auto rewritten = rewrite(platform::json::compact(current));
        if (!rewritten) return std::nullopt;
        auto parsed = parseOutsideJson(*rewritten);
        if (!parsed) return std::nullopt;
        current = std::move(*parsed);
    }
    if (!current.is_object()) return std::nullopt;
    return PembloProUtils::filterAbnormalError(current);
}

std::shared_ptr<PembloProRegReqRes> PembloApiRequest::regRequestRequest() {
    return phase<PembloProRegReqRes>(PembloProObj::regReqReq()->toDictionary(), true);
}

std::shared_ptr<PembloProRegResRes> PembloApiRequest::regResponseRequest(
    const std::shared_ptr<PembloProRegReqRes>& request, const Json& /*message*/) {
    auto reply = phase<PembloProRegResRes>(PembloProObj::regResReq(request)->toDictionary(), false);
    // A reply with any other status is returned as it is and starts no deregistration.
    if (reply && reply->pembloStatusCode() == kStatusSuccess) {
        auto next = reply->nextRequests();
        if (next && next->is_array()) {
            for (const auto& entry : *next) {
                // The object check has to come first, because value() throws on anything else. An
                // entry without a type yields null, which differs from "UAF", and is skipped.
                if (!entry.is_object() || entry.value("type", Json()) != Json("UAF")) continue;
                auto value = entry.find("value");
                // A "UAF" entry whose value is missing or is not a string is still handed on, with
                // no message.
                std::optional<std::string> message;
                if (value != entry.end() && value->is_string()) message = value->get<std::string>();
                PembloFidoClientInterface::processDeregistration(message, true);
            }
        }
    }
    return reply;
}

// Serves confirmations too: the shared operation turns the path into the confirm one and sets the
// action in the body, with no branch here.
std::shared_ptr<PembloProAuthReqRes> PembloApiRequest::authRequestRequest() {
    return phase<PembloProAuthReqRes>(PembloProObj::authReqReq()->toDictionary(), true);
}

std::shared_ptr<PembloProAuthResRes> PembloApiRequest::authResponseRequest(
    const std::shared_ptr<PembloProAuthReqRes>& request, const Json& /*message*/, const Json& /*password*/) {
    return phase<PembloProAuthResRes>(PembloProObj::authResReq(request)->toDictionary(), false);
}

std::shared_ptr<PembloProDeregReqRes> PembloApiRequest::deregRequestRequest() {
    return phase<PembloProDeregReqRes>(PembloProObj::deregReqReq()->toDictionary(), true);
}

std::shared_ptr<PembloProDeregResRes> PembloApiRequest::deregResponseRequest(
    const std::shared_ptr<PembloProDeregReqRes>& request, const Json& /*message*/) {
    return phase<PembloProDeregResRes>(PembloProObj::deregResReq(request)->toDictionary(), false);
}

Json PembloApiRequest::getAuthenticatorRequest(const Json& body) {
    auto& shared = PembloSharedData::sharedData();
    std::string path;
    if (auto custom = shared.getRequestPath()) {
        // A custom path keeps its slashes. The user name in the default path must stay one
        // segment, so "kim/../x" becomes "kim%2F..%2Fx" there.
        path = PembloProtocols::encodePath(*custom);
    } else {
        path = "pemblo/v2/users/" + PembloProtocols::encodeSegment(shared.getReceivedAppParametesText(param::kUsername)) +
               "/authenticators";
    }
    std::optional<std::string> query = shared.getRequestParam();
    // A shared query replaces the default one completely; the device id is not added to it.
    if (!query) {
        query = "deviceId=" + PembloProtocols::encodeComponent(shared.getReceivedAppParametesText(param::kDeviceId));
    }
    platform::HttpRequest request;
    request.method = "POST";
    request.url = PembloProtocols::buildUrl(
        {shared.getReceivedAppParametesText(param::kTenant), shared.getReceivedAppParametesText(param::kApp)}, path,
        query);
    PembloProtocols::applyHeaders(request);
    auto text = PembloProtocols::bodyText(body);
    // A body that is not valid UTF-8 is not sent, and the caller gets an empty object without a
    // status.
    if (!text) return Json::object();
    request.body = platform::bytesOf(*text);
    // Leaves out requestOperation, so even a custom path that ends in "res" is not sealed.
    return PembloProtocols::plainReply(PembloProtocols::send(std::move(request)));
}

Json PembloApiRequest::verifyRequest(const Json& arguments) {
    auto& shared = PembloSharedData::sharedData();
    // Gives an empty string for a missing or non-text argument and when the arguments are no
    // object; the parameter is then still sent, without a value.
    auto argument = [&arguments](const char* key) {
        if (!arguments.is_object()) return std::string();
        auto it = arguments.find(key);
        return it != arguments.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    // An array keeps the parameters in this order in the query.
    const std::pair<const char*, std::string> pairs[] = {
        {"userId", shared.getUserId().value_or("")},
        {"systemId", shared.getReceivedAppParametesText("system")},
        {"deviceId", shared.getReceivedAppParametesText(param::kDeviceId)},
        {"clientId", shared.getReceivedAppParametesText(param::kClientId)},
        {"verifyData", argument("verify")},
        {"token", argument("token")}};
    std::string query;
    for (const auto& [name, value] : pairs) {
        if (!query.empty()) query += "&";
        // Each value is escaped on its own before joining, so "a&b" becomes "a%26b" and cannot
        // start another parameter.
        query += std::string(name) + "=" + PembloProtocols::encodeComponent(value);
    }
    platform::HttpRequest request;
    request.method = "GET";
    request.url = PembloProtocols::buildUrl(
        {shared.getReceivedAppParametesText(param::kTenant), shared.getReceivedAppParametesText(param::kApp)},
        "verify/signature", query);
    return PembloProtocols::plainReply(PembloProtocols::send(std::move(request)));
}

}  // namespace pemblo
