/*
 * Plays a text of one event per line against the application in its own process, and writes what
 * the application does in answer as journal lines. A line is split into a name and arguments, the
 * name is looked up in a process-wide registry, and the handler found there acts through a
 * ScenarioContext, which Impl implements on top of the platform's shared objects. Impl also
 * installs the observers that turn loads, scripts, alerts, requests and stored defaults into
 * journal lines. After a handler returns, the main queue is drained, so that queued effects come
 * out under the line that caused them. A player has to be constructed before the built-in events
 * exist.
 */
#include "app/scenario/ScenarioPlayer.h"
#include "app/WebOrigins.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include "app/AppConfig.h"
#include "app/AppDelegate.h"
#include "app/DeviceIdentity.h"
#include "app/VelmoraViewController.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Http.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/OneLine.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/maker/MakerUtil.h"
#include "platform/maker/RemotePushManager.h"
#include "platform/maker/VelmoraCustomAlerview.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Application.h"
#include "platform/ui/ContainerControllers.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Device.h"
#include "platform/ui/Window.h"
#include "platform/web/HeadlessWebEngine.h"
#include "platform/web/WebView.h"
#include "platform/avfoundation/AVFoundation.h"
#include "platform/eventkit/EventKit.h"
#include "platform/foundation/DateFormat.h"
#include "platform/ui/ActivityViewController.h"

namespace app::scenario {
namespace {

// The mutex guards the other three members. It is not recursive, so handlers, hooks and the sink
// are copied out under the lock and called after it is released: they may themselves journal or
// register, which takes the same lock.
struct Registry {
    std::mutex mutex;
    std::map<std::string, ScenarioPlayer::Handler> events;
    ScenarioPlayer::Sink sink;
    std::vector<std::pair<std::function<void()>, std::function<void()>>> journalHooks;
};

// Built on the first call, so a static initialiser of another source file can register an event
// before this file's own globals are initialised.
Registry& registry() {
    static Registry* instance = new Registry;  // outlives every static registrar and user
    return *instance;
}

// A stop asked for by a signal's watcher thread while the main thread plays.
std::atomic<bool> stopAsked{false};
// Written before stopAsked is set, so a thread that sees the flag also sees the status that
// belongs to it.
std::atomic<int> stopStatus{0};

// A fixed set of four characters, so splitting a line does not change with the locale, and bytes
// above 127 inside UTF-8 text are never taken for blanks.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string trimmed(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    // For text of blanks only, the first loop moves begin up to end, the second does not run, and
    // this gives an empty string.
    return text.substr(begin, end - begin);
}

// What the player tells the run of a line it cannot play, or of a wait, goes to the log as
// the program's own words, one line each: the line may hold a scenario's or a page's text.
void tellTheRun(const std::string& text) { platform::Log::writeOwnLine(text); }

}  // namespace

// A second registration under the same name replaces the first handler. The result is true in that
// case too.
bool ScenarioPlayer::registerEvent(const std::string& name, Handler handler) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.events[name] = std::move(handler);
    return true;
}

bool ScenarioPlayer::hasEvent(const std::string& name) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.events.count(name) > 0;
}

// A copy in the map's sorted order. The built-in names are in it only once a player has been
// constructed.
std::vector<std::string> ScenarioPlayer::eventNames() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::vector<std::string> names;
    for (const auto& [name, handler] : r.events) names.push_back(name);
    return names;
}

void ScenarioPlayer::journal(const std::string& kind, const std::string& text) {
    // One line per effect, as the log's lines are: its value escaped (line breaks as "\n" and
    // "\r", no control byte that could act on a terminal) and cut with its length.
    std::string line = kind;
    // A kind without text is written alone, with no trailing blank.
    if (!text.empty()) line += " ";
    platform::appendOneLine(line, text, kJournalValueBytes);
    auto& r = registry();
    Sink sink;
    {
        // Only the copy is made under the lock. The sink runs without it, so it may call back into
        // the registry, and a slow sink holds up no other thread that registers or looks up
        // events.
        std::lock_guard lock(r.mutex);
        sink = r.sink;
    }
    if (sink) {
        sink(line);
        return;
    }
    // A lock of its own keeps the text, its line break and the flush together when several threads
    // journal at once.
    static std::mutex outputMutex;
    std::lock_guard lock(outputMutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The hooks do not run here but at the next installHooks(), which comes with a new player or the
// next line played. That call runs the remove half before the install half, so remove has to cope
// with nothing being installed yet.
bool ScenarioPlayer::registerJournalHooks(std::function<void()> install, std::function<void()> remove) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.journalHooks.emplace_back(std::move(install), std::move(remove));
    return true;
}

namespace {
// Copies the chosen half of each pair under the lock and calls the copies after it, in the order
// of registration. Either half may be empty and is then skipped.
void runJournalHooks(bool install) {
    std::vector<std::function<void()>> hooks;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        for (const auto& [add, remove] : r.journalHooks) hooks.push_back(install ? add : remove);
    }
    for (const auto& hook : hooks)
        if (hook) hook();
}
}  // namespace

// An empty sink sends the journal back to stdout. A journal() call on another thread may have
// copied the old sink already and can still call it after this returns, so what that sink refers
// to must live longer than such calls.
void ScenarioPlayer::setJournalSink(Sink sink) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.sink = std::move(sink);
}

// Blanks between the two parts are dropped and those inside the rest are kept: " post  Name {a  b}
// " gives "post" and "Name {a  b}". Blank text gives two empty strings, which callers test for.
std::pair<std::string, std::string> splitFirstWord(const std::string& text) {
    std::string t = trimmed(text);
    size_t end = 0;
    while (end < t.size() && !isBlank(t[end])) ++end;
    return {t.substr(0, end), trimmed(t.substr(end))};
}

std::optional<platform::Json> parseJson(const std::string& text) {
    return platform::json::parse(text);
}

namespace {

// The one "$" key of a tag: a key with one leading "$" is never a stored key, which the
// journal writes with two.
bool isTagKey(const std::string& key) { return !key.empty() && key[0] == '$' && (key.size() < 2 || key[1] != '$'); }

// "3 bytes", "1 byte": the journal's stand-in for data.
bool isDataSize(const std::string& text) {
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    const std::string unit = text.substr(digits);
    return digits > 0 && (unit == " bytes" || unit == " byte");
}

std::optional<platform::Json> readTag(const std::string& tag, const platform::Json& value, std::string& why) {
    constexpr const char kBase64[] = "base64:";
    if (tag == "$date") {
        // A value that is no number, or not a finite one, falls through to the reason below.
        if (value.is_number() && std::isfinite(value.get<double>()))
            return platform::UserDefaults::dateValue(value.get<double>());
        why = "{\"$date\":...} takes the seconds since 1970 as a number";
        return std::nullopt;
    }
    if (tag == "$data") {
        // A value that is no string becomes empty text here. It then lacks the prefix and gets the
        // general reason at the end of this branch instead of throwing from get().
        const std::string text = value.is_string() ? value.get<std::string>() : std::string();
        // rfind with position 0 can match only at the start, so this tests for a prefix. sizeof
        // counts the terminating NUL, so 8 - 1 = 7 characters are cut off before decoding.
        if (text.rfind(kBase64, 0) == 0) {
            if (auto bytes = platform::base64Decode(std::string_view(text).substr(sizeof kBase64 - 1)))
                return platform::Json::binary(std::move(*bytes));
            why = "{\"$data\":\"base64:...\"} holds text that is not base64";
            return std::nullopt;
        }
        why = isDataSize(text) ? "{\"$data\":\"" + text +
                                     "\"} is the journal's size of data, whose bytes it never shows: "
                                     "write the bytes as {\"$data\":\"base64:...\"}"
                               : "{\"$data\":...} takes \"base64:\" and the bytes in base64";
        return std::nullopt;
    }
    why = "\"" + tag +
          "\" is no tag ({\"$date\":...} or {\"$data\":...}); a key that starts with \"$\" is written with one more";
    return std::nullopt;
}

// `at` names where in the value the reader is, for the reason.
std::optional<platform::Json> readStored(const platform::Json& written, const std::string& at, std::string& why) {
    // Looks for a tag key first and copies the object only when there is none. {"$date":0} becomes
    // a date, {"$date":0,"a":1} is refused, and {"$$date":0} is a plain object whose key is
    // "$date".
    if (written.is_object()) {
        for (auto it = written.begin(); it != written.end(); ++it) {
            if (!isTagKey(it.key())) continue;
            if (written.size() == 1) {
                auto value = readTag(it.key(), it.value(), why);
                // The outermost value has an empty path, so a reason about it names no place.
                // Deeper ones do: the second element of "list" is reported at /list/1.
                if (!value && !at.empty()) why += " (at " + at + ")";
                return value;
            }
            why = "\"" + it.key() + "\" beside other keys" + (at.empty() ? "" : " (at " + at + ")") +
                  ": a tag stands alone, and a key that starts with \"$\" is written with one more";
            return std::nullopt;
        }
        platform::Json out = platform::Json::object();
        for (auto it = written.begin(); it != written.end(); ++it) {
            // Takes off exactly one "$" of an escaped key: "$$a" is stored as "$a" and "$$$a" as
            // "$$a". A key with a single "$" cannot get here, as the loop above has returned for
            // it.
            const std::string key = it.key().rfind("$$", 0) == 0 ? it.key().substr(1) : it.key();
            auto value = readStored(it.value(), at + "/" + key, why);
            // The first part that cannot be read refuses the whole value, and why already holds
            // the reason from the deeper call. A half-converted value is never returned.
            if (!value) return std::nullopt;
            out[key] = std::move(*value);
        }
        return out;
    }
    if (written.is_array()) {
        platform::Json out = platform::Json::array();
        for (size_t i = 0; i < written.size(); ++i) {
            auto value = readStored(written[i], at + "/" + std::to_string(i), why);
            if (!value) return std::nullopt;
            out.push_back(std::move(*value));
        }
        return out;
    }
    return written;
}

}  // namespace

// why is written only on failure, so callers read it only when the result is empty.
std::optional<platform::Json> storedValueOf(const platform::Json& written, std::string& why) {
    return readStored(written, "", why);
}

std::optional<double> parseNumber(const std::string& text) {
    std::string t = trimmed(text);
    if (t.empty()) return std::nullopt;
    char* end = nullptr;
    double value = std::strtod(t.c_str(), &end);
    // The whole text has to be a number: for "12x" strtod stops at the "x" and the result is none.
    // Trimming beforehand matters for the same reason, since a trailing blank would also stop it
    // short of the end.
    if (!end || *end != '\0') return std::nullopt;
    return value;
}

// ---------------------------------------------------------------------------------------
// The player.

namespace {

std::string alertLine(const std::optional<std::string>& title, const std::optional<std::string>& message,
                      const std::vector<std::string>& actions) {
    // A missing title or message leaves its place empty, so the separators stay put: no title,
    // message "Hi" and the actions "OK" and "Cancel" give " | Hi | OK / Cancel". Without actions
    // the line ends at the last bar.
    std::string line = title.value_or("") + " | " + message.value_or("") + " |";
    for (size_t i = 0; i < actions.size(); ++i) line += (i == 0 ? " " : " / ") + actions[i];
    return line;
}

// The class of the controller whose view holds the web view; the web view's own class
// when no controller holds it.
std::string hostClassOf(platform::View& view) {
    // Starts at the view itself and climbs its superviews until one is owned by a controller, so
    // the nearest controller wins. shared_from_this() needs the view to be held by a shared_ptr
    // already.
    for (auto current = std::dynamic_pointer_cast<platform::View>(view.shared_from_this()); current;
         current = current->superview()) {
        if (auto owner = current->owningViewController()) return owner->className();
    }
    return platform::className(view);
}

// What "installed" has added to the platform's own openable schemes.
std::set<std::string>& openableSchemes() {
    static std::set<std::string> schemes;
    return schemes;
}

// Searches depth first and checks a view before its children. The children are taken from last to
// first, so of two buttons with the same title the one added later is found. A hidden view ends
// the search of everything below it.
std::shared_ptr<platform::Button> findButton(const std::shared_ptr<platform::View>& view, const std::string& title) {
    if (!view || view->isHidden()) return nullptr;
    if (auto button = std::dynamic_pointer_cast<platform::Button>(view))
        if (button->currentTitle() == title) return button;
    const auto& children = view->subviews();
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        if (auto found = findButton(*it, title)) return found;
    return nullptr;
}

}  // namespace

// The context that handlers work through, and the owner of the journal's observers. Several of
// these sit in process-wide slots that are overwritten on install and emptied on removal, so two
// players alive at once would take each other's journal away.
class ScenarioPlayer::Impl : public ScenarioContext {
public:
    Impl() {
        // The set is shared by the whole process, so this drops the schemes that an earlier
        // player's "installed" lines added.
        openableSchemes() = {"http", "https", "app-settings"};
        installHooks();
    }

    // Installed again before each line: a test's resets may have dropped them since.
    void installHooks() {
        // Removing first keeps a repeated call from leaving two web or application observers,
        // which would journal the same load or alert twice. On the very first call both tokens are
        // still 0.
        removeHooks();
        webToken_ = platform::WebView::addObserver(
            [this](platform::WebView& view, const platform::WebJournalEntry& entry) { webEntry(view, entry); });
        appToken_ =
            platform::Application::shared().addObserver([this](const platform::UiEvent& event) { uiEvent(event); });
        platform::UserDefaults::standard().setWriteObserver(
            [](const std::string& key, const std::optional<platform::Json>& value) {
                // As the defaults file keeps it, so that a stored date or data never reads as
                // the null of a removal; data by its size only, as it may be a secret.
                const platform::Json shown =
                    value ? platform::json::encodeTaggedShowingSizes(*value) : platform::Json();
                ScenarioPlayer::journal("default", key + " " + platform::json::compact(shown));
            });
        platform::HttpSession::setRequestObserver([](const platform::HttpRequest& request) {
            // Request paths and queries carry device and patient identifiers.
            ScenarioPlayer::journal("http", request.method + " " + requestUrlForJournal(request.url));
        });
        setUserAgentObserver(
            [](platform::WebView&, const std::string& agent) { ScenarioPlayer::journal("user-agent", agent); });
        platform::Screen::main().setBrightnessObserver(
            [](double value) { ScenarioPlayer::journal("brightness", platform::json::compact(value)); });
        platform::setExitObserver([](int status) { ScenarioPlayer::journal("exit", std::to_string(status)); });
        platform::SpeechSynthesizer::setSpeakObserver(
            [](const platform::SpeechUtterance& utterance) { ScenarioPlayer::journal("speak", utterance.text); });
        runJournalHooks(true);
    }

    // The web and application observers capture this object, so they have to be gone before it is.
    ~Impl() override { removeHooks(); }

    // Empties the single-observer slots whoever filled them. The tokens keep their old values
    // until installHooks() overwrites them.
    void removeHooks() {
        platform::WebView::removeObserver(webToken_);
        platform::Application::shared().removeObserver(appToken_);
        platform::UserDefaults::standard().setWriteObserver({});
        platform::HttpSession::setRequestObserver({});
        setUserAgentObserver({});
        platform::Screen::main().setBrightnessObserver({});
        platform::setExitObserver({});
        platform::SpeechSynthesizer::setSpeakObserver({});
        runJournalHooks(false);
    }

    std::shared_ptr<AppDelegate> appDelegate() const override {
        return std::dynamic_pointer_cast<AppDelegate>(platform::Application::shared().delegate());
    }

    std::shared_ptr<VelmoraViewController> mainController() const override {
        auto delegate = appDelegate();
        // Null before the launch and while the delegate has no window. The cast below also gives
        // null when the root is another kind of controller, so callers have to test the result.
        if (!delegate || !delegate->window) return nullptr;
        return std::dynamic_pointer_cast<VelmoraViewController>(delegate->window->rootViewController());
    }

    std::shared_ptr<platform::HeadlessWebEngine> mainEngine() const override {
        auto controller = mainController();
        // The controller's reference is weak: lock() gives null once the web view is gone, and
        // otherwise keeps it alive while its engine is looked up.
        auto webView = controller ? controller->wvMain.lock() : nullptr;
        return webView ? platform::HeadlessWebEngine::of(*webView) : nullptr;
    }

    void advance(double seconds) override { platform::MainQueue::shared().advance(seconds); }

    void drain() override {
        // The queue runs before the alerts are looked at, because queued work may be what shows
        // them. In the other order such an alert would only be journalled with a later line.
        platform::MainQueue::shared().runUntilIdle();
        noteCustomAlerts();
    }

    void journal(const std::string& kind, const std::string& text) override { ScenarioPlayer::journal(kind, text); }

    // The maker's alert view tells no one when it shows: new ones are found after each run.
    void noteCustomAlerts() {
        for (const auto& alert : platform::VelmoraCustomAlerview::shownAlerts()) {
            if (seenAlerts_.count(alert.get())) continue;
            seenAlerts_.insert(alert.get());
            // Holding the alert keeps its address from being used again. Otherwise a new alert at
            // the address of a freed one would count as seen and never reach the journal.
            keptAlerts_.push_back(alert);
            std::vector<std::string> buttons{alert->firstButtonTitle()};
            if (auto second = alert->secondButtonTitle()) buttons.push_back(*second);
            journal("alert", alertLine(alert->title(), alert->message(), buttons));
        }
    }

    // The constant false lets a handler record the reason and report failure in one return
    // statement.
    bool fail(const std::string& why) override {
        error = why;
        return false;
    }

    // kAwaitLimitSeconds, or the whole number of seconds VELMORA_SCENARIO_AWAIT_SECONDS gives
    // (up to a day); any other value is said once and the default used.
    static int awaitLimitSeconds() {
        // Worked out at the first wait and kept for the life of the process, so later changes of
        // the environment variable have no effect.
        static const int limit = [] {
            const char* chosen = std::getenv("VELMORA_SCENARIO_AWAIT_SECONDS");
            if (!chosen || !*chosen) return kAwaitLimitSeconds;
            char* end = nullptr;
            // strtol sets errno on overflow but does not clear it on success, so an older error
            // would make a good value look bad. "90" gives 90, while "90s" stops at the "s" and
            // "0" fails the range, and both fall back to the default.
            errno = 0;
            const long seconds = std::strtol(chosen, &end, 10);
            if (errno == 0 && end && *end == '\0' && seconds > 0 && seconds <= 86400) return static_cast<int>(seconds);
            platform::logWarning("scenario", std::string("VELMORA_SCENARIO_AWAIT_SECONDS is no whole number of seconds "
                                                         "from 1 to 86400; waits give up after ") +
                                                 std::to_string(kAwaitLimitSeconds) + " s");
            return kAwaitLimitSeconds;
        }();
        return limit;
    }

    // Waits in turns: run the queue, then check for a stop, the limit and the notice, then move
    // the clock. The limit counts real time from a steady clock, so the clockStep added per turn
    // does not bring it nearer. On failure the reason is already recorded, and the caller only has
    // to return false.
    bool await(const std::string& what, const std::function<bool()>& done, double clockStep) override {
        using Clock = std::chrono::steady_clock;
        const int limitSeconds = awaitLimitSeconds();
        const auto start = Clock::now();
        bool told = false;
        for (;;) {
            // Short slices bring control back here even when nothing is queued, so a stop request
            // or the limit is noticed soon. The condition is checked before both, so work that has
            // finished still counts as success when a stop arrives with it.
            if (platform::MainQueue::shared().runUntil(done, 0.1)) return true;
            // What the application logs while it waits is in the log as it happens.
            platform::Log::flush();
            if (ScenarioPlayer::stopRequested()) return fail("stopped while waiting for " + what);
            const auto waited = Clock::now() - start;
            if (waited >= std::chrono::seconds(limitSeconds))
                return fail("gave up waiting for " + what + " after " + std::to_string(limitSeconds) + " s");
            // The notice is given once per wait. If the limit is shorter than kAwaitNoticeSeconds,
            // the wait gives up above without one.
            if (!told && waited >= std::chrono::seconds(kAwaitNoticeSeconds)) {
                told = true;
                const std::string where = line > 0 ? "scenario line " + std::to_string(line) : "scenario";
                tellTheRun(where + ": still waiting for " + what + " (gives up after " + std::to_string(limitSeconds) +
                           " s)");
            }
            // With a clockStep of 0 the queue's clock is left alone, and the wait relies on work
            // that ends in real time.
            if (clockStep > 0) advance(clockStep);
        }
    }

    std::string error;
    // The number of the line being played by play(); 0 outside it.
    int line = 0;

private:
    void webEntry(platform::WebView& view, const platform::WebJournalEntry& entry) {
        using Kind = platform::WebJournalEntry::Kind;
        if (entry.kind == Kind::Load) {
            std::string text = entry.method + " " + entry.url;
            // The body is added only when there is one, so a plain load reads as its method and
            // address alone.
            if (!entry.body.empty()) text += " body=" + platform::textOf(entry.body);
            journal("load", text);
        } else if (entry.kind == Kind::Script) {
            // Scripts of the main web view are written as "eval", those of another as "eval@" and
            // the class that hosts it. Before there is a main view the pointer is null and equals
            // no view, so the second form is used.
            auto controller = mainController();
            auto main = controller ? controller->wvMain.lock() : nullptr;
            if (main.get() == &view)
                journal("eval", entry.script);
            else
                journal("eval@" + hostClassOf(view), entry.script);
        }
    }

    void uiEvent(const platform::UiEvent& event) {
        using Kind = platform::UiEvent::Kind;
        if (event.kind == Kind::OpenUrl) {
            journal("open", app::openedUrlForJournal(event.text));
            return;
        }
        if (event.kind != Kind::Present && event.kind != Kind::Dismiss) return;
        if (!event.controller) return;
        // Alerts return from inside this branch: showing one gives an "alert" line instead of a
        // "present" line, and dismissing one gives no line.
        if (auto alert = std::dynamic_pointer_cast<platform::AlertController>(event.controller)) {
            if (event.kind == Kind::Present)
                journal("alert", alertLine(alert->alertTitle(), alert->message(), alert->actionTitles()));
            return;
        }
        journal(event.kind == Kind::Present ? "present" : "dismiss", event.controller->className());
        // What a sheet or an editor holds is journalled only when it is shown, so its dismissal
        // does not repeat it.
        if (event.kind != Kind::Present) return;
        if (auto sheet = std::dynamic_pointer_cast<platform::ActivityViewController>(event.controller)) {
            // One line per shared item: a string as it is, without quotes, and any other value as
            // compact JSON.
            for (const auto& item : sheet->activityItems())
                journal("share", item.is_string() ? item.get<std::string>() : platform::json::compact(item));
        } else if (auto editor = std::dynamic_pointer_cast<platform::EventEditViewController>(event.controller)) {
            if (editor->event) {
                platform::DateFormatter local("yyyy-MM-dd HH:mm");
                journal("calendar", editor->event->title + " | " + local.format(editor->event->startDate) + " | " +
                                        local.format(editor->event->endDate));
            }
        }
    }

    uint64_t webToken_ = 0;
    uint64_t appToken_ = 0;
    // Addresses used only to recognise alerts that were journalled before, never followed. They
    // stay unique because keptAlerts_ holds the same alerts.
    std::set<const void*> seenAlerts_;
    std::vector<std::shared_ptr<platform::VelmoraCustomAlerview>> keptAlerts_;
};

namespace {

bool fail(ScenarioContext& context, const std::string& why) { return context.fail(why); }

// On null the reason is already recorded, so callers return false without adding one.
std::shared_ptr<platform::HeadlessWebEngine> engineOrFail(ScenarioContext& context) {
    auto engine = context.mainEngine();
    if (!engine) fail(context, "no main web view yet (launch first)");
    return engine;
}

std::optional<int> errorCode(const std::string& args) {
    auto number = parseNumber(args);
    // Converting to int and back shows whether the number is whole: "-1009" stays equal and is
    // taken, while "1.5" becomes 1, differs and is refused.
    if (!number || *number != static_cast<double>(static_cast<int>(*number))) return std::nullopt;
    return static_cast<int>(*number);
}

// A tap of what is titled TITLE on screen, the first of: a system alert's action, a custom
// alert's button (the newest alert first), a bar button or a button of the top screen; none
// when nothing is.
std::function<bool()> titled(const std::string& title) {
    // The result is a closure that holds what it will tap, so the target stays alive between
    // finding and tapping. An alert on screen without this title does not end the search, which
    // goes on to the custom alerts and the top screen.
    if (auto alert = platform::AlertController::presented()) {
        auto titles = alert->actionTitles();
        if (std::find(titles.begin(), titles.end(), title) != titles.end())
            return [alert, title] { return alert->tapAction(title); };
    }
    auto custom = platform::VelmoraCustomAlerview::shownAlerts();
    for (auto it = custom.rbegin(); it != custom.rend(); ++it) {
        auto shown = *it;
        // pressButton counts from 1, so the first button is 1 and the second is 2.
        if (shown->firstButtonTitle() == title) return [shown] { return shown->pressButton(1); };
        if (shown->secondButtonTitle() == title) return [shown] { return shown->pressButton(2); };
    }
    auto window = platform::Application::shared().keyWindow();
    auto top = window ? platform::topMostViewController(window->rootViewController()) : nullptr;
    if (top) {
        auto& item = top->navigationItem();
        for (const auto& bar : {item.leftBarButtonItem, item.rightBarButtonItem})
            if (bar && bar->title == title) return [bar] { return bar->tap(); };
        if (auto button = findButton(top->view(), title)) return [button] { return button->tap(); };
    }
    // An empty function converts to false, which is what keeps tapTitle() waiting.
    return {};
}

// What a tap is for may come from work that ends in real time (an alert that a request's answer
// or a timer of another thread posts): the tap waits for it, as the await-* events wait, and
// says what for when it gives up.
bool tapTitle(const std::string& title, ScenarioContext& context) {
    if (title.empty()) return fail(context, "no title");
    std::function<bool()> tap;
    // The condition stores what it finds, so when the wait succeeds, tap holds the target of the
    // very check that ended it and no second search is needed.
    if (!context.await("something on screen titled \"" + title + "\"", [&] { return static_cast<bool>(tap = titled(title)); }))
        return false;
    // A tap that is refused gives false without a reason, and playLine() then fills in its general
    // one.
    return tap();
}

void registerBuiltinEvents() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto add = [](const std::string& name, ScenarioPlayer::Handler handler) {
            // An event that another source registered under the same name beforehand keeps its
            // handler. One registered afterwards replaces the built-in through registerEvent().
            if (!ScenarioPlayer::hasEvent(name)) ScenarioPlayer::registerEvent(name, std::move(handler));
        };
        add("default", [](const std::string& args, ScenarioContext& context) {
            auto [key, text] = splitFirstWord(args);
            auto written = parseJson(text);
            if (key.empty() || !written) return fail(context, "expected KEY JSON");
            std::string why;
            auto value = storedValueOf(*written, why);
            if (!value) return fail(context, why);
            platform::UserDefaults::standard().set(key, *value);
            return true;
        });
        add("bundle-id", [](const std::string& args, ScenarioContext& context) {
            if (args.empty()) return fail(context, "expected TEXT");
            // The identifier is set before the two resets, so anything worked out anew after them
            // reads the new one.
            platform::Bundle::main().setIdentifier(args);
            resetBuildConfigurationForTesting();
            AppConfig::resetForTesting();
            return true;
        });
        add("display-name", [](const std::string& args, ScenarioContext&) {
            platform::Bundle::main().setInfoValue("CFBundleDisplayName", args);
            return true;
        });
        add("vendor-id", [](const std::string& args, ScenarioContext& context) {
            if (args.empty()) return fail(context, "expected UUID or none");
            // The word "none" stands for a device without an identifier. Leaving the argument out
            // is an error instead, so a forgotten value is not taken for that case.
            platform::Device::current().setIdentifierForVendor(args == "none" ? std::nullopt
                                                                              : std::optional<std::string>(args));
            return true;
        });
        add("system-version", [](const std::string& args, ScenarioContext& context) {
            if (args.empty()) return fail(context, "expected TEXT");
            platform::Device::current().setSystemVersion(args);
            return true;
        });
        add("app-version", [](const std::string& args, ScenarioContext& context) {
            if (args.empty()) return fail(context, "expected TEXT");
            platform::Bundle::main().setInfoValue("CFBundleShortVersionString", args);
            return true;
        });
        add("brightness", [](const std::string& args, ScenarioContext& context) {
            auto value = parseNumber(args);
            if (!value) return fail(context, "expected VALUE");
            // The system's own brightness, before the application changes it.
            auto observer = platform::Screen::main().brightnessObserver();
            // With the observer off, this change leaves no "brightness" line. It is put back
            // straight afterwards, so changes the application makes are journalled again.
            platform::Screen::main().setBrightnessObserver({});
            platform::Screen::main().setBrightness(*value);
            platform::Screen::main().setBrightnessObserver(observer);
            return true;
        });
        add("engine-agent", [](const std::string& args, ScenarioContext& context) {
            if (args.empty()) return fail(context, "expected TEXT");
            // The default reaches engines created later and the loop those that exist already.
            // Either one alone would leave some engines with the old agent.
            platform::HeadlessWebEngine::defaults().userAgent = args;
            for (const auto& engine : platform::HeadlessWebEngine::instances()) engine->setUserAgent(args);
            return true;
        });
        add("installed", [](const std::string& args, ScenarioContext& context) {
            if (args.empty()) return fail(context, "expected SCHEME");
            openableSchemes().insert(args);
            // The whole set is handed over, not just the new scheme: after a first "installed foo"
            // it holds four, namely http, https, app-settings and foo.
            platform::Application::shared().setOpenableSchemes(openableSchemes());
            return true;
        });
        add("launch", [](const std::string& args, ScenarioContext& context) {
            if (context.appDelegate()) return fail(context, "already launched");
            platform::Json options = platform::Json::object();
            if (!args.empty()) {
                // The payload is parsed before the launch, so a line with bad JSON fails with the
                // application still not launched and can be followed by a correct one.
                auto payload = parseJson(args);
                if (!payload) return fail(context, "expected a JSON push payload");
                options[platform::Application::kLaunchOptionsRemoteNotificationKey] = *payload;
            }
            platform::Application::shared().launch(std::make_shared<AppDelegate>(), options);
            // The launching push answers on the push handler's thread; what it opens belongs
            // to this line, not to a later one.
            if (!args.empty()) platform::RemotePushManager::shared().waitUntilIdleForTesting();
            return true;
        });
        add("navigate", [](const std::string& args, ScenarioContext& context) {
            auto engine = engineOrFail(context);
            if (!engine) return false;
            engine->navigate(args);
            return true;
        });
        add("page-finish", [](const std::string&, ScenarioContext& context) {
            auto engine = engineOrFail(context);
            if (!engine) return false;
            // finish() is for a page that has committed, so one that is still provisional is
            // committed first. A page past that point goes straight to finish().
            if (engine->phase() == platform::HeadlessWebEngine::Phase::Provisional && !engine->commit())
                return fail(context, "the page could not commit");
            if (!engine->finish()) return fail(context, "no page is loading");
            return true;
        });
        add("page-fail", [](const std::string& args, ScenarioContext& context) {
            auto code = errorCode(args);
            if (!code) return fail(context, "expected CODE");
            auto engine = engineOrFail(context);
            if (!engine) return false;
            // Commits a provisional page first, so the failure reaches the application as one in
            // the middle of a load. "page-provisional-fail" is the event for a failure before the
            // commit.
            if (engine->phase() == platform::HeadlessWebEngine::Phase::Provisional && !engine->commit())
                return fail(context, "the page could not commit");
            if (!engine->fail(*code)) return fail(context, "no page is loading");
            return true;
        });
        add("page-provisional-fail", [](const std::string& args, ScenarioContext& context) {
            auto code = errorCode(args);
            if (!code) return fail(context, "expected CODE");
            auto engine = engineOrFail(context);
            if (!engine) return false;
            // Unlike "page-fail" this never commits, and a page that is past the provisional phase
            // is refused.
            if (engine->phase() != platform::HeadlessWebEngine::Phase::Provisional)
                return fail(context, "no page is starting");
            return engine->fail(*code);
        });
        add("js-alert", [](const std::string& args, ScenarioContext& context) {
            auto engine = engineOrFail(context);
            if (!engine) return false;
            engine->alert(args);
            return true;
        });
        add("js-confirm", [](const std::string& args, ScenarioContext& context) {
            auto engine = engineOrFail(context);
            if (!engine) return false;
            engine->confirm(args);
            return true;
        });
        add("tap", [](const std::string& args, ScenarioContext& context) { return tapTitle(args, context); });
        add("advance", [](const std::string& args, ScenarioContext& context) {
            auto seconds = parseNumber(args);
            if (!seconds || *seconds < 0) return fail(context, "expected SECONDS");
            context.advance(*seconds);
            return true;
        });
        add("shake", [](const std::string&, ScenarioContext&) {
            platform::Application::shared().simulateShake();
            return true;
        });
        add("become-active", [](const std::string&, ScenarioContext&) {
            auto& application = platform::Application::shared();
            // Resigning first makes the application go through both changes, even when it is
            // already active.
            application.resignActive();
            application.becomeActive();
            return true;
        });
        add("terminate", [](const std::string&, ScenarioContext&) {
            platform::Application::shared().terminate();
            return true;
        });
        add("post", [](const std::string& args, ScenarioContext& context) {
            auto [name, text] = splitFirstWord(args);
            if (name.empty()) return fail(context, "expected NAME [JSON]");
            // Without JSON the user info stays null and the notification is still posted.
            // "post-object" passes its JSON as the notification's object instead, and cannot do
            // without it.
            platform::Json userInfo = nullptr;
            if (!text.empty()) {
                auto parsed = parseJson(text);
                if (!parsed) return fail(context, "expected NAME JSON");
                userInfo = *parsed;
            }
            platform::NotificationCenter::defaultCenter().post(name, nullptr, userInfo);
            return true;
        });
        add("post-object", [](const std::string& args, ScenarioContext& context) {
            auto [name, text] = splitFirstWord(args);
            // Missing text and text that does not parse both end as no value, so the one check
            // below covers them.
            auto parsed = text.empty() ? std::nullopt : parseJson(text);
            if (name.empty() || !parsed) return fail(context, "expected NAME JSON");
            platform::NotificationCenter::defaultCenter().postObject(name, *parsed);
            return true;
        });
    });
}

}  // namespace

// Impl installs its observers while it is built, before the built-in events are registered.
// Clearing the flag last means that a stop asked for before the player existed is forgotten, so
// requestStop() counts only from here on.
ScenarioPlayer::ScenarioPlayer() : impl_(std::make_unique<Impl>()) {
    registerBuiltinEvents();
    stopAsked = false;
}

// Defined here, where Impl is a complete type: the unique_ptr needs that to delete it.
ScenarioPlayer::~ScenarioPlayer() = default;

ScenarioContext& ScenarioPlayer::context() { return *impl_; }

// Refers to the player's own string, which the next playLine() clears. Copy it to keep it longer.
const std::string& ScenarioPlayer::lastError() const { return impl_->error; }

bool ScenarioPlayer::playLine(const std::string& line) {
    impl_->error.clear();
    impl_->installHooks();
    auto [name, args] = splitFirstWord(line);
    // Blank lines and comments count as played. The old error is cleared and the observers are
    // installed again for them too, but nothing is drained.
    if (name.empty() || name[0] == '#') return true;
    Handler handler;
    {
        auto& r = registry();
        // The handler is copied so that it runs without the lock. Handlers journal, and journal()
        // takes this same mutex, so calling one in here would deadlock.
        std::lock_guard lock(r.mutex);
        auto found = r.events.find(name);
        if (found != r.events.end()) handler = found->second;
    }
    if (!handler) {
        impl_->error = "unknown event \"" + name + "\"";
        return false;
    }
    bool played = handler(args, *impl_);
    // Drained even when the handler failed, so effects it set off before failing are still
    // journalled under this line.
    impl_->drain();
    if (!played && impl_->error.empty()) impl_->error = "cannot play this event";
    return played;
}

void ScenarioPlayer::requestStop(int status) {
    // The status goes first: play() reads it as soon as it sees the flag, and in the other order
    // could return the previous one.
    stopStatus = status;
    stopAsked = true;
}

bool ScenarioPlayer::stopRequested() { return stopAsked; }

// Returns 0 when the input ends, 2 at the first line that is not text or cannot be played, and the
// status given to requestStop() when a stop was asked for. Lines after a failed one are not read.
int ScenarioPlayer::play(std::istream& input) {
    std::string line;
    int number = 0;
    while (!stopRequested() && std::getline(input, line)) {
        ++number;
        // A file of another kind (a picture the map scenario wrote, say) would otherwise fail as
        // an unknown event, its bytes echoed to the terminal.
        if (line.find('\0') != std::string::npos || !platform::isValidUtf8(line)) {
            impl_->error = "not text (a NUL byte, or bytes that are not UTF-8): a scenario is a text file";
            tellTheRun("scenario line " + std::to_string(number) + ": " + impl_->error);
            return 2;
        }
        // Lets await() name the line in its notice. It goes back to 0 after the line, so a wait
        // started outside play() does not name an old one.
        impl_->line = number;
        const bool played = playLine(line);
        impl_->line = 0;
        // What the line logged goes out now: a run that ends hard still leaves it in the log.
        platform::Log::flush();
        // A stop that arrives during a line ends the run even if the line succeeded. If the line
        // failed as well, the message gives its error but the stop's status is returned instead of
        // 2.
        if (!played || stopRequested()) {
            const std::string why = played ? "stopped after this line" : impl_->error;
            tellTheRun("scenario line " + std::to_string(number) + ": " + line + ": " + why);
            return stopRequested() ? stopStatus.load() : 2;
        }
    }
    if (!stopRequested()) return 0;
    tellTheRun("scenario: stopped after line " + std::to_string(number));
    return stopStatus;
}

}  // namespace app::scenario
