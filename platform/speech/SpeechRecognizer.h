#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/PlatformExport.h"
#include "platform/foundation/Base64.h"

namespace platform {

// The cloud speech recogniser client: a configuration, start in a language, stop. Events
// reach the delegate on the main thread; here a test (or a scenario) fires them.
struct SpeechRecognizerConfiguration {
    std::string clientId;
    bool questionDetection = false;
};

struct SpeechRecognitionFinalResult {
    // Candidate texts, best first; entries that are not texts are none.
    std::vector<std::optional<std::string>> results;
    int speakerGender = 0;
};

struct SpeechRecognizerError {
    int code = 0;
    std::string description;
};

class SpeechRecognizerDelegate {
public:
    virtual ~SpeechRecognizerDelegate() = default;
    virtual void recognizerDidBecomeReady() {}
    virtual void recognizerDidDetectEndPoint() {}
    virtual void recognizerDidBecomeInactive() {}
    virtual void recognizerDidRecordSpeechData(const Bytes& /*data*/) {}
    virtual void recognizerDidReceivePartialResult(const std::optional<std::string>& /*result*/) {}
    virtual void recognizerDidReceiveError(const SpeechRecognizerError& /*error*/) {}
    virtual void recognizerDidReceiveFinalResult(const SpeechRecognitionFinalResult& /*result*/) {}
};

class PLATFORM_EXPORT SpeechRecognizerClient : public std::enable_shared_from_this<SpeechRecognizerClient> {
public:
    static std::shared_ptr<SpeechRecognizerClient> make(SpeechRecognizerConfiguration configuration);

    const SpeechRecognizerConfiguration& configuration() const { return configuration_; }
    std::weak_ptr<SpeechRecognizerDelegate> delegate;

    void recognize(const std::string& language);
    void stop();
    bool isRunning() const { return running_; }
    const std::optional<std::string>& language() const { return language_; }

    // --- Test surface: the service's events, delivered to the delegate at once ---
    void fireReady();
    void fireEndPointDetected();
    // Ends the session (isRunning false) before the delegate hears of it.
    void fireInactive();
    void fireRecordedData(const Bytes& data);
    void firePartialResult(const std::optional<std::string>& text);
    void fireError(const SpeechRecognizerError& error);
    void fireFinalResult(const SpeechRecognitionFinalResult& result);
    // The client made last that is still alive.
    static std::shared_ptr<SpeechRecognizerClient> latest();

private:
    explicit SpeechRecognizerClient(SpeechRecognizerConfiguration configuration)
        : configuration_(std::move(configuration)) {}
    template <class F>
    void deliver(F&& call);

    SpeechRecognizerConfiguration configuration_;
    bool running_ = false;
    std::optional<std::string> language_;
};

}  // namespace platform
