// The program: the application loop with AppDelegate, until SIGINT or SIGTERM (or the
// --exit-after time, or the end of the portal demo) ends it, printing a journal of what
// the application does; or, with --scenario, a scenario played against the application on
// the headless engine and a manual clock, with its journal on standard output.
//
// The web engine is the real one (WebKitGTK) when a display is open or --engine real asks
// for it, else the headless one. With the real engine and the embedded portal host, the
// program serves the bundled demo portal on 127.0.0.1 and shows it.
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/AppDelegate.h"
#include "app/DemoPortal.h"
#include "app/DeviceIdentity.h"
#include "app/scenario/ScenarioPlayer.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Cookies.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/MainQueue.h"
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

void usage() {
    std::fprintf(stderr,
                 "usage: velmora_dalvo_inhouse [--engine real|headless] [--window] [--demo] [--exit-after SECONDS]\n"
                 "       velmora_dalvo_inhouse --scenario FILE|-\n"
                 "  Runs the application until SIGINT or SIGTERM and prints a journal of what it does, or\n"
                 "  plays a scenario on the headless engine (\"-\": standard input) and prints its journal.\n"
                 "  --engine    the web engine: real (WebKitGTK) by default when a display is open\n"
                 "  --window    shows the real engine's page in a window (otherwise offscreen)\n"
                 "  --demo      the demo portal presses its own buttons; the program ends after them\n");
}

bool displayAvailable() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

// The live run's journal: the words of the scenario journal, plus "page LINE" for what the
// demo portal's pages report and "cookie NAME=VALUE DOMAIN" for the shared cookies at the end.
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
            ScenarioPlayer::journal("open", event.text);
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
        app::scenario::ScenarioPlayer::journal("cookie", c.name + "=" + c.value + " " + c.domain);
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

// Plays the scenario with the main queue on this thread and time that moves only when
// the scenario says so.
int playScenario(const std::string& path) {
    std::ifstream file;
    std::istream* input = &std::cin;
    if (path != "-") {
        file.open(path);
        if (!file) {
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
    // Standard output carries the journal alone: what the application prints goes to
    // standard error.
    std::fflush(stdout);
    FILE* journal = fdopen(dup(STDOUT_FILENO), "w");
    if (!journal || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        std::fprintf(stderr, "velmora_dalvo_inhouse: cannot set up the journal\n");
        return 2;
    }
    app::scenario::ScenarioPlayer::setJournalSink([journal](const std::string& line) {
        std::fwrite(line.data(), 1, line.size(), journal);
        std::fputc('\n', journal);
        std::fflush(journal);
    });
    app::scenario::ScenarioPlayer player;
    int status = player.play(*input);
    app::scenario::ScenarioPlayer::setJournalSink({});
    std::fclose(journal);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    double exitAfter = -1;
    std::optional<std::string> scenario;
    std::optional<std::string> engine;
    bool window = false;
    bool demo = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--scenario" && i + 1 < argc) {
            scenario = argv[++i];
        } else if (arg == "--engine" && i + 1 < argc && (std::string(argv[i + 1]) == "real" ||
                                                          std::string(argv[i + 1]) == "headless")) {
            engine = argv[++i];
        } else if (arg == "--window") {
            window = true;
        } else if (arg == "--demo") {
            demo = true;
        } else if (arg == "--exit-after" && i + 1 < argc) {
            char* end = nullptr;
            exitAfter = std::strtod(argv[++i], &end);
            if (!end || *end != '\0' || exitAfter < 0) {
                usage();
                return 2;
            }
        } else {
            usage();
            return arg == "--help" || arg == "-h" ? 0 : 2;
        }
    }

    // Nothing runs, and nothing is written, on a bundle or a home that cannot serve.
    auto problem = platform::Bundle::checkChosenFolder();
    if (!problem) problem = platform::ApplicationHome::claim();
    if (problem) {
        std::fprintf(stderr, "velmora_dalvo_inhouse: %s\n", problem->c_str());
        return 1;
    }

    if (scenario) return playScenario(*scenario);

    // SIGINT and SIGTERM are taken by one thread, which asks the main loop to stop; every
    // other thread inherits the blocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::atomic<bool> running{true};
    std::thread signalWatcher([&] {
        timespec pause{0, 200 * 1000 * 1000};
        while (running.load()) {
            int received = sigtimedwait(&stopSignals, nullptr, &pause);
            if (received == SIGINT || received == SIGTERM) {
                std::fprintf(stderr, "velmora_dalvo_inhouse: %s, stopping\n", strsignal(received));
                platform::MainQueue::shared().stop();
                return;
            }
        }
    });

    locateResources();
    platform::Device::registerSystemDefaults();
    app::registerApplicationStoryboards();
    platform::MainQueue::shared().bindToCurrentThread();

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
        if (!realEngine) std::fprintf(stderr, "velmora_dalvo_inhouse: %s; headless engine\n", why.c_str());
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
            std::fprintf(stderr, "velmora_dalvo_inhouse: demo portal at %s\n", portal.baseUrl().c_str());
        } else {
            std::fprintf(stderr, "velmora_dalvo_inhouse: the demo portal cannot be served from %s\n", folder.c_str());
        }
    }
    watchApplication();
    if (exitAfter >= 0) platform::MainQueue::shared().asyncAfter(exitAfter, [] { platform::MainQueue::shared().stop(); });

    int status = platform::applicationMain(argc, argv, [] { return std::make_shared<app::AppDelegate>(); });
    journalCookies();
    portal.stop();

    running.store(false);
    signalWatcher.join();
    std::fprintf(stderr, "velmora_dalvo_inhouse: stopped\n");
    return status;
}
