#pragma once
// The one step every end of the program passes before its last word.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "platform/PlatformExport.h"

namespace platform {

// Posted on the main thread once the program ends, whichever way it ends: what is held for the
// log is written then (the pages' lines, the calls still on their way). Not the application's
// terminate step, which a scenario that ends on its own does not run.
inline constexpr const char kProgramWillEnd[] = "VelmoraProgramWillEndNotification";

// The end begins (begin()) before anything else of it, on whichever thread takes it: a stop's
// watcher as soon as the stop is taken (the main thread, which runs the rest of the end, may be
// the one held in a wait for a peer), finish() for every end. From then on nothing of the program
// waits for a peer or the patient, so that an end takes moments whatever is on its way:
//  - the main queue takes no more work from other threads (MainQueue::closeToOtherThreads);
//  - every HTTP exchange on its way fails at once as a cancelled one does (its completion runs,
//    with kCancelled), and one asked later fails so before it goes out (addCanceller);
//  - every wait on a Semaphore ends, answering false (endWaitsAtProgramEnd), and the FIDO client
//    counts no operation any more (begun()).
//
// Every end of the program (a stop by a signal, a scenario's own end or a line it cannot play, a
// time limit, the demo's end, the page's own exit) calls finish() once, on the main thread, just
// before its last word: nothing the program started may write after that word, no log line and
// no file. So finish()
//  - stops the main queue: nothing runs there any more, and a thread that hands work to it
//    (sync, syncUnlessStopped) gives up rather than wait;
//  - posts kProgramWillEnd;
//  - begins the end, unless a stop began it already;
//  - closes the threads of the parts that run threads of their own (the HTTP sessions' network
//    and completion threads: addCloser), then every dispatch and operation queue
//    (closeQueuesAtProgramEnd): what has not started never runs, and what runs is waited for,
//    `workSeconds` at most (kWorkSeconds: below the 15 s a stop signal's watcher gives the whole
//    shutdown before it ends the program at once, with the real engine's helper processes'
//    kHelperProcessSeconds), and said in a line when it outlasts them;
//  - flushes the log.
// Answers how many threads or blocks still ran when it gave up on them (0: none).
class PLATFORM_EXPORT ProgramEnd {
public:
    static constexpr double kWorkSeconds = 10;
    // What the real engine's helper processes, killed at the end, are given to be gone.
    static constexpr double kHelperProcessSeconds = 2;

    // Closes a part's own threads by the deadline: stops what they would start next and waits
    // for them until then. True when they ended in time.
    using Closer = std::function<bool(std::chrono::steady_clock::time_point deadline)>;
    // Registered for as long as the answer is kept. One registered once the program has ended is
    // closed at once: it starts nothing. The end may still call a closer whose answer another
    // thread drops meanwhile (it took it just before): a closer holds what it touches, never
    // its part's object.
    static std::shared_ptr<void> addCloser(Closer close);

    // Ends a part's work on its way at once, without waiting for it (the closer waits).
    using Canceller = std::function<void()>;
    // Registered for as long as the answer is kept; one registered once the end has begun is
    // called at once. Called once, on the thread that begins the end: it must not wait.
    static std::shared_ptr<void> addCanceller(Canceller cancel);

    // The end begins, once, on any thread (see above); a later call returns once it has begun.
    static void begin();
    static bool begun();

    static size_t finish(double workSeconds = kWorkSeconds);
};

}  // namespace platform
