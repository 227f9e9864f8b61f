#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "auth-service-client/parameters/PembloSharedData.h"
#include "auth-service-client/parameters/PembloUrl.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/NotificationCenter.h"

namespace pemblo {

using platform::Json;

// Name of the notification that carries every result of the library. Its object is the
// result dictionary (none for a deregistration whose response phase got no reply); its user
// information {"operationId": n} names the operation the result belongs to.
inline constexpr const char kPembloManagerNotification[] = "PembloManager";
inline constexpr const char kOperationIdKey[] = "operationId";

// Status codes of the state machine itself.
inline constexpr int64_t kStatusStillRunning = 212010;
inline constexpr int64_t kStatusFidoRefused = 212255;
inline constexpr int64_t kStatusFidoBase = 212000;
inline constexpr int64_t kStatusOfflineNoResult = 218002;
inline constexpr int64_t kStatusOfflineNoTemplate = 218003;
inline constexpr int64_t kStatusOfflineHashMismatch = 218005;
inline constexpr int64_t kStatusOfflineNoKey = 218006;
inline constexpr int64_t kStatusAuthDeregistered = 211503;

// Runs the operations the facade accepts, one at a time: request phase, the FIDO client's
// run, response phase; or the offline roads. Each accepted operation ends with exactly one
// "PembloManager" notification.
class PembloManager : public std::enable_shared_from_this<PembloManager> {
public:
    static PembloManager& PembloMSharedManager();
    // Drops the shared manager (and its subscription); the next use makes a new one.
    static void releasePembloMSharedManager();
    static bool isOperationRunning();
    static void setIsOperationRunning(bool running);

    // Each returns false, doing nothing, when an operation runs already.
    bool registrationRequest(const std::string& baseUrl, const Json& pembloParameters);
    bool authenticationRequest(const std::string& baseUrl, const Json& pembloParameters);
    bool confirmationRequest(const std::string& baseUrl, const Json& pembloParameters);
    bool deregistrationRequest(const std::string& baseUrl, const Json& pembloParameters);
    bool getAuthenticatorsRequest(const std::string& baseUrl, const Json& pembloParameters);
    // Blocks until the authenticator has verified the user.
    bool offlineAuthenticationRequest(const Json& pembloParameters);
    bool getOfflineAuthenticatorsRequest(const Json& pembloParameters);

    // None clears the five URL parts.
    void setPembloUrl(const std::optional<PembloUrl>& url);
    void setResponseProperties(PembloSharedData::ResponseProperties block);

    // The second half of the online operations.
    void fidoNotificationCallback(const platform::Notification& notification);
    void offlineOperationResultCallback(const Json& result);
    void reInitNotification();
    void removeObserver(const std::string& name);
    // The refusal's result: {"pembloStatusCode": 212010, "message": "Operation is still running"}.
    static Json sendOperationStillRunningError();

    std::optional<std::string> mErrorMessage() const;
    void setMErrorMessage(std::optional<std::string> message);

    // The id of the running (or last) operation; announcements carry it.
    static uint64_t currentOperationId();

    // The silent local deregistration after an authentication answered 211503: a "Dereg"
    // message with the authentication request's AppID and every aaid of its accepted policy
    // paired with each key id listed beside it. None when the request names no key id: its
    // own "Auth" message handed to the deregistration would run as a second sign-in.
    static std::optional<std::string> localDeregistrationFor(const std::optional<std::string>& authenticationText);

    ~PembloManager();

private:
    PembloManager() = default;
    static std::shared_ptr<PembloManager>& slot();

    // Steps 1 and 2 of every start: false when refused.
    bool begin();
    // The start of an online operation (received parameters, base URL, fresh phase state).
    void beginOnline(const std::string& baseUrl, const Json& parameters);
    void announce(const std::optional<Json>& result);
    // Ends the running operation with 212255 when the FIDO client's result has not come
    // within the bound (a stuck client would otherwise hold the operation lock for ever).
    void awaitFidoResult();

    void registrationCompletion(const Json& fidoResult);
    void authenticationCompletion(const Json& fidoResult);
    void deregistrationCompletion(const Json& fidoResult);
    void authenticatorListCompletion(const Json& fidoResult);
    void requestAuthentication(bool withOfflineLogs);
    void requestOfflineAuthenticationOperation(const Json& parameters);

    mutable std::mutex mutex_;
    std::optional<std::string> mErrorMessage_;
};

// Keeps the shared manager subscribed to the FIDO client's results exactly once.
class PembloNotificationService {
public:
    static void removeFIDOObserver();
};

}  // namespace pemblo
