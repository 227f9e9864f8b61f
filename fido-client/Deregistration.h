#pragma once
#include <memory>
#include <optional>
#include <string>

#include "fido-client/OperationBase.h"
#include "fido-client/UafMessages.h"
#include "platform/foundation/Json.h"

// The three client operations without a choice for the patient: deregistration, discovery
// and the policy check.
namespace fidoclient {

// Removes the keys a deregistration request lists, one ASM Deregister request per key.
class ZOR_FIDO_Deregistration : public ZOR_FIDO_UafClientOperation,
                                public std::enable_shared_from_this<ZOR_FIDO_Deregistration> {
public:
    // Queues the work on the global queue; false after the answer 255 / 0x30200 when there
    // is no request. The operation must be owned by a std::shared_ptr.
    bool run(std::shared_ptr<ZOR_FIDO_DeregistrationRequest> request);
    bool processSelectedAuthenticators();
    // One Deregister per listed key, in order. The operation is answered exactly once: by
    // the bridge after the last key, at the first failed Deregister (the keys after it are
    // left alone), or here with 255 / 0x30032 for an AAID the ASM does not offer.
    bool executeASMOperations();
};

// Asks the ASM for its authenticators; the bridge answers with the discovery data.
class ZOR_FIDO_Discovery {
public:
    bool run();
};

// Whether the device could serve a UAF request, answered at once on the calling thread.
class ZOR_FIDO_CheckPolicy_Client : public ZOR_FIDO_UafClientOperation {
public:
    // True when the no-error answer (0 / 0x30000) was sent. Every call is answered exactly
    // once, also one without a "json" text (255 / 0x30200), so that the client is free again.
    bool run(const std::optional<std::string>& json);

    // The base64url text decoded; none when it does not decode to text.
    std::optional<std::string> Base64Decoder(const std::optional<std::string>& text);
    // The "message" member of the decoded text; none (answered) otherwise.
    std::optional<std::string> JsonParsing(const std::string& decoded);
    // The first version 1.0 protocol message of the UAF message text; none (answered) otherwise.
    std::optional<Json> ProtocolParsing(const std::string& message);
    std::optional<Json> getAvailableProtocolMessage(const std::optional<Json>& messages);
};

}  // namespace fidoclient
