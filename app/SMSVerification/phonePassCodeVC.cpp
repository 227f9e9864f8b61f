/*
 * Drives the screen on which the user types the six-character code from the text message and has
 * the portal confirm it. Loading the view starts a countdown, and resending becomes possible when
 * it runs out. A confirmed code stores the portal's ci and di in smsVerificationObject and sets
 * isVerify, without which sendNextAction refuses to post the result and close the screen. The
 * resend and confirm paths share that record: a successful resend replaces its sequence numbers,
 * and the next confirm request is built from it. Button, timer and portal callbacks hold the
 * screen weakly, so a late one does nothing once it is gone.
 */
#include "app/SMSVerification/phonePassCodeVC.h"

#include <cstdio>

#include "app/AppConfig.h"
#include "app/AppLog.h"
#include "app/SMSVerification/PhoneAuthVC.h"
#include "app/VelmoraUtil.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/maker/VelmoraLogger.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageAlert.h"
#include "platform/ui/Storyboard.h"

namespace app {
namespace {
}

phonePassCodeVC::phonePassCodeVC()
    : platform::ViewController("phonePassCodeVC"), logger_(std::make_shared<platform::VelmoraLogger>()) {}

// The timer's block holds no owning pointer, so the screen can be destroyed in mid-countdown; the
// timer is stopped here for that case.
phonePassCodeVC::~phonePassCodeVC() {
    if (timer) timer->invalidate();
    platform::NotificationCenter::defaultCenter().removeObservers(this);
}

std::shared_ptr<phonePassCodeVC> phonePassCodeVC::selfPointer() {
    return std::dynamic_pointer_cast<phonePassCodeVC>(selfController());
}

// Seconds a code stays valid: 900 (15 minutes) for SKT and SKT_A, 180 (3 minutes) for the other
// carriers and when there is no record.
int phonePassCodeVC::validityPeriod() const {
    if (!smsVerificationObject) return 180;
    const auto carrier = smsVerificationObject->carrier.name;
    return carrier == TelecomName::SKT || carrier == TelecomName::SKT_A ? 900 : 180;
}

void phonePassCodeVC::viewDidLoad() {
    // The layout.
    nameLbl = std::make_shared<platform::Label>();
    phoneNumberLbl = std::make_shared<platform::Label>();
    smsCodeTF = std::make_shared<VerificationTextField>();
    smsCodeTF->title = "인증번호";
    smsCodeTF->placeholder = "인증번호 6자리";
    smsCodeTF->keyboardType = platform::KeyboardType::NumberPad;
    timerLbl = std::make_shared<platform::Label>();
    resendBtn = std::make_shared<platform::Button>();
    resendBtn->setTitle("재전송");
    reqAuthBtn = std::make_shared<platform::Button>();
    reqAuthBtn->setTitle("인증하기");
    viewNoteLbl = std::make_shared<platform::Button>();
    viewNoteLbl->setTitle("유의사항");
    nextBtn = std::make_shared<platform::Button>();
    nextBtn->setTitle("확인");
    errMsgLbl = std::make_shared<platform::Label>();
    errMsgLbl->setHidden(true);
    successMsgLbl = std::make_shared<platform::Label>();
    successMsgLbl->setText("인증이 완료되었습니다.");
    successMsgLbl->setHidden(true);
    auto root = view();
    for (const auto& v : std::initializer_list<std::shared_ptr<platform::View>>{
             nameLbl, phoneNumberLbl, smsCodeTF, timerLbl, resendBtn, reqAuthBtn, viewNoteLbl, nextBtn, errMsgLbl,
             successMsgLbl})
        root->addSubview(v);
    // The buttons belong to the screen, so an owning pointer in their actions would form a cycle
    // and the destructor would not run.
    std::weak_ptr<phonePassCodeVC> weak = selfPointer();
    auto wire = [weak](const std::shared_ptr<platform::Button>& button, void (phonePassCodeVC::*action)()) {
        button->addAction(platform::ControlEvent::TouchUpInside, [weak, action](platform::Control&) {
            if (auto self = weak.lock()) ((*self).*action)();
        });
    };
    wire(resendBtn, &phonePassCodeVC::resendAuth);
    wire(reqAuthBtn, &phonePassCodeVC::sendSmsAuthInfo);
    wire(viewNoteLbl, &phonePassCodeVC::popupNote);
    wire(nextBtn, &phonePassCodeVC::sendNextAction);

    // 1.
    if (auto navigation = navigationController()) {
        navigation->navigationBar()->backIndicatorImage = platform::Image::named("backButton");
        navigation->navigationBar()->backIndicatorTransitionMaskImage = platform::Image::named("backButton");
        navigationItem().title = "";
    }
    loadingIndicator = std::make_shared<platform::ActivityIndicator>(platform::ActivityIndicator::Style::Gray);
    loadingIndicator->setFrame(platform::Rect{root->bounds().midX() - 10, root->bounds().midY() - 10, 20, 20});
    loadingIndicator->setHidden(true);
    root->addSubview(loadingIndicator);
    isVerify = false;
    // Stays off until remainingTimeText sees zero seconds left.
    resendBtn->setEnabled(false);

    // 2.
    if (smsVerificationObject) {
        nameLbl->setText(smsVerificationObject->name);
        phoneNumberLbl->setText(formattedPhoneNumber(smsVerificationObject->phoneNum) + "  " +
                                rawText(smsVerificationObject->carrier.name));
        // The delegate enforces the length limit through shouldChangeCharacters, and
        // EditingChanged then updates the error text and the confirm button. Neither is wired
        // without a record.
        smsCodeTF->setDelegate(selfPointer());
        smsCodeTF->addAction(platform::ControlEvent::EditingChanged, [weak](platform::Control&) {
            if (auto self = weak.lock()) self->textFieldDidChange();
        });
    }

    // 3.
    vaildTime = validityPeriod();
    // vaildTime must be set before this. The first tick lowers it before showing it, so a
    // 180-second period first appears as 02:59.
    startCountdown();

    endEditingOnBackgroundTap(*root, weak);
}

// Appearing can happen more than once in a screen's life. The flag keeps the keyboard observers
// from being added again, which would run each handler twice per notification.
void phonePassCodeVC::viewDidAppear(bool) {
    if (observingKeyboard_) return;
    observingKeyboard_ = true;
    followKeyboard(selfPointer());
}

// The offset is an absolute position, so repeated show notifications do not push the view further
// up.
void phonePassCodeVC::keyboardWillShow() { setViewTop(*view(), -150); }

void phonePassCodeVC::keyboardWillHide() { setViewTop(*view(), 0); }

// Replaces the timer pointer without stopping the timer it held. Call stopCountdown first when one
// may be running, or both would lower vaildTime and the older one could no longer be reached from
// here.
void phonePassCodeVC::startCountdown() {
    std::weak_ptr<phonePassCodeVC> weak = selfPointer();
    timer = platform::MainQueue::shared().scheduleTimer(1.0, true, [weak](platform::Timer&) {
        if (auto self = weak.lock()) self->timeLimit();
    });
}

void phonePassCodeVC::stopCountdown() {
    if (timer) timer->invalidate();
}

// One tick. Going from 1 to 0 still updates the label, which then reads "초과" and enables
// resending. The tick after that finds 0, puts the full period back into vaildTime and stops the
// timer, leaving the label as it is. A 180-second period therefore takes 181 ticks to stop.
void phonePassCodeVC::timeLimit() {
    if (vaildTime < 1) {
        startTimer = false;
        vaildTime = validityPeriod();
        stopCountdown();
        return;
    }
    --vaildTime;
    // Copied because the label is updated in a later main-queue block, by which time vaildTime may
    // have been reset.
    const int remaining = vaildTime;
    std::weak_ptr<phonePassCodeVC> weak = selfPointer();
    platform::dispatchMain([weak, remaining] {
        if (auto self = weak.lock()) self->timerLbl->setText("남은시간 " + self->remainingTimeText(remaining));
    });
}

// Besides making the text, this switches resendBtn: off while time remains, on at zero. Calling it
// just for the text therefore changes the button too. For example, 899 gives 14 minutes and 59
// seconds, "14:59", and 0 gives "초과". Hours are dropped, which is harmless with periods of 900 and
// 180.
std::string phonePassCodeVC::remainingTimeText(int seconds) {
    const int minutes = (seconds % 3600) / 60;
    const int rest = seconds % 60;
    if (minutes != 0 || rest != 0) {
        resendBtn->setEnabled(false);
        resendBtn->setBackgroundColor(platform::Color::clear());
        char text[16];
        std::snprintf(text, sizeof text, "%02i:%02i", minutes, rest);
        return text;
    }
    resendBtn->setEnabled(true);
    resendBtn->setBackgroundColor(kThemeBlue);
    return "초과";
}

// Judges the text as it would be after the edit, so pasting two characters after five (seven in
// all) is refused while replacing one of six is allowed. A range that cannot be applied is refused
// as well. Only the length is checked, not whether the characters are digits.
bool phonePassCodeVC::shouldChangeCharacters(platform::TextField& field, platform::TextRange range,
                                             const std::string& replacement) {
    if (&field != smsCodeTF.get()) return true;
    auto would = platform::replacingUtf16Range(field.text(), range, replacement);
    return would && platform::utf16Length(*would) <= 6;
}

void phonePassCodeVC::setReqAuthEnabled(bool enabled) {
    reqAuthBtn->setEnabled(enabled);
    reqAuthBtn->setBackgroundColor(enabled ? kThemeBlue : platform::Color::lightGray());
}

// An empty field shows no error, one to five characters show the hint, and six clear it and enable
// the confirm button.
void phonePassCodeVC::textFieldDidChange() {
    const size_t length = platform::utf16Length(smsCodeTF->text());
    if (length == 6) {
        smsCodeTF->errorMessage.clear();
        setReqAuthEnabled(true);
    } else {
        smsCodeTF->errorMessage = length == 0 ? "" : "인증번호 6자리";
        setReqAuthEnabled(false);
    }
}

void phonePassCodeVC::sendSmsAuthInfo() {
    // Checked again here because reqAuthBtn's state is set by editing, and viewDidLoad does not
    // disable it beforehand.
    if (platform::utf16Length(smsCodeTF->text()) < 6) {
        smsCodeTF->errorMessage = "인증번호 6자리";
        return;
    }
    if (!smsVerificationObject) return;
    // Must be stored before makeConfirmRequest, which takes the code from the record.
    smsVerificationObject->smsAuthNum = smsCodeTF->text();
    loadingIndicator->setHidden(false);
    loadingIndicator->startAnimating();
    const QZSMSConfirmRequest request = makeConfirmRequest(*smsVerificationObject, rsaManager.get());
    std::weak_ptr<phonePassCodeVC> weak = selfPointer();
    QZHttpRequest::request(smsDevelopmentUrl(), "POST", QZClassConverter::toDictionary(request),
                           [weak](const QZHttpRequest::Result& result) {
                               if (auto self = weak.lock()) self->handleConfirmAnswer(result);
                           });
}

// An HTTP answer arrives here whatever its status, so the responseCode in the body decides between
// success and refusal.
void phonePassCodeVC::handleConfirmAnswer(const QZHttpRequest::Result& result) {
    auto stopIndicator = [this] {
        loadingIndicator->stopAnimating();
        loadingIndicator->setHidden(true);
    };
    if (auto failure = std::get_if<HttpFailure>(&result)) {
        stopIndicator();
        APP_LOG(logger_, "sendSmsAuthInfo(_:)", failure->description);
        return;
    }
    auto response = QZClassConverter::toObject<QZSMSConfirmResponse>(std::get<HttpAnswer>(result).body);
    // A "0000" without data counts as unreadable because ci and di are read from data below. An
    // error code needs no data and goes on to showConfirmError.
    if (!response || !response->responseCode || (*response->responseCode == "0000" && !response->data)) {
        // Not an answer of the portal's kind: the screen stays usable.
        stopIndicator();
        APP_LOG(logger_, "sendSmsAuthInfo(_:)", "unreadable answer");
        return;
    }
    const std::string& code = *response->responseCode;
    if (code != "0000") {
        showConfirmError(code);
        return;
    }
    // The record exists here because sendSmsAuthInfo sends nothing without one. Either value may
    // still be none.
    smsVerificationObject->ciValue = response->data->ci;
    smsVerificationObject->diValue = response->data->di;
    stopIndicator();
    // A label update already queued by timeLimit can still run and set the enabled flag through
    // remainingTimeText; it does not touch this one.
    resendBtn->setUserInteractionEnabled(false);
    resendBtn->setEnabled(false);
    startTimer = false;
    vaildTime = validityPeriod();
    stopCountdown();
    smsCodeTF->resignFirstResponder();
    // Further typing would reach textFieldDidChange, which turns reqAuthBtn back on at six
    // characters.
    smsCodeTF->setUserInteractionEnabled(false);
    reqAuthBtn->setEnabled(false);
    isVerify = true;
    errMsgLbl->setHidden(true);
    successMsgLbl->setHidden(false);
}

void phonePassCodeVC::showConfirmError(const std::string& code) {
    loadingIndicator->stopAnimating();
    loadingIndicator->setHidden(true);
    errMsgLbl->setText(code == "0001" ? "입력된 정보를 다시 확인해 주세요. (에러코드: " + code + ")"
                                      : "다시 입력해 주세요. (에러코드: " + code + ")");
    errMsgLbl->setHidden(false);
    successMsgLbl->setHidden(true);
    // Lets the same code be sent again without an edit.
    reqAuthBtn->setEnabled(true);
    isVerify = false;
}

void phonePassCodeVC::resendAuth() {
    APP_LOG(logger_, "resendAuth(_:)", "resend start");
    startTimer = false;
    vaildTime = validityPeriod();
    // Needed even though the button comes on at zero: the old timer runs until the tick after
    // that, and a tap can come in between.
    stopCountdown();
    startTimer = true;
    // The countdown restarts before the request goes out and is not undone if the resend fails.
    // Its first label update disables resendBtn again.
    startCountdown();
    if (!smsVerificationObject) return;
    const QZSMSRequest request = makeSmsRequest(*smsVerificationObject, rsaManager.get());
    std::weak_ptr<phonePassCodeVC> weak = selfPointer();
    QZHttpRequest::request(smsDevelopmentUrl(), "POST", QZClassConverter::toDictionary(request),
                           [weak](const QZHttpRequest::Result& result) {
                               if (auto self = weak.lock()) self->handleResendAnswer(result);
                           });
}

void phonePassCodeVC::handleResendAnswer(const QZHttpRequest::Result& result) {
    if (auto failure = std::get_if<HttpFailure>(&result)) {
        APP_LOG(logger_, "resendAuth(_:)", failure->description);
        return;
    }
    auto response = QZClassConverter::toObject<QZSMSResponse>(std::get<HttpAnswer>(result).body);
    if (!response || !response->responseCode) {
        APP_LOG(logger_, "resendAuth(_:)", "unreadable answer");
        return;
    }
    const std::string& code = *response->responseCode;
    if (code == "0000") {
        // Both sequence numbers are replaced together, so they stay a pair from one answer.
        // Without data the earlier pair is kept.
        if (response->data) {
            smsVerificationObject->smsRequestSeq = response->data->smsRequestSeq;
            smsVerificationObject->smsResponseSeq = response->data->smsResponseSeq;
        }
        errMsgLbl->setHidden(true);
        return;
    }
    errMsgLbl->setText(code == "0001" ? "입력된 정보를 다시 확인해 주세요. (에러코드: " + code + ")"
                                      : "다시 입력해 주세요. (에러코드: " + code + ")");
    errMsgLbl->setHidden(false);
}

void phonePassCodeVC::sendNextAction() {
    if (!isVerify || !smsVerificationObject) {
        errMsgLbl->setText("인증하기를 먼저 해주세요.");
        errMsgLbl->setHidden(false);
        successMsgLbl->setHidden(true);
        return;
    }
    errMsgLbl->setHidden(true);
    platform::Json result = makeVerificationResult(*smsVerificationObject);
    // The mode picks which member keeps the result; observers are sent the same value either way.
    if (AppConfig::USE_DIGIT7_VERIFICATION())
        smsVerificationResult = result;
    else
        smsVerificationResult2 = result;
    platform::NotificationCenter::defaultCenter().post(kSmsCallbackObserver, selfPointer(), result);
    dismiss(true);
}

void phonePassCodeVC::popupNote() {
    auto storyboard = platform::Storyboard::named("SMSVerification");
    auto popup = storyboard ? storyboard->instantiateViewController("NoticePopupview") : nullptr;
    if (!popup) return;
    popup->setModalPresentationStyle(platform::ModalPresentationStyle::FullScreen);
    present(popup, false);
}

// The alert has one button, which takes over the action.
void phonePassCodeVC::showAlert(const std::string& title, const std::string& message, std::function<void()> action) {
    auto alert = platform::ImageAlert::make(title, message, "selfsign", platform::EdgeInsets{-30, -40, -10, -40});
    alert->messageColor = kThemeBlue;
    alert->addAction({"다음", kThemeBlue, platform::Color::white(), std::move(action)});
    alert->show(false);
}

void phonePassCodeVC::moveToTermSign() { performSegue("snsTermSignSegue", selfPointer()); }

}  // namespace app
