/*
 * Simulates a face and voice engine whose enrolments live in a JSON file under the application's
 * home. An enrol or verify call records the request, takes a scripted outcome if one is queued,
 * and hands a closure to the engine's queue, which reads the file and calls back; deleting and
 * listing work directly on the caller's thread. The modules and the test controls share one State,
 * guarded by its mutex. Outcomes must be scripted before the call they are meant for, because they
 * are taken at call time and not at delivery.
 */
#include "platform/biometrics/FaceVoiceEngine.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <set>

#include "platform/crypto/Crypto.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Settings.h"

namespace platform::biometrics {

// One mutex guards these fields and the enrolments file. deliver() and nextScript() lock it
// themselves, while dispatch(), loadEnrolled() and saveEnrolled() expect it held; since it is not
// recursive, mixing the two up deadlocks or races.
struct SimulatedEngine::State {
    mutable std::mutex mutex;
    std::condition_variable idle;
    std::set<std::string> loaded;
    // Set by tests and scenarios; none follows the edition setting.
    std::optional<bool> engineLoaded;
    // A class without an entry here initialises successfully.
    std::map<std::string, bool> initializeResults;
    bool refuse = false;
    std::deque<Outcome> scripts;
    bool hold = false;
    std::deque<std::function<void()>> held;
    // Callbacks queued or running. Those in held are not counted until they are released.
    size_t inFlight = 0;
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
        // Counted before queueing, so a waiter cannot see zero while a callback is on its way.
        ++inFlight;
        thread.async([this, callback = std::move(callback)]() {
            // Runs without the mutex, because the enrol and verify closures lock it themselves;
            // the count drops only after the callback has returned.
            callback();
            std::lock_guard<std::mutex> lock(mutex);
            --inFlight;
            idle.notify_all();
        });
    }
    // The enrolments of the current home, with the mutex held. A file that cannot be read is
    // kept aside under another name, never dropped.
    std::map<std::string, std::vector<Enrolment>> loadEnrolled() const;
    bool saveEnrolled(const std::map<std::string, std::vector<Enrolment>>& enrolled) const;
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
    // A request that is not an object, a missing key and a value that is not a string all give an
    // empty text.
    auto it = request.is_object() ? request.find(key) : request.end();
    return it != request.end() && it->is_string() ? it->get<std::string>() : std::string();
}

constexpr char kEngineLogTag[] = "FaceVoiceEngine";

std::string enrolmentsPath() {
    const std::string home = ApplicationHome::path();
    // Without a home there is no path: loading then yields no enrolments and saving reports
    // failure.
    if (home.empty()) return {};
    return fs::joinPath(fs::joinPath(ApplicationHome::libraryPath(), "FaceVoiceEngine"), "enrolments.json");
}

}  // namespace

std::map<std::string, std::vector<SimulatedEngine::Enrolment>> SimulatedEngine::State::loadEnrolled() const {
    std::map<std::string, std::vector<Enrolment>> enrolled;
    const std::string path = enrolmentsPath();
    if (path.empty() || !fs::fileExists(path)) return enrolled;
    auto text = fs::readTextFile(path);
    auto document = text ? json::parseObject(*text) : std::nullopt;
    if (!document) {
        // Moved away because the next save writes to this same path and would replace the
        // unreadable file.
        auto kept = fs::keepUnreadable(path, Clock::current().wallSeconds());
        logError(kEngineLogTag, "The enrolments could not be read; kept as " + kept.value_or("(not moved)"));
        return enrolled;
    }
    for (const auto& [type, list] : document->items()) {
        // Values that are not lists are passed over, so one odd entry does not stop the other
        // types from loading.
        if (!list.is_array()) continue;
        for (const Json& entry : list) {
            enrolled[type].push_back({textField(entry, "uniqueId"), textField(entry, "appId"), textField(entry, "keyId"),
                                      textField(entry, "userName")});
        }
    }
    return enrolled;
}

bool SimulatedEngine::State::saveEnrolled(const std::map<std::string, std::vector<Enrolment>>& enrolled) const {
    const std::string path = enrolmentsPath();
    if (path.empty()) return false;
    // The document is built anew from the map, so callers must pass everything they loaded, not
    // just the type they changed.
    Json document = Json::object();
    for (const auto& [type, list] : enrolled) {
        Json entries = Json::array();
        for (const Enrolment& e : list) {
            entries.push_back(Json{{"uniqueId", e.uniqueId}, {"appId", e.appId}, {"keyId", e.keyId}, {"userName", e.userName}});
        }
        document[type] = entries;
    }
    fs::createDirectory(fs::joinPath(ApplicationHome::libraryPath(), "FaceVoiceEngine"), true);
    if (!fs::writeFileAtomic(path, bytesOf(json::compact(document)))) {
        logError(kEngineLogTag, "The enrolments could not be written");
        return false;
    }
    return true;
}

SimulatedEngine::SimulatedEngine() : state_(std::make_shared<State>()) {}

SimulatedEngine& SimulatedEngine::shared() {
    // Deliberately not deleted, so callbacks still running at exit do not meet a destroyed engine.
    static SimulatedEngine* engine = new SimulatedEngine();
    return *engine;
}

void SimulatedEngine::resetForTesting() {
    SimulatedEngine& engine = shared();
    // Held callbacks are released first, so that the wait covers them, and the fields are cleared
    // last, so that a late callback cannot act on half-reset state. Both calls lock the mutex and
    // must come before the lock below. The enrolments file is left alone.
    engine.holdCallbacks(false);
    engine.waitForCallbacks();
    State& s = *engine.state_;
    std::lock_guard<std::mutex> lock(s.mutex);
    s.loaded.clear();
    // After a reset the engine module counts as loaded whatever the setting says, until
    // followPresenceSetting() clears this.
    s.engineLoaded = true;
    s.initializeResults.clear();
    s.refuse = false;
    s.scripts.clear();
    s.requests.clear();
}

void SimulatedEngine::setClassLoaded(const std::string& className, bool loaded) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // This class has its own optional field because, unlike the others, it can also follow the
    // edition setting.
    if (className == kEngineModuleClass) {
        state_->engineLoaded = loaded;
        return;
    }
    if (loaded) state_->loaded.insert(className);
    else state_->loaded.erase(className);
}

void SimulatedEngine::followPresenceSetting() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->engineLoaded.reset();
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
    // Used in order, one for each enrol or verify call that is accepted.
    state_->scripts.push_back(outcome);
}

void SimulatedEngine::holdCallbacks(bool hold) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->hold = hold;
    if (hold) return;
    // Released in the order they were held. The mutex stays locked throughout, so a callback
    // delivered meanwhile queues behind them.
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
    // False when the time runs out first. Held callbacks do not count, so this can return true
    // while some are still held.
    return state_->idle.wait_for(lock, std::chrono::duration<double>(seconds),
                                 [&] { return state_->inFlight == 0; });
}

std::vector<SimulatedEngine::Request> SimulatedEngine::requests() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->requests;
}

std::vector<SimulatedEngine::Enrolment> SimulatedEngine::enrolments(const std::string& type) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto enrolled = state_->loadEnrolled();
    auto it = enrolled.find(type);
    return it == enrolled.end() ? std::vector<Enrolment>{} : it->second;
}

bool isClassLoaded(const std::string& className) {
    auto state = SimulatedEngine::shared().state_;
    std::optional<bool> engineLoaded;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (className != kEngineModuleClass) return state->loaded.count(className) > 0;
        // Copied out so that the settings are read without holding the engine's mutex.
        engineLoaded = state->engineLoaded;
    }
    if (engineLoaded) return *engineLoaded;
    const Json present = EditionSettings::shared().value(kEnginePresenceSetting, Json(false));
    // A missing setting or one that is not a boolean counts as not loaded.
    return present.is_boolean() && present.get<bool>();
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
        // Recorded before the refusal check, so refused requests also show up in requests().
        state->requests.push_back({"enroll", type, request});
        if (state->refuse || !callback) return false;
    }
    // Comes after the refusal check, so a refused call leaves the script for the next one, and
    // outside the block above, because nextScript() takes the same mutex.
    const SimulatedEngine::Outcome outcome = state->nextScript().value_or(SimulatedEngine::Outcome{});
    const SimulatedEngine::Enrolment enrolment{textField(request, "UID"), textField(request, "appId"),
                                               textField(request, "keyId"), textField(request, "userName")};
    const std::string provider = className_ == kSecondFaceModuleClass ? "kvl" : "quibron";
    // Captures copies and the shared state but not the module, which may be gone by the time the
    // closure runs.
    state->deliver([state, callback, outcome, enrolment, type, provider]() {
        callback->enrollmentWillStart();
        std::shared_ptr<EngineTemplate> enrolled;
        // A scripted id takes the place of the requested one in the file, the template and the
        // callback alike.
        const std::string uid = outcome.uniqueId.value_or(enrolment.uniqueId);
        // Any other result leaves the file untouched and passes a null template.
        if (outcome.result == 1) {
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                // This map hides the template pointer of the same name outside the block;
                // enrollmentFinished gets the pointer.
                auto enrolled = state->loadEnrolled();
                auto& list = enrolled[type];
                // Enrolling an id again replaces its entry: "u1" enrolled twice under one type
                // leaves a single entry, now last in the list.
                std::erase_if(list, [&](const SimulatedEngine::Enrolment& e) { return e.uniqueId == uid; });
                SimulatedEngine::Enrolment kept = enrolment;
                kept.uniqueId = uid;
                list.push_back(kept);
                state->saveEnrolled(enrolled);
            }
            if (outcome.withTemplate) {
                enrolled = std::make_shared<EngineTemplate>();
                // Derived from id and type alone, so the same pair gives the same template bytes
                // each time.
                enrolled->templateData = crypto::sha256(bytesOf(uid + type));
                enrolled->type = type;
                enrolled->provider = provider;
                enrolled->uniqueId = uid;
            }
        }
        // Called with the mutex released, so the receiver may call the engine again from here.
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
    // Kept optional: without a script, the enrolments decide the result.
    std::optional<SimulatedEngine::Outcome> scripted = state->nextScript();
    const std::string appId = textField(request, "appId");
    const std::string keyId = textField(request, "keyId");
    state->deliver([state, callback, scripted, appId, keyId, type]() {
        callback->verificationWillStart();
        std::string matched;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            // Read at delivery, so an enrolment stored after verify() was called but before this
            // runs still counts.
            const auto enrolled = state->loadEnrolled();
            auto list = enrolled.find(type);
            // The loop does not stop at the first hit: when several entries share both ids, the
            // last one, the most recently enrolled, wins.
            if (list != enrolled.end())
                for (const auto& e : list->second)
                    if (e.appId == appId && e.keyId == keyId) matched = e.uniqueId;
        }
        if (scripted) {
            // Scripted result and score go out as they are, even with no matching enrolment; only
            // a missing id is filled in from the match.
            callback->verificationFinished(scripted->result, scripted->score, scripted->uniqueId.value_or(matched));
        } else if (matched.empty()) {
            // An entry whose own unique id is empty also ends up here, as no match.
            callback->verificationFinished(0, 0.1, std::string());
        } else {
            callback->verificationFinished(1, 0.9, matched);
        }
    });
    return true;
}

// Answers at once, without callbacks; neither the refusal switch nor a scripted outcome affects
// it.
bool EngineModule::deleteEnrollment(const std::string& type, const Json& request) {
    auto state = SimulatedEngine::shared().state_;
    std::lock_guard<std::mutex> lock(state->mutex);
    state->requests.push_back({"delete", type, request});
    const std::string appId = textField(request, "appId");
    const std::string keyId = textField(request, "keyId");
    auto enrolled = state->loadEnrolled();
    // Adds an empty list for an unknown type, but only to this copy: the file is written only when
    // something was removed.
    auto& list = enrolled[type];
    const bool removed =
        std::erase_if(list, [&](const SimulatedEngine::Enrolment& e) { return e.appId == appId && e.keyId == keyId; }) > 0;
    if (removed) state->saveEnrolled(enrolled);
    return removed;
}

std::vector<std::string> EngineModule::enrolledUniqueIds(const std::string& type) {
    auto state = SimulatedEngine::shared().state_;
    std::lock_guard<std::mutex> lock(state->mutex);
    std::vector<std::string> ids;
    const auto enrolled = state->loadEnrolled();
    auto list = enrolled.find(type);
    if (list != enrolled.end())
        for (const auto& e : list->second) ids.push_back(e.uniqueId);
    // In stored order, and empty for a type with no enrolments.
    return ids;
}

}  // namespace platform::biometrics
