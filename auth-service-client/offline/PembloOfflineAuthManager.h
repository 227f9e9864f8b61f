#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "fido-authenticator/connectors/AuthenticatorInterface.h"
#include "platform/foundation/Json.h"

namespace platform {
class Semaphore;
}

namespace pemblo {

using platform::Json;

// Verifies the user with the connector of an offline type, made per authentication, and
// waits for it.
class PembloOfflineAuthManager : public fidoasm::ZOR_FIDO_AuthenticatorConnectorDelegate {
public:
    PembloOfflineAuthManager();
    ~PembloOfflineAuthManager() override;

    // {"errorCode": 0, "hash": <first enrolled-set id>} or {"errorCode": n, "vantrellStatusCode"};
    // none when the type has no connector. Blocks until the connector reports: on the main
    // thread it keeps the main loop turning meanwhile, so that a screen of the connector can
    // run.
    std::optional<Json> offlineAuthentication(const std::string& type, const std::string& appId,
                                              const std::string& keyId);
    void authenticationSucceeded() override;
    void authenticationFailed(int32_t status, uint32_t vantrellStatusCode) override;
    // The connector index of the type; -1 for an unknown type.
    static int32_t getAuthenticatorType(const std::string& type);

    std::shared_ptr<fidoasm::ZOR_FIDO_AuthenticatorInterface> authenticatorInterface;
    uint64_t vantrellStatusCode = 0;

private:
    struct Wait;
    void finish(Json result);
    std::shared_ptr<Wait> wait_;
};

}  // namespace pemblo
