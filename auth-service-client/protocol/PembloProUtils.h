#pragma once
#include <memory>
#include <optional>
#include <string>

#include "auth-service-client/messages/PembloProSsoToken.h"
#include "platform/foundation/Json.h"

namespace pemblo {

using platform::Json;

// Helpers the server phases share; they read the running operation from PembloSharedData.
class PembloProUtils {
public:
    // The shared request path ("req") or response path (anything else) when set, else the
    // default path of the action code.
    static std::string getUri(const std::string& phase);
    // "AUTHENTICATION", "CONFIRMATION" or "Action----Type----Error - <code>".
    static std::string getActionType();
    // The "value" of the last entry whose "type" equals the key.
    static std::optional<Json> getPembloPolicyValue(const std::optional<Json>& policies, const std::string& key);
    // "UAF" when some entry's "type" is "UAF".
    static std::optional<std::string> getPembloPolicyType(const std::optional<Json>& policies);
    // The reply, or none when its "pembloStatusCode" is a text (a copy is kept as the
    // abnormal reply).
    static std::optional<Json> filterAbnormalError(const Json& reply);
    // The user's token while its expiry lies ahead.
    static std::shared_ptr<PembloProSsoToken> getSsoToken(const std::string& username);
    // Whether an app-to-app message's "signature" opens to "operation|userId|serviceId".
    static bool checkUrlSignature(const Json& message);
};

}  // namespace pemblo
