/*
 * Holds each thread's cause in a thread-local that scopes swap in and out, and ends a call's work
 * through an action guarded by the hold's mutex but run after it is released.
 */
#include "platform/foundation/Cause.h"

namespace platform {

namespace {

thread_local Cause tCause;

}  // namespace

const Cause& Cause::current() { return tCause; }

// Scopes on one thread must end innermost first, on the thread that made them, or the wrong cause
// is restored.
Cause::Scope::Scope(Cause cause) : before_(std::move(tCause)) { tCause = std::move(cause); }

Cause::Scope::~Scope() { tCause = std::move(before_); }

CallHold::CallHold(std::string operation, double deadlineSeconds)
    : operation_(std::move(operation)), deadlineSeconds_(deadlineSeconds) {}

void CallHold::setEnd(std::function<void()> end) {
    bool now = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ended_) now = true;
        else end_ = std::move(end);
    }
    // Ended before the operation said how: what it sets now ends at once.
    if (now && end) end();
}

void CallHold::end() {
    std::function<void()> end;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ended_) return;
        ended_ = true;
        // Taken out under the lock, so the action can call back into this hold without deadlock.
        end = std::move(end_);
    }
    if (end) end();
}

bool CallHold::ended() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_;
}

std::shared_ptr<CallHold> CallHold::current() { return Cause::current().call.lock(); }

}  // namespace platform
