/*
 * Decides from the number of beacons present whether the user is in or out of a place, and sends
 * welcome, in, out and goodbye events. checkInOut is the entry: it compares the count with two
 * thresholds, starts or stops the geofence heartbeat and calls the in or out handler. The handlers
 * apply minimum times between events, save state and stamps under keys made from the presence
 * UUID, and send after unlocking. Suspending and resuming carry that state through the stored
 * preferences. A repeating timer meanwhile has the host remove old signals.
 */
#include "positioning/Engine/InOutMachine.h"

#include <algorithm>
#include <atomic>
#include <cctype>

#include "positioning/BaseUtil/Util.h"
#include "positioning/Engine/ContentProvider.h"
#include "positioning/Engine/GeofencingManager.h"
#include "positioning/SdkCommon/PresenceConfig.h"

namespace tavro {
namespace {

bool sameText(const std::string& a, const std::string& b) {
    // The sizes are compared first because this form of std::equal reads as many characters from b
    // as a has. The bytes are taken as unsigned, since std::tolower is undefined for negative
    // values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

std::shared_ptr<ContentInfo> typedContent(const std::string& type) {
    auto c = std::make_shared<ContentInfo>();
    c->conType = type;
    return c;
}

}  // namespace

// Joins key and UUID with an underscore, so each UUID keeps its own state. It takes the UUID as an
// argument so that it can be used under lock_, where asking the host is not allowed.
std::optional<std::string> InOutMachine::keyFor(const std::string& key, const std::optional<std::string>& uuid) {
    if (!uuid) {
        Util::log(Util::DEBUG_INOUT(), "makeKeyByUUID ERROR: key is nil");
        return std::nullopt;
    }
    std::string made = key + "_" + *uuid;
    Util::log(Util::DEBUG_INOUT(), "makeKeyByUUID key: " + made);
    return made;
}

// Asks the host for the UUID, so it must not be called with lock_ held; code under the lock uses
// keyFor.
std::optional<std::string> InOutMachine::makeKeyByUUID(const std::string& key) const {
    return keyFor(key, host_->getPresenceUUID());
}

double InOutMachine::oldSignalPeriod() {
    const int removeTime = PresenceConfig::SIG_REMOVE_TIME();
    // Whole division: a setting of 5000 gives 2 seconds, while 1500 gives 0 and is raised to 1
    // below.
    int seconds = removeTime / 2000;
    if (seconds < 1) {
        // A zero period would make the repeating timer spin. Said once per setting: the timer
        // restarts at every IN.
        static std::atomic<int> lastSaid{-1};
        // exchange stores the new setting and returns the previous one in a single step, so two
        // threads with the same setting do not both log it.
        if (lastSaid.exchange(removeTime) != removeTime)
            Util::log(true, "old-signal timer period " + std::to_string(seconds) + " s raised to 1 s");
        seconds = 1;
    }
    return seconds;
}

// Lock order: the engine may call in here holding its own lock, so this machine never calls
// the engine (nor geofencing, which calls the engine) while it holds its lock. Each step reads
// what it needs from the host first, decides and stores under the lock, and acts after.
// checkInOut, which stores to disk and calls back, is never called under the engine lock.

int InOutMachine::checkInOut() {
    const size_t n = host_->presenceCount();
    auto geofencing = GeofencingManager::sharedInstance();
    bool startHeartbeat = false, killHeartbeat = false, in = false, out = false;
    {
        std::lock_guard guard(lock_);
        // Returning here also leaves the geofence heartbeat as it is while suspended.
        if (suspended_) {
            Util::log(Util::DEBUG_INOUT(), "bWelByeInOut_suspended: 1");
            return PresenceConfig::NO_INOUT();
        }
        if (geofencing) {
            // The flag makes the heartbeat start once when beacons return, not on each check,
            // which would keep restarting its period.
            if (n > 0 && geofencePendingStopped_) {
                startHeartbeat = true;
                geofencePendingStopped_ = false;
            } else if (n == 0) {
                killHeartbeat = true;
                geofencePendingStopped_ = true;
            }
        }
        // With no beacons and no state yet there is nothing to leave, and an in threshold of 0
        // cannot cause an entry.
        if (n > 0 || mInOutState_ != PresenceConfig::NO_INOUT()) {
            // Between the thresholds nothing happens, which stops flicker. With 3 for in and 1 for
            // out, 3 or more beacons mean in, 2 changes nothing, and 1 or fewer mean out. A
            // negative threshold is raised to 0, because the cast would turn it into a huge
            // number.
            if (n >= static_cast<size_t>(std::max(IN_BEACON_NUM_, 0))) {
                in = true;
            } else if (n <= static_cast<size_t>(std::max(OUT_BEACON_NUM_, 0))) {
                out = true;
            }
        }
    }
    if (startHeartbeat) geofencing->startGeofenceDetectHeartBeatTimer();
    if (killHeartbeat) geofencing->killGeofenceDetectHeartBeatTimer();
    if (in) handleInEvent();
    if (out) handleOutEvent(false);
    return PresenceConfig::NO_INOUT();
}

// Enters the in state if IN_TERM_ has passed since the last change and the state is not already
// in. A welcome is added, ahead of the in event, if the last one is older than WELCOME_TERM_.
void InOutMachine::handleInEvent() {
    const auto uuid = host_->getPresenceUUID();
    startOldSignalRemover();
    std::vector<int> sends;
    {
        std::lock_guard guard(lock_);
        double now = Util::now();
        if (!(now - mLastInOut_ > IN_TERM_) || mInOutState_ == PresenceConfig::IN()) return;
        if (now - mLastWelcome_ > WELCOME_TERM_) {
            Util::log(Util::DEBUG_INOUT(), "WELCOME");
            sends.push_back(0);
            mLastWelcome_ = now;
            SdkPreference::putDouble(keyFor(SdkPreference::LAST_WELCOME(), uuid), mLastWelcome_);
        }
        mLastInOut_ = now;
        // Set before anything is sent, so a check made from a callback already finds the state in
        // and sends nothing twice.
        mInOutState_ = PresenceConfig::IN();
        SdkPreference::putInt(keyFor(SdkPreference::LAST_INOUT_STATUS(), uuid), mInOutState_);
        SdkPreference::putDouble(keyFor(SdkPreference::LAST_INOUT(), uuid), mLastInOut_);
        sends.push_back(2);
    }
    for (int code : sends) sendWelByeInOut(code);
}

// Leaves the in state. force skips only the OUT_TERM_ wait; without a preceding in, nothing is
// sent even then.
void InOutMachine::handleOutEvent(bool force) {
    const auto uuid = host_->getPresenceUUID();
    bool goodbye = false;
    {
        std::lock_guard guard(lock_);
        double now = Util::now();
        if (!force && !(now - mLastInOut_ > OUT_TERM_)) return;
        if (mInOutState_ != PresenceConfig::IN()) return;
        mLastInOut_ = now;
        mInOutState_ = PresenceConfig::OUT();
        SdkPreference::putInt(keyFor(SdkPreference::LAST_INOUT_STATUS(), uuid), mInOutState_);
        SdkPreference::putDouble(keyFor(SdkPreference::LAST_INOUT(), uuid), mLastInOut_);
        // A goodbye also needs a long enough stay, measured from the last welcome. With a stay
        // term of 60000 and a welcome at 100000, an out at 150000 gives no goodbye, while one at
        // 160000 can.
        if (now - mLastGoodBye_ > GOODBYE_TERM_ && now - mLastWelcome_ >= WELBYE_STAY_TERM_) {
            goodbye = true;
            mLastGoodBye_ = now;
            SdkPreference::putDouble(keyFor(SdkPreference::LAST_GOODBYE(), uuid), mLastGoodBye_);
        }
    }
    // Sent before the host clears its area and floors, so the out event and the geofence leaves it
    // causes reach the host while it still has them.
    sendWelByeInOut(3);
    host_->clearAreaInfo();
    host_->ClearAllFloor();
    if (goodbye) {
        sendWelByeInOut(1);
        // Only a goodbye ends the remover; after a plain out it goes on clearing old signals.
        stopOldSignalRemover();
    }
}

void InOutMachine::sendWelByeInOut(int code) {
    std::string type;
    switch (code) {
        case 0: type = PresenceConfig::TYPE_WELCOME(); break;
        case 1: type = PresenceConfig::TYPE_GOODBYE(); break;
        case 2: type = PresenceConfig::TYPE_IN(); break;
        case 3:
            type = PresenceConfig::TYPE_OUT();
            // Being out ends every geofence visit, so open visits report their leaves before the
            // out event itself is sent.
            if (auto geofencing = GeofencingManager::sharedInstance()) geofencing->initGeofenceDetectStateValues(true);
            break;
        default: return;
    }
    // The upload switch of in/out events is off in this system.
    Util::log(Util::DEBUG_INOUT(), "sendWelByeInOut: " + type);
    host_->sendInOutEvent(type, getContentInfo(type));
}

// Never returns null: without a configured welcome or goodbye the content carries just its type,
// and for other types it is empty.
std::shared_ptr<ContentInfo> InOutMachine::getContentInfo(const std::string& type) {
    auto provider = ContentProvider::sharedInstance();
    if (sameText(type, PresenceConfig::TYPE_WELCOME())) {
        auto c = provider->getWelcomeContent();
        return c ? c : typedContent("WEL");
    }
    if (sameText(type, PresenceConfig::TYPE_GOODBYE())) {
        auto c = provider->getGoodbyeContent();
        return c ? c : typedContent("BYE");
    }
    return std::make_shared<ContentInfo>();
}

// The timer is made in a task on main, so it may not exist yet when this returns. An earlier timer
// is invalidated first, which leaves at most one running.
void InOutMachine::startOldSignalRemover() {
    std::weak_ptr<InOutMachine> weak = weak_from_this();
    platform::dispatchMain([weak] {
        auto self = weak.lock();
        if (!self) return;
        double period = oldSignalPeriod();
        std::lock_guard guard(self->lock_);
        if (self->mSchTimer_) self->mSchTimer_->invalidate();
        self->mSchTimer_ = platform::MainQueue::shared().scheduleTimer(period, true, [weak](platform::Timer&) {
            if (auto s = weak.lock()) s->scheduleTask();
        });
    });
}

void InOutMachine::scheduleTask() {
    Util::log(Util::DEBUG_INOUT(), "scheduleTask");
    {
        std::lock_guard guard(lock_);
        // The timer keeps firing while suspended, but removes nothing.
        if (suspended_) return;
    }
    // Not under this lock: the host takes its own lock first, then checks in here.
    host_->removeOldSignals();
}

void InOutMachine::stopOldSignalRemover() {
    std::lock_guard guard(lock_);
    Util::log(Util::DEBUG_INOUT(), "stopOldSignalRemover");
    if (mSchTimer_) {
        mSchTimer_->invalidate();
        mSchTimer_.reset();
        Util::log(Util::DEBUG_INOUT(), "mSchTimer is suspended");
    }
}

bool InOutMachine::oldSignalTimerRunning() const {
    std::lock_guard guard(lock_);
    return mSchTimer_ && mSchTimer_->isValid();
}

// Clears the state in memory and leaves the stored values alone. Zero stamps mean that no earlier
// event is remembered.
void InOutMachine::resetWelByeInOut() {
    std::lock_guard guard(lock_);
    mInOutState_ = PresenceConfig::NO_INOUT();
    mLastWelcome_ = mLastGoodBye_ = mLastInOut_ = 0;
    suspended_ = false;
}

// Picks up the stored state if the UUID is the one last used, ignoring case. For a different UUID,
// or when none was stored, it records the new one and starts afresh.
void InOutMachine::resumeWelByeInOut() {
    const auto uuid = host_->getPresenceUUID();
    std::lock_guard guard(lock_);
    auto stored = SdkPreference::getStrValue(keyFor(SdkPreference::LAST_LOCATION(), uuid));
    std::optional<std::string> last;
    if (stored && stored->is_string()) last = stored->get<std::string>();
    Util::log(Util::DEBUG_INOUT(), "resumeWelByeInOut: " + last.value_or("(null)"));
    if (uuid && (!last || !sameText(*last, *uuid))) {
        SdkPreference::put(keyFor(SdkPreference::LAST_LOCATION(), uuid), platform::Json(*uuid));
        // This locks lock_ a second time on the same thread, so lock_ has to stay a recursive
        // mutex.
        resetWelByeInOut();
        return;
    }
    mInOutState_ = SdkPreference::getIntValue(keyFor(SdkPreference::LAST_INOUT_STATUS(), uuid), PresenceConfig::NO_INOUT());
    mLastWelcome_ = SdkPreference::getDoubleValue(keyFor(SdkPreference::LAST_WELCOME(), uuid), 0);
    mLastGoodBye_ = SdkPreference::getDoubleValue(keyFor(SdkPreference::LAST_GOODBYE(), uuid), 0);
    mLastInOut_ = SdkPreference::getDoubleValue(keyFor(SdkPreference::LAST_INOUT(), uuid), 0);
    // A state that last changed too long ago is not trusted, so the next entry counts as new. The
    // stamps are kept, and the welcome and goodbye terms still apply.
    if (Util::now() - mLastInOut_ > STATE_CLEAR_TERM_) mInOutState_ = PresenceConfig::NO_INOUT();
    suspended_ = false;
}

// Saves the state and stamps for resumeWelByeInOut. The UUID goes with them, as resuming compares
// it to decide whether they still apply.
void InOutMachine::suspendWelByeInOut() {
    const auto uuid = host_->getPresenceUUID();
    std::lock_guard guard(lock_);
    suspended_ = true;
    SdkPreference::putInt(keyFor(SdkPreference::LAST_INOUT_STATUS(), uuid), mInOutState_);
    SdkPreference::putDouble(keyFor(SdkPreference::LAST_WELCOME(), uuid), mLastWelcome_);
    SdkPreference::putDouble(keyFor(SdkPreference::LAST_GOODBYE(), uuid), mLastGoodBye_);
    if (uuid) SdkPreference::put(keyFor(SdkPreference::LAST_LOCATION(), uuid), platform::Json(*uuid));
    SdkPreference::putDouble(keyFor(SdkPreference::LAST_INOUT(), uuid), mLastInOut_);
}

// Writes the ended state to the preferences and leaves the state in memory alone. A later resume
// for the same UUID starts with no state, and the fresh stamp makes the next in wait for IN_TERM_.
void InOutMachine::endInOut() {
    const auto uuid = host_->getPresenceUUID();
    std::lock_guard guard(lock_);
    suspended_ = false;
    SdkPreference::putBool(keyFor(SdkPreference::LAST_WELCOME_STATUS(), uuid), false);
    SdkPreference::putInt(keyFor(SdkPreference::LAST_INOUT_STATUS(), uuid), PresenceConfig::NO_INOUT());
    SdkPreference::putDouble(keyFor(SdkPreference::LAST_INOUT(), uuid), Util::now());
}

int InOutMachine::getCurrentPresenceFloor() const {
    bool in;
    {
        std::lock_guard guard(lock_);
        in = mInOutState_ == PresenceConfig::IN();
    }
    // The host is asked after the guard has ended, in keeping with the lock order above.
    return in ? host_->getCurrentFloor() : 0;
}
int InOutMachine::inOutState() const {
    std::lock_guard guard(lock_);
    return mInOutState_;
}
// Moves the moment from which the in and out terms are measured. Only memory changes here; the
// stamp is saved with the next change or suspend.
void InOutMachine::setLastInOut(double ms) {
    std::lock_guard guard(lock_);
    mLastInOut_ = ms;
}
void InOutMachine::setIN_TERM(int ms) { setTerm("setIN_TERM", ms, IN_TERM_); }
void InOutMachine::setOUT_TERM(int ms) { setTerm("setOUT_TERM", ms, OUT_TERM_); }
void InOutMachine::setWelcomeTerm(int ms) { setTerm("setWelcomeTerm", ms, WELCOME_TERM_); }
// Takes a double because a 32-bit int of milliseconds ends at about 24.8 days, far below the upper
// bound used here.
void InOutMachine::setGOODBYE_TERM(double ms) {
    // Up to about ten years: beyond that a goodbye never comes either way.
    double held = PresenceConfig::bounded("setGOODBYE_TERM", ms, 0, 3.2e11);
    std::lock_guard g(lock_);
    GOODBYE_TERM_ = held;
}
void InOutMachine::setWelcomeByeStayTerm(int ms) { setTerm("setWelcomeByeStayTerm", ms, WELBYE_STAY_TERM_); }
void InOutMachine::setSTATE_CLEAR_TERM(int ms) { setTerm("setSTATE_CLEAR_TERM", ms, STATE_CLEAR_TERM_); }

}  // namespace tavro
