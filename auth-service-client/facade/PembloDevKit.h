#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "auth-service-client/parameters/PembloParameters.h"
#include "auth-service-client/parameters/PembloSharedData.h"
#include "auth-service-client/parameters/PembloUrl.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Url.h"

namespace pemblo {

using platform::Bytes;
using platform::Json;

// The public face of the client: one call per operation, one call of the completion with
// (status, result dictionary) when it ends. One operation at a time; a call while one runs
// gets 212010 on its own completion at once.
class PembloDevKit : public std::enable_shared_from_this<PembloDevKit> {
public:
    using Completion = std::function<void(int64_t status, Json result)>;
    // Rewrites every server reply of the operation (JSON text in, JSON text out).
    using ProcessResponse = PembloSharedData::ResponseProperties;

    static PembloDevKit& sharedObject();
    // Tests: a fresh facade (subscribed anew, no completion stored).
    static void resetForTesting();

    void pembloRegisterWithPembloUrl(const PembloUrl& url, const std::shared_ptr<PembloParameters>& parameters,
                                     Completion completion, ProcessResponse processResponse = nullptr);
    void pembloAuthenticateWithPembloUrl(const PembloUrl& url, const std::shared_ptr<PembloParameters>& parameters,
                                         Completion completion, ProcessResponse processResponse = nullptr);
    void pembloConfirmWithPembloUrl(const PembloUrl& url, const std::shared_ptr<PembloParameters>& parameters,
                                    Completion completion, ProcessResponse processResponse = nullptr);
    void pembloDeregisterWithPembloUrl(const PembloUrl& url, const std::shared_ptr<PembloParameters>& parameters,
                                       Completion completion, ProcessResponse processResponse = nullptr);
    void pembloGetAuthenticatorsWithPembloUrl(const PembloUrl& url, const std::shared_ptr<PembloParameters>& parameters,
                                              Completion completion);
    void pembloGetOfflineAuthenticators(const std::shared_ptr<PembloParameters>& parameters, Completion completion);

    // The older forms: the base URL as text, no paths or queries, no rewrite block.
    void pembloRegister(const std::string& baseUrl, const std::shared_ptr<PembloParameters>& parameters,
                        Completion completion);
    void pembloAuthenticate(const std::string& baseUrl, const std::shared_ptr<PembloParameters>& parameters,
                            Completion completion);
    void pembloConfirm(const std::string& baseUrl, const std::shared_ptr<PembloParameters>& parameters,
                       Completion completion);
    void pembloDeregister(const std::string& baseUrl, const std::shared_ptr<PembloParameters>& parameters,
                          Completion completion);
    void pembloGetAuthenticators(const std::string& baseUrl, const std::shared_ptr<PembloParameters>& parameters,
                                 Completion completion);

    static Json parsePembloParameters(const std::shared_ptr<PembloParameters>& parameters);
    // Whether any element is one of the six offline authenticator types.
    static bool hasOfflineAuthenticators(const std::vector<std::string>& authenticators);
    // Delivers a "PembloManager" result to the stored completion. A result of another
    // operation than the running one, or one that arrives when none runs, is dropped.
    void postNotificationPembloCallback(const platform::Notification& notification);

    bool setBiometricsSecurityLevel(const std::string& type, int32_t securityLevel);
    int32_t getBiometricsSecurityLevel(const std::string& type);

    // An app-to-app operation request ("<scheme>://operation?<base64url JSON>"): its
    // parameters when the message opens and its signature holds; none otherwise.
    static std::shared_ptr<PembloParameters> parseUrl(const std::optional<platform::Url>& url);
    static std::optional<std::string> getSourceAppUrl(const std::optional<platform::Url>& url);
    static std::optional<Bytes> decodeBase64UrlString(const std::string& text);

    Completion pembloCallback() const;
    void setPembloCallback(Completion completion);

private:
    PembloDevKit() = default;
    static std::shared_ptr<PembloDevKit>& slot();
    void subscribe();

    enum class Road { Registration, Authentication, Confirmation, Deregistration, Authenticators };
    void start(Road road, const std::optional<PembloUrl>& url, const std::string& baseUrl,
               const std::shared_ptr<PembloParameters>& parameters, Completion completion,
               ProcessResponse processResponse);
    // The refusal when an operation runs: true when the call was refused.
    static bool refuseWhileRunning(const Completion& completion);
    static std::optional<Json> openRequest(const std::optional<platform::Url>& url);

    mutable std::mutex mutex_;
    Completion pembloCallback_;
};

}  // namespace pemblo
