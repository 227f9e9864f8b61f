#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Json.h"

namespace pemblo {

using platform::Json;

// The only place where the client talks to the in-process FIDO UAF client: hands over the
// server's UAF messages under the sender "pemblo" and reads the sealed results back.
class PembloFidoClientInterface {
public:
    static constexpr const char* kSender = "pemblo";

    static bool processRegistration(const std::optional<std::string>& message);
    static bool processAuthentication(const std::optional<std::string>& message);
    // A silent one is counted in notificationSkipForReREG before the hand-over, so that the
    // count is in place for its result; the others note the running operation as the owner
    // of the result.
    static bool processDeregistration(const std::optional<std::string>& message, bool skipResultNotification);
    static bool discover();

    // {"errorCode", "vantrellStatusCode"} plus "discoveryData" (as the server's authenticator
    // list) or "message" when the result has them. A URL that is no FIDO result, or whose
    // result does not open, gives errorCode 255: a failure, never a success.
    static Json processHanler(const std::optional<std::string>& resultUrl);
    // 0 -> 102200, n -> 212000 + n.
    static int64_t convertToPembloErrorCode(uint64_t errorCode);
    // {"pembloAuthenticatorDatas": [{"aaid", "userVerification", "registered": false}, ...]}
    static Json parseDiscoverData(const Json& discoveryData);

    // The shared instance; making it sets the FIDO client's server time-out to 5 seconds.
    static PembloFidoClientInterface& getInstance();

private:
    PembloFidoClientInterface();
};

}  // namespace pemblo
