#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/MainQueue.h"
#include "positioning/Engine/InOutTracker.h"
#include "positioning/SdkCommon/PresenceConfig.h"

namespace tavro {

// IN while presence beacons of the floor are heard, OUT once none has been for a while, with
// WELCOME before an IN and GOODBYE after a long stay; the state is kept per site in the user
// defaults. Readings (filtering queue) and the old-signal timer (main) both decide, under one
// lock that is never held while the engine or geofencing is called.
class InOutMachine : public InOutTracker, public std::enable_shared_from_this<InOutMachine> {
public:
    explicit InOutMachine(InOutHost& host) : host_(&host) {}

    int checkInOut() override;
    void handleInEvent();
    void handleOutEvent(bool force = false);
    void resetWelByeInOut() override;
    void resumeWelByeInOut() override;
    void suspendWelByeInOut() override;
    void endInOut() override;
    void startOldSignalRemover() override;
    void stopOldSignalRemover() override;
    void scheduleTask();
    int getCurrentPresenceFloor() const override;
    int inOutState() const override;
    void setLastInOut(double ms) override;

    void setIN_TERM(int ms) override;
    void setOUT_TERM(int ms) override;
    void setWelcomeTerm(int ms) override;
    void setGOODBYE_TERM(double ms) override;
    void setWelcomeByeStayTerm(int ms) override;
    void setSTATE_CLEAR_TERM(int ms);

    // The content an event carries: the site's welcome or goodbye content, else a new one
    // holding only the type.
    static std::shared_ptr<ContentInfo> getContentInfo(const std::string& type);
    // The persisted key for this site; none without a site UUID.
    std::optional<std::string> makeKeyByUUID(const std::string& key) const;
    // Seconds between ticks of the old-signal timer.
    static double oldSignalPeriod();
    bool oldSignalTimerRunning() const;

private:
    static std::optional<std::string> keyFor(const std::string& key, const std::optional<std::string>& uuid);
    void sendWelByeInOut(int code);
    // A term the server may set: held to its range before the lock is taken.
    template <class Term>
    void setTerm(const char* name, int ms, Term& term) {
        Term held = PresenceConfig::boundedInt(name, ms, 0, PresenceConfig::kMaxTermMs);
        std::lock_guard g(lock_);
        term = held;
    }

    InOutHost* host_;
    mutable std::recursive_mutex lock_;
    int mInOutState_ = 0;
    double mLastWelcome_ = 0, mLastGoodBye_ = 0, mLastInOut_ = 0;
    bool suspended_ = false;
    std::shared_ptr<platform::Timer> mSchTimer_;
    bool geofencePendingStopped_ = false;
    int IN_BEACON_NUM_ = 1, OUT_BEACON_NUM_ = 0;
    int IN_TERM_ = 5000, OUT_TERM_ = 60000;
    double WELCOME_TERM_ = 43200000, GOODBYE_TERM_ = 43200000;
    int WELBYE_STAY_TERM_ = 7200000, STATE_CLEAR_TERM_ = 3600000;
};

}  // namespace tavro
