#pragma once
#include <memory>
#include <optional>
#include <string>

#include "fido-client/OperationBase.h"

namespace fidoclient {

// The client entry's way to the real operations: each request gets a fresh operation.
class ZOR_FIDO_UafClientOperationStarter : public ZOR_FIDO_ClientOperationStarterBase {
public:
    bool runRegistration(std::shared_ptr<ZOR_FIDO_RegistrationRequest> request) override;
    bool runAuthentication(std::shared_ptr<ZOR_FIDO_AuthenticationRequest> request) override;
    bool runDeregistration(std::shared_ptr<ZOR_FIDO_DeregistrationRequest> request) override;
    bool runDiscovery() override;
    bool runCheckPolicy(const std::optional<std::string>& json) override;
};

// Installs the client's operations behind the client entry. The application calls it once
// at launch; the ASM the operations talk to is installed by the authenticator module.
void installClientOperations();

}  // namespace fidoclient
