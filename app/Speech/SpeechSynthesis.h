#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/avfoundation/AVFoundation.h"
#include "platform/foundation/Http.h"
#include "platform/ui/Controls.h"
#include "platform/ui/View.h"

namespace app {

// Edition settings of the cloud speech service: its address (scheme and host, the path
// is fixed) and its two voices.
inline constexpr const char kSpeechHostKey[] = "speechHost";
inline constexpr const char kDefaultSpeechHost[] = "https://tts.velmoradalvo.example";
inline constexpr const char kSpeechDefaultVoiceKey[] = "speechDefaultVoice";
inline constexpr const char kDefaultSpeechDefaultVoice[] = "hana";
inline constexpr const char kSpeechAlternativeVoiceKey[] = "speechAlternativeVoice";
inline constexpr const char kDefaultSpeechAlternativeVoice[] = "dojun";

// The cloud text-to-speech player of the main screen: a small speaker panel at the bottom
// centre that shows while the answer plays; tapping the speaker pauses, tapping the pause
// symbol resumes. A silent-switch check runs while a request starts and asks the patient
// once to turn the sound on.
class SpeechSynthesis : public platform::View, public platform::AudioPlayerDelegate {
public:
    static constexpr int kVolumeAlertTag = 2703;

    // Made in code: the bottom-centre frame of the main screen.
    static std::shared_ptr<SpeechSynthesis> make();
    // Made from an archive: the archived frame is kept.
    static std::shared_ptr<SpeechSynthesis> fromArchive(platform::Rect frame);

    std::shared_ptr<platform::AudioPlayer> audio;
    bool volumeAlertShow = false;
    std::optional<double> currentTime;
    std::shared_ptr<platform::ImageView> speakerImage;
    std::shared_ptr<platform::ImageView> pauseImage;
    std::shared_ptr<platform::ImageView> speakerBackImage;
    std::optional<platform::Bytes> ttsData;
    std::shared_ptr<platform::Image> backImage;
    std::vector<std::shared_ptr<platform::Image>> images;
    std::shared_ptr<platform::Image> pause;

    // Sends the text to the service; the answer plays when it arrives. Always true.
    bool requestSynthesis(const std::string& speaker, int64_t speed, const std::string& text);
    // Stops playback and hides the panel.
    void stopSpeech();
    // Tap on the speaker: pause. Tap on the pause symbol: resume.
    void playButtonWithTapGestureRecognizer();
    void pauseButtonWithTapGestureRecognizer();
    void audioPlayerDidFinishPlaying(platform::AudioPlayer& player, bool successfully) override;

    // The service's answer, on the main queue.
    void handleResponse(const platform::HttpResponse& response);
    // One report of the silent-switch detector.
    void checkSilence(bool muted);

    // The request the service is sent: address, key headers and the form body.
    static platform::HttpRequest synthesisRequest(const std::string& speaker, int64_t speed, const std::string& text);

private:
    explicit SpeechSynthesis(platform::Rect frame);
    void loadImages();
    void buildSubviews();
    void play(const platform::Bytes& data);
};

// The chatbot button over the main web view. It shows its pressed state on its container
// view and runs touchCallBack when the touch ends; nothing binds either here.
class FloatingButton : public platform::Button {
public:
    FloatingButton() : platform::Button(platform::Button::Type::Custom) {}
    // Made from an archive: the "Speech" interface's first view fills the button and
    // becomes its container.
    static std::shared_ptr<FloatingButton> fromArchive(platform::Rect frame);

    std::weak_ptr<platform::View> containerView;
    std::function<void()> touchCallBack;

    void touchesBegan();
    void touchesEnded();
};

}  // namespace app
