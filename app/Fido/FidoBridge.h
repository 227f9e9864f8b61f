#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Json.h"

namespace pemblo {
class PembloParameters;
}

namespace platform {
struct HttpResponse;
}

namespace app {

// Turns the page's FIDO requests into operations of the authentication service client and
// their results into answers for the page. Before a registration the relying party issues
// an authorization code; after an authentication it validates the single-sign-on token.
//
// The shared values below are touched on the main thread only: the client's completions
// and response hook, and the relying party's replies, hop there first.
class FidoBridge {
public:
    struct Values {
        std::optional<std::string> webCallbackFn;
        std::optional<std::string> message;
        std::optional<std::string> fidoId;
        std::optional<std::string> bioType;
        // Whether the status mapped last was the user's cancel; none before the first mapping.
        std::optional<bool> isCancelled;
    };
    // The values of the running operation: written when the client takes an operation,
    // never by a request it refuses.
    static Values& values();
    // What one operation answers for: its page callback, FIDO id and type. Each operation
    // carries its own, so that a request arriving while another runs cannot redirect it.
    struct Request {
        std::optional<std::string> webCallbackFn;
        std::optional<std::string> fidoId;
        std::optional<std::string> bioType;
    };
    // The running operation's values as a request (for callers without their own).
    static Request currentRequest();
    // Forgets the values and the in-flight count, for the next test.
    static void resetForTesting();

    // operation: "REGISTRATION", "AUTHENTICATION", "CONFIRMATION", "DEREGISTRATION",
    // "GETAUTHENTICATORS" or "OFFLINE_GETAUTHENTICATORS"; fidoId may be empty for an
    // authentication (the last registered id is then used).
    static void requestFidoOperation(const std::string& operation, const std::string& bioType,
                                     const std::string& deviceId, const std::string& fidoId,
                                     const std::string& callBackFn);
    // The FIDO id of a page's id: standard base64 of its UTF-8 bytes.
    static std::string fidoIdOfPage(const std::string& pageId);
    // The FIDO id an operation answers for: the one given, or for an authentication without one
    // the id registered last (none when there is none).
    static std::optional<std::string> operationFidoId(const std::string& operation, const std::string& fidoId);
    // The answer of a request the client refuses while another operation runs (its busy status),
    // for a request refused before it reached the client.
    static void answerBusy(const std::string& operation, const Request& request);
    // A registration: the relying party's authorization code first.
    static void issueAuthToken(const std::string& appId, const std::string& clientId, const std::string& deviceId,
                               const std::string& rpBase, const std::string& tenant, const std::string& bioType,
                               const std::string& fidoId, const std::string& callBackFn);
    // Main queue only.
    static void runPembloOperation(const std::shared_ptr<pemblo::PembloParameters>& parameters,
                                   const Request& request);
    static void handlePembloResult(int64_t status, const platform::Json& result, const std::string& operation);
    static void handlePembloResult(int64_t status, const platform::Json& result, const std::string& operation,
                                   const Request& request, bool refused = false);
    // The authentication's response hook: looks at each server reply and gives it back as it is.
    static std::optional<std::string> inspectAuthenticationResponse(const std::optional<std::string>& text,
                                                                    const Request& request);
    static void validateAuthToken(const std::string& token, const Request& request);
    // Maps a status: whether it is success; writes message and isCancelled.
    static bool fidoStatusMessage(int64_t status);
    // To the running operation's callback, or to the given one.
    static void postFidoResult(const platform::Json& result);
    static void postFidoResult(const platform::Json& result, const std::optional<std::string>& callbackFn);
    static void sendFidoResultToPage(const platform::Json& result, const std::optional<std::string>& callbackFn);

    // The relying party's addresses, every value percent-encoded.
    static std::string tokenIssueUrl(const std::string& rpBase, const std::string& tenant, const std::string& appId,
                                     const std::string& fidoId, const std::string& deviceId,
                                     const std::string& clientId);
    static std::string tokenValidationUrl(const std::string& rpBase, const std::string& tenant,
                                          const std::string& appId, const std::string& token);

    // Nothing started by the bridge is still under way (relying-party requests, client
    // operations, answers on their way to the main queue).
    static bool isIdle();

private:
    static void handleTokenIssued(const platform::HttpResponse& response, const std::string& appId,
                                  const std::string& clientId, const std::string& deviceId, const std::string& tenant,
                                  const Request& request);
    static void handleAuthTokenValidated(const platform::HttpResponse& response, const Request& request);
    static void inspectOnMain(const std::string& text, const Request& request);
    static void relyingPartyGet(const std::string& url, std::function<void(const platform::HttpResponse&)> handler);
};

}  // namespace app
