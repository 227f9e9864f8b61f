#pragma once
// How many lines the log takes, whatever pages do, and who gets them: no page decides which of
// the program's lines are kept.
// - The whole log: a burst of kLogBurst lines, then kLogPerSecond a second (a bucket of kLogBurst
//   tokens that fills by kLogPerSecond a second; each line takes one). No line of a source
//   passes without its token: none is exempt, a view's last lines neither. The program's own
//   words (Log::writeRaw) are no source's lines: the program bounds them, they always pass and
//   take nothing.
// - Sources: each place in the code (its file and line), and each view whose page lines
//   PageLines writes (whichever places write them: Log::OfView). A place writes at most kBurst
//   lines in kIntervalSeconds, counted from its first line: no more than the whole log's rate.
// - Fair: once the bucket holds less than kShared tokens (a burst spent, what a flood leaves),
//   the sources share the whole log's rate: in the last kIntervalSeconds a source writes no more
//   than its share of the kShared lines those seconds fill, the share of the sources' demand
//   (lines given, written or not) filled evenly from the smallest (max-min): a source that asks
//   for less than the others' share gets all it asks for, and the flooding ones share the rest.
//   So a flood from one source, another site's frame that makes the program write a line again
//   and again among them, takes only its own share, and a quiet source (the portal's own call
//   lines, the program's own) loses nothing while the quiet sources' lines of 5 s and, for each
//   source that floods, as many again as its own fill no more than kShared (a place writing 2
//   lines a second beside 3 floods). The shares are of a moment (found again as a source comes,
//   or a tenth of a second on), and sources that come and go each take up to the share of the
//   moment they come in, so the shares of 5 s may fill more than kShared: the last kReserve
//   tokens are the quiet sources' alone (a source asking no more than the share, with fewer than
//   kFromReserve lines written in the interval), and a popup's opening lines, or the sums due at
//   the program's end, find them however the floods came before. While the bucket holds kShared
//   or more, a line within its place's bound takes its token, whoever writes it: the burst
//   serves the first comers.
// - What is left out is summed by source, for the whole log: one line ("[W] log: N lines are
//   left out: 4579 from ViewController.cpp:143 (the latest: ...), 40 from 8 other sources
//   ..."), once the interval from the first line it counts has ended (Log's flush at each turn
//   of the main loop), before each of the program's own words, its last word among them
//   (Log::flushAll), and at exit. So after its burst the log grows by about kLogPerSecond lines
//   a second and one count line every kIntervalSeconds at most (and one before each of the
//   program's own words), however many places and views a page's calls reach.
// - Summed: a source's line that is the same as the one it wrote last (level, tag and text), less
//   than kIntervalSeconds after it, is not written again but counted; once the interval from the
//   line written has ended, one line says it with its count ("LINE (N times)", through the same
//   bounds). So whatever code writes a line a page makes it write again and again (a sheet that
//   cannot be shown, a call's steps), it writes it once and its sum once an interval, and takes
//   no more of the log's share.
//
// The bursts are wide enough that a normal run never meets them: a place in normal work writes
// far fewer than kBurst lines in 5 s, and a whole run far fewer than kLogBurst (the busiest
// scenario 94 lines in all, the demo on the real engine about 40).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform {

class LogSites {
public:
    static constexpr size_t kBurst = 50;
    static constexpr double kIntervalSeconds = 5.0;
    static constexpr double kLogBurst = 500;
    static constexpr double kLogPerSecond = 10;
    // The lines of kIntervalSeconds at the whole log's rate: what the sources share.
    static constexpr double kShared = kLogPerSecond * kIntervalSeconds;
    // The tokens only the quiet sources take (see takes()): what their lines of a moment need (a
    // popup's opening, the sums due at the program's end).
    static constexpr double kReserve = kShared / 2;
    static constexpr uint32_t kFromReserve = 3;

    // What becomes of a line: written now, summed with its like (written later with its count),
    // or left out (counted).
    enum class Admission { Written, Summed, LeftOut };
    // What becomes of a line of this place (or of this view, when `view` is set), at `now`
    // (seconds of a monotonic clock). `file` is a name that lives as long as the program (the
    // caller's __builtin_FILE()): places are told apart by it and their line. `text`: the line's
    // message, the latest of what a source left out being told; `written`: the line as the log
    // writes it, without its line break (what a sum repeats).
    Admission admit(const void* view, const char* file, int line, double now, std::string_view text,
                    std::string_view written);
    // Appends to `out` the sums whose interval has ended at `now` (each "LINE (N times)"), as far as
    // the bounds let them; every one held when `all` (the program ends), a sum the bounds leave
    // out then being counted.
    void takeSums(double now, bool all, std::string& out);
    // Appends to `out` the line that counts what was left out, when one is due at `now` (its
    // interval has ended), or whenever lines were left out when `all` (the program ends).
    void takeCount(double now, bool all, std::string& out);
    // Forgets every source and count, and fills the bucket (a test's clock starts afresh).
    void reset();

private:
    static constexpr size_t kSeconds = static_cast<size_t>(kIntervalSeconds);
    struct Key {
        const void* id;  // the place's file, or the view
        int line;        // the place's line; -1 for a view
        bool operator==(const Key& other) const { return id == other.id && line == other.line; }
    };
    struct KeyHash {
        size_t operator()(const Key& k) const {
            return std::hash<const void*>()(k.id) ^ (static_cast<size_t>(k.line + 1) * 0x9E3779B97F4A7C15ull);
        }
    };
    struct Source {
        // The place's interval.
        double start = 0;
        size_t written = 0;
        // Lines given and written in each of the last kSeconds whole seconds (second % kSeconds).
        std::array<uint32_t, kSeconds> asked{};
        std::array<uint32_t, kSeconds> took{};
        int64_t second = 0;
        double lastAsked = 0;
        size_t leftOut = 0;
        // The line written last, when, and the sum of its like held since.
        std::string last;
        double lastAt = 0;
        size_t held = 0;
        // The latest line left out: its beginning, and its length.
        std::string latest;
        size_t latestBytes = 0;
    };
    using Sources = std::unordered_map<Key, Source, KeyHash>;

    void refill(double now);
    // Whether the bounds let a line of this source out now (a token taken when they do).
    bool takes(Source& source, bool place, double now);
    // The share of the last kIntervalSeconds a source may have written, at `now`.
    double share(double now);
    static void advance(Source& source, int64_t second);
    static uint32_t sum(const std::array<uint32_t, kSeconds>& counts);

    Sources sources_;
    // The sources that hold a sum.
    std::vector<Sources::value_type*> heldAt_;
    // The sources that left lines out since the last count line.
    std::vector<Sources::value_type*> leftOutAt_;
    // Lines left out since the last count line, and when the first of them was.
    size_t leftOut_ = 0;
    double countFrom_ = 0;
    double tokens_ = kLogBurst;
    double filledAt_ = 0;
    bool filled_ = false;
    // The share, and when it was found (it is found again a tenth of a second later).
    double share_ = 0;
    double shareAt_ = 0;
    bool shareKnown_ = false;
};

}  // namespace platform
