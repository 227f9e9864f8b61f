// The application on the real engine against its demo portal: the page reaches native code
// through "jscall:" addresses and reads the answers; panels, user agent and cookies too.
// Needs a display: ctest runs it on one of its own (label "webkitgtk"); elsewhere it skips.
#ifdef VELMORA_HAVE_WEBKITGTK

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "app/DemoPortal.h"
#include "app/tests/AppTestFixture.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/maker/UserDefaultKey.h"
#include "platform/testing/TestServer.h"
#include "platform/ui/Alert.h"

namespace app {
namespace {

constexpr double kWait = 120.0;  // real seconds; every wait below is bounded by it

class AppWebGtkPortal : public testing::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        if (!useRealEngine()) GTEST_SKIP() << "no display: run under xvfb-run";
        DemoPortal::Hooks hooks;
        hooks.report = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex);
            reports.push_back(line);
        };
        ASSERT_TRUE(portal.start(std::string(VELMORA_APP_RESOURCES) + "/portal", false, hooks));
        ASSERT_TRUE(usesEmbeddedPortalHost());
        usePortalAt(portal.baseUrl());
    }

    void TearDown() override {
        platform::UserDefaults::standard().setWriteObserver({});
        AppTest::TearDown();
        portal.stop();
    }

    bool waitFor(const std::function<bool()>& done) { return main().runUntil(done, kWait); }

    platform::Json evaluate(platform::WebView& view, const std::string& script) {
        return evaluateIn(view, script, kWait);
    }

    std::string text(platform::WebView& view, const std::string& elementId) {
        auto value = evaluate(view, "(document.getElementById('" + elementId + "') || {}).textContent || ''");
        return value.is_string() ? value.get<std::string>() : "";
    }

    // The application launched, with its main view showing the portal's login page; none when
    // it does not come.
    std::shared_ptr<platform::WebView> launchToTheLoginPage() {
        launch();
        auto controller = mainController();
        auto web = controller ? controller->wvMain.lock() : nullptr;
        if (!web) return nullptr;
        const std::string login = portal.baseUrl() + "/mobile/login";
        if (!waitFor([&] { return web->url() == login && !web->isLoading(); })) {
            ADD_FAILURE() << "the login page did not come: " << web->url().value_or("none");
            return nullptr;
        }
        return web;
    }

    // The hospital codes the page has the application store, as they are written.
    void watchStoredHospitalCodes() {
        platform::UserDefaults::standard().setWriteObserver(
            [this](const std::string& key, const std::optional<platform::Json>& value) {
                if (key == platform::USER_DEFAULT_KEY::STORE_HOSPITAL_CD && value && value->is_string())
                    stored.push_back(value->get<std::string>());
            });
    }

    // Log lines that say a navigation was refused, holding both texts.
    static size_t refusals(const std::string& what, const std::string& about = "") {
        size_t count = 0;
        for (const auto& line : platform::VelmoraLogger::recentLines())
            if (line.find(what) != std::string::npos && line.find(about) != std::string::npos) ++count;
        return count;
    }

    DemoPortal portal;
    std::mutex mutex;
    std::vector<std::string> reports;
    std::vector<std::string> stored;
};

TEST_F(AppWebGtkPortal, PortalPagesReachNativeCodeThroughTheRealEngine) {
    launch();
    auto controller = mainController();
    ASSERT_TRUE(controller);
    auto web = controller->wvMain.lock();
    ASSERT_TRUE(web);
    ASSERT_EQ(web->engine().engineName(), "WebKitGTK");
    const std::string login = portal.baseUrl() + "/mobile/login";

    // The login page, with the application's user agent in the page.
    ASSERT_TRUE(waitFor([&] { return web->url() == login && !web->isLoading(); })) << web->url().value_or("none");
    const std::string suffix = std::string(" Version/4.0.4 Mobile/7B334b Safari/531.21.10 uuid:") + testing::kVendorId +
                               "  kestrinhc:" + testing::kBundleId;
    auto agent = evaluate(*web, "navigator.userAgent");
    ASSERT_TRUE(agent.is_string());
    const std::string agentText = agent.get<std::string>();
    EXPECT_TRUE(agentText.size() > suffix.size() && agentText.ends_with(suffix)) << agentText;

    // The page's session cookie reaches the shared storage.
    EXPECT_TRUE(waitFor([] {
        for (const auto& c : platform::HTTPCookieStorage::shared().cookies())
            if (c.name == "portalSession" && c.domain == "127.0.0.1") return true;
        return false;
    }));

    // Logging in leads to the main page of the hospital.
    evaluate(*web, "document.getElementById('enter').click()");
    const std::string index = portal.baseUrl() + "/index?hospitalCd=" + AppConfig::BUILTIN_HOSPITAL_CD();
    ASSERT_TRUE(waitFor([&] { return web->url() == index && !web->isLoading() && !text(*web, "inHospital").empty(); }))
        << web->url().value_or("none");

    // A bridge call answers the page, which stays where it was.
    evaluate(*web, "document.getElementById('inHospital').click()");
    const std::string expected = "{\"success\":\"비콘이 설정되지 않았습니다.\",\"result\":\"IOException\"}";
    EXPECT_TRUE(waitFor([&] { return text(*web, "inHospitalAnswer") == expected; })) << text(*web, "inHospitalAnswer");
    EXPECT_EQ(web->url(), index);
    // Korean is drawn with a font that has its glyphs: a missing glyph is drawn as the same
    // empty box for every character (two unassigned code points show that box).
    auto hangul = evaluate(*web, R"((function () {
        function pixels(ch) {
            var canvas = document.createElement('canvas');
            canvas.width = 64;
            canvas.height = 64;
            var g = canvas.getContext('2d');
            g.font = '48px sans-serif';
            g.fillStyle = '#000';
            g.fillText(ch, 4, 52);
            return Array.prototype.join.call(g.getImageData(0, 0, 64, 64).data, ',');
        }
        var box = pixels('\u0378');
        return { boxIsOneShape: box === pixels('\u0379'),
                 hangulHasGlyphs: ['\uD55C', '\uAE00', '\uBCD1'].every(function (ch) { return pixels(ch) !== box; }) };
    })())");
    // The engine hands back an object's members in no fixed order.
    EXPECT_EQ(nlohmann::json::parse(hangul.dump()), (nlohmann::json{{"boxIsOneShape", true}, {"hangulHasGlyphs", true}}));
    // The page tells the portal what it shows.
    EXPECT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return std::find(reports.begin(), reports.end(), "answer inHospital " + expected) != reports.end();
    }));

    // A telephone link is handed to the system and not navigated.
    evaluate(*web, "document.getElementById('call').click()");
    ASSERT_TRUE(waitFor([] {
        for (const auto& opened : platform::Application::shared().openedUrls())
            if (opened.url == "tel:0212345678") return true;
        return false;
    }));
    main().runUntil([] { return false; }, 0.2);
    EXPECT_EQ(web->url(), index);

    // confirm() shows the panel; "AlertOK" answers true to the page.
    bool answered = false;
    platform::Json confirmed;
    web->evaluateJavaScript("confirm('Proceed?')", [&](const platform::Json& r, const std::optional<platform::WebError>&) {
        confirmed = r;
        answered = true;
    });
    std::shared_ptr<platform::AlertController> panel;
    ASSERT_TRUE(waitFor([&] { return (panel = platform::AlertController::presented()) != nullptr; }));
    auto& bundle = platform::Bundle::main();
    EXPECT_EQ(panel->message(), "Proceed?");
    EXPECT_EQ(panel->actionTitles(),
              (std::vector<std::string>{bundle.localizedString("AlertCancel"), bundle.localizedString("AlertOK")}));
    EXPECT_TRUE(panel->tapAction(bundle.localizedString("AlertOK")));
    ASSERT_TRUE(waitFor([&] { return answered; }));
    EXPECT_EQ(confirmed, true);
}

// A frame of another origin inside the hospital's page reaches no native code and hands
// nothing to the system: the real engine names the origin of the document that sent a call.
// The page's own calls are served while the frame is there. The frame's page still loads.
TEST_F(AppWebGtkPortal, AFrameOfAnotherOriginInThePortalReachesNoNativeCode) {
    httplib::Server foreign;
    platform::LocalServerLoop foreignLoop;
    foreign.Get("/frame", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><body><script>window.onmessage = function (e) { location.href = e.data; };"
                        "parent.postMessage('frame loaded', '*');</script></body></html>",
                        "text/html");
    });
    const int foreignPort = platform::testing::startTestServer(foreign, foreignLoop);
    ASSERT_GT(foreignPort, 0);
    watchStoredHospitalCodes();

    auto web = launchToTheLoginPage();
    ASSERT_TRUE(web);
    evaluate(*web, "window.onmessage = function (e) { document.title = e.data; };"
                   "var frame = document.createElement('iframe');"
                   "frame.src = 'http://127.0.0.1:" + std::to_string(foreignPort) + "/frame';"
                   "document.body.appendChild(frame); true");
    ASSERT_TRUE(waitFor([&] { return web->title() == "frame loaded"; })) << web->title();

    evaluate(*web, "frame.contentWindow.postMessage('jscall://storeHospitalCdWithHospitalCd?hospitalCd=fromFrame', '*')");
    EXPECT_TRUE(waitFor(
        [&] { return refusals("refused a call", "storeHospitalCdWithHospitalCd") > 0 || !stored.empty(); }));
    evaluate(*web, "frame.contentWindow.postMessage('tel:0299999999', '*')");
    EXPECT_TRUE(waitFor([&] { return refusals("refused a hand-off") > 0; }));
    evaluate(*web, "location.href = 'jscall://storeHospitalCdWithHospitalCd?hospitalCd=fromPageWithFrame'");
    EXPECT_TRUE(waitFor([&] { return !stored.empty(); }));
    platform::UserDefaults::standard().setWriteObserver({});
    foreignLoop.stop();
    EXPECT_EQ(stored, (std::vector<std::string>{"fromPageWithFrame"}));
    for (const auto& opened : platform::Application::shared().openedUrls()) EXPECT_NE(opened.url, "tel:0299999999");
    EXPECT_EQ(web->url(), portal.baseUrl() + "/mobile/login");
}

// Another site's page shown in the main view hands its telephone link to the system, as every
// address that is not a web page goes from the page shown; its bridge call is refused.
TEST_F(AppWebGtkPortal, AnotherSitesPageInTheMainViewHandsOffItsLinksButCallsNothing) {
    httplib::Server clinic;
    platform::LocalServerLoop clinicLoop;
    clinic.Get("/page", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><body><p id='clinic'>clinic</p></body></html>", "text/html");
    });
    const int clinicPort = platform::testing::startTestServer(clinic, clinicLoop);
    ASSERT_GT(clinicPort, 0);
    const std::string page = "http://127.0.0.1:" + std::to_string(clinicPort) + "/page";
    watchStoredHospitalCodes();
    auto handedOff = [](const std::string& url) {
        for (const auto& opened : platform::Application::shared().openedUrls())
            if (opened.url == url) return true;
        return false;
    };

    auto web = launchToTheLoginPage();
    ASSERT_TRUE(web);
    evaluate(*web, "location.href = '" + page + "'; true");
    ASSERT_TRUE(waitFor([&] { return web->url() == page && !web->isLoading() && text(*web, "clinic") == "clinic"; }))
        << web->url().value_or("none");

    evaluate(*web, "location.href = 'tel:0233334444'; true");
    EXPECT_TRUE(waitFor([&] { return handedOff("tel:0233334444"); }));
    evaluate(*web, "location.href = 'jscall://storeHospitalCdWithHospitalCd?hospitalCd=fromClinic'; true");
    EXPECT_TRUE(waitFor(
        [&] { return refusals("refused a call", "storeHospitalCdWithHospitalCd") > 0 || !stored.empty(); }));
    platform::UserDefaults::standard().setWriteObserver({});
    clinicLoop.stop();
    EXPECT_TRUE(stored.empty());
    EXPECT_EQ(web->url(), page);
}

}  // namespace
}  // namespace app

#endif  // VELMORA_HAVE_WEBKITGTK
