/*
 * Runs PIN entry on an in-app screen and turns its outcome into the authenticator's result. Data
 * goes from recognizeBiometric to the screen, comes back through onInputFinished, and reaches the
 * delegate in passResultOn once the screen is gone. The connector must be owned by a shared_ptr,
 * because both asynchronous steps keep it alive through shared_from_this.
 */
#include "fido-authenticator/connectors/PinCodeAuthenticatorConnector.h"

#include "fido-authenticator/ui/PinRecordStore.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

namespace fidoasm {

namespace {

const char* const kPinCodeAuthenticatorConnectorTag = "PinCodeAuthenticatorConnector";

// Follows the chain of presented controllers to its end, since a controller that is already
// presenting cannot present another. Null when there is no key window or it has no root.
std::shared_ptr<platform::ViewController> topMostPresenter() {
    auto window = platform::Application::shared().keyWindow();
    auto top = window ? window->rootViewController() : nullptr;
    while (top && top->presentedViewController()) top = top->presentedViewController();
    return top;
}

}  // namespace

int32_t ZOR_FIDO_PinCodeAuthenticatorConnector::recognizeBiometric() {
    auto self = std::static_pointer_cast<ZOR_FIDO_PinCodeAuthenticatorConnector>(shared_from_this());
    platform::MainQueue::shared().async([self]() {
        auto screen = ZOR_FIDO_PinAuthenticatorViewController::create();
        // Kept before presenting, so that onInputFinished can find the screen to dismiss.
        self->screen_ = screen;
        screen->setDelegate(std::static_pointer_cast<ZOR_FIDO_PinAuthenticatorResultDelegate>(self));
        screen->setAppId(self->appId());
        screen->setKeyId(self->keyId());
        screen->setOperationType(self->operationType());
        auto top = topMostPresenter();
        if (top) top->present(screen, true);
        // A screen that cannot be shown would leave the driver waiting for ever.
        if (!screen->presentingViewController()) {
            // Reached both when there was no presenter and when the presentation did not take
            // effect.
            platform::logError(kPinCodeAuthenticatorConnectorTag, "The PIN screen could not be presented.");
            screen->abandonUnshown();
            self->reportFailure(kUafStatusAccessDenied, 0x10130);
        }
    });
    // Not the outcome of the PIN entry, which is still to come through the delegate.
    return -1;
}

void ZOR_FIDO_PinCodeAuthenticatorConnector::onInputFinished(int32_t status, const std::optional<Bytes>& uniqueId,
                                                             uint32_t vantrellStatusCode) {
    auto self = std::static_pointer_cast<ZOR_FIDO_PinCodeAuthenticatorConnector>(shared_from_this());
    // Copied now, so a later recognizeBiometric that replaces screen_ cannot change which screen
    // this result dismisses.
    auto screen = screen_;
    platform::MainQueue::shared().async([self, screen, status, uniqueId, vantrellStatusCode]() {
        // With nothing on display there is no dismissal to wait for.
        if (!screen || !screen->presentingViewController()) {
            self->passResultOn(status, uniqueId, vantrellStatusCode);
            return;
        }
        screen->dismiss(true, [self, status, uniqueId, vantrellStatusCode]() {
            self->passResultOn(status, uniqueId, vantrellStatusCode);
        });
    });
}

void ZOR_FIDO_PinCodeAuthenticatorConnector::passResultOn(int32_t status, const std::optional<Bytes>& uniqueId,
                                                          uint32_t code) {
    ZOR_FIDO_AuthenticatorConnectorDelegate* target = delegate();
    if (!target) return;
    if (status != 0) {
        target->authenticationFailed(status, code);
        return;
    }
    {
        // The lock ends before the delegate is called: the mutex is not recursive, so a delegate
        // that asks for the id list from authenticationSucceeded would otherwise deadlock.
        std::lock_guard<std::mutex> lock(mutex_);
        idList_ = std::vector<std::string>{uniqueId ? platform::textOf(*uniqueId) : std::string()};
    }
    target->authenticationSucceeded();
}

bool ZOR_FIDO_PinCodeAuthenticatorConnector::deleteTemplate() {
    if (!appId() || !keyId()) return false;
    return ZOR_FIDO_PinRecordStore(appId(), keyId()).removePinCode(std::nullopt);
}

// Returns a copy; none until a first success, and a later failure leaves the earlier list in
// place.
std::optional<std::vector<std::string>> ZOR_FIDO_PinCodeAuthenticatorConnector::getAuthenticationIdList() {
    std::lock_guard<std::mutex> lock(mutex_);
    return idList_;
}

}  // namespace fidoasm
