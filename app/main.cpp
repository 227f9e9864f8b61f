// The program: the application loop with AppDelegate, until SIGINT or SIGTERM (or the
// --exit-after time) ends it; or, with --scenario, a scenario played against the
// application on a manual clock, with its journal on standard output.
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
#include "app/scenario/ScenarioPlayer.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Settings.h"
#include "platform/ui/Application.h"
#include "platform/web/HeadlessWebEngine.h"
#include "platform/web/WebView.h"

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: velmora_dalvo_inhouse [--exit-after SECONDS]\n"
                 "       velmora_dalvo_inhouse --scenario FILE|-\n"
                 "  Runs the application on the headless web engine until SIGINT or SIGTERM, or\n"
                 "  plays a scenario (\"-\": standard input) and prints its journal.\n");
}

// The bundle is "Resources" beside the program or $VELMORA_BUNDLE; a build tree that has
// neither uses the source tree's resources.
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
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--scenario" && i + 1 < argc) {
            scenario = argv[++i];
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
    app::registerApplicationStoryboards();
    // Pages of the headless engine finish on their own, as a reachable server's would.
    platform::HeadlessWebEngine::defaults().autoFinish = true;
    // What the web views load is what the program shows.
    platform::WebView::addObserver([](platform::WebView&, const platform::WebJournalEntry& entry) {
        if (entry.kind != platform::WebJournalEntry::Kind::Load) return;
        std::printf("load %s %s\n", entry.method.c_str(), entry.url.c_str());
        std::fflush(stdout);
    });
    if (exitAfter >= 0) platform::MainQueue::shared().asyncAfter(exitAfter, [] { platform::MainQueue::shared().stop(); });

    int status = platform::applicationMain(argc, argv, [] { return std::make_shared<app::AppDelegate>(); });

    running.store(false);
    signalWatcher.join();
    std::fprintf(stderr, "velmora_dalvo_inhouse: stopped\n");
    return status;
}
