#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "fido-authenticator/ui/PinAuthenticatorViewController.h"
#include "fido-authenticator/ui/PinRecordStore.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"

namespace fidoasm {

// Notification names of the PIN entered outside the module.
inline constexpr const char kBiometricsNotification[] = "biometricsNotification";
inline constexpr const char kBiometricsEvent[] = "biometrics_event";

// A PIN flow with no view: it announces its progress with "biometricsNotification" (posted on
// the main queue) and takes the pass code, or a cancel, from "biometrics_event". Registration
// takes one pass code; verification waits for the right one, each try within 60 seconds.
class ZOR_FIDO_PinCodeCustomController : public std::enable_shared_from_this<ZOR_FIDO_PinCodeCustomController> {
public:
    // Error states, also sent as "BioErrorCode".
    static constexpr int32_t kStateDone = 0;
    static constexpr int32_t kStateTimeOut = 9;
    static constexpr int32_t kStateCancelled = 10;
    static constexpr int32_t kStateNotStored = 11;
    static constexpr int32_t kStateWrongPassCode = 22;

    ~ZOR_FIDO_PinCodeCustomController();

    void setDelegate(std::weak_ptr<ZOR_FIDO_PinAuthenticatorResultDelegate> delegate) { delegate_ = std::move(delegate); }
    void setAppId(std::optional<Bytes> appId) { appId_ = std::move(appId); }
    void setKeyId(std::optional<Bytes> keyId) { keyId_ = std::move(keyId); }
    void setOperationType(uint16_t type) { operationType_ = type; }
    int32_t errorStates() const { return errorStates_; }

    // On the main queue: observe, announce ready and started, start the 60-second wait.
    void excute();
    void initConfig();
    void onReceiveEvent(const platform::Notification& notification);
    void setPinWithPassCode(const std::string& passCode);
    void broadcastOnReady();
    void broadcastOnStarted();
    void broadcastOnFinishedWithErrorState(int32_t state);
    void broadcastOnCompleted();
    void setErrorState(int32_t state) { errorStates_ = state; }
    void createTimer();
    void stopTimer();
    void operationTimeOut();
    void sendVerifyResult();

    // The record operations with the pass code as the PIN text.
    std::optional<Bytes> setPinCode(const Bytes& pinDigest, const std::string& passCode) const;
    std::optional<Bytes> evaluatePinCode(const Bytes& pinDigest, const std::string& passCode) const;
    bool removePinCode(const std::optional<Bytes>& pinDigest) const;
    static std::optional<Bytes> generateKey(const std::string& pin, const Bytes& salt);
    std::optional<Bytes> encryptData(const Bytes& plain, const std::string& passCode) const;
    std::optional<Bytes> decryptData(const Bytes& cipher, const std::string& passCode) const;

    // The fail counter's name: the key id's text form followed by the AppID's.
    std::string failCounterName() const;

private:
    void post(platform::Json userInfo);
    ZOR_FIDO_PinRecordStore store() const { return ZOR_FIDO_PinRecordStore(appId_, keyId_); }

    std::weak_ptr<ZOR_FIDO_PinAuthenticatorResultDelegate> delegate_;
    std::optional<Bytes> appId_;
    std::optional<Bytes> keyId_;
    uint16_t operationType_ = 0;
    int32_t errorStates_ = 0;
    std::optional<Bytes> uniqueId_;
    std::shared_ptr<platform::Timer> timer_;
    platform::NotificationCenter::Token observer_ = 0;
    // Events come on the posting thread and the time-out on the main thread: one at a time,
    // and one report.
    std::recursive_mutex mutex_;
    bool reported_ = false;
};

// The platform's text form of bytes: "<" hex in groups of four bytes ">".
std::string describeBytes(const std::optional<Bytes>& bytes);

}  // namespace fidoasm
