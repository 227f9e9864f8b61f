#pragma once
#include <memory>
#include <optional>

#include "auth-service-client/messages/PembloProMessages.h"

namespace pemblo {

// The server phases of the operations. Each builds its body, calls the transport, lets the
// caller's rewrite block rewrite the reply, refuses abnormal replies and imports the reply;
// none when any of that fails. A transport failure imports as a status-only reply.
class PembloApiRequest {
public:
    static std::shared_ptr<PembloProRegReqRes> regRequestRequest();
    // Also hands every "UAF" entry of a successful reply's nextRequests to the FIDO client as
    // a silent deregistration, in order, before returning.
    static std::shared_ptr<PembloProRegResRes> regResponseRequest(const std::shared_ptr<PembloProRegReqRes>& request,
                                                                  const Json& message = nullptr);
    static std::shared_ptr<PembloProAuthReqRes> authRequestRequest();
    static std::shared_ptr<PembloProAuthResRes> authResponseRequest(const std::shared_ptr<PembloProAuthReqRes>& request,
                                                                    const Json& message = nullptr,
                                                                    const Json& password = nullptr);
    static std::shared_ptr<PembloProDeregReqRes> deregRequestRequest();
    static std::shared_ptr<PembloProDeregResRes> deregResponseRequest(
        const std::shared_ptr<PembloProDeregReqRes>& request, const Json& message = nullptr);

    // POST of the authenticator list to …/pemblo/v2/users/<username>/authenticators
    // ?deviceId=<id> (or the shared request path and query); never sealed; the reply as it
    // came.
    static Json getAuthenticatorRequest(const Json& body);
    // GET …/verify/signature with the user, system, device, client, "verify" and "token".
    static Json verifyRequest(const Json& arguments);

    // The reply after the rewrite block and the abnormal filter; none when refused.
    static std::optional<Json> acceptedReply(const Json& reply);
};

}  // namespace pemblo
