// The log lines a page causes on the WebKitGTK engine, over http and https: a page that loops
// (goes back toward a posted entry every 10 ms, reloads a page of frames whose certificates are
// refused) writes a few lines a second, its repeats summed with their counts.
// Needs a display: ctest runs these under xvfb-run (label "webkitgtk"); elsewhere they skip.
#ifdef VELMORA_HAVE_WEBKITGTK

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/Http.h"
#include "platform/testing/CountedLines.h"
#include "platform/testing/CountingSite.h"
#include "platform/testing/TestServer.h"
#include "platform/tests/WebGtkFixture.h"
#include "platform/web/gtk/CertificateTrust.h"
#include "platform/web/gtk/LoadRecovery.h"

namespace platform {
namespace {

using namespace testing;

struct Line {
    double at;
    std::string text;
};

double realSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

using ::platform::testing::counted;

// The most of these lines in any `seconds` (a line is stamped when the log gets it, which on a
// busy machine may be a while after the view gave it).
size_t mostWithin(const std::vector<Line>& lines, double seconds) {
    size_t most = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto in = std::count_if(lines.begin() + i, lines.end(),
                                      [&](const Line& l) { return l.at < lines[i].at + seconds; });
        most = std::max(most, static_cast<size_t>(in));
    }
    return most;
}

class WebGtkPageLines : public WebGtkFixture, public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override {
        WebGtkFixture::SetUp();
        if (IsSkipped()) return;
        if (GetParam() == "https") {
            ASSERT_TRUE(trustTestCertificate());
        }
        HttpSession::resetForTesting();
        server = makeTestServer(GetParam());
        site.servePages(*server);
        // A page of 20 frames on the refused servers, each host and port once, that loads
        // itself again 0.7 s after it has loaded whole, `left` more times.
        server->Get("/frames", [this](const httplib::Request& req, httplib::Response& res) {
            site.count("GET " + req.path);
            const int left = std::stoi(req.get_param_value("left"));
            std::string frames;
            for (const int port : refusedPorts)
                for (const char* host : {"127.0.0.1", "localhost"})
                    frames += "<iframe src=\"https://" + std::string(host) + ":" + std::to_string(port) + "/widget\"></iframe>";
            res.set_header("Cache-Control", "no-store");
            res.set_content("<html><head><title>frames " + std::to_string(left) +
                                "</title><script>window.onload = function () { if (" + std::to_string(left) +
                                " > 0) setTimeout(function () { location.href = '/frames?left=" +
                                std::to_string(left - 1) + "'; }, 700); };</script></head><body>" + frames +
                                "</body></html>",
                            "text/html");
        });
        server->set_keep_alive_max_count(1);
        const int port = startTestServer(*server, loop);
        ASSERT_GT(port, 0);
        site.base = GetParam() + "://127.0.0.1:" + std::to_string(port);
        platform::Log::setSink([this](LogLevel, const std::string& tag, const std::string& message) {
            if (tag != "webkitgtk") return;
            std::lock_guard<std::mutex> lock(linesMutex);
            lines.push_back({realSeconds(), message});
        });
    }

    void TearDown() override {
        if (HasFailure()) {
            std::lock_guard<std::mutex> lock(linesMutex);
            for (const auto& line : lines) std::fprintf(stderr, "log: %.3f %s\n", line.at, line.text.c_str());
        }
        closeViews();
        platform::Log::setSink({});
        loop.stop();
        for (auto& refused : refusedLoops) refused->stop();
        HttpSession::resetForTesting();
        WebGtkFixture::TearDown();
    }

    // Ten servers whose certificate (expired, of an authority the engine does not trust) the
    // engine refuses, each reached as 127.0.0.1 and as localhost: 20 hosts and ports.
    void startRefusedServers() {
        const auto& ca = TlsTestCa::shared();
        for (int i = 0; i < 10; ++i) {
            auto refused = std::make_unique<httplib::SSLServer>(ca.expiredCertPath.c_str(), ca.keyPath.c_str());
            refused->Get("/widget", [this](const httplib::Request&, httplib::Response& res) {
                ++reachedRefused;
                res.set_content("widget", "text/plain");
            });
            refused->set_keep_alive_max_count(1);
            refusedLoops.push_back(std::make_unique<LocalServerLoop>());
            const int port = startTestServer(*refused, *refusedLoops.back());
            ASSERT_GT(port, 0);
            refusedPorts.push_back(port);
            refusedServers.push_back(std::move(refused));
        }
    }

    std::vector<Line> linesWith(const std::string& part) {
        std::lock_guard<std::mutex> lock(linesMutex);
        std::vector<Line> found;
        for (const auto& line : lines)
            if (line.text.find(part) != std::string::npos) found.push_back(line);
        return found;
    }
    // The sum of the counts of these lines.
    size_t toldWith(const std::string& part) {
        size_t told = 0;
        for (const auto& line : linesWith(part)) told += counted(line.text).second;
        return told;
    }

    CountingSite site{kWait};
    std::mutex linesMutex;
    std::vector<Line> lines;
    std::unique_ptr<httplib::Server> server;
    LocalServerLoop loop;
    std::vector<std::unique_ptr<httplib::Server>> refusedServers;
    std::vector<std::unique_ptr<LocalServerLoop>> refusedLoops;
    std::vector<int> refusedPorts;
    std::atomic<int> reachedRefused{0};
};

// A page that calls history.forward() every 10 ms toward a posted entry (the last of the
// history, so that the engine's moves to it and back never take the page past it): the first
// refusal is written at once, the rest summed into a line a second at most with their counts,
// which add up to the refusals.
TEST_P(WebGtkPageLines, APageGoingForwardEvery10msWritesALineASecondItsRefusalsSummed) {
    auto view = makeView();
    HttpRequest form;
    form.url = site.base + "/form";
    view->load(form);
    ASSERT_TRUE(site.shows(*view, "/form", "/form"));
    evaluate(*view, "document.getElementById('f').submit(); true");
    ASSERT_TRUE(site.shows(*view, "/pay", "paid 1"));
    evaluate(*view, "history.back(); true");
    ASSERT_TRUE(site.shows(*view, "/form", "/form"));

    const std::string refusal = "would send its form again (POST); the page stays";
    const size_t before = webkitgtk::LoadRecovery::goingBackRefusedForTesting();
    auto refusals = [&] { return webkitgtk::LoadRecovery::goingBackRefusedForTesting() - before; };
    const double start = realSeconds();
    evaluate(*view, "window.flood = setInterval(function () { history.forward(); }, 10); true");
    ASSERT_TRUE(waitFor([&] { return refusals() >= 150 || view->url() != site.base + "/form"; }));
    ASSERT_EQ(view->url(), site.base + "/form") << "the page left";
    evaluate(*view, "clearInterval(window.flood); true");
    const double stop = realSeconds();
    // The last ones come summed within a second of the last refusal.
    ASSERT_TRUE(waitFor([&] { return toldWith(refusal) == refusals(); })) << toldWith(refusal) << " of " << refusals();
    EXPECT_EQ(site.counted("POST /pay"), 1) << "a form was sent again";

    const auto told = linesWith(refusal);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(counted(told[0].text).second, 1u) << "the first refusal waited: " << told[0].text;
    EXPECT_LE(told[0].at - start, 5.0) << "the first refusal was not written at once";
    // A line a second: 2 in any 1.5 s at most (half a second for the machine's own delays),
    // and no more than a line for each second of the span and one more.
    EXPECT_LE(mostWithin(told, 1.5), 2u);
    const double span = told.back().at - told.front().at;
    EXPECT_LE(told.size(), static_cast<size_t>(span) + 2);
    std::printf("[%s] history.forward() every 10 ms for %.1f s: %zu refusals, %zu lines over %.1f s\n", GetParam().c_str(),
                stop - start, refusals(), told.size(), span);
}

// A page of 20 frames on hosts whose certificates are refused, loading itself again 0.7 s after
// each load, 15 loads in all: each load tells 16 hosts and ports at most (the bound of a page),
// the same host at the next load is summed, and the view writes 3 of these lines a second at
// most; their counts add up to 16 a load, and no request reached the refused servers.
TEST_P(WebGtkPageLines, APageOfRefusedFramesReloadingWritesAFewLinesASecond) {
    startRefusedServers();
    if (HasFatalFailure()) return;
    const std::string refusedLine = " is refused: ";
    const std::string frameLine = " (a frame or a request of the page; nothing of it reached its server)";
    const size_t before = webkitgtk::CertificateTrust::resourceRefusalsToldForTesting();
    auto view = makeView();
    HttpRequest page;
    page.url = site.base + "/frames?left=14";
    const double start = realSeconds();
    view->load(page);
    // Each load is waited for in turn, so that a busy machine's slow loads have the whole wait
    // each: the 15 together take 14 s on an idle one. A title not yet "frames N" counts as 15
    // left, and a load further on than awaited counts as the one awaited.
    auto left = [&] {
        const std::string title = view->title();
        return title.rfind("frames ", 0) == 0 ? std::atoi(title.c_str() + 7) : 15;
    };
    for (int awaited = 14; awaited >= 0; --awaited)
        ASSERT_TRUE(waitFor([&] { return left() <= awaited; })) << "the page is at \"" << view->title()
                                                                  << "\", awaited \"frames " << awaited << "\"";
    ASSERT_TRUE(waitFor([&] { return !view->isLoading(); }));
    const double stop = realSeconds();
    EXPECT_EQ(site.counted("GET /frames"), 15);
    const size_t refusals = webkitgtk::CertificateTrust::resourceRefusalsToldForTesting() - before;
    EXPECT_EQ(refusals, 15u * 16u) << "a load told another number of hosts than 16 of its 20";
    ASSERT_TRUE(waitFor([&] { return toldWith(frameLine) == refusals; })) << toldWith(frameLine) << " of " << refusals;

    const auto told = linesWith(frameLine);
    std::set<std::string> ports;
    for (const int port : refusedPorts) ports.insert(std::to_string(port));
    std::set<std::string> hosts;
    for (const auto& line : told) {
        const std::string text = counted(line.text).first;
        ASSERT_EQ(text.rfind("the certificate of ", 0), 0u) << text;
        const size_t colon = text.find(':'), refused = text.find(refusedLine);
        ASSERT_NE(refused, std::string::npos) << text;
        const std::string host = text.substr(19, colon - 19), port = text.substr(colon + 1, refused - colon - 1);
        EXPECT_TRUE(host == "127.0.0.1" || host == "localhost") << text;
        EXPECT_EQ(ports.count(port), 1u) << text;
        EXPECT_EQ(text.find("widget"), std::string::npos) << text;
        hosts.insert(host + ":" + port);
    }
    EXPECT_GE(hosts.size(), 16u);
    EXPECT_LE(hosts.size(), 20u);
    // 3 lines a second: 6 in any 1.5 s at most (half a second for the machine's own delays),
    // and no more than 3 for each second of the span and 3 more.
    EXPECT_LE(mostWithin(told, 1.5), 6u);
    const double span = told.back().at - told.front().at;
    EXPECT_LE(told.size(), 3 * static_cast<size_t>(span) + 3);
    EXPECT_EQ(reachedRefused.load(), 0);
    std::printf("[%s] 20 refused frames loaded 15 times in %.1f s: %zu refusals told in %zu lines over %.1f s, %zu in a "
                "second at most, %zu hosts named\n",
                GetParam().c_str(), stop - start, refusals, told.size(), span, mostWithin(told, 1), hosts.size());
}

// A page that sends its main frame to a host whose certificate is refused every 50 ms (each
// refused, the page staying): the first refusal is written at once, the rest summed into a line
// a second at most, as every line a page causes.
TEST_P(WebGtkPageLines, APageSendingItsMainFrameToARefusedHostAgainAndAgainWritesALineASecond) {
    startRefusedServers();
    if (HasFatalFailure()) return;
    auto view = makeView();
    HttpRequest page;
    page.url = site.base + "/form";
    view->load(page);
    ASSERT_TRUE(site.shows(*view, "/form", "/form"));
    // No CA is added: "its authority is not trusted, it has expired (VELMORA_CA_BUNDLE ...)".
    const std::string refusal = "the certificate of 127.0.0.1 is refused: its authority is not trusted, it has expired";
    const double start = realSeconds();
    evaluate(*view, "window.flood = setInterval(function () { location.href = 'https://127.0.0.1:" +
                        std::to_string(refusedPorts[0]) + "/widget'; }, 50); true");
    ASSERT_TRUE(waitFor([&] { return toldWith(refusal) >= 30; })) << toldWith(refusal);
    evaluate(*view, "clearInterval(window.flood); true");
    EXPECT_EQ(view->url(), site.base + "/form") << "the page left";
    // Quiet for a second and more: whatever was summed is written by then.
    size_t seen = 0;
    ASSERT_TRUE(waitFor([&] {
        const size_t now = linesWith(refusal).size();
        if (now != seen) {
            seen = now;
            return false;
        }
        return !linesWith(refusal).empty() && realSeconds() - linesWith(refusal).back().at > 1.5;
    }));
    const auto told = linesWith(refusal);
    EXPECT_EQ(counted(told[0].text).second, 1u) << "the first refusal waited: " << told[0].text;
    EXPECT_LE(told[0].at - start, 5.0) << "the first refusal was not written at once";
    EXPECT_LE(mostWithin(told, 1.5), 2u);
    EXPECT_LE(told.size(), static_cast<size_t>(told.back().at - told.front().at) + 2);
    EXPECT_EQ(reachedRefused.load(), 0);
}

// A page's flood: `tell` gives the view its causes every 5 ms on the engine's loop (with how many
// times it was called before), for as long as the flood lives.
class PageFlood {
public:
    PageFlood(WebView& view, std::function<void(WebView&, int n)> tell)
        : view_(view), tell_(std::move(tell)), source_(g_timeout_add(5, &PageFlood::fire, this)) {}
    ~PageFlood() { g_source_remove(source_); }
    PageFlood(const PageFlood&) = delete;
    PageFlood& operator=(const PageFlood&) = delete;
    int told = 0;

private:
    static gboolean fire(gpointer data) {
        auto* self = static_cast<PageFlood*>(data);
        self->tell_(self->view_, self->told++);
        return G_SOURCE_CONTINUE;
    }
    WebView& view_;
    std::function<void(WebView&, int)> tell_;
    guint source_;
};

// A view flooded with lines of causes of its page's making (a new one every 5 ms, each 1 KB and
// more) while its page's process ends: routine ones (as the application's lines of a page's
// calls to made-up names would be), or ones that matter of a kind a page can multiply (as the
// application's lines of calls refused to frames of hundreds of hosts would be). The end is
// written within the bound's promise (a few seconds; 10 here, for a busy machine's delays), not
// behind the hundreds of causes the view holds, nor among those it leaves out.
TEST_P(WebGtkPageLines, APagesProcessEndIsToldInTimeWhateverItsViewFloods) {
    for (const bool hosts : {false, true}) {
        SCOPED_TRACE(hosts ? "refused calls of hundreds of hosts" : "made-up calls");
        auto view = makeView();
        HttpRequest page;
        page.url = site.base + "/after";
        view->load(page);
        ASSERT_TRUE(site.shows(*view, "/after", "/after"));
        PageFlood flood(*view, [hosts](WebView& flooded, int n) {
            if (hosts) {
                const std::string cause = "refused a call from a page of another host 10.1." + std::to_string(n) + ".1";
                flooded.tellPageLine(PageLine{cause, LogLevel::Info, cause + " " + std::string(2000, 'x'), true, {},
                                              "refused a call from a page of another host, one of more hosts"});
            } else {
                const std::string cause = "a made-up call " + std::to_string(n);
                flooded.tellPageLine(PageLine{cause, LogLevel::Info, cause + " " + std::string(2000, 'x'), false, {}, {}});
            }
        });
        // More causes than the view holds wait before the end comes.
        ASSERT_TRUE(waitFor([&] { return flood.told >= 400; }));
        const std::string end = "the page's process was terminated through the engine's API";
        const size_t endsBefore = linesWith(end).size();
        const double ended = realSeconds();
        dynamic_cast<WebKitGtkEngine&>(view->engine()).terminatePageProcessForTesting();
        ASSERT_TRUE(waitFor([&] { return linesWith(end).size() > endsBefore; })) << "the end was held back";
        const double late = linesWith(end)[endsBefore].at - ended;
        EXPECT_LE(late, 10.0);
        for (const std::string flooded : {"a made-up call", "refused a call"})
            for (const auto& line : linesWith(flooded)) EXPECT_LE(line.text.size(), 1024u + 30) << line.text.substr(0, 40);
        std::printf("[%s] %d causes flooded; the process end written %.1f s after it came\n", GetParam().c_str(),
                    flood.told, late);
        // What the view holds is written as it goes, not into the next row's second.
        closeViews();
    }
}

// A view flooded with causes of its page's making (a new one of each kind every 5 ms, each 2 KB
// and more: calls of made-up names, hand-offs of made-up schemes, unhanded schemes, refused
// hand-offs and refused calls of hundreds of hosts, as the application's lines of them would
// be) while a page loads in it: the load's end, which the view's delegate tells as the
// application's does, is written within the bound's second (and four more for a busy
// machine's delays), not behind the 16 causes of each kind told by name and their sums.
TEST_P(WebGtkPageLines, AViewsOwnLineIsToldInTimeWhateverKindsItsPageFloods) {
    auto view = makeView();
    HttpRequest page;
    page.url = site.base + "/after";
    view->load(page);
    ASSERT_TRUE(site.shows(*view, "/after", "/after"));
    const std::string finished = "webView(_:didFinish:) | WKWebViewDidFinishLoad";
    // Tells the load's end as the application's delegate does, and when.
    struct Finishing : GtkRecorder {
        std::string line;
        double toldAt = 0;
        void didFinishNavigation(WebView& view, const Navigation& navigation) override {
            GtkRecorder::didFinishNavigation(view, navigation);
            toldAt = realSeconds();
            view.tellPageLine(PageLine{line, LogLevel::Info, line, false, {}, {}});
        }
    };
    auto finishing = std::make_shared<Finishing>();
    finishing->line = finished;
    view->setNavigationDelegate(finishing);
    PageFlood flood(*view, [](WebView& flooded, int count) {
        const std::string n = std::to_string(count);
        for (const std::string kind : {"jscall, one of more names", "open, one of more schemes",
                                       "not handed to the system, one of more schemes",
                                       "refused a hand-off from a frame of another host, one of more hosts"}) {
            const std::string cause = kind + " " + n;
            flooded.tellPageLine(PageLine{cause, LogLevel::Info, cause + " " + std::string(2000, 'x'), false, {}, kind});
        }
        const std::string refused = "refused a call from a page of another host 10.2." + n + ".1";
        flooded.tellPageLine(PageLine{refused, LogLevel::Info, refused + " " + std::string(2000, 'x'), true, {},
                                      "refused a call from a page of another host, one of more hosts"});
    });
    // Hundreds of causes of each kind before the load.
    ASSERT_TRUE(waitFor([&] { return flood.told >= 200; }));
    page.url = site.base + "/next";
    view->load(page);
    ASSERT_TRUE(waitFor([&] { return finishing->toldAt > 0; })) << "the load did not finish";
    ASSERT_TRUE(waitFor([&] { return !linesWith(finished).empty(); })) << "the load's end was never written";
    const double late = linesWith(finished)[0].at - finishing->toldAt;
    EXPECT_LE(late, 1.0 + 4.0) << "the load's end was held back";
    std::printf("[%s] %d causes of each of five kinds flooded; the load's end written %.1f s after it came\n",
                GetParam().c_str(), flood.told, late);
}

INSTANTIATE_TEST_SUITE_P(WebGtkOverHttpAndHttps, WebGtkPageLines, ::testing::Values("http", "https"));

}  // namespace
}  // namespace platform

#endif  // VELMORA_HAVE_WEBKITGTK
