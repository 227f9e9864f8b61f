#pragma once
// The bound in time of the log lines a page can cause again and again as a view's lines: the
// engine's and the application's.
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/PlatformExport.h"
#include "platform/foundation/Log.h"

namespace platform {

// The log lines a page can cause as its view's lines (the engine's: refused going back or forward and refused
// reloads of a posted page, its process's ends, refused certificates of its frames and
// requests and the trust of the main frame's, the lines of its calls: mixed or of one origin,
// refused server redirects, calls lost without a window, its lost calls' reports, messages
// without a JSON form, the main frame's own certificate refused or its load made again after
// the engine's own cancel; and the application's: the calls it serves and refuses, the
// calls that call nothing, the hand-offs it refuses, the alerts and confirms a page asks for,
// the navigation delegate's lines) are
// written through one PageLines, so that however their pages loop, all views together write
// no more than kPerSecond of these lines a second, none longer than ViewLines::kLineBytes and
// its count. Each line is then a line of its cause for the log's bounds (writeOut, Log::OfSite):
// the pages of the site that caused it (the thread's cause as it was told, else the site of the
// view's page), which take it in that site's share of the whole log's rate, with the other lines
// its pages cause at any place (an operation's own line with the values it was given, what the
// application prints: platform/foundation/LogSites.h).
//
// Each view gives its lines as reports; the lines wait, in the order given, behind those given
// before them, and a view gives its next report only once its last one is written: however
// many lines other views' floods give, a view's report waits behind at most one report of each
// other view, and is written up to a second later for every kPerSecond lines given before it.
// The lines that wait are given to the log at once when their view goes or the program stops,
// through its bounds. One for the program; a test may make its own.
class PLATFORM_EXPORT PageLines {
public:
    static constexpr size_t kPerSecond = 10;
    // Writes a line's text as its teller would (the application's logger, with its file and
    // line); none writes it under the engine's tag.
    using Writer = std::function<void(LogLevel level, const std::string& text)>;
    struct Line {
        Line(LogLevel lineLevel, std::string lineText, Writer lineWriter = {}, std::string lineSite = {})
            : level(lineLevel), text(std::move(lineText)), writer(std::move(lineWriter)), site(std::move(lineSite)) {}
        LogLevel level = LogLevel::Warning;
        std::string text;
        Writer writer;
        // The site whose pages caused it (siteOfUrl).
        std::string site;
    };
    // The line as its writer writes it, a line of its site's pages (Log::OfSite).
    static void writeOut(const Line& line);
    // The site a line a view's page caused counts against: the thread's cause (where the page's
    // call or event entered the program), else the site of the page the view shows (`pageSite`,
    // when given), else "?".
    static std::string siteOfLine(const std::function<std::string()>& pageSite);
    static std::shared_ptr<PageLines> forProgram();
    // Told the time each line is written by the bound (not when the view goes or the program
    // stops).
    using Written = std::function<void(double at)>;
    // A view's report: written at `now` as far as the bound allows, the rest waiting.
    void give(const void* view, std::vector<Line> lines, double now, Written written = {});
    // Writes the lines that wait, as many as keep the lines of the second before `now` (these
    // included) to kPerSecond.
    void write(double now);
    // Whether lines this view gave still wait.
    bool holds(const void* view) const;
    // When the next line that waits may be written (a time gone by when it may be at once);
    // none when none waits.
    std::optional<double> nextFree() const;
    // The lines of a view that goes (or of the program that stops) are written at once.
    void writeAllOf(const void* view);

private:
    struct Waiting {
        const void* view;
        Line line;
        Written written;
    };
    // When each of the latest lines was written, at most kPerSecond of them.
    std::deque<double> written_;
    std::deque<Waiting> waiting_;
};

// What times a view's reports: the clock their times are read on, and a timer on the main
// thread that calls back once after a delay (the function it returns cancels it).
struct PLATFORM_EXPORT ReportTimers {
    std::function<double()> now;
    std::function<std::function<void()>(double seconds, std::function<void()> fire)> after;
    // The program's clock and the main queue's timers (what the headless engine uses, so that a
    // test moving the clock by hand sees the summed lines come).
    static ReportTimers ofMainQueue();
};

// A line a page caused, as its teller gives it to the view's lines.
struct PageLine {
    // What sums it: the same cause again within kReportGap is counted, not told again.
    std::string cause;
    LogLevel level = LogLevel::Warning;
    std::string text;
    // A line that matters (a page's process that ends, a refused redirect, a lost call, a call
    // refused to another host's page) is told before the view's routine lines and is never
    // left out while routine ones are held.
    bool matters = false;
    PageLines::Writer writer;
    // Set for a line whose causes a page can make as many of as it likes (a call refused for
    // each host whose frames it holds, a call of each name it makes up): what the causes of
    // this kind beyond the first few are summed under, as one routine cause, the text of its
    // line. Empty for a cause the program bounds itself (a page's process ends, a scheme's
    // redirect or lost call).
    std::string kind;
    // Set for a line of what the page asked for (the bridge's line of each call it makes, a call
    // of the program's operations or of none): the program bounds its causes, but the page
    // repeats them at will, so it takes the turn of the page's lines (those of a kind), never
    // that of the view's own.
    bool askedByThePage = false;
    // The site whose pages caused it; found as it is told when empty (PageLines::siteOfLine).
    std::string site = {};
};

// One view's lines that its pages cause, but for its lost calls' reports (CallsOnTheWay, which
// sum the calls themselves, a report a second, and take their turns under the same key). Each
// line names its cause (its text, unless told otherwise). A cause is told at once, the first
// time and whenever it was last told kReportGap or longer before; one that comes again sooner
// is summed, not told again: it is told kReportGap after it was last told, once, with how many
// times it came since ("TEXT (N times)"; the text alone for once). So a developer watching the
// log sees a page do something at once, and a page that loops (goes back every 10 ms, reloads
// a page of refused frames, calls native code from another host every 5 ms) writes a line a
// second for each thing it repeats.
//
// A page chooses much of what its lines say (a call's name, an address): a cause and a text are
// cut to kLineBytes (cutText: "... (N bytes)" says how long it was), so that no line, and
// nothing a view holds, is longer, whatever the page sent.
//
// Besides, a view writes at most kViewPerSecond of these lines in any second, counted from when
// PageLines wrote them (a report held for the log's room and written late lets the next one
// out a second after it, not at once); the causes wait in the order they came, summing
// meanwhile, in three turns: those that matter, then the view's own routine ones, then the
// routine ones of a kind (below), and the view gives them as a report only once its last one
// is written (PageLines: views take turns, and the log holds no more than PageLines allows).
// So a line that matters waits behind no more than the other lines that matter of its view,
// whatever routine lines its page floods (one of a kind a second more at most, while the
// view's own take their line, below).
//
// Which lines matter is the program's to say, and a page may not multiply them: of a kind of
// cause a page can make without end (PageLine::kind: a call refused for each host it frames),
// only the first kFirstOfAKind causes that came in the last kKindWindow matter, each told as it
// is; those beyond are summed under the kind, one routine cause. So a view holds at most
// kFirstOfAKind causes that matter for each kind, besides those the program bounds itself, and a
// page's process end, a refused redirect or a lost call waits behind those few, however many
// hosts a page frames: a second or two, and never left out.
//
// Nor may a page fill the view with routine causes: those of a kind (a call of each name a
// page makes up, a hand-off of each scheme) are told as they are for the first
// kFirstOfARoutineKind of the last kKindWindow, and summed under the kind beyond them, so that a
// view holds at most kFirstOfARoutineKind causes of each routine kind and their sum, however
// many a page names, not hundreds of them.
//
// Nor may a page make the view's own lines wait. The page's lines are the causes of a kind (their
// first ones, routine or that matter, and their sums), which a page makes without end, and the
// lines of what it asked for (PageLine::askedByThePage: its calls); any other cause is the view's
// own (its loads' steps, its page's process ends, a refused certificate of 16 hosts a page at
// most), which the program bounds itself. The view's own routine lines go before the routine ones of the page, and the page's
// lines take at most kViewPerSecond - 1 of the view's lines of any second while a cause of its
// own is untold: the view's own take a line of each second at least. So a view's own line is
// written within a second of when it came, whatever its page floods, a second later for
// each line of its own ahead of it (one that came before it, or one that matters), and later
// only while other views' lines fill the log's second (PageLines).
//
// A view holds at most kCauses causes untold; what comes beyond them is counted and told as
// lines left out ("N lines the view's pages caused are left out: ..."). A cause that matters
// takes the place of the latest routine one held (that one is counted as left out); it is left
// out only when all that are held matter. When the view goes, or the program stops, what is
// untold and what waits is given to the log at once, summed (those that matter each,
// kLastRoutine routine ones as they are and one line for the rest), through the log's bounds as
// the view's lines: never past them, however many causes the view held.
//
// Times are those of the view's timers: real seconds (the system's monotonic clock) in the
// real engine, where a flood of lines is one of real time; the program's clock in the headless
// engine. A test of the rule drives its own times.
class PLATFORM_EXPORT ViewLines : public std::enable_shared_from_this<ViewLines> {
public:
    static constexpr double kReportGap = 1.0;
    static constexpr size_t kViewPerSecond = 3;
    static constexpr size_t kCauses = 256;
    static constexpr size_t kLineBytes = 1024;
    static constexpr size_t kFirstOfAKind = 2;
    static constexpr size_t kFirstOfARoutineKind = 16;
    static constexpr double kKindWindow = 60.0;
    // The routine causes a view that goes writes as they are; those beyond are summed in one line.
    static constexpr size_t kLastRoutine = 16;

    // A view's lines, reported from the timers' calls; written at once when the program stops.
    // `pageSite`: the site of the page the view shows now (PageLines::siteOfLine).
    static std::shared_ptr<ViewLines> forView(std::shared_ptr<PageLines> lines, ReportTimers timers,
                                              std::function<std::string()> pageSite = {});
    // Reported only by report() (a test drives it by hand).
    explicit ViewLines(std::shared_ptr<PageLines> lines);
    ~ViewLines();
    ViewLines(const ViewLines&) = delete;
    ViewLines& operator=(const ViewLines&) = delete;

    // The key its reports (and the view's lost calls') are given under.
    const void* key() const { return this; }
    // What finds the site of the page the view shows (as given to forView).
    const std::function<std::string()>& pageSite() const { return pageSite_; }

    // A line of its cause, at `now` (the timers' time when none).
    void tell(PageLine line, std::optional<double> now = {});
    // A line whose cause is its text; an error matters.
    void tell(LogLevel level, const std::string& text, std::optional<double> now = {}) {
        tell(PageLine{text, level, text, level >= LogLevel::Error, {}, {}}, now);
    }
    // Gives what is due, as far as the gaps and PageLines allow. When it should be called
    // next; none when nothing is untold and nothing of it waits.
    std::optional<double> report(double now);
    std::optional<double> nextReport() const;
    // The program stops: what is untold and what waits is written at once.
    void programStops();

private:
    struct Cause {
        std::string cause;
        std::string site;
        LogLevel level = LogLevel::Warning;
        std::string text;
        bool matters = false;
        // The page's (of a kind: one of its first causes or their sum; or what it asked for), not
        // the view's own.
        bool pages = false;
        PageLines::Writer writer;
        // Times it came since it was last told.
        size_t count = 0;
    };
    void writeAllNow();
    // When this cause may be told next.
    double dueOf(const std::string& cause) const;
    // The timer is set for the next report.
    void awaitReport();

    std::shared_ptr<PageLines> lines_;
    std::optional<ReportTimers> timers_;
    std::function<std::string()> pageSite_;
    // The site of the latest line told: what the count of lines left out counts against.
    std::string lastSite_;
    // Cancels the timer of the next report, and when it is due; none when none is set.
    std::function<void()> cancelTimer_;
    double timerAt_ = 0;
    // Untold, in the order they first came since they were last told.
    std::deque<Cause> untold_;
    // When each cause was last told, those of the last kReportGap.
    std::map<std::string, double> told_;
    struct GivenCause {
        std::string cause;
        bool pages = false;
    };
    struct Given {
        double at = 0;
        bool pages = false;
    };
    // When each of the view's latest lines was written, and whether the page's: those of the
    // last second.
    std::deque<Given> given_;
    // For each kind, the causes of it told as they are, and when each last came (those of the
    // last kKindWindow, at most kFirstOfAKind, or kFirstOfARoutineKind for a routine kind).
    std::map<std::string, std::map<std::string, double>> firstOfKind_;
    // Lines that came while kCauses were untold.
    size_t leftOut_ = 0;
};

}  // namespace platform
