#include "fido-client/ClientOperationStarter.h"

#include "fido-client/Authentication.h"
#include "fido-client/ClientState.h"
#include "fido-client/Deregistration.h"
#include "fido-client/Registration.h"

namespace fidoclient {

// Next-policy mode is set by the entry for every authentication and read by the ASM bridge
// for every result. Any other operation starts with it off, so that a mode left on by an
// authentication that ended early cannot keep that operation's ASM failures unanswered.

bool ZOR_FIDO_UafClientOperationStarter::runRegistration(std::shared_ptr<ZOR_FIDO_RegistrationRequest> request) {
    ZOR_FIDO_ClientState::setNextPolicyMode(false);
    return std::make_shared<ZOR_FIDO_Registration>()->run(std::move(request));
}

bool ZOR_FIDO_UafClientOperationStarter::runAuthentication(std::shared_ptr<ZOR_FIDO_AuthenticationRequest> request) {
    return std::make_shared<ZOR_FIDO_Authentication>()->run(std::move(request));
}

bool ZOR_FIDO_UafClientOperationStarter::runDeregistration(std::shared_ptr<ZOR_FIDO_DeregistrationRequest> request) {
    ZOR_FIDO_ClientState::setNextPolicyMode(false);
    return std::make_shared<ZOR_FIDO_Deregistration>()->run(std::move(request));
}

bool ZOR_FIDO_UafClientOperationStarter::runDiscovery() {
    ZOR_FIDO_ClientState::setNextPolicyMode(false);
    return std::make_shared<ZOR_FIDO_Discovery>()->run();
}

bool ZOR_FIDO_UafClientOperationStarter::runCheckPolicy(const std::optional<std::string>& json) {
    return ZOR_FIDO_CheckPolicy_Client().run(json);
}

void installClientOperations() {
    ZOR_FIDO_ClientOperationStarter::install(std::make_shared<ZOR_FIDO_UafClientOperationStarter>());
}

}  // namespace fidoclient
