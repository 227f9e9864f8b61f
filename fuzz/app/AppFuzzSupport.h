#pragma once
// The application as the scenario player runs it: a temporary home, a manual clock, the
// headless engine, the bundle from the source tree, launched once and kept for every input.
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "app/AppDelegate.h"
#include "app/scenario/ScenarioPlayer.h"
#include "fuzz/platform/FuzzSupport.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Http.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Settings.h"

// The running application keeps what each input adds to it (the web view's history and
// journal, the screens it presents), so nearly every input allocates more than it frees, and
// libFuzzer would run each input again for a leak check of the whole heap: two thirds of the
// time of these targets. Their per-input leak checks are off (a later -detect_leaks=1 on the
// command line still turns them on).
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static std::vector<char*> arguments;
    static char noPerInputLeakChecks[] = "-detect_leaks=0";
    arguments.assign(*argv, *argv + *argc);
    arguments.insert(arguments.begin() + (arguments.empty() ? 0 : 1), noPerInputLeakChecks);
    arguments.push_back(nullptr);
    *argc += 1;
    *argv = arguments.data();
    return 0;
}

namespace fuzzing {

class RunningApp {
public:
    // The journal lines written while the last line played.
    std::vector<std::string> journal;

    // Never destroyed: the application's objects outlive every input and the exit.
    static RunningApp& shared() {
        static RunningApp* app = new RunningApp;
        return *app;
    }

    bool play(const std::string& line) {
        journal.clear();
        return player_.playLine(line);
    }

private:
    RunningApp() {
        quietLogs();
        platform::ApplicationHome::setPath(makeTempFolder());
        platform::Clock::setCurrent(std::make_shared<platform::ManualClock>());
        platform::MainQueue::shared().bindToCurrentThread();
        platform::Bundle::main().setResourcePath(VELMORA_APP_RESOURCES);
        platform::EditionSettings::shared().loadFile(platform::fs::joinPath(VELMORA_APP_RESOURCES, "settings.json"));
        app::registerApplicationStoryboards();
        // Inputs reach no server (the sign-in operations would otherwise wait on the network).
        platform::HttpSession::setNotConnectedForTesting(true);
        app::scenario::ScenarioPlayer::setJournalSink([this](const std::string& line) { journal.push_back(line); });
        require(player_.playLine("launch"), "the application launches");
        require(player_.playLine("page-finish"), "the first page loads");
    }

    app::scenario::ScenarioPlayer player_;
};

// Whether a script sent to the page is one call whose texts all stay inside their string
// literals: "name(" with name an identifier path, then string literals, JSON numbers, words
// and punctuation only, up to the ")" that closes the call at the very end. The literals'
// contents, unescaped, are appended to `literals`.
inline bool isCallScript(const std::string& script, std::vector<std::string>* literals = nullptr) {
    size_t i = 0;
    auto identStart = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$'; };
    auto identPart = [&](char c) { return identStart(c) || std::isdigit(static_cast<unsigned char>(c)); };
    while (i < script.size() && script[i] != '(') {
        if (!identStart(script[i])) return false;
        while (i < script.size() && identPart(script[i])) ++i;
        if (i < script.size() && script[i] == '.') ++i;
    }
    if (i == script.size()) return false;
    ++i;  // "("
    int depth = 1;
    while (i < script.size()) {
        const char c = script[i];
        if (c == '\'' || c == '"') {
            std::string text;
            ++i;
            while (true) {
                if (i >= script.size()) return false;
                const unsigned char d = static_cast<unsigned char>(script[i]);
                if (d == static_cast<unsigned char>(c)) break;
                if (d == '\n' || d == '\r') return false;
                if (d == 0xE2 && i + 2 < script.size() && static_cast<unsigned char>(script[i + 1]) == 0x80 &&
                    (static_cast<unsigned char>(script[i + 2]) & 0xFE) == 0xA8)
                    return false;  // U+2028 and U+2029 end a line in older engines
                if (d != '\\') {
                    text += script[i++];
                    continue;
                }
                if (++i >= script.size()) return false;
                const char e = script[i++];
                auto hex = [&](size_t count) -> long {
                    if (i + count > script.size()) return -1;
                    const std::string digits = script.substr(i, count);
                    if (digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return -1;
                    i += count;
                    return std::stol(digits, nullptr, 16);
                };
                switch (e) {
                    case 'n': text += '\n'; break;
                    case 'r': text += '\r'; break;
                    case 't': text += '\t'; break;
                    case 'b': text += '\b'; break;
                    case 'f': text += '\f'; break;
                    case 'x': {
                        const long v = hex(2);
                        if (v < 0) return false;
                        text += static_cast<char>(v);
                        break;
                    }
                    case 'u': {
                        const long v = hex(4);
                        if (v < 0) return false;
                        if (v < 0x80) {
                            text += static_cast<char>(v);
                        } else if (v < 0x800) {
                            text += static_cast<char>(0xC0 | (v >> 6));
                            text += static_cast<char>(0x80 | (v & 0x3F));
                        } else {
                            text += static_cast<char>(0xE0 | (v >> 12));
                            text += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
                            text += static_cast<char>(0x80 | (v & 0x3F));
                        }
                        break;
                    }
                    default: text += e;
                }
            }
            ++i;  // closing quote
            if (literals) literals->push_back(text);
            continue;
        }
        if (c == '(') return false;
        if (c == ')') {
            if (--depth == 0) return i + 1 == script.size();
            ++i;
            continue;
        }
        if (std::isalnum(static_cast<unsigned char>(c)) || std::isspace(static_cast<unsigned char>(c)) ||
            std::string_view(",:{}[]-+.").find(c) != std::string_view::npos) {
            ++i;
            continue;
        }
        return false;
    }
    return false;
}

}  // namespace fuzzing
