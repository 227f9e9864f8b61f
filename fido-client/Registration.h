#pragma once
#include <cstdint>
#include <memory>

#include "fido-client/AuthenticatorSelector.h"
#include "fido-client/OperationBase.h"
#include "fido-client/UafMessages.h"
#include "platform/foundation/Json.h"

namespace fidoclient {

// One UAF registration: the caller's facet, the final challenge, the policy's groups, the
// patient's choice when several qualify, then one ASM Register request per authenticator of
// the chosen group, each after the previous one's result. The ASM bridge answers once the
// last assertion is in; every failure before that is answered here.
class ZOR_FIDO_Registration : public ZOR_FIDO_UafClientOperation,
                              public ZOR_FIDO_AuthenticatorSelectorDelegate,
                              public std::enable_shared_from_this<ZOR_FIDO_Registration> {
public:
    // Queues the work on the global queue; false after the answer 255 / 0x30200 when there
    // is no request. The operation must be owned by a std::shared_ptr.
    bool run(std::shared_ptr<ZOR_FIDO_RegistrationRequest> request);

    // The working dictionary holds "fcp", the final challenge.
    bool processSelectedAuthenticators(int64_t index, const Json& working);
    bool executeASMOperations(int64_t index, const Json& working);
    bool showAuthenticatorSelector();
    void onAuthenticatorSelectCompleted(bool accepted, int64_t index) override;

    // The selection screen while it is shown.
    std::shared_ptr<AuthenticatorSelectorViewController> viewController;

private:
    void runInBackground();
};

}  // namespace fidoclient
