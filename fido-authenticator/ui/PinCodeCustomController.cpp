/*
 * Runs a PIN entry without a screen, driven by notifications. Once excute has registered the
 * observer and started the clock, a pass code, a cancel or the time-out moves the flow on. A pass
 * code goes through the record store, its outcome is announced and kept in errorStates_, and
 * sendVerifyResult turns that state into the delegate's answer. A wrong code in verification
 * instead keeps the flow open with a fresh wait. The ids, operation type and delegate must be set
 * before the first pass code arrives, and the object must be owned by a shared_ptr because it
 * hands out weak references to itself.
 */
#include "fido-authenticator/ui/PinCodeCustomController.h"

#include "fido-authenticator/connectors/AuthenticatorControlFactory.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/Log.h"

namespace fidoasm {

namespace {

constexpr uint16_t kCustomPinRegisterCommand = 0x3402;
constexpr double kEntrySeconds = 60;

// A pass code may arrive as a JSON string or number: "123456" and 123456 both give the text
// 123456. Strings are taken out directly because dump would keep their quotes, and the quotes
// would then become part of the PIN.
std::string textForm(const platform::Json& value) {
    if (value.is_string()) return value.get<std::string>();
    return value.dump();
}

}  // namespace

// Five bytes 01 02 03 04 05 give "<01020304 05>", no bytes give "<>", and a missing value gives
// "(null)". Fail counters are named with this text, so changing the format would detach the counts
// kept under the old names.
std::string describeBytes(const std::optional<Bytes>& bytes) {
    if (!bytes) return "(null)";
    static const char* const kHex = "0123456789abcdef";
    std::string out = "<";
    for (size_t i = 0; i < bytes->size(); ++i) {
        if (i > 0 && i % 4 == 0) out += ' ';
        out += kHex[(*bytes)[i] >> 4];
        out += kHex[(*bytes)[i] & 0xF];
    }
    return out + ">";
}

ZOR_FIDO_PinCodeCustomController::~ZOR_FIDO_PinCodeCustomController() {
    if (observer_) platform::NotificationCenter::defaultCenter().removeObserver(observer_);
    if (timer_) timer_->invalidate();
}

// The observer is registered before ready is announced, so a listener that answers at once is
// already heard.
void ZOR_FIDO_PinCodeCustomController::excute() {
    initConfig();
    broadcastOnReady();
    broadcastOnStarted();
    createTimer();
}

void ZOR_FIDO_PinCodeCustomController::initConfig() {
    // Only a weak reference goes into the callback, so the registration does not keep the
    // controller alive.
    std::weak_ptr<ZOR_FIDO_PinCodeCustomController> weak = shared_from_this();
    observer_ = platform::NotificationCenter::defaultCenter().addObserver(
        kBiometricsEvent, std::weak_ptr<void>(weak.lock()), [weak](const platform::Notification& notification) {
            if (auto self = weak.lock()) self->onReceiveEvent(notification);
        });
}

// Handles one event under the lock, which is recursive because sendVerifyResult takes it again on
// the same thread. Events after the report, and payloads that are not objects, are ignored. If
// "passcode" and "cancel" are both present, the pass code wins.
void ZOR_FIDO_PinCodeCustomController::onReceiveEvent(const platform::Notification& notification) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (reported_) return;
    const platform::Json& info = notification.userInfo;
    if (!info.is_object()) return;
    if (auto it = info.find("passcode"); it != info.end()) {
        setPinWithPassCode(textForm(*it));
        if (errorStates_ == kStateWrongPassCode) {
            // A wrong code earns another full 60 seconds. The old timer is stopped first because
            // createTimer merely overwrites the handle and invalidates nothing.
            stopTimer();
            createTimer();
        } else {
            sendVerifyResult();
        }
    } else if (info.contains("cancel")) {
        broadcastOnFinishedWithErrorState(kStateCancelled);
        setErrorState(kStateCancelled);
        sendVerifyResult();
    }
}

void ZOR_FIDO_PinCodeCustomController::setPinWithPassCode(const std::string& passCode) {
    // The store uses the digest as the record's account only if the AppID or key id is missing;
    // the encryption key comes from the pass code itself.
    const Bytes digest = platform::crypto::sha256(platform::bytesOf(passCode));
    const bool haveDelegate = !delegate_.expired();
    if (operationType_ == kCustomPinRegisterCommand) {
        std::optional<Bytes> id = setPinCode(digest, passCode);
        if (id && haveDelegate) {
            uniqueId_ = id;
            broadcastOnFinishedWithErrorState(kStateDone);
            setErrorState(kStateDone);
        } else if (!id) {
            // setPinCode can fail before it replaces an earlier record, so whatever is still held
            // under this account is deleted too.
            removePinCode(digest);
            broadcastOnFinishedWithErrorState(kStateNotStored);
            setErrorState(kStateNotStored);
        }
        return;
    }
    if (!haveDelegate) return;
    std::optional<Bytes> id = evaluatePinCode(digest, passCode);
    if (!id) {
        broadcastOnFinishedWithErrorState(kStateWrongPassCode);
        setErrorState(kStateWrongPassCode);
        // Listeners see event 3 with code 22 and then event 2 again, which marks the next try. The
        // state stays at 22, and onReceiveEvent reads it to restart the wait instead of reporting.
        broadcastOnStarted();
        return;
    }
    uniqueId_ = id;
    broadcastOnFinishedWithErrorState(kStateDone);
    setErrorState(kStateDone);
}

void ZOR_FIDO_PinCodeCustomController::post(platform::Json userInfo) {
    // The strong reference keeps the controller alive until the notification has gone out, even if
    // its owner lets go right after the report.
    auto self = shared_from_this();
    platform::MainQueue::shared().async([self, userInfo = std::move(userInfo)]() {
        platform::NotificationCenter::defaultCenter().post(kBiometricsNotification, self, userInfo);
    });
}

void ZOR_FIDO_PinCodeCustomController::broadcastOnReady() { post({{"biometrics_event", 1}}); }
void ZOR_FIDO_PinCodeCustomController::broadcastOnStarted() { post({{"biometrics_event", 2}}); }
void ZOR_FIDO_PinCodeCustomController::broadcastOnCompleted() { post({{"biometrics_event", 4}}); }

std::string ZOR_FIDO_PinCodeCustomController::failCounterName() const {
    return describeBytes(keyId_) + describeBytes(appId_);
}

// Success clears the count and sends 0; a cancel also sends 0 but leaves the stored count alone.
// Other states, including time-out and a failed store, raise it, so a second wrong code after a
// reset sends failCount 2.
void ZOR_FIDO_PinCodeCustomController::broadcastOnFinishedWithErrorState(int32_t state) {
    int32_t failCount = 0;
    if (state == kStateDone) {
        ZOR_FIDO_FailCounter::resetFailCountWithName(failCounterName());
    } else if (state != kStateCancelled) {
        failCount = ZOR_FIDO_FailCounter::increaseFailCountWithName(failCounterName());
    }
    post({{"biometrics_event", 3}, {"BioErrorCode", state}, {"failCount", failCount}});
}

void ZOR_FIDO_PinCodeCustomController::createTimer() {
    std::weak_ptr<ZOR_FIDO_PinCodeCustomController> weak = shared_from_this();
    timer_ = platform::MainQueue::shared().scheduleTimer(kEntrySeconds, false, [weak](platform::Timer&) {
        if (auto self = weak.lock()) self->operationTimeOut();
    });
}

void ZOR_FIDO_PinCodeCustomController::stopTimer() {
    if (timer_) timer_->invalidate();
    timer_.reset();
}

void ZOR_FIDO_PinCodeCustomController::operationTimeOut() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (reported_) return;
    broadcastOnFinishedWithErrorState(kStateTimeOut);
    setErrorState(kStateTimeOut);
    sendVerifyResult();
}

// Ends the flow once. reported_ is set before anything else, so a later event, a time-out or a
// call back from the delegate finds the flow closed.
void ZOR_FIDO_PinCodeCustomController::sendVerifyResult() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (reported_) return;
    reported_ = true;
    if (observer_) platform::NotificationCenter::defaultCenter().removeObserver(observer_);
    observer_ = 0;
    // A successful flow announces 1, 2, 3 and 4; a cancelled one stops at 3.
    if (errorStates_ != kStateCancelled) broadcastOnCompleted();
    stopTimer();
    auto target = delegate_.lock();
    if (!target) return;
    switch (errorStates_) {
        case kStateDone: target->onInputFinished(0, uniqueId_, 0x10000); break;
        case kStateCancelled: target->onInputFinished(5, std::nullopt, 0x10003); break;
        // Time-out (9) and a record that could not be stored (11) both reach the delegate as
        // access denied.
        default: target->onInputFinished(2, std::nullopt, 0x10002); break;
    }
}

// This and the calls below build a store from the current ids each time, so changing an id between
// calls addresses another record.
std::optional<Bytes> ZOR_FIDO_PinCodeCustomController::setPinCode(const Bytes& pinDigest,
                                                                  const std::string& passCode) const {
    return store().setPinCode(pinDigest, passCode);
}

std::optional<Bytes> ZOR_FIDO_PinCodeCustomController::evaluatePinCode(const Bytes& pinDigest,
                                                                       const std::string& passCode) const {
    return store().evaluatePinCode(pinDigest, passCode);
}

bool ZOR_FIDO_PinCodeCustomController::removePinCode(const std::optional<Bytes>& pinDigest) const {
    return store().removePinCode(pinDigest);
}

std::optional<Bytes> ZOR_FIDO_PinCodeCustomController::generateKey(const std::string& pin, const Bytes& salt) {
    return ZOR_FIDO_PinRecordStore::generateKey(pin, salt);
}

std::optional<Bytes> ZOR_FIDO_PinCodeCustomController::encryptData(const Bytes& plain, const std::string& passCode) const {
    return store().encryptData(plain, passCode);
}

std::optional<Bytes> ZOR_FIDO_PinCodeCustomController::decryptData(const Bytes& cipher, const std::string& passCode) const {
    return store().decryptData(cipher, passCode);
}

}  // namespace fidoasm
