/*
 * Runs one authentication operation at a time, online against the server or offline on the device.
 * An online request claims the process-wide running flag, fills the shared data and, except for
 * the authenticator list, asks the server for a UAF message before turning to the FIDO client. The
 * client's result comes back as a notification, is matched to the operation by its id and goes to
 * the completion for its state and action, which may start a second server phase. Outcomes leave
 * through announce, tagged with the operation id. Announcing does not itself clear the running
 * flag; setIsOperationRunning(false) does, and until then begin refuses further requests.
 */
#include "auth-service-client/manager/PembloManager.h"

#include <algorithm>

#include "auth-service-client/fido-bridge/PembloFidoClientInterface.h"
#include "auth-service-client/offline/PembloOfflineAuthManager.h"
#include "auth-service-client/offline/PembloOfflineChecker.h"
#include "auth-service-client/offline/PembloOfflineKeyManager.h"
#include "auth-service-client/offline/PembloOfflineLocalDataManager.h"
#include "auth-service-client/parameters/PembloConstants.h"
#include "auth-service-client/protocol/PembloProUtils.h"
#include "auth-service-client/transport/PembloApiRequest.h"
#include "auth-service-client/transport/PembloProtocols.h"
#include "auth-service-client/util/PembloUtil.h"
#include "fido-client/ClientState.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"

namespace pemblo {

namespace {

constexpr char kPembloManagerTag[] = "PembloManager";
constexpr char kFidoError[] = "FidoClient error.";
constexpr char kFidoTimeout[] = "FidoClient result timed out.";
constexpr char kDiscoverError[] = "FidoClient Discover error.";

// The flag belongs to the process and not to a manager object, so releasing the shared manager
// neither ends a running operation nor lets a second one start.
std::atomic<bool>& runningFlag() {
    static std::atomic<bool> running{false};
    return running;
}

// Starts at 0 and is incremented before use, so the first operation gets id 1. That leaves 0 free
// to mean that no operation owns a FIDO result.
std::atomic<uint64_t>& operationCounter() {
    static std::atomic<uint64_t> counter{0};
    return counter;
}

// Guards the shared slot and is not recursive: code that runs while it is held, such as
// reInitNotification during creation, must not call PembloMSharedManager again or it would
// deadlock.
std::mutex& slotMutex() {
    static std::mutex mutex;
    return mutex;
}

using Data = PembloOfflineLocalDataManager;

// The UAF message of a policy value: a text, or a JSON value written as text.
std::optional<std::string> policyText(const std::optional<Json>& value) {
    // A string is taken without its JSON quotes, because the FIDO client expects the message
    // itself; an object is serialized instead. Absent and null both give nullopt.
    if (!value || value->is_null()) return std::nullopt;
    if (value->is_string()) return value->get<std::string>();
    return platform::json::compact(*value);
}

// A value of a reply's extension as the text the offline store takes.
std::optional<std::string> extensionText(const std::optional<Json>& extension, const char* key) {
    // Absent, null and a non-object extension all give nullopt, while an empty string still counts
    // as a value. A number such as 5 becomes the text "5".
    if (!extension || !extension->is_object()) return std::nullopt;
    auto it = extension->find(key);
    if (it == extension->end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    return platform::json::compact(*it);
}

// Matches JSON strings and nothing else: a boolean true does not equal "true". A missing key
// matches neither "true" nor "false", so a caller that tests both does nothing when the server is
// silent on the matter.
bool extensionEquals(const std::optional<Json>& extension, const char* key, const char* expected) {
    if (!extension || !extension->is_object()) return false;
    auto it = extension->find(key);
    return it != extension->end() && it->is_string() && it->get<std::string>() == expected;
}

// The cast prints the status as unsigned, so -1 would read 18446744073709551615. Both completions
// call this with status 0, which gives "responds error (error code 0)".
std::string respondsError(int64_t status) {
    return "responds error (error code " + std::to_string(static_cast<uint64_t>(status)) + ")";
}

// uafRegInfo removes those templates, deleteOfflineKey the key and seed.
void applyRemovals(const std::optional<Json>& extension, const Json& parameters) {
    // The store is addressed by tenant, app, client id and user together, so the parameters must
    // be those of the operation whose reply carried this extension.
    if (!extension || !extension->is_object()) return;
    const std::string tenant = Data::text(parameters, param::kTenant), app = Data::text(parameters, param::kApp),
                      clientId = Data::text(parameters, param::kClientId),
                      userId = Data::text(parameters, param::kUsername);
    if (auto info = extensionText(extension, "uafRegInfo")) {
        Data::removeTemplateInfo(tenant, app, clientId, userId, *info);
    }
    // The presence of the key is the signal; its value is not looked at, so even null or false
    // triggers the removal.
    if (extension->contains("deleteOfflineKey")) Data::removeOfflineKeyInfo(tenant, app, clientId, userId);
}

// A missing or non-numeric value gives 0, which callers read as no error when the key is
// errorCode. A negative integer wraps to a large unsigned number, so it still counts as an error.
uint64_t unsignedOf(const Json& result, const char* key) {
    auto it = result.find(key);
    if (it == result.end() || !it->is_number()) return 0;
    if (it->is_number_unsigned()) return it->get<uint64_t>();
    if (it->is_number_integer()) return static_cast<uint64_t>(it->get<int64_t>());
    return static_cast<uint64_t>(it->get<double>());
}

Json statusResult(int64_t status) { return Json{{"pembloStatusCode", status}}; }


Json statusWithMessage(int64_t status, const std::string& message) {
    return Json{{"pembloStatusCode", status}, {"message", message}};
}

}  // namespace

// ---- the shared manager ---------------------------------------------------------------------

std::shared_ptr<PembloManager>& PembloManager::slot() {
    // The pointer is allocated once and never freed, so the manager is not destroyed during static
    // teardown at process exit, when the notification center it uses could already be gone.
    static std::shared_ptr<PembloManager>* manager = new std::shared_ptr<PembloManager>();
    return *manager;
}

// Creates the manager on first use, and again after a release. The reference stays valid while
// some shared_ptr holds the manager, so don't keep it across releasePembloMSharedManager.
PembloManager& PembloManager::PembloMSharedManager() {
    std::lock_guard<std::mutex> lock(slotMutex());
    auto& manager = slot();
    if (!manager) {
        manager = std::shared_ptr<PembloManager>(new PembloManager());
        // Registration has to wait until the shared_ptr owns the object: reInitNotification calls
        // shared_from_this, which throws when there is no owner yet. That is why it can't move
        // into the constructor.
        manager->reInitNotification();
    }
    return *manager;
}

void PembloManager::releasePembloMSharedManager() {
    // Declared before the lock so that it is destroyed after it. If this was the last owner, the
    // manager's destructor then runs with the slot mutex already released.
    std::shared_ptr<PembloManager> dropped;
    std::lock_guard<std::mutex> lock(slotMutex());
    dropped.swap(slot());
}

PembloManager::~PembloManager() { platform::NotificationCenter::defaultCenter().removeObservers(this); }

bool PembloManager::isOperationRunning() { return runningFlag().load(); }

// Stores without checking which operation is running. Clearing the flag lets the next begin
// succeed and also makes pending time-outs and FIDO results of the old operation drop out at their
// isOperationRunning checks.
void PembloManager::setIsOperationRunning(bool running) { runningFlag().store(running); }

// The id stays in place after an operation has ended, until the next successful begin, so it has
// to be read together with isOperationRunning to tell whether something is in progress.
uint64_t PembloManager::currentOperationId() { return PembloSharedData::sharedData().operationId(); }

// Builds the answer and returns it without posting it, so listeners waiting for the running
// operation don't mistake it for that operation's result.
Json PembloManager::sendOperationStillRunningError() {
    return statusWithMessage(kStatusStillRunning, "Operation is still running");
}

// Returns a copy made under the lock, so the caller can use the text while another thread replaces
// it.
std::optional<std::string> PembloManager::mErrorMessage() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return mErrorMessage_;
}

void PembloManager::setMErrorMessage(std::optional<std::string> message) {
    std::lock_guard<std::mutex> lock(mutex_);
    mErrorMessage_ = std::move(message);
}

void PembloManager::removeObserver(const std::string& name) {
    platform::NotificationCenter::defaultCenter().removeObservers(this, name);
}

// Going through the shared manager creates one if the slot is empty. Afterwards FIDO results go
// unheard until reInitNotification runs again, which each successful begin sees to.
void PembloNotificationService::removeFIDOObserver() {
    PembloManager::PembloMSharedManager().removeObserver(fidoclient::kFidoNotificationCallback);
}

void PembloManager::reInitNotification() {
    // Removing the earlier registration first keeps one observer per manager however often this
    // runs. With two, each FIDO result would be handled twice.
    removeObserver(fidoclient::kFidoNotificationCallback);
    std::weak_ptr<PembloManager> weak = weak_from_this();
    platform::NotificationCenter::defaultCenter().addObserver(
        fidoclient::kFidoNotificationCallback, std::weak_ptr<void>(shared_from_this()),
        [weak](const platform::Notification& note) {
            // The weak pointer keeps the registration from prolonging the manager's life, and lock
            // holds the manager alive for the length of the callback.
            if (auto self = weak.lock()) self->fidoNotificationCallback(note);
        });
}

void PembloManager::setPembloUrl(const std::optional<PembloUrl>& url) {
    // Without a URL set a default-constructed one is stored, which replaces any set given earlier.
    PembloSharedData::sharedData().setPembloUrl(url.value_or(PembloUrl()));
}

void PembloManager::setResponseProperties(PembloSharedData::ResponseProperties block) {
    PembloSharedData::sharedData().setResponseProperties(std::move(block));
}

// The operation id travels beside the result so that a listener can tell which request it answers.
// Without a result the notification is posted with no object, which is how
// deregistrationCompletion reports a missing server reply.
void PembloManager::announce(const std::optional<Json>& result) {
    Json info{{kOperationIdKey, currentOperationId()}};
    auto& center = platform::NotificationCenter::defaultCenter();
    if (result) {
        center.postObject(kPembloManagerNotification, *result, std::move(info));
    } else {
        center.post(kPembloManagerNotification, nullptr, std::move(info));
    }
}

void PembloManager::offlineOperationResultCallback(const Json& result) { announce(result); }

// Bounds the wait for a FIDO result; call it after a successful hand-over. The timer and
// fidoNotificationCallback compete for the handed-over id: whichever takes it first ends the wait,
// and the other finds nothing to do.
void PembloManager::awaitFidoResult() {
    const uint64_t id = currentOperationId();
    // The FIDO client's own operation for the request just handed over (none when it has
    // answered already).
    const uint64_t fidoOperation = fidoclient::ZOR_FIDO_ReturnCallback::sharedObject().activeOperation();
    std::weak_ptr<PembloManager> weak = weak_from_this();
    platform::MainQueue::shared().asyncAfter(fidoResultBoundSeconds(), [weak, id, fidoOperation] {
        auto self = weak.lock();
        // The id captured at hand-over protects later operations: a timer set for operation 7 that
        // fires while 8 is running sees a different id and returns.
        if (!self || !isOperationRunning() || currentOperationId() != id) return;
        // Taking the hand-over makes the result drop should it come after all.
        if (!PembloSharedData::sharedData().takeHandedOverOperationIdIf(id)) return;
        // The client is freed for the next operation; whatever the forgotten one still sends
        // is dropped by the client itself.
        fidoclient::ZOR_FIDO_ReturnCallback::sharedObject().abandon(fidoOperation);
        platform::logWarning(kPembloManagerTag, "No FIDO result within the bound: the operation ends");
        // Set before the announcement, so a listener that asks for mErrorMessage while handling it
        // already finds the time-out text.
        self->setMErrorMessage(std::string(kFidoTimeout));
        self->announce(statusWithMessage(kStatusFidoRefused, kFidoTimeout));
    });
}

// ---- starting -------------------------------------------------------------------------------

bool PembloManager::begin() {
    // Test and set are one atomic step, so of two simultaneous callers exactly one gets true. The
    // refused caller changes no shared data, which leaves the running operation undisturbed.
    bool expected = false;
    if (!runningFlag().compare_exchange_strong(expected, true)) {
        platform::logWarning(kPembloManagerTag, "Refused: an operation is still running");
        return false;
    }
    // The new id is given out once the flag is won. From here a result or timer that belongs to an
    // earlier id no longer matches.
    PembloSharedData::sharedData().setOperationId(++operationCounter());
    reInitNotification();
    return true;
}

// Prepares the shared data that the later phases read, and must follow a successful begin, since
// otherwise it would overwrite the data of the running operation.
void PembloManager::beginOnline(const std::string& baseUrl, const Json& parameters) {
    auto& shared = PembloSharedData::sharedData();
    shared.initReceivedAppParametersWithDictionary(parameters);
    shared.setBaseUrl(baseUrl);
    // Read back from the parameters stored just above, so the order matters. A client id that is
    // not a string is stored as absent.
    Json clientId = shared.getReceivedAppParametes(param::kClientId);
    shared.setClientId(clientId.is_string() ? std::optional<std::string>(clientId.get<std::string>()) : std::nullopt);
    // An error text left over from an earlier operation would otherwise be added as "message" to
    // this one's result by the registration and authentication completions.
    setMErrorMessage(std::nullopt);
    // Nothing of an earlier operation (another user's offline logs, its replies) may reach
    // this operation's bodies.
    shared.setExtension(std::nullopt);
    shared.setPembloRegReqResponses(std::make_shared<PembloProRegReqRes>());
    shared.setPembloAuthReqResponses(std::make_shared<PembloProAuthReqRes>());
    shared.setPembloDeregReqResponses(std::make_shared<PembloProDeregReqRes>());
    shared.setContextId(std::nullopt);
}

namespace {

// What the request phases store from the parameters and the reply.
void storeRequestFacts(const Json& parameters, const std::optional<std::string>& systemGroup) {
    // Values that are absent or of the wrong type are written as nullopt and not skipped, so
    // nothing from an earlier operation survives. It runs after the first server reply because the
    // system group comes from there.
    auto& shared = PembloSharedData::sharedData();
    auto targets = parameters.find(param::kTargetAuthenticators);
    shared.setTargetAuthenticators(targets != parameters.end() ? std::optional<Json>(*targets) : std::nullopt);
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = parameters.find(key);
        if (it == parameters.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    shared.setDeviceId(text(param::kDeviceId));
    shared.setSystemGroup(systemGroup);
    shared.setUserId(text(param::kUsername));
}

}  // namespace

// False means one thing, that another operation is running and nothing was started. True means the
// request was accepted, and its outcome, including a failure in the steps below, is reported
// through announce. The other request methods keep the same contract.
bool PembloManager::registrationRequest(const std::string& baseUrl, const Json& pembloParameters) {
    if (!begin()) return false;
    const Json parameters = pembloParameters.is_object() ? pembloParameters : Json::object();
    beginOnline(baseUrl, parameters);
    auto& shared = PembloSharedData::sharedData();
    auto reply = PembloApiRequest::regRequestRequest();
    if (!reply) {
        setMErrorMessage(std::string("regRequestRequest error."));
        announce(statusWithMessage(kStatusNoReply, "regRequestRequest error."));
        return true;
    }
    storeRequestFacts(parameters, reply->systemGroup());
    // App and tenant are kept because registrationCompletion later receives just the FIDO result
    // and needs them to address the offline key and templates.
    shared.setApp(Data::text(parameters, param::kApp));
    shared.setTenantId(Data::text(parameters, param::kTenant));
    // Set after the first server call, so the caller's extension is in the shared data for the
    // response phase. registrationCompletion may still replace it with the description of a new
    // offline key.
    auto extension = parameters.find(param::kExtension);
    shared.setExtension(extension != parameters.end() ? std::optional<Json>(*extension) : std::nullopt);
    if (PembloUtil::getPembloStatusCode(reply->pembloStatusCode()) != kStatusSuccess) {
        announce(reply->toDictionary());
        return true;
    }
    // registrationCompletion takes this object up again, reads its extension and puts the FIDO
    // message into it before sending it back.
    shared.setPembloRegReqResponses(reply);
    shared.setContextId(reply->contextId());
    auto policy = policyText(PembloProUtils::getPembloPolicyValue(reply->requests(), "UAF"));
    if (!PembloFidoClientInterface::processRegistration(policy)) {
        setMErrorMessage(std::string(kFidoError));
        announce(statusWithMessage(kStatusFidoRefused, kFidoError));
    } else {
        awaitFidoResult();
    }
    return true;
}

bool PembloManager::authenticationRequest(const std::string& baseUrl, const Json& pembloParameters) {
    if (!begin()) return false;
    // Parameters that are not an object are replaced by an empty one, so later lookups find
    // missing keys and not a wrong type.
    beginOnline(baseUrl, pembloParameters.is_object() ? pembloParameters : Json::object());
    requestAuthentication(true);
    return true;
}

bool PembloManager::confirmationRequest(const std::string& baseUrl, const Json& pembloParameters) {
    if (!begin()) return false;
    beginOnline(baseUrl, pembloParameters.is_object() ? pembloParameters : Json::object());
    // Differs from authentication in the offline logs: a confirmation neither sends them nor
    // removes them from the store.
    requestAuthentication(false);
    return true;
}

void PembloManager::requestAuthentication(bool withOfflineLogs) {
    auto& shared = PembloSharedData::sharedData();
    const Json parameters = shared.receivedAppParametes();
    if (withOfflineLogs) {
        // Has to come before the request, because the call below takes no arguments and the logs
        // reach it through the shared data.
        if (auto logs = Data::getLogDataListJson(parameters)) shared.setExtension(Json{{"offlineLogs", *logs}});
    }
    auto reply = PembloApiRequest::authRequestRequest();
    if (!reply) {
        setMErrorMessage(std::string("authRequestRequest error."));
        announce(statusWithMessage(kStatusNoReply, "authRequestRequest error."));
        return;
    }
    storeRequestFacts(parameters, reply->systemGroup());
    if (PembloUtil::getPembloStatusCode(reply->pembloStatusCode()) != kStatusSuccess) {
        announce(reply->toDictionary());
        return;
    }
    // The logs are deleted once the server has answered with success. After a missing or failed
    // reply they stay stored and go out with a later request.
    if (withOfflineLogs) Data::removeLogDataList(parameters);
    shared.setPembloAuthReqResponses(reply);
    auto policy = policyText(PembloProUtils::getPembloPolicyValue(reply->nestedRequests(), "UAF"));
    if (!PembloFidoClientInterface::processAuthentication(policy)) {
        setMErrorMessage(std::string(kFidoError));
        announce(statusWithMessage(kStatusFidoRefused, kFidoError));
    } else {
        awaitFidoResult();
    }
}

// Takes one of two routes after the server's reply. With noAuthentication "1" the UAF message goes
// straight to deregistration. Otherwise the user authenticates first: the result arrives with
// state "Auth", deregistrationCompletion runs the second server phase, and a second hand-over then
// does the deregistration.
bool PembloManager::deregistrationRequest(const std::string& baseUrl, const Json& pembloParameters) {
    if (!begin()) return false;
    const Json parameters = pembloParameters.is_object() ? pembloParameters : Json::object();
    beginOnline(baseUrl, parameters);
    auto& shared = PembloSharedData::sharedData();
    if (auto logs = Data::getLogDataListJson(parameters)) shared.setExtension(Json{{"offlineLogs", *logs}});
    auto reply = PembloApiRequest::deregRequestRequest();
    if (!reply) {
        setMErrorMessage(std::string("deregistrationRequest error."));
        announce(statusWithMessage(kStatusNoReply, "deregistrationRequest error."));
        return true;
    }
    if (PembloUtil::getPembloStatusCode(reply->pembloStatusCode()) != kStatusSuccess) {
        announce(reply->toDictionary());
        return true;
    }
    Data::removeLogDataList(parameters);
    auto policy = policyText(PembloProUtils::getPembloPolicyValue(reply->nestedRequests(), "UAF"));
    if (reply->noAuthentication() == std::optional<std::string>("1")) {
        // The offline data is removed before the hand-over, so it is gone even when the FIDO
        // client then refuses the message.
        applyRemovals(reply->extension(), parameters);
        if (!PembloFidoClientInterface::processDeregistration(policy, false)) {
            setMErrorMessage(std::string(kFidoError));
            // This announcement carries a message and no pembloStatusCode, so listeners must not
            // expect the code in every result.
            announce(Json{{"message", kFidoError}});
        } else {
            awaitFidoResult();
        }
        return true;
    }
    storeRequestFacts(parameters, reply->systemGroup());
    // Needed on this route alone, where deregistrationCompletion adds the FIDO message to the
    // stored reply and sends it back.
    shared.setPembloDeregReqResponses(reply);
    if (!PembloFidoClientInterface::processAuthentication(policy)) {
        setMErrorMessage(std::string(kFidoError));
        announce(statusWithMessage(kStatusFidoRefused, kFidoError));
    } else {
        awaitFidoResult();
    }
    return true;
}

// Starts with the FIDO client and not the server: the discovered authenticators come back with
// state "Discover", and authenticatorListCompletion then sends them on.
bool PembloManager::getAuthenticatorsRequest(const std::string& baseUrl, const Json& pembloParameters) {
    if (!begin()) return false;
    beginOnline(baseUrl, pembloParameters.is_object() ? pembloParameters : Json::object());
    if (!PembloFidoClientInterface::discover()) {
        setMErrorMessage(std::string(kDiscoverError));
        announce(statusWithMessage(kStatusFidoRefused, kDiscoverError));
    } else {
        awaitFidoResult();
    }
    return true;
}

// ---- the FIDO client's results --------------------------------------------------------------

void PembloManager::fidoNotificationCallback(const platform::Notification& notification) {
    std::optional<std::string> url;
    // The cast is valid only for an object posted as std::string. A JSON or missing object leaves
    // the URL empty, so the state is empty as well.
    if (notification.object && !notification.objectIsJson) url = *std::static_pointer_cast<std::string>(notification.object);
    const Json query = PembloUtil::parseQueryString(url.value_or(""));
    const std::string state = query.value("state", std::string());
    auto& shared = PembloSharedData::sharedData();
    // Swallowed unread: opening it would use up the answer the running operation awaits.
    if (state == "Dereg" && shared.takeSuppressedDeregistration()) {
        platform::logInfo(kPembloManagerTag, "The result of a silent deregistration is not reported");
        return;
    }
    // A result belongs to the operation that handed its request over; one that arrives late,
    // twice, or for nobody must not end (or run a server phase for) the operation running now.
    const uint64_t owner = shared.takeHandedOverOperationId();
    if (owner == 0 || owner != shared.operationId() || !isOperationRunning()) {
        platform::logWarning(kPembloManagerTag, "A FIDO result that no running operation awaits is dropped (state " + state + ")");
        return;
    }
    // Opened after the ownership check, since opening uses up the answer. A URL that can't be
    // opened yields errorCode 255, which is announced below as 212000 + 255 = 212255.
    const Json result = PembloFidoClientInterface::processHanler(url);

    const uint64_t errorCode = unsignedOf(result, "errorCode");
    const bool hasMessage = result.contains("message");
    // State "Auth" alone is ambiguous, because a deregistration may begin with an authentication.
    // The action given by the caller decides which completion gets the result.
    const int64_t action = shared.getReceivedAppParameterForAction();
    if (errorCode != 0) {
        announce(Json{{"pembloStatusCode", PembloFidoClientInterface::convertToPembloErrorCode(errorCode)},
                      {"vantrellStatusCode", unsignedOf(result, "vantrellStatusCode")}});
    } else if (hasMessage && state == "Reg") {
        registrationCompletion(result);
    } else if (hasMessage && state == "Auth" && (action == kActionAuthentication || action == kActionConfirmation)) {
        authenticationCompletion(result);
    } else if (hasMessage && state == "Auth" && action == kActionDeregistration) {
        deregistrationCompletion(result);
    } else if (!hasMessage && state == "Dereg") {
        // Ends both routes of a deregistration: the server had its say before the message was
        // handed over, so no further server phase follows.
        announce(statusResult(kStatusSuccess));
    } else if (!hasMessage && state == "Discover" && result.contains("discoveryData")) {
        authenticatorListCompletion(result);
    } else if (!hasMessage && state == "Discover") {
        announce(statusResult(kStatusFidoRefused));
    } else {
        // Left unanswered, the operation would run for ever and refuse every later call.
        platform::logWarning(kPembloManagerTag, "A FIDO result that fits the running operation in no way (state " + state + ")");
        setMErrorMessage(std::string(kFidoError));
        announce(statusWithMessage(kStatusFidoRefused, kFidoError));
    }
}

// Finishes a registration in a fixed order: bring the offline key in line with the first reply's
// extension, send the FIDO message, then store the seed and templates from the second reply if it
// reports success.
void PembloManager::registrationCompletion(const Json& fidoResult) {
    auto& shared = PembloSharedData::sharedData();
    auto request = shared.getPembloRegReqResponses();
    const std::optional<Json> extension = request ? request->extension() : std::nullopt;
    const std::string tenant = shared.getTenantId().value_or(""), app = shared.getApp().value_or(""),
                      clientId = shared.getClientId().value_or(""), userId = shared.getUserId().value_or("");

    if (PembloOfflineKeyManager::isOfflineKeyExist(tenant, app, clientId, userId) &&
        extensionEquals(extension, "offlineAuthenticationKeyRegistered", "false")) {
        // Clearing here lets the next block make a fresh pair. With
        // "offlineAuthenticationKeyRegistered" "false" and "offlineAuthenticationEnabled" "true",
        // the old key goes, isOfflineKeyExist turns false and a new key is generated.
        Data::removeOfflineAllInfo(tenant, app, clientId, userId);
    }
    bool keyMadeNow = false;
    if (extensionEquals(extension, "offlineAuthenticationEnabled", "true")) {
        if (!PembloOfflineKeyManager::isOfflineKeyExist(tenant, app, clientId, userId)) {
            auto description = PembloOfflineKeyManager::generateOfflineKeyPair(tenant, app, clientId, userId,
                                                                               shared.getContextId().value_or(""));
            // Placed in the shared data before the response request below. If no key could be
            // made, this clears the extension.
            shared.setExtension(description);
            keyMadeNow = description.has_value();
        }
    } else if (extensionEquals(extension, "offlineAuthenticationEnabled", "false")) {
        Data::removeOfflineAllInfo(tenant, app, clientId, userId);
    }
    // The const lookup requires "message" to exist; fidoNotificationCallback calls this method
    // only after checking that it does.
    if (request) request->setFidoMessage(fidoResult["message"]);

    auto reply = PembloApiRequest::regResponseRequest(request);
    // A missing reply is treated as status 0, so it takes the failure branch and gets the error
    // text for code 0.
    const int64_t status = reply ? reply->pembloStatusCode() : 0;
    if (status == kStatusSuccess) {
        const auto replyExtension = reply->extension();
        if (auto seed = extensionText(replyExtension, "offlineSeed")) {
            PembloOfflineKeyManager::storeOfflineSeed(*seed, tenant, app, clientId, userId);
        }
        if (auto info = extensionText(replyExtension, "uafRegInfo")) {
            Data::storeOfflineTemplateInfoList(*info, tenant, app, clientId, userId);
        }
    } else {
        // Undoes just a key made in this run, as the server did not accept the registration it was
        // made for. A key from an earlier registration is left alone.
        if (keyMadeNow) PembloOfflineKeyManager::removeOfflineKey(tenant, app, clientId, userId);
        if (status == 0) setMErrorMessage(respondsError(status));
    }
    Json announcement = statusResult(status);
    if (auto message = mErrorMessage()) announcement["message"] = *message;
    announce(announcement);
}

// Turns an authentication request into a deregistration message for the key ids it names. The
// envelope is an object whose "uafProtocolMessage" is a string holding a JSON array, hence the two
// parses. Input of another shape, or without a key id, gives nullopt.
std::optional<std::string> PembloManager::localDeregistrationFor(const std::optional<std::string>& authenticationText) {
    if (!authenticationText) return std::nullopt;
    auto outer = platform::json::parseObject(*authenticationText);
    if (!outer) return std::nullopt;
    auto inner = outer->find("uafProtocolMessage");
    if (inner == outer->end() || !inner->is_string()) return std::nullopt;
    auto operations = platform::json::parse(inner->get<std::string>());
    if (!operations || !operations->is_array()) return std::nullopt;
    // The first operation whose header says "Auth" decides the result; both exits at the end of
    // the loop body return, so later ones are not looked at.
    for (const Json& operation : *operations) {
        if (!operation.is_object()) continue;
        auto header = operation.find("header");
        if (header == operation.end() || !header->is_object() || header->value("op", Json()) != "Auth") continue;
        Json authenticators = Json::array();
        auto policy = operation.find("policy");
        const Json* accepted = policy != operation.end() && policy->is_object() && policy->contains("accepted")
                                   ? &(*policy)["accepted"]
                                   : nullptr;
        if (accepted && accepted->is_array()) {
            for (const Json& group : *accepted) {
                if (!group.is_array()) continue;
                for (const Json& criteria : group) {
                    if (!criteria.is_object()) continue;
                    auto aaids = criteria.find("aaid");
                    auto keyIds = criteria.find("keyIDs");
                    // Criteria without key ids describe a kind of authenticator and no particular
                    // registration, so there is nothing in them to remove.
                    if (aaids == criteria.end() || !aaids->is_array() || keyIds == criteria.end() || !keyIds->is_array()) {
                        continue;
                    }
                    for (const Json& aaid : *aaids) {
                        if (!aaid.is_string()) continue;
                        for (const Json& keyId : *keyIds) {
                            if (!keyId.is_string()) continue;
                            // Pairs each aaid with each key id: {"aaid": ["A"], "keyIDs": ["k1",
                            // "k2"]} gives A/k1 and A/k2. The search below drops a pair that an
                            // alternative policy group repeats.
                            Json entry{{"aaid", aaid}, {"keyID", keyId}};
                            if (std::find(authenticators.begin(), authenticators.end(), entry) == authenticators.end()) {
                                authenticators.push_back(entry);
                            }
                        }
                    }
                }
            }
        }
        if (authenticators.empty()) return std::nullopt;
        // The protocol version is copied from the request, with 1.0 as the fallback, and appID
        // only when present, so the message refers to the same application as the authentication
        // did.
        Json deregHeader{{"upv", header->value("upv", Json{{"major", 1}, {"minor", 0}})}, {"op", "Dereg"}};
        if (header->contains("appID")) deregHeader["appID"] = (*header)["appID"];
        const Json deregistration{{"header", deregHeader}, {"authenticators", authenticators}};
        // Serialized twice to rebuild the envelope: the array becomes text first, and that text is
        // the string value of the outer object.
        return platform::json::compact(
            Json{{"uafProtocolMessage", platform::json::compact(Json::array({deregistration}))}});
    }
    return std::nullopt;
}

// Serves both authentication and confirmation. The server's verdict is announced with its status,
// whether it is a success or not.
void PembloManager::authenticationCompletion(const Json& fidoResult) {
    auto& shared = PembloSharedData::sharedData();
    auto request = shared.getPembloAuthReqResponses();
    if (request) request->setFidoMessage(fidoResult["message"]);
    auto reply = PembloApiRequest::authResponseRequest(request);
    const int64_t status = reply ? reply->pembloStatusCode() : 0;
    if (status == 0) setMErrorMessage(respondsError(status));
    // Without a usable message the local registration stays and the status is still announced.
    // When the hand-over succeeds there is no awaitFidoResult, because its result is swallowed by
    // the callback and this operation ends with the announcement below. A refused hand-over
    // replaces that announcement with a message alone.
    if (status == kStatusAuthDeregistered) {
        // The server no longer knows this registration: remove it here too, silently.
        auto policy = localDeregistrationFor(policyText(PembloProUtils::getPembloPolicyValue(
            request ? request->nestedRequests() : std::nullopt, "UAF")));
        if (!policy) {
            platform::logWarning(kPembloManagerTag,
                                 "211503: the authentication request names no key id, the local registration is kept");
        } else if (!PembloFidoClientInterface::processDeregistration(policy, true)) {
            const std::string message = "211503 : FidoClient processDeregistration error.";
            setMErrorMessage(message);
            announce(Json{{"message", message}});
            return;
        }
    }
    Json announcement = statusResult(status);
    if (auto message = mErrorMessage()) announcement["message"] = *message;
    // These fields depend on what the reply contains and not on its status, so a failed
    // authentication can carry them too. The reply's whole extension goes out under "errorCount".
    if (reply) {
        if (auto token = reply->ssoToken()) announcement["ID_TOKEN"] = token->ID_TOKEN;
        if (auto extension = reply->extension()) announcement["errorCount"] = *extension;
        if (auto otp = reply->otp()) announcement["OTP"] = *otp;
    }
    announce(announcement);
}

// Second server phase of a deregistration that began with an authentication. The operation keeps
// its id and waits once more, now for a result with state "Dereg".
void PembloManager::deregistrationCompletion(const Json& fidoResult) {
    auto& shared = PembloSharedData::sharedData();
    auto request = shared.getPembloDeregReqResponses();
    if (request) request->setFidoMessage(fidoResult["message"]);
    auto reply = PembloApiRequest::deregResponseRequest(request);
    if (!reply) {
        announce(std::nullopt);
        return;
    }
    if (PembloUtil::getPembloStatusCode(reply->pembloStatusCode()) != kStatusSuccess) {
        announce(reply->toDictionary());
        return;
    }
    // The parameters come from the shared data, where beginOnline put them, since this method
    // receives nothing but the FIDO result.
    applyRemovals(reply->extension(), shared.receivedAppParametes());
    // The deregistration message is taken from this second reply; the stored first reply held the
    // authentication message.
    auto policy = policyText(PembloProUtils::getPembloPolicyValue(reply->nestedRequests(), "UAF"));
    if (!PembloFidoClientInterface::processDeregistration(policy, false)) {
        setMErrorMessage(std::string(kFidoError));
        announce(Json{{"message", kFidoError}});
    } else {
        awaitFidoResult();
    }
}

void PembloManager::authenticatorListCompletion(const Json& fidoResult) {
    Json reply = PembloApiRequest::getAuthenticatorRequest(fidoResult["discoveryData"]);
    // Fields of the server dialogue are stripped before the list reaches listeners. A reply that
    // is not an object has none to strip and is announced as it is.
    if (reply.is_object()) {
        reply.erase("phase");
        reply.erase("actions");
        reply.erase("contextId");
    }
    announce(reply);
}

// ---- offline --------------------------------------------------------------------------------

bool PembloManager::offlineAuthenticationRequest(const Json& pembloParameters) {
    // Skips beginOnline, so the shared parameters and the error message keep their earlier values.
    // The work below runs to its announcement within this call, without a FIDO notification or
    // time-out.
    if (!begin()) return false;
    requestOfflineAuthenticationOperation(pembloParameters.is_object() ? pembloParameters : Json::object());
    return true;
}

// A chain of checks, each of which announces its own status and returns on failure, so every path
// announces exactly one result. The order is template, local verification, hash where it applies,
// then the signed assertion if a transaction asks for one.
void PembloManager::requestOfflineAuthenticationOperation(const Json& parameters) {
    std::string target;
    auto targets = parameters.find(param::kTargetAuthenticators);
    // Just the first target counts. A missing, empty or non-string entry leaves the type empty and
    // the checks go on with that.
    if (targets != parameters.end() && targets->is_array() && !targets->empty() && (*targets)[0].is_string()) {
        target = (*targets)[0].get<std::string>();
    }
    auto info = Data::getTemplateInfo(parameters);
    if (!info) {
        offlineOperationResultCallback(statusResult(kStatusOfflineNoTemplate));
        return;
    }
    PembloOfflineAuthManager verifier;
    auto verdict = verifier.offlineAuthentication(target, info->uafAppId().value_or(""), info->uafKeyId().value_or(""));
    if (!verdict) {
        offlineOperationResultCallback(statusResult(kStatusOfflineNoResult));
        return;
    }
    const uint64_t errorCode = unsignedOf(*verdict, "errorCode");
    if (errorCode != 0) {
        // The verifier's code is added to a base, so the offline status still tells which FIDO
        // error occurred.
        offlineOperationResultCallback(Json{{"pembloStatusCode", kStatusFidoBase + static_cast<int64_t>(errorCode)},
                                            {"vantrellStatusCode", unsignedOf(*verdict, "vantrellStatusCode")}});
        return;
    }
    // These two types must also match the hash kept with the template; a verdict without a hash is
    // passed on as nullopt. Other types skip this check.
    if (target == kOfflineFingerprint || target == kOfflineFaceId) {
        auto hash = verdict->find("hash");
        std::optional<std::string> text;
        if (hash != verdict->end() && hash->is_string()) text = hash->get<std::string>();
        if (!PembloOfflineChecker::isCorrectFingerprintHash(info, text)) {
            offlineOperationResultCallback(statusResult(kStatusOfflineHashMismatch));
            return;
        }
    }
    // Without a transaction hash there is nothing to sign, so a successful verification ends here
    // and needs neither offline key nor seed.
    if (Data::text(parameters, param::kTransactionIdHash).empty()) {
        offlineOperationResultCallback(statusResult(kStatusSuccess));
        return;
    }
    const std::string tenant = Data::text(parameters, param::kTenant), app = Data::text(parameters, param::kApp),
                      clientId = Data::text(parameters, param::kClientId),
                      userId = Data::text(parameters, param::kUsername);
    auto seed = PembloOfflineKeyManager::getOfflineSeed(tenant, app, clientId, userId);
    // Signing needs both parts: a key without a seed, or with an empty one, is reported the same
    // way as no key at all.
    if (!PembloOfflineKeyManager::isOfflineKeyExist(tenant, app, clientId, userId) || !seed || seed->empty()) {
        offlineOperationResultCallback(statusResult(kStatusOfflineNoKey));
        return;
    }
    auto assertion = Data::makeOfflineAssertionWithRuvAvizadidud(parameters, target);
    if (!assertion) {
        offlineOperationResultCallback(statusResult(kStatusOfflineNoResult));
        return;
    }
    // The other form of success: with a transaction hash the assertion accompanies the status,
    // while without one the status stands alone.
    offlineOperationResultCallback(Json{{"pembloStatusCode", kStatusSuccess}, {"OFFLINE_SIGNING_MESSAGE", *assertion}});
}

// Needs no asynchronous step, yet goes through begin and the announcement like the rest, so it is
// refused during another operation and its list arrives as a notification.
bool PembloManager::getOfflineAuthenticatorsRequest(const Json& pembloParameters) {
    if (!begin()) return false;
    const Json parameters = pembloParameters.is_object() ? pembloParameters : Json::object();
    std::vector<std::string> types{kOfflineFace, kOfflineVoice, kOfflineFaceVoice, kOfflinePasscode};
    // A device is listed with either Face ID or fingerprint, never both, so the list has five
    // entries whatever is registered.
    types.push_back(PembloOfflineChecker::isSupportFaceId() ? kOfflineFaceId : kOfflineFingerprint);
    Json list = Json::array();
    for (const auto& type : types) {
        Json entry = Json::object();
        entry["aaid"] = "";
        entry["userVerification"] = PembloOfflineChecker::convertOfflineAuthenticatorTypeToUserVerificationType(type);
        // Written as the texts "true" and "false", not as JSON booleans, so a reader has to
        // compare strings.
        entry["registered"] = Data::isExistTemplateInfo(parameters, type) ? "true" : "false";
        entry["policyName"] = type;
        list.push_back(entry);
    }
    offlineOperationResultCallback(
        Json{{"pembloStatusCode", kStatusSuccess}, {"extension", nullptr}, {"authenticators", list}});
    return true;
}

}  // namespace pemblo
