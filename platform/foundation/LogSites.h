#pragma once
// How many lines the log takes, whatever pages do: each place in the code (its file and line)
// writes a burst of kBurst lines in an interval of kIntervalSeconds, counted from its first
// line; and the whole log, on top of that, a burst of kLogBurst lines, then kLogPerSecond a
// second (a bucket of kLogBurst tokens that fills by kLogPerSecond a second; each line takes
// one). What either bound leaves out is counted, for the whole log: one line tells the count
// ("[W] log: N lines are left out: ..."), once the interval from the first line it counts has
// ended (Log's flush at each turn of the main loop), before each of the program's own words,
// its last word among them (Log::flushAll), and at exit. So after its burst the log grows by
// about kLogPerSecond lines a second and one count line every kIntervalSeconds at most (and
// one before each of the program's own words), however many places a page's calls reach:
// count lines multiply with nothing a page does.
//
// A line whose writer bounds it already (the pages' lines: PageLines, 10 a second across
// views) passes both bounds and takes its token all the same, the bucket going below empty by
// up to a second's worth: a flood of other places never holds a view's own lines back, and
// the pages' lines leave the others that much less room. The program's own words
// (Log::writeRaw) are no place's lines: they always pass, and take nothing.
//
// The bursts are wide enough that a normal run never meets them: a place in normal work writes
// far fewer than kBurst lines in 5 s, and a whole run far fewer than kLogBurst (the busiest
// scenario 94 lines in all, the demo on the real engine about 40).
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform {

class LogSites {
public:
    static constexpr size_t kBurst = 100;
    static constexpr double kIntervalSeconds = 5.0;
    static constexpr double kLogBurst = 500;
    static constexpr double kLogPerSecond = 10;

    // Whether a line of this place, at `now` (seconds of a monotonic clock), is written; one
    // that is not is counted. `file` is a name that lives as long as the program (the
    // caller's __builtin_FILE()): places are told apart by it and their line. `bounded`: the
    // line's writer bounds it already.
    bool admit(const char* file, int line, double now, bool bounded);
    // Appends to `out` the line that counts what was left out, when one is due at `now` (its
    // interval has ended), or whenever lines were left out when `all` (the program ends).
    void takeCount(double now, bool all, std::string& out);
    // Forgets every place and count, and fills the bucket (a test's clock starts afresh).
    void reset();

private:
    struct Place {
        const char* file;
        int line;
        bool operator==(const Place& other) const { return file == other.file && line == other.line; }
    };
    struct PlaceHash {
        size_t operator()(const Place& p) const {
            return std::hash<const void*>()(p.file) ^ (static_cast<size_t>(p.line) * 0x9E3779B97F4A7C15ull);
        }
    };
    struct Site {
        double start = 0;
        size_t written = 0;
        size_t leftOut = 0;
    };
    using Sites = std::unordered_map<Place, Site, PlaceHash>;

    bool takeToken(double now, bool bounded);

    Sites sites_;
    // The places that left lines out since the last count line.
    std::vector<Sites::value_type*> leftOutAt_;
    // Lines left out since the last count line, and when the first of them was.
    size_t leftOut_ = 0;
    double countFrom_ = 0;
    double tokens_ = kLogBurst;
    double filledAt_ = 0;
    bool filled_ = false;
};

}  // namespace platform
