#include "platform/biometrics/FaceVoiceEngine.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <set>

#include "platform/crypto/Crypto.h"
#include "platform/foundation/Dispatch.h"

namespace platform::biometrics {

struct SimulatedEngine::State {
    mutable std::mutex mutex;
    std::condition_variable idle;
    std::set<std::string> loaded{kEngineModuleClass};
    std::map<std::string, bool> initializeResults;
    bool refuse = false;
    std::deque<Outcome> scripts;
    bool hold = false;
    std::deque<std::function<void()>> held;
    size_t inFlight = 0;
    std::map<std::string, std::vector<Enrolment>> enrolled;
    std::vector<Request> requests;
    DispatchQueue thread{"face-voice-engine"};

    // Queues one callback on the engine thread, or keeps it while callbacks are held.
    void deliver(std::function<void()> callback) {
        std::lock_guard<std::mutex> lock(mutex);
        if (hold) {
            held.push_back(std::move(callback));
            return;
        }
        dispatch(std::move(callback));
    }
    // With the mutex held.
    void dispatch(std::function<void()> callback) {
        ++inFlight;
        thread.async([this, callback = std::move(callback)]() {
            callback();
            std::lock_guard<std::mutex> lock(mutex);
            --inFlight;
            idle.notify_all();
        });
    }
    std::optional<Outcome> nextScript() {
        std::lock_guard<std::mutex> lock(mutex);
        if (scripts.empty()) return std::nullopt;
        Outcome outcome = scripts.front();
        scripts.pop_front();
        return outcome;
    }
};

namespace {

std::string textField(const Json& request, const char* key) {
    auto it = request.is_object() ? request.find(key) : request.end();
    return it != request.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

SimulatedEngine::SimulatedEngine() : state_(std::make_shared<State>()) {}

SimulatedEngine& SimulatedEngine::shared() {
    static SimulatedEngine* engine = new SimulatedEngine();
    return *engine;
}

void SimulatedEngine::resetForTesting() {
    SimulatedEngine& engine = shared();
    engine.holdCallbacks(false);
    engine.waitForCallbacks();
    State& s = *engine.state_;
    std::lock_guard<std::mutex> lock(s.mutex);
    s.loaded = {kEngineModuleClass};
    s.initializeResults.clear();
    s.refuse = false;
    s.scripts.clear();
    s.enrolled.clear();
    s.requests.clear();
}

void SimulatedEngine::setClassLoaded(const std::string& className, bool loaded) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (loaded) state_->loaded.insert(className);
    else state_->loaded.erase(className);
}

void SimulatedEngine::setInitializeResult(const std::string& className, bool ok) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->initializeResults[className] = ok;
}

void SimulatedEngine::setRefuseRequests(bool refuse) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->refuse = refuse;
}

void SimulatedEngine::script(Outcome outcome) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->scripts.push_back(outcome);
}

void SimulatedEngine::holdCallbacks(bool hold) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->hold = hold;
    if (hold) return;
    while (!state_->held.empty()) {
        state_->dispatch(std::move(state_->held.front()));
        state_->held.pop_front();
    }
}

size_t SimulatedEngine::heldCallbacks() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->held.size();
}

bool SimulatedEngine::waitForCallbacks(double seconds) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->idle.wait_for(lock, std::chrono::duration<double>(seconds),
                                 [&] { return state_->inFlight == 0; });
}

std::vector<SimulatedEngine::Request> SimulatedEngine::requests() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->requests;
}

std::vector<SimulatedEngine::Enrolment> SimulatedEngine::enrolments(const std::string& type) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = state_->enrolled.find(type);
    return it == state_->enrolled.end() ? std::vector<Enrolment>{} : it->second;
}

bool isClassLoaded(const std::string& className) {
    auto state = SimulatedEngine::shared().state_;
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->loaded.count(className) > 0;
}

std::shared_ptr<EngineModule> createModule(const std::string& className) {
    if (!isClassLoaded(className)) return nullptr;
    return std::make_shared<EngineModule>(className);
}

bool EngineModule::initialize() {
    auto state = SimulatedEngine::shared().state_;
    std::lock_guard<std::mutex> lock(state->mutex);
    auto it = state->initializeResults.find(className_);
    return it == state->initializeResults.end() || it->second;
}

bool EngineModule::enroll(const std::string& type, std::shared_ptr<EnrollmentCallback> callback, const Json& request) {
    auto state = SimulatedEngine::shared().state_;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->requests.push_back({"enroll", type, request});
        if (state->refuse || !callback) return false;
    }
    const SimulatedEngine::Outcome outcome = state->nextScript().value_or(SimulatedEngine::Outcome{});
    const SimulatedEngine::Enrolment enrolment{textField(request, "UID"), textField(request, "appId"),
                                               textField(request, "keyId"), textField(request, "userName")};
    const std::string provider = className_ == kSecondFaceModuleClass ? "kvl" : "quibron";
    state->deliver([state, callback, outcome, enrolment, type, provider]() {
        callback->enrollmentWillStart();
        std::shared_ptr<EngineTemplate> enrolled;
        const std::string uid = outcome.uniqueId.value_or(enrolment.uniqueId);
        if (outcome.result == 1) {
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                auto& list = state->enrolled[type];
                std::erase_if(list, [&](const SimulatedEngine::Enrolment& e) { return e.uniqueId == uid; });
                SimulatedEngine::Enrolment kept = enrolment;
                kept.uniqueId = uid;
                list.push_back(kept);
            }
            if (outcome.withTemplate) {
                enrolled = std::make_shared<EngineTemplate>();
                enrolled->templateData = crypto::sha256(bytesOf(uid + type));
                enrolled->type = type;
                enrolled->provider = provider;
                enrolled->uniqueId = uid;
            }
        }
        callback->enrollmentFinished(outcome.result, enrolled, uid);
    });
    return true;
}

bool EngineModule::verify(const std::string& type, std::shared_ptr<VerificationCallback> callback, const Json& request) {
    auto state = SimulatedEngine::shared().state_;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->requests.push_back({"verify", type, request});
        if (state->refuse || !callback) return false;
    }
    std::optional<SimulatedEngine::Outcome> scripted = state->nextScript();
    const std::string appId = textField(request, "appId");
    const std::string keyId = textField(request, "keyId");
    state->deliver([state, callback, scripted, appId, keyId, type]() {
        callback->verificationWillStart();
        std::string matched;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            for (const auto& e : state->enrolled[type])
                if (e.appId == appId && e.keyId == keyId) matched = e.uniqueId;
        }
        if (scripted) {
            callback->verificationFinished(scripted->result, scripted->score, scripted->uniqueId.value_or(matched));
        } else if (matched.empty()) {
            callback->verificationFinished(0, 0.1, std::string());
        } else {
            callback->verificationFinished(1, 0.9, matched);
        }
    });
    return true;
}

bool EngineModule::deleteEnrollment(const std::string& type, const Json& request) {
    auto state = SimulatedEngine::shared().state_;
    std::lock_guard<std::mutex> lock(state->mutex);
    state->requests.push_back({"delete", type, request});
    const std::string appId = textField(request, "appId");
    const std::string keyId = textField(request, "keyId");
    auto& list = state->enrolled[type];
    return std::erase_if(list, [&](const SimulatedEngine::Enrolment& e) { return e.appId == appId && e.keyId == keyId; }) > 0;
}

std::vector<std::string> EngineModule::enrolledUniqueIds(const std::string& type) {
    auto state = SimulatedEngine::shared().state_;
    std::lock_guard<std::mutex> lock(state->mutex);
    std::vector<std::string> ids;
    for (const auto& e : state->enrolled[type]) ids.push_back(e.uniqueId);
    return ids;
}

}  // namespace platform::biometrics
