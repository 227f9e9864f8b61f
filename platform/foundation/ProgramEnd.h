#pragma once
// The one step every end of the program passes before its last word.
#include <cstddef>

#include "platform/PlatformExport.h"

namespace platform {

// Posted on the main thread once the program ends, whichever way it ends: what is held for the
// log is written then (the pages' lines, the calls still on their way). Not the application's
// terminate step, which a scenario that ends on its own does not run.
inline constexpr const char kProgramWillEnd[] = "VelmoraProgramWillEndNotification";

// Every end of the program (a stop by a signal, a scenario's own end or a line it cannot play, a
// time limit, the demo's end) calls finish() once, on the main thread, just before its last word:
// nothing the program started may write after that word, no log line and no file. So finish()
//  - stops the main queue: nothing runs there any more, and a thread that hands work to it
//    (syncUnlessStopped) gives up rather than wait;
//  - posts kProgramWillEnd;
//  - closes every dispatch and operation queue (closeQueuesAtProgramEnd): what has not started
//    never runs, and what runs is waited for, kWorkSeconds at most (below the 15 s a stop
//    signal's watcher gives the whole shutdown before it ends the program at once), and said in
//    a line when it outlasts them;
//  - flushes the log.
// Answers how many blocks still ran when it gave up on them (0: none).
class PLATFORM_EXPORT ProgramEnd {
public:
    static constexpr double kWorkSeconds = 10;
    static size_t finish();
};

}  // namespace platform
