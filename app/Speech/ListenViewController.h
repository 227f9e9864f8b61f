#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/speech/SpeechRecognizer.h"
#include "platform/ui/Controls.h"
#include "platform/ui/ViewController.h"

namespace app {

// Recognition languages: the recogniser's codes and their display names.
class Languages {
public:
    static constexpr const char kKorean[] = "ko-KR";
    static constexpr const char kJapanese[] = "ja-JP";
    static constexpr const char kEnglish[] = "en-US";
    static constexpr const char kChinese[] = "zh-CN";

    Languages();
    const std::map<std::string, std::string>& languages() const { return languages_; }
    std::string selectedLanguageName() const { return languageName(selectedLanguage_); }
    const std::string& selectedLanguage() const { return selectedLanguage_; }
    // "Korean" for a code the map does not hold.
    std::string languageName(const std::string& code) const;
    void setSelectedLanguage(std::string code) { selectedLanguage_ = std::move(code); }

private:
    std::map<std::string, std::string> languages_;
    std::string selectedLanguage_;
};

// The full-screen listening screen: the recogniser listens while it is shown, the label
// follows the partial text, and every ending (final result, recogniser inactive, a tap,
// microphone refused) closes it. The final text goes to speechRecognitionResult().
class ListenViewController : public platform::ViewController, public platform::SpeechRecognizerDelegate {
public:
    ListenViewController();
    static std::shared_ptr<ListenViewController> make() { return std::make_shared<ListenViewController>(); }

    std::function<void()> closeCallBack;
    std::weak_ptr<platform::Label> speechLabel;
    std::weak_ptr<platform::ImageView> micImageView;
    std::weak_ptr<platform::View> closeView;
    std::shared_ptr<platform::SpeechRecognizerClient> speechRecognizer;
    Languages languages;
    // Bindings this screen would dispose of; it makes none.
    std::vector<uint64_t> disposableBindings;

    // Outlet connections, as the storyboard makes them.
    void setSpeechLabel(const std::shared_ptr<platform::Label>& label);
    void setMicImageView(const std::shared_ptr<platform::ImageView>& imageView);
    void setCloseView(const std::shared_ptr<platform::View>& view);

    void viewDidLoad() override;

    void startListening();
    // Whether to carry on: undecided asks again every second, refused closes the screen.
    bool checkMicrophonePermission();
    void closeAction();

    // Recogniser events.
    void recognizerDidBecomeReady() override;
    void recognizerDidDetectEndPoint() override;
    void recognizerDidBecomeInactive() override;
    void recognizerDidRecordSpeechData(const platform::Bytes& data) override;
    void recognizerDidReceivePartialResult(const std::optional<std::string>& result) override;
    void recognizerDidReceiveError(const platform::SpeechRecognizerError& error) override;
    void recognizerDidReceiveFinalResult(const platform::SpeechRecognitionFinalResult& result) override;

private:
    std::shared_ptr<ListenViewController> selfPointer();
    void addCloseTap(const std::shared_ptr<platform::View>& view);
};

// The controller on top of root: follows presented controllers, then steps once into a
// navigation controller's visible controller or a tab bar controller's selected one.
std::shared_ptr<platform::ViewController> topMostViewController(std::shared_ptr<platform::ViewController> root);

}  // namespace app
