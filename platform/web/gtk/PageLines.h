#pragma once
// Inside the WebKitGTK engine only: the one bound in time of every log line a page can cause.
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Log.h"

namespace platform::webkitgtk {

// Every log line a page can cause (refused going back or forward and refused reloads of a
// posted page, its process's ends, refused certificates of its frames and requests, the lines
// of its calls: mixed or of one origin, refused server redirects, calls lost without a window,
// its lost calls' reports, messages without a JSON form, the main frame's own certificate
// refused or its load made again after the engine's own cancel) is written through one
// PageLines, so that however their pages loop, all views together write no more than
// kPerSecond of these lines a second.
//
// Each view gives its lines as reports; the lines wait, in the order given, behind those given
// before them, and a view gives its next report only once its last one is written: however
// many lines other views' floods give, a view's report waits behind at most one report of each
// other view, and is written up to a second later for every kPerSecond lines given before it.
// The lines that wait are written at once when their view goes or the program stops. One for
// the program; a test may make its own.
class PageLines {
public:
    static constexpr size_t kPerSecond = 10;
    struct Line {
        LogLevel level = LogLevel::Warning;
        std::string text;
    };
    static std::shared_ptr<PageLines> forProgram();
    // A view's report: written at `now` as far as the bound allows, the rest waiting.
    void give(const void* view, std::vector<Line> lines, double now);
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
    };
    // When each of the latest lines was written, at most kPerSecond of them.
    std::deque<double> written_;
    std::deque<Waiting> waiting_;
};

// One view's lines that its pages cause, but for its lost calls' reports (CallsOnTheWay, which
// sum the calls themselves, a report a second, and take their turns under the same key). Each
// line names its cause (its text, unless told otherwise). A cause is told at once, the first
// time and whenever it was last told kReportGap or longer before; one that comes again sooner
// is summed, not told again: it is told kReportGap after it was last told, once, with how many
// times it came since ("TEXT (N times)"; the text alone for once). So a developer watching the
// log sees a page do something at once, and a page that loops (goes back every 10 ms, reloads
// a page of refused frames) writes a line a second for each thing it repeats.
//
// Besides, a view writes at most kViewPerSecond of these lines in any second (the causes wait in
// the order they came, summing meanwhile), and gives them as a report only once its last one is
// written (PageLines: views take turns, and the log holds no more than PageLines allows).
//
// A view holds at most kCauses causes untold; what comes beyond them is counted and told as
// lines left out ("N lines the view's pages caused are left out: ..."). When the view goes, or
// the program stops, what is untold and what waits is written at once.
//
// Times are real seconds (the system's monotonic clock, as the program's own clock reads it
// outside tests): a flood of lines is one of real time, and a test that moves the program's
// clock by hand still sees the summed lines come. A test of the rule drives its own times.
class ViewLines : public std::enable_shared_from_this<ViewLines> {
public:
    static constexpr double kReportGap = 1.0;
    static constexpr size_t kViewPerSecond = 3;
    static constexpr size_t kCauses = 256;

    // A view's lines, reported from the GLib loop's timers (which turns inside the main queue);
    // written at once when the program stops.
    static std::shared_ptr<ViewLines> forView(std::shared_ptr<PageLines> lines = PageLines::forProgram());
    // Reported only by report() (a test drives it by hand).
    explicit ViewLines(std::shared_ptr<PageLines> lines);
    ~ViewLines();
    ViewLines(const ViewLines&) = delete;
    ViewLines& operator=(const ViewLines&) = delete;

    // The key its reports (and the view's lost calls') are given under.
    const void* key() const { return this; }

    // A line of this cause, at `now` (real seconds when none).
    void tell(const std::string& cause, LogLevel level, const std::string& text, std::optional<double> now = {});
    void tell(LogLevel level, const std::string& text, std::optional<double> now = {}) {
        tell(text, level, text, now);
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
        LogLevel level = LogLevel::Warning;
        std::string text;
        // Times it came since it was last told.
        size_t count = 0;
    };
    void writeAllNow();
    // When this cause may be told next.
    double dueOf(const std::string& cause) const;
    // The main queue's timer is set for the next report.
    void awaitReport();

    std::shared_ptr<PageLines> lines_;
    bool timers_ = false;
    // The GLib source of the next report, and when it is due; 0 when none.
    unsigned timer_ = 0;
    double timerAt_ = 0;
    // Untold, in the order they first came since they were last told.
    std::deque<Cause> untold_;
    // When each cause was last told, those of the last kReportGap.
    std::map<std::string, double> told_;
    // When each of the view's latest lines was given, at most kViewPerSecond of them.
    std::deque<double> given_;
    // Lines that came while kCauses were untold.
    size_t leftOut_ = 0;
};

}  // namespace platform::webkitgtk
