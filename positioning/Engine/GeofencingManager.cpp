/*
 * Turns raw positions into enter, stay and leave events for the geofences of the current floor. A
 * repeating timer on the main queue asks the host for a position, and containment tests drive one
 * state machine per geofence, which filters out short visits and jitter at the edge. Events are
 * gathered under lock_ and emitted after it is released, since emitting calls the host, which may
 * take its own lock. Emitting checks a persisted count, finds the content, reports to the host and
 * then posts to the delegates on main. The data map must be set before a heartbeat can find
 * anything, and a floor change or a stop drops the state machines.
 */
#include "positioning/Engine/GeofencingManager.h"

#include <algorithm>
#include <deque>

#include "platform/foundation/UserDefaults.h"
#include "positioning/BaseUtil/Util.h"
#include "positioning/Engine/ContentProvider.h"
#include "positioning/Engine/PresenceDelegates.h"
#include "positioning/SdkCommon/PresenceConfig.h"

namespace tavro {
namespace {

const char* const kEventNumKey = "GEOFENCE_PREF_KEY_EVENT_NUM";
const char* const kLastModifiedKey = "GEOFENCE_PREF_KEY_LAST_MODIFIED_TIME";
// Twelve hours in milliseconds: 12 * 3600 * 1000 = 43200000.
constexpr double kPreferenceLifeMs = 43200000.0;
constexpr double kNearestLimitMetres = 10.0;
// A zero or negative period would make the repeating heartbeat spin.
constexpr double kMinHeartbeatPeriod = 0.1;

// The number is narrowed to 32 bits, the width sendGeofenceInfo also receives. Maps with this key
// sort as text, so "10" comes before "9" wherever the triggers are walked in order.
std::string fcKey(int64_t fcNum) { return std::to_string(static_cast<int32_t>(fcNum)); }

// Reads the leading integer of the floor text: "3F" gives 3. A missing text, or one that does not
// start with a number such as "B1", gives 0.
int32_t floorNumber(const Text& floor) {
    if (!floor) return 0;
    try {
        return static_cast<int32_t>(std::stol(*floor));
    } catch (...) {
        // std::stol throws both for text without a number and for one out of range; either way the
        // event still goes out, with floor 0.
        return 0;
    }
}

}  // namespace

// Returns copies, so the result stays valid when the floor's data is replaced. Entries are
// dereferenced without a null test: addGeofenceInfo refuses null, and code that fills the public
// vector directly has to do the same.
std::map<std::string, GeofenceInfo> containingGeofenceInfos(const GeofenceData& data, const Pos& p) {
    std::map<std::string, GeofenceInfo> found;
    for (const auto& info : data.geofenceInfos) {
        if (info->contain(p)) found[fcKey(info->fcNum)] = info->copy();
    }
    return found;
}

std::map<std::string, GeofenceInfo> containingOnlyBoundaryGeofenceInfos(const GeofenceData& data, const Pos& p) {
    std::map<std::string, GeofenceInfo> found;
    for (const auto& info : data.geofenceInfos) {
        if (info->containOnlyInBoundary(p)) found[fcKey(info->fcNum)] = info->copy();
    }
    return found;
}

// Keeps a plain pointer to the best candidate while scanning and copies it just once at the end.
// An empty list leaves the pointer null and gives nothing.
std::optional<GeofenceInfo> nearestGeofenceInfoFromNearestVertex(const GeofenceData& data, const Pos& p) {
    const GeofenceInfo* best = nullptr;
    double bestDistance = 0;
    for (const auto& info : data.geofenceInfos) {
        double d = info->distanceByNearestVertexFrom(p);
        if (!best || d < bestDistance) {
            best = info.get();
            bestDistance = d;
        }
    }
    if (best && bestDistance < kNearestLimitMetres) return best->copy();
    return std::nullopt;
}

// ---- trigger ----

GeofencingTriger::GeofencingTriger(const GeofenceInfo& target) : targetGeofenceInfo(target.copy()) {
    for (const auto& [action, secs] : targetGeofenceInfo.extStaySecMap) extStayCheckingMap[action] = false;
}

// Compares with equality, so a stay is raised once per entry: the counter starts at 0 on Enter,
// grows by one before each call here and passes evtStay a single time. With evtStay 5 that is the
// fifth counted heartbeat after Enter. An evtStay below 1 or a missing stay content turns it off.
GeofencingTriger::Event GeofencingTriger::processStayingCount() {
    const auto& t = targetGeofenceInfo;
    if (t.getContentForAction(PresenceConfig::GEOFENCE_ACTION_STAY()) && t.evtStay >= 1 &&
        geofenceStayingSeconds == t.evtStay) {
        return Event::Stay;
    }
    return Event::None;
}

// Advances the state by one heartbeat. The caller passes inInfo when the position is inside,
// outInfo when it is only in the boundary band, and neither when it is clear of both. The band is
// the hysteresis: it cannot begin an entry, and it does not end a stay.
GeofencingTriger::Event GeofencingTriger::processGeofencing(const GeofenceInfo* inInfo, const GeofenceInfo* outInfo) {
    const int64_t fc = targetGeofenceInfo.fcNum;
    // Information about another geofence leaves the state untouched.
    if ((inInfo && inInfo->fcNum != fc) || (outInfo && outInfo->fcNum != fc)) return Event::None;
    const int n = PresenceConfig::GEFOENCE_DETECT_DELAY();
    Event event = Event::None;
    if (inInfo) {
        switch (geofenceState) {
            case 0: geofenceState = 1; geofenceTrigerCount = 0; break;
            case 1:
                // The delay absorbs short visits. With n = 2 the first heartbeat inside moves 0 to
                // 1, the second and third raise the count to 1 and 2, and the fourth enters: n + 2
                // in a row.
                if (geofenceTrigerCount < n) {
                    ++geofenceTrigerCount;
                } else {
                    geofenceState = 2;
                    geofenceStayingSeconds = 0;
                    geofenceTrigerCount = 0;
                    event = Event::Enter;
                    Util::log(Util::DEBUG_GEOFENCE(), "+++ [ENTERED]: " + targetGeofenceInfo.toString());
                }
                break;
            case 2: ++geofenceStayingSeconds; event = processStayingCount(); break;
            // Back inside before the leave delay ran out: the visit goes on without a second
            // Enter, and the staying count resumes where it paused.
            case 3: geofenceState = 2; geofenceTrigerCount = 0; break;
            default: Util::log(Util::DEBUG_GEOFENCE(), "+++ IMPOSSIBLE CASE : 2"); break;
        }
    } else if (outInfo) {
        switch (geofenceState) {
            // An entry needs unbroken heartbeats inside, so touching the band starts it over.
            case 1: geofenceState = 0; geofenceTrigerCount = 0; break;
            case 2: ++geofenceStayingSeconds; event = processStayingCount(); break;
            // In state 3 the band holds the leave count as it is: it neither confirms the leave
            // nor cancels it.
            default: break;
        }
    } else {
        switch (geofenceState) {
            // Outside with nothing pending: the manager removes this trigger at the end of the
            // same heartbeat.
            case 0: terminateMe = true; break;
            case 1: geofenceState = 0; geofenceTrigerCount = 0; break;
            case 2: geofenceState = 3; geofenceTrigerCount = 0; break;
            case 3:
                // Mirrors the entry delay: with n = 2, Leave comes on the fourth heartbeat clear
                // of the geofence, the first of which moved state 2 to 3.
                if (geofenceTrigerCount < n) {
                    ++geofenceTrigerCount;
                } else {
                    geofenceState = 0;
                    geofenceStayingSeconds = 0;
                    geofenceTrigerCount = 0;
                    terminateMe = true;
                    event = Event::Leave;
                    Util::log(Util::DEBUG_GEOFENCE(), "+++ [OUT]: " + targetGeofenceInfo.toString());
                }
                break;
            default: Util::log(Util::DEBUG_GEOFENCE(), "+++ IMPOSSIBLE CASE : 1"); break;
        }
    }
    return event;
}

// ---- manager ----

GeofencingManager::GeofencingManager(GeofenceHost& host) : host_(&host) {}

namespace {
std::mutex& instanceLock() {
    static std::mutex m;
    return m;
}
// A weak pointer, so the shared slot never keeps a manager alive after its engine lets go of it.
// The slot needs instanceLock(), because reading and replacing it can happen on different threads.
std::weak_ptr<GeofencingManager>& instanceSlot() {
    static std::weak_ptr<GeofencingManager> instance;
    return instance;
}
}  // namespace

std::shared_ptr<GeofencingManager> GeofencingManager::sharedInstance() {
    std::lock_guard guard(instanceLock());
    return instanceSlot().lock();
}

std::shared_ptr<GeofencingManager> GeofencingManager::initInstance(GeofenceHost& host) {
    // One manager per engine, owned by it: a manager outliving its engine would tick on a
    // dead host. The newest is the shared one.
    std::lock_guard guard(instanceLock());
    // The manager has to be owned by a shared_ptr: the timer and the main queue tasks reach it
    // through weak_from_this(), which is empty for an object made any other way, and they would
    // then do nothing.
    auto instance = std::make_shared<GeofencingManager>(host);
    instanceSlot() = instance;
    return instance;
}

// An empty map is refused and the previous one stays in use. Otherwise the new map is stored and
// the current floor is loaded again, which also resets detection even if the floor number is the
// same.
void GeofencingManager::setGeofenceDataMap(const std::map<int64_t, std::shared_ptr<GeofenceData>>& map) {
    if (map.empty()) {
        Util::log(true, "[ERROR] setGeofenceDataMap is nil !!");
        return;
    }
    {
        std::lock_guard guard(lock_);
        geofenceMap_ = map;
    }
    if (Util::DEBUG_GEOFENCE()) {
        for (const auto& [floor, data] : map) Util::log(true, "floor " + std::to_string(floor));
    }
    // Called after the guard has ended, as the host may take its own lock to answer.
    changeFloorGeofence(host_->getCurrentFloor());
}

// Selects the floor's data, tells the delegates that it loaded and restarts detection from
// nothing. Without a map it changes nothing. A floor the map lacks clears the data, so heartbeats
// do nothing until another floor is chosen, but open visits still report their leaves.
void GeofencingManager::changeFloorGeofence(int32_t floor) {
    std::vector<Pending> leaves;
    {
        std::lock_guard guard(lock_);
        if (!geofenceMap_) {
            Util::log(Util::DEBUG_GEOFENCE(), "No geofence map exists - floor: " + std::to_string(floor));
            return;
        }
        auto it = geofenceMap_->find(floor);
        geofenceData_ = it == geofenceMap_->end() ? nullptr : it->second;
        if (geofenceData_) {
            std::weak_ptr<GeofencingManager> weak = weak_from_this();
            for (auto slot : {delegate_, delegateForMap_}) {
                if (!slot) continue;
                // Posted rather than called, because lock_ is held here and a delegate may call
                // back in. The data is read when the task runs, so after two quick floor changes
                // both tasks deliver the later floor's data.
                platform::dispatchMain([weak, slot] {
                    auto self = weak.lock();
                    if (!self) return;
                    std::shared_ptr<GeofenceData> data;
                    {
                        std::lock_guard g(self->lock_);
                        data = self->geofenceData_;
                    }
                    slot->onGeofenceDataLoaded(data);
                });
            }
        } else {
            Util::log(Util::DEBUG_GEOFENCE(), "No geofencedata exists - floor: " + std::to_string(floor));
        }
        leaves = resetLocked(true);
    }
    emit(leaves);
}

// Must be called with lock_ held. Returns the leaves instead of emitting them, so that the caller
// can emit after unlocking. They are collected before the triggers are cleared, since the triggers
// hold the only record of which geofences were entered.
std::vector<GeofencingManager::Pending> GeofencingManager::resetLocked(bool reportLeaves) {
    std::vector<Pending> leaves;
    if (reportLeaves && broadcastOn_) {
        for (const auto& [key, t] : trigers_) {
            if (t->geofenceState == 2) leaves.push_back({GeofencingTriger::Event::Leave, t->targetGeofenceInfo, 0});
        }
    }
    trigers_.clear();
    nearest_.reset();
    return leaves;
}

void GeofencingManager::initGeofenceDetectStateValues(bool reportLeaves) {
    std::vector<Pending> leaves;
    {
        std::lock_guard guard(lock_);
        leaves = resetLocked(reportLeaves);
    }
    emit(leaves);
}

// Starts the heartbeat after a delay. Each start and each stop takes a new generation, so of two
// starts in a row only the later one gets through, and a stop leaves no start waiting.
void GeofencingManager::startGeofenceDetecting() {
    uint64_t generation;
    {
        std::lock_guard guard(lock_);
        generation = ++startGeneration_;
    }
    std::weak_ptr<GeofencingManager> weak = weak_from_this();
    platform::MainQueue::shared().asyncAfter(PresenceConfig::GEFOENCE_START_HEARTBEAT_DELAY(), [weak, generation] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard guard(self->lock_);
            // A stop after this start was asked for cancels it.
            if (generation != self->startGeneration_) return;
        }
        self->startGeofenceDetectHeartBeatTimer();
    });
}

void GeofencingManager::startGeofenceDetectHeartBeatTimer() {
    double period = PresenceConfig::GEFOENCE_START_HEARTBEAT_PEROID();
    // Written as a negated test so that a NaN period, which fails every comparison, is raised too.
    if (!(period >= kMinHeartbeatPeriod)) {
        Util::log(true, "geofence heartbeat period " + std::to_string(period) + " s raised to 0.1 s");
        period = kMinHeartbeatPeriod;
    }
    std::weak_ptr<GeofencingManager> weak = weak_from_this();
    std::lock_guard guard(lock_);
    // Without this a second start would leave the old timer running, and the counts would advance
    // twice as fast.
    if (heartbeat_) heartbeat_->invalidate();
    heartbeat_ = platform::MainQueue::shared().scheduleTimer(period, true, [weak](platform::Timer&) {
        if (auto self = weak.lock()) self->heartBeatTimerGeofenceExpired();
    });
    Util::log(Util::DEBUG_GEOFENCE(), "startGeofenceDetectHeartBeatTimer");
}

// Pauses the heartbeat only. The triggers keep their states, and startGeneration_ is untouched, so
// a start still waiting for its delay goes ahead.
void GeofencingManager::killGeofenceDetectHeartBeatTimer() {
    std::lock_guard guard(lock_);
    if (heartbeat_) {
        heartbeat_->invalidate();
        heartbeat_.reset();
        Util::log(Util::DEBUG_GEOFENCE(), "killGeofenceDetectHeartBeatTimer");
    }
}

void GeofencingManager::stopGeofenceDetecting(bool reportLeaves) {
    // Runs before the guard below, because it emits leaves and so calls the host, which must not
    // happen under lock_.
    initGeofenceDetectStateValues(reportLeaves);
    std::lock_guard guard(lock_);
    ++startGeneration_;
    if (heartbeat_) {
        heartbeat_->invalidate();
        heartbeat_.reset();
    }
}

void GeofencingManager::restartGeofenceDetecting() {
    stopGeofenceDetecting(false);
    startGeofenceDetecting();
}

// Fetches the position before any lock is taken. Without an estimate the heartbeat is skipped, so
// no trigger advances toward a leave just because the position is missing.
void GeofencingManager::heartBeatTimerGeofenceExpired() {
    auto pos = host_->getCurrentRawPosForGeofence();
    if (pos) processGeofenceEnterAndOut(*pos);
}

// Runs one heartbeat for the whole floor: sorts the geofences into inside, band and neither, steps
// their triggers, and emits after unlocking. While broadcasting is off it returns first, so the
// states freeze rather than drift.
void GeofencingManager::processGeofenceEnterAndOut(const Pos& pos) {
    std::vector<Pending> events;
    {
        std::lock_guard guard(lock_);
        if (!geofenceData_ || !broadcastOn_) return;
        auto inside = containingGeofenceInfos(*geofenceData_, pos);
        auto band = containingOnlyBoundaryGeofenceInfos(*geofenceData_, pos);
        // Points into the inside and band maps, which therefore have to outlive the loop over the
        // queue.
        struct Package {
            std::shared_ptr<GeofencingTriger> triger;
            const GeofenceInfo* in;
            const GeofenceInfo* out;
        };
        std::deque<Package> queue;
        std::map<std::string, bool> handled;
        for (const auto& [key, info] : inside) {
            auto& t = trigers_[key];
            if (!t) t = std::make_shared<GeofencingTriger>(info);
            queue.push_back({t, &info, nullptr});
            handled[key] = true;
        }
        for (const auto& [key, info] : band) {
            auto it = trigers_.find(key);
            // The band alone creates no trigger: a geofence gets one only once a position was
            // inside it.
            if (it == trigers_.end()) continue;
            queue.push_back({it->second, nullptr, &info});
            handled[key] = true;
        }
        std::vector<Package> untouched;
        for (const auto& [key, t] : trigers_) {
            if (!handled.count(key)) untouched.push_back({t, nullptr, nullptr});
        }
        // Triggers with neither go first, so when one heartbeat both ends one visit and begins
        // another, the leave is reported before the enter.
        queue.insert(queue.begin(), untouched.begin(), untouched.end());
        for (const auto& p : queue) {
            auto event = p.triger->processGeofencing(p.in, p.out);
            if (event != GeofencingTriger::Event::None) {
                events.push_back({event, p.triger->targetGeofenceInfo, p.triger->geofenceStayingSeconds});
            }
        }
        // Erased only after the loop, once each queued trigger has been stepped.
        std::erase_if(trigers_, [](const auto& entry) { return entry.second->terminateMe; });
        nearest_ = nearestGeofenceInfoFromNearestVertex(*geofenceData_, pos);
    }
    emit(events);
}

// Builds the counter key, such as "12_" followed by the action for geofence 12. Number 0 or a
// missing action has no key, and the count then refuses the event.
std::optional<std::string> GeofencingManager::makeGeofenceEventNumKey(int64_t fcNum,
                                                                      const std::optional<std::string>& action) {
    if (fcNum == 0 || !action) return std::nullopt;
    return fcKey(fcNum) + "_" + *action;
}

// Drops the counts once more than twelve hours have passed since the last check. The stamp is
// renewed on each call, so the time runs from the latest event and not from the first.
void GeofencingManager::checkIfGeofencePreferenceExpired() {
    auto& defaults = platform::UserDefaults::standard();
    double now = Util::now();
    double last = defaults.doubleValue(kLastModifiedKey);
    if (last != 0 && now - last > kPreferenceLifeMs) {
        defaults.remove(kEventNumKey);
        Util::log(Util::DEBUG_GEOFENCE(), "geofence_preference expired.... reset everything...");
    }
    defaults.set(kLastModifiedKey, platform::Json(now));
}

// Says whether an event may go out and records it if so. With limit 3, the stored count goes 1, 2,
// 3 and the fourth event is refused; -1 means no limit.
bool GeofencingManager::processGeofenceEventNumCounting(int64_t fcNum, const std::optional<std::string>& action,
                                                        int64_t limit) {
    // Static, as the stored counts are shared by every manager in the process, and reading,
    // raising and writing them back has to be one step.
    static std::mutex countLock;
    std::lock_guard guard(countLock);
    checkIfGeofencePreferenceExpired();
    auto key = makeGeofenceEventNumKey(fcNum, action);
    if (!key) return false;
    auto& defaults = platform::UserDefaults::standard();
    auto stored = defaults.dictionary(kEventNumKey);
    // A stored value of the wrong type is treated as no counts at all and is replaced by the next
    // write.
    platform::Json counts = stored && stored->is_object() ? *stored : platform::Json::object();
    int64_t count = 0;
    if (counts.contains(*key) && counts[*key].is_number()) count = counts[*key].get<int64_t>();
    if (count == 0) {
        counts[*key] = 1;
    } else if (limit == -1 || count < limit) {
        counts[*key] = count + 1;
    } else {
        Util::log(Util::DEBUG_GEOFENCE(), "   expired : return false");
        return false;
    }
    defaults.set(kEventNumKey, counts);
    return true;
}

void GeofencingManager::serveSlots(const std::function<void(GeofenceInfoDelegate&)>& call) {
    // The slots are read when the queued event runs: a host that cleared its slot in the
    // meantime hears nothing.
    std::weak_ptr<GeofencingManager> weak = weak_from_this();
    platform::dispatchMain([weak, call] {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<GeofenceInfoDelegate> host, map;
        {
            std::lock_guard guard(self->lock_);
            host = self->delegate_;
            map = self->delegateForMap_;
        }
        // Called without lock_, so a delegate may call back into the manager. The host's delegate
        // hears an event before the map screen's.
        for (const auto& slot : {host, map}) {
            if (slot) call(*slot);
        }
    });
}

void GeofencingManager::emit(const std::vector<Pending>& events) {
    for (const auto& e : events) emitOne(e);
}

// Passes one event on, stopping at the first test that fails: broadcasting on, count within the
// limit, content present. Must be called without lock_, since it calls the host.
void GeofencingManager::emitOne(const Pending& p) {
    if (!geofenceBroadcastOn()) return;
    std::string action;
    int64_t limit = 0;
    switch (p.event) {
        case GeofencingTriger::Event::Enter: action = PresenceConfig::GEOFENCE_ACTION_ENTER(); limit = p.info.numEnter; break;
        case GeofencingTriger::Event::Leave: action = PresenceConfig::GEOFENCE_ACTION_LEAVE(); limit = p.info.numLeave; break;
        case GeofencingTriger::Event::Stay: action = PresenceConfig::GEOFENCE_ACTION_STAY(); limit = p.info.numStay; break;
        case GeofencingTriger::Event::None: return;
    }
    // Counted before the content is looked up, so an event without content also uses up part of
    // its limit.
    if (!processGeofenceEventNumCounting(p.info.fcNum, action, limit)) return;
    auto actionContent = p.info.getContentForAction(action);
    if (!actionContent) return;
    auto content = ContentProvider::sharedInstance()->getContent(actionContent->conNum);
    auto uuid = host_->getPresenceUUID();
    host_->sendGeofenceInfo(uuid.value_or(""), static_cast<int32_t>(p.info.fcNum), action,
                            static_cast<int32_t>(actionContent->conNum), floorNumber(p.info.floor));
    // Copied because the delegates are served later on main, when the pending event no longer
    // exists.
    GeofenceInfo info = p.info;
    int64_t seconds = p.seconds;
    auto event = p.event;
    serveSlots([info, content, seconds, event](GeofenceInfoDelegate& d) {
        if (event == GeofencingTriger::Event::Enter) d.onGeofenceEntered(info, content);
        else if (event == GeofencingTriger::Event::Leave) d.onGeofenceOuted(info, content);
        else d.onGeofenceStayed(info, seconds, content);
    });
}

void GeofencingManager::setGeofenceBroadcastOn(bool on) {
    std::lock_guard guard(lock_);
    broadcastOn_ = on;
}
bool GeofencingManager::geofenceBroadcastOn() const {
    std::lock_guard guard(lock_);
    return broadcastOn_;
}
std::optional<GeofenceInfo> GeofencingManager::nearestGeofenceInfo() const {
    std::lock_guard guard(lock_);
    return nearest_;
}

// Gives the first entered geofence in text key order, or else the nearest one from the last
// heartbeat, which the user need not be inside.
std::optional<GeofenceInfo> GeofencingManager::getCurrentGeofenceInfo() const {
    std::lock_guard guard(lock_);
    if (!geofenceData_) return std::nullopt;
    for (const auto& [key, t] : trigers_) {
        if (t->geofenceState == 2) return t->targetGeofenceInfo.copy();
    }
    return nearest_;
}

std::vector<GeofenceInfo> GeofencingManager::getCurrentGeofenceInfos() const {
    std::lock_guard guard(lock_);
    std::vector<GeofenceInfo> infos;
    if (!geofenceData_) return infos;
    for (const auto& [key, t] : trigers_) {
        if (t->geofenceState == 2) infos.push_back(t->targetGeofenceInfo.copy());
    }
    if (infos.empty() && nearest_) infos.push_back(*nearest_);
    return infos;
}

// The copy has its own list but shares the GeofenceInfo objects, so changing one of those changes
// what detection sees.
std::shared_ptr<GeofenceData> GeofencingManager::getGeofenceData() const {
    std::lock_guard guard(lock_);
    return geofenceData_ ? geofenceData_->copy() : nullptr;
}

std::shared_ptr<GeofenceData> GeofencingManager::getFloorGeofenceData(int32_t floor) const {
    std::lock_guard guard(lock_);
    if (!geofenceMap_) return nullptr;
    auto it = geofenceMap_->find(floor);
    return it != geofenceMap_->end() && it->second ? it->second->copy() : nullptr;
}

void GeofencingManager::setGeofenceInfoDelegate(std::shared_ptr<GeofenceInfoDelegate> delegate) {
    std::lock_guard guard(lock_);
    delegate_ = std::move(delegate);
}
void GeofencingManager::setGeofenceInfoDelegateForMap(std::shared_ptr<GeofenceInfoDelegate> delegate) {
    std::lock_guard guard(lock_);
    delegateForMap_ = std::move(delegate);
}

}  // namespace tavro
