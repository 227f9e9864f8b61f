#pragma once
#include <memory>

#include "fido-authenticator/connectors/PinCodeAuthenticatorConnector.h"
#include "fido-authenticator/ui/PinCodeCustomController.h"

namespace fidoasm {

// Index 4 with the PIN entered outside the module: a view-less controller driven by
// notifications. Its result is passed on at once, on the thread where it happens (the
// posting thread of the pass code, or the main thread for a time-out).
class ZOR_FIDO_PinCodeCustomAuthenticatorConnector : public ZOR_FIDO_PinCodeAuthenticatorConnector {
public:
    int32_t recognizeBiometric() override;
    void onInputFinished(int32_t status, const std::optional<Bytes>& uniqueId, uint32_t vantrellStatusCode) override;

    std::shared_ptr<ZOR_FIDO_PinCodeCustomController> controller() const { return controller_; }

private:
    std::shared_ptr<ZOR_FIDO_PinCodeCustomController> controller_;
};

}  // namespace fidoasm
