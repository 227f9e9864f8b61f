// Who fills the log is no page's choice: the application on the real engine, its log written to
// a file through the log's bounds as in a live run (no sink), over http and https. The log's
// causes are the program and each site's pages: another site's frames making the program write
// a line again and again, another site's page calling operations every 20 ms, or 30 popups of
// another site that come and go, each take only that site's share, and the portal's lines and
// the program's are all written. Needs a display: ctest runs it on one of its own (label
// "webkitgtk"); elsewhere it skips.
#ifdef VELMORA_HAVE_WEBKITGTK

#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/AppConfig.h"
#include "app/DemoPortal.h"
#include "app/ExtraViewController.h"
#include "app/tests/AppTestFixture.h"
#include "app/tests/RealEnginePortal.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/maker/UserDefaultKey.h"
#include "platform/testing/TestServer.h"
#include "platform/web/PageLines.h"

namespace app {
namespace {

constexpr double kShareWait = 120.0;  // real seconds; every wait below is bounded by it

// The portal on 127.0.0.1 over the scheme of the test: its login page; its main page, which
// holds another site's frame ("localhost") that asks for alerts and confirms without end once
// told to, and calls an operation every 500 ms once told to. Another site's pages (the same
// server as "localhost"): a page that calls 40 names and hands off 20 schemes of its own making,
// each through a frame of its own; and a gateway's page that calls 6 operations in turn, every
// 20 ms, each with a value of its own, once told to.
class AppWebGtkLogShare : public testing::RealEnginePortal {
protected:
    bool readsTheLog() const override { return true; }

    void SetUp() override {
        RealEnginePortal::SetUp();
        if (!portalServed()) return;
        // Standard error to a file, as a run's log: every line passes the log's bounds.
        platform::Log::setSink({});
        platform::Log::flush();
        path = platform::fs::joinPath(testRoot, "stderr.txt");
        std::fflush(stderr);
        saved = ::dup(STDERR_FILENO);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
        // The log's bounds start afresh, as in a new program.
        platform::Log::setTimeForTesting({});
    }

    void TearDown() override {
        platform::UserDefaults::standard().setWriteObserver({});
        RealEnginePortal::TearDown();
        platform::Log::flushAll();
        if (saved >= 0) {
            ::dup2(saved, STDERR_FILENO);
            ::close(saved);
        }
    }

    void serve(httplib::Server& s) override {
        s.Get("/mobile/login", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><head><title>login</title></head></html>", "text/html");
        });
        s.Get("/mobile/login/index", [this](const httplib::Request&, httplib::Response& res) {
            const std::string frame = GetParam() + "://localhost:" + std::to_string(port) + "/asks";
            res.set_content("<html><head><title>main</title><script>var loaded = 0, n = 0;"
                            "window.onmessage = function () { ++loaded; };"
                            "function calls() { setInterval(function () {"
                            " location.href = 'jscall://storeHospitalCdWithHospitalCd?hospitalCd=c' + (++n); }, 500); }"
                            // A call whose line says which it was (a map's keys), each from a frame of its own, so
                            // that the page's own navigations (the popups' openings) are not replaced by them.
                            "function mapCalls() { setInterval(function () {"
                            " var f = document.createElement('iframe'); f.style.display = 'none';"
                            " f.src = 'jscall://showOpenMapWithMapInfoDic?mapInfoDic=' +"
                            " encodeURIComponent('{\"c' + (++n) + '\":0}');"
                            " document.body.appendChild(f); setTimeout(function () { f.remove(); }, 2000); }, 500); }"
                            "</script></head><body><iframe src=\"" + frame + "\"></iframe></body></html>",
                            "text/html");
        });
        s.Get("/asks", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><body><script>parent.postMessage('frame loaded', '*');"
                            "window.onmessage = function () { setInterval(function () {"
                            " for (var i = 0; i < 10; ++i) { alert('a' + i); confirm('c' + i); } }, 5); };"
                            "</script></body></html>",
                            "text/html");
        });
        s.Get("/sheet", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><head><title>sheet</title></head></html>", "text/html");
        });
        s.Get("/causes", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><head><title>causes</title></head><body><script>"
                            "function frame(src) { var f = document.createElement('iframe'); f.style.display = 'none';"
                            " f.src = src; document.body.appendChild(f); }"
                            "for (var i = 0; i < 40; ++i) frame('jscall://made' + i + 'Name');"
                            "for (var i = 0; i < 20; ++i) frame('made' + i + ':x');"
                            "document.title = 'asked';</script></body></html>",
                            "text/html");
        });
        s.Get("/gateway", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><head><title>gateway</title><script>var n = 0;"
                            "var calls = ['sendDeviceTokenWithCallBackFn?callBackFn=g',"
                            " 'executeScreenRotateWithOrientation?orientation=o',"
                            " 'sendIsInHospitalWithCallBackFn?callBackFn=h', 'sendCurrentAreaWithCallBackFn?callBackFn=a',"
                            " 'sendVelmoraVersionInfoWithCallBackFn?callBackFn=v',"
                            " 'requestSpeakOutWithSpeakMessage?speakMessage=s'];"
                            "function flood() { setInterval(function () { ++n;"
                            " location.href = 'jscall://' + calls[n % 6] + n; }, 20); }"
                            "</script></head><body></body></html>",
                            "text/html");
        });
    }

    bool waitFor(const std::function<bool()>& done) { return main().runUntil(done, kShareWait); }

    // The portal's map calls that reached the program, by their key ("c12"), as the engine handed
    // them over.
    void recordMapCalls() {
        platform::WebView::addObserver([this](platform::WebView&, const platform::WebJournalEntry& entry) {
            if (entry.kind != platform::WebJournalEntry::Kind::ActionPolicy ||
                entry.url.rfind("jscall://showOpenMapWithMapInfoDic", 0) != 0)
                return;
            const size_t at = entry.url.find("%22c");
            if (at == std::string::npos) return;
            const size_t end = entry.url.find("%22", at + 4);
            mapCalls.push_back("c" + entry.url.substr(at + 4, end - at - 4));
        });
    }
    // Whether each map call's own line is in the log, once.
    void expectEveryMapCallsLine(const std::vector<std::string>& lines) {
        for (const auto& key : mapCalls) {
            size_t n = 0;
            for (const auto& line : lines)
                n += line.find("showOpenMap(mapInfoDic:)") != std::string::npos &&
                     line.find("\"" + key + "\"") != std::string::npos;
            EXPECT_EQ(n, 1u) << key << " is not in the log";
        }
    }
    platform::Json evaluate(platform::WebView& view, const std::string& script) {
        return evaluateIn(view, script, kShareWait);
    }

    // The main page in the main view, its frame loaded.
    std::shared_ptr<platform::WebView> launchToTheMainPage() {
        launch();
        auto controller = mainController();
        auto web = controller ? controller->wvMain.lock() : nullptr;
        if (!web) return nullptr;
        const std::string mainPage = base + "/mobile/login/index";
        if (!waitFor([&] { return web->url() == base + "/mobile/login" && !web->isLoading(); })) return nullptr;
        evaluate(*web, "location.href = '" + mainPage + "'; true");
        if (!waitFor([&] { return web->url() == mainPage && evaluate(*web, "loaded === 1") == true; })) return nullptr;
        return web;
    }

    // The whole log's burst spent, as a long flood would have spent it: 500 lines of a site's
    // pages, each its own (the same line again would be summed).
    static void spendTheBurst() {
        for (int i = 0; i < 500; ++i)
            platform::PageLines::writeOut(platform::PageLines::Line(platform::LogLevel::Info, "spent " + std::to_string(i),
                                                                    {}, "spender.example"));
    }

    // What the log holds is written first (the sums not yet due among them), as at the end.
    std::vector<std::string> logLines() {
        platform::Log::flushAll();
        const std::string text = platform::textOf(platform::fs::readFile(path).value_or(platform::Bytes{}));
        std::vector<std::string> lines;
        for (size_t start = 0; start < text.size();) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }
    static size_t countOf(const std::vector<std::string>& lines, const std::string& part) {
        size_t n = 0;
        for (const auto& line : lines) n += line.find(part) != std::string::npos;
        return n;
    }
    // How many times lines that hold this text were given: a line once, a sum its count
    // ("LINE (N times)").
    static size_t timesOf(const std::vector<std::string>& lines, const std::string& part) {
        size_t n = 0;
        for (const auto& line : lines) {
            if (line.find(part) == std::string::npos) continue;
            const size_t open = line.rfind(" (");
            if (line.ends_with(" times)") && open != std::string::npos)
                n += std::stoul(line.substr(open + 2));
            else
                ++n;
        }
        return n;
    }
    static size_t countEnding(const std::vector<std::string>& lines, const std::string& end) {
        size_t n = 0;
        for (const auto& line : lines) n += line.ends_with(end);
        return n;
    }
    // The log's end, and every line that counts what was left out, whole.
    void printTail(const std::vector<std::string>& lines) {
        for (size_t i = lines.size() > 60 ? lines.size() - 60 : 0; i < lines.size(); ++i)
            std::fprintf(stdout, "log: %s\n", lines[i].substr(0, 200).c_str());
        for (const auto& line : lines)
            if (line.rfind("[W] log: ", 0) == 0) std::fprintf(stdout, "count: %s\n", line.c_str());
    }

    std::string path;
    int saved = -1;
    std::vector<std::string> mapCalls;
};

// Another site's frame in the portal's page asks for alerts and confirms without end while a
// sheet is shown over the page (each one a line of the program's that cannot present it), and
// the portal's page calls an operation every 500 ms: every line of the portal's calls is in the
// log. The whole log's burst is spent first, as a long flood would have spent it.
TEST_P(AppWebGtkLogShare, AnotherSitesAlertsUnderASheetLeaveEveryLineOfThePortalsCalls) {
    std::vector<std::string> stored;
    platform::UserDefaults::standard().setWriteObserver(
        [&stored](const std::string& key, const std::optional<platform::Json>& value) {
            if (key == platform::USER_DEFAULT_KEY::STORE_HOSPITAL_CD && value && value->is_string())
                stored.push_back(value->get<std::string>());
        });
    auto web = launchToTheMainPage();
    ASSERT_TRUE(web);
    auto controller = mainController();
    controller->openExtraView({base + "/sheet"});
    auto sheet = waitForPopup(controller, kShareWait);
    ASSERT_TRUE(sheet);
    spendTheBurst();
    evaluate(*web, "frames[0].postMessage('ask', '*'); calls(); true");
    // Six seconds of it, twelve calls.
    ASSERT_TRUE(waitFor([&] { return stored.size() >= 12; })) << stored.size() << " calls";
    const auto lines = logLines();
    EXPECT_GT(countOf(lines, "cannot present"), 0u) << "the alerts were not asked for";
    for (const auto& code : stored)
        EXPECT_EQ(countEnding(lines, "storeHospitalCd(hospitalCd:) | " + code), 1u) << code << " is not in the log";
    if (HasFailure()) printTail(lines);
    std::printf("%zu calls, %zu lines that cannot present, %zu lines in all\n", stored.size(),
                countOf(lines, "cannot present"), lines.size());
}

// With the whole log's burst spent, the gateway's page (another site) in the popup calls its 6
// operations in turn every 20 ms, each with a value of its own (lines of their own at several
// places: its calls' lines and the operations'), while the portal's page calls an operation every
// 500 ms (within its share: the call's own line and the bridge's lines summed): the gateway's
// pages are one cause however many places they reach, and every line of the portal's calls is in
// the log.
TEST_P(AppWebGtkLogShare, AnotherSitesPageCallingItsOperationsLeavesEveryLineOfThePortalsCalls) {
    recordMapCalls();
    const std::string gateway = GetParam() + "://localhost:" + std::to_string(port);
    platform::EditionSettings::shared().set(AppConfig::kPaymentGatewayHostKey, platform::Json(gateway));
    auto web = launchToTheMainPage();
    ASSERT_TRUE(web);
    auto controller = mainController();
    evaluate(*web, "location.href = 'jscall://showPopupUrlWithStrUrl?strUrl=' + encodeURIComponent('" + gateway +
                       "/gateway') + '&strMethod=get&strParameters='; true");
    auto popup = waitForPopup(controller, kShareWait);
    ASSERT_TRUE(popup);
    auto page = popup->wvExtra.lock();
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitFor([&] { return page->title() == "gateway" && !page->isLoading(); }));
    spendTheBurst();
    evaluate(*page, "flood(); true");
    evaluate(*web, "mapCalls(); true");
    // Ten seconds of it, twenty calls: two of the intervals in which the lines of the portal's
    // calls were left out when each code place had a share of its own.
    ASSERT_TRUE(waitFor([&] { return mapCalls.size() >= 20; })) << mapCalls.size() << " calls";
    const auto lines = logLines();
    EXPECT_GT(countOf(lines, "sendDeviceToken(callBackFn:) | g"), 0u) << "the gateway did not call";
    EXPECT_GT(countOf(lines, "[W] log: "), 0u) << "the gateway's lines were not bounded";
    expectEveryMapCallsLine(lines);
    if (HasFailure()) printTail(lines);
    std::printf("%zu calls, %zu lines in all\n", mapCalls.size(), lines.size());
}

// With the whole log's burst spent, the portal's page opens 30 popups of another site one after
// another, each of whose pages calls 40 names and hands off 20 schemes of its own making, and each
// is closed while its view still holds what they caused; the portal's page calls an operation
// every 500 ms meanwhile. The popups' site is one cause however many of its views come and go:
// every line of the portal's (its 30 popups' openings among them) and every line of the program's
// own (each popup's closing) is in the log, and the whole log keeps its rate.
TEST_P(AppWebGtkLogShare, ThirtyPopupsOfAnotherSiteLeaveThePortalsAndTheProgramsLines) {
    recordMapCalls();
    auto web = launchToTheMainPage();
    ASSERT_TRUE(web);
    auto controller = mainController();
    const std::string other = GetParam() + "://localhost:" + std::to_string(port);
    spendTheBurst();
    evaluate(*web, "mapCalls(); true");
    const auto from = std::chrono::steady_clock::now();
    for (int i = 0; i < 30; ++i) {
        SCOPED_TRACE(i);
        evaluate(*web, "location.href = 'jscall://showPopupUrlWithStrUrl?strUrl=' + encodeURIComponent('" + other +
                           "/causes') + '&strMethod=get&strParameters='; true");
        auto popup = waitForPopup(controller, kShareWait);
        ASSERT_TRUE(popup);
        auto page = popup->wvExtra.lock();
        ASSERT_TRUE(waitFor([&] { return page->title() == "asked"; }));
        // The engine asks about the frames' navigations: a round trip of the page's.
        evaluate(*page, "true");
        popup->dismiss(false);
        ASSERT_TRUE(waitFor([&] { return controller->presentedViewController() == nullptr; }));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    const auto lines = logLines();
    // The same line each time: once, then summed.
    EXPECT_EQ(timesOf(lines, "showPopupUrl(strUrl:strMethod:strParameters:)"), 30u);
    EXPECT_EQ(timesOf(lines, "viewWillDisappear(_:)"), 30u) << "the program's own lines as the popups went";
    expectEveryMapCallsLine(lines);
    // The burst (spent before the popups) and 10 a second since the launch, and a count line
    // every 5 s.
    EXPECT_LE(lines.size(), 500u + static_cast<size_t>(11 * (seconds + 10))) << lines.size() << " in " << seconds << " s";
    if (HasFailure()) printTail(lines);
    std::printf("30 popups in %.1f s: %zu lines, %zu calls\n", seconds, lines.size(), mapCalls.size());
}

INSTANTIATE_TEST_SUITE_P(AppWebGtkOverHttpAndHttps, AppWebGtkLogShare, ::testing::Values("http", "https"));

}  // namespace
}  // namespace app

#endif  // VELMORA_HAVE_WEBKITGTK
