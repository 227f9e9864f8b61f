#include "app/ProgramEnding.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/ProgramEnd.h"

namespace app {

namespace {

// The end's wait for work in flight and for the real engine's helpers fits in the grace, with
// room for the rest of the end step.
static_assert(platform::ProgramEnd::kWorkSeconds + platform::ProgramEnd::kHelperProcessSeconds + 3 <=
              ProgramEnding::kStopGraceSeconds);

// A forced end waits this long at most for its line to be written.
constexpr int kLastLineSeconds = 2;

// A forced end waits this long at most for whoever holds the end's lock: one that writes a word
// to a standard error nobody reads (a paused pager's pipe) may hold it for good.
constexpr int kLockSeconds = 1;

enum class Cause { Undecided, Stop, Own };

// Never destroyed: the watcher and the bounds' threads outlive main's objects.
struct EndState {
    // Held by whoever decides the cause or says the last word (or the forced end's line). The
    // bounds' threads take it with a time limit, and end the program without it past that.
    std::timed_mutex mutex;
    // Held by whoever writes the end file: a forced end that could not have the end's lock still
    // tells how the program ended.
    std::timed_mutex endFileMutex;
    Cause cause = Cause::Undecided;
    int signal = 0;
    // The status the program ends with, as far as it is known.
    int status = 0;
    // The last word is said (or a program that says none has ended its end step).
    bool said = false;
    std::string endFile;
    int grace = ProgramEnding::kStopGraceSeconds;
    int signalFd = -1;
    int pipe[2] = {-1, -1};
};

EndState& state() {
    static auto* s = new EndState();
    return *s;
}

const char* signalWord(int signo) { return signo == SIGINT ? "INT" : signo == SIGTERM ? "TERM" : "SIGNAL"; }

// What the end file says: the cause once it is decided, then how the program ended.
struct EndWords {
    Cause cause = Cause::Undecided;
    int signal = 0;
    int status = 0;
};

// Call with the mutex held, once the cause is decided.
EndWords endWords() {
    const EndState& s = state();
    return EndWords{s.cause, s.signal, s.status};
}

// The end file says the cause, and `how` the program ended once it has (with its status). The
// path is set before any thread that ends the program starts.
void tellEnd(const EndWords& words, const char* how) {
    EndState& s = state();
    if (s.endFile.empty()) return;
    std::string line = words.cause == Cause::Stop ? std::string("stop ") + signalWord(words.signal) : std::string("own");
    if (how) line += std::string(" ") + how + " " + std::to_string(words.status);
    line += '\n';
    std::unique_lock<std::timed_mutex> lock(s.endFileMutex, std::defer_lock);
    if (!lock.try_lock_for(std::chrono::seconds(kLockSeconds))) return;
    if (!platform::fs::writeFileAtomic(s.endFile, platform::bytesOf(line), false))
        say("velmora_dalvo_inhouse: cannot write the end file %s", s.endFile.c_str());
}

// Call with the mutex held.
void tellEnd(const char* how) { tellEnd(endWords(), how); }

// A test build's tests may give a shutdown longer than the grace (VELMORA_TEST_STOP_GRACE_SECONDS,
// up to an hour), on a machine so loaded that a sanitizer build's shutdown takes longer, so that
// only a shutdown that never ends is ended at once.
int graceSeconds() {
#ifdef VELMORA_TEST_HOLDS
    const char* value = std::getenv("VELMORA_TEST_STOP_GRACE_SECONDS");
    if (value && *value) {
        char* end = nullptr;
        const long seconds = std::strtol(value, &end, 10);
        if (*end == '\0' && seconds >= 1 && seconds <= 3600) return static_cast<int>(seconds);
    }
#endif
    return ProgramEnding::kStopGraceSeconds;
}

// Ends the program at once with the line `lineOf` makes of the end as it stands, as its last,
// unless its last word is said already: that one stays the last line, and its status the
// program's. Without the end's lock within its bound (whoever holds it is stuck: a word to a
// standard error nobody reads), the end comes with the end as `decided` and no line. Should the
// log's writer itself be stuck, the end comes all the same, the end file telling it as one ended
// at once: the line it could not write is no last word.
[[noreturn]] void endAtOnce(const std::function<std::string(const EndWords&)>& lineOf, const EndWords& decided) {
    std::thread([decided] {
        std::this_thread::sleep_for(std::chrono::seconds(kLockSeconds + kLastLineSeconds));
        tellEnd(decided, "at-once");
        _exit(decided.status);
    }).detach();
    EndState& s = state();
    // Held until the end: the main thread's last word can no longer follow this line.
    if (!s.mutex.try_lock_for(std::chrono::seconds(kLockSeconds))) {
        tellEnd(decided, "at-once");
        _exit(decided.status);
    }
    if (s.said) _exit(s.status);
    std::fflush(stdout);
    const std::string line = lineOf(endWords());
    platform::Log::writeLastWord(line + "\n");
    s.said = true;
    tellEnd("at-once");
    _exit(s.status);
}

// Call with the mutex held, once the cause is decided and before any word of it is written: the
// end has the grace to say its last word, whoever holds the end's lock by then.
void armGrace() {
    std::thread([decided = endWords()] {
        std::this_thread::sleep_for(std::chrono::seconds(state().grace));
        endAtOnce(
            [](const EndWords& words) {
                const std::string grace = std::to_string(state().grace);
                return words.cause == Cause::Stop
                           ? "velmora_dalvo_inhouse: not stopped within " + grace + " s, ending at once"
                           : "velmora_dalvo_inhouse: not ended within " + grace + " s of its own end, ending at once";
            },
            decided);
    }).detach();
}

// A test build's tests stop the program while it still ends, its last word said: with
// VELMORA_TEST_HOLD_AFTER_LAST_WORD naming a file, the main thread writes "held" to it there
// and waits for good, and the bound after the last word is off, so that only a stop signal or the
// grace ends the program. A debugger's hold would not do: gdb loses the end of a process whose
// main thread it keeps stopped, and a call into the program that keeps the thread busy instead
// fails on some processors.
bool holdsAfterLastWordInTests() {
#ifdef VELMORA_TEST_HOLDS
    const char* file = std::getenv("VELMORA_TEST_HOLD_AFTER_LAST_WORD");
    return file && *file;
#else
    return false;
#endif
}

void holdAfterLastWordInTests() {
#ifdef VELMORA_TEST_HOLDS
    const char* file = std::getenv("VELMORA_TEST_HOLD_AFTER_LAST_WORD");
    if (!file || !*file) return;
    if (FILE* held = std::fopen(file, "w")) {
        std::fputs("held\n", held);
        std::fclose(held);
    }
    for (;;) pause();
#endif
}

// Call with the mutex held, once the end step has ended: the process ends within the bound,
// whatever its threads do (a queue's teardown that joins a worker waiting for good).
void endWithin(int status) {
    EndState& s = state();
    s.status = status;
    s.said = true;
    if (holdsAfterLastWordInTests()) return;
    std::thread([status] {
        std::this_thread::sleep_for(std::chrono::seconds(ProgramEnding::kAfterLastWordSeconds));
        _exit(status);
    }).detach();
}

// A signal received so far, or 0; never waits.
int take(int signalFd, int pipeRead) {
    signalfd_siginfo info{};
    if (signalFd >= 0 && read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        return static_cast<int>(info.ssi_signo);
    unsigned char byte = 0;
    if (pipeRead >= 0 && read(pipeRead, &byte, 1) == 1) return byte;
    return 0;
}

// The next signal.
int awaitSignal(int signalFd, int pipeRead) {
    for (;;) {
        if (int received = take(signalFd, pipeRead)) return received;
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {pipeRead, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) return 0;
    }
}

}  // namespace

void say(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const std::string text = platform::formattedText(format, arguments);
    va_end(arguments);
    if (!text.empty()) platform::Log::writeOwnLine(text);
}

// SIGINT and SIGTERM end the run through the main loop, so that the end step always runs. They
// are blocked before anything can start a thread (every thread inherits the mask) and read from
// a signalfd; a thread a library started before main still has them unblocked, so a handler
// also writes them to a pipe that is watched as well. One that comes before the watch begins
// stays pending and is taken then.
//
// Before this object exists a stop is not the program's: SIGINT may still be ignored (a
// background job of a script starts so) and SIGTERM ends the process at once. The pid file is
// written only once it exists, so that a script passes a stop on only when it is taken.
ProgramEnding::ProgramEnding() {
    EndState& s = state();
    s.grace = graceSeconds();
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // The handler comes first: a signal that came between the block and it would find a thread
    // that has it unblocked still ignoring it.
    if (pipe2(s.pipe, O_NONBLOCK | O_CLOEXEC) == 0) {
        struct sigaction action {};
        action.sa_handler = [](int signal) {
            const unsigned char byte = static_cast<unsigned char>(signal);
            if (write(state().pipe[1], &byte, 1) < 0) {
                // Nothing to do in a handler: the signalfd still sees a blocked one.
            }
        };
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
    }
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    s.signalFd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

void ProgramEnding::setEndFile(std::string path) {
    EndState& s = state();
    std::lock_guard<std::timed_mutex> lock(s.mutex);
    s.endFile = std::move(path);
}

void ProgramEnding::watch(std::function<void(int signo)> stop) {
    std::thread([stop = std::move(stop)] {
        EndState& s = state();
        const int first = awaitSignal(s.signalFd, s.pipe[0]);
        if (first == 0) return;
        // A mutex held for the whole grace is an end under way, which its own grace ends.
        if (!s.mutex.try_lock_for(std::chrono::seconds(s.grace))) return;
        // The program's own end came first: the stop changes nothing.
        if (s.cause != Cause::Undecided) {
            s.mutex.unlock();
            return;
        }
        s.cause = Cause::Stop;
        s.signal = first;
        s.status = 128 + first;
        // The grace and the second stop's watch come before any word: a word may never be
        // written (standard error a pipe nobody reads), and neither may wait for it.
        armGrace();
        std::thread([decided = endWords()] {
            const int second = awaitSignal(state().signalFd, state().pipe[0]);
            if (second == 0) return;
            endAtOnce([second](const EndWords&) {
                return std::string("velmora_dalvo_inhouse: ") + strsignal(second) + " again, ending at once";
            }, decided);
        }).detach();
        tellEnd(nullptr);
        // Under the lock, after what the main thread logged before the signal: the last word
        // cannot come before it.
        say("velmora_dalvo_inhouse: %s, stopping", strsignal(first));
        s.mutex.unlock();
        // Here, not on the main thread: that may be the one held, in a wait for a peer.
        platform::ProgramEnd::begin();
        stop(first);
    }).detach();
}

bool ProgramEnding::decideOwnEnd(int status) {
    EndState& s = state();
    std::lock_guard<std::timed_mutex> lock(s.mutex);
    if (s.cause == Cause::Stop) return false;
    if (s.cause == Cause::Undecided) {
        s.cause = Cause::Own;
        s.status = status;
        armGrace();
        tellEnd(nullptr);
    }
    return true;
}

int ProgramEnding::stopSignal() {
    EndState& s = state();
    std::lock_guard<std::timed_mutex> lock(s.mutex);
    return s.cause == Cause::Stop ? s.signal : 0;
}

void ProgramEnding::sayLastWord(int status) {
    EndState& s = state();
    {
        std::lock_guard<std::timed_mutex> lock(s.mutex);
        platform::Log::writeLastWord("velmora_dalvo_inhouse: stopped\n");
        endWithin(status);
        tellEnd("stopped");
    }
    holdAfterLastWordInTests();
}

void ProgramEnding::endWithoutLastWord(int status) {
    EndState& s = state();
    std::lock_guard<std::timed_mutex> lock(s.mutex);
    endWithin(status);
    tellEnd("ended");
}

}  // namespace app
