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
#include "app/ProgramEnding.h"
#include "app/scenario/ScenarioPlayer.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Cookies.h"
#include "platform/foundation/Dispatch.h"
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

using app::say;

// Every end of the program once it has run (a stop by a signal, a scenario's own end or a line
// it cannot play, the time limit, the demo's end, the page's own exit) comes here, its cause
// decided: the program's end step (ProgramEnd: what is held is written, the work in flight ended
// or waited for, `workSeconds` at most, the log flushed), then its last word when it says one,
// and nothing after it.
int endProgram(int status, bool sayLastWord, FILE* journal, double workSeconds = platform::ProgramEnd::kWorkSeconds) {
    platform::ProgramEnd::finish(workSeconds);
    if (sayLastWord) app::ProgramEnding::sayLastWord(status);
    else app::ProgramEnding::endWithoutLastWord(status);
    app::scenario::ScenarioPlayer::setJournalSink({});
    std::fclose(journal);
    return status;
}

// The page's own exit (and the version check's) ends the process at once, as the platform's exit
// does: with the views' lines and the log written first, and work in flight waited for no longer
// than this.
constexpr double kOwnExitWorkSeconds = 2;

// The demo's end and the time limit: the run ends on its own, unless a stop came first.
void endOnItsOwn() {
    app::ProgramEnding::decideOwnEnd(0);
    platform::MainQueue::shared().stop();
}

constexpr const char* kUsage =
                 "usage: velmora_dalvo_inhouse [--engine real|headless] [--window] [--demo] [--exit-after SECONDS]\n"
                 "                             [--pid-file FILE] [--end-file FILE]\n"
                 "       velmora_dalvo_inhouse --scenario FILE|- [--pid-file FILE] [--end-file FILE]\n"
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
                 "  --end-file FILE         writes to FILE, replaced whole, why the program ends once\n"
                 "                          that is decided (\"stop INT\", \"stop TERM\" or \"own\"), then\n"
                 "                          how it ended and its status (\"stop INT stopped 130\",\n"
                 "                          \"stop TERM at-once 143\", \"own stopped 0\", \"own ended 2\")\n"
                 "  --help, -h              shows this text\n"
                 "  Environment: VELMORA_HOME (application home), VELMORA_BUNDLE (resource folder),\n"
                 "  VELMORA_CA_BUNDLE (an added trusted CA).\n";

// To standard output when asked for; after a wrong argument to standard error, through the log
// as the program's own words.
void usage(FILE* to) {
    if (to == stdout)
        std::fputs(kUsage, stdout);
    else
        platform::Log::writeRaw(kUsage);
}

#ifdef VELMORA_TEST_HOLDS
// The thread of the worker that holds one takes a second to end once its queue has let it go.
struct SlowThreadEnd {
    ~SlowThreadEnd() { std::this_thread::sleep_for(std::chrono::seconds(1)); }
};
#endif

// A test build's tests show that every end passes its bounds whatever a worker does: with
// VELMORA_TEST_WORKER_AT_END set, a worker of the global queue waits, once the main queue has
// stopped, for main in a plain sync ("main-sync"), or never ends, logging a line every 0.1 s
// ("forever"), or has used libcrypto (its thread holds libcrypto's state of it) and takes a
// second to end once the program's end lets it go ("crypto").
void startWorkerForTests() {
#ifdef VELMORA_TEST_HOLDS
    const char* value = std::getenv("VELMORA_TEST_WORKER_AT_END");
    const std::string kind = value ? value : "";
    if (kind == "crypto") {
        platform::DispatchQueue::global().async([] {
            (void)platform::crypto::sha256(platform::bytesOf("a worker's digest"));
            thread_local SlowThreadEnd slow;
            (void)&slow;
        });
    } else if (kind == "main-sync") {
        platform::DispatchQueue::global().async([] {
            while (!platform::MainQueue::shared().stopped()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            platform::MainQueue::shared().sync([] {});
        });
    } else if (kind == "forever") {
        platform::DispatchQueue::global().async([] {
            for (;;) {
                platform::logInfo("test", "a worker that never ends still runs");
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
#endif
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
int playScenario(const std::string& path) {
    std::ifstream file;
    StandardInput standardInput;
    std::istream standardStream(&standardInput);
    std::istream* input = &standardStream;
    if (path != "-") {
        // A folder opens like a file and reads as empty: it would play nothing and pass.
        if (!platform::fs::isDirectory(path)) file.open(path);
        if (!file.is_open() || !file) {
            say("velmora_dalvo_inhouse: cannot read %s", path.c_str());
            return 2;
        }
        input = &file;
    }
    platform::Clock::setCurrent(std::make_shared<platform::ManualClock>());
    platform::MainQueue::shared().bindToCurrentThread();
    startWorkerForTests();
    locateResources();
    platform::Device::registerSystemDefaults();
    app::registerApplicationStoryboards();
    FILE* journal = separateJournal();
    if (!journal) return 2;
    using app::scenario::ScenarioPlayer;
    ScenarioPlayer player;
    using app::ProgramEnding;
    ProgramEnding::watch([](int signo) { ScenarioPlayer::requestStop(128 + signo); });
    // The page's own exit ends the scenario at once, its journal's last line the exit's.
    platform::setExitHook([journal](int status) {
        if (ProgramEnding::decideOwnEnd(status)) std::exit(endProgram(status, false, journal, kOwnExitWorkSeconds));
    });
    const int status = player.play(*input);
    // One that ends on its own ends as its journal does, with no last word.
    if (ProgramEnding::decideOwnEnd(status)) return endProgram(status, false, journal);
    // A stopped one as the application loop's end: the application hears that it terminates,
    // and the program says its last word. Its end has begun (the stop began it, unless the
    // scenario ended as the stop was being taken), so that no other thread hands the main queue
    // anything more: what they handed it before runs first, and the terminating application's
    // line ends the journal.
    platform::ProgramEnd::begin();
    player.context().drain();
    if (player.context().appDelegate()) platform::Application::shared().terminate();
    player.context().drain();
    return endProgram(128 + ProgramEnding::stopSignal(), true, journal);
}

}  // namespace

int main(int argc, char** argv) {
    using app::ProgramEnding;
    ProgramEnding ending;
    double exitAfter = -1;
    std::optional<std::string> scenario;
    std::optional<std::string> engine;
    std::optional<std::string> pidFile;
    std::optional<std::string> endFile;
    bool window = false;
    bool demo = false;
    // A wrong argument is named before the usage: the usage alone leaves the reader to find it.
    const auto refuse = [](const std::string& why) {
        say("velmora_dalvo_inhouse: %s", why.c_str());
        usage(stderr);
        return 2;
    };
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        const bool takesValue =
            arg == "--scenario" || arg == "--engine" || arg == "--exit-after" || arg == "--pid-file" || arg == "--end-file";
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
        } else if (arg == "--end-file") {
            endFile = argv[++i];
            if (endFile->empty()) return refuse("the end file's path is empty");
        } else {
            return refuse("unknown option \"" + arg + "\"");
        }
    }
    if (endFile) ProgramEnding::setEndFile(*endFile);
    // Whole or absent to a reader: it waits for the file, then reads it.
    const auto pid = platform::bytesOf(std::to_string(getpid()) + "\n");
    if (pidFile && !platform::fs::writeFileAtomic(*pidFile, pid, false)) {
        say("velmora_dalvo_inhouse: cannot write the pid file %s", pidFile->c_str());
        return 1;
    }

    // Nothing runs, and nothing is written, on a bundle or a home that cannot serve.
    auto problem = platform::Bundle::checkChosenFolder();
    if (!problem) problem = platform::ApplicationHome::claim();
    if (problem) {
        say("velmora_dalvo_inhouse: %s", problem->c_str());
        return 1;
    }

    if (scenario) return playScenario(*scenario);

    if (window && !displayAvailable()) {
        say("velmora_dalvo_inhouse: --window needs a display, and none is open (DISPLAY and "
            "WAYLAND_DISPLAY are unset); run it under xvfb-run or leave --window out");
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
    startWorkerForTests();
    ProgramEnding::watch([](int) { platform::MainQueue::shared().stop(); });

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
        say("velmora_dalvo_inhouse: built without WebKitGTK; headless engine");
#endif
    // Pages of the headless engine finish on their own, as a reachable server's would.
    if (!realEngine) platform::HeadlessWebEngine::defaults().autoFinish = true;

    // The embedded portal host names no real portal: the real engine shows the demo portal.
    app::DemoPortal portal;
    if (realEngine && app::usesEmbeddedPortalHost()) {
        app::DemoPortal::Hooks hooks;
        hooks.report = [](const std::string& line) { app::scenario::ScenarioPlayer::journal("page", line); };
        if (demo) hooks.finished = [] { endOnItsOwn(); };
        const std::string folder = platform::fs::joinPath(platform::Bundle::main().resourcePath(), "portal");
        if (portal.start(folder, demo, hooks)) {
            app::usePortalAt(portal.baseUrl());
            say("velmora_dalvo_inhouse: demo portal at %s", portal.baseUrl().c_str());
        } else {
            say("velmora_dalvo_inhouse: the demo portal cannot be served from %s", folder.c_str());
        }
    }
    watchApplication();
    if (exitAfter >= 0) platform::MainQueue::shared().asyncAfter(exitAfter, [] { endOnItsOwn(); });

    // Every end of the run, its cause decided: a live run's journal ends with the shared cookies,
    // and the log before the last word, so that a reader of its tail sees the end step whole.
    const auto endRun = [&portal, realEngine, journal](int status, double workSeconds) {
        journalCookies();
        portal.stop();
#ifdef VELMORA_HAVE_WEBKITGTK
        // Nothing the engine's processes would still print follows the last word, and none of
        // them outlives the display server the run may end with (xvfb-run).
        if (realEngine) platform::endRealWebEngineProcesses();
#else
        (void)realEngine;
#endif
        return endProgram(status, true, journal, workSeconds);
    };
    // The page's own exit (and the version check's) ends the process at once, with status 0.
    platform::setExitHook([&endRun](int status) {
        if (ProgramEnding::decideOwnEnd(status)) std::exit(endRun(status, kOwnExitWorkSeconds));
    });

    platform::applicationMain(argc, argv, [] { return std::make_shared<app::AppDelegate>(); });
    platform::setExitHook({});
    // The demo stopped by a signal says so in its status, as a scenario does; a run without an
    // end of its own ends with 0 on the signal that is its normal end.
    int status = 0;
    if (!ProgramEnding::decideOwnEnd(0) && demo) status = 128 + ProgramEnding::stopSignal();
    return endRun(status, platform::ProgramEnd::kWorkSeconds);
}
