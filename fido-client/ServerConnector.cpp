/*
 * Runs the relying party's exchange with its UAF server: builds the JSON bodies, posts them, reads
 * the answers into records and cancels a registration that the server did not accept. Requests go
 * from UafClient through ZOR_FIDO_DefaultConnector to postForText; responses first have the
 * client's message taken out of a successful document and wrapped with the caller's context.
 * Several layers travel as JSON text inside a JSON string, so each is parsed or written on its
 * own. The posts are synchronous and hold the calling thread. Local refusals, transport failures
 * and unreadable answers all come back as null or none.
 */
#include "fido-client/ServerConnector.h"

#include <limits>

#include "fido-client/Base64Url.h"
#include "fido-client/FidoStatus.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Url.h"

namespace fidoclient {

namespace {

constexpr const char kUafMediaType[] = "application/fido+uaf";
constexpr const char kUafContentType[] = "application/fido+uaf; charset=utf-8";

// A missing key, a JSON null and a value of another type all read as none; an empty string is kept
// as a present text.
std::optional<std::string> rpTextMember(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Numbers beyond the field's range keep the nearest value instead of wrapping.
template <class Int>
Int integerMember(const Json& object, const char* key) {
    auto it = object.find(key);
    // A number written as a string, such as "1200", also gives 0, so callers cannot tell an
    // unusable member from a real zero.
    if (it == object.end() || !it->is_number()) return 0;
    const double value = it->is_number_float() ? it->get<double>() : 0;
    // Unsigned has to be tested first, because is_number_integer is true for unsigned values too.
    // Read as int64_t, 9223372036854775808 would turn negative and end at the minimum instead of
    // the maximum.
    if (it->is_number_unsigned()) {
        const uint64_t u = it->get<uint64_t>();
        // For int32_t, 3000000000 is above 2147483647 and so becomes 2147483647.
        return u > static_cast<uint64_t>(std::numeric_limits<Int>::max()) ? std::numeric_limits<Int>::max()
                                                                          : static_cast<Int>(u);
    }
    if (it->is_number_integer()) {
        const int64_t i = it->get<int64_t>();
        if (i > static_cast<int64_t>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
        if (i < static_cast<int64_t>(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
        return static_cast<Int>(i);
    }
    // Only NaN differs from itself. It would fail both range tests below and reach the cast, which
    // is undefined for it.
    if (!(value == value)) return 0;
    // The comparison includes equality because the int64_t maximum rounds up to 2^63 as a double.
    // With a plain "greater than", exactly 2^63 would reach the cast and not fit.
    if (value >= static_cast<double>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
    if (value <= static_cast<double>(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
    // The fraction is cut off toward zero: 1200.9 gives 1200 and -1.5 gives -1.
    return static_cast<Int>(value);
}

std::optional<Json> parseObjectLogged(const std::optional<std::string>& text) {
    auto value = ZOR_FIDO_JsonParser::jsonParser(text);
    if (!value || !value->is_object()) {
        // jsonParser has already logged missing or malformed text, so only a well-formed value of
        // the wrong kind, such as an array, is logged here.
        if (value) platform::logError(kFidoLogTag, "Encountered error parsing: not a JSON object");
        return std::nullopt;
    }
    return value;
}

Json headerDictionary(const platform::HttpResponse& response) {
    Json headers = Json::object();
    for (const auto& [name, value] : response.headers) {
        // The value is looked up by name instead of taken from the loop, so a name that occurs
        // twice writes the same looked-up value twice. The loop's own value serves only when the
        // lookup finds none.
        auto joined = response.header(name);
        headers[name] = joined.value_or(value);
    }
    return headers;
}

// The response body as text, or none for a transport failure.
std::optional<std::string> postForText(const std::string& url, const std::string& body, Json& headers) {
    platform::HttpResponse response;
    auto data = ZOR_FIDO_DefaultConnector::sendSynchronousRequestData(
        ZOR_FIDO_DefaultConnector::postInit(url, body), &response);
    // Filled before the body is tested, so the caller's headers are replaced even when none is
    // returned.
    headers = headerDictionary(response);
    if (!data) return std::nullopt;
    return platform::textOf(*data);
}

bool userNameFits(const std::optional<std::string>& userName) {
    // Counts bytes, not characters: a two-byte UTF-8 letter takes two of the allowed length. A
    // missing name counts as 0 and is refused.
    const size_t length = userName ? userName->size() : 0;
    if (length >= 1 && length <= ZOR_FIDO_RpContext::kMaxUserNameBytes) return true;
    // The maximum in this message is fixed text and has to be changed together with
    // kMaxUserNameBytes.
    platform::logError(kFidoLogTag,
                       "Length of username is invalid(cur:" + std::to_string(length) + ", max:128)");
    return false;
}

uint16_t readLittleEndian16(const platform::Bytes& bytes, size_t at) {
    // The low byte comes first: 0x34 0x12 reads as 0x1234. The caller must make sure that at + 1
    // is still inside the buffer.
    return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

}  // namespace

// --- Relying-party context -------------------------------------------------------------------

std::shared_ptr<ZOR_FIDO_RpContext> ZOR_FIDO_RpContext::newBuilder(std::optional<std::string> userName) {
    auto context = std::make_shared<ZOR_FIDO_RpContext>();
    // Goes through the setter so that an empty name is stored as none; the longer builders inherit
    // this by starting from here.
    context->setUserName(std::move(userName));
    return context;
}

std::shared_ptr<ZOR_FIDO_RpContext> ZOR_FIDO_RpContext::newBuilder(std::optional<std::string> userName,
                                                                   std::optional<std::string> registrationData) {
    auto context = newBuilder(std::move(userName));
    context->setRegistrationData(std::move(registrationData));
    return context;
}

// Has a name of its own because its parameter types equal those of the two-argument newBuilder,
// which C++ could not tell apart as overloads.
std::shared_ptr<ZOR_FIDO_RpContext> ZOR_FIDO_RpContext::newBuilderWithTransactionData(
    std::optional<std::string> userName, std::optional<std::string> transactionData) {
    auto context = newBuilder(std::move(userName));
    context->setTransactionData(std::move(transactionData));
    return context;
}

// The second argument is the device id here but the registration data in the two-argument form, so
// adding or dropping an argument changes what the second one means.
std::shared_ptr<ZOR_FIDO_RpContext> ZOR_FIDO_RpContext::newBuilder(std::optional<std::string> userName,
                                                                   std::optional<std::string> deviceId,
                                                                   std::optional<std::string> registrationData) {
    auto context = newBuilder(std::move(userName), std::move(registrationData));
    context->setDeviceId(std::move(deviceId));
    return context;
}

ZOR_FIDO_RpContext& ZOR_FIDO_RpContext::build(std::optional<std::string> userName, std::optional<std::string> deviceId,
                                              std::optional<std::string> registrationData,
                                              std::optional<std::string> transactionData,
                                              std::optional<std::string> token, std::optional<Json> aaids,
                                              std::optional<std::string> policyId) {
    // Arguments without a value clear their fields. policyName_ is not among them and stays as it
    // was.
    setUserName(std::move(userName));
    deviceId_ = std::move(deviceId);
    registrationData_ = std::move(registrationData);
    transactionData_ = std::move(transactionData);
    token_ = std::move(token);
    aaids_ = std::move(aaids);
    policyId_ = std::move(policyId);
    return *this;
}

ZOR_FIDO_RpContext& ZOR_FIDO_RpContext::newBuild(std::optional<std::string> userName,
                                                 std::optional<std::string> deviceId,
                                                 std::optional<std::string> registrationData,
                                                 std::optional<std::string> transactionData,
                                                 std::optional<std::string> token, std::optional<Json> aaids,
                                                 std::optional<std::string> policyName) {
    // Passes no policy id, so a context filled this way selects its policy by name alone.
    build(std::move(userName), std::move(deviceId), std::move(registrationData), std::move(transactionData),
          std::move(token), std::move(aaids), std::nullopt);
    policyName_ = std::move(policyName);
    return *this;
}

void ZOR_FIDO_RpContext::setUserName(std::optional<std::string> name) {
    // Turns an empty name into none, so later code has one case to test and toJson leaves the key
    // out instead of sending an empty text.
    if (name && name->empty()) name.reset();
    userName_ = std::move(name);
}

std::optional<std::string> ZOR_FIDO_RpContext::toJson() const {
    // Only the upper limit is enforced here. A missing name is allowed and just omitted; the
    // request flows that need one check it with userNameFits.
    if (userName_ && userName_->size() > kMaxUserNameBytes) return std::nullopt;
    Json object = Json::object();
    // Absent values produce no key at all rather than a null, while an empty text is still
    // written.
    auto put = [&object](const char* key, const std::optional<std::string>& value) {
        if (value) object[key] = *value;
    };
    put("userName", userName_);
    put("deviceId", deviceId_);
    put("registrationData", registrationData_);
    put("transactionData", transactionData_);
    put("token", token_);
    put("policyId", policyId_);
    if (aaids_) object["aaids"] = *aaids_;
    put("policyName", policyName_);
    return platform::json::compact(object);
}

std::shared_ptr<ZOR_FIDO_RpContext> ZOR_FIDO_RpContext::fromJson(const std::optional<std::string>& body) {
    // Undoes the nesting made by toUafRequestJson. The body's "context" is a string holding an
    // object, whose "rpContext" is again a string holding the object with userName and the rest. A
    // layer given as a plain object instead of a string reads as missing, and the result is null.
    auto outer = parseObjectLogged(body);
    if (!outer) return nullptr;
    auto middle = parseObjectLogged(rpTextMember(*outer, "context"));
    if (!middle) return nullptr;
    auto inner = parseObjectLogged(rpTextMember(*middle, "rpContext"));
    if (!inner) return nullptr;
    auto context = std::make_shared<ZOR_FIDO_RpContext>();
    std::optional<Json> aaids;
    if (auto it = inner->find("aaids"); it != inner->end() && it->is_object()) aaids = *it;
    // A policy name takes precedence: when the context carries both a name and an id, the id is
    // dropped.
    auto policyName = rpTextMember(*inner, "policyName");
    if (policyName) {
        context->newBuild(rpTextMember(*inner, "userName"), rpTextMember(*inner, "deviceId"),
                          rpTextMember(*inner, "registrationData"), rpTextMember(*inner, "transactionData"),
                          rpTextMember(*inner, "token"), aaids, policyName);
    } else {
        context->build(rpTextMember(*inner, "userName"), rpTextMember(*inner, "deviceId"),
                       rpTextMember(*inner, "registrationData"), rpTextMember(*inner, "transactionData"),
                       rpTextMember(*inner, "token"), aaids, rpTextMember(*inner, "policyId"));
    }
    return context;
}

// --- Server records ---------------------------------------------------------------------------

std::shared_ptr<ZOR_FIDO_ReturnUafRequest> ZOR_FIDO_ReturnUafRequest::fromJson(const std::optional<std::string>& text) {
    // No text means that the transport failed, so this returns before the parser would log it as a
    // parsing error.
    if (!text) return nullptr;
    auto object = parseObjectLogged(text);
    if (!object) return nullptr;
    auto request = std::make_shared<ZOR_FIDO_ReturnUafRequest>();
    request->setStatusCode(integerMember<int32_t>(*object, "statusCode"));
    request->setLifetimeMillis(integerMember<int64_t>(*object, "lifetimeMillis"));
    request->setOperation(rpTextMember(*object, "op"));
    request->setUafRequest(rpTextMember(*object, "uafRequest"));
    // An empty dictionary stands in until the connector attaches the real headers, so a record
    // parsed from text alone still has an object here.
    request->setResponseHeader(Json::object());
    return request;
}

std::optional<std::string> ZOR_FIDO_SendUafResponse::toJson() const {
    // The stored text is the client's whole message object. Only its "uafProtocolMessage" member
    // goes to the server, so text that is no JSON object gives no body at all.
    auto message = uafResponse_ ? platform::json::parseObject(*uafResponse_) : std::nullopt;
    if (!message) return std::nullopt;
    Json body = Json::object();
    // The context is already JSON text and goes in as a string, inside an object that is itself
    // turned into a string. The server has to parse twice to reach it, just as for a request body.
    if (context_) body["context"] = platform::json::compact(Json{{"rpContext", *context_}});
    auto protocol = message->find("uafProtocolMessage");
    // A message without the member still yields a body, with "uafResponse" as null. A present
    // value is passed on unchanged, so protocol text stays a string and is not expanded.
    body["uafResponse"] = protocol == message->end() ? Json(nullptr) : *protocol;
    return platform::json::compact(body);
}

ZOR_FIDO_Token& ZOR_FIDO_Token::build(std::string type, std::string value) {
    type_ = std::move(type);
    value_ = std::move(value);
    return *this;
}

std::shared_ptr<ZOR_FIDO_ServerResponse> ZOR_FIDO_ServerResponse::fromJson(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    auto object = parseObjectLogged(text);
    if (!object) return nullptr;
    auto response = std::make_shared<ZOR_FIDO_ServerResponse>();
    response->setStatusCode(integerMember<int32_t>(*object, "statusCode"));
    response->setDescription(rpTextMember(*object, "description"));
    response->setLocation(rpTextMember(*object, "location"));
    response->setPostData(rpTextMember(*object, "postData"));
    auto tokens = object->find("additionalTokens");
    // Anything but an array becomes an empty one, so readers can loop over the tokens without
    // checking the kind.
    response->setAdditionalTokens(tokens != object->end() && tokens->is_array() ? *tokens : Json::array());
    response->setUAFRequest(rpTextMember(*object, "newUAFRequest"));
    response->setResponseHeader(Json::object());
    return response;
}

std::string ZOR_FIDO_ServerResponse::toNSString() const {
    // Absent texts print as "(null)", which keeps them apart from empty ones in a log.
    auto text = [](const std::optional<std::string>& value) { return value.value_or("(null)"); };
    return "statusCode : " + std::to_string(statusCode_) + "\ndescription : " + text(description_) +
           "\nlocation : " + text(location_) + "\npostData : " + text(postData_) +
           "\nadditionalTokens : " + platform::json::compact(additionalTokens_) +
           "\nnewUAFRequest : " + text(UAFRequest_);
}

std::optional<Json> ZOR_FIDO_JsonParser::jsonParser(const std::optional<std::string>& text) {
    if (!text) {
        platform::logError(kFidoLogTag, "Encountered error parsing: no text");
        return std::nullopt;
    }
    // Accepts every kind of JSON value. Callers that need an object check for it themselves, and
    // parseSendResponse relies on arrays getting through.
    auto value = platform::json::parse(*text);
    if (!value) platform::logError(kFidoLogTag, "Encountered error parsing: malformed JSON");
    return value;
}

// --- Bodies -----------------------------------------------------------------------------------

std::string ZOR_FIDO_UafProtocolParser::toUafRequestJson(const std::optional<std::string>& context,
                                                         const std::string& op) {
    Json body = Json::object();
    // Writes the two string layers that ZOR_FIDO_RpContext::fromJson takes apart again. Without a
    // context the key is left out and the body holds just "op".
    if (context) body["context"] = platform::json::compact(Json{{"rpContext", *context}});
    body["op"] = op;
    return platform::json::compact(body);
}

std::optional<std::string> ZOR_FIDO_UafProtocolParser::toUafResponseJson(const std::optional<std::string>& context,
                                                                         const std::string& clientResponse) {
    ZOR_FIDO_SendUafResponse response;
    response.setContext(context);
    response.setUafResponse(clientResponse);
    return response.toJson();
}

std::shared_ptr<ZOR_FIDO_ReturnUafRequest> UafUtil::fromUafRequestJson(const std::optional<std::string>& text) {
    return ZOR_FIDO_ReturnUafRequest::fromJson(text);
}

std::shared_ptr<ZOR_FIDO_ServerResponse> UafUtil::fromServerResponseJson(const std::optional<std::string>& text) {
    return ZOR_FIDO_ServerResponse::fromJson(text);
}

std::optional<std::string> UafUtil::toUafRequestJson(const std::optional<std::string>& context,
                                                     const std::string& operation) {
    // Stricter than the parser it calls, which would build a body without a context. The response
    // counterpart below does accept a missing context.
    if (!context) return std::nullopt;
    return ZOR_FIDO_UafProtocolParser::toUafRequestJson(context, operation);
}

std::optional<std::string> UafUtil::toUafResponseJson(const std::optional<std::string>& context,
                                                      const std::string& clientResponse) {
    return ZOR_FIDO_UafProtocolParser::toUafResponseJson(context, clientResponse);
}

// --- Connector --------------------------------------------------------------------------------

double ZOR_FIDO_DefaultConnector::getTimeout() { return UafUtil::timeoutSeconds(); }

// The timeout is one shared value kept by UafUtil. postInit copies it into each request as it is
// built, so a change affects later requests and not one already made.
void ZOR_FIDO_DefaultConnector::setTimeout(double seconds) { UafUtil::setTimeout(seconds); }

platform::HttpRequest ZOR_FIDO_DefaultConnector::postInit(const std::string& url, const std::string& body) {
    platform::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.setHeader("Accept", kUafMediaType);
    request.setHeader("Content-Type", kUafContentType);
    request.body = platform::bytesOf(body);
    request.timeoutSeconds = getTimeout();
    return request;
}

std::optional<platform::Bytes> ZOR_FIDO_DefaultConnector::sendSynchronousRequestData(
    const platform::HttpRequest& request, platform::HttpResponse* response) {
    // TLS 1.2 at least with the peer and host verified, as every session of the platform.
    platform::HttpResponse received = platform::HttpSession::shared().send(request);
    std::optional<platform::Bytes> body;
    // The body is handed on without sorting answers by HTTP status here; whether the server
    // accepted is read later from "statusCode" in the JSON. A status of 0 counts as no answer.
    if (received.ok() && received.status != 0) body = received.body;
    // Must come last: the move empties the received response, and the body has been copied out of
    // it by then. Callers that need no headers can pass null.
    if (response) *response = std::move(received);
    return body;
}

std::shared_ptr<ZOR_FIDO_ReturnUafRequest> ZOR_FIDO_DefaultConnector::post(const std::string& url,
                                                                          const std::string& body) {
    Json headers;
    auto request = ZOR_FIDO_ReturnUafRequest::fromJson(postForText(url, body, headers));
    // Attached after parsing, because fromJson resets the headers to an empty dictionary. With an
    // unreadable answer there is no record, and the headers are lost with it.
    if (request) request->setResponseHeader(headers);
    return request;
}

std::shared_ptr<ZOR_FIDO_ReturnUafRequest> ZOR_FIDO_DefaultConnector::getUafRequest(
    const std::string& url, const std::optional<std::string>& body) {
    // Without a body nothing is sent.
    if (!body) return nullptr;
    return post(url, *body);
}

std::shared_ptr<ZOR_FIDO_ReturnUafRequest> ZOR_FIDO_DefaultConnector::getRegistrationRequest(
    const std::string& url, const std::optional<std::string>& body) {
    // Registration, authentication and deregistration requests share one route. What tells them
    // apart for the server is the URL and the body, both supplied by the caller.
    return getUafRequest(url, body);
}

std::shared_ptr<ZOR_FIDO_ReturnUafRequest> ZOR_FIDO_DefaultConnector::getAuthenticationRequest(
    const std::string& url, const std::optional<std::string>& body) {
    return getUafRequest(url, body);
}

std::shared_ptr<ZOR_FIDO_ReturnUafRequest> ZOR_FIDO_DefaultConnector::getDeregistrationRequest(
    const std::string& url, const std::optional<std::string>& body) {
    return getUafRequest(url, body);
}

std::shared_ptr<ZOR_FIDO_ServerResponse> ZOR_FIDO_DefaultConnector::postResponse(const std::string& url,
                                                                                const std::string& body) {
    Json headers;
    auto response = ZOR_FIDO_ServerResponse::fromJson(postForText(url, body, headers));
    if (response) response->setResponseHeader(headers);
    return response;
}

std::shared_ptr<ZOR_FIDO_ServerResponse> ZOR_FIDO_DefaultConnector::sendUafResponse(
    const std::string& url, const std::string& clientResponse, const std::optional<std::string>& context) {
    // The body is built before any network traffic. A client response that is no JSON object gives
    // null here, the same result as an unreachable server.
    auto body = ZOR_FIDO_UafProtocolParser::toUafResponseJson(context, clientResponse);
    if (!body) return nullptr;
    return postResponse(url, *body);
}

bool ZOR_FIDO_DefaultConnector::getDeregistrationResponse(const std::optional<Json>& document) {
    // Involves no server: it reads the result code from the document passed in.
    return UafClient::getResultCode(document) == kUafNoError;
}

// --- Registration cancel ----------------------------------------------------------------------

std::optional<platform::Bytes> ZOR_FIDO_RegistrationCanceler::parseAssertionDataWithTagID(uint16_t tag,
                                                                                        const std::string& assertion) {
    auto bytes = base64UrlDecode(assertion);
    // Four bytes are the smallest possible entry, a two-byte tag and a two-byte length with no
    // value. The check also keeps size() - 2 below from wrapping around.
    if (!bytes || bytes->size() < 4) return std::nullopt;
    // The last occurrence: searched from the end, as the tag's value bytes can repeat it.
    for (size_t at = bytes->size() - 2; ; --at) {
        if (readLittleEndian16(*bytes, at) == tag) {
            // Proves that the length field is inside the buffer before it is read, and that the
            // subtraction in the next test cannot go below zero. A match that does not fit ends
            // the search with none.
            if (at + 4 > bytes->size()) return std::nullopt;
            const size_t length = readLittleEndian16(*bytes, at + 2);
            if (length > bytes->size() - at - 4) return std::nullopt;
            return platform::Bytes(bytes->begin() + static_cast<std::ptrdiff_t>(at + 4),
                                   bytes->begin() + static_cast<std::ptrdiff_t>(at + 4 + length));
        }
        if (at == 0) break;
    }
    return std::nullopt;
}

std::string ZOR_FIDO_RegistrationCanceler::toDeregUafRequestJson(const std::vector<Key>& keys,
                                                                 const std::string& appId, const Json& upv) {
    Json authenticators = Json::array();
    for (const auto& key : keys) authenticators.push_back(Json{{"aaid", key.aaid}, {"keyID", key.keyId}});
    // Reading a missing key through a const Json is undefined, so its presence is tested first. A
    // missing version part is sent as null.
    Json major = upv.is_object() && upv.contains("major") ? upv["major"] : Json(nullptr);
    Json minor = upv.is_object() && upv.contains("minor") ? upv["minor"] : Json(nullptr);
    // The array is spelled out because a braced list takes its kind from its contents, and a UAF
    // message must be an array even with a single request in it.
    Json message = Json::array({Json{{"header", Json{{"upv", Json{{"major", major}, {"minor", minor}}},
                                                     {"op", "Dereg"},
                                                     {"appID", appId}}},
                                     {"authenticators", authenticators}}});
    // The array goes in as text, giving an object whose "uafProtocolMessage" is a string. That is
    // the same shape as the client's own messages, so ZOR_FIDO_UafMessage can carry it.
    return platform::json::compact(Json{{"uafProtocolMessage", platform::json::compact(message)}});
}

std::optional<std::string> ZOR_FIDO_RegistrationCanceler::parseSendResponse(
    const std::optional<std::string>& uafResponse) {
    auto message = parseObjectLogged(uafResponse);
    if (!message) return std::nullopt;
    // Uses the general parser because the inner text is an array, which parseObjectLogged would
    // refuse.
    auto responses = ZOR_FIDO_JsonParser::jsonParser(rpTextMember(*message, "uafProtocolMessage"));
    // The order matters: the first element may be touched only once the value is known to be a
    // non-empty array.
    if (!responses || !responses->is_array() || responses->empty() || !(*responses)[0].is_object()) {
        // Logged only when the text did parse, as jsonParser has already reported the other
        // failures.
        if (responses) platform::logError(kFidoLogTag, "Encountered error parsing: no registration response");
        return std::nullopt;
    }
    const Json& first = (*responses)[0];
    std::vector<Key> keys;
    if (auto assertions = first.find("assertions"); assertions != first.end() && assertions->is_array()) {
        for (const auto& entry : *assertions) {
            // An entry that cannot be used is skipped, not fatal, so the remaining keys can still
            // be cancelled.
            if (!entry.is_object()) continue;
            auto assertion = rpTextMember(entry, "assertion");
            if (!assertion) continue;
            auto aaid = parseAssertionDataWithTagID(kTagAaid, *assertion);
            auto keyId = parseAssertionDataWithTagID(kTagKeyId, *assertion);
            // An entry without its key id would ask the authenticator to drop every key of
            // the AAID: an unreadable assertion is left out instead.
            if (!aaid || !keyId || keyId->empty()) continue;
            std::string aaidText = platform::textOf(*aaid);
            // The AAID is placed into JSON as text, which has to be valid UTF-8.
            if (!platform::isValidUtf8(aaidText)) continue;
            // The key id is raw bytes and is encoded again, since JSON cannot hold them directly.
            keys.push_back(Key{aaidText, base64UrlEncode(*keyId)});
        }
    }
    // None tells the caller that there is nothing to cancel, instead of handing it a request with
    // an empty authenticator list.
    if (keys.empty()) return std::nullopt;
    Json header = first.contains("header") && first["header"].is_object() ? first["header"] : Json::object();
    std::string appId = rpTextMember(header, "appID").value_or("");
    // The cancel request repeats the protocol version given in the registration response's header.
    Json upv = header.contains("upv") ? header["upv"] : Json(nullptr);
    return toDeregUafRequestJson(keys, appId, upv);
}

bool ZOR_FIDO_ClientInstallManager::installClient() {
    // No separate client app is offered: the link held is a single space, which is no URL,
    // so there is nothing to open.
    return false;
}

// --- UafClient server flows -------------------------------------------------------------------

std::shared_ptr<ZOR_FIDO_ReturnUafRequest> UafClient::getRegistrationRequest(const std::string& url,
                                                                            const std::optional<std::string>& body) {
    if (!body) return nullptr;
    // The context is parsed only to check the user name before going online. The body is then
    // posted exactly as the caller gave it, not rebuilt from the parsed fields.
    auto context = ZOR_FIDO_RpContext::fromJson(body);
    if (!context || !userNameFits(context->userName())) return nullptr;
    return ZOR_FIDO_DefaultConnector::getRegistrationRequest(url, body);
}

std::shared_ptr<ZOR_FIDO_ReturnUafRequest> UafClient::getAuthenticationRequest(const std::string& url,
                                                                              const std::optional<std::string>& body) {
    // The body is not parsed on this path, so a context without a user name goes through to the
    // server.
    if (!body) return nullptr;
    return ZOR_FIDO_DefaultConnector::getAuthenticationRequest(url, body);
}

std::shared_ptr<ZOR_FIDO_ReturnUafRequest> UafClient::getDeregistrationRequest(const std::string& url,
                                                                              const std::optional<std::string>& body) {
    if (!body) return nullptr;
    auto context = ZOR_FIDO_RpContext::fromJson(body);
    if (!context) return nullptr;
    // Comparing with none also covers an empty user name, which setUserName has already turned
    // into none.
    if (!context->userName() && !context->deviceId()) {
        platform::logError(kFidoLogTag, "userName and deviceId is empty");
        return nullptr;
    }
    if (!userNameFits(context->userName())) return nullptr;
    return ZOR_FIDO_DefaultConnector::getDeregistrationRequest(url, body);
}

namespace {

std::optional<std::string> acceptedMessage(const std::optional<Json>& document) {
    // The code test must stay first. The object test dereferences the document, so it relies on
    // getResultCode giving some other code when there is no document.
    if (UafClient::getResultCode(document) != kUafNoError || !document->is_object()) return std::nullopt;
    return rpTextMember(*document, "message");
}

}  // namespace

std::shared_ptr<ZOR_FIDO_ServerResponse> UafClient::sendRegistrationResponse(
    const std::string& url, const std::optional<Json>& document, const std::optional<std::string>& context) {
    // A document that reports a failure, or has no message text, ends here with null: nothing is
    // sent and nothing is cancelled.
    auto message = acceptedMessage(document);
    if (!message) return nullptr;
    auto response = ZOR_FIDO_DefaultConnector::sendUafResponse(url, *message, context);
    // Only this status keeps the key. Every other status, a missing answer and an unreadable one
    // go on to the cancel below.
    if (response && response->statusCode() == ZOR_FIDO_ServerResponse::kAccepted) return response;

    // Refused, or no answer: the new key must not stay registered on the device alone.
    auto dereg = ZOR_FIDO_RegistrationCanceler::parseSendResponse(message);
    // Without a readable key in the message no cancel can be addressed, so the server's answer is
    // returned as it is.
    if (!dereg) return response;
    auto uafMessage = ZOR_FIDO_UafMessage::fromJson(dereg);
    // The sender is read at this point, after the server exchange, and an empty text is passed
    // when none is recorded. A null transport means that no cancel is started.
    auto transport = ZOR_FIDO_Operations::processUafOperation(uafMessage, lastRegistrationSender().value_or(""),
                                                              "Dereg");
    if (transport) ZOR_FIDO_ClientConnector::sendOpenURLforRegCancel(transport);
    // The caller gets the server's own answer, or null if there was none. Whether a cancel was
    // started is not reported.
    return response;
}

std::shared_ptr<ZOR_FIDO_ServerResponse> UafClient::sendAuthenticationResponse(
    const std::string& url, const std::optional<Json>& document, const std::optional<std::string>& context) {
    auto message = acceptedMessage(document);
    if (!message) return nullptr;
    // A refusal needs no clean-up here, as authentication creates no key on the device.
    return ZOR_FIDO_DefaultConnector::sendUafResponse(url, *message, context);
}

}  // namespace fidoclient
