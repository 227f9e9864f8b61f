#pragma once
// Who gets the log's lines, whatever pages do: each cause of lines earns its share of the whole
// log's rate, and a cause that asks for no more than its share loses none.
// - The whole log: a burst of kLogBurst lines, then kLogPerSecond a second (a bucket of kLogBurst
//   tokens that fills by kLogPerSecond a second; each line takes one). No line passes without its
//   token, a view's last lines neither. The program's own words (Log::writeRaw) are no cause's
//   lines: the program bounds them, they always pass and take nothing.
// - The causes: the program itself (what no page caused: its start, its timers, its own
//   decisions, its end) and the pages of each site (one cause for a site, however many views,
//   frames or popups of it come and go), whichever code place writes a line for them. The cause is
//   the thread's (Log::OfSite) as the line is written: set where a page's call or event enters the
//   program and carried with the work it starts.
// - Earned: a cause keeps at most kCauseBurst tokens for its own lines. The bucket's tokens, as
//   they come, go evenly to the causes present that keep less (what one cannot keep goes to the
//   others), and while the burst lasts a cause that asks fills what it keeps from it. Present: the
//   program always; another cause for kIntervalSeconds from each line it asks for. One away earns
//   nothing and keeps what it kept for a minute, unless the bucket is full. A line takes a token
//   no cause keeps, if there is one (the burst, what no cause needed), else one its cause keeps,
//   else it is left out.
// So: a cause loses a line only once it has spent all it earned. One that asks for no more than
// its share (kLogPerSecond a second divided by the causes present) loses none, whatever the
// others do and however many come and go, and no page's cause takes the program's share. A cause
// that comes once the burst is spent starts with nothing: it loses what it asks for before it has
// earned a line (a tenth of a second with 2 causes present, a second with 10).
// A cause that asks less often than every kIntervalSeconds earns for those seconds after each
// line: its share of them, a line or more while fewer than 50 causes are present.
// - Summed: a line the same as the one its place wrote last for the same cause (level, tag and
//   text; one that says how many times it came, "LINE (N times)", as LINE N times), less than
//   kIntervalSeconds after it, is not written again but counted; once the
//   interval from the line written has ended, one line says it with its count ("LINE (N times)",
//   a line of that cause like any other, before the cause's new lines). So whatever code writes a
//   line a page makes it write again and again (a sheet that cannot be shown, a call's steps), it
//   writes it once and its sum once an interval.
// - What is left out is summed by cause, for the whole log: one line ("[W] log: N lines are left
//   out: 4579 from the pages of partner.example (the latest: ...), 40 from 2 other causes ..."),
//   once the interval from the first line it counts has ended (Log's flush at each turn of the
//   main loop), before each of the program's own words, its last word among them
//   (Log::flushAll), and at exit.
//
// The burst is wide enough that a normal run never meets it: the busiest scenario writes 94 lines
// in all, the demo on the real engine about 40.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/PlatformExport.h"

namespace platform {

class PLATFORM_EXPORT LogSites {
public:
    static constexpr double kIntervalSeconds = 5.0;
    static constexpr double kLogBurst = 500;
    static constexpr double kLogPerSecond = 10;
    // The tokens a cause keeps unspent: what it may write at once beside its steady share.
    static constexpr double kCauseBurst = 20;

    // What becomes of a line: written now, summed with its like (written later with its count),
    // or left out (counted).
    enum class Admission { Written, Summed, LeftOut };
    // What becomes of a line of this cause (`site`: the pages of a site; empty: the program),
    // written at this place, at `now` (seconds of a monotonic clock). `file` is a name that lives as
    // long as the program (the caller's __builtin_FILE()). `text`: the line's message, the latest of
    // what a cause left out being told; `written`: the line as the log writes it, without its line
    // break (what a sum repeats).
    Admission admit(std::string_view site, const char* file, int line, double now, std::string_view text,
                    std::string_view written);
    // Appends to `out` the sums whose interval has ended at `now` (each "LINE (N times)"), as far as
    // the bounds let them; every one held when `all` (the program ends), a sum the bounds leave out
    // then being counted.
    void takeSums(double now, bool all, std::string& out);
    // Appends to `out` the line that counts what was left out, when one is due at `now` (its
    // interval has ended), or whenever lines were left out when `all` (the program ends).
    void takeCount(double now, bool all, std::string& out);
    // Forgets every cause and count, and fills the bucket (a test's clock starts afresh).
    void reset();

private:
    // A line a place wrote for a cause: when, and the sum of its like held since; found by its
    // place and text (looked for without a copy of the text).
    struct Said {
        double lastAt = 0;
        size_t held = 0;
    };
    struct SaidKey {
        const char* file;
        int line;
        std::string text;
    };
    struct SaidLook {
        const char* file;
        int line;
        std::string_view text;
    };
    struct SaidHash {
        using is_transparent = void;
        static size_t of(const char* file, int line, std::string_view text) {
            return std::hash<std::string_view>()(text) ^ std::hash<const void*>()(file) ^
                   (static_cast<size_t>(line + 1) * 0x9E3779B97F4A7C15ull);
        }
        size_t operator()(const SaidKey& k) const { return of(k.file, k.line, k.text); }
        size_t operator()(const SaidLook& k) const { return of(k.file, k.line, k.text); }
    };
    struct SaidEqual {
        using is_transparent = void;
        template <typename A, typename B>
        bool operator()(const A& a, const B& b) const {
            return a.file == b.file && a.line == b.line && std::string_view(a.text) == std::string_view(b.text);
        }
    };
    using Places = std::unordered_map<SaidKey, Said, SaidHash, SaidEqual>;
    struct Cause {
        // Tokens earned and not spent, at most kCauseBurst.
        double earned = 0;
        // When it last asked for a line.
        double lastAsked = 0;
        // What its places wrote in the last kIntervalSeconds, or hold a sum of.
        Places said;
        // A sum of its is due and waits for a token: its new lines wait behind it.
        bool sumWaits = false;
        // Lines left out since the last count line; the latest of them: its beginning, its length.
        size_t leftOut = 0;
        std::string latest;
        size_t latestBytes = 0;
    };
    // Found by a site's name without a copy of it.
    struct SiteHash {
        using is_transparent = void;
        size_t operator()(std::string_view site) const { return std::hash<std::string_view>()(site); }
    };
    using Causes = std::unordered_map<std::string, Cause, SiteHash, std::equal_to<>>;
    struct Held {
        Causes::value_type* cause;
        Places::value_type* said;
    };

    Causes::value_type& causeOf(std::string_view site, double now);
    // The bucket's tokens since the last share, shared by the causes that ask.
    void share(double now);
    // Whether a line of this cause may be written now (its token taken when it may).
    bool takes(Cause& cause, double now);
    static void asks(Cause& cause, double now);
    static bool present(const std::string& site, const Cause& cause, double now);
    void countLeftOut(Causes::value_type& cause, size_t lines, std::string_view latest, size_t latestBytes,
                      double now);

    Causes causes_;
    // The places that hold a sum, and the causes that left lines out since the last count line.
    std::vector<Held> held_;
    std::vector<Causes::value_type*> leftOutAt_;
    size_t leftOut_ = 0;
    // When the first line the next count line counts was left out.
    double countFrom_ = 0;
    // Tokens no cause holds.
    double free_ = kLogBurst;
    double sharedAt_ = 0;
    bool started_ = false;
    size_t saidKept_ = 0;
};

}  // namespace platform
