#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fido-client/RelyingParty.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Http.h"
#include "platform/foundation/Json.h"

// The relying-party side's own connection to a FIDO UAF server: fetch a UAF request, post
// the client's UAF response, and when the server refuses a registration, deregister the new
// key again through the in-process client. Every call blocks its thread until the answer or
// the connector's time-out (UafUtil::setTimeout); never call from the main thread.
namespace fidoclient {

#define FIDOSC_FIELD(Type, name, setter)                     \
public:                                                      \
    const Type& name() const { return name##_; }             \
    void setter(Type value) { name##_ = std::move(value); }  \
                                                             \
private:                                                     \
    Type name##_ {}

// The relying party's context that travels, as text inside text, in a request body.
class ZOR_FIDO_RpContext {
public:
    // A user name of more UTF-8 bytes than this is refused.
    static constexpr size_t kMaxUserNameBytes = 127;

    static std::shared_ptr<ZOR_FIDO_RpContext> newBuilder(std::optional<std::string> userName);
    static std::shared_ptr<ZOR_FIDO_RpContext> newBuilder(std::optional<std::string> userName,
                                                          std::optional<std::string> registrationData);
    static std::shared_ptr<ZOR_FIDO_RpContext> newBuilderWithTransactionData(std::optional<std::string> userName,
                                                                             std::optional<std::string> transactionData);
    static std::shared_ptr<ZOR_FIDO_RpContext> newBuilder(std::optional<std::string> userName,
                                                          std::optional<std::string> deviceId,
                                                          std::optional<std::string> registrationData);
    // Fills every field; the last one is the policy id.
    ZOR_FIDO_RpContext& build(std::optional<std::string> userName, std::optional<std::string> deviceId,
                              std::optional<std::string> registrationData, std::optional<std::string> transactionData,
                              std::optional<std::string> token, std::optional<Json> aaids,
                              std::optional<std::string> policyId);
    // The same, ending with the policy name.
    ZOR_FIDO_RpContext& newBuild(std::optional<std::string> userName, std::optional<std::string> deviceId,
                                 std::optional<std::string> registrationData,
                                 std::optional<std::string> transactionData, std::optional<std::string> token,
                                 std::optional<Json> aaids, std::optional<std::string> policyName);

    // The fields that are set, as compact JSON; none for a user name over 127 bytes.
    std::optional<std::string> toJson() const;
    // Reads a request body {"context": "{\"rpContext\": \"<context JSON>\"}", ...}: a policy
    // name, when present, is taken instead of the policy id. None when a level is no JSON.
    static std::shared_ptr<ZOR_FIDO_RpContext> fromJson(const std::optional<std::string>& body);

    const std::optional<std::string>& userName() const { return userName_; }
    // An empty user name is kept as none.
    void setUserName(std::optional<std::string> name);

    FIDOSC_FIELD(std::optional<std::string>, deviceId, setDeviceId);
    FIDOSC_FIELD(std::optional<std::string>, registrationData, setRegistrationData);
    FIDOSC_FIELD(std::optional<std::string>, transactionData, setTransactionData);
    FIDOSC_FIELD(std::optional<std::string>, token, setToken);
    FIDOSC_FIELD(std::optional<std::string>, policyId, setPolicyId);
    FIDOSC_FIELD(std::optional<Json>, aaids, setAaids);
    FIDOSC_FIELD(std::optional<std::string>, policyName, setPolicyName);

private:
    std::optional<std::string> userName_;
};

// The server's answer to a request fetch.
class ZOR_FIDO_ReturnUafRequest {
public:
    // None (logged) for a text that is no JSON object, or no text.
    static std::shared_ptr<ZOR_FIDO_ReturnUafRequest> fromJson(const std::optional<std::string>& text);

    FIDOSC_FIELD(int32_t, statusCode, setStatusCode);
    FIDOSC_FIELD(int64_t, lifetimeMillis, setLifetimeMillis);
    FIDOSC_FIELD(std::optional<std::string>, operation, setOperation);
    FIDOSC_FIELD(std::optional<std::string>, uafRequest, setUafRequest);
    // The HTTP answer's header fields.
    FIDOSC_FIELD(Json, responseHeader, setResponseHeader);
};

// The body that posts a UAF response.
class ZOR_FIDO_SendUafResponse {
public:
    FIDOSC_FIELD(std::optional<std::string>, context, setContext);
    // The client's UAF response message text {"uafProtocolMessage": ...}.
    FIDOSC_FIELD(std::optional<std::string>, uafResponse, setUafResponse);

public:
    // {"context": "{\"rpContext\":<context>}", "uafResponse": <its uafProtocolMessage>};
    // none when the response message is no JSON object.
    std::optional<std::string> toJson() const;
};

class ZOR_FIDO_Token {
public:
    ZOR_FIDO_Token& build(std::string type, std::string value);
    FIDOSC_FIELD(std::string, type, setType);
    FIDOSC_FIELD(std::string, value, setValue);
};

// The server's answer to a posted response; status 1200 means accepted.
class ZOR_FIDO_ServerResponse {
public:
    static constexpr int32_t kAccepted = 1200;

    static std::shared_ptr<ZOR_FIDO_ServerResponse> fromJson(const std::optional<std::string>& text);
    // A labelled dump for logs; not a wire format.
    std::string toNSString() const;

    FIDOSC_FIELD(int32_t, statusCode, setStatusCode);
    FIDOSC_FIELD(std::optional<std::string>, description, setDescription);
    FIDOSC_FIELD(std::optional<std::string>, location, setLocation);
    FIDOSC_FIELD(std::optional<std::string>, postData, setPostData);
    // The {"type", "value"} objects as received.
    FIDOSC_FIELD(Json, additionalTokens, setAdditionalTokens);
    FIDOSC_FIELD(std::optional<std::string>, UAFRequest, setUAFRequest);
    FIDOSC_FIELD(Json, responseHeader, setResponseHeader);
};

class ZOR_FIDO_JsonParser {
public:
    // The parsed value; none, logged as "Encountered error parsing: ...", for malformed text.
    static std::optional<Json> jsonParser(const std::optional<std::string>& text);
};

class ZOR_FIDO_UafProtocolParser {
public:
    // {"context": "{\"rpContext\":\"<context>\"}", "op": op}, or {"op": op} without context.
    static std::string toUafRequestJson(const std::optional<std::string>& context, const std::string& op);
    static std::optional<std::string> toUafResponseJson(const std::optional<std::string>& context,
                                                        const std::string& clientResponse);
};

class ZOR_FIDO_DefaultConnector {
public:
    static double getTimeout();
    static void setTimeout(double seconds);
    // A POST with the UAF media type as Accept and Content-Type, the body's UTF-8 bytes and
    // the connector's time-out.
    static platform::HttpRequest postInit(const std::string& url, const std::string& body);
    // Runs the request and waits for it; none on a transport failure.
    static std::optional<platform::Bytes> sendSynchronousRequestData(const platform::HttpRequest& request,
                                                                     platform::HttpResponse* response);
    static std::shared_ptr<ZOR_FIDO_ReturnUafRequest> post(const std::string& url, const std::string& body);
    static std::shared_ptr<ZOR_FIDO_ReturnUafRequest> getUafRequest(const std::string& url,
                                                                    const std::optional<std::string>& body);
    static std::shared_ptr<ZOR_FIDO_ReturnUafRequest> getRegistrationRequest(const std::string& url,
                                                                             const std::optional<std::string>& body);
    static std::shared_ptr<ZOR_FIDO_ReturnUafRequest> getAuthenticationRequest(const std::string& url,
                                                                               const std::optional<std::string>& body);
    static std::shared_ptr<ZOR_FIDO_ReturnUafRequest> getDeregistrationRequest(const std::string& url,
                                                                               const std::optional<std::string>& body);
    static std::shared_ptr<ZOR_FIDO_ServerResponse> postResponse(const std::string& url, const std::string& body);
    static std::shared_ptr<ZOR_FIDO_ServerResponse> sendUafResponse(const std::string& url,
                                                                    const std::string& clientResponse,
                                                                    const std::optional<std::string>& context);
    static bool getDeregistrationResponse(const std::optional<Json>& document);
};

// Builds the deregistration that takes back a registration the server refused.
class ZOR_FIDO_RegistrationCanceler {
public:
    static constexpr uint16_t kTagAaid = 0x2E0B;
    static constexpr uint16_t kTagKeyId = 0x2E09;

    // The Dereg message for every key of the first registration response; none when the
    // message cannot be read or no assertion names both its AAID and its key id.
    static std::optional<std::string> parseSendResponse(const std::optional<std::string>& uafResponse);
    // The value of the last occurrence of the tag (16-bit little endian, then a 16-bit
    // little-endian length); none when the tag is missing or its value runs past the end.
    static std::optional<platform::Bytes> parseAssertionDataWithTagID(uint16_t tag, const std::string& assertion);
    struct Key {
        std::string aaid;
        std::string keyId;
    };
    // upv is the {"major", "minor"} object of the registration's header.
    static std::string toDeregUafRequestJson(const std::vector<Key>& keys, const std::string& appId, const Json& upv);
};

class ZOR_FIDO_ClientInstallManager {
public:
    // The installation link of a separate client app; there is none (a single space), so
    // nothing opens.
    static bool installClient();
};

#undef FIDOSC_FIELD

}  // namespace fidoclient
