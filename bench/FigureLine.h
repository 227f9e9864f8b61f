#pragma once
// One line of the benchmarks' table (scripts/bench.sh prints its heading): a figure beside its
// floor from the same run and the ratio between them, or a plain figure, which has no floor.
// The benchmark programs print these lines alone on standard output; Google Benchmark's own
// tables and the library's log lines go to standard error.
#include <cstdarg>
#include <cstdio>
#include <string>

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

inline void figureLine(const std::string& name, const std::string& measured, const std::string& floor,
                       const std::string& ratio, const std::string& note = "") {
    std::printf("%-44s %13s %13s %11s%s%s\n", name.c_str(), measured.c_str(), floor.c_str(), ratio.c_str(),
                note.empty() ? "" : "  ", note.c_str());
    std::fflush(stdout);
}

inline void plainFigureLine(const std::string& name, const std::string& measured, const std::string& note = "") {
    figureLine(name, measured, "plain figure", "", note);
}

// A benchmark that could not measure its figure.
inline void failedLine(const std::string& name, const std::string& why = "") { figureLine(name, "failed", "", "", why); }

}  // namespace bench
