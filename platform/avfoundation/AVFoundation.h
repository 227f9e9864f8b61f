#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/PlatformExport.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/KeptEntries.h"
#include "platform/foundation/MainQueue.h"

namespace platform {

// --- Device speech ---

struct SpeechVoice {
    std::string language;
};

// A text to speak; rate 0.5 is the platform's default speed, no voice the default voice.
struct SpeechUtterance {
    std::string text;
    double rate = 0.5;
    std::optional<SpeechVoice> voice;
};

// The device's speech synthesiser. Nothing is heard here: the utterances spoken by any
// synthesiser are recorded with the synthesiser that spoke them, the latest kSpokenKept of them,
// kSpokenBytes of their texts together, each text cut to kKeptTextBytes (KeptEntries.h): a page
// asks for speech as often as it likes, for the whole run. The speak observer sees each whole.
class PLATFORM_EXPORT SpeechSynthesizer : public std::enable_shared_from_this<SpeechSynthesizer> {
public:
    static constexpr size_t kSpokenKept = 16;
    static constexpr size_t kSpokenBytes = 256 * 1024;

    SpeechSynthesizer();
    void speak(const SpeechUtterance& utterance);
    uint64_t identifier() const { return identifier_; }

    struct Spoken {
        uint64_t synthesizer;  // which synthesiser spoke, numbered from 1 per process
        SpeechUtterance utterance;
    };
    // --- Test surface ---
    // The latest utterances spoken, oldest first.
    static std::vector<Spoken> spoken();
    static void setSpeakObserver(std::function<void(const SpeechUtterance&)> observer);
    static void resetForTesting();

private:
    uint64_t identifier_;
};

// --- Audio playback ---

class AudioPlayer;

class AudioPlayerDelegate {
public:
    virtual ~AudioPlayerDelegate() = default;
    virtual void audioPlayerDidFinishPlaying(AudioPlayer& player, bool successfully) = 0;
};

// Plays audio bytes. Only data that looks like audio is accepted (an MPEG audio frame or
// an ID3 tag, or a RIFF/WAVE file); no sound is made. The position follows the clock while
// playing and playback ends after the duration, which is the data's size read at 8 kB/s
// (a test may set it); the end reaches the delegate on the main queue.
class PLATFORM_EXPORT AudioPlayer : public std::enable_shared_from_this<AudioPlayer> {
public:
    // None, with a description of the error, when the data is not audio.
    static std::shared_ptr<AudioPlayer> make(const Bytes& data, std::string* error = nullptr);
    ~AudioPlayer();

    std::weak_ptr<AudioPlayerDelegate> delegate;

    bool prepareToPlay();
    bool play();
    void pause();
    void stop();
    bool isPlaying() const { return playing_; }
    double currentTime() const;
    void setCurrentTime(double seconds);
    double duration() const { return duration_; }

    // --- Test surface ---
    // Playing on from the same position when playing.
    void setDuration(double seconds);
    // Makes prepareToPlay fail from now on (a route change, a lost file).
    void setPrepareFails(bool fails) { prepareFails_ = fails; }
    // The player made last, for tests that drive what the application plays.
    static std::shared_ptr<AudioPlayer> latest();
    static void resetForTesting();

private:
    AudioPlayer() = default;
    void scheduleEnd();
    void cancelEnd();

    Bytes data_;
    bool playing_ = false;
    bool prepareFails_ = false;
    double duration_ = 0;
    double position_ = 0;      // while paused or stopped
    double startedAt_ = 0;     // clock time at which position_ was taken while playing
    std::shared_ptr<Timer> endTimer_;
};

// --- Audio session ---

enum class RecordPermission { Undetermined, Denied, Granted };

// The shared audio session: category and mode set by the application, the output volume
// and the microphone permission the device reports (a test sets them).
class PLATFORM_EXPORT AudioSession {
public:
    static constexpr const char* kCategoryRecord = "AVAudioSessionCategoryRecord";
    static constexpr const char* kCategorySoloAmbient = "AVAudioSessionCategorySoloAmbient";
    static constexpr const char* kModeDefault = "AVAudioSessionModeDefault";
    static constexpr const char* kModeVideoRecording = "AVAudioSessionModeVideoRecording";

    static AudioSession& shared();
    static void resetForTesting();

    bool setCategory(const std::string& category, const std::string& mode, unsigned options = 0);
    std::string category() const;
    std::string mode() const;
    float outputVolume() const;
    RecordPermission recordPermission() const;

    // --- Test surface ---
    void setOutputVolume(float volume);
    void setRecordPermission(RecordPermission permission);
    // The (category, mode) pairs set: the latest kChangesKept, oldest first.
    static constexpr size_t kChangesKept = 64;
    std::vector<std::pair<std::string, std::string>> categoryChanges() const;

private:
    AudioSession() = default;
    mutable std::mutex mutex_;
    std::string category_ = kCategorySoloAmbient;
    std::string mode_ = kModeDefault;
    float volume_ = 0.5f;
    RecordPermission permission_ = RecordPermission::Undetermined;
    KeptEntries<std::pair<std::string, std::string>> changes_{kChangesKept, 64 * 1024};
};

// --- Silent switch ---

// Reports, at every check, whether the ring/silent switch mutes the device. Checks run on
// the main queue every checkInterval seconds once configured, unless paused.
class PLATFORM_EXPORT SilentSwitchDetector {
public:
    using Handler = std::function<void(bool muted)>;

    static SilentSwitchDetector& shared();
    static void resetForTesting();

    // Replaces the interval and the handler and (re)starts the checks.
    void configure(double checkInterval, Handler handler);
    void pause();
    void resume();
    bool isPaused() const { return paused_; }
    bool isConfigured() const { return static_cast<bool>(handler_); }
    double checkInterval() const { return interval_; }

    // --- Test surface ---
    void setMuted(bool muted) { muted_ = muted; }
    int checks() const { return checks_; }

private:
    SilentSwitchDetector() = default;
    void check();

    double interval_ = 1.0;
    Handler handler_;
    bool paused_ = false;
    bool muted_ = false;
    int checks_ = 0;
    std::shared_ptr<Timer> timer_;
};

}  // namespace platform
