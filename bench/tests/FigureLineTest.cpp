// The benchmarks' lines: the heading's columns (figure, measured, floor, ratio, note) as
// scripts/bench.sh prints them, and every line's note starting with its goal or "no goal",
// so that a large ratio beside a least-work floor does not read as a miss.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "bench/FigureLine.h"

namespace {

std::string printedBy(const std::function<void()>& print) {
    testing::internal::CaptureStdout();
    print();
    return testing::internal::GetCapturedStdout();
}

TEST(FigureLineTest, EachKindOfLineKeepsTheColumnsAndSaysItsGoalFirst) {
    struct {
        const char* kind;
        std::function<void()> print;
        std::string line;
    } const cases[] = {
        {"a figure with a goal and a note",
         [] {
             bench::figureLine("map picture, 1080x1920 PNG", "2.100 ms", "1.900 ms", "1.10x", bench::Goal::of("<= 1.5x"),
                               "median of 15");
         },
         "map picture, 1080x1920 PNG                        2.100 ms      1.900 ms       1.10x  goal <= 1.5x; median "
         "of 15\n"},
        {"a figure without a goal or a note",
         [] { bench::figureLine("bridge dispatch per call", "7.4 us", "6.0 us", "1.2x", bench::Goal::none()); },
         "bridge dispatch per call                            7.4 us        6.0 us        1.2x  no goal\n"},
        {"a plain figure",
         [] {
             bench::plainFigureLine("engine: route query, 10,000 nodes", "1.234 ms", bench::Goal::of("< 5 ms"),
                                    "best of 5");
         },
         "engine: route query, 10,000 nodes                 1.234 ms  plain figure              goal < 5 ms; best of "
         "5\n"},
        // A name past its column pushes the rest along, as printf's widths do.
        {"a figure that could not be measured",
         [] {
             bench::failedLine("map walk, resident growth over 180,000 batches", bench::Goal::of("within 256 KB"),
                               "the walk did not run");
         },
         "map walk, resident growth over 180,000 batches        failed                            goal within 256 "
         "KB; the walk did not run\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(printedBy(c.print), c.line);
    }
}

}  // namespace
