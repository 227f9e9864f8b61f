#pragma once
#include <mutex>
#include <optional>
#include <string>

namespace app {

// The FIDO sign-in manager that the page's biometric requests reach. This form records
// each request and keeps the fields the bridge writes; the sign-in work itself answers the
// page later through callBackFuncWithDictionary.
class FidoManager {
public:
    static FidoManager& shared();
    // A manager with empty fields, for the next test.
    static void resetForTesting();

    // The page callback of the manager's later answers; every operation below stores it.
    std::string webCallbackFn;
    // The base64 FIDO id of the running request.
    std::string fidoId;

    // target "register", "deregister", "authentication" or "confirmation"; type "finger"
    // or "face".
    void sendFido(const std::string& callBackFn, const std::string& target, const std::string& type,
                  const std::string& fidoId);
    void sendAvailableBioTypes(const std::string& fidoId, const std::string& callBackFn);
    void changeBioTypes(const std::string& fidoId, const std::string& enable, const std::string& disable,
                        const std::string& callBackFn);
    void checkFidoLogin(const std::string& callBackFn);

private:
    FidoManager() = default;
    mutable std::mutex mutex_;
};

// Runs one authentication client operation for the page ("GETAUTHENTICATORS" from the
// bridge); its answer reaches the page later.
class FidoBridge {
public:
    void requestFidoOperation(const std::string& operation, const std::string& bioType, const std::string& deviceId,
                              const std::string& fidoId, const std::string& callBackFn);
};

class PembloSupportUtil {
public:
    // Eight characters of the base64 SHA-256 of bundle identifier + vendor identifier, with
    // "=", "/" and "+" written as "1", "2" and "3"; none without a vendor identifier.
    static std::optional<std::string> getDeviceId();
};

}  // namespace app
