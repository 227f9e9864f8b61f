#pragma once
#include <memory>
#include <optional>
#include <string>

#include "app/Fido/FidoBridge.h"
#include "app/Fido/FidoIdObject.h"
#include "platform/foundation/Json.h"
#include "platform/localauth/LAContext.h"
#include "platform/maker/VelmoraLogger.h"

namespace app {

// The page's FIDO sign-in requests: questions the device settles itself (which biometric
// types it offers, which are registered and switched on, whether a biometric sign-in can
// start) are answered here; server operations go through FidoBridge. Main thread only.
class FidoManager {
public:
    static FidoManager& shared();
    // A page's FIDO request past its operation's bound on the calls on their way (the bridge's
    // table, OperationHolds) is answered as the client answers one while another operation
    // runs: its busy status, to the refused request's own callback. Set by the controller that
    // serves the page's calls.
    static void answerCallsPastTheirBound();
    // A manager as made at start, for the next test.
    static void resetForTesting();

    std::shared_ptr<platform::VelmoraLogger> logger;
    std::unique_ptr<platform::LAContext> context;
    // The base64 FIDO id of the running request.
    std::string fidoId;
    // The page callback of the manager's answers; every operation below stores it.
    std::string webCallbackFn;
    std::optional<std::string> message;

    // target "register", "deregister", "authentication" or "confirmation"; type "finger"
    // or "face".
    void sendFido(const std::string& callBackFn, const std::string& target, const std::string& type,
                  const std::string& fidoId);
    void sendAvailableBioTypes(const std::string& fidoId, const std::string& callBackFn);
    void changeBioTypes(const std::string& fidoId, const std::string& enable, const std::string& disable,
                        const std::string& callBackFn);
    void checkFidoLogin(const std::string& callBackFn);

    void registerFido(const std::string& type, const std::string& callBackFn);
    void authenticateWithBio(bool start, bool isFace, const std::string& message);
    void errorBiometry(const platform::LAError& error);
    void sendResultToPage(const platform::Json& result);
    bool isTouchIDAvailable();
    bool isFaceIDAvailable();
    bool isBiometryAvailable();
    bool hasStoredFidoId() const;

private:
    FidoManager();
};

}  // namespace app
