// The application on the real engine against a portal the test plays itself, over http and
// https: going back never sends a form again (main view and popup), and a load that the
// page's own call stopped ends as a finished page. Needs a display: ctest runs it on one of
// its own (label "webkitgtk"); elsewhere it skips.
#ifdef VELMORA_HAVE_WEBKITGTK

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <typeinfo>
#include <vector>

#include "app/DemoPortal.h"
#include "app/ExtraViewController.h"
#include "app/QZWebKitFunction.h"
#include "app/tests/AppTestFixture.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/maker/UserDefaultKey.h"
#include "platform/testing/CountingSite.h"
#include "platform/testing/TestServer.h"

namespace app {
namespace {

constexpr double kSiteWait = 120.0;  // real seconds; every wait below is bounded by it

// Every line the log is given while it lives, with when it came: its text's first 200 bytes and
// its length.
struct LogRecord {
    struct Line {
        std::chrono::steady_clock::time_point at;
        size_t bytes;
        std::string head;
    };
    LogRecord() {
        platform::Log::setSink([this](platform::LogLevel, const std::string&, const std::string& message) {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back({std::chrono::steady_clock::now(), message.size(), message.substr(0, 200)});
        });
    }
    ~LogRecord() { platform::Log::setSink({}); }
    // Shown when a row fails: what the log took from `from` to `until` (each line's head).
    void print(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point until) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& w : lines)
            if (w.at >= from && w.at < until)
                std::fprintf(stderr, "log: %.3f s, %zu bytes: %s\n", std::chrono::duration<double>(w.at - from).count(),
                             w.bytes, w.head.substr(0, 160).c_str());
    }
    LogRecord(const LogRecord&) = delete;
    LogRecord& operator=(const LogRecord&) = delete;

    std::mutex mutex;
    std::vector<Line> lines;
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

// The portal, on 127.0.0.1 over the scheme of the test: its login page; the counted site's
// pages (a form, its post and two plain pages); and the hospital's main page, which holds
// another site's frame ("localhost") and an image held until the test ends, so that its load
// is still under way when it calls.
class AppWebGtkSite : public testing::AppTest, public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override {
        AppTest::SetUp();
        if (!useRealEngine()) GTEST_SKIP() << "no display: run under xvfb-run";
        server = platform::testing::makeTestServer(GetParam());
        serve(*server);
        server->set_keep_alive_max_count(1);
        port = platform::testing::startTestServer(*server, loop);
        ASSERT_GT(port, 0);
        site.base = GetParam() + "://127.0.0.1:" + std::to_string(port);
        ASSERT_TRUE(usesEmbeddedPortalHost());
        usePortalAt(site.base);
        site.watchRefusals();
    }

    void TearDown() override {
        platform::UserDefaults::standard().setWriteObserver({});
        {
            std::lock_guard<std::mutex> lock(mutex);
            released = true;
        }
        release.notify_all();
        AppTest::TearDown();
        loop.stop();
    }

    void serve(httplib::Server& s) {
        s.Get("/mobile/login", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><head><title>login</title></head></html>", "text/html");
        });
        site.servePages(s);
        s.Get("/mobile/login/index", [this](const httplib::Request&, httplib::Response& res) {
            const std::string frame = GetParam() + "://localhost:" + std::to_string(port) + "/foreign";
            res.set_content("<html><head><title>main</title><script>var loaded = 0;"
                            "window.onmessage = function () { ++loaded; };"
                            "function cb() { document.title = 'token ' + arguments[0]; }</script></head><body>"
                            "<iframe src=\"" + frame + "\"></iframe><img src=\"/held\"></body></html>",
                            "text/html");
        });
        s.Get("/foreign", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><body><script>parent.postMessage('frame loaded', '*');</script></body></html>",
                            "text/html");
        });
        // Calls native code from another host every 5 ms with a short name of its own making, and
        // every 50 ms with a long one (256 KB), a new one each time.
        s.Get("/flood", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><head><title>flood</title><script>var n = 0, long = 'n'.repeat(262144);"
                            "setInterval(function () { ++n; location.href = 'jscall://call' + n + 'abcdefghijklmn'; },"
                            " 5);"
                            "setInterval(function () { ++n; location.href = 'jscall://' + n + long; }, 50);"
                            "</script></head><body></body></html>",
                            "text/html");
        });
        // The portal's own page calling operations there are none of: every 5 ms one with a short
        // name and a label given twice, from the top page; every second one whose name is a
        // megabyte, through a hidden frame of its own (a top call would be replaced by the next
        // one; more often, the test build's main thread falls behind the engine's messages).
        s.Get("/unknown-flood", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><head><title>unknown</title><script>var n = 0, big = 'l'.repeat(1000000);"
                            "setInterval(function () { ++n; location.href = 'jscall://nothing' + n +"
                            " '?label=1&label=2'; }, 5);"
                            "setInterval(function () { var f = document.createElement('iframe');"
                            " f.style.display = 'none'; f.src = 'jscall://' + (++n) + big + '?label=1';"
                            " document.body.appendChild(f); }, 1000);"
                            "</script></head><body></body></html>",
                            "text/html");
        });
        // Another site's pages that load the next one at once, without end: each loads whole,
        // or each stops its own load once committed, which so fails. A page whose next load was
        // lost (the engine's own cancel of an https load, on a busy machine) asks again each
        // second, so that the loop goes on.
        s.Get("/loop", [this](const httplib::Request&, httplib::Response& res) {
            loaded("/loop");
            res.set_content("<html><head><title>loop</title><script>"
                            "function next() { location.replace('/loop?' + Date.now()); }"
                            "window.onload = function () { setTimeout(next, 0); setInterval(next, 1000); };"
                            "</script></head><body></body></html>",
                            "text/html");
        });
        // Stops its own load once committed, while its image is still on its way, then loads the
        // next one.
        s.Get("/stopped", [this](const httplib::Request&, httplib::Response& res) {
            loaded("/stopped");
            res.set_content("<html><head><title>stopped</title></head><body><img src=\"/slow-image\"><script>"
                            "function next() { location.replace('/stopped?' + Date.now()); }"
                            "setTimeout(function () { window.stop(); setTimeout(next, 10); setInterval(next, 1000); },"
                            " 20);"
                            "</script></body></html>",
                            "text/html");
        });
        s.Get("/slow-image", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock<std::mutex> lock(mutex);
            release.wait_for(lock, std::chrono::milliseconds(300), [this] { return released; });
            res.set_content("late", "text/plain");
        });
        s.Get("/framed-flood", [this](const httplib::Request&, httplib::Response& res) {
            const std::string frame = GetParam() + "://localhost:" + std::to_string(port) + "/flood";
            res.set_content("<html><head><title>framed</title></head><body><iframe src=\"" + frame +
                                "\"></iframe></body></html>",
                            "text/html");
        });
        s.Get("/held", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock<std::mutex> lock(mutex);
            release.wait_for(lock, std::chrono::seconds(300), [this] { return released; });
            res.set_content("late", "text/plain");
        });
    }

    bool waitFor(const std::function<bool()>& done) { return main().runUntil(done, kSiteWait); }

    platform::Json evaluate(platform::WebView& view, const std::string& script) {
        return evaluateIn(view, script, kSiteWait);
    }

    std::shared_ptr<platform::WebView> launchToTheLoginPage() {
        launch();
        auto controller = mainController();
        auto web = controller ? controller->wvMain.lock() : nullptr;
        if (!web) return nullptr;
        if (!site.shows(*web, "/mobile/login", "login")) {
            ADD_FAILURE() << "the login page did not come: " << web->url().value_or("none");
            return nullptr;
        }
        return web;
    }

    // The page, the line its flood writes, and whether that line is one that matters (written
    // again within the 6 s, however many other lines the flood holds in the view).
    struct Flood {
        std::string page;
        std::string marker;
        bool matters;
    };

    // The application on the login page loads each page in turn; six seconds of each page's
    // flood write a bounded number of lines and bytes.
    void expectBoundedFloods(const std::vector<Flood>& floods) {
        auto web = launchToTheLoginPage();
        ASSERT_TRUE(web);
        LogRecord record;
        for (const auto& [page, marker, matters] : floods) {
            SCOPED_TRACE(page);
            // The application loads it: a flooding page may not get to run another script.
            platform::HttpRequest request;
            request.url = page;
            web->load(request);
            // The flood is under way once its first line is told.
            auto refusals = [&, marker = marker] {
                std::lock_guard<std::mutex> lock(record.mutex);
                return std::count_if(record.lines.begin(), record.lines.end(),
                                     [&](const LogRecord::Line& w) { return w.head.find(marker) != std::string::npos; });
            };
            const auto before = refusals();
            if (!waitFor([&] { return refusals() > before; })) {
                std::lock_guard<std::mutex> lock(record.mutex);
                for (size_t i = record.lines.size() > 40 ? record.lines.size() - 40 : 0; i < record.lines.size(); ++i)
                    std::fprintf(stderr, "log: %s\n", record.lines[i].head.c_str());
                FAIL() << "the flood's first line did not come";
            }
            // Six seconds of it, by the real clock.
            const auto from = std::chrono::steady_clock::now();
            const auto until = from + std::chrono::seconds(6);
            waitFor([&] { return std::chrono::steady_clock::now() >= until; });
            size_t lines = 0, bytes = 0;
            {
                std::lock_guard<std::mutex> lock(record.mutex);
                for (const auto& w : record.lines)
                    if (w.at >= from && w.at < until) {
                        ++lines;
                        bytes += w.bytes;
                    }
            }
            // At most 10 page lines a second, and whatever else the program writes: far from the
            // hundreds a second, and megabytes, of a line for every call.
            EXPECT_LE(lines, 6u * 10 + 30) << lines;
            EXPECT_LE(bytes, 90u * 1300) << bytes;
            if (matters) {
                EXPECT_GT(refusals(), before + 1) << "the refusals are summed, not dropped";
            }
            if (HasFailure()) record.print(from, until);
            std::printf("[%s] %zu lines, %zu bytes in 6 s\n", page.c_str(), lines, bytes);
        }
    }

    void loaded(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex);
        ++loads[path];
    }

    int loadsOf(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex);
        return loads[path];
    }

    platform::testing::CountingSite site{kSiteWait};
    std::map<std::string, int> loads;
    std::unique_ptr<httplib::Server> server;
    platform::LocalServerLoop loop;
    int port = 0;
    std::mutex mutex;
    std::condition_variable release;
    bool released = false;
};

// A page reached by a form post is not loaded again by going back (the engine keeps no page
// whole): the page the patient sees stays, and so does the history, so the back button keeps
// being refused there. A back to a page that was no form post, and a pull-to-refresh, load.
TEST_P(AppWebGtkSite, GoingBackNeverSendsAFormAgainInTheMainViewOrThePopup) {
    auto web = launchToTheLoginPage();
    ASSERT_TRUE(web);
    auto controller = mainController();

    // The main view: the page posts its form, moves on, and goes back on its own.
    evaluate(*web, "location.href = '/form'; true");
    ASSERT_TRUE(site.shows(*web, "/form", "/form"));
    evaluate(*web, "document.getElementById('f').submit(); true");
    ASSERT_TRUE(site.shows(*web, "/pay", "paid 1"));
    evaluate(*web, "location.href = '/after'; true");
    ASSERT_TRUE(site.shows(*web, "/after", "/after"));
    ASSERT_TRUE(site.refusedStep(*web, [&] { evaluate(*web, "history.back(); true"); }));
    EXPECT_EQ(web->url(), site.base + "/after");
    EXPECT_TRUE(web->canGoBack());
    evaluate(*web, "location.href = '/next'; true");
    ASSERT_TRUE(site.shows(*web, "/next", "/next"));
    evaluate(*web, "history.back(); true");
    ASSERT_TRUE(site.shows(*web, "/after", "/after"));
    ASSERT_TRUE(web->scrollView()->refreshControl()->simulatePull());
    ASSERT_TRUE(waitFor(
        [&] { return site.counted("GET /after") == 3 && !web->isLoading() && !controller->refreshFlag; }));
    EXPECT_FALSE(controller->loadingIndicator->isAnimating());

    // The popup opens on the application's own form post; its back button goes back.
    controller->openExtraView({site.base + "/pay", "post", "a=2"});
    auto popup = waitForPopup(controller, kSiteWait);
    ASSERT_TRUE(popup);
    std::shared_ptr<platform::WebView> page = popup->wvExtra.lock();
    ASSERT_TRUE(site.shows(*page, "/pay", "paid 2"));
    evaluate(*page, "location.href = '/after'; true");
    ASSERT_TRUE(site.shows(*page, "/after", "/after"));
    ASSERT_TRUE(site.refusedStep(*page, [&] { popup->backAction(); }));
    ASSERT_TRUE(site.refusedStep(*page, [&] { popup->backAction(); }));
    EXPECT_EQ(page->url(), site.base + "/after");
    EXPECT_TRUE(page->canGoBack());
    evaluate(*page, "location.href = '/next'; true");
    ASSERT_TRUE(site.shows(*page, "/next", "/next"));
    popup->backAction();
    ASSERT_TRUE(site.shows(*page, "/after", "/after"));
    EXPECT_EQ(site.counted("GET /after"), 5);
    // Every refused step came before the last page loaded: a form sent again has arrived by now.
    EXPECT_EQ(site.counted("POST /pay"), 2) << "a form was sent again";
    EXPECT_EQ(controller->presentedViewController(), popup);
}

// On a page that holds another site's frame the engine learns who sent a top call only by
// loading it, which stops the page's own load: the views take that as the finished page, with
// the spinner stopped and the finished-page steps run, and the call is still served.
TEST_P(AppWebGtkSite, ALoadThePagesOwnCallStoppedEndsTheSpinnerAndFinishesThePage) {
    std::vector<std::string> stored;
    platform::UserDefaults::standard().setWriteObserver(
        [&stored](const std::string& key, const std::optional<platform::Json>& value) {
            if (key == platform::USER_DEFAULT_KEY::STORE_HOSPITAL_CD && value && value->is_string())
                stored.push_back(value->get<std::string>());
        });
    auto web = launchToTheLoginPage();
    ASSERT_TRUE(web);
    auto controller = mainController();
    const std::string mainPage = "/mobile/login/index?hospitalCd=" + AppConfig::BUILTIN_HOSPITAL_CD();
    const std::vector<std::string> gestures(QZWebKitFunction::kDisableWebGestureScripts.begin(),
                                            QZWebKitFunction::kDisableWebGestureScripts.end());
    auto ranGestureScripts = [&] {
        auto scripts = web->evaluatedScripts();
        return std::search(scripts.begin(), scripts.end(), gestures.begin(), gestures.end()) != scripts.end();
    };

    // The main view, shown by a link and then by a pull-to-refresh (whose commit shows no spinner).
    evaluate(*web, "location.href = '" + mainPage + "'; true");
    for (const bool pulled : {false, true}) {
        SCOPED_TRACE(pulled ? "pulled" : "linked");
        if (pulled) {
            evaluate(*web, "window.earlier = true");
            ASSERT_TRUE(web->scrollView()->refreshControl()->simulatePull());
        }
        ASSERT_TRUE(waitFor([&] {
            return web->url() == site.base + mainPage && evaluate(*web, "!window.earlier && loaded === 1") == true;
        }));
        ASSERT_TRUE(web->isLoading()) << "the image is held";
        EXPECT_EQ(controller->loadingIndicator->isAnimating(), !pulled);
        EXPECT_EQ(controller->refreshFlag, pulled);
        web->clearJournal();
        const std::string code = pulled ? "afterPull" : "afterLink";
        evaluate(*web, "location.href = 'jscall://storeHospitalCdWithHospitalCd?hospitalCd=" + code + "'; true");
        ASSERT_TRUE(waitFor([&] { return !stored.empty() && stored.back() == code; }));
        ASSERT_TRUE(waitFor([&] { return ranGestureScripts(); }));
        EXPECT_FALSE(controller->loadingIndicator->isAnimating());
        EXPECT_FALSE(controller->refreshFlag);
        EXPECT_EQ(controller->isEnableFAB.value(), GetParam() == "https");
        EXPECT_FALSE(controller->velmoraWebviewError.has_value());
        EXPECT_EQ(controller->presentedViewController(), nullptr);
        EXPECT_EQ(web->url(), site.base + mainPage);
    }

    // The popup on the same page: its page's call is answered and its spinner ends.
    platform::UserDefaults::standard().set(platform::USER_DEFAULT_KEY::DEVICE_TOKEN, platform::Json("tok"));
    controller->openExtraView({site.base + mainPage});
    auto popup = waitForPopup(controller, kSiteWait);
    ASSERT_TRUE(popup);
    std::shared_ptr<platform::WebView> page = popup->wvExtra.lock();
    ASSERT_TRUE(waitFor([&] { return page->url() == site.base + mainPage && evaluate(*page, "loaded === 1") == true; }));
    ASSERT_TRUE(page->isLoading()) << "the image is held";
    EXPECT_TRUE(popup->loadingIndicator->isAnimating());
    evaluate(*page, "location.href = 'jscall://sendDeviceTokenWithCallBackFn?callBackFn=cb'; true");
    ASSERT_TRUE(waitFor([&] { return page->title() == "token tok"; })) << page->title();
    ASSERT_TRUE(waitFor([&] { return !popup->loadingIndicator->isAnimating(); }));
    EXPECT_TRUE(popup->loadingIndicator->isHidden());
    EXPECT_FALSE(platform::Application::shared().isNetworkActivityIndicatorVisible());
    EXPECT_EQ(popup->presentedViewController(), nullptr);
    EXPECT_EQ(page->url(), site.base + mainPage);
}

// The blank, srcdoc and data: frames a page makes reach the main view's policy as navigations
// of their own: they are not loaded, and leave no line that reads like a refused hand-off. A
// blob: frame, refused as every other scheme's, still says so.
TEST_P(AppWebGtkSite, FramesThePageMakesLeaveNoRefusedHandOffLine) {
    auto web = launchToTheLoginPage();
    ASSERT_TRUE(web);
    auto lines = [] {
        std::vector<std::string> found;
        for (const auto& line : platform::VelmoraLogger::recentLines())
            if (line.find("parseToNativeFunctions") != std::string::npos) found.push_back(line);
        return found;
    };
    evaluate(*web, "['about:blank', 'data:text/html,9001011234567'].forEach(function (src) {"
                   " var f = document.createElement('iframe'); f.src = src; document.body.appendChild(f); });"
                   "var s = document.createElement('iframe'); s.srcdoc = '<p>own</p>'; document.body.appendChild(s);"
                   "setTimeout(function () { var f = document.createElement('iframe');"
                   " f.src = URL.createObjectURL(new Blob(['<p>blob</p>'], {type: 'text/html'}));"
                   " document.body.appendChild(f); }, 300); true");
    // The blob: frame's two lines come last: the engine asks about a page's frames in the order
    // it makes them.
    ASSERT_TRUE(waitFor([&] { return lines().size() >= 2; }));
    EXPECT_EQ(lines(), (std::vector<std::string>{"parseToNativeFunctions(_:) | open blob",
                                                 "parseToNativeFunctions(_:) | not handed to the system blob"}));
}

// Another site's page in the main view, and another site's frame in the portal's page, calling
// native code every 5 ms with short names and every 50 ms with 256-KB ones: the log grows by a
// bounded amount a second (the program's page lines, 10 a second, each cut to about 1 KB),
// where each call wrote a line of its own, whole.
TEST_P(AppWebGtkSite, AForeignPagesFloodOfCallsKeepsTheLogsGrowthBounded) {
    const std::string foreign = GetParam() + "://localhost:" + std::to_string(port);
    const std::string refused = "refused a call from a page of another host";
    expectBoundedFloods({{foreign + "/flood", refused, true}, {site.base + "/framed-flood", refused, true}});
}

// The portal's own page calling operations there are none of, every 5 ms with a short name and
// a label given twice, every second with a name of a megabyte: the lines of the calls that call
// nothing pass the view's lines, summed and cut, where each call wrote a line of its own, whole.
TEST_P(AppWebGtkSite, ThePortalsCallsOfNoOperationKeepTheLogsGrowthBounded) {
    expectBoundedFloods({{site.base + "/unknown-flood", "nothing called for \"", false}});
}

// Another site's pages loading one after another without end in the sign-in view, and failing
// once committed in the popup: the views' lines of their loads (committed and finished, failed)
// come 3 a second at most, summed, where each load wrote two lines.
TEST_P(AppWebGtkSite, TheSigninViewsAndThePopupsLoadLoopsWriteAFewLinesASecond) {
    auto web = launchToTheLoginPage();
    ASSERT_TRUE(web);
    auto controller = mainController();
    LogRecord record;
    const std::string foreign = GetParam() + "://localhost:" + std::to_string(port);
    struct Row {
        std::string path;
        std::string file;
        std::function<void()> open;
    };
    const std::vector<Row> rows = {
        {"/loop", "SigninViewController.cpp:", [&] { controller->openSigninView({foreign + "/loop", "get", ""}); }},
        {"/stopped", "ExtraViewController.cpp:", [&] {
             evaluate(*web, "location.href = 'jscall://showPopupUrlWithStrUrl?strUrl=' + encodeURIComponent(" +
                                platform::Json(foreign + "/stopped").dump() + ") + '&strMethod=get&strParameters='; true");
         }}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        row.open();
        // From the 10th load to the 50th, by the real clock.
        if (!waitFor([&] { return loadsOf(row.path) >= 10; })) {
            auto presented = controller->presentedViewController();
            record.print(record.start, std::chrono::steady_clock::now());
            const platform::ViewController* shown = presented.get();
            FAIL() << loadsOf(row.path) << " loads; presented: " << (shown ? typeid(*shown).name() : "nothing");
        }
        const auto from = std::chrono::steady_clock::now();
        ASSERT_TRUE(waitFor([&] { return loadsOf(row.path) >= 50; })) << loadsOf(row.path) << " loads";
        const auto until = std::chrono::steady_clock::now();
        size_t lines = 0;
        {
            std::lock_guard<std::mutex> lock(record.mutex);
            for (const auto& w : record.lines)
                if (w.at >= from && w.at < until && w.head.find(row.file) != std::string::npos) ++lines;
        }
        const double seconds = std::chrono::duration<double>(until - from).count();
        // Three a second, and three more for the seconds' edges.
        EXPECT_LE(lines, static_cast<size_t>(3 * std::ceil(seconds)) + 3) << lines << " lines in " << seconds << " s";
        if (HasFailure()) record.print(from, until);
        std::printf("[%s] 40 loads in %.1f s: %zu lines\n", row.path.c_str(), seconds, lines);
        // The view closes, so that the next one can be presented.
        if (auto presented = controller->presentedViewController()) presented->dismiss(false);
        ASSERT_TRUE(waitFor([&] { return controller->presentedViewController() == nullptr; }));
    }
}

INSTANTIATE_TEST_SUITE_P(AppWebGtkOverHttpAndHttps, AppWebGtkSite, ::testing::Values("http", "https"));

}  // namespace
}  // namespace app

#endif  // VELMORA_HAVE_WEBKITGTK
