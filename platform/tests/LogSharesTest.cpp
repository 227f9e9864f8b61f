// The log's one guarantee, on a manual clock: a cause that asks for no more than its share of the
// whole log's rate loses no line, whatever the others do and however many come and go, and the
// whole log keeps its burst and its rate.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "platform/foundation/LogSites.h"

namespace platform {
namespace {

// Places of the code, told apart by their file's address as the log tells them.
const char* const kFloodFile = "Flood.cpp";
const char* const kPortalFile = "Portal.cpp";
const char* const kProgramFile = "Program.cpp";
const char* const kPopupFile = "Popup.cpp";

struct Case {
    const char* name;
    // Sites that flood with lines of their own (none summed), 200 a second each, from this many
    // places each (a page that reaches many operations).
    int floods;
    int placesAFlood;
    // From the second second on, a new site every second asks for 40 lines at once (a popup's
    // page that loads, calls and goes), and is not heard of again: present for 5 s after.
    bool popups;
    // The portal's lines: this many at once (a call's bridge and operation lines) every this many
    // seconds, its share of the whole log's rate or less with the causes present (the program, the
    // portal, the floods, the popups of the last 5 s: five).
    int portalLines;
    double portalEvery;
};

class LogSharesTest : public ::testing::TestWithParam<Case> {};

// From the start the floods spend the burst; then 60 s more. The program writes a line of its own
// every 3 s.
TEST_P(LogSharesTest, ACauseAtItsShareLosesNothingAndTheWholeLogKeepsItsRate) {
    const Case& c = GetParam();
    LogSites sites;
    const double start = 1000;
    double now = start;
    size_t written = 0, portalAsked = 0, portalWritten = 0, programAsked = 0, programWritten = 0, floodLines = 0;
    auto line = [&](const std::string& site, const char* file, int place, const std::string& text) {
        const bool out = sites.admit(site, file, place, now, text, "[I] T: " + text) == LogSites::Admission::Written;
        written += out;
        return out;
    };
    std::string sums;
    double nextPortal = start, nextProgram = start;
    int popup = 0;
    // Steps of 5 ms: each flood writes a line a step.
    const int steps = 62 * 200;
    for (int step = 0; step <= steps; ++step) {
        now = start + step * 0.005;
        for (int f = 0; f < c.floods; ++f) {
            const std::string site = "flood" + std::to_string(f) + ".example";
            line(site, kFloodFile, step % c.placesAFlood, site + " line " + std::to_string(step));
            ++floodLines;
        }
        if (c.popups && step > 0 && step % 200 == 0) {
            const std::string site = "popup" + std::to_string(++popup) + ".example";
            for (int l = 0; l < 40; ++l) line(site, kPopupFile, l % 4, site + " asks " + std::to_string(l));
        }
        if (now >= nextPortal - 1e-9) {
            for (int place = 1; place <= c.portalLines; ++place) {
                ++portalAsked;
                portalWritten += line("127.0.0.1", kPortalFile, place, "call " + std::to_string(portalAsked));
            }
            nextPortal += c.portalEvery;
        }
        if (now >= nextProgram - 1e-9) {
            ++programAsked;
            programWritten += line("", kProgramFile, 1, "timer " + std::to_string(programAsked));
            nextProgram += 3;
        }
        // The main loop's turns: sums and counts due.
        if (step % 20 == 0) {
            sites.takeSums(now, false, sums);
            sites.takeCount(now, false, sums);
        }
    }
    const double seconds = now - start;
    EXPECT_EQ(portalWritten, portalAsked) << "the portal lost lines";
    EXPECT_EQ(programWritten, programAsked) << "the program lost lines";
    // The whole log: the burst, then 10 a second; without popups, every token given out but what
    // the causes present keep (20 each at most). (A popup keeps what it earned in its 5 s for a
    // minute, in case it comes back.)
    const size_t present = 2 + static_cast<size_t>(c.floods);
    EXPECT_LE(written, 500 + static_cast<size_t>(10 * seconds) + 1);
    if (!c.popups) {
        EXPECT_GE(written + 20 * present + 1, 500 + static_cast<size_t>(10 * seconds));
    }
    if (c.floods > 0) {
        EXPECT_LT(written, floodLines) << "the floods were not bounded";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Causes, LogSharesTest,
    ::testing::Values(
        // 3 present: a share of 3.3 lines a second; the portal's 2.
        Case{"OneFlood", 1, 1, false, 2, 1.0},
        // 5 present: a share of 2 lines a second, the portal's exactly.
        Case{"ThreeFloods", 3, 1, false, 2, 1.0},
        // 22 present: a share of 10/22 a second; the portal's 2 lines every 4.4 s.
        Case{"TwentyFloods", 20, 1, false, 2, 4.4},
        // One page's operations at 25 places are one cause: 3 present.
        Case{"OnePageAt25Places", 1, 25, false, 2, 1.0},
        // Popups that come and go, no flood: 7 present, a share of 1.43 a second; the portal's 1.33.
        Case{"PopupsThatComeAndGo", 0, 1, true, 2, 1.5},
        // 3 floods and 5 popups: 10 present, 1 a second, the portal's exactly.
        Case{"PopupsBesideThreeFloods", 3, 1, true, 2, 2.0},
        // 20 floods and 5 popups: 27 present, 10/27 a second; the portal's line every 2.7 s.
        Case{"PopupsBesideTwentyFloods", 20, 1, true, 1, 2.7}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A cause that asks for more than its share loses what its share does not cover, and only its
// own lines: the portal calling 4 lines a second beside 3 floods (a share of 2) keeps at least its
// share; the program beside them loses nothing.
TEST(LogSharesOverTest, ACauseOverItsShareKeepsItsShare) {
    LogSites sites;
    double now = 0;
    size_t portal = 0, portalWritten = 0, program = 0, programWritten = 0;
    for (int step = 0; step <= 60 * 200; ++step) {
        now = step * 0.005;
        for (int f = 0; f < 3; ++f)
            sites.admit("flood" + std::to_string(f), kFloodFile, 1, now, "f", "f " + std::to_string(step));
        if (step % 50 == 0) {
            ++portal;
            portalWritten += sites.admit("127.0.0.1", kPortalFile, 1, now, "p", "p " + std::to_string(step)) ==
                             LogSites::Admission::Written;
        }
        if (step % 400 == 0) {
            ++program;
            programWritten += sites.admit("", kProgramFile, 1, now, "t", "t " + std::to_string(step)) ==
                              LogSites::Admission::Written;
        }
    }
    EXPECT_EQ(programWritten, program);
    // 60 s at a share of 2 a second at least, beside the 20 it kept and what the burst gave.
    EXPECT_GE(portalWritten, 120u);
    EXPECT_LT(portalWritten, portal);
}

// A line given again as its place wrote it last for the same cause is summed, and the sum is a
// line of that cause: another cause's same line is its own.
TEST(LogSharesSumTest, TheSameLineOfACauseIsSummedAndAnothersIsItsOwn) {
    LogSites sites;
    std::string out;
    EXPECT_EQ(sites.admit("a.example", kPopupFile, 1, 0, "same", "[W] ui: same"), LogSites::Admission::Written);
    EXPECT_EQ(sites.admit("a.example", kPopupFile, 1, 1, "same", "[W] ui: same"), LogSites::Admission::Summed);
    EXPECT_EQ(sites.admit("a.example", kPopupFile, 1, 2, "same", "[W] ui: same"), LogSites::Admission::Summed);
    EXPECT_EQ(sites.admit("b.example", kPopupFile, 1, 2, "same", "[W] ui: same"), LogSites::Admission::Written);
    sites.takeSums(4.9, false, out);
    EXPECT_EQ(out, "");
    sites.takeSums(5, false, out);
    EXPECT_EQ(out, "[W] ui: same (2 times)\n");
    // A line that says how many times it came (a view's lines summed by the second) is summed by
    // its count.
    out.clear();
    EXPECT_EQ(sites.admit("a.example", kPortalFile, 1, 10, "calls", "[I] B: calls X (3 times)"),
              LogSites::Admission::Written);
    EXPECT_EQ(sites.admit("a.example", kPortalFile, 1, 11, "calls", "[I] B: calls X (2 times)"),
              LogSites::Admission::Summed);
    EXPECT_EQ(sites.admit("a.example", kPortalFile, 1, 12, "calls", "[I] B: calls X"), LogSites::Admission::Summed);
    EXPECT_EQ(sites.admit("a.example", kPortalFile, 1, 13, "calls", "[I] B: calls X (a times)"),
              LogSites::Admission::Written);
    sites.takeSums(19, false, out);
    EXPECT_EQ(out, "[I] B: calls X (3 times)\n");
}

}  // namespace
}  // namespace platform
