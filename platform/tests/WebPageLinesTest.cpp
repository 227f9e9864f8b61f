// The one bound in time of every log line a page can cause on the real engine: causes told at
// once, repeats summed, a few lines a second a view, views in turn. Driven on a clock of the
// test's own, tick by tick as the main loop's timers would: no display needed.
#ifdef VELMORA_HAVE_WEBKITGTK

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Log.h"
#include "platform/testing/CountedLines.h"
#include "platform/web/gtk/CertificateTrust.h"
#include "platform/web/gtk/PageLines.h"
#include "platform/web/gtk/SenderRecord.h"

namespace platform::webkitgtk {
namespace {

constexpr const char* kBack =
    "going back or forward to https://127.0.0.1:8443 path (hidden 4) would send its form again (POST); the page stays";

struct Written {
    double at;
    std::string text;
};

using ::platform::testing::counted;

// How many of these lines fall in the second that starts at each of them, at most.
size_t mostInASecond(const std::vector<Written>& written) {
    size_t most = 0;
    for (size_t i = 0; i < written.size(); ++i) {
        const auto in = std::count_if(written.begin() + i, written.end(),
                                      [&](const Written& w) { return w.at < written[i].at + 1 - 1e-9; });
        most = std::max(most, static_cast<size_t>(in));
    }
    return most;
}

class WebPageLines : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Log::setSink([this](LogLevel, const std::string& tag, const std::string& message) {
            if (tag == "webkitgtk") written.push_back({now, message});
        });
    }
    void TearDown() override { platform::Log::setSink({}); }

    // From `from` to `until`, every 10 ms: each view whose report is due reports, then `act`
    // runs; after `until`, the views report until nothing is due.
    void drive(const std::vector<ViewLines*>& views, double from, double until, const std::function<void(double)>& act) {
        std::vector<std::optional<double>> due(views.size());
        for (long tick = 0;; ++tick) {
            now = from + static_cast<double>(tick) * 0.01;
            if (now > until + 600) {
                ADD_FAILURE() << "still reporting at " << now;
                return;
            }
            for (size_t v = 0; v < views.size(); ++v)
                if (due[v] && *due[v] <= now + 1e-9) due[v] = views[v]->report(now);
            if (now < until) act(now);
            else if (std::none_of(due.begin(), due.end(), [](auto& d) { return d.has_value(); })) return;
            // What is due at once is given at once, as the engine's views do.
            for (size_t v = 0; v < views.size(); ++v) {
                due[v] = views[v]->nextReport();
                if (due[v] && *due[v] <= now + 1e-9) due[v] = views[v]->report(now);
            }
        }
    }
    // Lines of no view's, to fill the log's second.
    static std::vector<PageLines::Line> fill(int count) {
        std::vector<PageLines::Line> lines;
        for (int i = 0; i < count; ++i) lines.push_back({LogLevel::Info, "filler " + std::to_string(i)});
        return lines;
    }
    // The page's process ends at each of `ends` (ticks 10 ms apart): a line that matters.
    static void endsAt(ViewLines& view, const std::vector<double>& ends, double at, std::vector<double>& toldAt) {
        for (size_t i = 0; i < ends.size(); ++i)
            if (std::abs(at - ends[i]) < 0.005) {
                view.tell(LogLevel::Error, "the page's process ended " + std::to_string(i), at);
                toldAt.push_back(at);
            }
    }
    // Each end told once, at most a second after it came (the view's three lines of a second).
    void expectEndsWithinASecond(const std::vector<double>& ends, const std::vector<double>& toldAt) const {
        ASSERT_EQ(toldAt.size(), ends.size());
        for (size_t i = 0; i < toldAt.size(); ++i) {
            SCOPED_TRACE(i);
            const auto found = linesWith("the page's process ended " + std::to_string(i));
            ASSERT_EQ(found.size(), 1u);
            EXPECT_LE(found[0].at, toldAt[i] + 1.0 + 1e-6);
        }
    }
    std::vector<Written> linesWith(const std::string& part) const {
        std::vector<Written> found;
        for (const auto& w : written)
            if (w.text.find(part) != std::string::npos) found.push_back(w);
        return found;
    }

    double now = 0;
    std::vector<Written> written;
    // The test's own, so that no other test's lines count against its second.
    std::shared_ptr<PageLines> budget = std::make_shared<PageLines>();
};

// A page that goes back toward a posted entry every 10 ms for 10 s: the first refusal is told at
// once as it stands, the rest summed into a line a second with their count, 11 lines in all at
// most, the counts adding up to the 1000 refusals. Once the cause was quiet for a second, it is
// told at once again.
TEST_F(WebPageLines, ACauseThatRepeatsIsToldAtOnceThenSummedOnceASecond) {
    ViewLines view(budget);
    drive({&view}, 100, 110, [&](double at) { view.tell(LogLevel::Warning, kBack, at); });
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written[0].at, 100);
    EXPECT_EQ(written[0].text, kBack);
    EXPECT_LE(written.size(), 11u);
    size_t told = 0;
    for (size_t i = 0; i < written.size(); ++i) {
        const auto [text, count] = counted(written[i].text);
        EXPECT_EQ(text, kBack);
        told += count;
        if (i > 0) {
            EXPECT_GE(written[i].at, written[i - 1].at + 1 - 1e-9) << "line " << i;
        }
    }
    EXPECT_EQ(told, 1000u);
    std::printf("a page going back every 10 ms for 10 s: %zu lines for %zu refusals\n", written.size(), told);

    const size_t before = written.size();
    now = 200;
    view.tell(LogLevel::Warning, kBack, 200);
    view.report(200);
    ASSERT_EQ(written.size(), before + 1);
    EXPECT_EQ(written.back().text, kBack);
}

// A page of 20 frames on hosts whose certificates are refused, reloading itself every 0.7 s for
// 14 s: the first page's first three hosts are told at once, and the view never writes more
// than 3 lines in a second; each host's count adds up to the 20 pages it was refused on, and a
// line names its count from the second time on.
TEST_F(WebPageLines, AViewWritesThreeLinesASecondAtMostItsCausesInTheirTurn) {
    ViewLines view(budget);
    std::map<std::string, size_t> refusals;
    int page = 0;
    auto host = [](int i) { return "the certificate of 127.0.0.1:" + std::to_string(9000 + i) + " is refused"; };
    drive({&view}, 100, 114, [&](double at) {
        if (at + 1e-9 < 100 + page * 0.7) return;
        ++page;
        for (int i = 0; i < 20; ++i) {
            view.tell(LogLevel::Warning, host(i), at);
            ++refusals[host(i)];
        }
    });
    ASSERT_EQ(page, 20);
    ASSERT_GE(written.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(written[static_cast<size_t>(i)].at, 100);
        EXPECT_EQ(written[static_cast<size_t>(i)].text, host(i));
    }
    EXPECT_LE(mostInASecond(written), 3u);
    std::map<std::string, size_t> told;
    for (const auto& w : written) {
        const auto [text, count] = counted(w.text);
        told[text] += count;
    }
    EXPECT_EQ(told, refusals);
    std::printf("20 refused frames reloaded every 0.7 s for 14 s: %zu lines for %d refusals, %zu in a second at most\n",
                written.size(), 400, mostInASecond(written));
}

// Twelve views whose pages each repeat 20 causes without pause want 36 lines a second where the
// log takes 10; a thirteenth view's page does one thing 25 s into the flood. All views together
// write 10 lines a second at most, and the thirteenth view's line is not kept back by the
// floods: it waits behind at most one report of each other view (3 lines each: 36 lines, 4 s).
// A view's lost calls take their turn under the view's key: their report waits while the view's
// lines do.
TEST_F(WebPageLines, ViewsTakeTurnsInTheProgramsBoundWithTheirLostCalls) {
    std::vector<std::unique_ptr<ViewLines>> owned;
    std::vector<ViewLines*> views;
    for (int v = 0; v < 13; ++v) {
        owned.push_back(std::make_unique<ViewLines>(budget));
        views.push_back(owned.back().get());
    }
    const std::string quiet = "a x-quiet: call is lost: it opens a window, and this view opens none";
    drive(views, 100, 140, [&](double at) {
        if (std::abs(at - 125) < 0.005) views[12]->tell(LogLevel::Warning, quiet, at);
        for (int v = 0; v < 12; ++v)
            for (int i = 0; i < 20; ++i)
                views[static_cast<size_t>(v)]->tell(LogLevel::Warning,
                                                    "view " + std::to_string(v) + " cause " + std::to_string(i), at);
    });
    EXPECT_LE(mostInASecond(written), 10u);
    const auto told = linesWith(quiet);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_LE(told[0].at, 125 + 4 + 1e-6) << "kept back by the other views' lines";
    std::printf("12 flooding views and a quiet one: %zu lines in 40 s, %zu in a second at most, the quiet one's %.2f s "
                "late\n",
                written.size(), mostInASecond(written), told[0].at - 125);

    // The log's second taken by another view: the view's line waits, and so does its calls'.
    auto full = std::make_shared<PageLines>();
    ViewLines view(full);
    CallsOnTheWay calls(full, view.key());
    now = 302;
    full->give(&full, fill(12), 302);
    view.tell(LogLevel::Warning, quiet, 302);
    view.report(302);
    EXPECT_TRUE(full->holds(view.key()));
    EXPECT_FALSE(calls.answered(2000, "jscall://a"));
    const size_t before = written.size();
    calls.reportLost(302);
    EXPECT_EQ(written.size(), before) << "the calls' report went ahead of the view's line";
    now = 303;
    calls.reportLost(303);
    ASSERT_EQ(written.size(), before + 4);
    EXPECT_EQ(written[written.size() - 2].text, quiet);
    EXPECT_EQ(written.back().text, "1 jscall: call(s) are lost: they came back without a request of their own");
}

// The view goes, or the program stops: what waits for the log's room and what is summed are
// written at once.
TEST_F(WebPageLines, WhatWaitsIsWrittenWhenTheViewGoesOrTheProgramStops) {
    for (const bool stops : {true, false}) {
        SCOPED_TRACE(stops ? "the program stops" : "the view goes");
        auto full = std::make_shared<PageLines>();
        now = 100;
        full->give(&full, fill(10), 100);
        size_t before = 0;
        {
            ViewLines view(full);
            view.tell(LogLevel::Warning, kBack, 100.5);
            view.report(100.5);
            view.tell(LogLevel::Warning, kBack, 100.6);
            view.tell(LogLevel::Warning, kBack, 100.7);
            ASSERT_TRUE(full->holds(view.key()));
            before = written.size();
            if (stops) {
                view.programStops();
                EXPECT_FALSE(full->holds(view.key()));
                EXPECT_EQ(view.nextReport(), std::nullopt);
            }
        }
        ASSERT_EQ(written.size(), before + 2);
        EXPECT_EQ(written[before].text, kBack);
        EXPECT_EQ(written[before + 1].text, std::string(kBack) + " (2 times)");
    }
}

// A view that goes while its page's calls of 40 schemes of its making are on their way: its
// last lines of them are a few, the last one summing the rest, not a line for each scheme.
TEST_F(WebPageLines, AViewThatGoesSumsTheCallsOnTheirWay) {
    {
        CallsOnTheWay calls(budget);
        for (int i = 0; i < 40; ++i) calls.navigationLetThrough("made" + std::to_string(i) + "://x", NavigationType::Other, 10);
    }
    ASSERT_EQ(written.size(), CallsOnTheWay::kLastLines);
    EXPECT_EQ(written[0].text, "1 made0: call(s) on their way are lost: their view went");
    EXPECT_EQ(written.back().text,
              "37 call(s) of 37 more reasons and schemes are summed as the view goes; the latest: 1 made9: call(s) on "
              "their way are lost: their view went");
}

// A page that causes more than 256 different lines before the view may write them: the rest
// are counted, told after them.
TEST_F(WebPageLines, CausesBeyondWhatAViewHoldsAreToldAsLeftOut) {
    ViewLines view(budget);
    drive({&view}, 100, 100.005, [&](double at) {
        for (int i = 0; i < 300; ++i) view.tell(LogLevel::Info, "cause " + std::to_string(i), at);
    });
    ASSERT_EQ(written.size(), 257u);
    EXPECT_EQ(written[255].text, "cause 255");
    EXPECT_EQ(written[256].text, "44 lines the view's pages caused are left out: more than 256 causes were untold at once");
}

// A page that floods causes of its own making (a new name every 10 ms, each 64 KB long) while
// the lines that matter come: those are written within the second the view may write them,
// before the routine ones held, never in the left-out count; no line is longer than the cut,
// and the routine ones beyond what the view holds are what is left out.
TEST_F(WebPageLines, LinesThatMatterGoFirstAndAreNeverLeftOutAndNoLineIsLong) {
    ViewLines view(budget);
    const std::string huge(65536, 'n');
    const std::vector<double> ends = {101.0, 103.0, 104.0};
    std::vector<double> toldAt;
    int routine = 0;
    drive({&view}, 100, 104.5, [&](double at) {
        view.tell(LogLevel::Warning, "a call " + std::to_string(routine++) + " " + huge, at);
        endsAt(view, ends, at, toldAt);
    });
    expectEndsWithinASecond(ends, toldAt);
    size_t leftOut = 0;
    for (const auto& w : written) {
        EXPECT_LE(w.text.size(), 1024u + std::string("... (65544 bytes)").size()) << w.text.substr(0, 40);
        if (w.text.find(" left out") != std::string::npos) leftOut += std::stoul(w.text);
    }
    // Every routine call is either written (summed or not) or counted as left out.
    const auto calls = linesWith("a call ");
    EXPECT_EQ(calls.size() + leftOut, static_cast<size_t>(routine));
    EXPECT_GT(leftOut, 0u);
}

// A page whose frames are of 500 hosts, each refusing calls every 10 ms in turn, while its
// process ends twice: only the first two hosts' refusals matter and are told by host; those
// of every other host are summed under one routine line, so the view holds no more than those
// two before the ends, which are told within the second the view may write them, never left
// out. Every refusal is counted in some line.
TEST_F(WebPageLines, APageCannotMultiplyTheLinesThatMatter) {
    ViewLines view(budget);
    const std::string kind = "refused a call from a page of another host, one of more hosts";
    auto host = [](int i) { return "refused a call from a page of another host 10.0." + std::to_string(i) + ".1"; };
    const std::vector<double> ends = {103.0, 106.0};
    std::vector<double> toldAt;
    int refusals = 0;
    drive({&view}, 100, 110, [&](double at) {
        for (int i = 0; i < 50; ++i) {
            const std::string cause = host(refusals++ % 500);
            view.tell(PageLine{cause, LogLevel::Info, cause, true, {}, kind}, at);
        }
        endsAt(view, ends, at, toldAt);
    });
    expectEndsWithinASecond(ends, toldAt);
    size_t total = 0;
    std::set<std::string> hosts;
    for (const auto& w : written) {
        EXPECT_EQ(w.text.find(" left out"), std::string::npos) << w.text;
        if (w.text.find("process ended") != std::string::npos) continue;
        const auto [text, count] = counted(w.text);
        total += count;
        if (text != kind) hosts.insert(text);
    }
    EXPECT_EQ(hosts, (std::set<std::string>{host(0), host(1)}));
    EXPECT_EQ(total, static_cast<size_t>(refusals));
    EXPECT_LE(mostInASecond(written), 3u);
}

// A report held for the log's room (other views' lines filled its second) and written late, its
// timer late as well: the view's second counts from when the lines were written, so its next
// report waits a second more instead of following them at once.
TEST_F(WebPageLines, AViewsSecondCountsFromWhenItsLinesWereWritten) {
    ViewLines view(budget);
    now = 100;
    budget->give(&budget, fill(10), 100);
    for (int i = 0; i < 9; ++i) view.tell(LogLevel::Warning, "cause " + std::to_string(i), 100);
    EXPECT_TRUE(view.report(100).has_value());
    EXPECT_TRUE(linesWith("cause ").empty());
    // The log's room comes at 101; the view's timer fires at 101.9.
    now = 101.9;
    view.report(now);
    EXPECT_EQ(linesWith("cause ").size(), 3u) << "the held report and the next one came back to back";
    drive({&view}, 101.9, 101.905, [](double) {});
    const auto causes = linesWith("cause ");
    EXPECT_EQ(causes.size(), 9u);
    EXPECT_LE(mostInASecond(causes), 3u);
}

// A page that calls a new name of its own making every 10 ms for 10 s, each call also repeating
// one cause of the view's (a label given twice): the first 16 names are told as they are and
// the rest summed under their kind, so that the repeated cause is told again every few seconds
// all along, not held behind a thousand names; every call is counted once.
TEST_F(WebPageLines, APagesFloodOfCausesOfItsOwnMakingHoldsBackNoOtherLine) {
    ViewLines view(budget);
    const std::string kind = "jscall, one of more names than the first ones of the last minute";
    const std::string repeated = "nothing called for \"?\": label \"label\" given twice";
    size_t calls = 0;
    drive({&view}, 100, 110, [&](double at) {
        const std::string name = "jscall name" + std::to_string(calls++);
        view.tell(PageLine{name, LogLevel::Info, name, false, {}, kind}, at);
        view.tell(PageLine{"nothing called: a label given twice", LogLevel::Warning, repeated, false, {}, {}}, at);
    });
    ASSERT_EQ(calls, 1000u);
    std::set<std::string> named;
    size_t callsTold = 0, repeatsTold = 0;
    std::vector<double> repeats;
    for (const auto& w : written) {
        const auto [text, count] = counted(w.text);
        if (text == repeated) {
            repeatsTold += count;
            repeats.push_back(w.at);
        } else if (text == kind) {
            callsTold += count;
        } else {
            ASSERT_EQ(count, 1u) << w.text;
            named.insert(text);
            ++callsTold;
        }
    }
    std::set<std::string> firstNames;
    for (int i = 0; i < 16; ++i) firstNames.insert("jscall name" + std::to_string(i));
    EXPECT_EQ(named, firstNames);
    EXPECT_EQ(callsTold, 1000u);
    EXPECT_EQ(repeatsTold, 1000u);
    ASSERT_FALSE(repeats.empty());
    EXPECT_LE(repeats.front(), 101.0);
    // Ahead of it, at most the 16 first names and their kind's sum: 6 s at 3 lines a second.
    for (size_t i = 1; i < repeats.size(); ++i) EXPECT_LE(repeats[i] - repeats[i - 1], 7.0 + 1e-9) << "line " << i;
    EXPECT_GE(repeats.size(), 6u);
    EXPECT_GE(repeats.back(), 109.0);
    EXPECT_LE(mostInASecond(written), 3u);
}

// A page floods kinds of causes for 30 s while the view's own lines (a load's three steps) come
// at 101, 110 and 120, and all the floods' causes are counted, none left out. Four routine
// kinds with a new cause of each every 10 ms (calls of made-up names, hand-offs of made-up
// schemes, unhanded schemes, refused hand-offs of a new host each) and refused calls of a new
// host each, 16 causes of each kind told by name and their sums, wait behind the view's own
// lines: each step is written within a second. Two kinds that matter whose first two hosts
// refuse every 10 ms among thousands, four lines that matter a second, more than the view's 3,
// leave the view's own a line a second: the steps within 1, 2 and 3 s. The bridge's lines of
// the page's calls of 26 operations, each every 10 ms, are the page's too: each step within a
// second.
TEST_F(WebPageLines, AViewsOwnLinesComeWithinASecondEachWhateverKindsItsPageFloods) {
    struct Kind {
        // Empty for the bridge's lines of what the page asked for (its calls).
        std::string name;
        bool matters;
        // The causes told of it every 10 ms, at the test's n-th tick.
        std::function<std::vector<std::string>(size_t n)> causes;
    };
    auto named = [](const std::string& kind) {
        return [kind](size_t n) { return std::vector<std::string>{kind + " " + std::to_string(n)}; };
    };
    // A new host every time, after the first two hosts again when they come every time.
    auto hosts = [](const std::string& refused, bool firstEveryTime) {
        return [refused, firstEveryTime](size_t n) {
            std::vector<std::string> causes;
            if (firstEveryTime)
                for (const char* first : {" 10.1.0.1", " 10.1.0.2"}) causes.push_back(refused + first);
            causes.push_back(refused + " 10.0." + std::to_string(n / 250) + "." + std::to_string(n % 250));
            return causes;
        };
    };
    const std::string calls = "refused a call from a page of another host";
    const struct {
        const char* flood;
        std::vector<Kind> kinds;
        // Seconds within which each step is written.
        std::vector<double> within;
    } rows[] = {
        {"four routine kinds and refused calls of thousands of hosts",
         {{"jscall, one of more names", false, named("jscall, one of more names")},
          {"open, one of more schemes", false, named("open, one of more schemes")},
          {"not handed to the system, one of more schemes", false, named("not handed to the system, one of more schemes")},
          {"refused a hand-off from a frame of another host, one of more hosts", false,
           named("refused a hand-off from a frame of another host")},
          {calls + ", one of more hosts", true, hosts(calls, false)}},
         {1, 1, 1}},
        {"two kinds that matter, their first hosts refusing every 10 ms",
         {{calls + ", one of more hosts", true, hosts(calls, true)},
          {"a redirect refused, one of more hosts", true, hosts("a redirect refused", true)}},
         {1, 2, 3}},
        {"calls of 26 of the program's operations, each every 10 ms",
         {{"", false, [](size_t) {
               std::vector<std::string> causes;
               for (int operation = 1; operation <= 26; ++operation)
                   causes.push_back("calls operation" + std::to_string(operation));
               return causes;
           }}},
         {1, 1, 1}},
    };
    const std::vector<std::string> steps = {"webView(_:didStartProvisionalNavigation:) | WKWebViewDidStartLoad",
                                            "webView(_:didCommit:) | WKWebViewDidCommit",
                                            "webView(_:didFinish:) | WKWebViewDidFinishLoad"};
    const std::vector<double> loads = {101.0, 110.0, 120.0};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.flood);
        written.clear();
        ViewLines view(budget);
        size_t tick = 0, causes = 0;
        drive({&view}, 100, 130, [&](double at) {
            for (const auto& kind : row.kinds)
                for (const auto& cause : kind.causes(tick)) {
                    view.tell(PageLine{cause, LogLevel::Info, cause, kind.matters, {}, kind.name, kind.name.empty()}, at);
                    ++causes;
                }
            ++tick;
            for (const double load : loads)
                if (std::abs(at - load) < 0.005)
                    for (const auto& step : steps) view.tell(LogLevel::Info, step, at);
        });
        ASSERT_EQ(tick, 3000u);
        double latest = 0;
        for (size_t s = 0; s < steps.size(); ++s) {
            const auto told = linesWith(steps[s]);
            EXPECT_EQ(told.size(), loads.size()) << steps[s] << " of one load summed with the next one's";
            for (size_t i = 0; i < std::min(told.size(), loads.size()); ++i) {
                EXPECT_EQ(told[i].text, steps[s]);
                EXPECT_LE(told[i].at, loads[i] + row.within[s] + 1e-6)
                    << steps[s] << " of " << loads[i] << " held back until " << told[i].at;
                latest = std::max(latest, told[i].at - loads[i]);
            }
        }
        size_t counts = 0;
        for (const auto& w : written) {
            EXPECT_EQ(w.text.find(" left out"), std::string::npos) << w.text;
            if (std::find(steps.begin(), steps.end(), counted(w.text).first) == steps.end())
                counts += counted(w.text).second;
        }
        EXPECT_EQ(counts, causes);
        EXPECT_LE(mostInASecond(written), 3u);
        std::printf("%s for 30 s: a load's step written %.2f s late at most\n", row.flood, latest);
    }
}

// A log that takes 0.6 s to take a line (a busy machine, the log's lock held elsewhere): the
// view's next lines, and a repeat of a cause, wait a second from when the log took the line,
// not from when the view gave it, so that no second of the log holds more than the view's 3
// lines or a cause's 2 (on the timers' clock, as the real engine's views are timed).
TEST_F(WebPageLines, ALineHeldOnItsWayToTheLogLetsTheNextOneOutNoSooner) {
    double slowFor = 0;
    platform::Log::setSink([&](LogLevel, const std::string& tag, const std::string& message) {
        if (tag != "webkitgtk") return;
        now += slowFor;
        slowFor = 0;
        written.push_back({now, message});
    });
    ReportTimers timers;
    timers.now = [this] { return now; };
    // Reported by hand below, at the times the timer would fire.
    timers.after = [](double, std::function<void()>) { return std::function<void()>([] {}); };
    auto view = ViewLines::forView(budget, timers);
    now = 100;
    slowFor = 0.6;
    for (int i = 0; i < 6; ++i) {
        const std::string cause = "cause " + std::to_string(i);
        view->tell(PageLine{cause, LogLevel::Warning, cause, false, {}, {}});
    }
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[0].at, 100.6);
    // The view reports at each of these times; the log holds this many lines after each.
    auto reports = [&](const std::vector<std::pair<double, size_t>>& rows) {
        for (const auto& [at, lines] : rows) {
            now = at;
            view->report(at);
            EXPECT_EQ(written.size(), lines) << "at " << at;
        }
    };
    reports({{101.0, 3}, {101.3, 3}, {101.59, 3}, {101.6, 6}});
    EXPECT_LE(mostInASecond(written), 3u);

    // A cause told once, held 0.6 s on its way, then repeated: its sum waits a second from 103.6.
    written.clear();
    now = 103;
    slowFor = 0.6;
    view->tell(LogLevel::Warning, kBack);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].at, 103.6);
    now = 103.7;
    view->tell(LogLevel::Warning, kBack);
    reports({{104.0, 1}, {104.59, 1}, {104.6, 2}});
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[1].text, std::string(kBack));
}

// The refused certificates of a page's frames and requests name each host with its port, 16 of
// them at most in a page; the same hosts at the pages that follow are summed.
TEST_F(WebPageLines, RefusedCertificatesOfAPageNameHostAndPortSixteenAtMost) {
    ViewLines view(budget);
    CertificateTrust trust;
    const size_t toldBefore = CertificateTrust::resourceRefusalsToldForTesting();
    int page = 0;
    auto frame = [](int i) { return "https://127.0.0.1:" + std::to_string(9000 + i) + "/widget?patient=secret"; };
    drive({&view}, 100, 103, [&](double at) {
        if (page == 3 || at + 1e-9 < 100 + page * 0.7) return;
        if (page > 0) trust.pageCommitted();
        ++page;
        for (int i = 0; i < 20; ++i) {
            trust.resourceRefused(view, frame(i), nullptr, G_TLS_CERTIFICATE_EXPIRED);
            trust.resourceRefused(view, frame(i) + "&again", nullptr, G_TLS_CERTIFICATE_EXPIRED);
        }
    });
    std::map<std::string, size_t> told;
    for (const auto& w : written) {
        EXPECT_EQ(w.text.find("secret"), std::string::npos) << w.text;
        EXPECT_EQ(w.text.find("widget"), std::string::npos) << w.text;
        const auto [text, count] = counted(w.text);
        told[text] += count;
    }
    std::map<std::string, size_t> expected;
    for (int i = 0; i < 16; ++i)
        expected["the certificate of 127.0.0.1:" + std::to_string(9000 + i) +
                 " is refused: it has expired (a frame or a request of the page; nothing of it reached its server)"] = 3;
    EXPECT_EQ(told, expected);
    EXPECT_EQ(CertificateTrust::resourceRefusalsToldForTesting() - toldBefore, 48u);
}

}  // namespace
}  // namespace platform::webkitgtk

#endif  // VELMORA_HAVE_WEBKITGTK
