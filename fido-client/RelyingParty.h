#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "fido-client/RelyingPartyMessages.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Url.h"

// The relying-party half: wraps UAF requests in FIDO UAF transport URLs
// ("FidoUAFClient1://x-callback-url/<type>?x-success=...&key=...&state=...&json=...") and
// hands them by direct call to the in-process client, never to the system. The answer
// comes back as the notification "fidoNotificationCallback" carrying the result URL text;
// read it with UafUtil::handleOpenURL and open its "json" with parseSecuredClientData.
namespace fidoclient {

class KVLFidoClient;
class ZOR_FIDO_ReturnUafRequest;
class ZOR_FIDO_ServerResponse;

using UrlParams = std::map<std::string, std::string>;

class UafClient {
public:
    static bool processRegistrationRequest(const std::optional<std::string>& message, const std::string& sender);
    static bool processAuthenticationRequest(const std::optional<std::string>& message, const std::string& sender);
    static bool processAuthenticationRequestWithNextPolicy(const std::optional<std::string>& message,
                                                           const std::string& sender);
    static bool processDeregistrationRequest(const std::optional<std::string>& message, const std::string& sender);
    static bool discover(const std::string& sender);
    static bool checkPolicy(const std::optional<std::string>& message, const std::string& sender);

    // 255 without a document, else its "errorCode".
    static int64_t getResultCode(const std::optional<Json>& document);
    static std::shared_ptr<ZOR_FIDO_DiscoveryData> getDiscoverResponse(const std::optional<Json>& document);
    static bool getCheckPolicyResponse(const std::optional<Json>& document);
    static bool getChekPolicyResponse(const std::optional<Json>& document) { return getCheckPolicyResponse(document); }
    static bool getDeregistrationResponse(const std::optional<Json>& document);

    // Stored under the user default <type>_bioLevel; 2 when none is stored.
    static bool setBiometricsSecurityLevel(const std::string& type, int64_t securityLevel);
    static int64_t getBiometricsSecurityLevel(const std::string& type);

    // The sender of the last registration handed over.
    static std::optional<std::string> lastRegistrationSender();

    // The relying party's own server flows (ServerConnector.h): blocking, never on main.
    // Registration and deregistration fetches check the body's context first.
    static std::shared_ptr<ZOR_FIDO_ReturnUafRequest> getRegistrationRequest(const std::string& url,
                                                                             const std::optional<std::string>& body);
    static std::shared_ptr<ZOR_FIDO_ReturnUafRequest> getAuthenticationRequest(const std::string& url,
                                                                               const std::optional<std::string>& body);
    static std::shared_ptr<ZOR_FIDO_ReturnUafRequest> getDeregistrationRequest(const std::string& url,
                                                                               const std::optional<std::string>& body);
    // Posts the answer document's UAF response; a registration the server does not accept
    // (status other than 1200, or no answer) is deregistered again through the client.
    static std::shared_ptr<ZOR_FIDO_ServerResponse> sendRegistrationResponse(const std::string& url,
                                                                             const std::optional<Json>& document,
                                                                             const std::optional<std::string>& context);
    static std::shared_ptr<ZOR_FIDO_ServerResponse> sendAuthenticationResponse(
        const std::string& url, const std::optional<Json>& document, const std::optional<std::string>& context);
};

class UafUtil {
public:
    // The server connector's time-out in seconds (60 until set).
    static void setTimeout(double seconds);
    static int64_t getTimeout();
    // The same in seconds with its fraction, as the connector's requests use it.
    static double timeoutSeconds();
    // The parameters of a result URL ("state", "json"), or none for another host or type.
    static std::optional<UrlParams> handleOpenURL(const std::optional<platform::Url>& url);
    static std::optional<Json> parseSecuredClientData(const std::optional<std::string>& json);
    static Json parseSecuredClientDataWithErrorCode(const std::optional<std::string>& json);

    // Server connector helpers (ServerConnector.h).
    static std::shared_ptr<ZOR_FIDO_ReturnUafRequest> fromUafRequestJson(const std::optional<std::string>& text);
    static std::shared_ptr<ZOR_FIDO_ServerResponse> fromServerResponseJson(const std::optional<std::string>& text);
    // None without a context.
    static std::optional<std::string> toUafRequestJson(const std::optional<std::string>& context,
                                                       const std::string& operation);
    static std::optional<std::string> toUafResponseJson(const std::optional<std::string>& context,
                                                        const std::string& clientResponse);
};

// Does the hand-over.
class ZOR_FIDO_ClientConnector {
public:
    static bool processUafRequest(const std::optional<std::string>& message, const std::string& sender,
                                  const std::string& operation, bool isNextPolicy);
    static bool discover(const std::string& sender);
    static bool checkPolicy(const std::optional<std::string>& message, const std::string& sender);
    static bool notifyUafResult(const std::optional<std::string>& message, int64_t responseCode);
    static bool sendOpenURL(const std::optional<std::string>& url);
    static bool sendOpenURLforRegCancel(const std::optional<std::string>& url);
    // The one in-process client, made on first use and kept for the life of the process.
    static KVLFidoClient* getFidoClientInstance();
    static bool isFidoClientReady();
    static std::shared_ptr<ZOR_FIDO_DiscoveryData> getDiscoverResponse(const std::optional<Json>& document);
    static bool getCheckPolicyResponse(const std::optional<Json>& document);
};

// Each builder makes a new answer key and gives the transport URL text.
class ZOR_FIDO_Operations {
public:
    static std::optional<std::string> processUafOperation(const std::shared_ptr<ZOR_FIDO_UafMessage>& message,
                                                          const std::string& sender, const std::string& operation);
    static std::optional<std::string> checkPolicy(const std::optional<std::string>& message, const std::string& sender);
    static std::string discover(const std::string& sender);
    static std::optional<std::string> notifyUafResult(const std::optional<std::string>& message, int64_t responseCode);
};

struct ZOR_FIDO_ProcessUafOperation {
    static std::optional<std::string> execute(const std::shared_ptr<ZOR_FIDO_UafMessage>& message,
                                              const std::string& sender, const std::string& operation);
};
struct ZOR_FIDO_CheckPolicy {
    static std::optional<std::string> execute(const std::optional<std::string>& message, const std::string& sender);
};
struct ZOR_FIDO_Discover {
    static std::string execute(const std::string& sender);
};
struct ZOR_FIDO_NotifyUafResult {
    static std::optional<std::string> execute(const std::optional<std::string>& message, int64_t responseCode);
};

// The transport documents that travel base64url-encoded in "json".
class ZOR_FIDO_ClientConnectParser {
public:
    // {"message": <UAF message JSON text>, "channelBindings": "null"}
    static std::string toUafOperationJson(const std::string& uafMessageJson);
    static std::string toCheckPolicyJson(const std::string& message);
    static std::string toUafNotifyResultJson(const std::string& message, int64_t responseCode);
    static std::string toDiscoveryJson() { return "{}"; }
    static std::string createUafJson(const Json& dictionary);
};

class ZOR_FIDO_URLManager {
public:
    static std::optional<UrlParams> handleOpenURL(const std::optional<platform::Url>& url);
    // Pieces of the path split at "&" that hold exactly one "=".
    static UrlParams parseURLParams(const std::string& text);
};

}  // namespace fidoclient
