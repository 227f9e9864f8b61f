/*
 * Keeps one speech session's state and passes its events to a delegate. Clients come from make(),
 * which also records each as the latest, so latest() can hand it to code that fires events.
 * recognize() and stop() just set flags; every fire method goes through deliver(), which calls the
 * delegate synchronously on the caller's thread. The mutex guards the latest-client pointer alone,
 * not a client's own state.
 */
#include "platform/speech/SpeechRecognizer.h"

#include <mutex>

namespace platform {
namespace {

std::mutex& clientMutex() {
    static std::mutex m;
    return m;
}
// Weak, so this record never keeps a client alive; touch it only with clientMutex() held.
std::weak_ptr<SpeechRecognizerClient>& latestClient() {
    static std::weak_ptr<SpeechRecognizerClient> client;
    return client;
}

}  // namespace

std::shared_ptr<SpeechRecognizerClient> SpeechRecognizerClient::make(SpeechRecognizerConfiguration configuration) {
    std::shared_ptr<SpeechRecognizerClient> client(new SpeechRecognizerClient(std::move(configuration)));
    std::lock_guard lock(clientMutex());
    latestClient() = client;
    return client;
}

std::shared_ptr<SpeechRecognizerClient> SpeechRecognizerClient::latest() {
    std::lock_guard lock(clientMutex());
    // Null once the client made last has gone, even if an older one still lives.
    return latestClient().lock();
}

void SpeechRecognizerClient::recognize(const std::string& language) {
    running_ = true;
    language_ = language;
}

void SpeechRecognizerClient::stop() { running_ = false; }

template <class F>
void SpeechRecognizerClient::deliver(F&& call) {
    // The delegate may drop this client while it handles the event.
    auto keep = shared_from_this();
    // The delegate is held weakly: with none set, or one already destroyed, the event is dropped
    // silently. The locked pointer keeps it alive through the call.
    if (auto target = delegate.lock()) call(*target);
}

void SpeechRecognizerClient::fireReady() {
    deliver([](SpeechRecognizerDelegate& d) { d.recognizerDidBecomeReady(); });
}
void SpeechRecognizerClient::fireEndPointDetected() {
    deliver([](SpeechRecognizerDelegate& d) { d.recognizerDidDetectEndPoint(); });
}
void SpeechRecognizerClient::fireInactive() {
    running_ = false;
    deliver([](SpeechRecognizerDelegate& d) { d.recognizerDidBecomeInactive(); });
}
void SpeechRecognizerClient::fireRecordedData(const Bytes& data) {
    deliver([&data](SpeechRecognizerDelegate& d) { d.recognizerDidRecordSpeechData(data); });
}
void SpeechRecognizerClient::firePartialResult(const std::optional<std::string>& text) {
    deliver([&text](SpeechRecognizerDelegate& d) { d.recognizerDidReceivePartialResult(text); });
}
void SpeechRecognizerClient::fireError(const SpeechRecognizerError& error) {
    deliver([&error](SpeechRecognizerDelegate& d) { d.recognizerDidReceiveError(error); });
}
void SpeechRecognizerClient::fireFinalResult(const SpeechRecognitionFinalResult& result) {
    deliver([&result](SpeechRecognizerDelegate& d) { d.recognizerDidReceiveFinalResult(result); });
}

}  // namespace platform
