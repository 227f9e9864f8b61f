/*
 * Offers three buttons that each report a fixed authentication outcome: success, failure or
 * cancellation. Each handler passes its outcome to finish, which lets one through, dismisses the
 * screen and calls the delegate from the dismissal's completion. While the app is in the
 * background the whole view is hidden.
 */
#include "fido-authenticator/ui/VirtualAuthenticatorViewController.h"
#include "fido-authenticator/authenticator/OccurredError.h"

#include <cstdio>

#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"

namespace fidoasm {

namespace {
const char* const kVirtualAuthenticatorViewControllerTag = "VirtualAuthenticatorViewController";
}  // namespace

ZOR_FIDO_VirtualAuthenticatorViewController::ZOR_FIDO_VirtualAuthenticatorViewController()
    : platform::ViewController("ZOR_FIDO_VirtualAuthenticatorViewController") {}

// Removes both observers under the address that viewDidLoad registers as their owner.
ZOR_FIDO_VirtualAuthenticatorViewController::~ZOR_FIDO_VirtualAuthenticatorViewController() {
    platform::NotificationCenter::defaultCenter().removeObservers(static_cast<const void*>(this));
}

void ZOR_FIDO_VirtualAuthenticatorViewController::viewDidLoad() {
    view()->setBackgroundColor(platform::Color::white());
    const double w = view()->frame().width();
    const double h = view()->frame().height();
    auto self = std::dynamic_pointer_cast<ZOR_FIDO_VirtualAuthenticatorViewController>(shared_from_this());
    std::weak_ptr<ZOR_FIDO_VirtualAuthenticatorViewController> weak = self;

    // Places a button a third of the width wide along the bottom edge: with w = 375 they start at
    // 0, 125 and 250. The helper itself captures by reference and is used only inside this method,
    // but the action outlives it and therefore copies the weak pointer and the member pointer.
    auto makeButton = [&](const char* title, double x, void (ZOR_FIDO_VirtualAuthenticatorViewController::*action)(platform::Control*)) {
        auto button = std::make_shared<platform::Button>(platform::Button::Type::System, platform::Rect(x, h - 80, w / 3, 80));
        button->setTitle(std::string(title));
        button->addAction(platform::ControlEvent::TouchUpInside, [weak, action](platform::Control& sender) {
            if (auto screen = weak.lock()) ((*screen).*action)(&sender);
        });
        view()->addSubview(button);
        return button;
    };
    successButton = makeButton("Success", 0, &ZOR_FIDO_VirtualAuthenticatorViewController::onButtonSuccess);
    failButton = makeButton("Fail", w / 3, &ZOR_FIDO_VirtualAuthenticatorViewController::onButtonFail);
    cancelButton = makeButton("Cancel", 2 * w / 3, &ZOR_FIDO_VirtualAuthenticatorViewController::onButtonCancel);

    std::weak_ptr<void> owner = self;
    auto& center = platform::NotificationCenter::defaultCenter();
    center.addObserver(platform::kAppDidEnterBackground, owner, [weak](const platform::Notification&) {
        if (auto screen = weak.lock()) screen->didEnterBackground();
    });
    center.addObserver(platform::kAppDidBecomeActive, owner, [weak](const platform::Notification&) {
        if (auto screen = weak.lock()) screen->didBecomeActivie();
    });
}

// The two zeros are only placeholders, since finish passes no status or code on success.
void ZOR_FIDO_VirtualAuthenticatorViewController::onButtonSuccess(platform::Control* sender) {
    finish(sender, true, 0, 0);
}

// Status and code both reach the delegate, and the code also selects the text that finish writes
// to the log.
void ZOR_FIDO_VirtualAuthenticatorViewController::onButtonFail(platform::Control* sender) {
    finish(sender, false, kUafStatusAccessDenied, 0x10002);
}

void ZOR_FIDO_VirtualAuthenticatorViewController::onButtonCancel(platform::Control* sender) {
    finish(sender, false, kUafStatusUserCancelled, 0x10003);
}

void ZOR_FIDO_VirtualAuthenticatorViewController::finish(platform::Control* sender, bool success, int32_t status,
                                                         uint32_t code) {
    // One outcome per screen: a second press while it leaves is ignored.
    if (!sender || !delegate_ || finished_) return;
    // Set before the dismissal starts, because its completion runs later and further presses can
    // arrive in between.
    finished_ = true;
    auto self = std::dynamic_pointer_cast<ZOR_FIDO_VirtualAuthenticatorViewController>(shared_from_this());
    // The strong capture keeps the screen alive until the completion has run, which reads
    // delegate_ from it.
    dismiss(true, [self, success, status, code]() {
        // Read again here, so a delegate cleared during the dismissal is not called. It is a plain
        // pointer, so whoever sets it must keep the object alive or clear the pointer first.
        ZOR_FIDO_AuthenticatorConnectorDelegate* target = self->delegate_;
        if (!target) return;
        if (success) {
            target->authenticationSucceeded();
            return;
        }
        // Reached for failure and cancellation alike, so both are logged as errors before the
        // delegate is told.
        platform::logError(kVirtualAuthenticatorViewControllerTag, occurredError(code));
        target->authenticationFailed(status, code);
    });
}

// Acts on the root view, so the background disappears along with the buttons.
void ZOR_FIDO_VirtualAuthenticatorViewController::didEnterBackground() { view()->setHidden(true); }

void ZOR_FIDO_VirtualAuthenticatorViewController::didBecomeActivie() { view()->setHidden(false); }

}  // namespace fidoasm
