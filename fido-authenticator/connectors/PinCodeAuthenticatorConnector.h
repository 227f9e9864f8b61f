#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fido-authenticator/connectors/AuthenticatorInterface.h"
#include "fido-authenticator/ui/PinAuthenticatorViewController.h"

namespace fidoasm {

// Index 4: a six-digit PIN on the in-app keypad. recognizeBiometric presents the PIN screen
// on the main queue and returns at once; the result arrives on the main queue after the
// screen has been dismissed, so a caller waiting for it must not block the main queue.
class ZOR_FIDO_PinCodeAuthenticatorConnector : public ZOR_FIDO_MetadataConnector,
                                               public ZOR_FIDO_PinAuthenticatorResultDelegate {
public:
    ZOR_FIDO_PinCodeAuthenticatorConnector() : ZOR_FIDO_MetadataConnector(connectorMetadata(4)) {}

    int32_t recognizeBiometric() override;
    // Removes the PIN record of the AppID and key id; false when either is missing or no
    // record was deleted.
    bool deleteTemplate() override;
    std::optional<std::vector<std::string>> getAuthenticationIdList() override;
    void onInputFinished(int32_t status, const std::optional<Bytes>& uniqueId, uint32_t vantrellStatusCode) override;

    std::shared_ptr<ZOR_FIDO_PinAuthenticatorViewController> pViewController() const { return screen_; }

protected:
    // Reports the result to the driver: the unique id becomes the id list on success.
    void passResultOn(int32_t status, const std::optional<Bytes>& uniqueId, uint32_t code);

private:
    std::shared_ptr<ZOR_FIDO_PinAuthenticatorViewController> screen_;
    mutable std::mutex mutex_;
    std::optional<std::vector<std::string>> idList_;
};

}  // namespace fidoasm
