#pragma once
#include <memory>
#include <optional>
#include <string>

#include "fido-authenticator/asm/AsmRequest.h"
#include "fido-client/UafMessages.h"
#include "platform/foundation/Base64.h"

// The seam between the client entry and the client operations it starts: installed once at
// start-up (tests install fakes).
namespace fidoclient {

using platform::Bytes;

// The client operations the entry starts. Each start answers whether the operation began;
// an operation that cannot begin has already sent its failure answer.
class ZOR_FIDO_ClientOperationStarter {
public:
    virtual ~ZOR_FIDO_ClientOperationStarter() = default;
    virtual bool runRegistration(std::shared_ptr<ZOR_FIDO_RegistrationRequest> request) = 0;
    virtual bool runAuthentication(std::shared_ptr<ZOR_FIDO_AuthenticationRequest> request) = 0;
    virtual bool runDeregistration(std::shared_ptr<ZOR_FIDO_DeregistrationRequest> request) = 0;
    virtual bool runDiscovery() = 0;
    virtual bool runCheckPolicy(const std::optional<std::string>& json) = 0;
    // The ASM's authenticators for the AppID (a GetInfo); none after its failure answer.
    virtual std::optional<AuthenticatorInfoList> getAuthenticatorInfo(const std::string& appID) = 0;
    // Runs one ASM request that the ASM answers before returning (GetRegistrations), on the
    // global queue, and gives the response bytes; none when the ASM failed or has no
    // operation for the request.
    virtual std::optional<Bytes> runAsmRequestSynchronously(const fidoasm::ZOR_FIDO_AsmRequest& request,
                                                            const std::string& callerId) = 0;

    static void install(std::shared_ptr<ZOR_FIDO_ClientOperationStarter> starter);
    static std::shared_ptr<ZOR_FIDO_ClientOperationStarter> installed();
};

}  // namespace fidoclient
