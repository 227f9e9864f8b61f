#pragma once
#include "fido-authenticator/connectors/AuthenticatorInterface.h"

namespace fidoasm {

// Index 7: no user verification. Register and Sign succeed on a background thread.
class ZOR_FIDO_OtpAuthenticatorConnector : public ZOR_FIDO_MetadataConnector {
public:
    ZOR_FIDO_OtpAuthenticatorConnector() : ZOR_FIDO_MetadataConnector(connectorMetadata(7)) {}

    int32_t recognizeBiometric() override;
    bool deleteTemplate() override { return true; }
    std::optional<std::vector<std::string>> getAuthenticationIdList() override { return std::nullopt; }
};

}  // namespace fidoasm
