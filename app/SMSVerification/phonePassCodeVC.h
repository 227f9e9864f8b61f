#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/SMSVerification/SMSVerification.h"
#include "app/SMSVerification/VerificationControls.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/ViewController.h"

namespace platform {
class VelmoraLogger;
}

namespace app {

class QZAlertviewDelegate {
public:
    virtual ~QZAlertviewDelegate() = default;
    virtual void showAlert(const std::string& title, const std::string& message, std::function<void()> action) = 0;
    virtual void moveToTermSign() = 0;
};

// The SMS code screen: counts the code's validity down, confirms the typed code with the
// portal, resends once the code expired, and hands the verified identity to the page.
class phonePassCodeVC : public platform::ViewController,
                        public QZAlertviewDelegate,
                        public platform::TextFieldDelegate {
public:
    phonePassCodeVC();
    ~phonePassCodeVC() override;

    std::shared_ptr<platform::Label> nameLbl, phoneNumberLbl;
    std::shared_ptr<VerificationTextField> smsCodeTF;
    std::shared_ptr<platform::Label> timerLbl;
    std::shared_ptr<platform::Button> resendBtn, reqAuthBtn, viewNoteLbl;
    // Delivers the result (layout wiring of sendNextAction).
    std::shared_ptr<platform::Button> nextBtn;
    std::shared_ptr<platform::ActivityIndicator> loadingIndicator;
    std::shared_ptr<platform::Label> errMsgLbl, successMsgLbl;
    std::shared_ptr<RSAManager> rsaManager;
    std::shared_ptr<SMSVerificationObject> smsVerificationObject;
    std::optional<platform::Json> smsVerificationResult, smsVerificationResult2;
    int vaildTime = 180;
    std::shared_ptr<platform::Timer> timer;
    bool startTimer = false;
    bool isVerify = false;

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;

    // Actions.
    void sendSmsAuthInfo();
    void sendNextAction();
    void resendAuth();
    void popupNote();
    void timeLimit();
    void textFieldDidChange();
    void keyboardWillShow();
    void keyboardWillHide();

    void showAlert(const std::string& title, const std::string& message, std::function<void()> action) override;
    void moveToTermSign() override;

    bool shouldChangeCharacters(platform::TextField& field, platform::TextRange range,
                                const std::string& replacement) override;

    // 900 s for SKT and SKT(알뜰폰), 180 s for the others.
    int validityPeriod() const;
    // "mm:ss" of the seconds, or "초과" at zero (which also opens the resend button).
    std::string remainingTimeText(int seconds);

private:
    std::shared_ptr<phonePassCodeVC> selfPointer();
    void startCountdown();
    void stopCountdown();
    void setReqAuthEnabled(bool enabled);
    void showConfirmError(const std::string& code);
    void handleConfirmAnswer(const QZHttpRequest::Result& result);
    void handleResendAnswer(const QZHttpRequest::Result& result);

    std::shared_ptr<platform::VelmoraLogger> logger_;
    bool observingKeyboard_ = false;
};

}  // namespace app
