#pragma once
// How the program ends. Its rule:
// - Two causes end it: a stop signal (SIGINT, SIGTERM), or its own end (the demo's end, the time
//   limit, a scenario's end or a line it cannot play, the page's own exit). Whichever comes first
//   is the cause, decided once; the other, coming after it, changes nothing: no line, no stop, no
//   status. So the status, the last word and what a supervisor reads all say the same.
// - A stop is taken on a thread of its own (the main thread may be held up: a call that waits
//   for a peer, a scenario's wait). Taken first, it says so ("velmora_dalvo_inhouse: Interrupt,
//   stopping"), begins the program's end there (ProgramEnd::begin: what is on its way is
//   cancelled, and whatever waits for a peer or the patient, the main thread too, is let go) and
//   is handed to the program, which ends through its end step; a second stop ends the program at
//   once.
// - Every end, once decided, has the grace (15 s) to say its last word; past it the program is
//   ended at once, with a line that says so and the status it was ending with (128 + the signal
//   for a stop). The grace, and for a stop the watch for a second one, start before any word of
//   the end is written: a word to a standard error nobody reads (a paused pager) never comes
//   out, and holds the end's lock for good. A forced end waits for that lock a second at most,
//   then ends without its line, the end file still telling how; one whose line cannot be written
//   (the log's writer stuck) ends two seconds later all the same, its end file saying "at-once".
// - The last word ("velmora_dalvo_inhouse: stopped") is said once, by the main thread at the end
//   of its end step or by a forced end, and nothing but the program's own words follows it. After
//   it (or after the end step of a scenario that ended on its own, which says none) the process
//   ends within kAfterLastWordSeconds whatever any thread does: past them, at once, with its
//   status (a worker that waits for good, a queue's teardown that joins it).
// - The end file (--end-file), replaced whole, tells a supervisor where no page can write (a page
//   can put anything into the log's text): the cause once it is decided ("stop INT", "stop TERM",
//   "own"), then how the program ended and its status ("stop INT stopped 130": its last word said;
//   "stop TERM at-once 143": ended at once; "own stopped 0"; "own ended 2": ended without a last
//   word; "own at-once 0").
#include <functional>
#include <string>

namespace app {

class ProgramEnding {
public:
    static constexpr int kStopGraceSeconds = 15;
    static constexpr int kAfterLastWordSeconds = 5;

    // Blocks the stop signals for every thread to come: made first thing in main, before any
    // other call. The rest is the process's, and outlives main's objects (the watcher's thread).
    ProgramEnding();
    ProgramEnding(const ProgramEnding&) = delete;
    ProgramEnding& operator=(const ProgramEnding&) = delete;

    static void setEndFile(std::string path);
    // Watches for stop signals from now on; the first, when it comes before the program's own
    // end, is handed to `stop` (it stops the main loop, or the scenario).
    static void watch(std::function<void(int signo)> stop);
    // The program ends on its own with `status`, unless a stop came first: true when its own
    // end is the cause (now, or decided before).
    static bool decideOwnEnd(int status);
    // The signal that stopped the program; 0 when none did.
    static int stopSignal();
    // The last word, `status` being the one the program ends with; nothing of a stop follows it.
    static void sayLastWord(int status);
    // The end of a program that says no last word (a scenario that ended on its own).
    static void endWithoutLastWord(int status);
};

// One line of the program's own on standard error, in order with the log lines written before
// it (they may still be buffered, and another thread may say it).
[[gnu::format(printf, 1, 2)]] void say(const char* format, ...);

}  // namespace app
