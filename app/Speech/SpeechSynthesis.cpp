/*
 * Fetches spoken audio for a text from a cloud service and plays it under a small speaker panel.
 * requestSynthesis sets up the mute check and posts the request; the answer returns on the main
 * queue to handleResponse, which stores the bytes and passes them to play. Taps, the end of
 * playback and stopSpeech then act on the shared player and on which images are hidden.
 * checkSilence can stop playback and show an alert, with volumeAlertShow holding back repeats. The
 * panel must come from make or fromArchive, since its tap handlers and callbacks rely on shared
 * ownership.
 */
#include "app/Speech/SpeechSynthesis.h"

#include <cctype>
#include <cstdio>

#include "app/AppConfig.h"
#include "app/VelmoraUtil.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/CallHold.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Settings.h"
#include "platform/ui/Device.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Image.h"

namespace app {
namespace {

constexpr const char kSpeechTag[] = "speech";

// The player's console diagnostics: lines of the log, beside everything else the program
// says, never on the journal's standard output.
void speechSay(const std::string& line) { platform::logInfo(kSpeechTag, line); }

constexpr double kPanelWidth = 200;
constexpr double kPanelHeight = 100;
constexpr double kAnimationSeconds = 0.5;

// A resource that is missing still gives something of its size to show: the panel keeps
// working without its drawings.
std::shared_ptr<platform::Image> imageOrPlaceholder(const std::string& name, platform::Size size) {
    if (auto image = platform::Image::named(name)) return image;
    return platform::Image::blank(size, 1, name);
}

// Centred, with a gap of 10 below. On a 390 by 844 screen x is (390 - 200) * 0.5 = 95 and y is 844
// - 100 - 10 = 734.
platform::Rect bottomCentre() {
    auto screen = platform::Screen::main().bounds();
    return platform::Rect((screen.width() - kPanelWidth) * 0.5, screen.height() - kPanelHeight - 10, kPanelWidth,
                          kPanelHeight);
}

// application/x-www-form-urlencoded value: letters, digits and "-._*" stay, the rest
// (UTF-8 bytes) is %XX.
std::string formValue(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: std::isalnum is undefined for negative values, which UTF-8 bytes
    // above 127 could become as plain char.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '*') {
            out += static_cast<char>(c);
        } else {
            // The high four bits give the first digit and the low four the second. "&" is 0x26 and
            // becomes "%26", so text cannot open a new form field; a space becomes "%20", not "+".
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

// A host without a scheme gets https, while a scheme already present is kept. Trailing slashes are
// removed because synthesisRequest appends a path that begins with one.
std::string serviceBase() {
    std::string host = platform::EditionSettings::shared().string(kSpeechHostKey, kDefaultSpeechHost);
    if (host.find("://") == std::string::npos) host = "https://" + host;
    while (!host.empty() && host.back() == '/') host.pop_back();
    return host;
}

// Climbs exactly two levels, from the tapped image to speakerBackImage to the panel. A view
// inserted between them would make the cast give null, and taps would then do nothing. Looking the
// panel up spares the handlers a captured pointer to their own owner.
std::shared_ptr<SpeechSynthesis> panelOf(platform::GestureRecognizer& recognizer) {
    auto view = recognizer.view();
    auto panel = view ? view->superview() : nullptr;
    return std::dynamic_pointer_cast<SpeechSynthesis>(panel ? panel->superview() : nullptr);
}

}  // namespace

SpeechSynthesis::SpeechSynthesis(platform::Rect frame) : platform::View(frame) { loadImages(); }

// The subviews need the view to be owned already: they find it through their superviews.
std::shared_ptr<SpeechSynthesis> SpeechSynthesis::make() { return fromArchive(bottomCentre()); }

std::shared_ptr<SpeechSynthesis> SpeechSynthesis::fromArchive(platform::Rect frame) {
    // The constructor is private, so std::make_shared cannot reach it. buildSubviews runs once the
    // pointer owns the panel.
    std::shared_ptr<SpeechSynthesis> view(new SpeechSynthesis(frame));
    view->buildSubviews();
    return view;
}

void SpeechSynthesis::loadImages() {
    backImage = imageOrPlaceholder("m02_back.png", {kPanelWidth, kPanelHeight});
    images = {imageOrPlaceholder("m02_sp01.png", {62, 42}), imageOrPlaceholder("m02_sp02.png", {62, 42}),
              imageOrPlaceholder("m02_sp03.png", {62, 42})};
    pause = imageOrPlaceholder("m02_pause.png", {40, 46});
}

void SpeechSynthesis::buildSubviews() {
    speakerBackImage = std::make_shared<platform::ImageView>(platform::Rect(0, 0, kPanelWidth, kPanelHeight));
    speakerBackImage->setImage(backImage);
    // Both symbols are centred in the 200 by 100 panel: (200 - 62) / 2 = 69 and (100 - 42) / 2 =
    // 29 here, (200 - 40) / 2 = 80 and (100 - 46) / 2 = 27 for the pause image.
    speakerImage = std::make_shared<platform::ImageView>(platform::Rect(69, 29, 62, 42));
    speakerImage->setImage(images.front());
    speakerImage->animationImages = images;
    speakerImage->animationDuration = kAnimationSeconds;
    pauseImage = std::make_shared<platform::ImageView>(platform::Rect(80, 27, 40, 46));
    pauseImage->setImage(pause);

    speakerImage->addGestureRecognizer(std::make_shared<platform::GestureRecognizer>(
        platform::GestureRecognizer::Kind::Tap, [](platform::GestureRecognizer& tap) {
            if (auto self = panelOf(tap)) self->playButtonWithTapGestureRecognizer();
        }));
    pauseImage->addGestureRecognizer(std::make_shared<platform::GestureRecognizer>(
        platform::GestureRecognizer::Kind::Tap, [](platform::GestureRecognizer& tap) {
            if (auto self = panelOf(tap)) self->pauseButtonWithTapGestureRecognizer();
        }));
    speakerImage->setUserInteractionEnabled(true);
    pauseImage->setUserInteractionEnabled(true);
    // The background must accept touches too, or its two subviews would not receive their taps.
    speakerBackImage->setUserInteractionEnabled(true);
    speakerBackImage->addSubview(speakerImage);
    speakerBackImage->addSubview(pauseImage);
    addSubview(speakerBackImage);
    // Stays hidden until play has audio to present.
    speakerBackImage->setHidden(true);
}

platform::HttpRequest SpeechSynthesis::synthesisRequest(const std::string& speaker, int64_t speed,
                                                        const std::string& text) {
    auto& settings = platform::EditionSettings::shared();
    const std::string defaultVoice = settings.string(kSpeechDefaultVoiceKey, kDefaultSpeechDefaultVoice);
    const std::string otherVoice = settings.string(kSpeechAlternativeVoiceKey, kDefaultSpeechAlternativeVoice);
    // Only the two configured voices are sent; any other name is replaced by the default one.
    const std::string voice = (speaker == defaultVoice || speaker == otherVoice) ? speaker : defaultVoice;
    // Out-of-range speeds are reset, not clamped: 5 is sent as 5, but 6 becomes 0.
    const int64_t sentSpeed = (speed >= -5 && speed <= 5) ? speed : 0;

    platform::HttpRequest request;
    request.method = "POST";
    request.url = serviceBase() + "/voice/v1/tts";
    request.timeoutSeconds = 60;
    // Spoken audio of a long text outgrows the session's default body cap.
    request.maxBodyBytes = 32 * 1024 * 1024;
    request.handleCookies = false;
    request.setHeader("X-NCP-APIGW-API-KEY-ID", AppConfig::SPEECH_API_KEY_ID());
    request.setHeader("X-NCP-APIGW-API-KEY", AppConfig::SPEECH_API_KEY());
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    std::string body = "speaker=" + formValue(voice) + "&speed=" + std::to_string(sentSpeed) +
                       "&text=" + formValue(text);
    request.body.assign(body.begin(), body.end());
    return request;
}

bool SpeechSynthesis::requestSynthesis(const std::string& speaker, int64_t speed, const std::string& text) {
    auto& detector = platform::SilentSwitchDetector::shared();
    std::weak_ptr<SpeechSynthesis> weakSelf = std::static_pointer_cast<SpeechSynthesis>(shared_from_this());
    // The detector is shared by the process, so it gets a weak pointer and cannot keep the panel
    // alive.
    detector.configure(1.0, [weakSelf](bool muted) {
        if (auto self = weakSelf.lock()) self->checkSilence(muted);
    });
    auto& main = platform::MainQueue::shared();
    // Both delays count from this call, so the detector pauses after 2 seconds and resumes after
    // 5. The closures capture nothing and run whether or not the panel still exists.
    main.asyncAfter(2.0, [] { platform::SilentSwitchDetector::shared().pause(); });
    main.asyncAfter(5.0, [] { platform::SilentSwitchDetector::shared().resume(); });

    // The panel plays one audio at a time: the page's call keeps its hold until its answer is
    // handled, and a newer call, which takes its place (OperationHolds), cancels its request; the
    // cancelled answer ends as any transport error does.
    auto call = platform::CallHold::current();
    auto task = platform::HttpSession::shared().dataTask(
        synthesisRequest(speaker, speed, text), [weakSelf, call](const platform::HttpResponse& response) {
            // The response is copied into the closure because the reference may be gone by the
            // time the main queue runs it. Capturing call as well keeps the hold until
            // handleResponse has finished.
            platform::dispatchMain([weakSelf, call, response] {
                if (auto self = weakSelf.lock()) self->handleResponse(response);
            });
        });
    if (call) {
        // The request's handler holds call, so a strong pointer back to the task could form a
        // cycle. Once the task is gone, ending the call has nothing to cancel.
        call->setEnd([request = std::weak_ptr<platform::HttpTask>(task)] {
            if (auto running = request.lock()) running->cancel();
        });
    }
    return true;
}

// Three filters come before playback: a transport error, a status outside 200 to 399, and an empty
// body. Each returns before ttsData, the player or the panel is touched, so audio that is already
// playing goes on.
void SpeechSynthesis::handleResponse(const platform::HttpResponse& response) {
    if (!response.ok()) {
        speechSay(response.errorDescription);
        return;
    }
    if (response.status < 200 || response.status > 399) {
        speechSay(std::to_string(response.status));
        return;
    }
    if (response.body.empty()) return;
    ttsData = response.body;
    speechSay("*************음성을 플레이***********");
    play(*ttsData);
}

void SpeechSynthesis::play(const platform::Bytes& data) {
    // Resets the panel to its playing look, which also clears a pause symbol left by an earlier
    // audio.
    speakerBackImage->setHidden(false);
    speakerImage->setHidden(false);
    pauseImage->setHidden(true);
    speakerImage->startAnimating();
    std::string error;
    auto player = platform::AudioPlayer::make(data, &error);
    if (!player) {
        speechSay(error);
        return;
    }
    audio = player;
    audio->prepareToPlay();
    // Set before play(), so that the end of playback reaches audioPlayerDidFinishPlaying, which
    // hides the panel.
    audio->delegate = std::static_pointer_cast<SpeechSynthesis>(shared_from_this());
    audio->play();
    currentTime = 0;
}

void SpeechSynthesis::stopSpeech() {
    speechSay("*************음성을 중지***********");
    // Only a playing audio is stopped, and only then is volumeAlertShow cleared, which lets a
    // later muted report alert again. The panel is hidden in either case.
    if (audio && audio->isPlaying()) {
        audio->stop();
        platform::SilentSwitchDetector::shared().pause();
        volumeAlertShow = false;
    }
    speakerBackImage->setHidden(true);
}

// Ignored unless audio is playing. The speaker gives way to the pause symbol, whose tap leads to
// pauseButtonWithTapGestureRecognizer. The stored currentTime only feeds the log line there; the
// player itself keeps its position.
void SpeechSynthesis::playButtonWithTapGestureRecognizer() {
    if (!audio || !audio->isPlaying()) return;
    speakerImage->stopAnimating();
    speakerImage->setHidden(true);
    pauseImage->setHidden(false);
    speechSay("*************음성을 일시정지***********");
    audio->pause();
    currentTime = audio->currentTime();
}

void SpeechSynthesis::pauseButtonWithTapGestureRecognizer() {
    if (!audio || audio->isPlaying()) return;
    speakerImage->animationImages = images;
    speakerImage->animationDuration = kAnimationSeconds;
    speakerImage->startAnimating();
    // The longest "%.3f" of a double is 314 characters: a sign, 309 digits, the point and three
    // decimals. With some 40 bytes of surrounding text it stays well under 512.
    char resumeLine[512];  // room for any double
    std::snprintf(resumeLine, sizeof resumeLine, "*************음성을 재생 %.3f***********", currentTime.value_or(0));
    speechSay(resumeLine);
    // The symbols are swapped only when the player is ready. Otherwise the pause symbol stays
    // visible and can be tapped again.
    if (audio->prepareToPlay()) {
        audio->play();
        speakerImage->setHidden(false);
        pauseImage->setHidden(true);
    }
}

// Both arguments are ignored, so an unsuccessful end is treated like a normal one. The detector is
// paused because there is no more sound to check.
void SpeechSynthesis::audioPlayerDidFinishPlaying(platform::AudioPlayer&, bool) {
    speechSay("플레이 끝");
    speakerBackImage->setHidden(true);
    platform::SilentSwitchDetector::shared().pause();
}

void SpeechSynthesis::checkSilence(bool muted) {
    // Zero volume counts as muted even with the switch off: muted = false with outputVolume 0 goes
    // on to the alert.
    if (!muted && platform::AudioSession::shared().outputVolume() != 0) {
        speechSay("************* 소리 정상 ***********");
        return;
    }
    speechSay("************* 음소거 중 ***********");
    // Must precede the flag test, because stopSpeech clears volumeAlertShow when audio was
    // playing. A mute during playback therefore alerts again, while repeated muted reports with
    // nothing playing show a single alert.
    stopSpeech();
    if (volumeAlertShow) return;
    auto& bundle = platform::Bundle::main();
    // Confirming the alert resumes the detector, so the sound is checked again. The handler
    // captures nothing and works even after the panel is gone.
    VelmoraUtil::shared().showCustomAlert(
        kVolumeAlertTag, std::nullopt,
        bundle.localizedString("VelmoraVolumeUpMsg", "음소거되어 있거나 매너모드 입니다. 확인 후 이용해 주세요."),
        bundle.localizedString("AlertOK", "확인"), std::nullopt, "iconImage-dalvo", [] {
            platform::dispatchMain([] { platform::SilentSwitchDetector::shared().resume(); });
        });
    volumeAlertShow = true;
}

std::shared_ptr<FloatingButton> FloatingButton::fromArchive(platform::Rect frame) {
    auto button = std::make_shared<FloatingButton>();
    button->setFrame(frame);
    // Uses bounds rather than frame, since a subview is placed in the button's own coordinates.
    // The button owns the view through addSubview; containerView only refers to it weakly.
    auto content = std::make_shared<platform::View>(button->bounds());
    button->addSubview(content);
    button->containerView = content;
    return button;
}

void FloatingButton::touchesBegan() {
    if (auto container = containerView.lock()) container->setBackgroundColor(colorFromHex("26a69a"));
}

// Undoes the pressed colour set by touchesBegan, then reports the touch. The callback runs even if
// the container is gone, and an unset callback is skipped.
void FloatingButton::touchesEnded() {
    if (auto container = containerView.lock()) container->setBackgroundColor(colorFromHex("2675d7"));
    speechSay("버튼을 눌렀다");
    if (touchCallBack) touchCallBack();
}

}  // namespace app
