#pragma once
#include <memory>

#include "fido-authenticator/connectors/AuthenticatorInterface.h"
#include "platform/ui/Controls.h"
#include "platform/ui/ViewController.h"

namespace fidoasm {

// A simulated user verification: "Success", "Fail" and "Cancel" along the bottom edge; the
// button pressed is reported to the delegate after the screen has been dismissed, with the
// statuses the real connectors use.
class ZOR_FIDO_VirtualAuthenticatorViewController : public platform::ViewController {
public:
    ZOR_FIDO_VirtualAuthenticatorViewController();
    ~ZOR_FIDO_VirtualAuthenticatorViewController() override;

    // Not owned: whoever shows the screen keeps the delegate until it has been told.
    void setDelegate(ZOR_FIDO_AuthenticatorConnectorDelegate* delegate) { delegate_ = delegate; }
    ZOR_FIDO_AuthenticatorConnectorDelegate* delegate() const { return delegate_; }

    void viewDidLoad() override;
    void onButtonSuccess(platform::Control* sender);
    void onButtonFail(platform::Control* sender);
    void onButtonCancel(platform::Control* sender);
    void didEnterBackground();
    void didBecomeActivie();

    std::shared_ptr<platform::Button> successButton;
    std::shared_ptr<platform::Button> failButton;
    std::shared_ptr<platform::Button> cancelButton;

private:
    void finish(platform::Control* sender, bool success, int32_t status, uint32_t code);
    ZOR_FIDO_AuthenticatorConnectorDelegate* delegate_ = nullptr;
    bool finished_ = false;
};

}  // namespace fidoasm
