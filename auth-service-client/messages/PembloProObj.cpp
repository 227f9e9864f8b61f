/*
 * Builds the request bodies of both phases from the running operation's shared data and, for the
 * second phase, from the server's first reply. Each builder first records the name of its body as
 * the API request type in PembloSharedData, so that shared value names the body built last. The
 * received parameters must be in place before a builder runs, because they are read at that moment
 * and not passed in. A null reply is tolerated: the fields taken from it then become null, and the
 * list of assertions becomes empty.
 */
#include "auth-service-client/messages/PembloProObj.h"

#include "auth-service-client/parameters/PembloConstants.h"
#include "auth-service-client/parameters/PembloSharedData.h"
#include "auth-service-client/protocol/PembloProUtils.h"

namespace pemblo {

namespace {

std::string received(const char* key) { return PembloSharedData::sharedData().getReceivedAppParametesText(key); }

std::optional<Json> targets() { return PembloSharedData::sharedData().getReceivedAppParametersArray(param::kTargetAuthenticators); }

// An extension that is not an object is treated as absent, since the bodies declare the field as
// an object and the setters do not check kinds. It is then written as null.
std::optional<Json> extension() {
    auto e = PembloSharedData::sharedData().getExtension();
    if (e && !e->is_object()) return std::nullopt;
    return e;
}

}  // namespace

Json PembloProObj::assertions(const std::string& type, const Json& value) {
    // The explicit array call keeps the list form for a single entry, and the pairs in braces
    // become the object inside it.
    return Json::array({Json{{"type", type}, {"value", value}}});
}

Json PembloProObj::responseAssertions(const std::optional<Json>& pembloPolicy, const std::optional<Json>& fidoMessage) {
    size_t n = 0;
    // The checks run from left to right, so the first element is touched only when the list is
    // known to have one. For a policy [[a, b], [c]] n is 2: only the first alternative counts, and
    // c adds nothing.
    if (pembloPolicy && pembloPolicy->is_array() && !pembloPolicy->empty() && (*pembloPolicy)[0].is_array()) {
        n = (*pembloPolicy)[0].size();
    }
    // Starting from an explicit empty array makes n = 0 give [] and not null.
    Json list = Json::array();
    for (size_t i = 0; i < n; ++i) list.push_back(Json{{"type", "UAF"}, {"value", fidoMessage.value_or(nullptr)}});
    return list;
}

std::shared_ptr<PembloProRegReqReq> PembloProObj::regReqReq() {
    PembloSharedData::sharedData().setApiReqType(std::string("PembloProRegReqReq"));
    auto body = std::make_shared<PembloProRegReqReq>();
    body->setAction(std::string(kOperationRegistration));
    body->setOrganization(std::string());
    body->setPhase(std::string("REQUEST"));
    body->setServiceId(received(param::kServiceId));
    body->setSystem(received(param::kApp));
    body->setUsername(received(param::kUsername));
    body->setDeviceId(received(param::kDeviceId));
    body->setClientId(received(param::kClientId));
    // An absent code arrives as "", which is stored as a value, so the key is written as ""
    // although the table calls it optional.
    body->setAuthorizationCode(received(param::kAuthorizationCode));
    body->setTargetAuthenticators(targets());
    return body;
}

std::shared_ptr<PembloProRegResReq> PembloProObj::regResReq(const std::shared_ptr<PembloProRegReqRes>& reply,
                                                            const Json& /*unused*/) {
    PembloSharedData::sharedData().setApiReqType(std::string("PembloProRegResReq"));
    auto body = std::make_shared<PembloProRegResReq>();
    body->setSystem(received(param::kApp));
    body->setUsername(received(param::kUsername));
    body->setContextId(reply ? reply->contextId() : std::nullopt);
    body->setServiceId(received(param::kServiceId));
    // The value sent is whatever reply->fidoMessage() holds at this moment, so the reply must
    // carry the message meant for the server before this method is called.
    body->setAssertions(responseAssertions(reply ? reply->pembloPolicy() : std::nullopt,
                                           reply ? reply->fidoMessage() : std::nullopt));
    body->setDeviceId(received(param::kDeviceId));
    body->setOrganization(std::string());
    body->setTargetAuthenticators(targets());
    body->setPhase(std::string("RESPONSE"));
    body->setAction(std::string(kOperationRegistration));
    // The field is required text, so clearing it still writes "assertion": null; the results
    // travel in the assertions list.
    body->setAssertion(std::nullopt);
    body->setExtension(extension());
    body->setPushRegId(std::string("test"));
    return body;
}

std::shared_ptr<PembloProAuthReqReq> PembloProObj::authReqReq() {
    PembloSharedData::sharedData().setApiReqType(std::string("PembloProAuthReqReq"));
    auto body = std::make_shared<PembloProAuthReqReq>();
    // The action comes from getActionType and not from a constant as in the other builders, so
    // this body's action can differ from the fixed one authResReq sends.
    body->setAction(PembloProUtils::getActionType());
    body->setDeviceId(received(param::kDeviceId));
    body->setOrganization(std::string());
    body->setPhase(std::string("REQUEST"));
    body->setServiceId(received(param::kServiceId));
    body->setSystem(received(param::kApp));
    body->setUsername(received(param::kUsername));
    body->setTargetAuthenticators(targets());
    body->setTxData(received(param::kTxData));
    body->setTcType(received(param::kTcType));
    body->setOtpId(received(param::kOtpId));
    // The token is looked up by the received username. Without one the setter is not called, and
    // the optional key stays out of the body.
    if (auto token = PembloProUtils::getSsoToken(received(param::kUsername))) body->setSsoToken(token->ID_TOKEN);
    body->setAssertions(assertions("UAF", Json("UAFTEST")));
    body->setExtension(extension());
    return body;
}

std::shared_ptr<PembloProAuthResReq> PembloProObj::authResReq(const std::shared_ptr<PembloProAuthReqRes>& reply,
                                                              const Json& /*message*/, const Json& /*password*/) {
    PembloSharedData::sharedData().setApiReqType(std::string("PembloProAuthResReq"));
    auto body = std::make_shared<PembloProAuthResReq>();
    body->setAction(std::string(kOperationAuthentication));
    body->setOrganization(std::string());
    body->setAssertions(responseAssertions(reply ? reply->pembloPolicy() : std::nullopt,
                                           reply ? reply->fidoMessage() : std::nullopt));
    // Both this code and the contextId must come from the reply to the first request of the same
    // authentication, as they are what links the two bodies.
    body->setAuthorizationCode(reply ? reply->authorizationCode() : std::nullopt);
    body->setContextId(reply ? reply->contextId() : std::nullopt);
    body->setDeviceId(received(param::kDeviceId));
    body->setPhase(std::string("RESPONSE"));
    body->setSystem(received(param::kApp));
    body->setUsername(received(param::kUsername));
    body->setOtpId(received(param::kOtpId));
    body->setServiceId(received(param::kServiceId));
    return body;
}

std::shared_ptr<PembloProDeregReqReq> PembloProObj::deregReqReq() {
    PembloSharedData::sharedData().setApiReqType(std::string("PembloProDeregReqReq"));
    auto body = std::make_shared<PembloProDeregReqReq>();
    body->setAction(std::string(kOperationDeregistration));
    body->setOrganization(std::string());
    body->setSystem(received(param::kApp));
    body->setUsername(received(param::kUsername));
    body->setDeviceId(received(param::kDeviceId));
    body->setServiceId(received(param::kServiceId));
    body->setTargetAuthenticators(targets());
    body->setPhase(std::string("REQUEST"));
    return body;
}

std::shared_ptr<PembloProDeregResReq> PembloProObj::deregResReq(const std::shared_ptr<PembloProDeregReqRes>& reply,
                                                                const Json& /*message*/, const Json& /*password*/) {
    PembloSharedData::sharedData().setApiReqType(std::string("PembloProDeregResReq"));
    auto body = std::make_shared<PembloProDeregResReq>();
    body->setSystem(received(param::kApp));
    body->setUsername(received(param::kUsername));
    body->setDeviceId(received(param::kDeviceId));
    body->setServiceId(received(param::kServiceId));
    body->setTargetAuthenticators(targets());
    // An empty object counts as a value, so without a matching request the body carries
    // "assertion": {} instead of omitting the key.
    Json assertion = Json::object();
    auto nested = reply ? reply->nestedRequests() : std::nullopt;
    // The object test must come before value(), which throws on anything but an object. A missing
    // type yields null, which does not equal "UAF". With [{"type": "UAF"}, {"type": "X"}] the
    // first entry matches and the second is not looked at.
    if (nested && nested->is_array() && !nested->empty() && (*nested)[0].is_object() &&
        (*nested)[0].value("type", Json()) == Json("UAF")) {
        // Using reply without a check is valid here, because nested can hold a list only when
        // reply is not null.
        assertion = Json{{"type", "UAF"}, {"value", reply->fidoMessage().value_or(nullptr)}};
    }
    body->setAssertion(assertion);
    body->setContextId(reply ? reply->contextId() : std::nullopt);
    body->setOrganization(std::string());
    body->setAction(std::string(kOperationDeregistration));
    body->setPhase(std::string("RESPONSE"));
    body->setExtension(extension());
    return body;
}

}  // namespace pemblo
