/*
 * Runs the listening screen from outlet setup to closing. viewDidLoad attaches the recogniser's
 * delegate, starts recognition, adds the tap that closes and checks the microphone permission.
 * Recogniser events then either update the label or lead to closeAction, the common exit for taps,
 * refusal, inactivity and a final result. closeAction drops speechRecognizer, and the other
 * methods read a null recogniser as "already closed". A final text is therefore published to
 * speechRecognitionResult() before closeAction runs.
 */
#include "app/Speech/ListenViewController.h"

#include "app/AppLog.h"
#include "app/AppConfig.h"
#include "app/Speech/SpeechRecognitionResult.h"
#include "app/VelmoraUtil.h"
#include "platform/avfoundation/AVFoundation.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/ContainerControllers.h"
#include "platform/ui/Device.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Image.h"

namespace app {

Languages::Languages()
    : languages_{{kKorean, "Korean"}, {kJapanese, "Japanese"}, {kEnglish, "English"}, {kChinese, "Simplified Chinese"}},
      selectedLanguage_(kKorean) {}

// The fallback affects the name only. With "fr-FR" selected, selectedLanguageName() gives "Korean"
// while startListening still passes "fr-FR" to the recogniser, because setSelectedLanguage checks
// nothing.
std::string Languages::languageName(const std::string& code) const {
    auto found = languages_.find(code);
    return found == languages_.end() ? "Korean" : found->second;
}

// Only the client is made here. Its delegate waits for viewDidLoad, since selfPointer() cannot
// work until a shared pointer owns the object.
ListenViewController::ListenViewController() : platform::ViewController("ListenViewController") {
    platform::SpeechRecognizerConfiguration configuration;
    configuration.clientId = AppConfig::SPEECH_API_KEY_ID();
    configuration.questionDetection = true;
    speechRecognizer = platform::SpeechRecognizerClient::make(configuration);
}

// Needs an instance owned by a shared pointer, as make() gives. The cast is required because
// shared_from_this() returns the base type.
std::shared_ptr<ListenViewController> ListenViewController::selfPointer() {
    return std::static_pointer_cast<ListenViewController>(shared_from_this());
}

void ListenViewController::setSpeechLabel(const std::shared_ptr<platform::Label>& label) {
    speechLabel = label;
    if (!label) return;
    // The label keeps its own text until a result arrives.
    std::weak_ptr<platform::Label> weakLabel = label;
    // The label is handed over as a weak pointer and captured weakly too, so observing does not
    // keep it alive. An empty value is skipped and leaves the current text.
    speechRecognitionResult().observeValues(std::weak_ptr<void>(label),
                                            [weakLabel](const std::optional<std::string>& value) {
                                                auto target = weakLabel.lock();
                                                if (target && value) target->setText(*value);
                                            });
}

void ListenViewController::setMicImageView(const std::shared_ptr<platform::ImageView>& imageView) {
    micImageView = imageView;
    if (!imageView) return;
    std::vector<std::shared_ptr<platform::Image>> frames;
    // Builds mic_ani_01.png to mic_ani_07.png. The fixed "0" in the name fits single-digit numbers
    // only. Seven entries are pushed even when images are missing, so frames.front() below has an
    // element.
    for (int i = 1; i <= 7; ++i) {
        std::string name = "mic_ani_0" + std::to_string(i) + ".png";
        auto image = platform::Image::named(name);
        // A missing frame leaves a blank step in the animation.
        frames.push_back(image ? image : platform::Image::blank({60, 60}, 1, name));
    }
    imageView->animationImages = frames;
    imageView->animationDuration = 0.5;
    imageView->setImage(frames.front());
    imageView->startAnimating();
}

void ListenViewController::setCloseView(const std::shared_ptr<platform::View>& view) {
    closeView = view;
    if (view) addCloseTap(view);
}

// Used for closeView and for the whole root view, so a tap on either ends the screen. The weak
// capture avoids a cycle: the controller owns the view, which would own the recogniser and its
// handler.
void ListenViewController::addCloseTap(const std::shared_ptr<platform::View>& view) {
    std::weak_ptr<ListenViewController> weakSelf = selfPointer();
    view->setUserInteractionEnabled(true);
    view->addGestureRecognizer(std::make_shared<platform::GestureRecognizer>(
        platform::GestureRecognizer::Kind::Tap, [weakSelf](platform::GestureRecognizer&) {
            if (auto self = weakSelf.lock()) self->closeAction();
        }));
}

void ListenViewController::viewDidLoad() {
    APP_PRINT("듣고 있다.");
    platform::ViewController::viewDidLoad();
    if (speechRecognizer)
        speechRecognizer->delegate = std::weak_ptr<platform::SpeechRecognizerDelegate>(selfPointer());
    startListening();
    addCloseTap(view());
    checkMicrophonePermission();
}

// Does nothing after closeAction has dropped the recogniser or while recognition is running, so a
// repeated call is harmless. The audio session is switched to recording before recognize(), and
// recognizerDidBecomeInactive switches it back.
void ListenViewController::startListening() {
    if (!speechRecognizer || speechRecognizer->isRunning()) return;
    if (platform::Device::current().systemVersionAtLeast("10.0"))
        platform::AudioSession::shared().setCategory(platform::AudioSession::kCategoryRecord,
                                                     platform::AudioSession::kModeVideoRecording);
    speechRecognizer->recognize(languages.selectedLanguage());
}

bool ListenViewController::checkMicrophonePermission() {
    std::weak_ptr<ListenViewController> weakSelf = selfPointer();
    switch (platform::AudioSession::shared().recordPermission()) {
        case platform::RecordPermission::Granted:
            return true;
        case platform::RecordPermission::Undetermined:
            // Looks again after one second for as long as the user has not decided. The weak
            // pointer ends the repetition once the screen is gone.
            platform::MainQueue::shared().asyncAfter(1.0, [weakSelf] {
                if (auto self = weakSelf.lock()) self->checkMicrophonePermission();
            });
            return true;
        case platform::RecordPermission::Denied:
            break;
    }
    // Refusal is handled in a later main-queue turn, after viewDidLoad's call has returned. The
    // screen closes first and the alert follows; the alert does not depend on self, so it appears
    // even if the screen no longer exists.
    platform::dispatchMain([weakSelf] {
        if (auto self = weakSelf.lock()) self->closeAction();
        VelmoraUtil::shared().showCustomAlert(0, std::string("알림"), "마이크 기능이 꺼져있습니다.", "확인",
                                              std::nullopt, "iconImage-dalvo");
    });
    return false;
}

// The recogniser is stopped and dropped before closeCallBack runs, so the callback already sees a
// closed screen. From then on startListening does nothing and a late final result is not
// published.
void ListenViewController::closeAction() {
    if (speechRecognizer) speechRecognizer->stop();
    speechRecognizer.reset();
    if (closeCallBack) closeCallBack();
    // Only while this screen is still shown: a second ending must not take down what
    // presented it.
    if (presentingViewController() && !isBeingDismissed()) dismiss(false);
}

void ListenViewController::recognizerDidBecomeReady() { APP_PRINT("Event occurred: Ready"); }

void ListenViewController::recognizerDidDetectEndPoint() { APP_PRINT("Event occurred: End point detected"); }

void ListenViewController::recognizerDidBecomeInactive() {
    APP_PRINT("Event occurred: Inactive");
    // Nothing after this call touches a member, so the remaining lines hold even if closing
    // released the screen. The audio session leaves the recording category only after the
    // recogniser has been stopped.
    closeAction();
    if (platform::Device::current().systemVersionAtLeast("10.0"))
        platform::AudioSession::shared().setCategory(platform::AudioSession::kCategorySoloAmbient,
                                                     platform::AudioSession::kModeDefault);
}

void ListenViewController::recognizerDidRecordSpeechData(const platform::Bytes& data) {
    APP_PRINT("Record speech data, data size: %zu", data.size());
}

void ListenViewController::recognizerDidReceivePartialResult(const std::optional<std::string>& result) {
    APP_PRINT("Partial result: %s", result ? result->c_str() : "nil");
    // An empty partial result keeps the words already shown. Partial text goes straight to the
    // label and not to speechRecognitionResult(), whose observers get final texts only.
    if (!result || result->empty()) return;
    if (auto label = speechLabel.lock()) label->setText(*result);
}

void ListenViewController::recognizerDidReceiveError(const platform::SpeechRecognizerError& error) {
    APP_PRINT("Error: %d %s", error.code, error.description.c_str());
}

void ListenViewController::recognizerDidReceiveFinalResult(const platform::SpeechRecognitionFinalResult& result) {
    // Only the first result is used. Without one the method returns early, neither publishing nor
    // closing.
    if (result.results.empty() || !result.results.front()) return;
    const std::string text = *result.results.front();
    APP_PRINT("Final result: %s", text.c_str());
    // Holds a strong reference to the end of the method, because observers or closeAction may
    // release the last other one.
    auto keep = selfPointer();
    // A null recogniser means the screen was already closed, for example by a tap, so the text is
    // discarded. This must come before closeAction, which clears the pointer and would make the
    // test fail.
    if (speechRecognizer) speechRecognitionResult().setValue(text);
    APP_PRINT("화자는: %d", result.speakerGender);
    closeAction();
}

// A null root gives null. The container step is taken once: for a tab bar controller whose
// selected tab is a navigation controller, the result is that navigation controller, not its
// visible screen.
std::shared_ptr<platform::ViewController> topMostViewController(std::shared_ptr<platform::ViewController> root) {
    auto top = std::move(root);
    if (!top) return top;
    while (auto presented = top->presentedViewController()) top = presented;
    if (auto navigation = std::dynamic_pointer_cast<platform::NavigationController>(top))
        return navigation->visibleViewController();
    if (auto tabs = std::dynamic_pointer_cast<platform::TabBarController>(top)) return tabs->selectedViewController();
    return top;
}

}  // namespace app
