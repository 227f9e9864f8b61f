#pragma once
// Who the work a thread runs is for: the program itself, or the pages of a site and, where it
// serves one, the call of theirs it serves. It is set where a page's call or event enters the
// program (the web view's engine calls, the bridge) and goes with the work it starts: the main
// queue, the dispatch queues, the timers and the HTTP sessions take the cause of the thread that
// gives them work and run the work under it (carried). What reads it: the log, whose lines count
// against their cause's share (LogSites.h), and the network requests of a call, which end by its
// deadline (CallHold).
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/PlatformExport.h"
#include "platform/foundation/CallHold.h"

namespace platform {

struct PLATFORM_EXPORT Cause {
    // The site whose pages caused the work (siteOfUrl); empty: the program's own.
    std::string site;
    // The page's call it serves, while that call is on its way.
    std::weak_ptr<CallHold> call;

    // This thread's.
    static const Cause& current();

    // Makes a cause this thread's for the scope's life.
    class Scope;
};

class PLATFORM_EXPORT Cause::Scope {
public:
    explicit Scope(Cause cause);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    Cause before_;
};

// The work, to run on another thread or later, under this thread's cause now.
template <typename... Args>
std::function<void(Args...)> carried(std::function<void(Args...)> work) {
    return [cause = Cause::current(), work = std::move(work)](Args... args) {
        Cause::Scope scope(cause);
        work(std::forward<Args>(args)...);
    };
}

}  // namespace platform
