#pragma once
#include <deque>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "auth-service-client/messages/PembloProMessages.h"
#include "auth-service-client/parameters/PembloUrl.h"
#include "platform/foundation/Json.h"

namespace pemblo {

using platform::Json;

// How long an operation waits for the FIDO client's result: the edition setting
// "fidoResultTimeoutSeconds" (seconds, 120 by default).
inline constexpr char kFidoResultTimeoutSetting[] = "fidoResultTimeoutSeconds";
inline constexpr double kDefaultFidoResultSeconds = 120.0;
double fidoResultBoundSeconds();

// The running operation's inputs and the replies of its phases: one state for the whole
// process, reached through sharedData(). Every accessor takes the state's lock, so a
// reader on another thread sees whole values.
class PembloSharedData {
public:
    // Rewrites a reply (JSON text in, JSON text out; none refuses it).
    using ResponseProperties = std::function<std::optional<std::string>(const std::string&)>;

    static PembloSharedData& sharedData();

    // Back to the state of a fresh process; the state machine calls it when an operation
    // starts, tests between cases.
    void reset();

    // --- Received parameters ---------------------------------------------------------
    // Copies the parameter dictionary, derives the action code from "operation" and keeps
    // "httpHeaderValues".
    void initReceivedAppParametersWithDictionary(const Json& parameters);
    // The value, or the empty text when the key is absent.
    Json getReceivedAppParametes(const std::string& key) const;
    // The value when it is a text; else "".
    std::string getReceivedAppParametesText(const std::string& key) const;
    // Only "targetAuthenticators" is answered.
    std::optional<Json> getReceivedAppParametersArray(const std::string& key) const;
    std::optional<Json> getReceivedAppParametersDictionary(const std::string& key) const;
    // None removes the key.
    void setReceivedAppParametes(const std::string& key, const std::optional<Json>& value);
    void setReceivedAppParametersForAction(int64_t action);
    int64_t getReceivedAppParameterForAction() const;
    Json receivedAppParametes() const;

    // Action code of an operation name: 0, 1, 3, 4, or -1 for anything else.
    static int64_t actionCodeForOperation(const std::string& operation);

    // --- URL parts -----------------------------------------------------------------------
    void setPembloUrl(const PembloUrl& url);

#define PEMBLO_SHARED_FIELD(Type, name, Name)                        \
    Type name() const {                                              \
        std::lock_guard<std::mutex> lock(mutex_);                    \
        return name##_;                                              \
    }                                                                \
    Type get##Name() const { return name(); }                        \
    void set##Name(Type value) {                                     \
        std::lock_guard<std::mutex> lock(mutex_);                    \
        name##_ = std::move(value);                                  \
    }

    PEMBLO_SHARED_FIELD(int64_t, pembloOperationType, PembloOperationType)
    PEMBLO_SHARED_FIELD(std::optional<std::string>, apiReqType, ApiReqType)
    PEMBLO_SHARED_FIELD(std::optional<std::string>, authType, AuthType)
    PEMBLO_SHARED_FIELD(std::optional<std::string>, clientId, ClientId)
    PEMBLO_SHARED_FIELD(std::optional<std::string>, assertion, Assertion)
    PEMBLO_SHARED_FIELD(std::optional<std::string>, contextId, ContextId)
    PEMBLO_SHARED_FIELD(std::optional<std::string>, deviceId, DeviceId)
    PEMBLO_SHARED_FIELD(std::optional<std::string>, systemGroup, SystemGroup)
    PEMBLO_SHARED_FIELD(std::optional<std::string>, userId, UserId)
    PEMBLO_SHARED_FIELD(std::optional<Json>, targetAuthenticators, TargetAuthenticators)
    PEMBLO_SHARED_FIELD(std::optional<std::string>, token, Token)
    PEMBLO_SHARED_FIELD(std::optional<Json>, extension, Extension)
    PEMBLO_SHARED_FIELD(std::optional<std::string>, otpId, OtpId)
    PEMBLO_SHARED_FIELD(std::optional<Json>, httpHeaderValues, HttpHeaderValues)
    PEMBLO_SHARED_FIELD(std::optional<std::string>, tenantId, TenantId)
    PEMBLO_SHARED_FIELD(std::optional<std::string>, app, App)
    PEMBLO_SHARED_FIELD(std::optional<Json>, pembloApiAbnormalMsg, PembloApiAbnormalMsg)
    PEMBLO_SHARED_FIELD(std::optional<std::string>, baseUrl, BaseUrl)
    PEMBLO_SHARED_FIELD(std::optional<std::string>, requestPath, RequestPath)
    PEMBLO_SHARED_FIELD(std::optional<std::string>, responsePath, ResponsePath)
    PEMBLO_SHARED_FIELD(std::optional<std::string>, requestParam, RequestParam)
    PEMBLO_SHARED_FIELD(std::optional<std::string>, responseParam, ResponseParam)
    PEMBLO_SHARED_FIELD(ResponseProperties, responseProperties, ResponseProperties)
    // The request-phase replies of the last operations (empty replies at first).
    PEMBLO_SHARED_FIELD(std::shared_ptr<PembloProRegReqRes>, pembloRegReqResponses, PembloRegReqResponses)
    PEMBLO_SHARED_FIELD(std::shared_ptr<PembloProAuthReqRes>, pembloAuthReqResponses, PembloAuthReqResponses)
    PEMBLO_SHARED_FIELD(std::shared_ptr<PembloProDeregReqRes>, pembloDeregReqResponses, PembloDeregReqResponses)
#undef PEMBLO_SHARED_FIELD

    std::optional<Json> gethttpHeaderValues() const { return httpHeaderValues(); }

    // --- Results of the FIDO client that belong to no caller -------------------------------
    // Deregistrations handed over silently are counted, so that each of their results is
    // swallowed. One whose result has not come within the FIDO result bound is forgotten,
    // and at most kMaxSilentDeregistrations are outstanding (the oldest goes first), so that
    // a result that never comes cannot swallow the answer of a later deregistration.
    // True while one is outstanding.
    bool notificationSkipForReREG() const;
    bool getNotificationSkipForReREG() const { return notificationSkipForReREG(); }
    // True adds one outstanding silent deregistration; false forgets them all.
    void setNotificationSkipForReREG(bool value);
    int suppressedDeregistrations() const;
    // One less outstanding; false when none was.
    bool takeSuppressedDeregistration();

    // --- Which operation a result belongs to ----------------------------------------------
    // The id of the running operation (0 before the first).
    uint64_t operationId() const;
    void setOperationId(uint64_t id);
    // The operation that handed the FIDO client the request whose result is awaited; 0 when
    // none is awaited. Taking it clears it: a request has one result.
    void setHandedOverOperationId(uint64_t id);
    uint64_t takeHandedOverOperationId();
    // Clears the awaited hand-over when it is this operation's; true when it was.
    bool takeHandedOverOperationIdIf(uint64_t id);

    static constexpr size_t kMaxSilentDeregistrations = 8;

private:
    PembloSharedData() { reset(); }

    mutable std::mutex mutex_;
    // When each outstanding silent deregistration stops being awaited (monotonic seconds).
    mutable std::deque<double> suppressedDeregistrations_;
    void forgetStaleDeregistrations() const;
    uint64_t operationId_ = 0;
    uint64_t handedOverOperationId_ = 0;
    Json receivedAppParametes_ = Json::object();
    int64_t pembloOperationType_ = 0;
    std::optional<std::string> apiReqType_, authType_, clientId_, assertion_, contextId_, deviceId_, systemGroup_,
        userId_;
    std::optional<Json> targetAuthenticators_;
    std::optional<std::string> token_;
    std::optional<Json> extension_;
    std::optional<std::string> otpId_;
    std::optional<Json> httpHeaderValues_;
    std::optional<std::string> tenantId_, app_;
    std::optional<Json> pembloApiAbnormalMsg_;
    std::optional<std::string> baseUrl_, requestPath_, responsePath_, requestParam_, responseParam_;
    ResponseProperties responseProperties_;
    std::shared_ptr<PembloProRegReqRes> pembloRegReqResponses_;
    std::shared_ptr<PembloProAuthReqRes> pembloAuthReqResponses_;
    std::shared_ptr<PembloProDeregReqRes> pembloDeregReqResponses_;
};

}  // namespace pemblo
