#pragma once
// A page's call on its way: what the bridge's table of holds (platform/maker/OperationHolds.h)
// lets its work hold. The call is on its way for as long as a holder keeps it: the bridge while
// the operation runs, and the work the operation starts, which takes the hold (current()) into
// what it leaves behind (a request's completion, a block on a queue) and lets it go as it ends.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/PlatformExport.h"

namespace platform {

class PLATFORM_EXPORT CallHold {
public:
    CallHold(std::string operation, double deadlineSeconds);
    CallHold(const CallHold&) = delete;
    CallHold& operator=(const CallHold&) = delete;

    const std::string& operation() const { return operation_; }
    // Every network request the call's work starts ends within this (HttpSession applies it to
    // one that has no shorter deadline of its own); 0: it starts none.
    double deadlineSeconds() const { return deadlineSeconds_; }

    // What ends the call's work at once (its request cancelled, its wait ended): a newer call
    // that replaces it, or the program's end. Set by the operation; run at most once, on any
    // thread, never under the caller's locks.
    void setEnd(std::function<void()> end);
    void end();
    bool ended() const;

    // The call the work running on this thread serves (Cause::current().call); none outside a
    // call's work.
    static std::shared_ptr<CallHold> current();

private:
    const std::string operation_;
    const double deadlineSeconds_;
    mutable std::mutex mutex_;
    std::function<void()> end_;
    bool ended_ = false;
};

}  // namespace platform
