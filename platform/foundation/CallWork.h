#pragma once
// The work a page's call leaves behind it (a completion, a block for another thread or for
// later, a sign-in waiting in another application) serves that call: it runs as the call's (its
// lines are the call's site's, its requests end by the call's deadline) and keeps the call on its
// way (CallHold.h) until it has run or is dropped unrun. The queues carry only a thread's cause,
// which does not keep its call: each piece of work that outlives what started it takes the call
// here, so that a call is done once the last of its work is.
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/foundation/CallHold.h"
#include "platform/foundation/Cause.h"

namespace platform {

// The call the work running on this thread serves, taken with its hold: none outside a call's
// work, whose work then runs under the cause it had.
class CallWork {
public:
    CallWork() : cause_(Cause::current()), hold_(CallHold::current()) {}

    // Runs the work as the call's; the call stays on its way at least until it returns.
    template <class Work>
    void run(Work&& work) const {
        Cause::Scope scope(cause_);
        std::forward<Work>(work)();
    }

private:
    Cause cause_;
    std::shared_ptr<CallHold> hold_;
};

// The work, made to run later as this thread's call's. It keeps the call until its first run
// has ended, whoever keeps a copy of it after (a client that keeps its last completion): a
// later run runs under the cause of the thread that runs it.
template <class Work>
auto forTheCall(Work work) {
    struct Once {
        std::mutex mutex;
        std::optional<CallWork> call{std::in_place};
    };
    return [once = std::make_shared<Once>(), work = std::move(work)](auto&&... args) {
        std::optional<CallWork> call;
        {
            std::lock_guard<std::mutex> lock(once->mutex);
            call.swap(once->call);
        }
        if (!call) {
            work(std::forward<decltype(args)>(args)...);
            return;
        }
        call->run([&] { work(std::forward<decltype(args)>(args)...); });
    };
}

}  // namespace platform
