/*
 * Keeps the running operation's inputs and phase replies in one process-wide record behind a
 * single mutex. The parameter dictionary is copied in with an action code derived from the
 * operation name, and later readers fetch that code and the other values by key. Beside it sit a
 * queue of deadlines for silently handed-over deregistrations and the id of the operation whose
 * result is awaited; the take methods consume these as results arrive.
 */
#include "auth-service-client/parameters/PembloSharedData.h"

#include <cstdlib>

#include "auth-service-client/parameters/PembloConstants.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Settings.h"

namespace pemblo {

PembloSharedData& PembloSharedData::sharedData() {
    // Allocated once and not deleted, so the reference stays usable while other static objects are
    // being destroyed at exit.
    static PembloSharedData* data = new PembloSharedData();
    return *data;
}

// Leaves operationId_ as it is, so an id set earlier survives the reset. The constructor runs this
// too, which is why the three reply pointers are non-null from the start.
void PembloSharedData::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    suppressedDeregistrations_.clear();
    handedOverOperationId_ = 0;
    receivedAppParametes_ = Json::object();
    pembloOperationType_ = 0;
    apiReqType_ = authType_ = clientId_ = assertion_ = contextId_ = deviceId_ = systemGroup_ = userId_ = std::nullopt;
    targetAuthenticators_ = std::nullopt;
    token_ = std::nullopt;
    extension_ = std::nullopt;
    otpId_ = std::nullopt;
    httpHeaderValues_ = std::nullopt;
    tenantId_ = app_ = std::nullopt;
    pembloApiAbnormalMsg_ = std::nullopt;
    baseUrl_ = requestPath_ = responsePath_ = requestParam_ = responseParam_ = std::nullopt;
    responseProperties_ = nullptr;
    pembloRegReqResponses_ = std::make_shared<PembloProRegReqRes>();
    pembloAuthReqResponses_ = std::make_shared<PembloProAuthReqRes>();
    pembloDeregReqResponses_ = std::make_shared<PembloProDeregReqRes>();
}

int64_t PembloSharedData::actionCodeForOperation(const std::string& operation) {
    if (operation == kOperationRegistration) return kActionRegistration;
    if (operation == kOperationAuthentication) return kActionAuthentication;
    if (operation == kOperationConfirmation) return kActionConfirmation;
    if (operation == kOperationDeregistration) return kActionDeregistration;
    return kActionUnknown;
}

// An input that is not an object counts as empty, and a missing, non-text or unknown operation
// stores the action "-1" instead of failing. An input without header values clears those kept
// before.
void PembloSharedData::initReceivedAppParametersWithDictionary(const Json& parameters) {
    Json copy = parameters.is_object() ? parameters : Json::object();
    auto op = copy.find(param::kOperation);
    int64_t action = actionCodeForOperation(op != copy.end() && op->is_string() ? op->get<std::string>() : "");
    // Stored as text because the action is read back through the text getter, which would turn a
    // JSON number into "".
    copy[param::kAction] = std::to_string(action);
    std::optional<Json> headers;
    auto h = copy.find(param::kHttpHeaderValues);
    if (h != copy.end()) headers = *h;
    std::lock_guard<std::mutex> lock(mutex_);
    receivedAppParametes_ = std::move(copy);
    httpHeaderValues_ = std::move(headers);
}

Json PembloSharedData::getReceivedAppParametes(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = receivedAppParametes_.find(key);
    if (it == receivedAppParametes_.end()) return Json("");
    return *it;
}

std::string PembloSharedData::getReceivedAppParametesText(const std::string& key) const {
    Json value = getReceivedAppParametes(key);
    return value.is_string() ? value.get<std::string>() : std::string();
}

std::optional<Json> PembloSharedData::getReceivedAppParametersArray(const std::string& key) const {
    if (key != param::kTargetAuthenticators) return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = receivedAppParametes_.find(key);
    if (it == receivedAppParametes_.end()) return std::nullopt;
    return *it;
}

std::optional<Json> PembloSharedData::getReceivedAppParametersDictionary(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = receivedAppParametes_.find(key);
    if (it == receivedAppParametes_.end()) return std::nullopt;
    return *it;
}

void PembloSharedData::setReceivedAppParametes(const std::string& key, const std::optional<Json>& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (value) {
        receivedAppParametes_[key] = *value;
    } else {
        receivedAppParametes_.erase(key);
    }
}

void PembloSharedData::setReceivedAppParametersForAction(int64_t action) {
    std::lock_guard<std::mutex> lock(mutex_);
    receivedAppParametes_[param::kAction] = std::to_string(action);
}

// With no action stored, as after reset, the text is empty and the result is 0, the same as for a
// stored "0".
int64_t PembloSharedData::getReceivedAppParameterForAction() const {
    std::string text = getReceivedAppParametesText(param::kAction);
    // The leading integer of the text, 0 when there is none.
    return std::strtoll(text.c_str(), nullptr, 10);
}

Json PembloSharedData::receivedAppParametes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return receivedAppParametes_;
}

// One lock covers all five parts, so they change together. A part the url lacks becomes none here
// as well, which sends getUri back to its default path.
void PembloSharedData::setPembloUrl(const PembloUrl& url) {
    std::lock_guard<std::mutex> lock(mutex_);
    baseUrl_ = url.baseUrl;
    requestPath_ = url.requestPath;
    responsePath_ = url.responsePath;
    requestParam_ = url.requestParam;
    responseParam_ = url.responseParam;
}

// The caller must already hold mutex_, which is not recursive. Deadlines are appended in time
// order, so with an unchanged bound the front expires first and the loop can stop at the first
// live one. An entry added at second 1000 with a bound of 120 is dropped once the clock reads
// 1120.
void PembloSharedData::forgetStaleDeregistrations() const {
    const double now = platform::Clock::current().monotonicSeconds();
    while (!suppressedDeregistrations_.empty() && suppressedDeregistrations_.front() <= now) {
        suppressedDeregistrations_.pop_front();
    }
}

bool PembloSharedData::notificationSkipForReREG() const {
    std::lock_guard<std::mutex> lock(mutex_);
    forgetStaleDeregistrations();
    return !suppressedDeregistrations_.empty();
}

void PembloSharedData::setNotificationSkipForReREG(bool value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!value) {
        suppressedDeregistrations_.clear();
        return;
    }
    forgetStaleDeregistrations();
    // With eight still outstanding, the ninth pushes out the oldest and the count stays at eight.
    if (suppressedDeregistrations_.size() >= kMaxSilentDeregistrations) suppressedDeregistrations_.pop_front();
    suppressedDeregistrations_.push_back(platform::Clock::current().monotonicSeconds() + fidoResultBoundSeconds());
}

int PembloSharedData::suppressedDeregistrations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    forgetStaleDeregistrations();
    return static_cast<int>(suppressedDeregistrations_.size());
}

// The test and the removal share one lock, so two results arriving together cannot both use up the
// last entry.
bool PembloSharedData::takeSuppressedDeregistration() {
    std::lock_guard<std::mutex> lock(mutex_);
    forgetStaleDeregistrations();
    if (suppressedDeregistrations_.empty()) return false;
    suppressedDeregistrations_.pop_front();
    return true;
}

uint64_t PembloSharedData::operationId() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return operationId_;
}

void PembloSharedData::setOperationId(uint64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    operationId_ = id;
}

void PembloSharedData::setHandedOverOperationId(uint64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    handedOverOperationId_ = id;
}

uint64_t PembloSharedData::takeHandedOverOperationId() {
    std::lock_guard<std::mutex> lock(mutex_);
    uint64_t id = handedOverOperationId_;
    handedOverOperationId_ = 0;
    return id;
}

// Zero means that nothing is awaited, so it is refused even when it equals the stored value. With
// 7 awaited, asking for 6 returns false and keeps the 7; asking for 7 returns true once and false
// after that.
bool PembloSharedData::takeHandedOverOperationIdIf(uint64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (id == 0 || handedOverOperationId_ != id) return false;
    handedOverOperationId_ = 0;
    return true;
}

// A setting that is not a number, or is zero or negative, falls back to the default, so a new
// deadline lies ahead of the current time.
double fidoResultBoundSeconds() {
    const Json value = platform::EditionSettings::shared().value(kFidoResultTimeoutSetting, Json(kDefaultFidoResultSeconds));
    if (value.is_number() && value.get<double>() > 0) return value.get<double>();
    return kDefaultFidoResultSeconds;
}

}  // namespace pemblo
