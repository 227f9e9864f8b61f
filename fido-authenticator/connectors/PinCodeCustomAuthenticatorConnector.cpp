/*
 * Sets up a PIN controller on the caller's thread and starts it on the main queue, in place of the
 * base class's screen. The answer returns through onInputFinished to the inherited passResultOn,
 * which fills the id list and tells the delegate.
 */
#include "fido-authenticator/connectors/PinCodeCustomAuthenticatorConnector.h"

#include "platform/foundation/MainQueue.h"

namespace fidoasm {

int32_t ZOR_FIDO_PinCodeCustomAuthenticatorConnector::recognizeBiometric() {
    auto self = std::static_pointer_cast<ZOR_FIDO_PinCodeCustomAuthenticatorConnector>(shared_from_this());
    auto controller = std::make_shared<ZOR_FIDO_PinCodeCustomController>();
    controller_ = controller;
    controller->setDelegate(std::static_pointer_cast<ZOR_FIDO_PinAuthenticatorResultDelegate>(self));
    controller->setAppId(appId());
    controller->setKeyId(keyId());
    controller->setOperationType(operationType());
    // The block holds the connector until the controller runs.
    platform::MainQueue::shared().async([self, controller]() { controller->excute(); });
    return -1;
}

// Bypasses the base version, as this class sets no screen_ that would have to be dismissed.
void ZOR_FIDO_PinCodeCustomAuthenticatorConnector::onInputFinished(int32_t status, const std::optional<Bytes>& uniqueId,
                                                                   uint32_t vantrellStatusCode) {
    passResultOn(status, uniqueId, vantrellStatusCode);
}

}  // namespace fidoasm
