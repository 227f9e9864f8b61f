/*
 * Keeps the state of simulated speech, audio playback, the audio session and the mute switch, with
 * timers on the main queue. Speaking records an utterance in a process-wide list and then tells
 * the observer. A player works out its position from clock readings and sets a timer for the rest
 * of its duration; seeking or changing the duration during playback goes through pause and play,
 * so that position and timer stay in step. Mutexes guard the speech list with its observer, the
 * latest player and the session's fields, while a player's own state and the switch detector have
 * no lock.
 */
#include "platform/avfoundation/AVFoundation.h"

#include <algorithm>
#include <atomic>

#include "platform/foundation/Clock.h"
#include "platform/foundation/KeptEntries.h"

namespace platform {
namespace {

std::mutex& speechMutex() {
    static std::mutex m;
    return m;
}
KeptEntries<SpeechSynthesizer::Spoken>& spokenList() {
    static KeptEntries<SpeechSynthesizer::Spoken> list(SpeechSynthesizer::kSpokenKept, SpeechSynthesizer::kSpokenBytes);
    return list;
}
std::function<void(const SpeechUtterance&)>& speakObserver() {
    static std::function<void(const SpeechUtterance&)> observer;
    return observer;
}

std::mutex& playerMutex() {
    static std::mutex m;
    return m;
}
std::weak_ptr<AudioPlayer>& latestPlayer() {
    static std::weak_ptr<AudioPlayer> player;
    return player;
}

double now() { return Clock::current().monotonicSeconds(); }

// An ID3 tag, an MPEG audio frame header (11 sync bits, a valid layer and bit rate) or a
// RIFF/WAVE header.
bool looksLikeAudio(const Bytes& data) {
    if (data.size() >= 10 && data[0] == 'I' && data[1] == 'D' && data[2] == '3') return true;
    // For example, FF FB 90 passes: FB holds the three remaining sync bits and a nonzero layer, 90
    // gives bit rate index 9 and sample rate index 0. Bit rate indexes 0 and 15 and sample rate
    // index 3 are turned down.
    if (data.size() >= 4 && data[0] == 0xFF && (data[1] & 0xE0) == 0xE0) {
        bool layer = (data[1] & 0x06) != 0;
        unsigned bitrate = data[2] >> 4;
        unsigned rate = (data[2] >> 2) & 0x03;
        return layer && bitrate != 0 && bitrate != 0x0F && rate != 0x03;
    }
    if (data.size() >= 12 && std::equal(data.begin(), data.begin() + 4, "RIFF") &&
        std::equal(data.begin() + 8, data.begin() + 12, "WAVE"))
        return true;
    return false;
}

}  // namespace

SpeechSynthesizer::SpeechSynthesizer() {
    static std::atomic<uint64_t> next{1};
    identifier_ = next++;
}

void SpeechSynthesizer::speak(const SpeechUtterance& utterance) {
    std::function<void(const SpeechUtterance&)> observer;
    Spoken kept{identifier_, SpeechUtterance{keptText(utterance.text), utterance.rate, utterance.voice}};
    // Taken before the move below, which leaves the text unspecified.
    const size_t bytes = kept.utterance.text.size();
    {
        std::lock_guard lock(speechMutex());
        spokenList().push(std::move(kept), bytes);
        // The observer is copied under the lock and called after it is released: the mutex is not
        // recursive, so an observer that speaks or replaces itself would otherwise deadlock.
        observer = speakObserver();
    }
    if (observer) observer(utterance);
}

std::vector<SpeechSynthesizer::Spoken> SpeechSynthesizer::spoken() {
    std::lock_guard lock(speechMutex());
    const auto& entries = spokenList().entries();
    return {entries.begin(), entries.end()};
}

void SpeechSynthesizer::setSpeakObserver(std::function<void(const SpeechUtterance&)> observer) {
    std::lock_guard lock(speechMutex());
    speakObserver() = std::move(observer);
}

void SpeechSynthesizer::resetForTesting() {
    std::lock_guard lock(speechMutex());
    // Only the list is emptied; the observer and the numbering of synthesisers carry on.
    spokenList().clear();
}

std::shared_ptr<AudioPlayer> AudioPlayer::make(const Bytes& data, std::string* error) {
    if (!looksLikeAudio(data)) {
        if (error) *error = "The operation couldn't be completed. (OSStatus error 1954115647.)";
        return nullptr;
    }
    // The constructor is private, so make_shared cannot be used here.
    std::shared_ptr<AudioPlayer> player(new AudioPlayer());
    player->data_ = data;
    // 16,000 bytes, for example, last 2 seconds.
    player->duration_ = static_cast<double>(data.size()) / 8000.0;
    std::lock_guard lock(playerMutex());
    // Held weakly, so latest() gives null once the player's owners have let it go.
    latestPlayer() = player;
    return player;
}

AudioPlayer::~AudioPlayer() { cancelEnd(); }

bool AudioPlayer::prepareToPlay() { return !prepareFails_; }

bool AudioPlayer::play() {
    if (prepareFails_) return false;
    if (playing_) return true;
    // A player at its end starts over; otherwise playback goes on from where it was paused.
    if (position_ >= duration_) position_ = 0;
    playing_ = true;
    startedAt_ = now();
    scheduleEnd();
    return true;
}

void AudioPlayer::pause() {
    if (!playing_) return;
    // Must come before playing_ is cleared: currentTime() adds the elapsed time only while
    // playing.
    position_ = currentTime();
    playing_ = false;
    cancelEnd();
}

void AudioPlayer::stop() {
    // The position is kept, so a later play() resumes from it rather than from 0.
    pause();
}

double AudioPlayer::currentTime() const {
    if (!playing_) return position_;
    double at = position_ + (now() - startedAt_);
    // Capped because the end timer may run late: from position 1.5, 0.7 seconds on, a 2-second
    // player reports 2, not 2.2.
    return at < duration_ ? at : duration_;
}

void AudioPlayer::setCurrentTime(double seconds) {
    bool wasPlaying = playing_;
    // Pausing and playing again takes a new start time and sets the end timer for the new
    // remainder. Seeking to the very end while playing therefore starts over from 0 in play().
    if (wasPlaying) pause();
    position_ = seconds < 0 ? 0 : (seconds > duration_ ? duration_ : seconds);
    if (wasPlaying) play();
}

void AudioPlayer::setDuration(double seconds) {
    const bool wasPlaying = playing_;
    if (wasPlaying) pause();
    duration_ = seconds < 0 ? 0 : seconds;
    if (wasPlaying) play();
}

void AudioPlayer::scheduleEnd() {
    cancelEnd();
    // A weak reference, so that a pending timer does not keep the player alive.
    std::weak_ptr<AudioPlayer> weakSelf = weak_from_this();
    // Fires after what is left: duration 2 at position 0.5 gives 1.5 seconds.
    endTimer_ = MainQueue::shared().scheduleTimer(duration_ - position_, false, [weakSelf](Timer&) {
        auto self = weakSelf.lock();
        if (!self || !self->playing_) return;
        // The state is settled before the delegate is called, so the delegate may call play() at
        // once; clearing endTimer_ afterwards would lose the timer that call had set.
        self->playing_ = false;
        self->position_ = 0;
        self->endTimer_.reset();
        if (auto delegate = self->delegate.lock()) delegate->audioPlayerDidFinishPlaying(*self, true);
    });
}

void AudioPlayer::cancelEnd() {
    if (endTimer_) endTimer_->invalidate();
    endTimer_.reset();
}

std::shared_ptr<AudioPlayer> AudioPlayer::latest() {
    std::lock_guard lock(playerMutex());
    return latestPlayer().lock();
}

void AudioPlayer::resetForTesting() {
    std::lock_guard lock(playerMutex());
    latestPlayer().reset();
}

AudioSession& AudioSession::shared() {
    static AudioSession session;
    return session;
}

void AudioSession::resetForTesting() {
    auto& s = shared();
    std::lock_guard lock(s.mutex_);
    s.category_ = kCategorySoloAmbient;
    s.mode_ = kModeDefault;
    s.volume_ = 0.5f;
    s.permission_ = RecordPermission::Undetermined;
    s.changes_.clear();
}

bool AudioSession::setCategory(const std::string& category, const std::string& mode, unsigned) {
    std::lock_guard lock(mutex_);
    category_ = category;
    mode_ = mode;
    // Each call is recorded, even one that sets the same pair again; the two lengths are passed as
    // the entry's size.
    changes_.push({category, mode}, category.size() + mode.size());
    return true;
}

std::string AudioSession::category() const {
    std::lock_guard lock(mutex_);
    return category_;
}
std::string AudioSession::mode() const {
    std::lock_guard lock(mutex_);
    return mode_;
}
float AudioSession::outputVolume() const {
    std::lock_guard lock(mutex_);
    return volume_;
}
RecordPermission AudioSession::recordPermission() const {
    std::lock_guard lock(mutex_);
    return permission_;
}
void AudioSession::setOutputVolume(float volume) {
    std::lock_guard lock(mutex_);
    volume_ = volume;
}
void AudioSession::setRecordPermission(RecordPermission permission) {
    std::lock_guard lock(mutex_);
    permission_ = permission;
}
std::vector<std::pair<std::string, std::string>> AudioSession::categoryChanges() const {
    std::lock_guard lock(mutex_);
    return {changes_.entries().begin(), changes_.entries().end()};
}

SilentSwitchDetector& SilentSwitchDetector::shared() {
    static SilentSwitchDetector detector;
    return detector;
}

void SilentSwitchDetector::resetForTesting() {
    auto& d = shared();
    if (d.timer_) d.timer_->invalidate();
    d.timer_.reset();
    d.handler_ = {};
    d.interval_ = 1.0;
    d.paused_ = false;
    d.muted_ = false;
    d.checks_ = 0;
}

void SilentSwitchDetector::configure(double checkInterval, Handler handler) {
    // Zero, a negative number or NaN falls back to one second.
    interval_ = checkInterval > 0 ? checkInterval : 1.0;
    handler_ = std::move(handler);
    paused_ = false;
    // Without this the former timer would go on beside the new one and checks would run at both
    // rates.
    if (timer_) timer_->invalidate();
    timer_ = MainQueue::shared().scheduleTimer(interval_, true, [](Timer&) { shared().check(); });
}

// The timer keeps running while paused; check() returns early and counts nothing.
void SilentSwitchDetector::pause() { paused_ = true; }
void SilentSwitchDetector::resume() { paused_ = false; }

void SilentSwitchDetector::check() {
    if (paused_ || !handler_) return;
    ++checks_;
    // A copy is called, because the handler may call configure(), which replaces handler_ while it
    // is still running.
    auto handler = handler_;
    handler(muted_);
}

}  // namespace platform
