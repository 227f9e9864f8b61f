#pragma once
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "fido-client/UafMessages.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Url.h"

// The entry of the client half: takes one transport URL at a time from the relying-party
// half and starts the operation it names.
namespace fidoclient {

// The seven UAFxType names in their fixed order.
class ZOR_FIDO_UAFxTypeMessage {
public:
    static constexpr int kDiscover = 0;
    static constexpr int kDiscoverResult = 1;
    static constexpr int kCheckPolicy = 2;
    static constexpr int kCheckPolicyResult = 3;
    static constexpr int kUafOperation = 4;
    static constexpr int kUafOperationResult = 5;
    static constexpr int kUafOperationCompletionStatus = 6;
    // The name at the index; empty for an index outside the table.
    static std::string getUAFxType(int index);
};

inline constexpr const char kNextPolicyEnabled[] = "NetxPolicyIsEnabled";

class KVLFidoClient {
public:
    // Takes the transport URL when the client is free: true means exactly one
    // "fidoNotificationCallback" follows. The application and annotation are not read.
    bool callFidoClient(const void* application, const std::optional<platform::Url>& openURL,
                        const std::string& sourceApplication, const void* annotation);
    // Dispatches the request by its type; false when the host is not "x-callback-url".
    bool handleOpenURL(const std::optional<platform::Url>& url);
    // For each "&" piece holding exactly one "=": the percent-decoded value under its name.
    static std::map<std::string, std::string> parseURLParams(std::string_view query);
    // Names and values both percent-decoded; pieces without "=" are skipped.
    static std::map<std::string, std::string> parseQueryString(std::string_view query);
    // Not busy.
    bool isFidoClientReady();

private:
    std::mutex mutex_;
};

// Decodes a UAF_OPERATION and starts its operation. A fresh instance per request.
class ZOR_FIDO_ClientOperations {
public:
    bool newUafOperation(const std::optional<std::string>& json);
    // The deregistration list for the available authenticators: one entry per listed key
    // that an authenticator holds for the AppID; none when a registration list cannot be read.
    std::optional<DeregisterAuthenticatorList> getDeregistrationAuthenticatorList(const AuthenticatorInfoList& infos);
    // The ASM GetRegistrations answer of one authenticator, or none.
    std::optional<platform::Json> deRegkeyIdMatch(const ZOR_FIDO_AuthenticatorInfo& info);
    // The key id when the answer lists it for the request's AppID, else none.
    std::optional<std::string> getDeRegMatchKeyId(const platform::Json& registrations, const std::string& keyId);
};

}  // namespace fidoclient
