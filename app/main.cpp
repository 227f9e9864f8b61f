// The program: the application loop with AppDelegate, until SIGINT or SIGTERM (or the
// --exit-after time, or the end of the portal demo) ends it, printing a journal of what
// the application does; or, with --scenario, a scenario played against the application on
// the headless engine and a manual clock, with its journal on standard output.
//
// The web engine is the real one (WebKitGTK) when a display is open or --engine real asks
// for it, else the headless one. With the real engine and the embedded portal host, the
// program serves the bundled demo portal on 127.0.0.1 and shows it.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <streambuf>
#include <string>
#include <thread>

#include "app/WebOrigins.h"
#include "app/AppDelegate.h"
#include "app/DemoPortal.h"
#include "app/DeviceIdentity.h"
#include "app/scenario/ScenarioPlayer.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Cookies.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/ProgramEnd.h"
#include "platform/ui/Device.h"
#include "platform/foundation/Settings.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Application.h"
#include "platform/web/HeadlessWebEngine.h"
#include "platform/web/WebView.h"
#ifdef VELMORA_HAVE_WEBKITGTK
#include "platform/web/RealWebEngine.h"
#endif

namespace {

// One line of the program's own on standard error, in order with the log lines written
// before it (they may still be buffered, and another thread may say it), and after everything
// the log holds: the count of what it left out and a printed line not yet ended, so that the
// program's last word is the last line.
[[gnu::format(printf, 1, 2)]] void say(const char* format, ...) {
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (length < 0) return;
    std::string text(line, std::min(static_cast<size_t>(length), sizeof line - 1));
    text += '\n';
    platform::Log::flushAll();
    platform::Log::writeRaw(text);
}

// SIGINT and SIGTERM end the run through the main loop, so that the shutdown step always
// runs. They are blocked before anything can start a thread (every thread inherits the
// mask) and read from a signalfd; a thread a library started before main still has them
// unblocked, so a handler also writes them to a pipe that is watched as well. One that comes
// before the watch begins stays pending and is taken then.
//
// Before this object exists a stop is not the program's: SIGINT may still be ignored (a
// background job of a script starts so) and SIGTERM ends the process at once. The pid file
// is written only once it exists, so that a script passes a stop on only when it is taken.
class StopSignals {
public:
    StopSignals() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        // The handler comes first: a signal that came between the block and it would find a
        // thread that has it unblocked still ignoring it.
        if (pipe2(pipe_, O_NONBLOCK | O_CLOEXEC) == 0) {
            pipeWrite() = pipe_[1];
            struct sigaction action {};
            action.sa_handler = [](int signal) {
                const unsigned char byte = static_cast<unsigned char>(signal);
                if (write(pipeWrite(), &byte, 1) < 0) {
                    // Nothing to do in a handler: the signalfd still sees a blocked one.
                }
            };
            sigemptyset(&action.sa_mask);
            sigaction(SIGINT, &action, nullptr);
            sigaction(SIGTERM, &action, nullptr);
        }
        pthread_sigmask(SIG_BLOCK, &set_, nullptr);
        signalFd_ = signalfd(-1, &set_, SFD_NONBLOCK | SFD_CLOEXEC);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Watches for a stop signal on a thread of its own: the main thread may be held up (a
    // call that waits for a peer, a page that is slow to load, a scenario's wait) and would
    // see it late. The first signal is handed to `stop` (it stops the main loop, or the
    // scenario), so that the shutdown step runs; a second one, or a shutdown that has not
    // ended the program within kStopGraceSeconds (a flush on a loaded disk, a wait for a
    // thread), ends the program at once.
    void watch(std::function<void(int signo)> stop) {
        // The thread outlives main's objects (it runs on through the shutdown): it keeps its
        // own copies of the descriptors.
        std::thread([signalFd = signalFd_, pipeRead = pipe_[0], stop = std::move(stop), grace = graceSeconds()] {
            const int first = wait(signalFd, pipeRead, -1);
            if (first == 0) return;
            LastWord& word = lastWord();
            // After what the main thread logged before the signal, still buffered. Once the
            // program has said its last word it is ending on its own: the signal stops nothing.
            bool ending = false;
            if (word.mutex.try_lock_for(std::chrono::seconds(grace))) {
                ending = word.said;
                if (!ending) say("velmora_dalvo_inhouse: %s, stopping", strsignal(first));
                word.mutex.unlock();
            }
            if (!ending) stop(first);
            const int second = wait(signalFd, pipeRead, grace * 1000);
            // The log keeps what the shutdown logged so far, then says why it ends; should its
            // writer itself be stuck, the end comes all the same.
            std::thread([first] {
                std::this_thread::sleep_for(std::chrono::seconds(kLastWordSeconds));
                _exit(128 + first);
            }).detach();
            std::fflush(stdout);
            // Held until the end: the main thread's last word can no longer follow this one's.
            // A last word already said stays the last line, and its status the program's.
            if (!word.mutex.try_lock_for(std::chrono::seconds(kLastWordSeconds))) _exit(128 + first);
            if (word.said) _exit(word.status);
            if (second != 0) {
                say("velmora_dalvo_inhouse: %s again, ending at once", strsignal(second));
            } else {
                say("velmora_dalvo_inhouse: not stopped within %d s, ending at once", grace);
            }
            _exit(128 + first);
        }).detach();
    }

    // The program's last line ("stopped"), once its shutdown step has ended; `status` is the
    // one it ends with. No line of a stop follows it, and a forced end that has said its line
    // keeps this one from coming after.
    static void sayLastWord(int status) {
        LastWord& word = lastWord();
        std::lock_guard<std::timed_mutex> lock(word.mutex);
        say("velmora_dalvo_inhouse: stopped");
        word.said = true;
        word.status = status;
    }

private:
    static constexpr int kStopGraceSeconds = 15;
    // The end's wait for work in flight fits in the grace, with room for the rest of the shutdown.
    static_assert(platform::ProgramEnd::kWorkSeconds + 3 <= kStopGraceSeconds);
    // A test build's tests on a machine so loaded that a sanitizer build's shutdown takes longer
    // than the grace give it longer (VELMORA_TEST_STOP_GRACE_SECONDS, up to an hour), so that
    // only a shutdown that never ends is ended at once.
    static int graceSeconds() {
#ifdef VELMORA_TEST_HOLDS
        const char* value = std::getenv("VELMORA_TEST_STOP_GRACE_SECONDS");
        if (value && *value) {
            char* end = nullptr;
            const long seconds = std::strtol(value, &end, 10);
            if (*end == '\0' && seconds >= 1 && seconds <= 3600) return static_cast<int>(seconds);
        }
#endif
        return kStopGraceSeconds;
    }
    // A forced end waits this long at most for its last line to be written.
    static constexpr int kLastWordSeconds = 2;

    // A signal received so far, or 0; never waits.
    static int take(int signalFd, int pipeRead) {
        signalfd_siginfo info{};
        if (signalFd >= 0 && read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
            return static_cast<int>(info.ssi_signo);
        unsigned char byte = 0;
        if (pipeRead >= 0 && read(pipeRead, &byte, 1) == 1) return byte;
        return 0;
    }

    // The next signal, or 0 once the time (-1: none) ran out.
    static int wait(int signalFd, int pipeRead, int timeoutMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (int received = take(signalFd, pipeRead)) return received;
            int left = -1;
            if (timeoutMs >= 0) {
                const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
                if (rest.count() <= 0) return 0;
                left = static_cast<int>(rest.count());
            }
            pollfd fds[2] = {{signalFd, POLLIN, 0}, {pipeRead, POLLIN, 0}};
            if (poll(fds, 2, left) < 0 && errno != EINTR) return 0;
        }
    }

    static int& pipeWrite() {
        static int fd = -1;
        return fd;
    }

    // Who says the program's last line: the main thread at the end of its shutdown, or the
    // watcher when it ends the program at once. Never destroyed: the watcher outlives main.
    struct LastWord {
        std::timed_mutex mutex;
        bool said = false;
        int status = 0;
    };
    static LastWord& lastWord() {
        static auto* word = new LastWord();
        return *word;
    }

    sigset_t set_{};
    int signalFd_ = -1;
    int pipe_[2] = {-1, -1};
};

// A test build's tests stop the program while it still ends, its last word said: with
// VELMORA_TEST_HOLD_AFTER_LAST_WORD naming a file, the main thread writes "held" to it there
// and waits for good, so that only a stop signal ends the program. A debugger's hold would
// not do: gdb loses the end of a process whose main thread it keeps stopped, and a call into
// the program that keeps the thread busy instead fails on some processors.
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

// Every end of the program once it has run (a stop by a signal, a scenario's own end or a line
// it cannot play, the time limit, the demo's end) comes here: the program's end step
// (ProgramEnd: what is held is written, the work in flight ended or waited for, the log
// flushed), then its last word when it says one, and nothing after it.
int endProgram(int status, bool sayLastWord, FILE* journal) {
    platform::ProgramEnd::finish();
    if (sayLastWord) {
        StopSignals::sayLastWord(status);
        holdAfterLastWordInTests();
    }
    app::scenario::ScenarioPlayer::setJournalSink({});
    std::fclose(journal);
    return status;
}

// To standard output when asked for, to standard error after a wrong argument.
void usage(FILE* to) {
    std::fprintf(to,
                 "usage: velmora_dalvo_inhouse [--engine real|headless] [--window] [--demo] [--exit-after SECONDS]\n"
                 "                             [--pid-file FILE]\n"
                 "       velmora_dalvo_inhouse --scenario FILE|- [--pid-file FILE]\n"
                 "  Runs the application until SIGINT or SIGTERM and prints a journal of what it does, or\n"
                 "  plays a scenario on the headless engine (\"-\": standard input) and prints its journal.\n"
                 "  --engine real|headless  the web engine: real (WebKitGTK) by default when a display\n"
                 "                          is open, else headless\n"
                 "  --window                shows the real engine's page in a window (needs a display)\n"
                 "  --demo                  the demo portal presses its own buttons; the program ends\n"
                 "                          after them, with 128 + the signal when SIGINT or SIGTERM\n"
                 "                          stops it first\n"
                 "  --exit-after SECONDS    ends the program after that many seconds\n"
                 "  --scenario FILE|-       plays the scenario file (\"-\": standard input) on the headless\n"
                 "                          engine and a manual clock; ends with status 2 at a line it\n"
                 "                          cannot play, saying why, and with 128 + the signal when\n"
                 "                          SIGINT or SIGTERM stops it\n"
                 "  --pid-file FILE         writes the program's process id to FILE once SIGINT or\n"
                 "                          SIGTERM stops it through its shutdown step (before that, a\n"
                 "                          signal may be lost or end it at once)\n"
                 "  --help, -h              shows this text\n"
                 "  Environment: VELMORA_HOME (application home), VELMORA_BUNDLE (resource folder),\n"
                 "  VELMORA_CA_BUNDLE (an added trusted CA).\n");
}

bool displayAvailable() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

// The live run's journal: the words of the scenario journal, plus "page LINE" for what the
// demo portal's pages report and "cookie NAME DOMAIN REDACTED-VALUE" for the shared cookies at the end.
void watchApplication() {
    using app::scenario::ScenarioPlayer;
    platform::WebView::addObserver([](platform::WebView&, const platform::WebJournalEntry& entry) {
        if (entry.kind == platform::WebJournalEntry::Kind::Load)
            ScenarioPlayer::journal("load", entry.method + " " + entry.url);
        else if (entry.kind == platform::WebJournalEntry::Kind::Script)
            ScenarioPlayer::journal("eval", entry.script);
    });
    platform::Application::shared().addObserver([](const platform::UiEvent& event) {
        if (event.kind == platform::UiEvent::Kind::OpenUrl) {
            ScenarioPlayer::journal("open", app::openedUrlForJournal(event.text));
        } else if (event.kind == platform::UiEvent::Kind::Present) {
            auto alert = std::dynamic_pointer_cast<platform::AlertController>(event.controller);
            if (!alert) return;
            std::string actions;
            for (const auto& title : alert->actionTitles()) actions += (actions.empty() ? "" : " / ") + title;
            ScenarioPlayer::journal("alert", alert->alertTitle().value_or("") + " | " + alert->message().value_or("") +
                                                 " | " + actions);
        }
    });
    app::setUserAgentObserver(
        [](platform::WebView&, const std::string& agent) { ScenarioPlayer::journal("user-agent", agent); });
}

void journalCookies() {
    for (const auto& c : platform::HTTPCookieStorage::shared().cookies())
        // A cookie's value is a credential (a session): only through the logger's redaction.
        app::scenario::ScenarioPlayer::journal("cookie", c.name + " " + c.domain + " " + platform::redact(c.value));
}

// The bundle is "Resources" beside the program or $VELMORA_BUNDLE (checked at start); a
// build tree that has neither uses the source tree's resources.
void locateResources() {
    auto& bundle = platform::Bundle::main();
    if (platform::fs::fileExists(platform::fs::joinPath(bundle.resourcePath(), "Info.json"))) return;
#ifdef VELMORA_APP_RESOURCES
    std::string baked = VELMORA_APP_RESOURCES;
    if (platform::fs::fileExists(platform::fs::joinPath(baked, "Info.json"))) {
        bundle.setResourcePath(baked);
        platform::EditionSettings::shared().loadFile(platform::fs::joinPath(baked, "settings.json"));
    }
#endif
}

// Standard output carries the journal alone: what the application prints goes to standard
// error with its log. The journal keeps the original standard output; none (said on
// standard error) when that cannot be arranged.
FILE* separateJournal() {
    std::fflush(stdout);
    FILE* journal = fdopen(dup(STDOUT_FILENO), "w");
    if (!journal || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        say("velmora_dalvo_inhouse: cannot set up the journal");
        if (journal) std::fclose(journal);
        return nullptr;
    }
    // What anything prints joins the log as lines tagged "print", in order with the log's own
    // lines, escaped and bounded as they are: a stream of its own would hold it until exit,
    // after the program's last word, and a page's text in it could look like a line of its own.
    if (FILE* printed = platform::Log::printedStream()) stdout = printed;
    app::scenario::ScenarioPlayer::setJournalSink([journal](const std::string& line) {
        std::fwrite(line.data(), 1, line.size(), journal);
        std::fputc('\n', journal);
        std::fflush(journal);
    });
    return journal;
}

// Standard input as a stream for a scenario read from it. Not std::cin: a file that names
// the standard streams sets them up, and the standard library's locale with them, at every
// start, scenario or not. A stop of the scenario ends it as the end of the input would: while
// no line comes, it looks for a stop every 0.1 s. When the player has taken everything that
// came and the next line has not come, the log says so once: a reader (or a test) then knows
// that the lines before it were played and a stop ends the scenario after them.
class StandardInput : public std::streambuf {
protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        bool told = false;
        for (;;) {
            if (app::scenario::ScenarioPlayer::stopRequested()) return traits_type::eof();
            pollfd input{STDIN_FILENO, POLLIN, 0};
            const int ready = poll(&input, 1, told ? 100 : 0);
            if (ready > 0) break;
            if (ready < 0 && errno != EINTR) return traits_type::eof();
            if (ready == 0 && !told) {
                told = true;
                say("scenario: waiting on standard input for line %ld", linesGiven_ + 1);
            }
        }
        ssize_t n;
        do {
            n = ::read(STDIN_FILENO, buffer_, sizeof buffer_);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) return traits_type::eof();
        linesGiven_ += std::count(buffer_, buffer_ + n, '\n');
        setg(buffer_, buffer_, buffer_ + n);
        return traits_type::to_int_type(*gptr());
    }

private:
    char buffer_[4096];
    // Line breaks read so far: the next line to come is one past them.
    long linesGiven_ = 0;
};

// Plays the scenario with the main queue on this thread and time that moves only when
// the scenario says so. A stop signal ends it at the line being played, a wait among
// them, and runs the application's shutdown step; the status is then 128 + the signal.
int playScenario(const std::string& path, StopSignals& stopSignals) {
    std::ifstream file;
    StandardInput standardInput;
    std::istream standardStream(&standardInput);
    std::istream* input = &standardStream;
    if (path != "-") {
        // A folder opens like a file and reads as empty: it would play nothing and pass.
        if (!platform::fs::isDirectory(path)) file.open(path);
        if (!file.is_open() || !file) {
            std::fprintf(stderr, "velmora_dalvo_inhouse: cannot read %s\n", path.c_str());
            return 2;
        }
        input = &file;
    }
    platform::Clock::setCurrent(std::make_shared<platform::ManualClock>());
    platform::MainQueue::shared().bindToCurrentThread();
    locateResources();
    platform::Device::registerSystemDefaults();
    app::registerApplicationStoryboards();
    FILE* journal = separateJournal();
    if (!journal) return 2;
    using app::scenario::ScenarioPlayer;
    ScenarioPlayer player;
    stopSignals.watch([](int signo) { ScenarioPlayer::requestStop(128 + signo); });
    int status = player.play(*input);
    const bool stopped = ScenarioPlayer::stopRequested();
    if (stopped) {
        // As the application loop's end: the application hears that it terminates. A scenario
        // that ends on its own does not: its journal ends with its own last line.
        if (player.context().appDelegate()) platform::Application::shared().terminate();
        player.context().drain();
    }
    // A stopped scenario ends with the program's last word; one that ends on its own, as its
    // journal does.
    return endProgram(status, stopped, journal);
}

}  // namespace

int main(int argc, char** argv) {
    StopSignals stopSignals;
    double exitAfter = -1;
    std::optional<std::string> scenario;
    std::optional<std::string> engine;
    std::optional<std::string> pidFile;
    bool window = false;
    bool demo = false;
    // A wrong argument is named before the usage: the usage alone leaves the reader to find it.
    const auto refuse = [](const std::string& why) {
        std::fprintf(stderr, "velmora_dalvo_inhouse: %s\n", why.c_str());
        usage(stderr);
        return 2;
    };
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        const bool takesValue =
            arg == "--scenario" || arg == "--engine" || arg == "--exit-after" || arg == "--pid-file";
        if (takesValue && i + 1 == argc) return refuse(arg + " needs a value");
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else if (arg == "--scenario") {
            scenario = argv[++i];
            if (scenario->empty()) return refuse("the scenario path is empty (\"-\" reads standard input)");
        } else if (arg == "--engine") {
            const std::string value = argv[++i];
            if (value != "real" && value != "headless")
                return refuse("--engine takes real or headless, not \"" + value + "\"");
            engine = value;
        } else if (arg == "--window") {
            window = true;
        } else if (arg == "--demo") {
            demo = true;
        } else if (arg == "--exit-after") {
            const std::string value = argv[++i];
            char* end = nullptr;
            exitAfter = std::strtod(value.c_str(), &end);
            if (value.empty() || !end || *end != '\0' || !(exitAfter >= 0))
                return refuse("--exit-after takes a number of seconds, not \"" + value + "\"");
        } else if (arg == "--pid-file") {
            pidFile = argv[++i];
            if (pidFile->empty()) return refuse("the pid file's path is empty");
        } else {
            return refuse("unknown option \"" + arg + "\"");
        }
    }
    // Whole or absent to a reader: it waits for the file, then reads it.
    const auto pid = platform::bytesOf(std::to_string(getpid()) + "\n");
    if (pidFile && !platform::fs::writeFileAtomic(*pidFile, pid, false)) {
        std::fprintf(stderr, "velmora_dalvo_inhouse: cannot write the pid file %s\n", pidFile->c_str());
        return 1;
    }

    // Nothing runs, and nothing is written, on a bundle or a home that cannot serve.
    auto problem = platform::Bundle::checkChosenFolder();
    if (!problem) problem = platform::ApplicationHome::claim();
    if (problem) {
        std::fprintf(stderr, "velmora_dalvo_inhouse: %s\n", problem->c_str());
        return 1;
    }

    if (scenario) return playScenario(*scenario, stopSignals);

    if (window && !displayAvailable()) {
        std::fprintf(stderr,
                     "velmora_dalvo_inhouse: --window needs a display, and none is open (DISPLAY and "
                     "WAYLAND_DISPLAY are unset); run it under xvfb-run or leave --window out\n");
        return 2;
    }

    // A first launch makes the device's identifier and waits for the disk before anything
    // reports it: that wait runs beside the rest of the launch.
    platform::Device::current().prepareIdentifierForVendor();

    FILE* journal = separateJournal();
    if (!journal) return 2;
    locateResources();
    platform::Device::registerSystemDefaults();
    app::registerApplicationStoryboards();
    platform::MainQueue::shared().bindToCurrentThread();
    // The demo ends on its own: one stopped by a signal says so in its status, as a scenario
    // does. A run without an end of its own ends with 0 on the signal that is its normal end.
    static std::atomic<int> stoppedBy{0};
    stopSignals.watch([](int signo) {
        stoppedBy = signo;
        platform::MainQueue::shared().stop();
    });

    bool realEngine = false;
    const bool wantReal = engine ? *engine == "real" : displayAvailable();
#ifdef VELMORA_HAVE_WEBKITGTK
    if (wantReal) {
        platform::WebKitGtkOptions options;
        options.showWindow = window;
        const auto info = platform::Bundle::main().infoDictionary();
        if (info.contains("CFBundleDisplayName") && info["CFBundleDisplayName"].is_string())
            options.windowTitle = info["CFBundleDisplayName"].get<std::string>();
        std::string why;
        realEngine = platform::installRealWebEngine(options, &why);
        if (!realEngine) say("velmora_dalvo_inhouse: %s; headless engine", why.c_str());
    }
#else
    if (wantReal && (engine || window))
        std::fprintf(stderr, "velmora_dalvo_inhouse: built without WebKitGTK; headless engine\n");
#endif
    // Pages of the headless engine finish on their own, as a reachable server's would.
    if (!realEngine) platform::HeadlessWebEngine::defaults().autoFinish = true;

    // The embedded portal host names no real portal: the real engine shows the demo portal.
    app::DemoPortal portal;
    if (realEngine && app::usesEmbeddedPortalHost()) {
        app::DemoPortal::Hooks hooks;
        hooks.report = [](const std::string& line) { app::scenario::ScenarioPlayer::journal("page", line); };
        if (demo) hooks.finished = [] { platform::MainQueue::shared().stop(); };
        const std::string folder = platform::fs::joinPath(platform::Bundle::main().resourcePath(), "portal");
        if (portal.start(folder, demo, hooks)) {
            app::usePortalAt(portal.baseUrl());
            say("velmora_dalvo_inhouse: demo portal at %s", portal.baseUrl().c_str());
        } else {
            say("velmora_dalvo_inhouse: the demo portal cannot be served from %s", folder.c_str());
        }
    }
    watchApplication();
    if (exitAfter >= 0) platform::MainQueue::shared().asyncAfter(exitAfter, [] { platform::MainQueue::shared().stop(); });

    int status = platform::applicationMain(argc, argv, [] { return std::make_shared<app::AppDelegate>(); });
    journalCookies();
    portal.stop();
    if (demo && stoppedBy != 0) status = 128 + stoppedBy;
#ifdef VELMORA_HAVE_WEBKITGTK
    // Nothing the engine's processes would still print follows the last word, and none of
    // them outlives the display server the run may end with (xvfb-run).
    if (realEngine) platform::endRealWebEngineProcesses();
#endif
    // The log ends before the last word: a reader of its tail sees the shutdown step whole.
    return endProgram(status, true, journal);
}
