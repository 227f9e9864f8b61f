#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "positioning/SdkCommon/SiteRecords.h"

namespace tavro {

// What the in/out (welcome and goodbye) machine reads and drives on the engine. The engine
// may call the machine's setters while it holds its own lock, so call these without holding
// a lock of your own (the old-signal timer runs on main, readings on the filtering queue).
// The engine runs checkInOut only outside its lock.
class InOutHost {
public:
    virtual ~InOutHost() = default;
    virtual std::optional<std::string> getPresenceUUID() const = 0;
    virtual int32_t getCurrentFloor() const = 0;
    // Entries of the ranked presence table.
    virtual size_t presenceCount() const = 0;
    // Ages the ranked table, then runs checkInOut (the old-signal timer's work).
    virtual void removeOldSignals() = 0;
    virtual void ClearAllFloor() = 0;
    // Forgets the previous and current area (on OUT).
    virtual void clearAreaInfo() = 0;
    // Queues the event on the main queue to the host's in/out slot.
    virtual void sendInOutEvent(const std::string& type, const std::shared_ptr<ContentInfo>& content) = 0;
};

// The in/out state machine. mLastInOut is the time of the last in/out-relevant change;
// the engine stamps it when the ranked table loses entries or the floor changes.
class InOutTracker {
public:
    virtual ~InOutTracker() = default;
    virtual int checkInOut() = 0;
    virtual void resetWelByeInOut() = 0;
    virtual void resumeWelByeInOut() = 0;
    virtual void suspendWelByeInOut() = 0;
    virtual void endInOut() = 0;
    virtual void startOldSignalRemover() = 0;
    virtual void stopOldSignalRemover() = 0;
    virtual int getCurrentPresenceFloor() const = 0;
    // NO_INOUT, IN or OUT of PresenceConfig.
    virtual int inOutState() const = 0;
    virtual void setLastInOut(double ms) = 0;

    virtual void setIN_TERM(int ms) = 0;
    virtual void setOUT_TERM(int ms) = 0;
    virtual void setWelcomeTerm(int ms) = 0;
    virtual void setGOODBYE_TERM(double ms) = 0;
    virtual void setWelcomeByeStayTerm(int ms) = 0;
};

}  // namespace tavro
