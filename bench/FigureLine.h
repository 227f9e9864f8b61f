#pragma once
// One line of the benchmarks' table (scripts/bench.sh prints its heading): a figure beside its
// floor from the same run and the ratio between them, or a plain figure, which has no floor.
// The benchmark programs print these lines alone on standard output; Google Benchmark's own
// tables and the library's log lines go to standard error.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>

namespace bench {

// printf into a string.
__attribute__((format(printf, 1, 2))) inline std::string format(const char* pattern, ...) {
    char text[128];
    va_list values;
    va_start(values, pattern);
    std::vsnprintf(text, sizeof text, pattern, values);
    va_end(values);
    return text;
}

// What a figure is held to. Every line's note starts with it: most floors are the least work
// the same result needs, so a large ratio is often expected, and only a line that names a goal
// can miss one. Each line chooses, so that no figure goes out without saying which it is.
class Goal {
public:
    static Goal none() { return Goal("no goal"); }
    // The target as the line's columns read, e.g. "<= 10x" for the ratio, "< 50 ms" for the
    // measured figure.
    static Goal of(const std::string& target) { return Goal("goal " + target); }

    const std::string& text() const { return text_; }

private:
    explicit Goal(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

// The line as printed, without its line break: the columns of the heading, then the note.
inline std::string lineText(const std::string& name, const std::string& measured, const std::string& floor,
                            const std::string& ratio, const Goal& goal, const std::string& note = "") {
    auto padded = [](const std::string& text, std::size_t width, bool left) {
        const std::string fill(text.size() < width ? width - text.size() : 0, ' ');
        return left ? text + fill : fill + text;
    };
    return padded(name, 44, true) + " " + padded(measured, 13, false) + " " + padded(floor, 13, false) + " " +
           padded(ratio, 11, false) + "  " + goal.text() + (note.empty() ? "" : "; " + note);
}

inline void figureLine(const std::string& name, const std::string& measured, const std::string& floor,
                       const std::string& ratio, const Goal& goal, const std::string& note = "") {
    std::printf("%s\n", lineText(name, measured, floor, ratio, goal, note).c_str());
    std::fflush(stdout);
}

inline void plainFigureLine(const std::string& name, const std::string& measured, const Goal& goal,
                            const std::string& note = "") {
    figureLine(name, measured, "plain figure", "", goal, note);
}

// A benchmark that could not measure its figure.
inline void failedLine(const std::string& name, const Goal& goal, const std::string& why = "") {
    figureLine(name, "failed", "", "", goal, why);
}

}  // namespace bench
