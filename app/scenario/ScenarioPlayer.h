#pragma once
#include <cstddef>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Json.h"

namespace platform {
class HeadlessWebEngine;
class WebView;
}  // namespace platform

namespace app {

class AppDelegate;
class VelmoraViewController;

namespace scenario {

// What an event handler may reach while a scenario plays. Everything runs on the main
// thread; the player drains the main queue after each event.
class ScenarioContext {
public:
    virtual ~ScenarioContext() = default;

    // The running application's delegate; none before "launch".
    virtual std::shared_ptr<AppDelegate> appDelegate() const = 0;
    // The window's root controller when it is the main web view controller.
    virtual std::shared_ptr<VelmoraViewController> mainController() const = 0;
    // The headless engine behind the main web view.
    virtual std::shared_ptr<platform::HeadlessWebEngine> mainEngine() const = 0;
    // Moves the scenario's clock, firing the timers that fall due.
    virtual void advance(double seconds) = 0;
    // Runs what the main queue holds until nothing is ready.
    virtual void drain() = 0;
    // One journal line: kind, a space, text.
    virtual void journal(const std::string& kind, const std::string& text) = 0;
    // Records why the event cannot be played and answers false, for `return context.fail(...)`.
    virtual bool fail(const std::string& why) = 0;

    // How long, in real time, an `await-*` event waits for its condition before it gives up
    // (unless VELMORA_SCENARIO_AWAIT_SECONDS gives another whole number of seconds: a loaded
    // machine's tests), and after how long it says on standard error what it is still waiting
    // for.
    static constexpr int kAwaitLimitSeconds = 60;
    static constexpr int kAwaitNoticeSeconds = 5;
    // Runs the main queue until `done` answers true. With `clockStep` above 0 the scenario's
    // clock moves by that much after each 0.1 s of real time the condition is not met (for
    // steps that wait on the clock). Once kAwaitNoticeSeconds have passed it says once on
    // standard error "scenario line N: still waiting for WHAT"; after the limit, or
    // when the run is asked to stop, it gives up: false, with the reason recorded as fail()
    // does.
    virtual bool await(const std::string& what, const std::function<bool()>& done, double clockStep = 0) = 0;
};

// Plays a text file of events against the running application, one event a line (a line
// whose first non-blank character is "#" is a comment), and writes a journal of what the application did, one line per
// effect. Events are looked up by their first word in a registry, so that any part of the
// application can add its own events from its own source file:
//
//     static const bool registered = app::scenario::ScenarioPlayer::registerEvent(
//         "push-tap", [](const std::string& args, app::scenario::ScenarioContext& context) {
//             ...
//             return true;  // false: the arguments could not be used
//         });
class ScenarioPlayer {
public:
    // The text after the event's name (blanks around it removed) and the context. Answers
    // false when the event cannot be played (context.fail tells why); the player then
    // stops with an error.
    using Handler = std::function<bool(const std::string& args, ScenarioContext& context)>;
    // Receives each journal line, without its line break.
    using Sink = std::function<void(const std::string& line)>;

    // Adds or replaces an event; safe during static initialisation. Answers true, so
    // that it can initialise a file-scope constant.
    static bool registerEvent(const std::string& name, Handler handler);
    static bool hasEvent(const std::string& name);
    static std::vector<std::string> eventNames();

    // How much of a journal line's value is written: far above any effect a scenario, a test or
    // the demo shows (305 bytes at most); what a page chose beyond it is cut, with its length.
    static constexpr size_t kJournalValueBytes = 16384;
    // Writes one journal line "kind text" to the current sink (standard output unless a
    // sink is set), its value escaped as the log's lines are (platform/foundation/OneLine.h)
    // and cut to kJournalValueBytes. Safe from any thread.
    static void journal(const std::string& kind, const std::string& text);
    static void setJournalSink(Sink sink);
    // Journal sources of a part of the application: `install` runs before each line (after
    // the player's own hooks), `remove` when they are taken down. Safe during static
    // initialisation; answers true, as registerEvent does.
    static bool registerJournalHooks(std::function<void()> install, std::function<void()> remove);

    // Plays every line of the input. Answers 0 when all events played, 2 when a line could
    // not be played (its number and text are written to standard error), and the status
    // given to requestStop() when the run was asked to stop.
    int play(std::istream& input);
    // Asks the scenario being played to stop, from any thread: a wait in progress gives up,
    // no further line is played, and play() answers `status`. A new player clears it.
    static void requestStop(int status);
    static bool stopRequested();
    // Plays one event line; false when it could not be played.
    bool playLine(const std::string& line);

    ScenarioPlayer();
    ~ScenarioPlayer();
    ScenarioPlayer(const ScenarioPlayer&) = delete;
    ScenarioPlayer& operator=(const ScenarioPlayer&) = delete;

    ScenarioContext& context();
    // The error text of the last line that could not be played.
    const std::string& lastError() const;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

// Small helpers for handlers.
// The first blank-separated word and the rest (leading blanks removed).
std::pair<std::string, std::string> splitFirstWord(const std::string& text);
// A JSON text; none when it does not parse.
std::optional<platform::Json> parseJson(const std::string& text);
// A decimal number; none when the text is not one.
std::optional<double> parseNumber(const std::string& text);
// The value a "default KEY JSON" line stores, read in the journal's forms so that a journal
// line sets what it shows: {"$date":SECONDS} is a date, a stored key starting with "$" is
// written with one more ("$$date" for "$date"), in lists and dictionaries alike. Data's bytes
// are never in the journal (they may be secrets): data is written {"$data":"base64:TEXT"}.
// None, with the reason in `why`, for a form that stands for no value the line could store:
// the journal's {"$data":"N bytes"}, another tag, a tag beside other keys, a date that is no
// finite number.
std::optional<platform::Json> storedValueOf(const platform::Json& written, std::string& why);

}  // namespace scenario
}  // namespace app
