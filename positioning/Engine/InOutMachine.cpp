#include "positioning/Engine/InOutMachine.h"

#include <algorithm>
#include <cctype>

#include "positioning/BaseUtil/Util.h"
#include "positioning/Engine/ContentProvider.h"
#include "positioning/Engine/GeofencingManager.h"
#include "positioning/SdkCommon/PresenceConfig.h"

namespace tavro {
namespace {

bool sameText(const std::string& a, const std::string& b) {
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

std::optional<std::string> InOutMachine::makeKeyByUUID(const std::string& key) const {
    auto uuid = host_->getPresenceUUID();
    if (!uuid) {
        Util::log(Util::DEBUG_INOUT(), "makeKeyByUUID ERROR: key is nil");
        return std::nullopt;
    }
    std::string made = key + "_" + *uuid;
    Util::log(Util::DEBUG_INOUT(), "makeKeyByUUID key: " + made);
    return made;
}

double InOutMachine::oldSignalPeriod() {
    int seconds = PresenceConfig::SIG_REMOVE_TIME() / 2000;
    if (seconds < 1) {
        // A zero period would make the repeating timer spin.
        Util::log(true, "old-signal timer period " + std::to_string(seconds) + " s raised to 1 s");
        seconds = 1;
    }
    return seconds;
}

int InOutMachine::checkInOut() {
    std::lock_guard guard(lock_);
    if (suspended_) {
        Util::log(Util::DEBUG_INOUT(), "bWelByeInOut_suspended: 1");
        return PresenceConfig::NO_INOUT();
    }
    size_t n = host_->presenceCount();
    if (auto geofencing = GeofencingManager::sharedInstance()) {
        if (n > 0 && geofencePendingStopped_) {
            geofencing->startGeofenceDetectHeartBeatTimer();
            geofencePendingStopped_ = false;
        } else if (n == 0) {
            geofencing->killGeofenceDetectHeartBeatTimer();
            geofencePendingStopped_ = true;
        }
    }
    if (n > 0 || mInOutState_ != PresenceConfig::NO_INOUT()) {
        if (n >= static_cast<size_t>(std::max(IN_BEACON_NUM_, 0))) {
            handleInEvent();
        } else if (n <= static_cast<size_t>(std::max(OUT_BEACON_NUM_, 0))) {
            handleOutEvent(false);
        }
    }
    return PresenceConfig::NO_INOUT();
}

void InOutMachine::handleInEvent() {
    std::lock_guard guard(lock_);
    startOldSignalRemover();
    double now = Util::now();
    if (!(now - mLastInOut_ > IN_TERM_) || mInOutState_ == PresenceConfig::IN()) return;
    if (now - mLastWelcome_ > WELCOME_TERM_) {
        Util::log(Util::DEBUG_INOUT(), "WELCOME");
        sendWelByeInOut(0);
        mLastWelcome_ = now;
        SdkPreference::putDouble(makeKeyByUUID(SdkPreference::LAST_WELCOME()), mLastWelcome_);
    }
    mLastInOut_ = now;
    mInOutState_ = PresenceConfig::IN();
    SdkPreference::putInt(makeKeyByUUID(SdkPreference::LAST_INOUT_STATUS()), mInOutState_);
    SdkPreference::putDouble(makeKeyByUUID(SdkPreference::LAST_INOUT()), mLastInOut_);
    sendWelByeInOut(2);
}

void InOutMachine::handleOutEvent(bool force) {
    std::lock_guard guard(lock_);
    double now = Util::now();
    if (!force && !(now - mLastInOut_ > OUT_TERM_)) return;
    if (mInOutState_ != PresenceConfig::IN()) return;
    mLastInOut_ = now;
    mInOutState_ = PresenceConfig::OUT();
    SdkPreference::putInt(makeKeyByUUID(SdkPreference::LAST_INOUT_STATUS()), mInOutState_);
    SdkPreference::putDouble(makeKeyByUUID(SdkPreference::LAST_INOUT()), mLastInOut_);
    sendWelByeInOut(3);
    host_->clearAreaInfo();
    host_->ClearAllFloor();
    if (now - mLastGoodBye_ > GOODBYE_TERM_ && now - mLastWelcome_ >= WELBYE_STAY_TERM_) {
        mLastInOut_ = now;
        sendWelByeInOut(1);
        mLastGoodBye_ = now;
        SdkPreference::putDouble(makeKeyByUUID(SdkPreference::LAST_GOODBYE()), mLastGoodBye_);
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
            if (auto geofencing = GeofencingManager::sharedInstance()) geofencing->initGeofenceDetectStateValues(true);
            break;
        default: return;
    }
    // The upload switch of in/out events is off in this system.
    Util::log(Util::DEBUG_INOUT(), "sendWelByeInOut: " + type);
    host_->sendInOutEvent(type, getContentInfo(type));
}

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

void InOutMachine::resetWelByeInOut() {
    std::lock_guard guard(lock_);
    mInOutState_ = PresenceConfig::NO_INOUT();
    mLastWelcome_ = mLastGoodBye_ = mLastInOut_ = 0;
    suspended_ = false;
}

void InOutMachine::resumeWelByeInOut() {
    std::lock_guard guard(lock_);
    auto uuid = host_->getPresenceUUID();
    auto stored = SdkPreference::getStrValue(makeKeyByUUID(SdkPreference::LAST_LOCATION()));
    std::optional<std::string> last;
    if (stored && stored->is_string()) last = stored->get<std::string>();
    Util::log(Util::DEBUG_INOUT(), "resumeWelByeInOut: " + last.value_or("(null)"));
    if (uuid && (!last || !sameText(*last, *uuid))) {
        SdkPreference::put(makeKeyByUUID(SdkPreference::LAST_LOCATION()), platform::Json(*uuid));
        resetWelByeInOut();
        return;
    }
    mInOutState_ = SdkPreference::getIntValue(makeKeyByUUID(SdkPreference::LAST_INOUT_STATUS()), PresenceConfig::NO_INOUT());
    mLastWelcome_ = SdkPreference::getDoubleValue(makeKeyByUUID(SdkPreference::LAST_WELCOME()), 0);
    mLastGoodBye_ = SdkPreference::getDoubleValue(makeKeyByUUID(SdkPreference::LAST_GOODBYE()), 0);
    mLastInOut_ = SdkPreference::getDoubleValue(makeKeyByUUID(SdkPreference::LAST_INOUT()), 0);
    if (Util::now() - mLastInOut_ > STATE_CLEAR_TERM_) mInOutState_ = PresenceConfig::NO_INOUT();
    suspended_ = false;
}

void InOutMachine::suspendWelByeInOut() {
    std::lock_guard guard(lock_);
    suspended_ = true;
    SdkPreference::putInt(makeKeyByUUID(SdkPreference::LAST_INOUT_STATUS()), mInOutState_);
    SdkPreference::putDouble(makeKeyByUUID(SdkPreference::LAST_WELCOME()), mLastWelcome_);
    SdkPreference::putDouble(makeKeyByUUID(SdkPreference::LAST_GOODBYE()), mLastGoodBye_);
    if (auto uuid = host_->getPresenceUUID()) {
        SdkPreference::put(makeKeyByUUID(SdkPreference::LAST_LOCATION()), platform::Json(*uuid));
    }
    SdkPreference::putDouble(makeKeyByUUID(SdkPreference::LAST_INOUT()), mLastInOut_);
}

void InOutMachine::endInOut() {
    std::lock_guard guard(lock_);
    suspended_ = false;
    SdkPreference::putBool(makeKeyByUUID(SdkPreference::LAST_WELCOME_STATUS()), false);
    SdkPreference::putInt(makeKeyByUUID(SdkPreference::LAST_INOUT_STATUS()), PresenceConfig::NO_INOUT());
    SdkPreference::putDouble(makeKeyByUUID(SdkPreference::LAST_INOUT()), Util::now());
}

int InOutMachine::getCurrentPresenceFloor() const {
    std::lock_guard guard(lock_);
    return mInOutState_ == PresenceConfig::IN() ? host_->getCurrentFloor() : 0;
}
int InOutMachine::inOutState() const {
    std::lock_guard guard(lock_);
    return mInOutState_;
}
void InOutMachine::setLastInOut(double ms) {
    std::lock_guard guard(lock_);
    mLastInOut_ = ms;
}
void InOutMachine::setIN_TERM(int ms) { std::lock_guard g(lock_); IN_TERM_ = ms; }
void InOutMachine::setOUT_TERM(int ms) { std::lock_guard g(lock_); OUT_TERM_ = ms; }
void InOutMachine::setWelcomeTerm(int ms) { std::lock_guard g(lock_); WELCOME_TERM_ = ms; }
void InOutMachine::setGOODBYE_TERM(double ms) { std::lock_guard g(lock_); GOODBYE_TERM_ = ms; }
void InOutMachine::setWelcomeByeStayTerm(int ms) { std::lock_guard g(lock_); WELBYE_STAY_TERM_ = ms; }
void InOutMachine::setSTATE_CLEAR_TERM(int ms) { std::lock_guard g(lock_); STATE_CLEAR_TERM_ = ms; }

}  // namespace tavro
