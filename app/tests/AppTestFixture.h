#pragma once
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/AppConfig.h"
#include "app/AppDelegate.h"
#include "app/Arrival/WayvellManager.h"
#include "app/ExtraViewController.h"
#include "app/Fido/FidoManager.h"
#include "app/SNSOAuth/SNSOauthManager.h"
#include "app/VelmoraUtil.h"
#include "app/VelmoraViewController.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Cookies.h"
#include "platform/foundation/Log.h"
#include "platform/maker/RemotePushManager.h"
#include "platform/maker/VelmoraLogger.h"
#include "platform/maker/VelmoraUserInfo.h"
#include "platform/notifications/UserNotifications.h"
#include "platform/providers/GoogleSignIn.h"
#include "platform/providers/NaverLogin.h"
#include "platform/providers/PushPlatform.h"
#include "platform/providers/StandInRecorder.h"
#include "platform/testing/PlatformTest.h"
#include "platform/testing/TlsTestCa.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Storyboard.h"
#include "platform/web/HeadlessWebEngine.h"
#include "platform/web/RealWebEngine.h"
#include "platform/web/WebView.h"

namespace app::testing {

inline constexpr const char kBundleId[] = "com.velmora.dalvo.inhouse";
inline constexpr const char kVendorId[] = "6F3A2C1E-9B4D-4E7A-8C21-5D0F3B9A7E64";
inline constexpr const char kEngineAgent[] = "Mozilla/5.0 (Headless)";

// The lines the application prints (APP_PRINT: log lines tagged "print") while it lives, each
// as printed.
class PrintedLines {
public:
    PrintedLines() {
        platform::Log::setSink([this](platform::LogLevel, const std::string& tag, const std::string& message) {
            if (tag == "print") lines_.push_back(message);
        });
    }
    ~PrintedLines() { platform::Log::setSink({}); }
    PrintedLines(const PrintedLines&) = delete;
    PrintedLines& operator=(const PrintedLines&) = delete;
    const std::vector<std::string>& lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
};

// A fresh application for every test: platform stand-ins back to their start, the
// application's storyboards registered, an in-house bundle and a recorder that lists what
// the stand-ins were asked to do.
class AppTest : public platform::testing::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        resetAll();
        auto& bundle = platform::Bundle::main();
        bundle.setIdentifier(kBundleId);
        bundle.setInfoValue("CFBundleDisplayName", "벨모라달보");
        platform::Device::current().setIdentifierForVendor(std::string(kVendorId));
        platform::HeadlessWebEngine::defaults().userAgent = kEngineAgent;
        registerApplicationStoryboards();
        platform::StandInRecorder::shared().setEnabled(true);
    }

    void TearDown() override {
        delegate.reset();
        pump();
        resetAll();
        platform::StandInRecorder::shared().setEnabled(false);
        PlatformTest::TearDown();
    }

    void resetAll() {
        platform::Application::resetForTesting();
        platform::Device::resetForTesting();
        platform::Screen::resetForTesting();
        platform::Storyboard::resetForTesting();
        platform::WebView::resetForTesting();
        platform::HeadlessWebEngine::resetForTesting();
        platform::UserNotificationCenter::resetForTesting();
        platform::HTTPCookieStorage::resetForTesting();
        platform::RemotePushManager::resetForTesting();
        platform::NaverLoginConnection::resetForTesting();
        platform::GoogleSignIn::resetForTesting();
        platform::PushPlatformApp::resetForTesting();
        platform::VelmoraLogger::resetForTesting();
        platform::VelmoraUserInfo::resetForTesting();
        platform::StandInRecorder::shared().clear();
        AppConfig::resetForTesting();
        resetBuildConfigurationForTesting();
        setOpenUrlQueryObserverForTesting({});
        setApplicationDisplayName(std::nullopt);
        FidoManager::resetForTesting();
        SNSOauthManager::resetForTesting();
        wayvellManager::resetForTesting();
        VelmoraUtil::resetForTesting();
    }

    // Launches as the platform does (finish launching, then become active) and lets the
    // main queue settle.
    bool launch(const platform::Json& options = platform::Json::object()) {
        delegate = std::make_shared<AppDelegate>();
        bool answer = platform::Application::shared().launch(delegate, options);
        pump();
        return answer;
    }

    // The lines a view's page caused pass the one bound of such lines, 3 a second a view
    // (platform/web/PageLines.h): the clock moves on a second at a time, until the line is out
    // or for 12 s, enough for what a test's page causes to be written, before the log is read.
    // A line that came again while it waited is summed: "LINE (N times)".
    bool loggedOnceOut(const std::string& line) {
        for (int second = 0;; ++second) {
            auto lines = platform::VelmoraLogger::recentLines();
            if (std::any_of(lines.begin(), lines.end(), [&line](const std::string& logged) {
                    return logged == line || (logged.rfind(line + " (", 0) == 0 && logged.size() > 7 &&
                                              logged.compare(logged.size() - 7, 7, " times)") == 0);
                }))
                return true;
            if (second == 12) return false;
            advance(1.0);
            pump();
        }
    }
    std::vector<std::string> linesOnceOut() {
        for (int second = 0; second < 12; ++second) {
            advance(1.0);
            pump();
        }
        return platform::VelmoraLogger::recentLines();
    }

    std::shared_ptr<VelmoraViewController> mainController() const {
        if (!delegate || !delegate->window) return nullptr;
        return std::dynamic_pointer_cast<VelmoraViewController>(delegate->window->rootViewController());
    }

    // The program launched, its main view showing the login page of the portal at `base`, loaded;
    // none if it does not within the wait (the row's own deadline).
    std::shared_ptr<platform::WebView> launchToLoginPage(const std::string& base, double waitSeconds) {
        launch();
        auto controller = mainController();
        auto web = controller ? controller->wvMain.lock() : nullptr;
        if (!web) return nullptr;
        const bool shown = main().runUntil(
            [&] { return web->url() == base + "/mobile/login" && !web->isLoading(); }, waitSeconds);
        if (!shown) ADD_FAILURE() << "the login page is not shown; the view is at " << web->url().value_or("none");
        return shown ? web : nullptr;
    }

    static std::shared_ptr<platform::HeadlessWebEngine> engineOf(const std::shared_ptr<VelmoraViewController>& c) {
        auto webView = c ? c->wvMain.lock() : nullptr;
        return webView ? platform::HeadlessWebEngine::of(*webView) : nullptr;
    }

    // The main view's page loaded (committed and finished), its journal cleared: the page the
    // bridge's calls then come from.
    void pageLoaded(const std::shared_ptr<VelmoraViewController>& controller) {
        auto engine = engineOf(controller);
        EXPECT_TRUE(engine && engine->commit() && engine->finish());
        pump();
        controller->wvMain.lock()->clearJournal();
    }
    // The main view's page calls an operation of the bridge, as the portal does: each value
    // percent-encoded but its letters and digits.
    static void pageCalls(const std::shared_ptr<VelmoraViewController>& controller, const std::string& operation,
                          const std::vector<std::pair<std::string, std::string>>& labels = {}) {
        static const char hex[] = "0123456789ABCDEF";
        std::string url = "jscall://" + operation;
        for (const auto& [label, value] : labels) {
            url += url.find('?') == std::string::npos ? "?" : "&";
            url += label + "=";
            for (unsigned char c : value) {
                if (std::isalnum(c)) {
                    url += static_cast<char>(c);
                } else {
                    url += '%';
                    url += hex[c >> 4];
                    url += hex[c & 0x0F];
                }
            }
        }
        engineOf(controller)->navigate(url);
    }

    static std::vector<platform::WebJournalEntry> loads(const platform::WebView& webView) {
        std::vector<platform::WebJournalEntry> found;
        for (const auto& entry : webView.journal())
            if (entry.kind == platform::WebJournalEntry::Kind::Load) found.push_back(entry);
        return found;
    }

    // The real engine in place of the headless one, trusting the test authority's server
    // certificate (so that a test serves https on loopback), and the application's resources;
    // false without a display.
    bool useRealEngine() {
        setenv("NO_AT_BRIDGE", "1", 0);
        platform::WebKitGtkOptions options;
        options.testServerCertificate = platform::testing::TlsTestCa::shared().certPath;
        if (!platform::installRealWebEngine(options)) return false;
        platform::Bundle::main().setResourcePath(VELMORA_APP_RESOURCES);
        return true;
    }

    // The popup over the main view once its web view is made, waiting at most waitSeconds;
    // null when none came.
    std::shared_ptr<ExtraViewController> waitForPopup(const std::shared_ptr<VelmoraViewController>& controller,
                                                      double waitSeconds) {
        std::shared_ptr<ExtraViewController> popup;
        main().runUntil(
            [&] {
                popup = std::dynamic_pointer_cast<ExtraViewController>(controller->presentedViewController());
                return popup && popup->wvExtra.lock();
            },
            waitSeconds);
        return popup && popup->wvExtra.lock() ? popup : nullptr;
    }

    // Runs a script in the view and waits, at most waitSeconds (real seconds), for its value;
    // an error comes back as the text "error: <description>", and nothing at all as null.
    platform::Json evaluateIn(platform::WebView& view, const std::string& script, double waitSeconds) {
        auto result = std::make_shared<std::optional<platform::Json>>();
        view.evaluateJavaScript(script, [result](const platform::Json& r, const std::optional<platform::WebError>& e) {
            *result = e ? platform::Json("error: " + e->localizedDescription) : r;
        });
        EXPECT_TRUE(main().runUntil([&] { return result->has_value(); }, waitSeconds)) << script;
        return result->value_or(nullptr);
    }

    std::shared_ptr<AppDelegate> delegate;
};

}  // namespace app::testing
