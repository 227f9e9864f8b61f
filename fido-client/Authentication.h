#pragma once
#include <cstdint>
#include <memory>

#include "fido-client/AuthenticatorSelector.h"
#include "fido-client/OperationBase.h"
#include "fido-client/UafMessages.h"
#include "platform/foundation/Json.h"

namespace fidoclient {

// One UAF authentication, or a transaction confirmation when the request carries
// transactions: as a registration, with the authenticators narrowed to those that can show
// the transactions, the group's key ids and the transactions passed to the ASM, and, in
// next-policy mode, the groups tried one after another without asking the patient.
class ZOR_FIDO_Authentication : public ZOR_FIDO_UafClientOperation,
                                public ZOR_FIDO_AuthenticatorSelectorDelegate,
                                public std::enable_shared_from_this<ZOR_FIDO_Authentication> {
public:
    // Queues the work on the global queue; false after the answer 255 / 0x30200 when there
    // is no request. The operation must be owned by a std::shared_ptr.
    bool run(std::shared_ptr<ZOR_FIDO_AuthenticationRequest> request);

    // The working dictionary holds "fcp", the final challenge, and "KeyIdList", the key ids
    // of the authenticator being served (absent when its group recorded none).
    bool processSelectedAuthenticators(int64_t index, Json& working);
    bool executeASMOperations(int64_t index, Json& working);
    // Tries the groups in order until one succeeds; false after the answer 255 / 0x30206
    // when none did.
    bool processNextPolicyAuthenticators(Json& working);
    bool showAuthenticatorSelector();
    void onAuthenticatorSelectCompleted(bool accepted, int64_t index) override;

    // The selection screen while it is shown.
    std::shared_ptr<AuthenticatorSelectorViewController> viewController;

private:
    void runInBackground();
};

}  // namespace fidoclient
