/*
 * Starts client operations on PembloManager and brings their results back to the caller's
 * completion. A call is refused while an operation runs; otherwise its completion is stored, its
 * parameters become a JSON dictionary and the manager gets the request. The result arrives later
 * as a notification, which is matched to the running operation by its id before the stored
 * completion is called. Apart from that, app-to-app request URLs are opened here: decoded,
 * decrypted with a time-based key and checked for their signature before parameters are built from
 * them.
 */
#include "auth-service-client/facade/PembloDevKit.h"

#include "auth-service-client/app-to-app/AppToAppSettings.h"
#include "auth-service-client/codes/AESHash.h"
#include "auth-service-client/codes/TimeBasedOTP.h"
#include "auth-service-client/manager/PembloManager.h"
#include "auth-service-client/parameters/PembloConstants.h"
#include "auth-service-client/protocol/PembloProUtils.h"
#include "auth-service-client/util/JsonText.h"
#include "fido-client/RelyingParty.h"
#include "platform/foundation/Log.h"

namespace pemblo {

namespace {

constexpr char kPembloDevKitTag[] = "PembloDevKit";

// Guards the facade slot, not the facade's own fields, which have mutex_. As a function-local
// static it is constructed on first use, so sharedObject may be called during static
// initialization.
std::mutex& devKitSlotMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

std::shared_ptr<PembloDevKit>& PembloDevKit::slot() {
    // The pointer is allocated once and not deleted, so the slot still exists while other static
    // objects are being destroyed at exit.
    static std::shared_ptr<PembloDevKit>* facade = new std::shared_ptr<PembloDevKit>();
    return *facade;
}

PembloDevKit& PembloDevKit::sharedObject() {
    std::lock_guard<std::mutex> lock(devKitSlotMutex());
    auto& facade = slot();
    if (!facade) {
        facade = std::shared_ptr<PembloDevKit>(new PembloDevKit());
        // Subscribing needs an owning shared_ptr, because shared_from_this throws without one. It
        // therefore follows the assignment to the slot and cannot move into the constructor.
        facade->subscribe();
    }
    return *facade;
}

void PembloDevKit::resetForTesting() {
    // Declared before the lock, so it is destroyed after the mutex is released. The old facade and
    // its stored completion then die outside the lock, and a destructor that reaches sharedObject
    // does not deadlock.
    std::shared_ptr<PembloDevKit> dropped;
    std::lock_guard<std::mutex> lock(devKitSlotMutex());
    dropped.swap(slot());
    if (dropped) platform::NotificationCenter::defaultCenter().removeObservers(dropped.get());
}

void PembloDevKit::subscribe() {
    // The handler holds a weak pointer, so the subscription does not keep a dropped facade alive,
    // and a notification that comes after its end does nothing.
    std::weak_ptr<PembloDevKit> weak = weak_from_this();
    platform::NotificationCenter::defaultCenter().addObserver(
        kPembloManagerNotification, std::weak_ptr<void>(shared_from_this()),
        [weak](const platform::Notification& note) {
            if (auto self = weak.lock()) self->postNotificationPembloCallback(note);
        });
}

PembloDevKit::Completion PembloDevKit::pembloCallback() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The copy lets the caller run the completion without holding mutex_. A completion that starts
    // a new operation calls setPembloCallback, which would deadlock if the lock were still held.
    return pembloCallback_;
}

void PembloDevKit::setPembloCallback(Completion completion) {
    std::lock_guard<std::mutex> lock(mutex_);
    pembloCallback_ = std::move(completion);
}

// ---- operations -----------------------------------------------------------------------------

bool PembloDevKit::refuseWhileRunning(const Completion& completion) {
    if (!PembloManager::isOperationRunning()) return false;
    platform::logWarning(kPembloDevKitTag, "Refused: an operation is still running");
    Json result = PembloManager::sendOperationStillRunningError();
    // The refusal goes to the completion of this call and leaves the stored one alone, since that
    // one belongs to the running operation. It runs synchronously, before the refused call
    // returns.
    if (completion) completion(result["pembloStatusCode"].get<int64_t>(), result);
    return true;
}

void PembloDevKit::start(Road road, const std::optional<PembloUrl>& url, const std::string& baseUrl,
                         const std::shared_ptr<PembloParameters>& parameters, Completion completion,
                         ProcessResponse processResponse) {
    // Checked before the completion is stored, so that the running operation keeps its own.
    if (refuseWhileRunning(completion)) return;
    // Stored before the manager is asked to start, so that a result arriving early finds it. It is
    // copied, not moved, because a refusal further down still needs it. An empty completion leaves
    // the previously stored one in place.
    if (completion) setPembloCallback(completion);
    const Json dictionary = parsePembloParameters(parameters);
    PembloManager& manager = PembloManager::PembloMSharedManager();
    bool accepted = false;
    if (road == Road::Authentication || road == Road::Confirmation) {
        auto targets = parameters ? parameters->getTargetAuthenticators() : std::nullopt;
        // The offline road is taken for exactly one target of an offline type. Two targets go to
        // the server road even if both are offline types, and so does a call without parameters or
        // without a target list.
        if (targets && targets->size() == 1 && hasOfflineAuthenticators(*targets)) {
            accepted = manager.offlineAuthenticationRequest(dictionary);
            if (!accepted) refuseWhileRunning(completion);
            return;
        }
    }
    // Both values are set for each server operation, also when they are empty. The older forms
    // pass no PembloUrl and no rewrite block, which replaces what an earlier operation left in the
    // manager.
    manager.setPembloUrl(url);
    manager.setResponseProperties(road == Road::Authenticators ? nullptr : std::move(processResponse));
    switch (road) {
        case Road::Registration: accepted = manager.registrationRequest(baseUrl, dictionary); break;
        case Road::Authentication: accepted = manager.authenticationRequest(baseUrl, dictionary); break;
        case Road::Confirmation: accepted = manager.confirmationRequest(baseUrl, dictionary); break;
        case Road::Deregistration: accepted = manager.deregistrationRequest(baseUrl, dictionary); break;
        case Road::Authenticators: accepted = manager.getAuthenticatorsRequest(baseUrl, dictionary); break;
    }
    // Another caller won the start meanwhile.
    if (!accepted) refuseWhileRunning(completion);
}

void PembloDevKit::pembloRegisterWithPembloUrl(const PembloUrl& url, const std::shared_ptr<PembloParameters>& parameters,
                                               Completion completion, ProcessResponse processResponse) {
    // A PembloUrl without a base URL is passed on as an empty text, here and in the other forms
    // that take one. The PembloUrl itself goes along too, so the manager receives both.
    start(Road::Registration, url, url.baseUrl.value_or(""), parameters, std::move(completion),
          std::move(processResponse));
}

void PembloDevKit::pembloAuthenticateWithPembloUrl(const PembloUrl& url,
                                                   const std::shared_ptr<PembloParameters>& parameters,
                                                   Completion completion, ProcessResponse processResponse) {
    start(Road::Authentication, url, url.baseUrl.value_or(""), parameters, std::move(completion),
          std::move(processResponse));
}

void PembloDevKit::pembloConfirmWithPembloUrl(const PembloUrl& url, const std::shared_ptr<PembloParameters>& parameters,
                                              Completion completion, ProcessResponse processResponse) {
    start(Road::Confirmation, url, url.baseUrl.value_or(""), parameters, std::move(completion),
          std::move(processResponse));
}

void PembloDevKit::pembloDeregisterWithPembloUrl(const PembloUrl& url,
                                                 const std::shared_ptr<PembloParameters>& parameters,
                                                 Completion completion, ProcessResponse processResponse) {
    start(Road::Deregistration, url, url.baseUrl.value_or(""), parameters, std::move(completion),
          std::move(processResponse));
}

void PembloDevKit::pembloGetAuthenticatorsWithPembloUrl(const PembloUrl& url,
                                                        const std::shared_ptr<PembloParameters>& parameters,
                                                        Completion completion) {
    start(Road::Authenticators, url, url.baseUrl.value_or(""), parameters, std::move(completion), nullptr);
}

void PembloDevKit::pembloRegister(const std::string& baseUrl, const std::shared_ptr<PembloParameters>& parameters,
                                  Completion completion) {
    start(Road::Registration, std::nullopt, baseUrl, parameters, std::move(completion), nullptr);
}

void PembloDevKit::pembloAuthenticate(const std::string& baseUrl, const std::shared_ptr<PembloParameters>& parameters,
                                      Completion completion) {
    start(Road::Authentication, std::nullopt, baseUrl, parameters, std::move(completion), nullptr);
}

void PembloDevKit::pembloConfirm(const std::string& baseUrl, const std::shared_ptr<PembloParameters>& parameters,
                                 Completion completion) {
    start(Road::Confirmation, std::nullopt, baseUrl, parameters, std::move(completion), nullptr);
}

void PembloDevKit::pembloDeregister(const std::string& baseUrl, const std::shared_ptr<PembloParameters>& parameters,
                                    Completion completion) {
    start(Road::Deregistration, std::nullopt, baseUrl, parameters, std::move(completion), nullptr);
}

void PembloDevKit::pembloGetAuthenticators(const std::string& baseUrl,
                                           const std::shared_ptr<PembloParameters>& parameters, Completion completion) {
    start(Road::Authenticators, std::nullopt, baseUrl, parameters, std::move(completion), nullptr);
}

void PembloDevKit::pembloGetOfflineAuthenticators(const std::shared_ptr<PembloParameters>& parameters,
                                                  Completion completion) {
    // Follows the same order as start: refuse first, then store the completion, then clear the URL
    // and rewrite block, then ask the manager. No base URL is involved.
    if (refuseWhileRunning(completion)) return;
    if (completion) setPembloCallback(completion);
    PembloManager& manager = PembloManager::PembloMSharedManager();
    manager.setPembloUrl(std::nullopt);
    manager.setResponseProperties(nullptr);
    if (!manager.getOfflineAuthenticatorsRequest(parsePembloParameters(parameters))) refuseWhileRunning(completion);
}

// ---- results --------------------------------------------------------------------------------

void PembloDevKit::postNotificationPembloCallback(const platform::Notification& notification) {
    // Zero stands for no id. A result whose userInfo is not an object, lacks the id or holds it as
    // text or as a signed number keeps 0 and is dropped below.
    uint64_t tag = 0;
    if (notification.userInfo.is_object()) {
        auto it = notification.userInfo.find(kOperationIdKey);
        if (it != notification.userInfo.end() && it->is_number_unsigned()) tag = it->get<uint64_t>();
    }
    // A late result must never answer a later caller.
    if (!PembloManager::isOperationRunning() || tag == 0 || tag != PembloManager::currentOperationId()) {
        platform::logWarning(kPembloDevKitTag, "A result of no running operation is dropped");
        return;
    }
    // Cleared before the completion is called, so that the completion can start the next operation
    // from inside itself instead of being refused.
    PembloManager::setIsOperationRunning(false);
    const Json* object = notification.jsonObject();
    // The status stays -1 with an empty dictionary when the notification has no JSON object
    // pointer. A value that is not a dictionary gives 0 and an empty dictionary; a dictionary
    // without a numeric code gives 0 and is passed on whole.
    int64_t status = -1;
    Json result = Json::object();
    if (object) {
        status = 0;
        if (object->is_object()) {
            result = *object;
            auto code = object->find("pembloStatusCode");
            if (code != object->end() && code->is_number()) {
                // A code that was parsed as a floating-point number is cut to its whole part, so
                // 102200.0 is delivered as 102200.
                status = code->is_number_float() ? static_cast<int64_t>(code->get<double>()) : code->get<int64_t>();
            }
        }
    }
    // The completion is not removed from the store after the call. A later operation started with
    // an empty completion therefore reports to this one.
    if (Completion completion = pembloCallback()) completion(status, std::move(result));
}

// ---- parameters and app-to-app requests ------------------------------------------------------

Json PembloDevKit::parsePembloParameters(const std::shared_ptr<PembloParameters>& parameters) {
    // Missing parameters become an empty object rather than null, so the manager is handed a
    // dictionary in both cases.
    return parameters ? parameters->parameterDictionary() : Json::object();
}

bool PembloDevKit::hasOfflineAuthenticators(const std::vector<std::string>& authenticators) {
    for (const auto& name : authenticators) {
        for (const char* type : {kOfflineFingerprint, kOfflineFace, kOfflineVoice, kOfflineFaceVoice, kOfflinePasscode,
                                 kOfflineFaceId}) {
            // The whole text must match, including upper and lower case. One match is enough, so a
            // mixed list also gives true; start adds its own check for a single element.
            if (name == type) return true;
        }
    }
    return false;
}

bool PembloDevKit::setBiometricsSecurityLevel(const std::string& type, int32_t securityLevel) {
    return fidoclient::UafClient::setBiometricsSecurityLevel(type, securityLevel);
}

int32_t PembloDevKit::getBiometricsSecurityLevel(const std::string& type) {
    return static_cast<int32_t>(fidoclient::UafClient::getBiometricsSecurityLevel(type));
}

std::optional<Bytes> PembloDevKit::decodeBase64UrlString(const std::string& text) {
    std::string standard = text;
    // Six characters leave a remainder of 2 and get "==", seven leave 3 and get "=". A remainder
    // of 1 gets nothing, and the text goes to base64Decode as it is.
    if (standard.size() % 4 == 2) standard += "==";
    else if (standard.size() % 4 == 3) standard += "=";
    for (char& c : standard) {
        if (c == '_') c = '/';
        else if (c == '-') c = '+';
    }
    return platform::base64Decode(standard);
}

std::optional<Json> PembloDevKit::openRequest(const std::optional<platform::Url>& url) {
    // The host is the part after "://", so "<scheme>://operation?..." passes with whatever scheme
    // it has. The scheme is not compared here.
    if (!url || url->host != "operation") return std::nullopt;
    auto bytes = decodeBase64UrlString(url->query.value_or(""));
    if (!bytes) return std::nullopt;
    auto request = parseOutsideJson(platform::textOf(*bytes), false);
    if (!request || !request->is_object()) return std::nullopt;
    return request;
}

std::shared_ptr<PembloParameters> PembloDevKit::parseUrl(const std::optional<platform::Url>& url) {
    auto request = openRequest(url);
    if (!request) return nullptr;
    auto message = request->find("message");
    if (message == request->end() || !message->is_string()) return nullptr;
    // The offset of 1 takes the code of the next minute on this device's clock: at minute 100 the
    // key is made for 101. The sender must arrive at the same sum, or its message is encrypted
    // under another code.
    const std::string key = PembloTimeBasedOTP::getPasswordWithSeed(appToAppMessageSeed(), 1);
    auto plain = PembloAESHash::aesDecryptWithString(message->get<std::string>(), key);
    if (!plain) return nullptr;
    auto dictionary = parseOutsideJson(*plain, false);
    // The order matters: the signature check receives a dictionary only after the text has parsed
    // and proved to be an object. Parameters are built after all three tests have passed.
    if (!dictionary || !dictionary->is_object() || !PembloProUtils::checkUrlSignature(*dictionary)) {
        platform::logWarning(kPembloDevKitTag, "An app-to-app request whose signature does not hold is ignored");
        return nullptr;
    }
    return PembloParameters::initWithDictionary(*dictionary);
}

std::optional<std::string> PembloDevKit::getSourceAppUrl(const std::optional<platform::Url>& url) {
    auto request = openRequest(url);
    if (!request) return std::nullopt;
    // Read from the outer JSON, beside the encrypted message. No decryption or signature check
    // takes part, so a source may be returned for a URL for which parseUrl gives null.
    auto source = request->find("srcUrl");
    if (source == request->end() || !source->is_string()) return std::nullopt;
    return source->get<std::string>();
}

}  // namespace pemblo
