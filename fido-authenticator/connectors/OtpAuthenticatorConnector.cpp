#include "fido-authenticator/connectors/OtpAuthenticatorConnector.h"

#include "platform/foundation/Dispatch.h"

namespace fidoasm {

int32_t ZOR_FIDO_OtpAuthenticatorConnector::recognizeBiometric() {
    // The task holds the connector until it has run.
    platform::DispatchQueue::global().async([self = shared_from_this()]() {
        if (ZOR_FIDO_AuthenticatorConnectorDelegate* target = self->delegate()) target->authenticationSucceeded();
    });
    return -1;
}

}  // namespace fidoasm
