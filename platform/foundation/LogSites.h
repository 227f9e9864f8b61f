#pragma once
// How many lines each place in the code may write to the log: a burst of kBurst lines in an
// interval of kIntervalSeconds, counted from its first line; its further lines in that
// interval are left out and counted, and the count is told in one line of its own ("N lines
// from FILE:LINE are left out: ...") before the place's next line written, or once its
// interval has ended (Log's flush at each turn of the main loop), or before the program's own
// words and at exit, whichever comes first. So a place that logs for every call a page makes
// writes, however the page loops, at most kBurst lines and one count every kIntervalSeconds,
// and no other place loses a line to it.
//
// The bound is wide enough that a place in normal work never meets it: the pages' lines
// (PageLines) are at most 10 a second across views, each place's written as its own, and a view
// that goes writes what it held at once.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

namespace platform {

class LogSites {
public:
    static constexpr size_t kBurst = 100;
    static constexpr double kIntervalSeconds = 5.0;

    // Whether a line of this place, at `now` (seconds of a monotonic clock), is written. A
    // count of lines it left out that is due now is appended to `counts` (a whole log line),
    // to be written before the line.
    bool admit(std::string_view file, int line, double now, std::string& counts);
    // Appends to `counts` the count of each place whose interval has ended by `now`, or of
    // every place that left lines out when `all` (the program's own words follow, or it ends).
    void takeCounts(double now, bool all, std::string& counts);
    // Forgets every place (a test's clock starts afresh).
    void reset();

private:
    struct Site {
        double start = 0;
        size_t written = 0;
        size_t leftOut = 0;
    };
    static void appendCount(const std::string& place, size_t leftOut, std::string& counts);

    std::unordered_map<std::string, Site> sites_;
    // Places with lines left out and not yet counted in the log.
    size_t withLeftOut_ = 0;
};

}  // namespace platform
