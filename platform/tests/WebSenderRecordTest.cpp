// The real engine's record of who can have sent a navigation, and of the calls on their way
// where the request names the sender. Pure bookkeeping: no display needed.
#ifdef VELMORA_HAVE_WEBKITGTK

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Log.h"
#include "platform/web/gtk/SenderRecord.h"

namespace platform::webkitgtk {
namespace {

constexpr const char* kPortal = "https://127.0.0.1:8443";

// Each step: "commit URL" (the main frame) or "frame URL" (another frame's document).
struct Steps {
    const char* name;
    std::vector<std::string> steps;
    std::optional<std::string> sender;
};

void playSteps(SenderRecord& record, const std::vector<std::string>& steps) {
    for (const auto& step : steps) {
        const size_t space = step.find(' ');
        const std::string what = step.substr(0, space), url = step.substr(space + 1);
        if (what == "commit") record.mainFrameCommitted(url);
        else record.frameDocument(url);
    }
}

TEST(WebSenderRecord, TheSenderIsCertainOnlyWhileEveryDocumentIsOfTheMainFramesOrigin) {
    const Steps cases[] = {
        {"nothing committed yet", {}, std::nullopt},
        {"the portal page", {"commit https://127.0.0.1:8443/portal"}, kPortal},
        {"its default port and upper case",
         {"commit HTTPS://Portal.Example:443/a", "frame https://portal.example/b"},
         "https://portal.example"},
        {"frames the page made and frames of its own origin",
         {"commit https://127.0.0.1:8443/portal", "frame about:blank", "frame about:srcdoc", "frame ABOUT:BLANK#x",
          "frame data:text/html,<p>x</p>", "frame blob:https://127.0.0.1:8443/5f1c", "frame https://127.0.0.1:8443/inner"},
         kPortal},
        {"a frame of another host", {"commit https://127.0.0.1:8443/portal", "frame https://localhost:8443/w"}, std::nullopt},
        {"a frame of another port or scheme",
         {"commit https://127.0.0.1:8443/portal", "frame http://127.0.0.1:8443/w"},
         std::nullopt},
        {"a blob of another origin",
         {"commit https://127.0.0.1:8443/portal", "frame blob:https://localhost:8443/5f1c"},
         std::nullopt},
        {"a frame without a web origin (the PDF viewer, a file)",
         {"commit https://127.0.0.1:8443/portal", "frame webkit-pdfjs-viewer://pdfjs/web/viewer.html"},
         std::nullopt},
        {"about: pages other than blank and srcdoc", {"commit https://127.0.0.1:8443/portal", "frame about:blankx"}, std::nullopt},
        {"the next commit forgets the frames of the page before",
         {"commit https://127.0.0.1:8443/portal", "frame https://localhost:8443/w", "commit https://127.0.0.1:8443/next"},
         kPortal},
        {"another site's page itself", {"commit https://localhost:8443/page"}, "https://localhost:8443"},
        {"a main frame without a web origin", {"commit https://127.0.0.1:8443/portal", "commit about:blank"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = SenderRecord::forView();
        playSteps(*record, c.steps);
        EXPECT_EQ(record->certainSender(), c.sender);
    }
}

// Windows can navigate one another: a view is certain only while every window of its group,
// closed or not, holds only its origin.
TEST(WebSenderRecord, WindowsOpenedFromAViewCountForEachOtherForTheirLives) {
    auto opener = SenderRecord::forView();
    opener->mainFrameCommitted("https://127.0.0.1:8443/portal");
    int openerChanges = 0;
    opener->setChangeHandler([&] { ++openerChanges; });
    auto child = SenderRecord::openedBy(*opener);
    // Its first, blank document is the opener's.
    EXPECT_EQ(child->certainSender(), kPortal);
    child->mainFrameCommitted("https://127.0.0.1:8443/popup");
    EXPECT_EQ(opener->certainSender(), kPortal);

    child->frameDocument("https://localhost:8443/ad");
    EXPECT_EQ(opener->certainSender(), std::nullopt);
    EXPECT_EQ(child->certainSender(), std::nullopt);
    EXPECT_GE(openerChanges, 2) << "the opener hears of its windows' changes";

    // Closed, it still counts; a new page in the opener does not make it certain.
    child.reset();
    opener->mainFrameCommitted("https://127.0.0.1:8443/next");
    EXPECT_EQ(opener->certainSender(), std::nullopt);

    // A window of another site makes its opener uncertain.
    auto plain = SenderRecord::forView();
    plain->mainFrameCommitted("https://127.0.0.1:8443/portal");
    auto foreignWindow = SenderRecord::openedBy(*plain);
    foreignWindow->mainFrameCommitted("https://localhost:8443/page");
    EXPECT_EQ(plain->certainSender(), std::nullopt);
}

// A window opened while its opener's group holds another origin's document may have been
// opened, and written into, by that document: it counts as another origin until it commits a
// document of its own, whatever its opener's page does meanwhile.
TEST(WebSenderRecord, AWindowOpenedBesideAnotherOriginsDocumentIsForeignUntilItCommits) {
    auto gateway = SenderRecord::forView();
    gateway->mainFrameCommitted("https://127.0.0.1:8443/pay");
    gateway->frameDocument("https://localhost:8443/issuer");
    auto written = SenderRecord::openedBy(*gateway);
    EXPECT_EQ(written->certainSender(), std::nullopt);
    gateway->mainFrameCommitted("https://127.0.0.1:8443/next");
    EXPECT_EQ(written->certainSender(), std::nullopt) << "the issuer's window is taken for the gateway's";
    EXPECT_EQ(gateway->certainSender(), std::nullopt);
    EXPECT_FALSE(gateway->certainOnceCommitted("https://127.0.0.1:8443/again"));
    // Its own page of the gateway's origin: the group is of one origin again.
    written->mainFrameCommitted("https://127.0.0.1:8443/receipt");
    EXPECT_EQ(written->certainSender(), kPortal);
    EXPECT_EQ(gateway->certainSender(), kPortal);

    // Opened while the group is of one origin, a window starts as its opener's page.
    auto portal = SenderRecord::forView();
    portal->mainFrameCommitted("https://127.0.0.1:8443/portal");
    EXPECT_EQ(SenderRecord::openedBy(*portal)->certainSender(), kPortal);
}

// What the log names for a view that is not certain: the first document of another origin in
// its group, by its host and port, never its path (a document without a web origin by its
// scheme).
TEST(WebSenderRecord, TheOtherOriginIsNamedByItsHostAndPort) {
    struct Case {
        const char* name;
        std::vector<std::string> steps;
        std::string other;
    };
    const Case cases[] = {
        {"one origin", {"commit https://127.0.0.1:8443/portal", "frame about:blank"}, ""},
        {"another site's frame", {"commit https://127.0.0.1:8443/portal", "frame https://Localhost:8443/ad/55512?n=1"},
         "localhost:8443"},
        {"the portal's other port", {"commit https://127.0.0.1:8443/portal", "frame https://127.0.0.1:9443/w"},
         "127.0.0.1:9443"},
        {"the portal's host over http", {"commit https://127.0.0.1/portal", "frame http://127.0.0.1/w"}, "127.0.0.1:80"},
        {"a blob of another origin", {"commit https://127.0.0.1:8443/portal", "frame blob:https://localhost:8443/5f1c"},
         "localhost:8443"},
        {"the PDF viewer",
         {"commit https://127.0.0.1:8443/portal", "frame webkit-pdfjs-viewer://pdfjs/web/viewer.html"},
         "(webkit-pdfjs-viewer:)"},
        {"the first of two", {"commit https://127.0.0.1:8443/portal", "frame https://a.example/", "frame https://b.example/"},
         "a.example:443"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = SenderRecord::forView();
        playSteps(*record, c.steps);
        EXPECT_EQ(record->otherHostAndPort(), c.other);
    }
    // Another window of the group: each names the other.
    auto opener = SenderRecord::forView();
    opener->mainFrameCommitted("https://127.0.0.1:8443/pay");
    auto card = SenderRecord::openedBy(*opener);
    card->mainFrameCommitted("https://card.example/app");
    EXPECT_EQ(opener->otherHostAndPort(), "card.example:443");
    EXPECT_EQ(card->otherHostAndPort(), "127.0.0.1:8443");
}

// What the group will be once the main frame commits the document on its way: the frames of
// the page before no longer count; the other windows still do.
TEST(WebSenderRecord, CertaintyOnceTheNextDocumentCommits) {
    auto view = SenderRecord::forView();
    view->mainFrameCommitted("https://127.0.0.1:8443/portal");
    view->frameDocument("https://localhost:8443/ad");
    EXPECT_TRUE(view->certainOnceCommitted("https://127.0.0.1:8443/next"));
    EXPECT_TRUE(view->certainOnceCommitted("https://localhost:8443/page"));
    EXPECT_FALSE(view->certainOnceCommitted("about:blank"));
    auto window = SenderRecord::openedBy(*view);
    window->mainFrameCommitted("https://localhost:8443/card");
    EXPECT_FALSE(view->certainOnceCommitted("https://127.0.0.1:8443/next")) << "its window holds another origin";
    EXPECT_TRUE(view->certainOnceCommitted("https://localhost:8443/page"));
    EXPECT_FALSE(window->certainOnceCommitted("https://localhost:8443/card2")) << "its opener's frame is still there";
}

class WebCallsOnTheWay : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Log::setSink([this](LogLevel, const std::string& tag, const std::string& message) {
            if (tag == "webkitgtk") lines.push_back(message);
        });
    }
    void TearDown() override { platform::Log::setSink({}); }

    static CallsOnTheWay::Call call(const std::string& url, const std::string& sender) {
        CallsOnTheWay::Call c;
        c.url = url;
        c.sender = sender;
        return c;
    }
    std::vector<std::string> lines;
    // The test's own, so that no other test's lines count against its second.
    std::shared_ptr<PageLines> budget = std::make_shared<PageLines>();
};

// A response is paired with its own request, whatever other requests of the same URL came
// before it; an image or a fetch is never filed and never meets a navigation's response.
TEST_F(WebCallsOnTheWay, EachResponseFindsExactlyItsOwnRequest) {
    CallsOnTheWay calls(budget);
    calls.navigationLetThrough("jscall://a?n=1", NavigationType::LinkActivated, 0);
    EXPECT_TRUE(calls.navigationsPending());
    EXPECT_EQ(calls.file(call("jscall://a?n=1", "https://localhost:8443"), false, false, 0), std::nullopt)
        << "an image of the same URL";
    auto foreign = calls.file(call("jscall://a?n=1", "https://localhost:8443"), true, false, 0);
    auto portal = calls.file(call("jscall://a?n=1", kPortal), true, true, 0);
    ASSERT_TRUE(foreign && portal);
    EXPECT_NE(*foreign, *portal);
    EXPECT_FALSE(calls.navigationsPending());

    auto second = calls.answered(*portal, "jscall://a?n=1");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->sender, kPortal);
    EXPECT_EQ(second->navigationType, NavigationType::Other) << "the one navigation went to the first request";
    auto first = calls.answered(*foreign, "jscall://a?n=1");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->sender, "https://localhost:8443");
    EXPECT_EQ(first->navigationType, NavigationType::LinkActivated);
    EXPECT_TRUE(lines.empty());

    // A response that names no request on the way: its navigation is lost, and says so.
    EXPECT_FALSE(calls.answered(*portal, "jscall://a?n=1")) << "answered once";
    EXPECT_FALSE(calls.answered(200, "tel:0212345678"));
    EXPECT_FALSE(calls.answered(201, "tel:0212345679"));
    ASSERT_TRUE(calls.nextReport());
    EXPECT_LE(*calls.nextReport(), 0) << "told at once";
    EXPECT_EQ(calls.reportLost(0), std::nullopt);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "1 jscall: call(s) are lost: they came back without a request of their own");
    EXPECT_EQ(lines[1], "2 tel: call(s) are lost: they came back without a request of their own");
}

// Other senders flooding their requests lose only their own oldest ones; the application's
// origins lose none. The drops are told summed, by scheme.
TEST_F(WebCallsOnTheWay, AFloodOfOtherSendersDropsNoneOfThePortalsCalls) {
    CallsOnTheWay calls(budget);
    std::vector<int> portal;
    for (int i = 0; i < 30; ++i) {
        portal.push_back(*calls.file(call("jscall://a?n=" + std::to_string(i), kPortal), true, true, 0));
        for (int j = 0; j < 40; ++j) calls.file(call("jscall://flood", "https://localhost:8443"), true, false, 0);
        calls.file(call("tel:flood", ""), true, false, 0);
    }
    EXPECT_EQ(calls.filedCount(), 30u + 64u);
    calls.reportLost(0);
    // The 64 kept are the last filed: 62 jscall: and 2 tel: calls.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "1138 jscall: call(s) of other senders are dropped: more than 64 were on their way at once",
                         "28 tel: call(s) of other senders are dropped: more than 64 were on their way at once"}));
    for (size_t i = 0; i < portal.size(); ++i) {
        auto answered = calls.answered(portal[i], "jscall://a");
        ASSERT_TRUE(answered) << i;
        EXPECT_EQ(answered->url, "jscall://a?n=" + std::to_string(i));
    }
}

// Frames that go at once, 20 every 10 ms, for 26 s: their calls' requests never come; beside
// them, another view loses calls of four schemes, both awaited and filed. However many there
// are, each call is told once, summed by reason and scheme, one report a second at most in each
// view, and never more than 10 lines in a second, all views together.
TEST_F(WebCallsOnTheWay, ABurstOfLostCallsIsToldSummedAndAFewLinesASecond) {
    std::vector<double> times;
    CallsOnTheWay calls(budget), other(budget);
    std::optional<double> due, otherDue;
    size_t made = 0;
    auto report = [&](CallsOnTheWay& view, std::optional<double>& next, double now) {
        if (!next || *next > now + 1e-9) return;
        const size_t before = lines.size();
        next = view.reportLost(now);
        times.insert(times.end(), lines.size() - before, now);
    };
    const std::vector<std::string> schemes = {"sms", "tel", "mailto", "x-partner"};
    for (int tick = 0; tick < 2600; ++tick) {
        const double now = 100 + tick * 0.01;
        report(calls, due, now);
        report(other, otherDue, now);
        for (int i = 0; i < 20; ++i, ++made)
            calls.navigationLetThrough("jscall://a?secret=" + std::to_string(made), NavigationType::Other, now);
        const std::string scheme = schemes[tick % schemes.size()];
        other.navigationLetThrough(scheme + ":0212345678", NavigationType::Other, now);
        other.file(call(scheme + ":0212345679", "https://localhost:8443"), true, false, now);
        due = calls.nextReport();
        otherDue = other.nextReport();
    }
    for (double now = 126; due || otherDue; now += 0.01) {
        ASSERT_LT(now, 300) << "still reporting";
        report(calls, due, now);
        report(other, otherDue, now);
    }
    // Every call is told once, by scheme alone.
    std::map<std::string, size_t> told;
    for (const auto& line : lines) {
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
        EXPECT_EQ(line.find("021234567"), std::string::npos) << line;
        const size_t space = line.find(' ');
        told[line.substr(space + 1, line.find(':') - space - 1)] += std::stoul(line.substr(0, space));
    }
    EXPECT_EQ(told["jscall"], made);
    for (const auto& scheme : schemes) EXPECT_EQ(told[scheme], 2 * 2600u / schemes.size()) << scheme;
    const std::string crowded = " jscall: call(s) are taken as lost: more than 256 awaited their requests at once (their "
                                "frames went before making them; one whose request still comes is served)";
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.size() > crowded.size() && line.compare(line.size() - crowded.size(), crowded.size(), crowded) == 0;
    }));
    // A report a second at most in each view, a line for each reason and scheme.
    EXPECT_LT(lines.size(), 40u * (2 + 4 * 4));
    for (size_t i = 0; i < times.size(); ++i) {
        const auto inSecond = std::count_if(times.begin() + i, times.end(), [&](double t) { return t < times[i] + 1 - 1e-9; });
        ASSERT_LE(inSecond, 10) << "at " << times[i];
    }
}

// Views that lose calls without pause, driven tick by tick as the main loop's timers would
// drive them: at each tick every view whose report is due reports, in the order given (those
// first that would take the log's room first), then `lose` makes each view lose its calls of
// that tick. The lines, each with the scheme it names and when it was written.
struct WrittenLoss {
    double at;
    std::string scheme;
    size_t calls;
};
std::vector<WrittenLoss> driveLosses(std::vector<CallsOnTheWay*> views, const std::vector<std::string>& lines,
                                     double from, double until, const std::function<void(size_t, double)>& lose) {
    std::vector<WrittenLoss> written;
    std::vector<std::optional<double>> due(views.size());
    size_t seen = lines.size();
    auto note = [&](double now) {
        for (; seen < lines.size(); ++seen) {
            const std::string& line = lines[seen];
            const size_t space = line.find(' ');
            written.push_back({now, line.substr(space + 1, line.find(':') - space - 1), std::stoul(line.substr(0, space))});
        }
    };
    for (double now = from; now < until || std::any_of(due.begin(), due.end(), [](auto& d) { return d.has_value(); });
         now += 0.01) {
        if (now > until + 300) {
            ADD_FAILURE() << "still reporting at " << now;
            break;
        }
        for (size_t v = 0; v < views.size(); ++v) {
            if (!due[v] || *due[v] > now + 1e-9) continue;
            due[v] = views[v]->reportLost(now);
            note(now);
        }
        if (now >= until) continue;
        for (size_t v = 0; v < views.size(); ++v) {
            lose(v, now);
            due[v] = views[v]->nextReport();
        }
    }
    return written;
}

// One view alone that loses a call every 50 ms for 10 s (fewer than the 256 awaited at once, so
// all for one reason) sums them into one line a second at most, though the log would take 10:
// its report waits a second after the one before, so its calls, taken as lost from 5 s after
// the first to 5 s after the last, take 11 lines at most.
TEST_F(WebCallsOnTheWay, AViewReportsItsLossesOnceASecondAtMost) {
    CallsOnTheWay calls(budget);
    auto written = driveLosses({&calls}, lines, 100, 110, [&](size_t, double now) {
        if (std::lround(now * 100) % 5 != 0) return;
        calls.navigationLetThrough("jscall://a?secret=" + std::to_string(now), NavigationType::Other, now);
    });
    ASSERT_FALSE(written.empty());
    EXPECT_LE(written.size(), 11u);
    size_t told = 0;
    for (size_t i = 0; i < written.size(); ++i) {
        told += written[i].calls;
        if (i > 0) {
            ASSERT_GE(written[i].at, written[i - 1].at + 1.0 - 1e-9) << "line " << i;
        }
    }
    EXPECT_EQ(told, 200u);
}

// Six views whose pages keep losing calls of two schemes each, for 40 s, want 12 lines a second
// where the log takes 10: were their reports given each second whatever waits, 2 lines more
// would wait at each second. A seventh view loses one call 25 s into the flood, once 40 lines
// would wait so. All views together write no more than 10 lines in any second, every call is
// told once, and the seventh view's line is not kept back by the others' floods: it comes within
// the 5 s wait and the 1 s gap of its call, and a second more for each 10 lines the other views
// gave before it (one report of each, 12 lines: 2 s).
TEST_F(WebCallsOnTheWay, ViewsThatLoseCallsTogetherShareTheLogsBoundAndTakeTurns) {
    constexpr size_t kFlooders = 6;
    std::vector<std::unique_ptr<CallsOnTheWay>> owned;
    std::vector<CallsOnTheWay*> views;
    for (size_t v = 0; v <= kFlooders; ++v) {
        owned.push_back(std::make_unique<CallsOnTheWay>(budget));
        views.push_back(owned.back().get());
    }
    const double lostAt = 125;
    auto written = driveLosses(views, lines, 100, 140, [&](size_t v, double now) {
        if (v == kFlooders) {
            if (std::abs(now - lostAt) < 0.005) views[v]->navigationLetThrough("sms:0212345678", NavigationType::Other, now);
            return;
        }
        // Every 50 ms, a call of each of the view's two schemes.
        if (static_cast<long>(std::lround(now * 100)) % 5 != 0) return;
        for (const char* scheme : {"a", "b"})
            views[v]->navigationLetThrough("x-flood" + std::to_string(v) + scheme + ":0212345679", NavigationType::Other,
                                           now);
    });
    std::map<std::string, size_t> told;
    std::optional<double> smsAt;
    for (const auto& line : written) {
        told[line.scheme] += line.calls;
        if (line.scheme == "sms") smsAt = line.at;
    }
    for (size_t v = 0; v < kFlooders; ++v)
        for (const char* scheme : {"a", "b"}) EXPECT_EQ(told["x-flood" + std::to_string(v) + scheme], 800u) << v << scheme;
    ASSERT_TRUE(smsAt) << "the seventh view's loss was never told";
    EXPECT_EQ(told["sms"], 1u);
    EXPECT_LE(*smsAt, lostAt + 5 + 1 + 2 + 1e-6) << "kept back by the other views' lines";
    for (size_t i = 0; i < written.size(); ++i) {
        const auto inSecond = std::count_if(written.begin() + i, written.end(),
                                            [&](const WrittenLoss& w) { return w.at < written[i].at + 1 - 1e-9; });
        ASSERT_LE(inSecond, 10) << "at " << written[i].at;
    }
}

// Calls of frames that went with the page before are lost, and the log says so by scheme
// alone (the rest of a URL may be personal).
TEST_F(WebCallsOnTheWay, CallsOfThePageBeforeAreLostWithALine) {
    CallsOnTheWay calls(budget);
    calls.navigationLetThrough("jscall://a?secret=1", NavigationType::Other, 0);
    calls.navigationLetThrough("tel:0212345678", NavigationType::Other, 0);
    auto filed = calls.file(call("jscall://b?secret=2", kPortal), true, true, 0);
    ASSERT_TRUE(filed);
    calls.pageChanged();
    EXPECT_FALSE(calls.navigationsPending());
    EXPECT_EQ(calls.reportLost(0), std::nullopt);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("2 jscall: call(s) of the page before are lost", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("1 tel: call(s)", 0), 0u) << lines[1];
    for (const auto& line : lines) {
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
        EXPECT_EQ(line.find("0212345678"), std::string::npos) << line;
    }
}

// A call lost while the page stays (its frame went before its request, or before the engine
// asked about its answer) says so once it has waited kLossWait; one that comes after all says
// that too. Lines already given are not given again when the page changes.
TEST_F(WebCallsOnTheWay, ACallLostWhileThePageStaysIsSaidWithinTheWait) {
    const double wait = 5;
    CallsOnTheWay calls(budget);
    calls.navigationLetThrough("jscall://a?secret=1", NavigationType::Other, 100);
    calls.navigationLetThrough("jscall://late?secret=2", NavigationType::LinkActivated, 100);
    auto unasked = calls.file(call("jscall://b?secret=3", kPortal), true, true, 101);
    auto late = calls.file(call("jscall://c?secret=4", "https://localhost:8443"), true, false, 101);
    EXPECT_EQ(calls.file(call("jscall://image?secret=5", ""), false, false, 101), std::nullopt);
    ASSERT_TRUE(unasked && late);

    EXPECT_EQ(calls.reportLost(100 + wait - 0.5), 100 + wait);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(calls.reportLost(100 + wait), 101 + wait);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("2 jscall: call(s) are lost: their frames went before their requests were made", 0), 0u)
        << lines[0];
    EXPECT_EQ(calls.reportLost(101 + wait), std::nullopt) << "nothing more is awaited; the image never was";
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind("2 jscall: call(s) are lost: their frames went before the engine asked about their answers",
                             0),
              0u)
        << lines[1];

    // Slower than the wait, but not lost after all: served, and the log says so.
    auto request = calls.file(call("jscall://late?secret=2", kPortal), true, true, 200);
    ASSERT_TRUE(request);
    auto served = calls.answered(*late, "jscall://c?secret=4");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->url, "jscall://c?secret=4");
    EXPECT_EQ(calls.reportLost(200), 200 + wait) << "the request filed now";
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "1 jscall: call(s) taken as lost made their requests after all");
    EXPECT_EQ(lines[3], "1 jscall: call(s) taken as lost came back after all; they are served");
    EXPECT_EQ(calls.answered(*request, "jscall://late?secret=2")->navigationType, NavigationType::LinkActivated);

    calls.pageChanged();
    calls.reportLost(300);
    EXPECT_EQ(lines.size(), 4u) << "said once: " << lines.back();
    for (const auto& line : lines) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

// The program stops, or the view goes, with calls on their way: each is said to be lost, once.
TEST_F(WebCallsOnTheWay, CallsStillOnTheirWayAreSaidAtTheStop) {
    {
        CallsOnTheWay calls(budget);
        calls.navigationLetThrough("jscall://a?secret=1", NavigationType::Other, 0);
        calls.file(call("sms:0212345678", kPortal), true, true, 0);
        calls.programStops();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "1 jscall: call(s) on their way are lost: the program stops");
        EXPECT_EQ(lines[1], "1 sms: call(s) on their way are lost: the program stops");
    }
    EXPECT_EQ(lines.size(), 2u) << "said again when the view went: " << lines.back();
    {
        CallsOnTheWay calls(budget);
        calls.navigationLetThrough("jscall://a?secret=1", NavigationType::Other, 0);
    }
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "1 jscall: call(s) on their way are lost: their view went");
}

}  // namespace
}  // namespace platform::webkitgtk

#endif  // VELMORA_HAVE_WEBKITGTK
